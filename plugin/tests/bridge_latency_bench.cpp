// How long a note takes from entering processBlock to a "midi" listener in the
// page: an audio thread runs real-time blocks (48 kHz, 480 samples) with notes
// at random, and a listener in the page stamps every note on arrival. Both
// stamps are wall-clock milliseconds on the same machine. A second figure, the
// round trip back to the plug-in (the listener answers at once), bounds the
// one-way time without relying on two clocks agreeing.
//
// Runs: the real editor with the trainer's page (whose own listener runs
// before the stamping one and takes its share); with KVT_BENCH_OTHER_PAGE=<dir>
// another build of the page (index.html and Bravura.woff2 in <dir>, such as the
// previous commit's) in a bare web view with the same 16 ms tick; then a blank
// page, which shows what the bridge itself costs. Each run also prints the
// WebKit web process's CPU time per note for bursts of 20 notes in 200 ms.
//
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/plugin/tests/vantorel_bridge_latency_bench [notes]

#include "BridgePayloads.h"
#include "TrainerEditor.h"
#include "TrainerProcessor.h"
#include "webview_test_support.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

using vantorel::WebView;

namespace
{
double wallMs()
{
    using namespace std::chrono;
    return (double) duration_cast<microseconds> (system_clock::now().time_since_epoch()).count() / 1000.0;
}

// Plug-in times come back through JSON, which may round the last digits.
const double* findNear (const std::map<double, double>& entered, double t)
{
    auto it = entered.lower_bound (t - 1e-6);
    return it != entered.end() && it->first <= t + 1e-6 ? &it->second : nullptr;
}

void printFigures (const char* what, std::vector<double> values)
{
    if (values.empty())
    {
        std::cout << "  " << what << ": no samples\n";
        return;
    }
    std::sort (values.begin(), values.end());
    auto at = [&] (double q) { return values[std::min (values.size() - 1, (size_t) (q * (double) (values.size() - 1) + 0.5))]; };
    std::cout << "  " << what << " over " << values.size() << " notes: median " << at (0.5) << " ms, p99 " << at (0.99)
              << " ms, min " << values.front() << " ms, max " << values.back() << " ms" << std::endl;
}

// Measures one shown web view whose page gets "midi" from `processor` every tick.
bool measure (const char* title, TrainerProcessor& processor, WebView& view, int wanted)
{
    std::mutex lock;
    std::map<double, double> entered;                    // plug-in time -> wall clock at processBlock
    std::vector<double> roundTrips;

    view.onPageEvent = [&] (const juce::String& id, const juce::var& payload)
    {
        if (id != "ui" || payload["type"].toString() != "benchAck")
            return;
        const auto now = wallMs();
        std::lock_guard<std::mutex> g (lock);
        if (auto* times = payload["t"].getArray())
            for (auto& t : *times)
                if (auto* start = findNear (entered, (double) t))
                    roundTrips.push_back (now - *start);
    };

    if (! testsupport::pumpUntil ([&] { return view.isEngineReady() && view.getNumPagesLoaded() > 0; }, 30000))
    {
        std::cerr << "the page did not load\n";
        return false;
    }

    // A returning player's page: no first-run card over it.
    view.evaluateJavascript ("document.getElementById('overlay')?.remove(); 0");

    bool registered = false;
    view.evaluateJavascript (R"(
        window.arrivals = [];
        window.__JUCE__.backend.addEventListener("midi", notes => {
            const now = performance.timeOrigin + performance.now();
            for (const n of notes) window.arrivals.push([n.t, now]);
            window.__JUCE__.backend.emitEvent("ui", { type: "benchAck", t: notes.map(n => n.t) });
        });
        0)", [&] (bool, const juce::var&) { registered = true; });
    testsupport::pumpUntil ([&] { return registered; }, 5000);
    testsupport::pumpFor (500);

    std::atomic<bool> stop { false };
    std::atomic<int> sent { 0 };
    std::thread audio ([&]
    {
        juce::Random random (7);
        auto next = std::chrono::steady_clock::now();
        while (! stop.load())
        {
            juce::MidiBuffer midi;
            const bool withNote = sent.load() < wanted && random.nextFloat() < 0.35f;
            const int position = random.nextInt (480);
            if (withNote)
            {
                midi.addEvent (juce::MidiMessage::noteOn (1, 48 + random.nextInt (36), (juce::uint8) 100), position);
                const double t = (double) (processor.samplesProcessed + position) * 1000.0 / 48000.0;
                std::lock_guard<std::mutex> g (lock);
                entered[t] = wallMs();
            }
            testsupport::runBlock (processor, 480, midi);
            if (withNote)
                ++sent;
            next += std::chrono::milliseconds (10);
            std::this_thread::sleep_until (next);
        }
    });

    testsupport::pumpUntil ([&] { return sent.load() >= wanted; }, 180000);
    testsupport::pumpFor (500);
    stop = true;
    audio.join();

    juce::var arrivals;
    bool done = false;
    view.evaluateJavascript ("window.arrivals", [&] (bool, const juce::var& r) { arrivals = r; done = true; });
    testsupport::pumpUntil ([&] { return done; }, 10000);
    view.onPageEvent = nullptr;

    std::vector<double> oneWay;
    {
        std::lock_guard<std::mutex> g (lock);
        if (auto* list = arrivals.getArray())
            for (auto& pair : *list)
                if (auto* start = findNear (entered, (double) pair[0]))
                    oneWay.push_back ((double) pair[1] - *start);
    }

    std::cout << title << " (" << sent.load() << " notes, tick " << TrainerEditor::timerPeriodMs << " ms)\n";
    printFigures ("note into processBlock -> page listener", oneWay);
    printFigures ("round trip back to the plug-in", roundTrips);
    return oneWay.size() >= (size_t) wanted;
}

// CPU time (ms) used so far by every WebKit web process below this process:
// the engine that runs the page's script, lays it out and paints it.
double webProcessCpuMs()
{
    std::map<int, int> parentOf;
    std::map<int, double> cpuOf;
    std::map<int, bool> isWeb;
    const double tick = (double) sysconf (_SC_CLK_TCK);
    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        const int pid = entry.getFileName().getIntValue();
        if (pid <= 0)
            continue;
        const auto stat = entry.getChildFile ("stat").loadFileAsString();
        const auto close = stat.lastIndexOfChar (')');
        if (close < 0)
            continue;
        const auto comm = stat.substring (stat.indexOfChar ('(') + 1, close);
        auto fields = juce::StringArray::fromTokens (stat.substring (close + 2), " ", "");
        if (fields.size() < 13)
            continue;
        parentOf[pid] = fields[1].getIntValue();
        cpuOf[pid] = (fields[11].getDoubleValue() + fields[12].getDoubleValue()) * 1000.0 / tick;   // utime + stime
        isWeb[pid] = comm.startsWith ("WebKitWebProc");
    }
    const int self = getpid();
    double total = 0;
    for (auto& [pid, cpu] : cpuOf)
    {
        if (! isWeb[pid])
            continue;
        for (int p = parentOf[pid], hops = 0; p > 1 && hops < 16; p = parentOf[p], ++hops)
            if (p == self)
            {
                total += cpu;
                break;
            }
    }
    return total;
}

// The web process's CPU time per note for bursts of 20 notes in 200 ms, less
// what the same time costs with no notes (the 16 ms transport ticks).
void cpuPerNote (TrainerProcessor& processor)
{
    constexpr int bursts = 8, notesPerBurst = 20;
    auto window = [&] (bool withNotes)
    {
        std::atomic<bool> stop { false };
        const auto before = webProcessCpuMs();
        std::thread audio ([&]
        {
            auto next = std::chrono::steady_clock::now();
            for (int block = 0; block < 150 && ! stop.load(); ++block)   // 1.5 s of 10 ms blocks
            {
                juce::MidiBuffer midi;
                if (withNotes && block < notesPerBurst)
                {
                    const int note = 48 + (block * 7) % 36;
                    midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);
                    midi.addEvent (juce::MidiMessage::noteOff (1, note), 240);
                }
                testsupport::runBlock (processor, 480, midi);
                next += std::chrono::milliseconds (10);
                std::this_thread::sleep_until (next);
            }
        });
        testsupport::pumpFor (1600);
        stop = true;
        audio.join();
        return webProcessCpuMs() - before;
    };
    std::vector<double> perNote, idle;
    for (int i = 0; i < bursts; ++i)
    {
        const auto quiet = window (false);
        const auto busy = window (true);
        idle.push_back (quiet);
        perNote.push_back ((busy - quiet) / notesPerBurst);
    }
    std::sort (perNote.begin(), perNote.end());
    std::sort (idle.begin(), idle.end());
    std::cout << "  web process CPU per note, bursts of " << notesPerBurst << " notes in 200 ms (median of " << bursts
              << "): " << perNote[bursts / 2] << " ms (idle 1.5 s costs " << idle[bursts / 2] << " ms; clock tick "
              << 1000.0 / (double) sysconf (_SC_CLK_TCK) << " ms)" << std::endl;
}

// The editor's tick, for a web view without the editor around it.
struct Tick : juce::Timer
{
    Tick (TrainerProcessor& p, WebView& v) : processor (p), view (v)  { startTimer (TrainerEditor::timerPeriodMs); }
    ~Tick() override  { stopTimer(); }

    void timerCallback() override
    {
        view.emitEventIfBrowserIsVisible ("transport", transportToVar (processor.readTransport()));
        notes.clear();
        processor.drainCapturedNotes (notes);
        if (! notes.empty())
            view.emitEventIfBrowserIsVisible ("midi", notesToVar (notes));
    }

    TrainerProcessor& processor;
    WebView& view;
    std::vector<NoteEvent> notes;
};
} // namespace

// A bare web view with the editor's tick, serving what `provider` gives.
void measureBareView (const char* title, int wanted, bool& ok, WebView::ResourceProvider provider)
{
    TrainerProcessor processor;
    processor.prepareToPlay (48000, 480);
    WebView view (WebView::Options {}
                      .withNativeIntegrationEnabled()
                      .withBackgroundColour (juce::Colour (TrainerEditor::backgroundColour))
                      .withInitialisationData ("host", "plugin")
                      .withResourceProvider (std::move (provider)));
    view.setBounds (0, 0, 1100, 760);
    view.addToDesktop (0);
    view.setVisible (true);
    view.goToURL (WebView::getResourceProviderRoot());
    Tick tick (processor, view);
    ok = measure (title, processor, view, wanted) && ok;
    cpuPerNote (processor);
}

int main (int argc, char** argv)
{
    const int wanted = argc > 1 ? std::max (1, std::atoi (argv[1])) : 600;

    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    auto profile = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vantorel-bench-" + juce::String (getpid()));
    setenv ("XDG_DATA_HOME", profile.getFullPathName().toRawUTF8(), 1);

    bool ok = true;
    {
        juce::ScopedJuceInitialiser_GUI gui;

        {
            TrainerProcessor processor;
            processor.prepareToPlay (48000, 480);
            std::unique_ptr<TrainerEditor> editor (dynamic_cast<TrainerEditor*> (processor.createEditor()));
            editor->setTopLeftPosition (0, 0);
            editor->addToDesktop (0);
            editor->setVisible (true);
            ok = measure ("editor with the trainer's page", processor, editor->getWebView(), wanted) && ok;
            cpuPerNote (processor);
        }

        // Another build of the page, read from a folder (the previous commit's, say),
        // measured the same way beside the embedded one.
        if (const char* other = std::getenv ("KVT_BENCH_OTHER_PAGE"))
        {
            const juce::File dir (other);
            measureBareView ((juce::String ("web view with the page in ") + other).toRawUTF8(), wanted, ok,
                             [dir] (const juce::String& path) -> std::optional<WebView::Resource>
                             {
                                 auto name = path.upToFirstOccurrenceOf ("?", false, false).trimCharactersAtStart ("/");
                                 const auto file = dir.getChildFile (name.isEmpty() ? "index.html" : name);
                                 juce::MemoryBlock bytes;
                                 if (! file.existsAsFile() || ! file.loadFileAsData (bytes))
                                     return std::nullopt;
                                 WebView::Resource r { std::vector<std::byte> (bytes.getSize()),
                                                       file.hasFileExtension ("html") ? "text/html" : "font/woff2" };
                                 std::memcpy (r.data.data(), bytes.getData(), bytes.getSize());
                                 return r;
                             });
        }

        const std::string blank = "<!doctype html><html><body style='background:#0f1117'></body></html>";
        measureBareView ("web view with a blank page", wanted, ok,
                         [blank] (const juce::String&) -> std::optional<WebView::Resource>
                         {
                             WebView::Resource r { std::vector<std::byte> (blank.size()), "text/html" };
                             std::memcpy (r.data.data(), blank.data(), blank.size());
                             return r;
                         });
    }
    profile.deleteRecursively();
    return ok ? 0 : 2;
}

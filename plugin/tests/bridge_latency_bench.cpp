// How long a note takes from entering processBlock to a "midi" listener in the
// page: an audio thread runs real-time blocks (48 kHz, 480 samples) with notes
// at random, and a listener in the page stamps every note on arrival. Both
// stamps are wall-clock milliseconds on the same machine. A second figure, the
// round trip back to the plug-in (the listener answers at once), bounds the
// one-way time without relying on two clocks agreeing.
//
// Runs: the real editor with the trainer's page (whose own listener runs
// before the stamping one and takes its share), first on a drill and then with
// a song playing, its score drawn and its cursor moving every frame; with
// KVT_BENCH_OTHER_PAGE=<dir> another build of the page (index.html and
// Bravura.woff2 in <dir>, such as the previous commit's) in a bare web view fed
// what the editor sends; then a blank page, which shows what the bridge itself
// costs, and a blank page with a line moving every frame, the least a moving
// cursor costs in this web view. Each run also prints the CPU time per note,
// for bursts of 20 notes in 200 ms, of the WebKit web process and of the rest
// of the helper's process tree, and its CPU per second at rest (drill; Songs
// tab with nothing playing) and while a song plays with no notes, beside the
// audio loop's own with no editor open. The trainer's page prints its start-up
// steps as the engine timed them, and the helper's memory with one editor open
// and with two, the second editor's time to show its page, and two editors'
// CPU at rest.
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
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <sys/resource.h>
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

// Waits for the page, takes the first-run card away and adds the listener that
// stamps every note on arrival into window.arrivals.
bool prepare (WebView& view)
{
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
    return testsupport::pumpUntil ([&] { return registered; }, 5000);
}

// Runs a script in the page and waits for its result.
juce::var evaluate (WebView& view, const juce::String& script)
{
    bool done = false;
    juce::var result;
    view.evaluateJavascript (script, [&] (bool, const juce::var& r) { result = r; done = true; });
    testsupport::pumpUntil ([&] { return done; }, 10000);
    return result;
}

// Sends `wanted` notes at random through a prepared view and prints how long they took.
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

    evaluate (view, "window.arrivals = []; 0");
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
                const double t = (double) (processor.getSamplesProcessed() + position) * 1000.0 / 48000.0;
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

// A process as /proc shows it: its folder, its name, and the fields of its
// stat line after the name (state first, so the parent's pid is stat[1]).
struct Process
{
    juce::File folder;
    juce::String name;
    juce::StringArray stat;
};

// Calls `visit` for every process whose ancestors include this one (the
// helper, WebKit's processes below it).
void forEachProcessBelowThis (const std::function<void (const Process&)>& visit)
{
    std::map<int, Process> all;
    for (const auto& folder : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        const int pid = folder.getFileName().getIntValue();
        if (pid <= 0)
            continue;
        const auto line = folder.getChildFile ("stat").loadFileAsString();
        const auto close = line.lastIndexOfChar (')');
        auto fields = juce::StringArray::fromTokens (line.substring (close + 2), " ", "");
        if (close < 0 || fields.size() < 13)
            continue;
        all[pid] = { folder, line.substring (line.indexOfChar ('(') + 1, close), std::move (fields) };
    }
    auto parentOf = [&] (int pid) { auto it = all.find (pid); return it != all.end() ? it->second.stat[1].getIntValue() : 0; };
    const int self = getpid();
    for (auto& [pid, process] : all)
        for (int p = parentOf (pid), hops = 0; p > 1 && hops < 16; p = parentOf (p), ++hops)
            if (p == self)
            {
                visit (process);
                break;
            }
}

// CPU time (ms) used so far by the processes below this one: the WebKit web
// process, which runs the page's script, lays it out and paints it, and the
// rest (the helper, which shows what the web process drew, and the network process).
struct TreeCpu
{
    double web = 0, rest = 0;
};

TreeCpu processTreeCpuMs()
{
    const double tick = (double) sysconf (_SC_CLK_TCK);
    TreeCpu total;
    forEachProcessBelowThis ([&] (const Process& p)
    {
        const auto ms = (p.stat[11].getDoubleValue() + p.stat[12].getDoubleValue()) * 1000.0 / tick;   // utime + stime
        (p.name.startsWith ("WebKitWebProc") ? total.web : total.rest) += ms;
    });
    return total;
}

// CPU time per note for bursts of 20 notes in 200 ms, less what the same time
// costs with no notes (the transport ticks, and a playing song's frames).
void cpuPerNote (TrainerProcessor& processor)
{
    constexpr int bursts = 8, notesPerBurst = 20;
    auto window = [&] (bool withNotes)
    {
        std::atomic<bool> stop { false };
        const auto before = processTreeCpuMs();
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
        const auto after = processTreeCpuMs();
        return TreeCpu { after.web - before.web, after.rest - before.rest };
    };
    std::vector<double> web, rest, idleWeb, idleRest;
    for (int i = 0; i < bursts; ++i)
    {
        const auto quiet = window (false);
        const auto busy = window (true);
        idleWeb.push_back (quiet.web);
        idleRest.push_back (quiet.rest);
        web.push_back ((busy.web - quiet.web) / notesPerBurst);
        rest.push_back ((busy.rest - quiet.rest) / notesPerBurst);
    }
    auto median = [] (std::vector<double> v) { std::sort (v.begin(), v.end()); return v[v.size() / 2]; };
    std::cout << "  CPU per note, bursts of " << notesPerBurst << " notes in 200 ms (median of " << bursts
              << "): web process " << median (web) << " ms, helper and the rest " << median (rest)
              << " ms (idle 1.5 s costs " << median (idleWeb) << " + " << median (idleRest) << " ms; clock tick "
              << 1000.0 / (double) sysconf (_SC_CLK_TCK) << " ms)" << std::endl;
}

// The page's start-up steps as the engine timed them ("boot: ..." performance
// marks, ms since the navigation started), median over a few loads of the page.
void startUpFigures (WebView& view)
{
    constexpr int loads = 5;
    std::map<juce::String, std::vector<double>> at;
    juce::StringArray order;
    for (int i = 0; i < loads; ++i)
    {
        const int loaded = view.getNumPagesLoaded();
        if (i > 0)
        {
            view.reload();
            if (! testsupport::pumpUntil ([&] { return view.getNumPagesLoaded() > loaded; }, 30000))
                break;
        }
        testsupport::pumpFor (300);
        const auto text = evaluate (view, R"(JSON.stringify((() => {
            const out = [];
            for (const m of performance.getEntriesByType('mark'))
                if (m.name.startsWith('boot: ')) out.push([m.name.slice(6), m.startTime]);
            return out;
        })()))").toString();
        const auto parsed = juce::JSON::parse (text);
        if (auto* steps = parsed.getArray())
            for (auto& step : *steps)
            {
                const auto name = step[0].toString();
                order.addIfNotAlreadyThere (name);
                at[name].push_back ((double) step[1]);
            }
    }
    std::cout << "  start-up inside the engine, ms since the navigation started (median of " << loads << " loads):";
    for (auto& name : order)
    {
        auto v = at[name];
        std::sort (v.begin(), v.end());
        std::cout << (name == order[0] ? " " : ", ") << name << " " << juce::String (v[v.size() / 2], 1);
    }
    std::cout << std::endl;
}

// Empty real-time blocks, for while nothing else runs them: the page's song
// clock follows the plug-in's sample clock, which moves only with the blocks.
struct SilentBlocks
{
    explicit SilentBlocks (TrainerProcessor& processor) : thread ([this, &processor]
    {
        auto next = std::chrono::steady_clock::now();
        while (! stop.load())
        {
            testsupport::runBlock (processor, 480);
            next += std::chrono::milliseconds (10);
            std::this_thread::sleep_until (next);
        }
    }) {}

    ~SilentBlocks()
    {
        stop = true;
        thread.join();
    }

    std::atomic<bool> stop { false };
    std::thread thread;
};

// CPU time per second with the blocks running and nothing played: the web
// process, the helper and the rest of its tree, and this process (the audio
// loop, which a host pays anyway, and the editor on the message thread).
void cpuAtRest (const char* what, TrainerProcessor& processor)
{
    constexpr int seconds = 5;
    auto ownCpuMs = []
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        auto ms = [] (const timeval& t) { return (double) t.tv_sec * 1000.0 + (double) t.tv_usec / 1000.0; };
        return ms (usage.ru_utime) + ms (usage.ru_stime);
    };
    const SilentBlocks blocks (processor);
    testsupport::pumpFor (500);
    const auto before = processTreeCpuMs();
    const auto ownBefore = ownCpuMs();
    testsupport::pumpFor (seconds * 1000);
    const auto after = processTreeCpuMs();
    const auto own = (ownCpuMs() - ownBefore) / seconds;
    std::cout << "  CPU per second, " << what << ": web process " << juce::String ((after.web - before.web) / seconds, 1)
              << " ms, helper and the rest " << juce::String ((after.rest - before.rest) / seconds, 1)
              << " ms, this process (audio loop and editor) " << juce::String (own, 1) << " ms" << std::endl;
}

// Proportional set size (MiB) of every process below this one: the helper and
// WebKit's processes, each shared page counted once across them.
double processTreePssMiB()
{
    double total = 0;
    forEachProcessBelowThis ([&] (const Process& p)
    {
        for (auto& line : juce::StringArray::fromLines (p.folder.getChildFile ("smaps_rollup").loadFileAsString()))
            if (line.startsWith ("Pss:"))
                total += line.fromFirstOccurrenceOf (":", false, false).trim().getDoubleValue() / 1024.0;
    });
    return total;
}

// The Songs tab with nothing playing: the song loaded and its score drawn.
void showSongsStopped (TrainerProcessor& processor, WebView& view)
{
    const SilentBlocks blocks (processor);
    evaluate (view, "window.SONG?.running && document.getElementById('btnSongPlay').click();"
                    " document.querySelector('#tabs [data-mode=\"song\"]').click(); 0");
    testsupport::pumpFor (1000);
    // What still runs at rest: frames the page asks for, and transport messages.
    evaluate (view, "window.restFrames = 0; window.restTransports = 0;"
                    " { const raf = window.requestAnimationFrame.bind(window);"
                    "   window.requestAnimationFrame = (f) => { window.restFrames++; return raf(f); }; }"
                    " window.__JUCE__.backend.addEventListener('transport', () => window.restTransports++); 0");
    testsupport::pumpFor (1000);
    std::cout << "  the Songs tab at rest, in a second: " << (int) evaluate (view, "window.restFrames") << " frames asked for, "
              << (int) evaluate (view, "window.restTransports") << " transport messages" << std::endl;
}

// Puts the page on the Songs tab with the built-in song playing on the page's
// own clock, looping its first section, so the cursor moves every frame.
bool startSong (TrainerProcessor& processor, WebView& view)
{
    const SilentBlocks blocks (processor);
    evaluate (view, R"((() => {
        document.querySelector('#tabs [data-mode="song"]').click();
        const tick = (id, on) => {
            const box = document.getElementById(id);
            if (box && box.checked !== on) { box.checked = on; box.dispatchEvent(new Event('change')); }
        };
        tick('songFollow', false);
        tick('songLoop', true);
        if (!window.SONG.running) document.getElementById('btnSongPlay').click();
        return 0;
    })())");
    // Past the count-in: the cursor shows once the first bar starts.
    // The cursor shown: a box over the score now, an SVG line in earlier builds.
    const auto playingNow = [&] { return (bool) evaluate (view, "!!(window.SONG.running && (l => l && (l.hasAttribute('visibility')"
                                                                " ? l.getAttribute('visibility') === 'visible' : ! l.hidden))(document.getElementById('cursorLine')))"); };
    for (int i = 0; i < 100 && ! playingNow(); ++i)
        testsupport::pumpFor (100);
    evaluate (view, "window.benchFrames = 0; { const end = performance.now() + 1000;"
                    " (function count() { if (performance.now() < end) { window.benchFrames++; requestAnimationFrame(count); } })(); } 0");
    testsupport::pumpFor (1100);
    const auto frames = evaluate (view, "window.benchFrames");
    const bool playing = playingNow();
    std::cout << "  song playing: " << (playing ? "yes" : "no") << ", the page drew " << (int) frames << " frames in a second" << std::endl;
    return playing;
}

// What the editor sends, for a web view without the editor around it: woken by
// the audio thread when notes or news of the transport come, otherwise every
// 16 ms while the host plays and once a second at rest, as the editor is.
struct Tick : juce::Timer
{
    Tick (TrainerProcessor& p, WebView& v) : processor (p), view (v)
    {
        if (processor.getWakeup().getFd() >= 0)
            juce::LinuxEventLoop::registerFdCallback (processor.getWakeup().getFd(), [this] (int)
            {
                processor.getWakeup().clear();
                forward();
            });
        startTimer (TrainerEditor::playingPeriodMs);
    }

    ~Tick() override
    {
        stopTimer();
        if (processor.getWakeup().getFd() >= 0)
            juce::LinuxEventLoop::unregisterFdCallback (processor.getWakeup().getFd());
    }

    void timerCallback() override  { forward(); }

    void forward()
    {
        notes.clear();
        processor.drainCapturedNotes (notes);
        const auto snapshot = processor.readTransport();
        const auto now = juce::Time::getMillisecondCounterHiRes();
        if (TrainerEditor::transportDue (snapshot, lastSent, now - lastSentAt, ! notes.empty(), true))
        {
            view.emitEventIfBrowserIsVisible ("transport", transportToVar (snapshot));
            lastSent = snapshot;
            lastSentAt = now;
        }
        if (! notes.empty())
            view.emitEventIfBrowserIsVisible ("midi", notesToVar (notes));
        const auto period = snapshot.playing ? TrainerEditor::playingPeriodMs : TrainerEditor::restingPeriodMs;
        if (getTimerInterval() != period)
            startTimer (period);
    }

    TrainerProcessor& processor;
    WebView& view;
    std::vector<NoteEvent> notes;
    TransportSnapshot lastSent;
    double lastSentAt = -1.0e9;
};
} // namespace

// A bare web view with the editor's tick, serving what `provider` gives.
std::unique_ptr<WebView> openBareView (WebView::ResourceProvider provider)
{
    auto view = WebView::create (WebView::Options {}
                                     .withNativeIntegrationEnabled()
                                     .withBackgroundColour (juce::Colour (TrainerEditor::backgroundColour))
                                     .withInitialisationData ("host", "plugin")
                                     .withResourceProvider (std::move (provider)));
    view->setBounds (0, 0, 1100, 760);
    view->addToDesktop (0);
    view->setVisible (true);
    view->goToURL (WebView::getResourceProviderRoot());
    return view;
}

WebView::ResourceProvider serveHtml (const std::string& html)
{
    return [html] (const juce::String&) -> std::optional<WebView::Resource>
    {
        WebView::Resource r { std::vector<std::byte> (html.size()), "text/html" };
        std::memcpy (r.data.data(), html.data(), html.size());
        return r;
    };
}

void measureBareView (const char* title, int wanted, bool& ok, bool withSong, WebView::ResourceProvider provider)
{
    TrainerProcessor processor;
    processor.prepareToPlay (48000, 480);
    const auto owned = openBareView (std::move (provider));
    auto& view = *owned;
    Tick tick (processor, view);
    ok = prepare (view) && measure (title, processor, view, wanted) && ok;
    cpuPerNote (processor);
    cpuAtRest ("at rest", processor);
    if (withSong)
    {
        showSongsStopped (processor, view);
        cpuAtRest ("the Songs tab, nothing playing", processor);
        if (startSong (processor, view))
            cpuAtRest ("a song playing, no notes", processor);
    }
}

// The least a moving cursor costs in this web view, whatever the page: a page
// with nothing on it but a line of text and a line moved by a transform every frame.
void measureMovingLine (bool& ok)
{
    const std::string page = "<!doctype html><html><body style='background:#0f1117;color:#8b93a7'>a line moving"
                             "<div id='line' style='position:absolute; left:100px; top:80px; width:2px; height:200px;"
                             " background:#4c8eda; will-change:transform'></div><script>"
                             "const line = document.getElementById('line'); let x = 0;"
                             "(function frame() { x = (x + 2) % 600; line.style.transform = `translate(${x}px, 0)`;"
                             " requestAnimationFrame(frame); })();</script></body></html>";
    TrainerProcessor processor;
    processor.prepareToPlay (48000, 480);
    const auto owned = openBareView (serveHtml (page));
    Tick tick (processor, *owned);
    if (! testsupport::pumpUntil ([&] { return owned->isEngineReady() && owned->getNumPagesLoaded() > 0; }, 30000))
    {
        std::cerr << "the moving line's page did not load\n";
        ok = false;
        return;
    }
    std::cout << "web view with a line moving every frame on a blank page" << std::endl;
    cpuAtRest ("the line moving", processor);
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
            std::cout << "no editor open" << std::endl;
            cpuAtRest ("the audio loop alone", processor);
            std::unique_ptr<TrainerEditor> editor (dynamic_cast<TrainerEditor*> (processor.createEditor()));
            editor->setTopLeftPosition (0, 0);
            editor->addToDesktop (0);
            editor->setVisible (true);
            auto& view = editor->getWebView();
            if (testsupport::pumpUntil ([&] { return view.isEngineReady() && view.getNumPagesLoaded() > 0; }, 30000))
                startUpFigures (view);
            ok = prepare (view) && measure ("editor with the trainer's page", processor, view, wanted) && ok;
            cpuPerNote (processor);
            cpuAtRest ("the drill at rest", processor);
            std::cout << "  helper and WebKit processes, one editor open: " << juce::String (processTreePssMiB(), 1) << " MiB (PSS)" << std::endl;
            showSongsStopped (processor, view);
            cpuAtRest ("the Songs tab, nothing playing", processor);
            ok = startSong (processor, view) && measure ("editor with a song playing, its score drawn", processor, view, wanted) && ok;
            cpuPerNote (processor);
            cpuAtRest ("a song playing, no notes", processor);
            // The mode is stored: the pages measured next start on the drill again.
            evaluate (view, "window.SONG.running && document.getElementById('btnSongPlay').click();"
                            " document.querySelector('#tabs [data-mode=\"read\"]').click(); 0");

            // A second trainer on another track, both editors open at rest.
            TrainerProcessor secondProcessor;
            secondProcessor.prepareToPlay (48000, 480);
            const auto opening = juce::Time::getMillisecondCounterHiRes();
            std::unique_ptr<TrainerEditor> second (dynamic_cast<TrainerEditor*> (secondProcessor.createEditor()));
            second->setTopLeftPosition (400, 200);
            second->addToDesktop (0);
            second->setVisible (true);
            auto& secondView = second->getWebView();
            if (testsupport::pumpUntil ([&] { return secondView.isEngineReady() && secondView.getNumPagesLoaded() > 0; }, 30000))
            {
                std::cout << "two editors: the second showed its page in "
                          << juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - opening) << " ms" << std::endl;
                secondView.evaluateJavascript ("document.getElementById('overlay')?.remove(); 0");
                testsupport::pumpFor (1000);
                std::cout << "  helper and WebKit processes, two editors open: " << juce::String (processTreePssMiB(), 1) << " MiB (PSS)" << std::endl;
                const SilentBlocks secondBlocks (secondProcessor);
                cpuAtRest ("two editors on the drill at rest", processor);
            }
        }

        // Another build of the page, read from a folder (the previous commit's, say),
        // measured the same way beside the embedded one.
        if (const char* other = std::getenv ("KVT_BENCH_OTHER_PAGE"))
        {
            const juce::File dir (other);
            measureBareView ((juce::String ("web view with the page in ") + other).toRawUTF8(), wanted, ok, true,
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

        // One line of text: a page of one colour would read as a failed first paint.
        const std::string blank = "<!doctype html><html><body style='background:#0f1117;color:#8b93a7'>blank</body></html>";
        measureBareView ("web view with a blank page", wanted, ok, false, serveHtml (blank));
        measureMovingLine (ok);
    }
    profile.deleteRecursively();
    return ok ? 0 : 2;
}

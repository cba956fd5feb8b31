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
// CPU at rest. Pieces in a fresh editor (written by web/bench/plugin-pieces.mjs):
// a 200-bar MusicXML piece and a 10,000-note MIDI performance chosen through the
// page's file chooser to their first page, a page turn, and running eighths
// played along at 8 notes a second, their CPU beside the moving line's and their
// judging error; each with its goal and the machine's load. KVT_BENCH_PIECES_ONLY=1
// runs only the pieces and the moving line. KVT_BENCH_PROBE=<file> runs the script
// in that file in the page before the running eighths play (its result printed), to
// weigh a change to the page's style or drawing without building it in.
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
TreeCpu cpuAtRest (const char* what, TrainerProcessor& processor)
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
    return { (after.web - before.web) / seconds, (after.rest - before.rest) / seconds };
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
TreeCpu measureMovingLine (bool& ok)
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
        return {};
    }
    std::cout << "web view with a line moving every frame on a blank page" << std::endl;
    return cpuAtRest ("the line moving", processor);
}

//==============================================================================
// Pieces opened inside the plug-in: a long MusicXML piece and a played-in MIDI
// file through the page's own file chooser, a page turn of the long one's score,
// and a piece of running eighths played along on the page's clock with its
// notes struck through the processor at known samples.

// The machine's load as /proc/loadavg gives it (1, 5 and 15 minutes).
juce::String load()
{
    auto fields = juce::StringArray::fromTokens (juce::File ("/proc/loadavg").loadFileAsString(), " ", "");
    fields.removeRange (3, fields.size());
    return "load " + fields.joinIntoString (" ");
}

// The bench's pieces, written by the page's own bench code into `folder`.
bool writePieces (const juce::File& folder)
{
    juce::ChildProcess node;
    const juce::StringArray command { "node", juce::String (VANTOREL_SOURCE_DIR) + "/web/bench/plugin-pieces.mjs", folder.getFullPathName() };
    if (! node.start (command) || ! node.waitForProcessToFinish (120000) || node.getExitCode() != 0)
    {
        std::cerr << "could not write the pieces: " << node.readAllProcessOutput() << "\n";
        return false;
    }
    for (auto name : { "long.musicxml", "eighths.musicxml", "performance.mid" })
        if (! folder.getChildFile (name).existsAsFile())
            return false;
    return true;
}

// The file's bytes into the page, as window.benchBytes, before anything is timed.
bool handOverBytes (WebView& view, const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return false;
    const auto text = juce::Base64::toBase64 (bytes.getData(), bytes.getSize());
    return (int) evaluate (view, "window.benchBytes = Uint8Array.from(atob('" + text + "'), c => c.charCodeAt(0));"
                                 " window.benchBytes.length") == (int) bytes.getSize();
}

// Opens window.benchBytes as the file `name` through the page's chooser (#songFile's change),
// and times it from the change to the piece's first page in #staff (its hits drawn, the level
// the new piece's), and to the frame after. Returns { drawn, frame, hits, bars } or void.
juce::var openTimed (WebView& view, const juce::String& name)
{
    evaluate (view, R"((() => {
        window.benchOpened = null;
        const before = S.level && S.level.id;
        const staff = document.getElementById('staff');
        const input = document.getElementById('songFile');
        const picked = new DataTransfer();
        picked.items.add(new File([window.benchBytes], )" + juce::JSON::toString (name) + R"());
        input.files = picked.files;
        const seen = new MutationObserver(() => {
            if (!S.level || S.level.id === before || !String(S.level.id).startsWith('p:') || !staff.querySelector('[data-hit]')) return;
            seen.disconnect();
            const drawn = performance.now() - chosen;
            requestAnimationFrame(() => { window.benchOpened = JSON.stringify({ drawn, frame: performance.now() - chosen,
                hits: SONG.comp.hits.length, bars: SONG.comp.bars.length }); });
        });
        seen.observe(staff, { childList: true, subtree: true });
        const chosen = performance.now();
        input.dispatchEvent(new Event('change'));
        return 0;
    })())");
    juce::var opened;
    testsupport::pumpUntil ([&] { opened = evaluate (view, "window.benchOpened"); return opened.isString(); }, 30000);
    return opened.isString() ? juce::JSON::parse (opened.toString()) : juce::var();
}

double medianOf (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Opens one file a few times over (each a new piece) and prints its first page's times.
void firstPageFigures (const char* what, WebView& view, const juce::File& file, bool& ok)
{
    constexpr int rounds = 8, warm = 2;
    if (! handOverBytes (view, file))
    {
        std::cout << "  " << what << ": the file could not be handed to the page" << std::endl;
        ok = false;
        return;
    }
    std::vector<double> drawn, frame;
    double coldDrawn = 0;
    juce::var last;
    for (int round = 0; round < rounds; ++round)
    {
        const auto opened = openTimed (view, file.getFileName());
        if (! opened.isObject())
        {
            std::cout << "  " << what << ": the piece's first page was not drawn within 30 s ("
                      << evaluate (view, "document.getElementById('feedback').textContent").toString() << ")" << std::endl;
            ok = false;
            return;
        }
        if (round == 0)
            coldDrawn = (double) opened["drawn"];
        if (round >= warm)
        {
            drawn.push_back ((double) opened["drawn"]);
            frame.push_back ((double) opened["frame"]);
        }
        last = opened;
        testsupport::pumpFor (300);
    }
    std::cout << "  " << what << " (" << (int) last["hits"] << " hits, " << (int) last["bars"] << " bars), file chosen -> first page drawn: median "
              << juce::String (medianOf (drawn), 1) << " ms, to the next frame " << juce::String (medianOf (frame), 1) << " ms (median of "
              << drawn.size() << " after " << warm << " warm-up openings; the first " << juce::String (coldDrawn, 1)
              << " ms); goal < 150 ms; " << load() << std::endl;
}

// A page turn of the piece shown: the "From" list's first bar of a later system chosen
// (the seek and the page drawn, as the change handler does them), then with the
// engine's style and layout of the new page forced.
void pageTurnFigures (WebView& view)
{
    const auto text = evaluate (view, R"((() => {
        const from = document.getElementById('songFrom');
        const staff = document.getElementById('staff');
        const places = [...from.options].map(o => o.value).filter(v => v !== '' && Number.isFinite(Number(v)));
        // The engine's clock counts whole milliseconds: turns are timed in batches, each turn to another page.
        const turn = (k) => { from.value = places[(k * 3 + 2) % places.length]; from.dispatchEvent(new Event('change')); };
        const batch = (count, laidOut) => {
            let turns = 0;
            const t0 = performance.now();
            for (let k = 0; k < count; k++) {
                const page = SCORE.page;
                turn(k);
                if (laidOut) { staff.getBoundingClientRect(); document.body.offsetHeight; }
                if (SCORE.page !== page) turns++;
            }
            return { ms: (performance.now() - t0) / count, turns };
        };
        batch(20, true);
        const handler = batch(200, false), laidOut = batch(200, true);
        return JSON.stringify({ count: 200, turns: laidOut.turns, handler: handler.ms, laidOut: laidOut.ms, places: places.length,
                                systems: SCORE.layout.systems.length });
    })())").toString();
    const auto turn = juce::JSON::parse (text);
    if (! turn.isObject() || (int) turn["count"] == 0)
    {
        std::cout << "  page turn: not measured (" << text << ")" << std::endl;
        return;
    }
    std::cout << "  page turn of its score (" << (int) turn["systems"] << " systems; the \"From\" list's bar of another system chosen, mean of "
              << (int) turn["count"] << ", " << (int) turn["turns"] << " of them to another page): " << juce::String ((double) turn["handler"], 2) << " ms, with the engine's style and layout "
              << juce::String ((double) turn["laidOut"], 2) << " ms; goal < 8 ms; " << load() << std::endl;
}

// Real-time blocks that strike notes at absolute samples (note off a quarter of a second after).
struct StrikingBlocks
{
    StrikingBlocks (TrainerProcessor& processor, std::multimap<juce::int64, std::pair<int, bool>> toPlay)
        : input (std::move (toPlay)), thread ([this, &processor]
    {
        auto next = std::chrono::steady_clock::now();
        while (! stop.load())
        {
            const auto start = processor.getSamplesProcessed();
            juce::MidiBuffer midi;
            for (auto it = input.begin(); it != input.end() && it->first < start + 480;)
            {
                const auto [note, on] = it->second;
                const int at = (int) std::max<juce::int64> (0, it->first - start);
                midi.addEvent (on ? juce::MidiMessage::noteOn (1, note, (juce::uint8) 90) : juce::MidiMessage::noteOff (1, note), at);
                it = input.erase (it);
            }
            testsupport::runBlock (processor, 480, midi);
            next += std::chrono::milliseconds (10);
            std::this_thread::sleep_until (next);
        }
    }) {}

    ~StrikingBlocks()
    {
        stop = true;
        thread.join();
    }

    std::multimap<juce::int64, std::pair<int, bool>> input;   // sample -> note, on
    std::atomic<bool> stop { false };
    std::thread thread;
};

// The running eighths (8 notes a second) played along on the page's clock, every
// note struck through the processor at the sample of its hit on that clock, give or
// take a known offset: the web process's and the helper's CPU per second, and how far
// the page's judging of each note is from the offset it was struck at.
TreeCpu playedPieceFigures (TrainerProcessor& processor, WebView& view, const juce::File& file, bool& ok)
{
    if (! handOverBytes (view, file) || ! openTimed (view, file.getFileName()).isObject())
    {
        std::cout << "  the running eighths did not open" << std::endl;
        ok = false;
        return {};
    }
    TreeCpu cpu;
    std::vector<double> errors;
    juce::String ratings;
    {
        const SilentBlocks blocks (processor);
        if (const char* probe = std::getenv ("KVT_BENCH_PROBE")) std::cout << "  probe: " << evaluate (view, juce::File (probe).loadFileAsString()).toString() << std::endl;
        evaluate (view, R"((() => {
            const tick = (id, on) => {
                const box = document.getElementById(id);
                if (box && box.checked !== on) { box.checked = on; box.dispatchEvent(new Event('change')); }
            };
            tick('songFollow', false);
            tick('songLoop', false);
            tick('songWait', false);
            tick('songGuide', false);
            if (!SONG.running) document.getElementById('btnSongPlay').click();
            return 0;
        })())");
        // Past the count-in, with a second of bars still to come before the notes start.
        testsupport::pumpUntil ([&] { return (bool) evaluate (view, "SONG.running && SONG.lastPos != null && SONG.lastPos >= 0"); }, 15000);
    }
    // Where the page's clock puts each hit from the next bar on, on the plug-in's sample clock.
    const auto plan = juce::JSON::parse (evaluate (view, R"((() => {
        const from = Math.ceil(SONG.lastPos / 4 + 0.25) * 4 + 16;   // 8 s on: a quiet window first
        const hits = SONG.comp.hits.filter(h => h.beat >= from && h.beat < from + 4 * 16);
        return JSON.stringify({ bpm: SONG.bpm, startClock: SONG.startClock, offsetBeat: SONG.offsetBeat,
            hits: hits.map(h => [h.i, h.beat, h.rhMidi.concat(h.lhMidi)]) });
    })())").toString());
    const double bpm = (double) plan["bpm"];
    auto* hits = plan["hits"].getArray();
    if (bpm <= 0 || hits == nullptr || hits->isEmpty())
    {
        std::cout << "  the running eighths did not play (" << evaluate (view, "JSON.stringify({ running: SONG.running, pos: SONG.lastPos })").toString() << ")" << std::endl;
        ok = false;
        return {};
    }
    const std::vector<double> offsetsMs { 0.0, 10.0, -20.0, 30.0, -5.0 };
    std::multimap<juce::int64, std::pair<int, bool>> toPlay;
    std::map<int, double> offsetOfHit;
    for (int k = 0; k < hits->size(); ++k)
    {
        const auto& hit = (*hits)[k];
        const double atMs = (double) plan["startClock"] + ((double) hit[1] - (double) plan["offsetBeat"]) * 60000.0 / bpm;
        const double offset = offsetsMs[(size_t) k % offsetsMs.size()];
        const auto sample = (juce::int64) std::llround ((atMs + offset) * 48.0);
        offsetOfHit[(int) hit[0]] = offset;
        if (auto* notes = hit[2].getArray())
            for (auto& note : *notes)
            {
                toPlay.emplace (sample, std::make_pair ((int) note, true));
                toPlay.emplace (sample + 3000, std::make_pair ((int) note, false));
            }
    }
    const double lastMs = (double) plan["startClock"] + ((double) (*hits)[hits->size() - 1][1] - (double) plan["offsetBeat"]) * 60000.0 / bpm;
    TreeCpu quiet;
    int quietFrames = 0;
    double quietScriptMs = 0;
    {
        const StrikingBlocks blocks (processor, std::move (toPlay));
        // Playing with nothing struck yet: the clock, the cursor and the page turns alone.
        testsupport::pumpFor (500);
        // Frames drawn, and the time the page's frame callbacks take of them (the rest is style, layout and paint).
        evaluate (view, "window.benchFrames = 0; window.benchScriptMs = 0; { const end = performance.now() + 5000;"
                        " const raf = window.benchRaf || (window.benchRaf = window.requestAnimationFrame.bind(window));"
                        " window.requestAnimationFrame = (f) => raf((t) => { const t0 = performance.now(); try { f(t); }"
                        " finally { if (performance.now() < end) window.benchScriptMs += performance.now() - t0; } });"
                        " (function count() { if (performance.now() < end) { window.benchFrames++; raf(count); } })(); } 0");
        const auto quietBefore = processTreeCpuMs();
        testsupport::pumpFor (5000);
        const auto quietAfter = processTreeCpuMs();
        quietFrames = (int) evaluate (view, "window.benchFrames") / 5;
        quietScriptMs = (double) evaluate (view, "window.benchScriptMs") / 5.0;
        evaluate (view, "window.requestAnimationFrame = window.benchRaf; 0");
        quiet = { (quietAfter.web - quietBefore.web) / 5.0, (quietAfter.rest - quietBefore.rest) / 5.0 };
        // From the first struck note on, for five seconds (the notes go on for eight).
        const double firstMs = (double) plan["startClock"] + ((double) (*hits)[0][1] - (double) plan["offsetBeat"]) * 60000.0 / bpm;
        testsupport::pumpUntil ([&] { return (double) processor.getSamplesProcessed() / 48.0 > firstMs + 250.0; }, 10000);
        const auto before = processTreeCpuMs();
        testsupport::pumpFor (5000);
        const auto after = processTreeCpuMs();
        cpu = { (after.web - before.web) / 5.0, (after.rest - before.rest) / 5.0 };
        testsupport::pumpUntil ([&] { return (double) processor.getSamplesProcessed() / 48.0 > lastMs + 600.0; }, 20000);
    }
    const auto judged = juce::JSON::parse (evaluate (view, "JSON.stringify(SONG.comp.hits.map(h => [h.i, h.res ? h.res.r : '-', h.notes.map(p => p.off)]))").toString());
    std::map<juce::String, int> tally;
    if (auto* list = judged.getArray())
        for (auto& hit : *list)
        {
            const auto found = offsetOfHit.find ((int) hit[0]);
            if (found == offsetOfHit.end())
                continue;
            ++tally[hit[1].toString()];
            if (auto* offs = hit[2].getArray())
                for (auto& off : *offs)
                    errors.push_back (std::abs ((double) off - found->second));
        }
    for (auto& [r, n] : tally)
        ratings << (ratings.isEmpty() ? "" : ", ") << n << " " << r;
    evaluate (view, "SONG.running && document.getElementById('btnSongPlay').click(); 0");

    std::cout << "  the running eighths playing, 8 notes a second struck in time (" << juce::String (bpm, 0) << " a minute on the page's clock): web process "
              << juce::String (cpu.web, 1) << " ms, helper and the rest " << juce::String (cpu.rest, 1) << " ms CPU per second (before its notes came, playing alone: " << juce::String (quiet.web, 1) << " + " << juce::String (quiet.rest, 1)
              << " ms, " << quietFrames << " frames a second, the page's frame callbacks " << juce::String (quietScriptMs, 0)
              << " ms of them); " << load() << std::endl;
    if (errors.empty())
    {
        std::cout << "  judging error: no notes judged (" << ratings << ")" << std::endl;
        ok = false;
    }
    else
        std::cout << "  judging error inside the plug-in over " << errors.size() << " notes of " << offsetOfHit.size()
                  << " hits struck 0, +10, -20, +30, -5 ms off: largest " << juce::String (*std::max_element (errors.begin(), errors.end()), 3)
                  << " ms, median " << juce::String (medianOf (errors), 3) << " ms (" << ratings << "); goal within 1 ms; " << load() << std::endl;
    return cpu;
}

// The trainer's editor, its page on the Songs tab, opening and playing the pieces.
// Returns the CPU per second of the played piece, for the moving line's floor beside it.
TreeCpu measurePieces (bool& ok)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vantorel-bench-pieces-" + juce::String (getpid()));
    folder.createDirectory();
    TreeCpu played;
    if (! writePieces (folder))
    {
        ok = false;
        folder.deleteRecursively();
        return played;
    }
    {
        TrainerProcessor processor;
        processor.prepareToPlay (48000, 480);
        std::unique_ptr<TrainerEditor> editor (dynamic_cast<TrainerEditor*> (processor.createEditor()));
        editor->setTopLeftPosition (0, 0);
        editor->addToDesktop (0);
        editor->setVisible (true);
        auto& view = editor->getWebView();
        std::cout << "editor with the trainer's page, pieces opened through its file chooser" << std::endl;
        if (prepare (view))
        {
            {
                const SilentBlocks blocks (processor);
                evaluate (view, "document.querySelector('#tabs [data-mode=\"song\"]').click(); 0");
                testsupport::pumpFor (500);
                firstPageFigures ("the 200-bar MusicXML piece", view, folder.getChildFile ("long.musicxml"), ok);
                pageTurnFigures (view);
                firstPageFigures ("the 10,000-note MIDI performance, one track", view, folder.getChildFile ("performance.mid"), ok);
            }
            played = playedPieceFigures (processor, view, folder.getChildFile ("eighths.musicxml"), ok);
            evaluate (view, "document.querySelector('#tabs [data-mode=\"read\"]').click(); 0");
        }
        else
            ok = false;
    }
    folder.deleteRecursively();
    return played;
}

int main (int argc, char** argv)
{
    const int wanted = argc > 1 ? std::max (1, std::atoi (argv[1])) : 600;

    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
    auto profile = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vantorel-bench-" + juce::String (getpid()));
    setenv ("XDG_DATA_HOME", profile.getFullPathName().toRawUTF8(), 1);

    // KVT_BENCH_PIECES_ONLY=1: only the pieces and the moving line they are set beside.
    const bool piecesOnly = std::getenv ("KVT_BENCH_PIECES_ONLY") != nullptr;
    bool ok = true;
    {
        juce::ScopedJuceInitialiser_GUI gui;

        if (! piecesOnly)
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

        const auto piece = measurePieces (ok);

        // Another build of the page, read from a folder (the previous commit's, say),
        // measured the same way beside the embedded one.
        if (const char* other = piecesOnly ? nullptr : std::getenv ("KVT_BENCH_OTHER_PAGE"))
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
        if (! piecesOnly)
            measureBareView ("web view with a blank page", wanted, ok, false, serveHtml (blank));
        const auto line = measureMovingLine (ok);
        const auto floor = line.web + line.rest;
        if (floor > 0 && piece.web + piece.rest > 0)
            std::cout << "the running eighths playing beside the moving line: web process and helper " << juce::String (piece.web + piece.rest, 1)
                      << " ms CPU per second against the line's " << juce::String (floor, 1) << " ms, "
                      << juce::String ((piece.web + piece.rest) / floor, 2) << "x the floor; goal <= 1.2x; " << load() << std::endl;
    }
    profile.deleteRecursively();
    return ok ? 0 : 2;
}

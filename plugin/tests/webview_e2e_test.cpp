// End to end through the real engine: WebKitGTK in the helper process, embedded
// in a real X window (run under Xvfb), with the real processor and editor and
// the real embedded page. Test JavaScript is run in the page through the web
// view's evaluateJavascript to listen, record and emit like the page does.

#include <gtest/gtest.h>

#include "BridgePayloads.h"
#include "ResourceProvider.h"
#include "TrainerEditor.h"
#include "TrainerProcessor.h"
#include "webview/WebKitHelperView.h"
#include "webview_test_support.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using testsupport::pumpFor;
using testsupport::pumpUntil;
using vantorel::WebView;

namespace
{
constexpr double pageTimeoutMs = 30000;

juce::File outputFolder()
{
    return juce::File (VANTOREL_SOURCE_DIR).getChildFile ("test-output");
}

// Runs a script in the page and waits for its result.
juce::var evaluate (WebView& view, const juce::String& script, bool* succeeded = nullptr)
{
    bool done = false, ok = false;
    juce::var result;
    view.evaluateJavascript (script, [&] (bool s, const juce::var& r) { done = true; ok = s; result = r; });
    pumpUntil ([&] { return done; }, 10000);
    if (succeeded != nullptr)
        *succeeded = ok;
    return result;
}

// Waits until a script's result is true.
bool pageBecomes (WebView& view, const juce::String& condition, double timeoutMs = 10000)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        if ((bool) evaluate (view, "!!(" + condition + ")"))
            return true;
        pumpFor (20);
    }
    return false;
}

bool waitForPage (WebView& view, int loads = 1)
{
    return pumpUntil ([&] { return view.isEngineReady() && view.getNumPagesLoaded() >= loads; }, pageTimeoutMs);
}

// Children of `parent` whose name starts with `name`, zombies included: a helper
// that has ended but was never reaped is left behind as much as a running one.
std::vector<int> childProcesses (int parent, const std::string& name)
{
    std::vector<int> pids;
    if (auto* dir = opendir ("/proc"))
    {
        while (auto* entry = readdir (dir))
        {
            const int pid = std::atoi (entry->d_name);
            if (pid <= 0)
                continue;
            std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
            std::string line;
            std::getline (stat, line);
            const auto open = line.find ('('), close = line.rfind (')');
            if (open == std::string::npos || close == std::string::npos || close + 4 >= line.size())
                continue;
            const auto comm = line.substr (open + 1, close - open - 1);
            if (std::atoi (line.c_str() + close + 4) == parent && comm.rfind (name, 0) == 0)
                pids.push_back (pid);
        }
        closedir (dir);
    }
    return pids;
}

// Helper processes of this process, running or not yet reaped (names are cut to 15 characters).
std::vector<int> runningHelpers()
{
    return childProcesses (getpid(), "vantorel-webvie");
}

juce::MidiBuffer notesAt (std::initializer_list<std::tuple<int, int, bool>> notes)   // sample, note, on
{
    juce::MidiBuffer buffer;
    for (auto [sample, note, on] : notes)
        buffer.addEvent (on ? juce::MidiMessage::noteOn (1, note, (juce::uint8) 100)
                            : juce::MidiMessage::noteOff (1, note, (juce::uint8) 64), sample);
    return buffer;
}

std::vector<std::tuple<int, int, int, bool, int>> midiOut (const juce::MidiBuffer& buffer)   // sample, channel, note, on, velocity
{
    std::vector<std::tuple<int, int, int, bool, int>> out;
    for (const auto metadata : buffer)
    {
        const auto m = metadata.getMessage();
        if (m.isNoteOnOrOff())
            out.emplace_back (metadata.samplePosition, m.getChannel(), m.getNoteNumber(), m.isNoteOn(), m.getVelocity());
    }
    return out;
}

// Grabs the whole X screen into a PNG for a person to look at.
void saveScreenshot (const juce::File& file)
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return;
    const auto root = DefaultRootWindow (display);
    XWindowAttributes attributes;
    XGetWindowAttributes (display, root, &attributes);
    if (auto* shot = XGetImage (display, root, 0, 0, (unsigned) attributes.width, (unsigned) attributes.height, AllPlanes, ZPixmap))
    {
        juce::Image image (juce::Image::RGB, attributes.width, attributes.height, false);
        for (int y = 0; y < attributes.height; ++y)
            for (int x = 0; x < attributes.width; ++x)
            {
                const auto pixel = XGetPixel (shot, x, y);
                image.setPixelAt (x, y, juce::Colour ((juce::uint8) ((pixel >> 16) & 0xff), (juce::uint8) ((pixel >> 8) & 0xff), (juce::uint8) (pixel & 0xff)));
            }
        XDestroyImage (shot);
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        juce::FileOutputStream stream (file);
        juce::PNGImageFormat().writeImageToStream (image, stream);
    }
    XCloseDisplay (display);
}

// An editor in a window of its own, the way a host shows it.
struct OpenEditor
{
    explicit OpenEditor (TrainerProcessor& processor)
        : editor (dynamic_cast<TrainerEditor*> (processor.createEditor()))
    {
        editor->setTopLeftPosition (0, 0);
        editor->addToDesktop (0);
        editor->setVisible (true);
    }

    WebView& view()    { return editor->getWebView(); }

    std::unique_ptr<TrainerEditor> editor;
};

// Lets a test page of its own stand in for the trainer's page.
WebView::Options testPageOptions (const juce::String& html, juce::StringArray* requested = nullptr)
{
    return WebView::Options {}
        .withNativeIntegrationEnabled()
        .withKeepPageLoadedWhenBrowserIsHidden()
        .withBackgroundColour (juce::Colour (0xff0f1117))
        .withBuiltInErrorPageDisabled()
        .withInitialisationData ("host", "plugin")
        .withResourceProvider ([html, requested] (const juce::String& path) -> std::optional<WebView::Resource>
        {
            if (requested != nullptr)
                requested->add (path);
            if (path != "/")
                return std::nullopt;
            const auto utf8 = html.toStdString();
            WebView::Resource resource;
            resource.mimeType = "text/html";
            resource.data.resize (utf8.size());
            std::memcpy (resource.data.data(), utf8.data(), utf8.size());
            return resource;
        });
}

// A web view of the platform's in a window of its own.
struct ShownView
{
    explicit ShownView (WebView::Options options) : owned (WebView::create (std::move (options))), view (*owned)
    {
        view.setBounds (0, 0, 800, 600);
        view.addToDesktop (0);
        view.setVisible (true);
        view.goToURL (WebView::getResourceProviderRoot());
    }
    std::unique_ptr<WebView> owned;
    WebView& view;
};

//==============================================================================
TEST (WebViewBridge, PageSeesTheBridgeFirstAndEventsTravelBothWays)
{
    struct Received { juce::var payload; bool onMessageThread; };
    std::vector<Received> hellos;
    juce::StringArray requested;

    const juce::String page = R"(<!doctype html><html><body><script>
        window.seenHost = window.__JUCE__ && window.__JUCE__.initialisationData.host;
        window.got = [];
        window.__JUCE__.backend.addEventListener("ping", p => window.got.push(p));
        window.__JUCE__.backend.emitEvent("hello", { n: 1, s: "\u00e4 \u2028 <\/script>" });
        fetch("missing.js").then(r => { window.missingStatus = r.status; });
        </script></body></html>)";

    auto options = testPageOptions (page, &requested)
        .withEventListener ("hello", [&] (const juce::var& p) { hellos.push_back ({ p, juce::MessageManager::existsAndIsCurrentThread() }); });
    ShownView shown (options);
    auto& view = shown.view;

    ASSERT_TRUE (waitForPage (view)) << "the page never loaded";
    ASSERT_TRUE (pumpUntil ([&] { return hellos.size() == 1; }, 5000));
    EXPECT_TRUE (hellos[0].onMessageThread);
    EXPECT_EQ ((int) hellos[0].payload["n"], 1);
    EXPECT_EQ (hellos[0].payload["s"].toString(), juce::String::fromUTF8 ("\xc3\xa4 \xe2\x80\xa8 </script>"));

    // The initialisation value was there before the page's first script.
    EXPECT_EQ (evaluate (view, "JSON.stringify(window.seenHost)").toString(), R"(["plugin"])");

    // Events arrive parsed, strings intact, once per emit.
    auto* object = new juce::DynamicObject();
    const juce::var payload (object);
    object->setProperty ("a", juce::Array<juce::var> { 1, 2.5 });
    object->setProperty ("s", juce::String::fromUTF8 ("\"quotes\" \\ </script> \xe2\x80\xa8 \xf0\x9f\x8e\xb9"));
    view.emitEventIfBrowserIsVisible ("ping", payload);
    view.emitEventIfBrowserIsVisible ("nobodyListens", 1);
    ASSERT_TRUE (pageBecomes (view, "window.got.length === 1"));
    EXPECT_EQ (evaluate (view, "window.got[0].s").toString(), payload["s"].toString());
    EXPECT_EQ (evaluate (view, "JSON.stringify(window.got[0].a)").toString(), "[1,2.5]");

    // Anything but the page itself is a not-found answer.
    ASSERT_TRUE (pageBecomes (view, "window.missingStatus === 404"));
    EXPECT_TRUE (requested.contains ("/missing.js"));

    // A reload: the page registers again and nothing is delivered twice.
    view.reload();
    ASSERT_TRUE (waitForPage (view, 2));
    ASSERT_TRUE (pumpUntil ([&] { return hellos.size() == 2; }, 5000));
    view.emitEventIfBrowserIsVisible ("ping", "again");
    ASSERT_TRUE (pageBecomes (view, "window.got.length >= 1"));
    pumpFor (200);
    EXPECT_EQ (evaluate (view, "JSON.stringify(window.got)").toString(), R"(["again"])");
    EXPECT_EQ (hellos.size(), 2u);

    // A hidden view sends nothing.
    view.setVisible (false);
    view.emitEventIfBrowserIsVisible ("ping", "hidden");
    view.setVisible (true);
    view.emitEventIfBrowserIsVisible ("ping", "shown");
    ASSERT_TRUE (pageBecomes (view, "window.got.length >= 2"));
    EXPECT_EQ (evaluate (view, "JSON.stringify(window.got)").toString(), R"(["again","shown"])");
}

TEST (WebViewBridge, OnlyOurOwnPagesReachThePlugin)
{
    int hellos = 0;
    const juce::String page = R"(<!doctype html><html><body><script>
        window.__JUCE__.backend.emitEvent("hello", 1);
        </script></body></html>)";
    ShownView shown (testPageOptions (page).withEventListener ("hello", [&] (const juce::var&) { ++hellos; }));
    auto& view = shown.view;
    ASSERT_TRUE (waitForPage (view));
    ASSERT_TRUE (pumpUntil ([&] { return hellos == 1; }, 5000));

    // A frame from elsewhere that tries the message channel directly.
    evaluate (view, R"(
        const f = document.createElement("iframe");
        f.src = "data:text/html,<script>try { window.webkit.messageHandlers.vantorelBridge.postMessage("
              + "JSON.stringify({eventId:'hello',payload:2})); } catch (e) {}</script>";
        document.body.appendChild(f); 0)");
    // The page itself may not leave for another scheme.
    evaluate (view, "location.href = 'data:text/html,<p>elsewhere</p>'; 0");
    pumpFor (1500);

    bool ok = false;
    const auto protocol = evaluate (view, "location.protocol", &ok);
    EXPECT_TRUE (ok) << protocol.toString();
    EXPECT_EQ (protocol.toString(), "vantorel:");
    EXPECT_EQ (hellos, 1);
}

TEST (WebViewBridge, MessagesThatAreNotEventsOrFarTooBigAreDropped)
{
    std::vector<juce::var> received;
    const juce::String page = "<!doctype html><html><body></body></html>";
    ShownView shown (testPageOptions (page).withEventListener ("ui", [&] (const juce::var& p) { received.push_back (p); }));
    auto& view = shown.view;
    ASSERT_TRUE (waitForPage (view));

    evaluate (view, R"(
        const post = m => window.webkit.messageHandlers.vantorelBridge.postMessage(m);
        post("not json");
        post(JSON.stringify([1, 2]));
        post(JSON.stringify({ payload: 1 }));
        post(JSON.stringify({ eventId: 7, payload: 1 }));
        post(42);
        post("[".repeat(200000));
        post('{"eventId":"ui","payload":' + "[".repeat(200000) + "}");
        window.__JUCE__.backend.emitEvent("ui", { big: "x".repeat(20 * 1024 * 1024) });
        window.__JUCE__.backend.emitEvent("ui", { n: new Array(100000).fill(1) });
        window.__JUCE__.backend.emitEvent("ui");
        window.__JUCE__.backend.emitEvent("ui", "last");
        0)");

    ASSERT_TRUE (pumpUntil ([&] { return ! received.empty() && received.back() == juce::var ("last"); }, 20000));
    ASSERT_EQ (received.size(), 3u);
    EXPECT_EQ (received[0]["n"].size(), 100000);
    EXPECT_TRUE (received[1].isVoid());
    EXPECT_TRUE (view.isEngineRunning());
}

TEST (WebViewBridge, AHelperThatDiesIsStartedOnceMoreThenThePanelStaysEmptyButWorks)
{
    {
        ShownView missing (testPageOptions ("<p>x</p>").withHelperExecutable (juce::File ("/nonexistent/helper")));
        EXPECT_FALSE (missing.view.isEngineRunning());
        bool answered = false;
        missing.view.evaluateJavascript ("1", [&] (bool ok, const juce::var&) { answered = ! ok; });
        EXPECT_TRUE (answered);
        missing.view.emitEventIfBrowserIsVisible ("x", 1);
    }

    TrainerProcessor processor;
    processor.prepareToPlay (48000, 480);
    OpenEditor open (processor);
    ASSERT_TRUE (waitForPage (open.view()));
    evaluate (open.view(), "localStorage.setItem('vantorel.e2e.restart', 'kept'); 0");
    pumpFor (1500);   // the engine writes its storage in the background

    // The first helper dies: a second one loads the page again, with what it stored.
    const auto first = runningHelpers();
    ASSERT_EQ (first.size(), 1u);
    kill (first[0], SIGKILL);
    ASSERT_TRUE (waitForPage (open.view(), 2)) << "no second helper";
    EXPECT_TRUE (open.view().isEngineRunning());
    EXPECT_EQ (evaluate (open.view(), "localStorage.getItem('vantorel.e2e.restart')").toString(), "kept");
    std::vector<int> second;
    EXPECT_TRUE (pumpUntil ([&] { second = runningHelpers(); return second.size() == 1 && second[0] != first[0]; }, 5000))
        << second.size() << " helpers";

    // The second one dies too: from now on an empty panel.
    kill (second.at (0), SIGKILL);
    ASSERT_TRUE (pumpUntil ([&] { return ! open.view().isEngineRunning(); }, 5000));
    pumpFor (500);
    EXPECT_FALSE (open.view().isEngineRunning());
    EXPECT_TRUE (pumpUntil ([] { return runningHelpers().empty(); }, 5000)) << "a dead helper was not reaped";

    // The editor carries on: ticks, messages and sizes still work.
    bool answered = false;
    open.view().evaluateJavascript ("1", [&] (bool ok, const juce::var&) { answered = ! ok; });
    EXPECT_TRUE (answered);
    testsupport::runBlock (processor, 480, notesAt ({ { 0, 60, true } }));
    pumpFor (100);
    EXPECT_EQ (processor.getCaptureQueue().getNumWaiting(), 0);
    open.editor->handleUiMessage (juce::JSON::parse (R"({"type":"resize","w":900,"h":700})"));
    EXPECT_EQ (open.editor->getWidth(), 900);
}

TEST (WebViewBridge, AHelperThatStopsAnsweringIsEndedAndStartedOnceMore)
{
    ShownView shown (testPageOptions ("<p>x</p>"));
    ASSERT_TRUE (waitForPage (shown.view));
    const auto first = runningHelpers();
    ASSERT_EQ (first.size(), 1u);

    // Frozen: its main loop stands still and it reads nothing, as a wedged engine leaves it.
    kill (first[0], SIGSTOP);
    ASSERT_TRUE (pumpUntil ([&] { return shown.view.getNumPagesLoaded() >= 2 && shown.view.isEngineReady(); },
                            vantorel::WebKitHelperView::hangTimeoutMs + pageTimeoutMs)) << "no second helper";
    EXPECT_EQ (evaluate (shown.view, "document.querySelector('p').textContent").toString(), "x");
    EXPECT_TRUE (pumpUntil ([&]
    {
        const auto now = runningHelpers();
        return std::find (now.begin(), now.end(), first[0]) == now.end();
    }, vantorel::HelperProcess::killGraceMs + 3000)) << "the frozen helper was not ended and reaped";
    EXPECT_EQ (shown.view.getFailure(), WebView::Failure::none);
}

TEST (WebViewBridge, AHelperThatIsMissingOrFromAnotherBuildIsNamedOnThePanel)
{
    {
        ShownView missing (testPageOptions ("<p>x</p>").withHelperExecutable (juce::File ("/nonexistent/helper")));
        EXPECT_EQ (missing.view.getFailure(), WebView::Failure::helperMissing);
        EXPECT_TRUE (WebView::describe (WebView::Failure::helperMissing).contains ("missing"));
    }

    // A stand-in that greets with protocol version 1, then only listens.
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vantorel-old-helper-" + juce::String (getpid()));
    folder.createDirectory();
    const auto script = folder.getChildFile ("vantorel-webview-helper");
    script.replaceWithText ("#!/bin/sh\nprintf '\\005\\000\\000\\000W\\001\\000\\000\\000' >&4\ncat <&4 >/dev/null\n", false, false, "\n");
    script.setExecutePermission (true);
    {
        ShownView other (testPageOptions ("<p>x</p>").withHelperExecutable (script));
        ASSERT_TRUE (pumpUntil ([&] { return other.view.getFailure() == WebView::Failure::helperFromAnotherBuild; }, 10000));
        EXPECT_FALSE (other.view.isEngineRunning());
        EXPECT_TRUE (pumpUntil ([] { return runningHelpers().empty(); }, 5000)) << "started again, or not reaped";
    }
    folder.deleteRecursively();
}

TEST (WebViewBridge, AHostSlowToRunItsMessageLoopStillGetsThePageFromTheFirstHelper)
{
    // The helper waits a few seconds for the editor's window to reach the X
    // server. A host busy elsewhere may run no message loop for longer than that
    // after showing the editor.
    TrainerProcessor processor;
    std::unique_ptr<TrainerEditor> editor (dynamic_cast<TrainerEditor*> (processor.createEditor()));
    editor->setTopLeftPosition (0, 0);
    editor->addToDesktop (0);
    editor->setVisible (true);
    const auto helpers = runningHelpers();
    ASSERT_EQ (helpers.size(), 1u);
    std::this_thread::sleep_for (std::chrono::seconds (4));

    ASSERT_TRUE (waitForPage (editor->getWebView()));
    EXPECT_EQ (runningHelpers(), helpers) << "the first helper gave up";
}

TEST (WebViewBridge, ThePageIsDrawnAtTheHostsContentScale)
{
    // The host's view holds the editor, as JUCE's VST3 wrapper does, and asks
    // for its content scale: the editor covers 1.5 times the pixels, and the page
    // keeps its layout size, drawn 1.5 times larger.
    TrainerProcessor processor;
    processor.rememberEditorSize (800, 500);
    juce::Component hostView;
    std::unique_ptr<TrainerEditor> editor (dynamic_cast<TrainerEditor*> (processor.createEditor()));
    hostView.setBounds (0, 0, 1200, 750);
    hostView.addAndMakeVisible (*editor);
    hostView.addToDesktop (0);
    hostView.setVisible (true);
    auto& view = editor->getWebView();
    ASSERT_TRUE (waitForPage (view));

    // Colours on screen in a strip right of the unscaled editor's width: the
    // page is drawn there only when it follows the scale.
    auto coloursRightOfUnscaled = [&]
    {
        std::set<unsigned long> colours;
        if (auto* display = XOpenDisplay (nullptr))
        {
            const auto origin = hostView.getScreenPosition();
            if (auto* shot = XGetImage (display, DefaultRootWindow (display), origin.x + 850, origin.y, 340, 740, AllPlanes, ZPixmap))
            {
                for (int y = 0; y < 740; y += 3)
                    for (int x = 0; x < 340; x += 3)
                        colours.insert (XGetPixel (shot, x, y));
                XDestroyImage (shot);
            }
            XCloseDisplay (display);
        }
        return colours.size();
    };
    EXPECT_LE (coloursRightOfUnscaled(), 2u);

    // The page sees its window grow by the scale while its layout size stays:
    // WebKitGTK's page zoom draws CSS pixels larger (devicePixelRatio stays 1).
    const juce::String sizes = "[innerWidth, innerHeight, outerWidth, outerHeight].join(' ')";
    editor->setScaleFactor (1.5f);
    EXPECT_TRUE (pageBecomes (view, "outerWidth === 1200 && outerHeight === 750 && innerWidth === 800 && innerHeight === 500"))
        << evaluate (view, sizes).toString();
    EXPECT_TRUE (pumpUntil ([&] { return coloursRightOfUnscaled() > 4; }, 10000)) << "the page was not drawn at the scale";
    saveScreenshot (outputFolder().getChildFile ("editor-scaled-xvfb.png"));

    editor->setScaleFactor (1.0f);
    EXPECT_TRUE (pageBecomes (view, "outerWidth === 800 && outerHeight === 500 && innerWidth === 800 && innerHeight === 500"))
        << evaluate (view, sizes).toString();
    editor.reset();
}

// The windows of a view's embedding: below the view's own window, the one that
// holds a window (the helper's plug) inside it.
struct Embedded { ::Window holder = 0, plug = 0; };

Embedded embeddedWindows (juce::Component& view)
{
    Embedded found;
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return found;
    const auto children = [display] (::Window w)
    {
        ::Window root = 0, parent = 0, *list = nullptr;
        unsigned int count = 0;
        std::vector<::Window> inside;
        if (XQueryTree (display, w, &root, &parent, &list, &count) != 0 && list != nullptr)
        {
            inside.assign (list, list + count);
            XFree (list);
        }
        return inside;
    };
    for (auto holder : children ((::Window) view.getPeer()->getNativeHandle()))
        if (auto inside = children (holder); inside.size() == 1)
            found = { holder, inside[0] };
    XCloseDisplay (display);
    return found;
}

bool windowExists (::Window window)
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;
    XWindowAttributes attributes;
    const bool exists = XGetWindowAttributes (display, window, &attributes) != 0;
    XCloseDisplay (display);
    return exists;
}

TEST (WebViewBridge, AViewClosedWhileItsPlugsNewSizeIsOnItsWayLeavesNothingToRunAfterIt)
{
    // A host may close the window at any moment after the plug's window changed
    // size, as it does with every resize: the X server's word of it reaches the
    // embedding, which answers it later on the message loop, after the view went.
    auto shown = std::make_unique<ShownView> (testPageOptions ("<!doctype html><p>page</p>"));
    ASSERT_TRUE (waitForPage (shown->view));
    const auto windows = embeddedWindows (shown->view);
    ASSERT_NE (windows.plug, 0u);

    XEvent moved {};
    moved.xconfigure.type = ConfigureNotify;
    moved.xconfigure.event = moved.xconfigure.window = windows.plug;
    moved.xconfigure.width = 640;
    moved.xconfigure.height = 480;
    ASSERT_TRUE (juce::juce_handleXEmbedEvent (nullptr, &moved)) << "the embedding did not take its plug's event";

    shown.reset();
    pumpFor (500);   // what was left for the message loop runs now, and must find nothing gone
    EXPECT_FALSE (windowExists (windows.holder)) << "the closed view's embedding was never deleted";
}

TEST (WebViewBridge, OnlyAViewThatShowsStartsAHelper)
{
    // A host may create and discard the editor before it opens the window, and
    // may put it on a window that is not shown yet.
    TrainerProcessor processor;
    for (int i = 0; i < 2; ++i)
    {
        std::unique_ptr<juce::AudioProcessorEditor> discarded (processor.createEditor());
        pumpFor (200);
    }
    std::unique_ptr<TrainerEditor> editor (dynamic_cast<TrainerEditor*> (processor.createEditor()));
    editor->setTopLeftPosition (0, 0);
    editor->addToDesktop (0);
    pumpFor (300);
    EXPECT_TRUE (runningHelpers().empty());
    EXPECT_FALSE (editor->getWebView().isEngineRunning());
    bool answered = false;
    editor->getWebView().evaluateJavascript ("1", [&] (bool ok, const juce::var&) { answered = ! ok; });
    EXPECT_TRUE (answered) << "a script for a view without a helper is answered at once";

    editor->setVisible (true);
    EXPECT_EQ (runningHelpers().size(), 1u);
    ASSERT_TRUE (waitForPage (editor->getWebView()));
    EXPECT_EQ (evaluate (editor->getWebView(), "document.title").toString(), "Vantorel Trainer");

    // Hidden and shown again, it keeps its one helper.
    editor->setVisible (false);
    pumpFor (200);
    editor->setVisible (true);
    pumpFor (200);
    EXPECT_EQ (runningHelpers().size(), 1u);
}

//==============================================================================
struct TrainerPage : ::testing::Test
{
    TrainerProcessor processor;
    std::unique_ptr<OpenEditor> open;
    std::vector<juce::var> pageEvents;

    void SetUp() override
    {
        processor.prepareToPlay (48000, 480);
        open = std::make_unique<OpenEditor> (processor);
        open->view().onPageEvent = [this] (const juce::String& id, const juce::var& payload)
        {
            if (id == "ui")
                pageEvents.push_back (payload);
        };
        ASSERT_TRUE (waitForPage (open->view())) << "the trainer's page never loaded";

        // Record what the page's listeners receive, as the page's own would.
        evaluate (open->view(), R"(
            window.rec = { midi: [], transport: [] };
            window.__JUCE__.backend.addEventListener("midi", p => window.rec.midi.push(p));
            window.__JUCE__.backend.addEventListener("transport", p => window.rec.transport.push(p));
            0)");
    }

    void TearDown() override  { open.reset(); }

    WebView& view()  { return open->view(); }
};

TEST_F (TrainerPage, ShowsTheEmbeddedPageInsideThePlugin)
{
    EXPECT_EQ (evaluate (view(), "JSON.stringify(window.__JUCE__.initialisationData.host)").toString(), R"(["plugin"])");
    EXPECT_EQ (evaluate (view(), "document.title").toString(), "Vantorel Trainer");
    EXPECT_TRUE ((bool) evaluate (view(), "document.querySelector('style') !== null && document.body.children.length > 0"));

    // The font comes from the module as well; the page's policy lets it load.
    evaluate (view(), "document.fonts.load('20px Bravura').then(f => { window.fontFaces = f.length; }); 0");
    ASSERT_TRUE (pageBecomes (view(), "window.fontFaces > 0"));
    EXPECT_TRUE ((bool) evaluate (view(), "document.fonts.check('20px Bravura')"));

    // Only the page's own code runs: a script or style sheet slipped into it is refused.
    evaluate (view(), "var s = document.createElement('script'); s.textContent = 'window.foreignRan = true'; document.body.append(s);"
                      "var c = document.createElement('style'); c.textContent = 'body { outline: 7px solid red }'; document.head.append(c); 0");
    EXPECT_TRUE ((bool) evaluate (view(), "window.foreignRan === undefined && getComputedStyle(document.body).outlineStyle === 'none'"));

    // The page's start-up log line reached the plug-in.
    ASSERT_TRUE (pumpUntil ([&]
    {
        for (auto& e : pageEvents)
            if (e["type"].toString() == "log" && e["msg"].toString().contains ("ready"))
                return true;
        return false;
    }, 10000));

    pumpFor (1500);   // let fonts and the first drawing settle
    saveScreenshot (outputFolder().getChildFile ("editor-xvfb.png"));
}

// Every character of the page's markup and script sources, as the glyph test in Chromium lists them.
juce::String pageCharacters()
{
    const auto web = juce::File (VANTOREL_SOURCE_DIR).getChildFile ("web");
    juce::Array<juce::File> sources { web.getChildFile ("index.html") };
    sources.addArray (web.getChildFile ("src").findChildFiles (juce::File::findFiles, true, "*.js"));   // every folder of the page
    std::set<juce::juce_wchar> chars;
    for (auto& file : sources)
    {
        const auto text = file.loadFileAsString();
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
            if (const auto c = p.getAndAdvance(); c >= ' ' && c != 0x7f)
                chars.insert (c);
    }
    juce::String out;
    for (auto c : chars)
        out += juce::String::charToString (c);
    return out;
}

TEST_F (TrainerPage, EveryCharacterOfTheMarkupAndTheTextsHasAGlyph)
{
    // The same check as in Chromium, run in this engine with the fonts it finds here.
    const auto check = juce::File (VANTOREL_SOURCE_DIR).getChildFile ("web/test/browser/missing-glyphs.js")
                           .loadFileAsString().replace ("export function", "function");
    ASSERT_TRUE (check.contains ("function missingGlyphs"));
    evaluate (view(), "document.fonts.load('16px \"Vantorel Symbols\"', '\\u26f6').then(() => document.fonts.ready)"
                      ".then(() => { window.glyphFonts = true; }); 0");
    ASSERT_TRUE (pageBecomes (view(), "window.glyphFonts"));

    const auto chars = pageCharacters();
    ASSERT_TRUE (chars.contains (juce::String::charToString (0x26f6)) && chars.contains (juce::String::charToString (0x266f)));
    const auto found = juce::JSON::parse (evaluate (view(), "JSON.stringify((() => {\n" + check + "\nreturn missingGlyphs({ chars: "
                                                               + juce::JSON::toString (juce::var (chars)) + ", selector: '#btnMax' });\n})())").toString());
    EXPECT_TRUE (found["family"].toString().contains ("Vantorel Symbols")) << found["family"].toString();
    ASSERT_TRUE (found["missing"].isArray());
    juce::StringArray missing;
    for (auto& c : *found["missing"].getArray())
        missing.add ("U+" + juce::String::toHexString ((int) c.toString()[0]).toUpperCase().paddedLeft ('0', 4) + " " + c.toString());
    EXPECT_EQ (missing.joinIntoString (", "), "");
}

TEST_F (TrainerPage, NotesArriveInOrderWithTheirPluginTimesAndTransportOnceASecondAtRest)
{
    // 48 kHz, 480-sample blocks: block k starts at 10k ms.
    testsupport::runBlock (processor, 480, notesAt ({ { 0, 60, true }, { 24, 64, true } }));
    testsupport::runBlock (processor, 480);
    testsupport::runBlock (processor, 480, notesAt ({ { 479, 60, false } }));
    juce::MidiBuffer zeroVelocity;
    zeroVelocity.addEvent (juce::MidiMessage (0x99, 38, 0), 48);   // channel 10, note-on with velocity 0
    zeroVelocity.addEvent (juce::MidiMessage::controllerEvent (1, 64, 127), 50);
    testsupport::runBlock (processor, 480, zeroVelocity);

    ASSERT_TRUE (pageBecomes (view(), "window.rec.midi.flat().length >= 4"));
    pumpFor (100);
    const auto notes = evaluate (view(), "window.rec.midi.flat()");
    const auto expected = juce::JSON::parse (R"([
        {"n":60,"v":100,"ch":1,"on":true,"t":0},
        {"n":64,"v":100,"ch":1,"on":true,"t":0.5},
        {"n":60,"v":64,"ch":1,"on":false,"t":29.979166666666668},
        {"n":38,"v":0,"ch":10,"on":false,"t":31}])");
    ASSERT_EQ (notes.size(), expected.size()) << juce::JSON::toString (notes, true);
    for (int i = 0; i < expected.size(); ++i)
        for (auto field : { "n", "v", "ch", "on" })
            EXPECT_EQ (notes[i][field], expected[i][field]) << i << " " << field;
    for (int i = 0; i < expected.size(); ++i)
        EXPECT_NEAR ((double) notes[i]["t"], (double) expected[i]["t"], 1e-9) << i;

    // At rest, with nothing played and no host moving, a snapshot comes once a second.
    evaluate (view(), "window.rec.transport = []; 0");
    const auto start = juce::Time::getMillisecondCounterHiRes();
    pumpFor (2500);
    const auto count = (int) evaluate (view(), "window.rec.transport.length");
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;
    std::cout << "transport events at rest: " << count << " in " << elapsed << " ms" << std::endl;
    EXPECT_GE (count, 1);
    EXPECT_LE (count, elapsed / TrainerEditor::restingPeriodMs + 2);

    // No play head: defaults, with the plug-in time of the latest block.
    const auto last = evaluate (view(), "JSON.stringify(window.rec.transport[window.rec.transport.length - 1])");
    EXPECT_EQ (last.toString(), R"({"t":30,"ppq":0,"bpm":0,"num":4,"den":4,"playing":false,"host":false,"looping":false,"loopStart":0,"loopEnd":0})");
}

TEST_F (TrainerPage, GuideNotesFromThePagePlayOnChannelTwoAndGuideOffSilencesThem)
{
    evaluate (view(), R"(window.__JUCE__.backend.emitEvent("ui", { type: "guide", notes: [
        { n: 67, v: 90, ch: 2, on: true, t: 25 }, { n: 67, v: 0, ch: 2, on: false, t: 35.5 } ] }); 0)");
    ASSERT_TRUE (pumpUntil ([&] { return processor.getGuideQueue().getNumQueued() == 2; }, 5000));

    using Out = std::vector<std::tuple<int, int, int, bool, int>>;
    EXPECT_EQ (midiOut (testsupport::runBlock (processor, 480)), Out {});                          // 0..10 ms
    EXPECT_EQ (midiOut (testsupport::runBlock (processor, 480)), Out {});                          // 10..20 ms
    EXPECT_EQ (midiOut (testsupport::runBlock (processor, 480)), (Out { { 240, 2, 67, true, 90 } }));   // 20..30 ms
    EXPECT_EQ (midiOut (testsupport::runBlock (processor, 480)), (Out { { 264, 2, 67, false, 0 } }));   // 30..40 ms

    // A held guide note, then "guideOff" from the page.
    evaluate (view(), R"(window.__JUCE__.backend.emitEvent("ui", { type: "guide", notes: [
        { n: 72, v: 80, on: true, t: 40 }, { n: 72, on: false, t: 5000 } ] }); 0)");
    ASSERT_TRUE (pumpUntil ([&] { return processor.getGuideQueue().getNumQueued() == 2; }, 5000));
    EXPECT_EQ (midiOut (testsupport::runBlock (processor, 480)), (Out { { 0, 2, 72, true, 80 } }));

    evaluate (view(), R"(window.__JUCE__.backend.emitEvent("ui", { type: "guideOff" }); 0)");
    ASSERT_TRUE (pumpUntil ([&] { return processor.getGuideQueue().isOffRequestPending(); }, 5000));
    EXPECT_EQ (midiOut (testsupport::runBlock (processor, 480)), (Out { { 0, 2, 72, false, 0 } }));
}

TEST_F (TrainerPage, MaximiseFillsTheDisplayAndRestoreGoesBack)
{
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (open->editor->getScreenBounds());
    ASSERT_NE (display, nullptr);
    const auto area = display->userArea;

    open->editor->setSize (1000, 700);
    evaluate (view(), R"(window.__JUCE__.backend.emitEvent("ui", { type: "maximise" }); 0)");
    const juce::Point<int> filled (juce::jlimit (720, 4096, area.getWidth() - 24), juce::jlimit (480, 4096, area.getHeight() - 110));
    ASSERT_TRUE (pumpUntil ([&] { return open->editor->getWidth() == filled.x; }, 5000));
    EXPECT_EQ (open->editor->getHeight(), filled.y);
    EXPECT_TRUE (pageBecomes (view(), "innerWidth === " + juce::String (filled.x) + " && innerHeight === " + juce::String (filled.y)))
        << "the embedded page did not follow the editor's size";

    evaluate (view(), R"(window.__JUCE__.backend.emitEvent("ui", { type: "restore" }); 0)");
    ASSERT_TRUE (pumpUntil ([&] { return open->editor->getWidth() == 1000; }, 5000));
    EXPECT_EQ (open->editor->getHeight(), 700);
    EXPECT_EQ (processor.getRememberedEditorSize().x, 1000);
}

TEST_F (TrainerPage, ClicksAndKeysReachThePage)
{
    evaluate (view(), R"(
        window.keys = [];
        document.addEventListener("keydown", e => window.keys.push(e.code), true);
        0)");

    auto* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    const auto origin = open->editor->getScreenPosition();
    XTestFakeMotionEvent (display, -1, origin.x + 300, origin.y + 700, CurrentTime);
    XTestFakeButtonEvent (display, 1, True, CurrentTime);
    XTestFakeButtonEvent (display, 1, False, CurrentTime);
    XFlush (display);
    pumpFor (300);
    const auto key = XKeysymToKeycode (display, XK_z);
    XTestFakeKeyEvent (display, key, True, CurrentTime);
    XTestFakeKeyEvent (display, key, False, CurrentTime);
    XFlush (display);

    EXPECT_TRUE (pageBecomes (view(), "window.keys.includes('KeyZ')", 5000));
    XCloseDisplay (display);
}

// A top-level window of this display with the given title, or 0.
Window windowTitled (Display* display, const char* title)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count) == 0)
        return 0;
    for (unsigned int i = 0; i < count && found == 0; ++i)
    {
        char* name = nullptr;
        XWindowAttributes attributes {};
        if (XGetWindowAttributes (display, children[i], &attributes) && attributes.map_state == IsViewable
            && XFetchName (display, children[i], &name) && name != nullptr && std::strcmp (name, title) == 0)
            found = children[i];
        if (name != nullptr)
            XFree (name);
    }
    if (children != nullptr)
        XFree (children);
    return found;
}

// Types text into the window that has the keyboard, as a person would.
void typeText (Display* display, const juce::String& text)
{
    for (auto c : text)
    {
        const char name[2] = { (char) c, 0 };
        KeySym sym = XStringToKeysym (name);
        if (c == '/') sym = XK_slash;
        else if (c == '.') sym = XK_period;
        else if (c == '-') sym = XK_minus;
        else if (c == '_') sym = XK_underscore;
        const auto code = XKeysymToKeycode (display, sym);
        const bool shifted = c == '_' || juce::CharacterFunctions::isUpperCase (c);
        const auto shift = XKeysymToKeycode (display, XK_Shift_L);
        if (shifted) XTestFakeKeyEvent (display, shift, True, CurrentTime);
        XTestFakeKeyEvent (display, code, True, CurrentTime);
        XTestFakeKeyEvent (display, code, False, CurrentTime);
        if (shifted) XTestFakeKeyEvent (display, shift, False, CurrentTime);
        XFlush (display);
        pumpFor (5);
    }
}

void pressKey (Display* display, KeySym sym, KeySym modifier = NoSymbol)
{
    if (modifier != NoSymbol) XTestFakeKeyEvent (display, XKeysymToKeycode (display, modifier), True, CurrentTime);
    XTestFakeKeyEvent (display, XKeysymToKeycode (display, sym), True, CurrentTime);
    XTestFakeKeyEvent (display, XKeysymToKeycode (display, sym), False, CurrentTime);
    if (modifier != NoSymbol) XTestFakeKeyEvent (display, XKeysymToKeycode (display, modifier), False, CurrentTime);
    XFlush (display);
}

TEST_F (TrainerPage, AnEngineCrashReloadsThePage)
{
    const auto helpers = runningHelpers();
    ASSERT_EQ (helpers.size(), 1u);

    // The engine's page process is a child of the helper.
    const auto engines = childProcesses (helpers[0], "WebKitWebProces");
    ASSERT_EQ (engines.size(), 1u);
    const auto engine = engines[0];
    kill (engine, SIGKILL);

    ASSERT_TRUE (waitForPage (view(), 2)) << "the page was not loaded again";
    EXPECT_TRUE (view().isEngineRunning());
    EXPECT_EQ (evaluate (view(), "JSON.stringify(window.__JUCE__.initialisationData.host)").toString(), R"(["plugin"])");
}

//==============================================================================
// The play-along inside the plug-in, following a host whose play head the test moves.

// A host's play head that the test drives, block by block.
struct DrivenPlayHead : juce::AudioPlayHead
{
    double ppq = 0.0, bpm = 120.0;
    bool playing = false;
    bool looping = false;
    double loopStart = 0.0, loopEnd = 0.0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (playing);
        info.setBpm (bpm);
        info.setPpqPosition (ppq);
        info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
        info.setIsLooping (looping);
        if (looping)
            info.setLoopPoints (juce::AudioPlayHead::LoopPoints { loopStart, loopEnd });
        return info;
    }
};

// Runs audio blocks in step with the wall clock while the message loop turns, so that
// the page's extrapolation of the plug-in clock between snapshots holds. Notes to
// play in are placed at absolute samples; guide notes that come out are collected.
struct RealTimeHost
{
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 480;

    struct Out { juce::int64 sample; int note; bool on; };

    TrainerProcessor& processor;
    DrivenPlayHead head;
    juce::int64 samples = 0;
    double startMs = juce::Time::getMillisecondCounterHiRes();
    std::multimap<juce::int64, std::pair<int, bool>> input;   // sample → note, on
    std::vector<Out> guide;                                   // channel 2 only
    std::vector<juce::int64> guideOffs;                       // first samples of the blocks that served a "guideOff"

    explicit RealTimeHost (TrainerProcessor& p) : processor (p)
    {
        processor.prepareToPlay (sampleRate, blockSize);
        processor.setPlayHead (&head);
    }

    ~RealTimeHost()  { processor.setPlayHead (nullptr); }

    // Plug-in clock (ms) of an absolute sample.
    static double msOf (juce::int64 sample)  { return (double) sample * 1000.0 / sampleRate; }

    // The absolute sample at which a playing head reaches `beat`, from where it stands now.
    double sampleOfBeat (double beat) const  { return (double) samples + (beat - head.ppq) * 60.0 / head.bpm * sampleRate; }

    void play (int note, juce::int64 sample)
    {
        input.emplace (sample, std::make_pair (note, true));
        input.emplace (sample + 4800, std::make_pair (note, false));
    }

    void runBlock()
    {
        juce::MidiBuffer in;
        for (auto it = input.begin(); it != input.end() && it->first < samples + blockSize;)
        {
            const auto [note, on] = it->second;
            const int at = (int) std::max<juce::int64> (0, it->first - samples);
            in.addEvent (on ? juce::MidiMessage::noteOn (1, note, (juce::uint8) 90) : juce::MidiMessage::noteOff (1, note), at);
            it = input.erase (it);
        }
        if (processor.getGuideQueue().isOffRequestPending())
            guideOffs.push_back (samples);
        const auto out = testsupport::runBlock (processor, blockSize, in);
        for (const auto metadata : out)
        {
            const auto m = metadata.getMessage();
            if (m.isNoteOnOrOff() && m.getChannel() == 2)
                guide.push_back ({ samples + metadata.samplePosition, m.getNoteNumber(), m.isNoteOn() });
        }
        samples += blockSize;
        if (head.playing)
            head.ppq += blockSize / sampleRate * head.bpm / 60.0;
        // A cycling host wraps between blocks, as hosts split their blocks at the loop's end.
        if (head.playing && head.looping && head.ppq >= head.loopEnd - 1e-6)
            head.ppq -= head.loopEnd - head.loopStart;
    }

    void runFor (double ms)
    {
        const auto end = juce::Time::getMillisecondCounterHiRes() + ms;
        while (juce::Time::getMillisecondCounterHiRes() < end)
        {
            while (msOf (samples) < juce::Time::getMillisecondCounterHiRes() - startMs)
                runBlock();
            testsupport::pumpUntil ([] { return false; }, 2);
        }
    }

    // Runs until a playing head passes `beat`.
    void runToBeat (double beat)
    {
        runFor (std::max (0.0, (beat - head.ppq) * 60000.0 / head.bpm));
    }
};

// The trainer's page in Songs mode on the easy version from the top, guide on at full
// volume, following the host or on its own clock, waiting for the player or not.
void openSongWithGuide (WebView& view, bool followHost, bool waitForPlayer = false)
{
    evaluate (view, R"(
        document.querySelector('#tabs [data-mode="song"]').click();
        const level = document.getElementById('levelSelect');
        level.value = 's:weir:easy';
        level.dispatchEvent(new Event('change'));
        window.tick = (id, on) => {
            const box = document.getElementById(id);
            box.checked = on;
            box.dispatchEvent(new Event('change'));
        };
        tick('songGuide', true);
        tick('songGuideDuck', false);
        tick('songLoop', false);
        const vol = document.getElementById('songGuideVol');
        vol.value = '100';
        vol.dispatchEvent(new Event('input'));
        0)");
    evaluate (view, juce::String ("tick('songFollow', ") + (followHost ? "true" : "false") + "); tick('songWait', "
                        + (waitForPlayer ? "true" : "false") + "); 0");
}

// Counts the page's animation frames in window.frames_: the page sends the guide from its frames.
void countPageFrames (WebView& view)
{
    evaluate (view, "window.frames_ = 0; (function count() { window.frames_++; requestAnimationFrame(count); })(); 0");
}

// The guide part of the loaded song: both hands' note events as [beat, length in beats, notes].
juce::var guideEventsOf (WebView& view)
{
    return juce::JSON::parse (evaluate (view,
        "JSON.stringify([...SONG.comp.events.treble, ...SONG.comp.events.bass].map(e => [e.beat, e.dur, e.notes]))").toString());
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

TEST_F (TrainerPage, AnEngineThatKeepsCrashingShowsAMessageWithARetry)
{
    // Three crashes in a minute are loaded again; the fourth gives up.
    for (int crash = 1; crash <= 4; ++crash)
    {
        const auto helpers = runningHelpers();
        ASSERT_EQ (helpers.size(), 1u);
        std::vector<int> engines;
        ASSERT_TRUE (pumpUntil ([&] { engines = childProcesses (helpers[0], "WebKitWebProces"); return engines.size() == 1; }, 5000));
        kill (engines[0], SIGKILL);
        if (crash < 4)
        {
            ASSERT_TRUE (waitForPage (view(), crash + 1)) << "not loaded again after crash " << crash;
        }
    }
    ASSERT_TRUE (pageBecomes (view(), "document.getElementById('retry') !== null", 15000));
    EXPECT_TRUE (evaluate (view(), "document.body.textContent").toString().contains ("stopped working"));
    pumpFor (500);
    saveScreenshot (outputFolder().getChildFile ("engine-gave-up-xvfb.png"));

    const auto loaded = view().getNumPagesLoaded();
    evaluate (view(), "document.getElementById('retry').click(); 0");
    ASSERT_TRUE (waitForPage (view(), loaded + 1)) << "the retry button did not load the page";
    EXPECT_EQ (evaluate (view(), "document.title").toString(), "Vantorel Trainer");
}

TEST_F (TrainerPage, APageStuckInALoopIsEndedAndLoadedAgain)
{
    const auto loaded = view().getNumPagesLoaded();
    evaluate (view(), "setTimeout(() => { for (;;) {} }, 0); 0");
    ASSERT_TRUE (pumpUntil ([&] { return view().getNumPagesLoaded() > loaded; }, 40000)) << "the stuck page was left alone";
    ASSERT_TRUE (pageBecomes (view(), "document.title === 'Vantorel Trainer'"));
    EXPECT_TRUE (view().isEngineRunning());
}

// A piece opened as a player opens one: "Open a piece…" on the song card brings up a
// file dialog over the host's window; the file named there is read, kept and loaded,
// and its first notes, played on the keyboard, are judged. The dialog then starts in
// the folder the piece came from.
// Clicks "Open a piece…", types the copied file's path into the real file dialog,
// sees the piece loaded, and has it judged through the processor in wait
// mode, every hit of its first bar; the dialog's next folder is the one the piece came from.
void openThroughTheDialogAndPlayTheFirstBar (TrainerPage& t, const char* fixturePath, const char* fileName)
{
    auto& processor = t.processor;
    auto view = [&t]() -> WebView& { return t.view(); };
    const auto fixture = juce::File (VANTOREL_SOURCE_DIR).getChildFile (fixturePath);
    ASSERT_TRUE (fixture.existsAsFile());
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("vantorel-pieces-" + juce::String (getpid()));
    folder.createDirectory();
    const auto piece = folder.getChildFile (fileName);
    ASSERT_TRUE (fixture.copyFileTo (piece));

    evaluate (view(), R"(
        document.getElementById('overlay')?.remove();   // the first-run card of a new profile
        document.querySelector('#tabs [data-mode="song"]').click();
        0)");
    pumpFor (1000);   // the song loads and the card fills in
    evaluate (view(), R"(
        document.getElementById('btnSongOpen').scrollIntoView({ block: 'nearest' });
        window.openClicks = 0;
        document.getElementById('btnSongOpen').addEventListener('click', () => { window.openClicks += 1; });
        0)");
    pumpFor (300);
    const auto at = juce::JSON::parse (evaluate (view(), R"(JSON.stringify((r => [r.left + r.width / 2, r.top + r.height / 2])(
        document.getElementById('btnSongOpen').getBoundingClientRect())))").toString());
    ASSERT_EQ (at.size(), 2);

    auto* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    const auto origin = t.open->editor->getScreenPosition();
    XTestFakeMotionEvent (display, -1, origin.x + (int) (double) at[0], origin.y + (int) (double) at[1], CurrentTime);
    XTestFakeButtonEvent (display, 1, True, CurrentTime);
    XTestFakeButtonEvent (display, 1, False, CurrentTime);
    XFlush (display);

    Window dialog = 0;
    pumpUntil ([&] { return (dialog = windowTitled (display, "Open")) != 0; }, 10000);
    ASSERT_NE (dialog, 0u) << "no file dialog came up; clicks that reached the button: "
                           << evaluate (view(), "window.openClicks").toString();
    XSetInputFocus (display, dialog, RevertToParent, CurrentTime);
    pumpFor (500);
    pressKey (display, XK_l, XK_Control_L);
    pumpFor (300);
    typeText (display, piece.getFullPathName());
    pumpFor (300);
    pressKey (display, XK_Return);

    EXPECT_TRUE (pageBecomes (view(), "S.level && String(S.level.id).startsWith('p:') && SONG.comp && SONG.comp.exact === true", 10000))
        << evaluate (view(), "document.getElementById('feedback').textContent").toString();
    EXPECT_TRUE (pumpUntil ([&] { return windowTitled (display, "Open") == 0; }, 3000)) << "the dialog stays open";

    // Its first bar, in wait mode: the clock holds at each hit until its notes are played.
    // The host runs its blocks from here on, so the page knows the plug-in's clock.
    RealTimeHost host (processor);
    host.runFor (1000);
    evaluate (view(), R"(
        for (const [id, on] of [['songFollow', false], ['songWait', true]]) {   // the page's own clock, waiting for the player
            const box = document.getElementById(id);
            box.checked = on;
            box.dispatchEvent(new Event('change'));
        }
        document.getElementById('btnSongPlay').click();
        0)");
    const int inFirstBar = (int) evaluate (view(), "(c => c.hits.filter(h => h.beat < (c.plays && c.plays.length > 1 ? c.plays[1].beat : c.total)).length)(SONG.comp)");
    ASSERT_GT (inFirstBar, 0);
    for (int k = 0; k < inFirstBar; ++k)
    {
        const juce::String hit ("SONG.comp.hits[" + juce::String (k) + "]");
        const juce::String waiting ("SONG.running && SONG.waitStart != null && SONG.waitHit === " + hit);
        for (int wait = 0; wait < 150 && ! (bool) evaluate (view(), waiting); ++wait)
            host.runFor (100);
        ASSERT_TRUE ((bool) evaluate (view(), waiting))
            << "hit " << k << ": " << evaluate (view(), "JSON.stringify([SONG.running, SONG.waitHit && SONG.waitHit.i, SONG.lastPos, S.song.wait, S.song.follow, " + hit + ".beat, " + hit + ".res, document.getElementById('feedback').textContent])").toString();
        const auto notes = juce::JSON::parse (evaluate (view(), "JSON.stringify([..." + hit + ".rhMidi, ..." + hit + ".lhMidi])").toString());
        ASSERT_GT (notes.size(), 0);
        for (const auto& note : *notes.getArray())
            host.play ((int) note, host.samples + RealTimeHost::blockSize);
        for (int wait = 0; wait < 50 && ! (bool) evaluate (view(), hit + ".res != null"); ++wait)
            host.runFor (100);
        EXPECT_TRUE (pageBecomes (view(), hit + ".res && ['perfect', 'good', 'early', 'late'].includes(" + hit + ".res.r)", 5000))
            << "hit " << k << ": " << evaluate (view(), "JSON.stringify([" + hit + ".res, " + hit + ".notes, " + hit + ".rhMidi, " + hit + ".lhMidi, document.getElementById('feedback').textContent])").toString();
        host.runFor (200);   // the keys let go before the next hit's
    }
    std::cout << fileName << ": hits of its first bar judged in wait mode: " << inFirstBar << std::endl;
    // Stopped, and back on a chart, so that the next pages start where the other tests expect.
    evaluate (view(), R"(
        document.getElementById('btnSongPlay').click();
        const level = document.getElementById('levelSelect');
        level.value = 's:weir:easy';
        level.dispatchEvent(new Event('change'));
        0)");
    host.runFor (300);

    // The folder the piece came from is where the next dialog starts.
    const auto kept = juce::File (std::getenv ("XDG_DATA_HOME")).getChildFile ("VantorelTrainer/WebKit/last-open-folder");
    EXPECT_EQ (kept.loadFileAsString(), folder.getFullPathName());

    XCloseDisplay (display);
    folder.deleteRecursively();
}

TEST_F (TrainerPage, APieceOpenedThroughTheFileDialogIsPlayedAndJudged)
{
    openThroughTheDialogAndPlayTheFirstBar (*this, "web/test/fixtures/pieces/small-minuet.musicxml", "Minuet.musicxml");
}

TEST_F (TrainerPage, AMidiFileOpenedThroughTheFileDialogIsPlayedAndJudged)
{
    openThroughTheDialogAndPlayTheFirstBar (*this, "web/test/fixtures/pieces/midi/brahms-wiegenlied-op49-4.mid", "Wiegenlied.mid");
}

// A file manager's side of a drag and drop (XDND, version 3): offers one file as
// text/uri-list from a window of its own, on a display connection of its own, and
// hands the list over when the target asks for it.
struct FileDragSource
{
    explicit FileDragSource (const juce::File& file)
        : display (XOpenDisplay (nullptr)),
          uriList ("file://" + file.getFullPathName() + "\r\n")
    {
        if (display == nullptr)
            return;
        window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1, 1, 0, 0, 0);
        selection = XInternAtom (display, "XdndSelection", False);
        uriType = XInternAtom (display, "text/uri-list", False);
        XSetSelectionOwner (display, selection, window, CurrentTime);
        XFlush (display);
    }

    ~FileDragSource()
    {
        if (display == nullptr)
            return;
        XDestroyWindow (display, window);
        XCloseDisplay (display);
    }

    void send (Window target, const char* message, long l1, long l2, long l3, long l4)
    {
        XEvent e {};
        e.xclient.type = ClientMessage;
        e.xclient.display = display;
        e.xclient.window = target;
        e.xclient.message_type = XInternAtom (display, message, False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = (long) window;
        e.xclient.data.l[1] = l1;
        e.xclient.data.l[2] = l2;
        e.xclient.data.l[3] = l3;
        e.xclient.data.l[4] = l4;
        XSendEvent (display, target, False, NoEventMask, &e);
        XFlush (display);
    }

    void enter (Window target)                  { send (target, "XdndEnter", 3L << 24, (long) uriType, 0, 0); }
    void moveTo (Window target, int x, int y)   { send (target, "XdndPosition", 0, ((long) x << 16) | y, CurrentTime, (long) XInternAtom (display, "XdndActionCopy", False)); }
    void drop (Window target)                   { send (target, "XdndDrop", 0, CurrentTime, 0, 0); }

    // Answers the target's requests for the list; counts them.
    void answer()
    {
        while (XPending (display) > 0)
        {
            XEvent e;
            XNextEvent (display, &e);
            if (e.type != SelectionRequest)
                continue;
            const auto& request = e.xselectionrequest;
            XEvent reply {};
            reply.xselection.type = SelectionNotify;
            reply.xselection.requestor = request.requestor;
            reply.xselection.selection = request.selection;
            reply.xselection.target = request.target;
            reply.xselection.time = request.time;
            reply.xselection.property = None;
            if (request.target == uriType)
            {
                XChangeProperty (display, request.requestor, request.property, uriType, 8, PropModeReplace,
                                 reinterpret_cast<const unsigned char*> (uriList.toRawUTF8()), (int) uriList.getNumBytesAsUTF8());
                reply.xselection.property = request.property;
                ++requests;
            }
            XSendEvent (display, request.requestor, False, NoEventMask, &reply);
            XFlush (display);
        }
    }

    Display* display = nullptr;
    Window window = 0;
    Atom selection = 0, uriType = 0;
    juce::String uriList;
    int requests = 0;
};

// A file dragged from a file manager onto the window, where nothing of the host's
// stands in between (the editor a window of its own): the page opens it as a
// piece; and one too big to be a piece is refused by its size, its bytes never sent.
TEST_F (TrainerPage, AFileDroppedOnTheWindowOpensAsAPieceAndOneTooBigIsRefused)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("vantorel-drops-" + juce::String (getpid()));
    folder.createDirectory();
    const auto piece = folder.getChildFile ("Wiegenlied.mid");
    ASSERT_TRUE (juce::File (VANTOREL_SOURCE_DIR).getChildFile ("web/test/fixtures/pieces/midi/brahms-wiegenlied-op49-4.mid").copyFileTo (piece));
    const auto big = folder.getChildFile ("Too big.musicxml");
    ASSERT_TRUE (big.replaceWithData (juce::MemoryBlock ((size_t) TrainerEditor::pieceFileMaxBytes + 1, true).getData(), (size_t) TrainerEditor::pieceFileMaxBytes + 1));
    const auto notes = folder.getChildFile ("notes.txt");
    ASSERT_TRUE (notes.replaceWithText ("not a piece"));

    evaluate (view(), R"(
        document.getElementById('overlay')?.remove();
        document.querySelector('#tabs [data-mode="song"]').click();
        0)");
    pumpFor (1000);
    auto& editor = *open->editor;
    EXPECT_FALSE (editor.isInterestedInFileDrag ({ notes.getFullPathName() }));
    EXPECT_TRUE (editor.isInterestedInFileDrag ({ notes.getFullPathName(), piece.getFullPathName() }));
    EXPECT_EQ (TrainerEditor::pieceFilePayload (big)["bytes"], juce::var()) << "a file too big for a piece crosses as its size alone";

    // The MIDI file dragged from a file manager and dropped on the window, over X.
    {
        FileDragSource source (piece);
        ASSERT_NE (source.display, nullptr);
        const auto target = (Window) editor.getPeer()->getNativeHandle();
        const auto at = editor.getScreenPosition() + juce::Point<int> (200, 200);
        source.enter (target);
        source.moveTo (target, at.x, at.y);
        pumpUntil ([&] { source.answer(); return source.requests > 0; }, 3000);
        source.drop (target);
        pumpUntil ([&] { source.answer(); return (bool) evaluate (view(), "S.level && String(S.level.id).startsWith('p:')"); }, 5000);
        EXPECT_GT (source.requests, 0) << "the window never asked for the dragged file";
    }
    EXPECT_TRUE (pageBecomes (view(), "S.level && String(S.level.id).startsWith('p:') && SONG.comp && SONG.comp.exact === true"
                                      " && /^Opened \\u201c/.test(document.getElementById('feedback').textContent)", 10000))
        << evaluate (view(), "document.getElementById('feedback').textContent").toString();
    const auto level = evaluate (view(), "S.level.id").toString();

    editor.filesDropped ({ big.getFullPathName() }, 20, 20);
    EXPECT_TRUE (pageBecomes (view(), "document.getElementById('feedback').textContent.startsWith('Could not open \\u201cToo big.musicxml\\u201d: it is ')", 10000))
        << evaluate (view(), "document.getElementById('feedback').textContent").toString();
    EXPECT_EQ (evaluate (view(), "S.level.id").toString(), level) << "a refused file changes nothing";

    evaluate (view(), R"(
        const level = document.getElementById('levelSelect');
        level.value = 's:weir:easy';
        level.dispatchEvent(new Event('change'));
        0)");
    pumpFor (300);
    folder.deleteRecursively();
}

TEST_F (TrainerPage, FollowingTheHostRunsAndJudgesInTimeWithItsPlayHead)
{
    RealTimeHost host (processor);
    host.head.bpm = 60.0;   // the web view may draw only a few frames a second under Xvfb
    openSongWithGuide (view(), true);
    countPageFrames (view());
    host.runFor (1000);
    std::cout << "page frames in one second: " << (int) evaluate (view(), "window.frames_") << std::endl;
    ASSERT_TRUE ((bool) evaluate (view(), "SONG.comp && SONG.comp.song.id === 'weir' && S.song.follow && SONG.transport.host"));

    // The host plays from the last beat of bar 2: the hits of bars 1 and 2 are skipped, not counted.
    host.head.ppq = 7.0;
    host.head.playing = true;
    // Chords of bars 3 to 6 (Am G F Em), in any octave: bass below the split point, triad above.
    const std::vector<std::vector<int>> chords { { 45, 69, 72, 76 }, { 43, 67, 71, 74 }, { 41, 65, 69, 72 }, { 40, 64, 67, 71 } };
    const std::vector<int> offsetSamples { 0, 480, -960, 1440 };   // 0, +10, −20, +30 ms
    for (size_t i = 0; i < chords.size(); ++i)
    {
        const auto hitSample = (juce::int64) std::llround (host.sampleOfBeat (8.0 + 4.0 * (double) i));
        for (auto note : chords[i])
            host.play (note, hitSample + offsetSamples[i]);
    }
    host.runToBeat (21.0);
    EXPECT_EQ (evaluate (view(), "SONG.comp.hits.slice(0, 6).map(h => h.res ? h.res.r : '-').join(' ')").toString(),
               "skip skip perfect perfect perfect perfect");
    EXPECT_EQ ((int) evaluate (view(), "SONG.tally.scored"), 4);

    // Judging timing: every note's offset from its hit, against where the play head put it.
    std::vector<double> errors;
    for (size_t i = 0; i < chords.size(); ++i)
    {
        const auto offs = evaluate (view(), "JSON.stringify(SONG.comp.hits[" + juce::String ((int) i + 2) + "].notes.map(p => p.off))");
        const auto list = juce::JSON::parse (offs.toString());
        ASSERT_EQ (list.size(), (int) chords[i].size()) << offs.toString();
        for (int k = 0; k < list.size(); ++k)
            errors.push_back (std::abs ((double) list[k] - offsetSamples[i] * 1000.0 / RealTimeHost::sampleRate));
    }
    const auto largest = *std::max_element (errors.begin(), errors.end());
    std::cout << "judging timing error over " << errors.size() << " notes: largest " << largest
              << " ms, median " << median (errors) << " ms" << std::endl;
    EXPECT_LT (largest, 1.0);

    // The host loops back to bar 3: the hits from there are re-armed and judged again.
    host.head.ppq = 8.0;
    host.runToBeat (9.0);
    // A page drawing few frames may not have seen the host past the hit's window yet.
    for (int wait = 0; wait < 40 && ! (bool) evaluate (view(), "SONG.lastPos != null && SONG.lastPos > 8.5 && SONG.lastPos < 11"); ++wait)
        host.runFor (50);
    EXPECT_EQ (evaluate (view(), "SONG.comp.hits.slice(2, 6).map(h => h.res ? h.res.r : '-').join(' ')").toString(), "miss - - -");

    // The host stops after the next hit: the run is recorded once, as stopped by the host
    // (this test program is a host JUCE does not know, so the page names it "your DAW").
    host.runToBeat (13.0);
    host.head.playing = false;
    host.runFor (1500);
    EXPECT_EQ ((int) evaluate (view(), "S.session.songRuns.length"), 1);
    const auto feedback = evaluate (view(), "document.getElementById('feedback').textContent").toString();
    EXPECT_TRUE (feedback.startsWith ("Run stopped in your DAW: 4 of 6 hits right (67%)")) << feedback;
    host.runFor (1000);
    EXPECT_EQ ((int) evaluate (view(), "S.session.songRuns.length"), 1);

    // The next pages of this run start in the drills again.
    evaluate (view(), "document.querySelector('#tabs [data-mode=\"read\"]').click(); 0");
}

TEST_F (TrainerPage, AChordStruckInTheHostsFirstBlockIsJudged)
{
    RealTimeHost host (processor);
    openSongWithGuide (view(), true);
    host.runFor (500);
    ASSERT_TRUE ((bool) evaluate (view(), "SONG.comp && S.song.follow && SONG.transport.host && !SONG.transport.playing"));

    // The Am of bar 3 on the very first sample the host plays: its notes reach the page
    // within a tick, before the next transport of its own would have.
    host.head.ppq = 8.0;
    host.head.playing = true;
    for (auto note : { 45, 69, 72, 76 })
        host.play (note, host.samples);
    host.runToBeat (10.0);
    EXPECT_EQ (evaluate (view(), "SONG.comp.hits[2].res ? SONG.comp.hits[2].res.r : '-'").toString(), "perfect");
    EXPECT_EQ (evaluate (view(), "SONG.comp.hits[2].notes.length").toString(), "4");
}

TEST_F (TrainerPage, AHostsLoopKeepsItsFirstChordPlayedEarlyOnEveryPass)
{
    // 120 bpm at 48 kHz: a beat is 50 blocks, so the host's cycle of bar 3 wraps on a block's start.
    RealTimeHost host (processor);
    host.head.bpm = 120.0;
    host.head.looping = true;
    host.head.loopStart = 8.0;
    host.head.loopEnd = 12.0;
    openSongWithGuide (view(), true);
    host.runFor (500);

    host.head.ppq = 8.0;
    host.head.playing = true;
    const auto start = host.samples;
    const juce::int64 pass = 4 * 24000;
    const std::vector<juce::int64> offsets { 480, -960, -960 };   // +10 ms, then 20 ms before each wrap
    for (size_t k = 0; k < offsets.size(); ++k)
        for (auto note : { 45, 69, 72, 76 })
            host.play (note, start + (juce::int64) k * pass + offsets[k]);
    // Into the third pass, past its Am's window.
    host.runFor (2.5 * 2000.0);
    EXPECT_EQ (evaluate (view(), "JSON.stringify(SONG.tally.ratings)").toString(), R"({"perfect":3})");
    EXPECT_EQ (evaluate (view(), "SONG.comp.hits[2].notes.length").toString(), "4");
}

TEST_F (TrainerPage, TheComputerKeyboardScoresOnThePluginsClock)
{
    RealTimeHost host (processor);
    openSongWithGuide (view(), false);
    host.runFor (500);
    ASSERT_TRUE ((bool) evaluate (view(), "SONG.comp && !S.song.follow && SONG.transport.seen"));

    // Play at 130 bpm; when the page clock reaches bar 1, the keys for its Am go down
    // (Z twice: A on H; X twice: A C E on H K ;), stamped by the page itself.
    evaluate (view(), R"(
        const field = document.getElementById('songBpm');
        field.value = '130';
        field.dispatchEvent(new Event('change'));
        document.getElementById('btnSongPlay').click();
        const keys = ['KeyZ', 'KeyZ', 'KeyH', 'KeyX', 'KeyX', 'KeyH', 'KeyK', 'Semicolon'];
        const pos = () => SONG.offsetBeat + (SONG.transport.t + performance.now() - SONG.transport.perfAt - SONG.startClock) * SONG.bpm / 60000;
        const timer = setInterval(() => {
            if (pos() < 0) return;
            clearInterval(timer);
            window.pressedAt = pos() * 60000 / SONG.bpm;   // ms past the beat: a loaded machine runs this late
            for (const code of keys) window.dispatchEvent(new KeyboardEvent('keydown', { code }));
            for (const code of keys) window.dispatchEvent(new KeyboardEvent('keyup', { code }));
        }, 1);
        0)");
    host.runFor (1000.0 + 6 * 60000.0 / 130.0);
    // Each key is judged where the page clock stood when it went down: from the
    // first key on, each a little later (the page draws every note as it comes).
    const auto offs = juce::JSON::parse (evaluate (view(), "JSON.stringify(SONG.comp.hits[0].notes.map(p => p.off))").toString());
    const auto pressedAt = (double) evaluate (view(), "window.pressedAt");
    ASSERT_EQ (offs.size(), 4) << juce::JSON::toString (offs, true);
    for (const auto& off : *offs.getArray())
    {
        EXPECT_GE ((double) off, pressedAt - 1.0);
        EXPECT_LT ((double) off, pressedAt + 60.0);
    }
    if (pressedAt < 20.0)
    {
        EXPECT_EQ (evaluate (view(), "SONG.comp.hits[0].res ? SONG.comp.hits[0].res.r : '-'").toString(), "perfect");
    }
    evaluate (view(), "document.getElementById('btnSongPlay').click(); 0");   // Stop
}

TEST_F (TrainerPage, FollowingTheHostTheGuidePlaysOnItsBeatsAndARelocationEndsWhatSounds)
{
    RealTimeHost host (processor);
    host.head.bpm = 57.0;   // a beat is 50526.3 samples: the beats fall all over their blocks
    openSongWithGuide (view(), true);
    host.runFor (1000);
    ASSERT_TRUE ((bool) evaluate (view(), "SONG.comp && S.song.guide && SONG.transport.host"));

    const auto events = guideEventsOf (view());
    ASSERT_GT (events.size(), 0);

    // The guide notes sounding (on, not yet off) before a sample.
    const auto soundingBefore = [&] (juce::int64 sample)
    {
        std::map<int, bool> on;
        for (const auto& g : host.guide)
            if (g.sample < sample)
                on[g.note] = g.on;
        std::set<int> held;
        for (auto [note, isOn] : on)
            if (isOn)
                held.insert (note);
        return held;
    };

    // The host plays from the last beat of bar 2 to the middle of bar 5, jumps back to the
    // middle of bar 2 and stops in bar 4. Every chord of the easy version lasts a bar. A page
    // drawing few frames may drop a chord (sent too late): then the host plays a bar longer,
    // so that a guide chord sounds when it jumps.
    countPageFrames (view());
    const auto start = host.samples;
    host.head.ppq = 7.0;
    host.head.playing = true;
    host.runToBeat (18.0);
    for (double bar = 22.0; soundingBefore (host.samples).empty() && bar <= 30.0; bar += 4.0)
        host.runToBeat (bar);
    const auto jump = host.samples;
    host.head.ppq = 6.0;
    host.runToBeat (13.0);
    const auto stop = host.samples;
    host.head.playing = false;
    host.runFor (1000);
    const auto framesPerSecond = (double) evaluate (view(), "window.frames_") / ((double) (host.samples - start) / RealTimeHost::sampleRate);

    // Where each note-on and note-off of the guide falls, from the play head: a note
    // ends after 90 % of its length (at least 60 ms). Notes cut short by the jump or the
    // stop have no natural end here.
    struct Expected { double sample; int note; bool on; bool seen; };
    std::vector<Expected> expected;
    const double beatSamples = 60.0 / host.head.bpm * RealTimeHost::sampleRate;
    const auto expect = [&] (double fromBeat, juce::int64 fromSample, juce::int64 untilSample)
    {
        for (const auto& e : *events.getArray())
        {
            const double beat = e[0], on = (double) fromSample + (beat - fromBeat) * beatSamples;
            const double off = on + std::max (0.06 * RealTimeHost::sampleRate, (double) e[1] * beatSamples * 0.9);
            if (beat < fromBeat || on >= (double) untilSample)
                continue;
            for (const auto& n : *e[2].getArray())
            {
                expected.push_back ({ on, (int) n, true, false });
                if (off < (double) untilSample)
                    expected.push_back ({ off, (int) n, false, false });
            }
        }
    };
    expect (7.0, start, jump);
    expect (6.0, jump, stop);

    // Each note out on channel 2 is on its sample (within one), or ends a sounding note in
    // a block that served a "guideOff", or came late from the page (a slow frame sent it
    // after its time, so it lands at a block's start): nothing else may come out.
    int late = 0;
    double largest = 0;
    std::map<int, bool> sounding;
    std::map<juce::int64, std::set<int>> silencedAt;   // guide-off block → the notes it ended
    juce::StringArray wrong;
    for (const auto& g : host.guide)
    {
        Expected* nearest = nullptr;
        for (auto& e : expected)
            if (e.note == g.note && e.on == g.on && (nearest == nullptr || std::abs (e.sample - (double) g.sample) < std::abs (nearest->sample - (double) g.sample)))
                nearest = &e;
        const double error = nearest != nullptr ? std::abs (nearest->sample - (double) g.sample) : 1e9;
        const bool blockStart = g.sample % RealTimeHost::blockSize == 0;
        if (error <= 1.0)
        {
            nearest->seen = true;
            largest = std::max (largest, error);
        }
        else if (! g.on && sounding[g.note] && std::count (host.guideOffs.begin(), host.guideOffs.end(), g.sample) > 0)
            silencedAt[g.sample].insert (g.note);
        else if (blockStart && nearest != nullptr && (double) g.sample > nearest->sample && error < 0.1 * RealTimeHost::sampleRate)
            ++late;
        else
            wrong.add (juce::String (g.on ? "on " : "off ") + juce::String (g.note) + " at " + juce::String (g.sample)
                       + (nearest != nullptr ? ", " + juce::String (error, 1) + " samples from its place" : ""));
        sounding[g.note] = g.on;
    }
    EXPECT_TRUE (wrong.isEmpty()) << wrong.joinIntoString ("\n");

    const auto count = [&] (bool on, bool seen)
    {
        return std::count_if (expected.begin(), expected.end(), [&] (const Expected& e) { return e.on == on && (e.seen || ! seen); });
    };
    std::cout << "guide notes on their sample: " << count (true, true) << " of " << count (true, false) << " note-ons, "
              << count (false, true) << " of " << count (false, false) << " note-offs, largest error " << largest
              << " samples; " << late << " late from the page; the page drew " << framesPerSecond << " frames a second" << std::endl;
    EXPECT_GT (count (true, true) * 2, count (true, false)) << "most guide notes should come out";

    // The jump: a "guideOff" ends every note sounding then, before the guide goes on from the new place.
    const auto heldAtJump = soundingBefore (jump);
    ASSERT_FALSE (heldAtJump.empty()) << "no guide note sounded when the host jumped";
    const auto served = std::find_if (host.guideOffs.begin(), host.guideOffs.end(), [&] (juce::int64 s) { return s > jump; });
    ASSERT_NE (served, host.guideOffs.end());
    const auto resumed = std::find_if (host.guide.begin(), host.guide.end(), [&] (const RealTimeHost::Out& g) { return g.sample >= jump && g.on; });
    ASSERT_NE (resumed, host.guide.end()) << "the guide did not go on after the jump";
    EXPECT_LE (*served, resumed->sample);
    EXPECT_EQ (silencedAt[*served], heldAtJump);

    // The stop silences the guide too: nothing is left sounding.
    EXPECT_EQ (soundingBefore (host.samples), std::set<int> {});
}

// One hand chosen, the guide part off: the page sends the other hand alone, on
// the guide channel at its beats, and nothing of the hand the player plays.
TEST_F (TrainerPage, PlayingOneHandTheOtherComesOutAsGuideNotesOnItsBeats)
{
    RealTimeHost host (processor);
    host.head.bpm = 57.0;
    openSongWithGuide (view(), true);
    // The hard version: its bass plays on beats the right hand leaves free.
    evaluate (view(), R"({
        const level = document.getElementById('levelSelect');
        level.value = 's:weir:hard';
        level.dispatchEvent(new Event('change'));
        tick('songGuide', false);
        const hands = document.getElementById('songHands');
        hands.value = 'right';
        hands.dispatchEvent(new Event('change'));
        } 0)");
    host.runFor (1000);
    ASSERT_TRUE ((bool) evaluate (view(), "SONG.comp.v.name === 'Hard' && !S.song.guide && S.song.hands === 'right' && SONG.transport.host"))
        << evaluate (view(), "JSON.stringify([SONG.comp.v.name, S.song.guide, S.song.hands, SONG.transport.host,"
                             " [...document.getElementById('levelSelect').options].map(o => o.value)])").toString();
    const auto bass = juce::JSON::parse (evaluate (view(),
        "JSON.stringify(SONG.comp.events.bass.map(e => [e.beat, e.dur, e.notes]))").toString());
    ASSERT_TRUE (bass.isArray());

    const auto start = host.samples;
    host.head.ppq = 7.0;
    host.head.playing = true;
    host.runToBeat (16.0);
    const auto stop = host.samples;
    host.head.playing = false;
    host.runFor (1000);

    const double beatSamples = 60.0 / host.head.bpm * RealTimeHost::sampleRate;
    std::vector<std::pair<double, int>> expected;   // sample, note of every bass note-on
    for (const auto& e : *bass.getArray())
    {
        // The host stops in the block that reaches beat 16: a note on beat 16
        // itself may already be queued, and sounds on its sample after the stop.
        const double beat = e[0], on = (double) start + (beat - 7.0) * beatSamples;
        if (beat >= 7.0 && on < (double) (stop + RealTimeHost::blockSize))
            for (const auto& n : *e[2].getArray())
                expected.push_back ({ on, (int) n });
    }
    ASSERT_GT (expected.size(), 8u);

    // Every channel-2 note-on is a bass note on its sample (within one), or one a
    // slow frame sent late (at a block's start, after its place); nothing at or
    // above the split point comes out.
    int onTime = 0, late = 0;
    juce::StringArray wrong;
    for (const auto& g : host.guide)
    {
        if (! g.on)
            continue;
        double error = 1e18, place = 0;
        for (const auto& [s, n] : expected)
            if (n == g.note && std::abs (s - (double) g.sample) < error)
            {
                error = std::abs (s - (double) g.sample);
                place = s;
            }
        if (g.note >= 60)
            wrong.add ("right-hand note " + juce::String (g.note) + " at " + juce::String (g.sample));
        else if (error <= 1.0)
            ++onTime;
        else if (g.sample % RealTimeHost::blockSize == 0 && (double) g.sample > place && error < 0.1 * RealTimeHost::sampleRate)
            ++late;
        else
            wrong.add ("on " + juce::String (g.note) + " at " + juce::String (g.sample) + ", " + juce::String (error, 1) + " samples off");
    }
    EXPECT_TRUE (wrong.isEmpty()) << wrong.joinIntoString ("\n");
    std::cout << "other hand on its sample: " << onTime << " of " << expected.size() << ", " << late << " late" << std::endl;
    EXPECT_GT (onTime * 2, (int) expected.size());
    // The stop sends "guideOff": a block after it served one.
    EXPECT_TRUE (std::any_of (host.guideOffs.begin(), host.guideOffs.end(), [&] (juce::int64 s) { return s >= stop; }));
}

TEST_F (TrainerPage, WaitingForThePlayerTheGuideStopsAtTheHitAndGoesOnAfterIt)
{
    RealTimeHost host (processor);
    openSongWithGuide (view(), false, true);
    host.runFor (1000);
    ASSERT_TRUE ((bool) evaluate (view(), "SONG.comp && S.song.wait && !S.song.follow && S.song.guide"));
    const auto events = guideEventsOf (view());

    // Guide notes from a page-clock position (start, offset beat) as the page reckons them,
    // in samples of the plug-in clock.
    const auto bpm = (double) evaluate (view(), "SONG.comp.song.bpm * S.song.tempo / 100");
    const double beatMs = 60000.0 / bpm, msToSamples = RealTimeHost::sampleRate / 1000.0;
    struct PageClock { double start, offset; };
    const auto sampleOf = [&] (PageClock c, double beat) { return (c.start + (beat - c.offset) * beatMs) * msToSamples; };
    const auto readClock = [&]
    {
        const auto c = juce::JSON::parse (evaluate (view(), "JSON.stringify([SONG.startClock, SONG.offsetBeat])").toString());
        return PageClock { (double) c[0], (double) c[1] };
    };
    const auto notesAtBeat = [&] (double beat)
    {
        std::set<int> notes;
        for (const auto& e : *events.getArray())
            if ((double) e[0] == beat)
                for (const auto& n : *e[2].getArray())
                    notes.insert ((int) n);
        return notes;
    };
    const auto guideBetween = [&] (double from, double to, bool on)   // guide notes out in [from, to)
    {
        std::vector<RealTimeHost::Out> out;
        for (const auto& g : host.guide)
            if (g.on == on && (double) g.sample >= from && (double) g.sample < to)
                out.push_back (g);
        return out;
    };

    // A guide note is on its place (within one sample), or came late from the page (a slow
    // frame sent it after its time, so it lands at a block's start, at most 100 ms late).
    int late = 0;
    const auto onItsPlace = [&] (const RealTimeHost::Out& g, double place, double& largestError)
    {
        const double error = std::abs ((double) g.sample - place);
        if (error <= 1.0)
        {
            largestError = std::max (largestError, error);
            return true;
        }
        const bool lateFromThePage = g.sample % RealTimeHost::blockSize == 0 && (double) g.sample > place
                                     && error < 0.1 * RealTimeHost::sampleRate;
        late += lateFromThePage ? 1 : 0;
        return lateFromThePage;
    };

    // Play from the top: a bar of count-in, then the Am of bar 1, played 250 ms early (so the
    // guide, held back until the hit is played, has it in time), and the clock runs through it; it stops at the F of bar 2, which
    // the player keeps waiting. The Am of bar 3 is played early again, and the clock stops at bar 4.
    countPageFrames (view());
    const auto counted = host.samples;
    evaluate (view(), "document.getElementById('btnSongPlay').click(); 0");
    host.runFor (100);
    const auto before = readClock();
    for (auto note : { 45, 69, 72, 76 })
        host.play (note, (juce::int64) std::llround (sampleOf (before, 0.0) - 0.25 * RealTimeHost::sampleRate));
    const auto stopAt = sampleOf (before, 4.0);
    host.runFor ((stopAt - (double) host.samples) / msToSamples + 2500);
    ASSERT_TRUE ((bool) evaluate (view(), "SONG.running && SONG.waitStart != null && SONG.waitHit && SONG.waitHit.beat === 4"))
        << "the clock is not waiting at bar 2";

    const auto played = host.samples + RealTimeHost::blockSize;
    for (auto note : { 41, 65, 69, 72 })
        host.play (note, played);
    host.runFor (300);
    const auto after = readClock();
    EXPECT_EQ (after.offset, 4.0);
    for (auto note : { 45, 69, 72, 76 })
        host.play (note, (juce::int64) std::llround (sampleOf (after, 8.0) - 0.25 * RealTimeHost::sampleRate));
    host.runFor ((sampleOf (after, 9.0) - (double) host.samples) / msToSamples);
    evaluate (view(), "document.getElementById('btnSongPlay').click(); 0");   // Stop
    host.runFor (500);
    const auto framesPerSecond = (double) evaluate (view(), "window.frames_") / ((double) (host.samples - counted) / RealTimeHost::sampleRate);
    EXPECT_EQ (evaluate (view(), "SONG.comp.hits.slice(0, 4).map(h => h.res ? h.res.r : '-').join(' ')").toString(), "early perfect early -");

    // Up to the wait the guide plays bar 1 on its samples, note-on and note-off (90 % of the bar).
    std::set<int> heard;
    double largest = 0;
    for (const auto& g : guideBetween (0, stopAt, true))
    {
        heard.insert (g.note);
        EXPECT_TRUE (onItsPlace (g, sampleOf (before, 0.0), largest)) << "note-on " << g.note << " at " << g.sample;
    }
    EXPECT_EQ (heard, notesAtBeat (0.0));
    for (const auto& g : guideBetween (0, stopAt, false))
        EXPECT_TRUE (onItsPlace (g, sampleOf (before, 3.6), largest)) << "note-off " << g.note << " at " << g.sample;
    EXPECT_EQ (guideBetween (0, stopAt, false).size(), notesAtBeat (0.0).size());

    // At the stop a "guideOff" silences the guide; through the wait nothing plays or sounds.
    const auto served = std::find_if (host.guideOffs.begin(), host.guideOffs.end(), [&] (juce::int64 s) { return (double) s >= stopAt; });
    ASSERT_NE (served, host.guideOffs.end());
    EXPECT_LT (*served, played) << "no guideOff at the stop";
    EXPECT_TRUE (guideBetween (stopAt, (double) played, true).empty()) << "the guide played on through the wait";
    std::map<int, bool> sounding;
    for (const auto& g : host.guide)
        if (g.sample < played)
            sounding[g.note] = g.on;
    for (auto [note, on] : sounding)
        EXPECT_FALSE (on) << "guide note " << note << " still sounds in the wait";

    // After the chord is played the clock goes on from bar 2 at once: the guide's F starts then
    // (a note the page sends for "now" lands at the next block's start), the Am of bar 3 on its sample.
    const auto resumed = sampleOf (after, 4.0);
    heard.clear();
    double resumeDelay = 0;
    for (const auto& g : guideBetween ((double) played, sampleOf (after, 6.0), true))
    {
        heard.insert (g.note);
        EXPECT_GE ((double) g.sample, resumed - 1.0);
        resumeDelay = std::max (resumeDelay, ((double) g.sample - (double) played) / msToSamples);
    }
    EXPECT_EQ (heard, notesAtBeat (4.0));
    EXPECT_LT (resumeDelay, 1000.0);
    heard.clear();
    double largestAfter = 0;
    for (const auto& g : guideBetween (sampleOf (after, 6.0), sampleOf (after, 9.0), true))
    {
        heard.insert (g.note);
        EXPECT_TRUE (onItsPlace (g, sampleOf (after, 8.0), largestAfter)) << "note-on " << g.note << " at " << g.sample;
    }
    EXPECT_EQ (heard, notesAtBeat (8.0));
    EXPECT_LT (late, (int) (2 * notesAtBeat (0.0).size() + notesAtBeat (8.0).size())) << "no guide note came out on its sample";
    std::cout << "wait mode: bar 1's guide within " << largest << " samples; guideOff served "
              << ((double) *served - stopAt) / msToSamples << " ms after the stop; the clock waited "
              << ((double) played - stopAt) / msToSamples << " ms; the guide went on " << resumeDelay
              << " ms after the chord was played (clock resumed " << (resumed - (double) played) / msToSamples
              << " ms after it); bar 3's guide within " << largestAfter << " samples; " << late << " late from the page; the page drew "
              << framesPerSecond << " frames a second" << std::endl;
    evaluate (view(), "tick('songWait', false); 0");
}

TEST_F (TrainerPage, AGuideBatchRightAfterGuideOffPlaysInFull)
{
    RealTimeHost host (processor);
    host.runFor (100);
    // A long guide note sounding, then "guideOff" and a new batch in one go, as the page sends them on every loop.
    const auto now = RealTimeHost::msOf (host.samples);
    evaluate (view(), "window.__JUCE__.backend.emitEvent('ui', { type: 'guide', notes: [{ n: 50, v: 90, ch: 2, on: true, t: "
                          + juce::String (now + 30) + " }, { n: 50, v: 0, ch: 2, on: false, t: " + juce::String (now + 5000) + " }] }); 0");
    host.runFor (150);
    const auto batch = RealTimeHost::msOf (host.samples) + 100;
    evaluate (view(), "window.__JUCE__.backend.emitEvent('ui', { type: 'guideOff' });"
                      "window.__JUCE__.backend.emitEvent('ui', { type: 'guide', notes: ["
                      + [&] {
                            juce::StringArray notes;
                            for (int k = 0; k < 4; ++k)
                                notes.add ("{ n: " + juce::String (60 + k) + ", v: 90, ch: 2, on: true, t: " + juce::String (batch + 10 * k) + " }, "
                                           "{ n: " + juce::String (60 + k) + ", v: 0, ch: 2, on: false, t: " + juce::String (batch + 10 * k + 60) + " }");
                            return notes.joinIntoString (", ");
                        }()
                      + "] }); 0");
    host.runFor (400);
    std::vector<std::pair<int, bool>> seen;
    for (auto& g : host.guide)
        seen.emplace_back (g.note, g.on);
    const std::vector<std::pair<int, bool>> expected { { 50, true }, { 50, false }, { 60, true }, { 61, true }, { 62, true },
                                                       { 63, true }, { 60, false }, { 61, false }, { 62, false }, { 63, false } };
    EXPECT_EQ (seen, expected);
}

//==============================================================================
// Local storage lives in the shared profile folder: what one editor's page
// stores, the next editor's page finds, even in another process.
// How many colours the top-left of the screen shows: a drawn page has many, a blank view one or two.
int coloursOnScreen (int width, int height)
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return 0;
    std::set<unsigned long> colours;
    if (auto* shot = XGetImage (display, DefaultRootWindow (display), 0, 0, (unsigned) width, (unsigned) height, AllPlanes, ZPixmap))
    {
        for (int y = 0; y < height; y += 3)
            for (int x = 0; x < width; x += 3)
                colours.insert (XGetPixel (shot, x, y));
        XDestroyImage (shot);
    }
    XCloseDisplay (display);
    return (int) colours.size();
}

TEST (WebViewDrawing, ThePageDrawsCompositedOrNotAndAfterACrashWhileComposited)
{
    for (const char* mode : { "off", "on" })
    {
        SCOPED_TRACE (mode);
        setenv ("VANTOREL_WEBVIEW_COMPOSITING", mode, 1);
        TrainerProcessor processor;
        processor.prepareToPlay (48000, 480);
        OpenEditor open (processor);
        ASSERT_TRUE (waitForPage (open.view()));
        ASSERT_TRUE (pumpUntil ([] { return coloursOnScreen (1100, 760) > 40; }, 10000)) << coloursOnScreen (1100, 760);

        if (juce::String (mode) == "on")
        {
            // A crash while composited: the rest of the session draws without it.
            const auto helpers = runningHelpers();
            ASSERT_EQ (helpers.size(), 1u);
            const auto engines = childProcesses (helpers[0], "WebKitWebProces");
            ASSERT_EQ (engines.size(), 1u);
            kill (engines[0], SIGKILL);
            ASSERT_TRUE (waitForPage (open.view(), 2));
            pumpFor (1000);
            EXPECT_GT (coloursOnScreen (1100, 760), 40);
            saveScreenshot (outputFolder().getChildFile ("editor-after-composited-crash-xvfb.png"));
        }
    }
    unsetenv ("VANTOREL_WEBVIEW_COMPOSITING");
}

// A page that shows nothing while composited is what a broken GL or DMA-BUF path
// looks like: the helper then draws without compositing. A page that shows
// something keeps it.
TEST (WebViewDrawing, AFirstPageThatShowsNothingWhileCompositedTurnsCompositingOff)
{
    setenv ("VANTOREL_WEBVIEW_COMPOSITING", "on", 1);
    auto fallbacksAfterLoading = [] (const juce::String& html)
    {
        ShownView shown (testPageOptions (html));
        EXPECT_TRUE (waitForPage (shown.view));
        auto& view = dynamic_cast<vantorel::WebKitHelperView&> (shown.view);
        pumpUntil ([&] { return view.getNumDrawingFallbacks() > 0; }, 4000);
        return view.getNumDrawingFallbacks();
    };

    EXPECT_EQ (fallbacksAfterLoading ("<body style='background:#0f1117;color:#e8eaf0'><h1>Trainer</h1></body>"), 0);
    ASSERT_TRUE (pumpUntil ([] { return runningHelpers().empty(); }, 10000));
    EXPECT_EQ (fallbacksAfterLoading ("<body style='background:#0f1117'></body>"), 1);
    unsetenv ("VANTOREL_WEBVIEW_COMPOSITING");
}

TEST (WebViewStorage, AValueStoredByThePageIsThereForTheNextEditorInANewProcess)
{
    const auto token = juce::Uuid().toString();
    {
        TrainerProcessor processor;
        OpenEditor open (processor);
        ASSERT_TRUE (waitForPage (open.view()));
        evaluate (open.view(), "localStorage.setItem('vantorel.e2e.probe', '" + token + "'); 0");
        EXPECT_EQ (evaluate (open.view(), "localStorage.getItem('vantorel.e2e.probe')").toString(), token);
    }

    // Straight away, as a host that reopens the plug-in would.
    setenv ("VANTOREL_E2E_EXPECTED_PROBE", token.toRawUTF8(), 1);
    juce::ChildProcess child;
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    ASSERT_TRUE (child.start (juce::StringArray { self, "--gtest_also_run_disabled_tests",
                                                  "--gtest_filter=WebViewStorage.DISABLED_FindsTheProbe" }));
    const auto output = child.readAllProcessOutput();
    child.waitForProcessToFinish (60000);
    EXPECT_EQ (child.getExitCode(), 0u) << output;
    EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;
}

// Two instances on two tracks, both editors open: one helper serves both (one
// engine, one storage back end), so each page reads what the other stores and
// hears of it, and closing one leaves the other working.
TEST (WebViewStorage, TwoTrainersOpenAtOnceShareOneHelperAndWhatTheyStore)
{
    TrainerProcessor firstProcessor, secondProcessor;
    auto since = [] (double start) { return juce::Time::getMillisecondCounterHiRes() - start; };

    auto start = juce::Time::getMillisecondCounterHiRes();
    auto first = std::make_unique<OpenEditor> (firstProcessor);
    ASSERT_TRUE (waitForPage (first->view()));
    const auto firstMs = since (start);

    start = juce::Time::getMillisecondCounterHiRes();
    auto second = std::make_unique<OpenEditor> (secondProcessor);
    second->editor->setTopLeftPosition (700, 300);
    ASSERT_TRUE (waitForPage (second->view()));
    const auto secondMs = since (start);
    std::cout << "[ figures  ] page shown: first view " << juce::roundToInt (firstMs)
              << " ms, second view " << juce::roundToInt (secondMs) << " ms" << std::endl;
    EXPECT_EQ (runningHelpers().size(), 1u) << "each view started a helper of its own";

    evaluate (second->view(), "window.heard = []; addEventListener('storage', (e) => heard.push(e.key)); 0");
    evaluate (first->view(), "localStorage.setItem('vantorel.e2e.shared', 'from the first'); 0");
    EXPECT_TRUE (pageBecomes (second->view(), "heard.includes('vantorel.e2e.shared')"));
    EXPECT_EQ (evaluate (second->view(), "localStorage.getItem('vantorel.e2e.shared')").toString(), "from the first");

    first.reset();
    pumpFor (500);
    EXPECT_EQ (runningHelpers().size(), 1u);
    EXPECT_EQ ((int) evaluate (second->view(), "6 * 7"), 42) << "closing one editor broke the other";
    EXPECT_TRUE (second->view().isEngineReady());

    second.reset();
    EXPECT_TRUE (pumpUntil ([] { return runningHelpers().empty(); }, 10000)) << "the helper outlived its last view";
}

// Plays the note the drill on show asks for, through the plug-in, and waits for
// the next item; returns the answered item's id.
juce::String answerReadingItem (TrainerProcessor& processor, WebView& view)
{
    const auto id = evaluate (view, "S.item && S.item.id").toString();
    const auto note = (int) evaluate (view, "S.item.midi");
    testsupport::runBlock (processor, 480, notesAt ({ { 0, note, true } }));
    testsupport::runBlock (processor, 480, notesAt ({ { 240, note, false } }));
    pageBecomes (view, "S.item && S.item.id !== '" + id + "' || (S.stats['" + id + "'] && S.stats['" + id + "'].seen > 0)");
    pumpFor (400);
    return id;
}

// Two trainers answering drills side by side, then both closed: every answer of
// each is in what the next editor reads.
TEST (WebViewStorage, TwoTrainersAnsweringDrillsSideBySideKeepEveryRecord)
{
    TrainerProcessor firstProcessor, secondProcessor;
    firstProcessor.prepareToPlay (48000, 480);
    secondProcessor.prepareToPlay (48000, 480);
    std::map<juce::String, int> answered;
    {
        OpenEditor first (firstProcessor), second (secondProcessor);
        second.editor->setTopLeftPosition (700, 300);
        ASSERT_TRUE (waitForPage (first.view()));
        ASSERT_TRUE (waitForPage (second.view()));
        for (auto* view : { &first.view(), &second.view() })
        {
            evaluate (*view, "document.getElementById('btnStart')?.click();"
                             " document.querySelector('#tabs [data-mode=\"read\"]').click(); 0");
            ASSERT_TRUE (pageBecomes (*view, "S.item && S.item.mode === 'read'"))
                << evaluate (*view, "JSON.stringify([S.mode, S.item])").toString();
        }
        for (int round = 0; round < 3; ++round)
        {
            ++answered[answerReadingItem (firstProcessor, first.view())];
            ++answered[answerReadingItem (secondProcessor, second.view())];
        }
    }
    ASSERT_TRUE (pumpUntil ([] { return runningHelpers().empty(); }, 10000));

    TrainerProcessor processor;
    OpenEditor reopened (processor);
    ASSERT_TRUE (waitForPage (reopened.view()));
    const auto stats = juce::JSON::parse (evaluate (reopened.view(), "localStorage.getItem('kvt.stats')").toString());
    for (auto& [id, times] : answered)
        EXPECT_GE ((int) stats[juce::Identifier (id)]["seen"], times) << id << " in " << juce::JSON::toString (stats, true);
}

// The trainer's page in a view of its own, started by `helper`: as a module's
// editor shows it, with that module's copy of the helper.
WebView::Options trainerPageOptions (const juce::File& helper)
{
    return WebView::Options {}
        .withNativeIntegrationEnabled()
        .withKeepPageLoadedWhenBrowserIsHidden()
        .withBackgroundColour (juce::Colour (0xff0f1117))
        .withBuiltInErrorPageDisabled()
        .withHelperExecutable (helper)
        .withInitialisationData ("host", "plugin")
        .withResourceProvider ([] (const juce::String& path) -> std::optional<WebView::Resource>
        {
            if (auto served = provideResource (path))
                return WebView::Resource { std::move (served->data), served->mimeType };
            return std::nullopt;
        });
}

// Plays the note the drill on show asks for, straight into the page as the
// editor sends notes; returns the answered item's id.
juce::String answerReadingItem (WebView& view, double& t)
{
    const auto id = evaluate (view, "S.item && S.item.id").toString();
    const auto note = (int) evaluate (view, "S.item.midi");
    view.emitEventIfBrowserIsVisible ("midi", notesToVar ({ NoteEvent { note, 100, 1, true, t += 500 } }));
    view.emitEventIfBrowserIsVisible ("midi", notesToVar ({ NoteEvent { note, 0, 1, false, t += 200 } }));
    pageBecomes (view, "S.item && S.item.id !== '" + id + "' || (S.stats['" + id + "'] && S.stats['" + id + "'].seen > 0)");
    pumpFor (400);
    return id;
}

// A VST3 and an LV2 of the trainer open in one host are two modules, each with
// its own copy of the helper in its bundle. Two engines on one storage folder
// would each keep the page's local storage in memory, hear nothing of the other
// and overwrite its records (three of six answers were left after a reopen).
// Copies of one helper are one program: both editors are views in one helper,
// and every answer of each is kept. (That the modules find one registry of
// helpers is shown by the hosted editors' test.)
TEST (WebViewStorage, EditorsWithCopiesOfTheHelperShareOneEngineAndKeepEveryRecord)
{
    const auto ownHelper = vantorel::WebKitHelperView::getDefaultHelperExecutable();
    const auto otherModule = juce::File::createTempFile ("vantorel-other-module");
    ASSERT_TRUE (otherModule.createDirectory());
    const auto otherHelper = otherModule.getChildFile (ownHelper.getFileName());
    ASSERT_TRUE (ownHelper.copyFileTo (otherHelper));
    otherHelper.setExecutePermission (true);

    std::map<juce::String, int> answered;
    juce::String keptByFirst, keptBySecond;
    {
        ShownView first (trainerPageOptions (ownHelper)), second (trainerPageOptions (otherHelper));
        second.view.setTopLeftPosition (700, 300);
        ASSERT_TRUE (waitForPage (first.view));
        ASSERT_TRUE (waitForPage (second.view));
        const auto helpers = runningHelpers();
        ASSERT_EQ (helpers.size(), 1u) << "a helper for each copy";
        EXPECT_EQ (juce::File ("/proc/" + juce::String (helpers[0]) + "/exe").getLinkedTarget(), ownHelper);

        double t = 0;
        for (auto* view : { &first.view, &second.view })
        {
            evaluate (*view, "document.getElementById('btnStart')?.click();"
                             " document.querySelector('#tabs [data-mode=\"read\"]').click(); 0");
            ASSERT_TRUE (pageBecomes (*view, "S.item && S.item.mode === 'read'"))
                << evaluate (*view, "JSON.stringify([S.mode, S.item])").toString();
        }
        for (int round = 0; round < 3; ++round)
        {
            ++answered[answerReadingItem (first.view, t)];
            ++answered[answerReadingItem (second.view, t)];
        }
        keptByFirst = evaluate (first.view, "localStorage.getItem('kvt.stats')").toString();
        keptBySecond = evaluate (second.view, "localStorage.getItem('kvt.stats')").toString();
    }
    ASSERT_TRUE (pumpUntil ([] { return runningHelpers().empty(); }, 10000));

    // While both were open, each page saw the other's answers too.
    const auto firstStats = juce::JSON::parse (keptByFirst), secondStats = juce::JSON::parse (keptBySecond);
    for (auto& [id, times] : answered)
        EXPECT_TRUE (firstStats[juce::Identifier (id)].isObject() && secondStats[juce::Identifier (id)].isObject())
            << id << " was not seen by both pages";

    ShownView reopened (trainerPageOptions (ownHelper));
    ASSERT_TRUE (waitForPage (reopened.view));
    const auto stats = juce::JSON::parse (evaluate (reopened.view, "localStorage.getItem('kvt.stats')").toString());
    int kept = 0;
    for (auto& [id, times] : answered)
        kept += (int) stats[juce::Identifier (id)]["seen"] >= times ? 1 : 0;
    EXPECT_EQ (kept, (int) answered.size()) << juce::JSON::toString (stats, true);
    otherModule.deleteRecursively();
}

// Run only by the test above, in a process of its own.
TEST (WebViewStorage, DISABLED_FindsTheProbe)
{
    const auto* expected = std::getenv ("VANTOREL_E2E_EXPECTED_PROBE");
    ASSERT_NE (expected, nullptr);
    TrainerProcessor processor;
    OpenEditor open (processor);
    ASSERT_TRUE (waitForPage (open.view()));
    EXPECT_EQ (evaluate (open.view(), "localStorage.getItem('vantorel.e2e.probe')").toString(), juce::String (expected));
}

//==============================================================================
// A host that crashes with the editor open takes the helper with it.
TEST (EditorLifetime, TheHelperLeavesWhenThePluginDies)
{
    juce::ChildProcess child;
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    ASSERT_TRUE (child.start (juce::StringArray { self, "--gtest_also_run_disabled_tests",
                                                  "--gtest_filter=EditorLifetime.DISABLED_DieWithTheEditorOpen" }));
    const auto output = child.readAllProcessOutput();
    child.waitForProcessToFinish (60000);
    const auto pid = output.fromFirstOccurrenceOf ("helper pid ", false, false).getIntValue();
    ASSERT_GT (pid, 0) << output;

    auto running = [pid]
    {
        std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
        std::string line;
        std::getline (stat, line);
        const auto close = line.rfind (')');
        return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
    };
    EXPECT_TRUE (pumpUntil ([&] { return ! running(); }, 10000)) << "the helper outlived its plug-in";
}

// Run only by the test above, in a process of its own.
TEST (EditorLifetime, DISABLED_DieWithTheEditorOpen)
{
    TrainerProcessor processor;
    OpenEditor open (processor);
    ASSERT_TRUE (waitForPage (open.view()));
    const auto helpers = runningHelpers();
    ASSERT_EQ (helpers.size(), 1u);
    std::cout << "helper pid " << helpers[0] << std::endl;
    kill (getpid(), SIGKILL);
}

//==============================================================================
// The audio thread keeps running while editors come and go.
struct RunningAudio
{
    explicit RunningAudio (TrainerProcessor& p) : processor (p)
    {
        processor.prepareToPlay (48000, 256);
        thread = std::thread ([this]
        {
            int block = 0;
            while (! stop.load())
            {
                juce::MidiBuffer midi;
                if (block % 3 == 0)
                    midi.addEvent (juce::MidiMessage::noteOn (1, 36 + block % 48, (juce::uint8) 90), block % 256);
                if (block % 3 == 1)
                    midi.addEvent (juce::MidiMessage::noteOff (1, 36 + (block - 1) % 48), 0);
                testsupport::runBlock (processor, 256, midi);
                ++block;
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            }
        });
    }

    ~RunningAudio()
    {
        stop = true;
        thread.join();
    }

    TrainerProcessor& processor;
    std::atomic<bool> stop { false };
    std::thread thread;
};

TEST (EditorLifetime, ClosingWhileNotesFlowAndTwoHundredOpensAndClosesLeaveNothingBehind)
{
    TrainerProcessor processor;
    RunningAudio audio (processor);

    // Close a loaded page in mid-flow, a few times.
    for (int i = 0; i < 3; ++i)
    {
        OpenEditor open (processor);
        ASSERT_TRUE (waitForPage (open.view()));
        evaluate (open.view(), "window.__JUCE__.backend.addEventListener('midi', () => {}); 0");
        pumpFor (300);
    }

    auto openDescriptors = []
    {
        return juce::File ("/proc/self/fd").getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles);
    };
    const auto descriptorsBefore = openDescriptors();

    // Then open and close at every stage of start-up.
    juce::Random random (42);
    for (int i = 0; i < 200; ++i)
    {
        OpenEditor open (processor);
        pumpFor (random.nextInt (40));
    }

    // Every helper goes once its editor has closed.
    EXPECT_TRUE (pumpUntil ([] { return runningHelpers().empty(); }, 60000))
        << runningHelpers().size() << " helpers still running";
    EXPECT_LE (openDescriptors(), descriptorsBefore + 2) << "sockets or wake-up descriptors left open";
}

} // namespace

int main (int argc, char** argv)
{
    // X errors about windows that have just gone away are expected while
    // editors open and close; a host ignores them, and so do we.
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });

    // The web view's profile (local storage) goes into a folder of the test's
    // own, not the user's; the runs it starts of itself share it.
    const bool ownProfile = std::getenv ("VANTOREL_E2E_CHILD") == nullptr;
    if (ownProfile)
    {
        auto profile = juce::File::getSpecialLocation (juce::File::tempDirectory)
                           .getChildFile ("vantorel-e2e-" + juce::String (getpid()));
        profile.createDirectory();
        setenv ("XDG_DATA_HOME", profile.getFullPathName().toRawUTF8(), 1);
        setenv ("VANTOREL_E2E_CHILD", "1", 1);
    }

    ::testing::InitGoogleTest (&argc, argv);
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI gui;
        result = RUN_ALL_TESTS();
    }
    if (ownProfile)
        juce::File (std::getenv ("XDG_DATA_HOME")).deleteRecursively();
    return result;
}

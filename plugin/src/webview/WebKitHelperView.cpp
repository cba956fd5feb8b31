// The X headers and JUCE's own X connection: the helper must find our window on
// the server, so we flush that connection before starting it.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "WebKitHelperView.h"
#include "ShallowJson.h"

#include <cstdlib>
#include <deque>

#if JUCE_LINUX || JUCE_BSD
 #include <dlfcn.h>
#endif

namespace vantorel
{

namespace
{
    constexpr const char* scheme = "vantorel";   // getResourceProviderRoot()'s

    // Runs in every page of ours before the page's own scripts. The helper posts
    // what the page emits through the "vantorelBridge" message handler, and the
    // plug-in delivers events by calling the hidden dispatcher with JSON text.
    constexpr const char* bridgeScript = R"js((function () {
  "use strict";
  if (location.protocol !== "vantorel:") return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.vantorelBridge;
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var listeners = new Map();
  var nextHandle = 1;

  var backend = {
    addEventListener: function (eventId, fn) {
      var id = String(eventId);
      if (!listeners.has(id)) listeners.set(id, new Map());
      var handle = nextHandle++;
      listeners.get(id).set(handle, fn);
      return [id, handle];
    },
    removeEventListener: function (token) {
      if (!Array.isArray(token)) return;
      var set = listeners.get(String(token[0]));
      if (set) set.delete(token[1]);
    },
    emitEvent: function (eventId, payload) {
      post(JSON.stringify({ eventId: eventId, payload: payload }));
    }
  };

  window.__JUCE__ = { initialisationData: @INIT@, backend: backend };

  Object.defineProperty(window, "__vantorelDispatch", {
    value: function (eventId, json) {
      var set = listeners.get(eventId);
      if (!set || set.size === 0) return;
      var payload;
      try { payload = JSON.parse(json); } catch (e) { return; }
      Array.from(set.values()).forEach(function (fn) {
        try { fn(payload); } catch (e) { setTimeout(function () { throw e; }); }
      });
    }
  });
})();)js";

    juce::String jsonString (const juce::String& text)
    {
        return juce::JSON::toString (juce::var (text), true);
    }

   #if JUCE_LINUX || JUCE_BSD
    constexpr const char* helperName = "vantorel-webview-helper";
   #endif
}

//==============================================================================
#if JUCE_LINUX || JUCE_BSD
// The helper's window can vanish at any moment (the helper quits or crashes),
// and X reports requests on a vanished window as errors to the process's error
// handler, which in some hosts ends the process. The embedding's calls that can
// touch that window end with a round trip to the server, so their errors arrive
// while this scope has its own handler in place, which ignores them.
class ScopedXErrorsIgnored
{
public:
    ScopedXErrorsIgnored()
    {
        if (auto* setHandler = getSetter())
            previous = setHandler (ignore);
    }

    ~ScopedXErrorsIgnored()
    {
        if (auto* setHandler = getSetter())
            setHandler (previous);
    }

private:
    struct ErrorEvent;
    using Handler = int (*) (void*, ErrorEvent*);
    using Setter = Handler (*) (Handler);

    static int ignore (void*, ErrorEvent*)  { return 0; }

    // JUCE loads libX11 itself at run time; use the copy that is already there.
    static Setter getSetter()
    {
        static const Setter setter = []
        {
            auto* lib = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
            return lib != nullptr ? reinterpret_cast<Setter> (dlsym (lib, "XSetErrorHandler")) : nullptr;
        }();
        return setter;
    }

    Handler previous = nullptr;
};

// The X window the helper plugs into. Until the page paints, and wherever the
// foreign window does not cover, it shows the view's background colour.
class WebKitHelperView::Embedding : public juce::XEmbedComponent
{
public:
    explicit Embedding (juce::Colour colour) : juce::XEmbedComponent (true, false), background (colour) {}

    // Lets the plug go and leaves the view: nothing of the helper's shows here any
    // more, and no event of the plug's reaches this embedding.
    void letGo()
    {
        const ScopedXErrorsIgnored ignored;
        removeClient();
        if (auto* parent = getParentComponent())
            parent->removeChildComponent (this);
    }

    void paint (juce::Graphics& g) override   { g.fillAll (background); }

    void place (juce::Rectangle<int> bounds)
    {
        const ScopedXErrorsIgnored ignored;
        setBounds (bounds);
    }

protected:
    void focusGained (FocusChangeType cause) override   { const ScopedXErrorsIgnored ignored; juce::XEmbedComponent::focusGained (cause); }
    void focusLost (FocusChangeType cause) override     { const ScopedXErrorsIgnored ignored; juce::XEmbedComponent::focusLost (cause); }
    void broughtToFront() override                      { const ScopedXErrorsIgnored ignored; juce::XEmbedComponent::broughtToFront(); }

private:
    juce::Colour background;
};

// JUCE's XEmbedComponent answers each ConfigureNotify of its plug later, on the
// message loop, through a pointer to itself, and the plug's size changes with
// every resize of the view: an embedding deleted at once leaves that answer to
// run on freed memory. So a retired embedding lets its plug go, after which it
// queues nothing more, and is deleted by a message posted then: the message
// queue is first in, first out, so everything it queued has run by that message.
// Those still waiting when JUCE shuts down go with its other leftovers, before
// its message queue, whose messages are dropped unrun.
class RetiredEmbeddings : private juce::DeletedAtShutdown
{
public:
    ~RetiredEmbeddings() override  { clearSingletonInstance(); }

    static void retire (juce::Component* embedding)
    {
        auto* self = getInstance();
        self->waiting.emplace_back (embedding);
        const auto upTo = ++self->retired;
        if (! juce::MessageManager::callAsync ([upTo] { if (auto* s = getInstanceWithoutCreating()) s->deleteUpTo (upTo); }))
            self->deleteUpTo (upTo);
    }

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (RetiredEmbeddings)

private:
    // Retired ones up to the `upTo`th (counted from the first) are safe to delete.
    void deleteUpTo (std::uint64_t upTo)
    {
        for (; deleted < upTo && ! waiting.empty(); ++deleted)
            waiting.pop_front();
    }

    std::deque<std::unique_ptr<juce::Component>> waiting;
    std::uint64_t retired = 0, deleted = 0;
};

JUCE_IMPLEMENT_SINGLETON (RetiredEmbeddings)

void WebKitHelperView::RetireEmbedding::operator() (Embedding* embedding) const
{
    embedding->letGo();
    RetiredEmbeddings::retire (embedding);
}
#else
class WebKitHelperView::Embedding : public juce::Component
{
public:
    void place (juce::Rectangle<int> bounds)  { setBounds (bounds); }
};

void WebKitHelperView::RetireEmbedding::operator() (Embedding* embedding) const
{
    delete embedding;
}
#endif

//==============================================================================
juce::File WebKitHelperView::getDefaultHelperExecutable()
{
   #if JUCE_LINUX || JUCE_BSD
    // The module containing this code: the plug-in's .so inside its bundle, or
    // the Standalone app. Never the host's own folder, which is not ours.
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile (helperName);
   #else
    return {};
   #endif
}

//==============================================================================
WebKitHelperView::WebKitHelperView (Options o) : options (std::move (o))
{
    setOpaque (true);

    for (auto& [id, fn] : options.listeners)
        if (fn != nullptr)
            listeners[id.toString()].push_back (fn);

    // The helper (a whole WebKit process tree) starts when the view first shows
    // on a window: a host may create and discard views it never opens.
}

bool WebKitHelperView::startEngine()
{
   #if JUCE_LINUX || JUCE_BSD
    embedding.reset (new Embedding (options.background));
    addAndMakeVisible (*embedding);
    embedding->place (getLocalBounds());
    const auto windowId = (std::uint64_t) embedding->getHostWindowID();

    // The helper gives up when our window does not show up on the X server within
    // a few seconds, and a host busy elsewhere may not flush its connection for
    // longer than that.
    if (auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating())
        if (auto* display = windowSystem->getDisplay())
            juce::X11Symbols::getInstance()->xSync (display, False);

    process = std::make_unique<HelperProcess>();
    const auto executable = options.helper != juce::File() ? options.helper : getDefaultHelperExecutable();

    if (windowId == 0 || ! process->start (executable, [this] { triggerAsyncUpdate(); }))
    {
        if (! executable.existsAsFile())
            failure = Failure::helperMissing;
        process.reset();
        embedding.reset();
        repaint();
        return false;
    }

    helloSeen = false;
    pingOutstanding = false;
    startTimer (pingIntervalMs);

    const auto folder = options.dataFolder != juce::File() ? options.dataFolder : getDefaultDataFolder();

    wire::Writer w;
    w.u64 (windowId);
    w.str (folder.getFullPathName().toStdString());
    w.str (scheme);
    w.str (options.nativeIntegration ? makeBridgeScript().toStdString() : std::string());
    w.u32 (options.background.getARGB());
    w.u32 (options.errorPage ? 1u : 0u);
    process->send (wire::Kind::configure, w);

    if (! juce::approximatelyEqual (scale, 1.0f))
        sendScale();

    lastSentVisible = true;
    updateVisibility();

    if (currentURL.isNotEmpty())
        goToURL (currentURL);
    return true;
   #else
    return false;
   #endif
}

WebKitHelperView::~WebKitHelperView()
{
    stopTimer();
    // The I/O thread calls back into this object, so it goes first.
    if (process != nullptr)
        process->stop();
    process.reset();
    cancelPendingUpdate();
    embedding.reset();
}

juce::String WebKitHelperView::makeBridgeScript() const
{
    auto* data = new juce::DynamicObject();
    for (auto& entry : options.initialisationData)
        data->setProperty (entry.name, entry.value);

    return juce::String (bridgeScript).replace ("@INIT@", juce::JSON::toString (juce::var (data), true));
}

//==============================================================================
void WebKitHelperView::goToURL (const juce::String& url)
{
    currentURL = url;
    blankedWhileHidden = false;

    if (process != nullptr)
    {
        wire::Writer w;
        w.str (url.toStdString());
        process->send (wire::Kind::navigate, w);
    }
}

void WebKitHelperView::setScale (float newScale)
{
    if (! (newScale > 0.0f) || juce::approximatelyEqual (newScale, scale))
        return;

    scale = newScale;
    sendScale();

   #if JUCE_LINUX || JUCE_BSD
    // The embedded window's size on screen follows the host's scale.
    if (embedding != nullptr)
    {
        const ScopedXErrorsIgnored ignored;
        embedding->updateEmbeddedBounds();
    }
   #endif
}

void WebKitHelperView::sendScale()
{
    if (process == nullptr)
        return;
    wire::Writer w;
    w.u32 ((std::uint32_t) juce::roundToInt (scale * 1000.0f));
    process->send (wire::Kind::zoom, w);
}

void WebKitHelperView::reload()
{
    evaluateJavascript ("location.reload()");
}

void WebKitHelperView::emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& payload)
{
    if (process == nullptr || ! isShowing())
        return;

    const auto json = juce::JSON::toString (payload, true);
    evaluateJavascript ("window.__vantorelDispatch&&window.__vantorelDispatch("
                        + jsonString (eventId.toString()) + "," + jsonString (json) + ")");
}

void WebKitHelperView::evaluateJavascript (const juce::String& script, EvaluationCallback callback)
{
    if (process == nullptr)
    {
        if (callback != nullptr)
            callback (false, {});
        return;
    }

    std::uint32_t id = 0;
    if (callback != nullptr)
    {
        id = nextEvaluationId++;
        if (id == 0)
            id = nextEvaluationId++;
        evaluations[id] = std::move (callback);
    }

    wire::Writer w;
    w.u32 (id);
    w.str (script.toStdString());
    process->send (wire::Kind::evaluate, w);
}

//==============================================================================
void WebKitHelperView::paint (juce::Graphics& g)
{
    paintFailure (g, getLocalBounds(), options.background, failure);
}

//==============================================================================
// Liveness: one ping at a time; any frame received after it shows the helper's
// main loop is turning. Counted on the I/O thread, so a host whose message
// thread was busy does not take its own delay for a hung helper.
void WebKitHelperView::timerCallback()
{
    if (process == nullptr)
        return;

    const auto now = juce::Time::getMillisecondCounterHiRes();
    if (pingOutstanding && process->getFramesReceived() != framesAtPing)
        pingOutstanding = false;

    if (pingOutstanding)
    {
        if (now - pingSentAt > hangTimeoutMs)
            engineGone (true);   // its main loop stands still: every view it serves is frozen
        return;
    }

    framesAtPing = process->getFramesReceived();
    pingSentAt = now;
    pingOutstanding = true;
    wire::Writer w;
    w.u32 (++pingSequence);
    process->send (wire::Kind::ping, w);
}

void WebKitHelperView::resized()
{
    if (embedding != nullptr)
        embedding->place (getLocalBounds());
}

void WebKitHelperView::visibilityChanged()       { updateVisibility(); }
void WebKitHelperView::parentHierarchyChanged()  { updateVisibility(); }

void WebKitHelperView::updateVisibility()
{
    if (! engineStarted && isShowing() && ! juce::Desktop::getInstance().isHeadless())
    {
        engineStarted = true;
        startEngine();
        return;
    }

    bool visible = true;
    for (auto* c = static_cast<juce::Component*> (this); c != nullptr; c = c->getParentComponent())
        visible = visible && c->isVisible();

    if (process == nullptr || visible == lastSentVisible)
        return;

    lastSentVisible = visible;
    wire::Writer w;
    w.u8 (visible ? 1 : 0);
    process->send (wire::Kind::visibility, w);

    if (options.keepPageLoaded)
        return;

    // Without the keep-loaded option a hidden view gives its page up and loads
    // it again when it shows.
    if (! visible && currentURL.isNotEmpty())
    {
        wire::Writer blank;
        blank.str ("about:blank");
        process->send (wire::Kind::navigate, blank);
        blankedWhileHidden = true;
    }
    else if (visible && blankedWhileHidden)
    {
        goToURL (currentURL);
    }
}

//==============================================================================
void WebKitHelperView::handleAsyncUpdate()
{
    if (process == nullptr)
        return;

    // Read the state first: once the connection is seen to have ended, every
    // frame it delivered is already waiting.
    const bool gone = ! process->isConnected();
    juce::Component::SafePointer<WebKitHelperView> self (this);

    for (auto& [kind, body] : process->takeFrames())
    {
        handleFrame (kind, body);
        if (self == nullptr || process == nullptr)
            return;   // a listener closed us
    }

    if (gone)
        engineGone();
}

void WebKitHelperView::handleFrame (wire::Kind kind, const std::string& body)
{
    wire::Reader r (body);

    // The first frame must say the helper speaks our protocol: one from another
    // build is let go, and the panel says why, rather than it being misread.
    if (! helloSeen)
    {
        const auto version = kind == wire::Kind::hello ? r.u32() : 0;
        if (kind != wire::Kind::hello || r.failed() || version != wire::protocolVersion)
        {
            failure = Failure::helperFromAnotherBuild;
            restartsLeft = 0;
            engineGone (true);
            return;
        }
        helloSeen = true;
        return;
    }

    switch (kind)
    {
        case wire::Kind::hello:
        case wire::Kind::pong:
            break;   // counted as a sign of life on arrival

        case wire::Kind::goodbye:
            break;   // the stream's end follows; the connection notes it

        case wire::Kind::ready:
            engineReady = true;
            break;

        case wire::Kind::resourceRequest:
        {
            const auto id = r.u32();
            const auto path = r.str();
            if (! r.failed())
                answerResourceRequest (id, juce::String::fromUTF8 (path.data(), (int) path.size()));
            break;
        }

        case wire::Kind::pageMessage:
        {
            const auto text = r.str();
            if (! r.failed())
                handlePageMessage (juce::String::fromUTF8 (text.data(), (int) text.size()));
            break;
        }

        case wire::Kind::loadEvent:
        {
            const auto stage = (wire::LoadStage) r.u8();
            const auto uri = r.str();
            if (! r.failed() && stage == wire::LoadStage::finished
                && juce::String (uri).startsWith (juce::String (scheme) + ":"))
                ++pagesLoaded;
            if (! r.failed() && stage == wire::LoadStage::drawingFallback && drawingFallbacks++ == 0)
                juce::Logger::writeToLog ("Vantorel Trainer: the web view showed nothing while compositing; it draws without compositing from now on");
            break;
        }

        case wire::Kind::evaluated:
        {
            const auto id = r.u32();
            const bool ok = r.u8() != 0;
            const auto text = r.str();
            auto it = evaluations.find (id);
            if (r.failed() || it == evaluations.end())
                break;

            auto callback = std::move (it->second);
            evaluations.erase (it);
            const auto result = juce::String::fromUTF8 (text.data(), (int) text.size());
            callback (ok, ok ? shallowJsonValue (result) : juce::var (result));
            break;
        }

        case wire::Kind::configure:
        case wire::Kind::navigate:
        case wire::Kind::evaluate:
        case wire::Kind::resource:
        case wire::Kind::visibility:
        case wire::Kind::zoom:
        case wire::Kind::ping:
        default:
            break;   // not meant for this side
    }
}

void WebKitHelperView::handlePageMessage (const juce::String& text)
{
    if (! options.nativeIntegration)
        return;

    // Nothing the page sends comes near this: a longer message is refused
    // before juce::JSON spends the message thread on it.
    if (text.getNumBytesAsUTF8() > wire::maxPageMessage)
    {
        if (oversizedMessages++ == 0)
            juce::Logger::writeToLog ("Vantorel Trainer: a page message of " + juce::String ((juce::int64) text.getNumBytesAsUTF8())
                                      + " bytes was refused; later ones are only counted");
        return;
    }

    const auto message = parseShallowJson (text);
    const auto eventId = message.getProperty ("eventId", {});
    if (! message.isObject() || ! eventId.isString())
        return;

    const auto payload = message.getProperty ("payload", {});

    if (onPageEvent != nullptr)
    {
        juce::Component::SafePointer<WebKitHelperView> self (this);
        onPageEvent (eventId.toString(), payload);
        if (self == nullptr)
            return;
    }

    const auto found = listeners.find (eventId.toString());
    if (found == listeners.end())
        return;

    const auto callbacks = found->second;   // a listener may change the map
    for (auto& fn : callbacks)
        fn (payload);
}

void WebKitHelperView::answerResourceRequest (std::uint32_t id, const juce::String& path)
{
    std::optional<Resource> resource;
    if (options.resources != nullptr)
        resource = options.resources (path);

    wire::Writer w;
    w.u32 (id);
    w.u8 (resource.has_value() ? 1 : 0);
    w.str (resource.has_value() ? resource->mimeType.toStdString() : std::string());
    w.str (resource.has_value() ? std::string_view (reinterpret_cast<const char*> (resource->data.data()), resource->data.size())
                                : std::string_view());
    if (process != nullptr)
        process->send (wire::Kind::resource, w);
}

void WebKitHelperView::engineGone (bool endHelper)
{
    engineReady = false;
    stopTimer();
    pingOutstanding = false;

    if (process != nullptr)
        process->stop (endHelper);
    process.reset();
    embedding.reset();   // shows our own background instead of a dead window

    auto pending = std::move (evaluations);
    evaluations.clear();
    juce::Component::SafePointer<WebKitHelperView> self (this);
    for (auto& [id, callback] : pending)
    {
        callback (false, {});
        if (self == nullptr)
            return;
    }

    // One more try when the helper gave up (our window was slow to appear) or
    // died: a fresh one loads the page again, which finds its stored progress.
    // A second failure leaves the empty panel.
    if (restartsLeft > 0)
    {
        --restartsLeft;
        if (startEngine())
            return;
    }

    if (failure == Failure::none)
        failure = Failure::gaveUp;
    repaint();
}

} // namespace vantorel

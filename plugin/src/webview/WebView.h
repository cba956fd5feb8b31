#pragma once

#include "HelperProcess.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace vantorel
{

// A web view for the trainer's window, with a bridge between page and plug-in.
//
// The page sees, before any of its own scripts run:
//   window.__JUCE__.initialisationData   every initialisation value, each name
//                                        holding a list of the values given for it
//   window.__JUCE__.backend.addEventListener (id, fn)   fn gets each payload of
//                                        that event, already parsed
//   window.__JUCE__.backend.removeEventListener (handle)
//   window.__JUCE__.backend.emitEvent (id, object)      reaches the listener
//                                        given in the options, on the message thread
//
// Pages are served from memory by the resource provider under a URL scheme of
// our own (getResourceProviderRoot()); only those pages get the bridge.
//
// On Linux the engine is WebKitGTK running in a helper process of ours, embedded
// with XEmbed and started when the view first shows on a window. A helper that
// gives up, dies or stops answering (a ping every second, none answered for
// hangTimeoutMs) is ended and started once more; without a display the view
// stays an empty panel in the background colour, and when the helper is missing,
// from another build, or the second one fails too, the panel says so. Everything
// else carries on.
class WebView : public juce::Component,
                private juce::AsyncUpdater,
                private juce::Timer
{
public:
    struct Resource
    {
        std::vector<std::byte> data;
        juce::String mimeType;
    };

    // Called on the message thread with the request's URL path ("/" for the root).
    using ResourceProvider = std::function<std::optional<Resource> (const juce::String& path)>;
    using EventListener = std::function<void (const juce::var& payload)>;

    class Options
    {
    public:
        Options withNativeIntegrationEnabled (bool enabled = true) const                       { auto o = *this; o.nativeIntegration = enabled; return o; }
        Options withKeepPageLoadedWhenBrowserIsHidden() const                                  { auto o = *this; o.keepPageLoaded = true; return o; }
        Options withResourceProvider (ResourceProvider provider) const                         { auto o = *this; o.resources = std::move (provider); return o; }
        Options withInitialisationData (const juce::String& name, const juce::var& value) const;
        Options withEventListener (const juce::Identifier& eventId, EventListener listener) const;
        Options withBackgroundColour (juce::Colour colour) const                               { auto o = *this; o.background = colour; return o; }
        Options withBuiltInErrorPageDisabled() const                                           { auto o = *this; o.errorPage = false; return o; }
        Options withUserDataFolder (const juce::File& folder) const                            { auto o = *this; o.dataFolder = folder; return o; }
        Options withHelperExecutable (const juce::File& executable) const                      { auto o = *this; o.helper = executable; return o; }

        bool nativeIntegration = false;
        bool keepPageLoaded = false;
        bool errorPage = true;
        ResourceProvider resources;
        juce::NamedValueSet initialisationData;
        std::vector<std::pair<juce::Identifier, EventListener>> listeners;
        juce::Colour background { juce::Colours::white };
        juce::File dataFolder;      // the engine's profile; empty: the default below
        juce::File helper;          // empty: the default below
    };

    explicit WebView (Options options);
    ~WebView() override;

    // The root of the resource provider's pages: its path is "/".
    static juce::String getResourceProviderRoot();

    // Beside the module that contains this code (inside a VST3 bundle, next to
    // the .so; beside the Standalone app's executable).
    static juce::File getDefaultHelperExecutable();

    // $XDG_DATA_HOME (or ~/.local/share)/VantorelTrainer/WebKit.
    static juce::File getDefaultDataFolder();

    // The host's content scale (1 is none): the page is drawn this much larger,
    // and the embedded window's size on screen follows.
    void setScale (float newScale);

    void goToURL (const juce::String& url);
    void reload();

    // Sends an event to the page's listeners for `eventId`, but only while this
    // component is showing. The payload travels as JSON.
    void emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& payload);

    // Runs a script in the page. The callback (optional) gets whether it ran and
    // its result as a var (converted through JSON). Meant for tools and tests.
    using EvaluationCallback = std::function<void (bool succeeded, const juce::var& result)>;
    void evaluateJavascript (const juce::String& script, EvaluationCallback callback = {});

    // Sees every event the page emits, before the listeners do. For tools and tests.
    std::function<void (const juce::String& eventId, const juce::var& payload)> onPageEvent;

    // The helper runs and has embedded its view.
    bool isEngineReady() const noexcept      { return engineReady; }
    // The helper was started (when the view first showed) and has not gone away.
    bool isEngineRunning() const noexcept    { return process != nullptr && process->isConnected(); }
    // Pages of ours that finished loading so far (a reload counts again).
    int getNumPagesLoaded() const noexcept   { return pagesLoaded; }
    // Page messages refused for their size (see wire::maxPageMessage).
    int getNumOversizedMessages() const noexcept   { return oversizedMessages; }

    // Why the panel is empty, when it is for a reason the player should know.
    enum class Failure { none, helperMissing, helperFromAnotherBuild, gaveUp };
    Failure getFailure() const noexcept   { return failure; }
    static juce::String describe (Failure);

    static constexpr int pingIntervalMs = 1000, hangTimeoutMs = 5000;

    void paint (juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

private:
    class Embedding;

    void handleAsyncUpdate() override;
    void timerCallback() override;
    void handleFrame (wire::Kind, const std::string& body);
    void handlePageMessage (const juce::String& text);
    void answerResourceRequest (std::uint32_t id, const juce::String& path);
    void updateVisibility();
    bool startEngine();
    void engineGone();
    void sendScale();
    juce::String makeBridgeScript() const;

    Options options;
    std::map<juce::String, std::vector<EventListener>> listeners;
    std::unique_ptr<Embedding> embedding;
    std::unique_ptr<HelperProcess> process;
    std::map<std::uint32_t, EvaluationCallback> evaluations;
    std::uint32_t nextEvaluationId = 1;
    juce::String currentURL;
    bool engineStarted = false;
    bool engineReady = false;
    bool lastSentVisible = true;
    bool blankedWhileHidden = false;
    int pagesLoaded = 0;
    int restartsLeft = 1;
    int oversizedMessages = 0;
    bool helloSeen = false;
    bool pingOutstanding = false;
    double pingSentAt = 0.0;
    std::uint64_t framesAtPing = 0;
    std::uint32_t pingSequence = 0;
    Failure failure = Failure::none;
    float scale = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebView)
};

} // namespace vantorel

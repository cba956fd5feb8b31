#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vantorel
{

// The trainer's window shows one web page through this interface; the editor and
// the page know nothing else of the engine behind it.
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
// create() picks the platform's backend: on Linux WebKitGTK in a helper process
// (WebKitHelperView); a platform without one gets a panel that says so. A backend
// for another engine (WebView2, WKWebView) implements this class and is chosen in
// create(), without a change to the editor or the page.
class WebView : public juce::Component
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
    using EvaluationCallback = std::function<void (bool succeeded, const juce::var& result)>;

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
        juce::File dataFolder;      // the engine's profile; empty: getDefaultDataFolder()
        juce::File helper;          // a backend's helper program, where it has one; empty: its default
    };

    // The platform's web view.
    static std::unique_ptr<WebView> create (Options options);

    // The root of the resource provider's pages: its path is "/".
    static juce::String getResourceProviderRoot();

    // $XDG_DATA_HOME (or ~/.local/share)/VantorelTrainer/WebKit.
    static juce::File getDefaultDataFolder();

    // The host's content scale (1 is none): the page is drawn this much larger.
    virtual void setScale (float newScale) = 0;

    virtual void goToURL (const juce::String& url) = 0;
    virtual void reload() = 0;

    // Sends an event to the page's listeners for `eventId`, but only while this
    // component is showing. The payload travels as JSON.
    virtual void emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& payload) = 0;

    // Runs a script in the page. The callback (optional) gets whether it ran and
    // its result as a var (converted through JSON). Meant for tools and tests.
    virtual void evaluateJavascript (const juce::String& script, EvaluationCallback callback = {}) = 0;

    // Sees every event the page emits, before the listeners do. For tools and tests.
    std::function<void (const juce::String& eventId, const juce::var& payload)> onPageEvent;

    // The engine runs and shows its view.
    virtual bool isEngineReady() const noexcept = 0;
    // The engine was started (when the view first showed) and has not gone away.
    virtual bool isEngineRunning() const noexcept = 0;
    // Pages of ours that finished loading so far (a reload counts again).
    virtual int getNumPagesLoaded() const noexcept = 0;

    // Why the panel is empty, when it is for a reason the player should know.
    enum class Failure { none, noWebView, helperMissing, helperFromAnotherBuild, gaveUp };
    virtual Failure getFailure() const noexcept = 0;
    static juce::String describe (Failure);

protected:
    WebView() = default;

    // Draws the failure's text, centred, on the background.
    static void paintFailure (juce::Graphics& g, juce::Rectangle<int> area, juce::Colour background, Failure failure);
};

} // namespace vantorel

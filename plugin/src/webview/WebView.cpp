#include "WebView.h"

#if JUCE_LINUX || JUCE_BSD
 #include "WebKitHelperView.h"
#endif

#include <cstdlib>

namespace vantorel
{

namespace
{
    // A platform with no web view backend yet: a panel that says so, and a bridge
    // that answers nothing.
    class UnavailableWebView : public WebView
    {
    public:
        // An opaque component must cover its whole area when painting; paintFailure does so by
        // filling the background first.
        explicit UnavailableWebView (Options o) : background (o.background)   { setOpaque (true); }

        void setScale (float) override {}
        void goToURL (const juce::String&) override {}
        void reload() override {}
        void emitEventIfBrowserIsVisible (const juce::Identifier&, const juce::var&) override {}
        void evaluateJavascript (const juce::String&, EvaluationCallback callback) override
        {
            // Answers at once, before returning, so a caller waiting for a result still gets one:
            // failure with a void value.
            if (callback != nullptr)
                callback (false, {});
        }
        bool isEngineReady() const noexcept override     { return false; }
        bool isEngineRunning() const noexcept override   { return false; }
        int getNumPagesLoaded() const noexcept override  { return 0; }
        Failure getFailure() const noexcept override     { return Failure::noWebView; }

        void paint (juce::Graphics& g) override   { paintFailure (g, getLocalBounds(), background, Failure::noWebView); }

    private:
        juce::Colour background;
    };
}

std::unique_ptr<WebView> WebView::create (Options options)
{
   #if JUCE_LINUX || JUCE_BSD
    // This condition must match the one around the include at the top, or the class is undeclared
    // here.
    return std::make_unique<WebKitHelperView> (std::move (options));
   #else
    return std::make_unique<UnavailableWebView> (std::move (options));
   #endif
}

WebView::Options WebView::Options::withInitialisationData (const juce::String& name, const juce::var& value) const
{
    auto o = *this;
    // Values under one name accumulate: adding 1 and then 2 gives [1, 2]. An array passed as the
    // value becomes a single nested element.
    juce::var list = o.initialisationData.getWithDefault (name, juce::var (juce::Array<juce::var>()));
    // A plain value set directly under this name is discarded here; getArray() below would return
    // null for it.
    if (! list.isArray())
        list = juce::Array<juce::var>();
    // Copy the array, so options that share it do not see this value.
    juce::Array<juce::var> values (*list.getArray());
    values.add (value);
    o.initialisationData.set (name, values);
    return o;
}

WebView::Options WebView::Options::withEventListener (const juce::Identifier& eventId, EventListener listener) const
{
    auto o = *this;
    // Appends without looking for the same id, so repeated ids keep all their listeners in the
    // order given.
    o.listeners.emplace_back (eventId, std::move (listener));
    return o;
}

//==============================================================================
juce::String WebView::getResourceProviderRoot()
{
    return "vantorel://app/";
}

juce::File WebView::getDefaultDataFolder()
{
    juce::String base (std::getenv ("XDG_DATA_HOME") != nullptr ? std::getenv ("XDG_DATA_HOME") : "");

    // The XDG rules: a relative value is invalid and falls back to the default.
    if (! juce::File::isAbsolutePath (base))
        base = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share").getFullPathName();

    // Only builds the path, creating nothing on disk: /data gives /data/VantorelTrainer/WebKit.
    return juce::File (base).getChildFile ("VantorelTrainer").getChildFile ("WebKit");
}

juce::String WebView::describe (Failure f)
{
    // Has no default case, so compilers can warn when a new Failure lacks a text.
    switch (f)
    {
        case Failure::noWebView:
            return "This platform has no web view for the trainer's page yet.";
        case Failure::helperMissing:
            return "The trainer's web view helper (vantorel-webview-helper) is missing beside the plug-in. "
                   "Reinstall the plug-in to bring it back.";
        case Failure::helperFromAnotherBuild:
            return "The trainer's web view helper beside the plug-in comes from another build of the trainer. "
                   "Reinstall the plug-in so that the two match.";
        case Failure::gaveUp:
            return "The trainer's page stopped working twice and was not started again. "
                   "Close this window and open it again to retry.";
        case Failure::none:
            break;
    }
    return {};
}

void WebView::paintFailure (juce::Graphics& g, juce::Rectangle<int> area, juce::Colour background, Failure failure)
{
    // Filled before the early return, so Failure::none still leaves a painted panel.
    g.fillAll (background);
    if (failure == Failure::none)
        return;
    g.setColour (background.contrasting (0.6f));
    g.setFont (15.0f);
    // The inset is 40 on each side: a 400 by 300 area leaves 320 by 220 for at most six lines.
    g.drawFittedText (describe (failure), area.reduced (40), juce::Justification::centred, 6);
}

} // namespace vantorel

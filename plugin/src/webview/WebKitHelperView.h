#pragma once

#include "HelperProcess.h"
#include "WebView.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <map>
#include <memory>
#include <vector>

namespace vantorel
{

// The web view on Linux: WebKitGTK running in a helper process of ours
// (plugin/webview-helper, one for all views of the host process), embedded with
// XEmbed and connected when the view first shows on a window, talking to us
// over a socket of its own (WireFormat.h). A helper that
// gives up, dies or stops answering (a ping every second, none answered for
// hangTimeoutMs) is ended and started once more; without a display the view
// stays an empty panel in the background colour, and when the helper is missing,
// from another build, or the second one fails too, the panel says so. Everything
// else carries on.
class WebKitHelperView : public WebView,
                         private juce::AsyncUpdater,
                         private juce::Timer
{
public:
    explicit WebKitHelperView (Options options);
    ~WebKitHelperView() override;

    // Beside the module that contains this code (inside a VST3 bundle, next to
    // the .so; beside the Standalone app's executable).
    static juce::File getDefaultHelperExecutable();

    // The embedded window's size on screen follows the scale too.
    void setScale (float newScale) override;
    void goToURL (const juce::String& url) override;
    void reload() override;
    void emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& payload) override;
    void evaluateJavascript (const juce::String& script, EvaluationCallback callback = {}) override;

    // The helper runs and has embedded its view.
    bool isEngineReady() const noexcept override      { return engineReady; }
    // The helper was started (when the view first showed) and has not gone away.
    bool isEngineRunning() const noexcept override    { return process != nullptr && process->isConnected(); }
    int getNumPagesLoaded() const noexcept override   { return pagesLoaded; }
    Failure getFailure() const noexcept override      { return failure; }
    // Page messages refused for their size (see wire::maxPageMessage).
    int getNumOversizedMessages() const noexcept      { return oversizedMessages; }
    // Times the helper found a page of ours blank while compositing and turned
    // compositing off.
    int getNumDrawingFallbacks() const noexcept       { return drawingFallbacks; }

    static constexpr int pingIntervalMs = 1000, hangTimeoutMs = 5000;

    void paint (juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

private:
    class Embedding;
    // Lets a view's embedding go; on X, only once the message loop has run what
    // the embedding left queued for itself.
    struct RetireEmbedding { void operator() (Embedding*) const; };

    void handleAsyncUpdate() override;
    void timerCallback() override;
    void handleFrame (wire::Kind, const std::string& body);
    void handlePageMessage (const juce::String& text);
    void answerResourceRequest (std::uint32_t id, const juce::String& path);
    void updateVisibility();
    bool startEngine();
    // The connection ended or was given up on; `endHelper` lets the helper go too
    // (hung, or from another build), for this view's next start and every other.
    void engineGone (bool endHelper = false);
    void sendScale();
    juce::String makeBridgeScript() const;

    Options options;
    std::map<juce::String, std::vector<EventListener>> listeners;
    std::unique_ptr<Embedding, RetireEmbedding> embedding;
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
    int drawingFallbacks = 0;
    bool helloSeen = false;
    bool pingOutstanding = false;
    double pingSentAt = 0.0;
    std::uint64_t framesAtPing = 0;
    std::uint32_t pingSequence = 0;
    Failure failure = Failure::none;
    float scale = 1.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebKitHelperView)
};

} // namespace vantorel

#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

#include "NoteEvents.h"
#include "webview/WebView.h"

class TrainerProcessor;

// The plug-in's window: one web view showing the page from the module's own
// resources. Every 4 ms it forwards the notes captured since the previous tick to
// the page ("midi"), each batch behind the latest transport snapshot
// ("transport"), which also goes every 16 ms on its own, and it carries out the page's "ui" messages: window size,
// maximise and restore, guide notes and guide silence. Every resize is remembered
// in the processor, so the host saves the last size with its project.
//
// Everything here runs on the message thread; the audio thread is met only
// through the processor's queues, its transport lock and its atomics.
class TrainerEditor : public juce::AudioProcessorEditor,
                      public juce::Timer
{
public:
    static constexpr int minWidth = 720, minHeight = 480, maxWidth = 4096, maxHeight = 4096;
    // A note waits for the next tick: at 4 ms it reaches the page well inside the
    // frame it was played in. The page reads the transport once a frame, so that
    // goes with every fourth tick only.
    static constexpr int timerPeriodMs = 4, ticksPerTransport = 4;
    static constexpr juce::uint32 backgroundColour = 0xff0f1117;

    explicit TrainerEditor (TrainerProcessor& owner);
    ~TrainerEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    // The host's content scale: the editor grows by it, and the page is drawn at it.
    void setScaleFactor (float newScale) override;

    // One "ui" message from the page (anything: it is checked here).
    void handleUiMessage (const juce::var& message);

    // Maximise (true) or go back to the size from before the last maximise (false).
    void setMaximised (bool shouldBeMaximised);

    // Size the editor to the work area of its display, less room for the host's
    // window frame and toolbars.
    void fillDisplay();

    // Where the web view keeps its profile, and with it the page's local storage:
    // one folder per user, shared by every instance.
    static juce::File getWebViewDataFolder();

    vantorel::WebView& getWebView() noexcept  { return *webView; }

private:
    TrainerEditor (TrainerProcessor& owner, juce::Point<int> openSize);
    static vantorel::WebView::Options makeWebViewOptions (TrainerEditor& editor);

    int restoreWidth = 1100, restoreHeight = 760;
    TrainerProcessor& processor;
    std::unique_ptr<vantorel::WebView> webView;
    std::vector<NoteEvent> drainedEvents;
    int ticksSinceTransport = ticksPerTransport - 1;   // the first tick sends one

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TrainerEditor)
};

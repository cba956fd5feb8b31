#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

#include "NoteEvents.h"
#include "webview/WebView.h"

class TrainerProcessor;

// The plug-in's window: one web view showing the page from the module's own
// resources. It forwards the notes captured on the audio thread to the page
// ("midi") as soon as the audio thread wakes it, each batch behind the latest
// transport snapshot ("transport"); the transport also goes every 16 ms while
// the host plays, at once when it changes, and once a second at rest. Where the
// audio thread cannot wake it (no eventfd), it looks every 4 ms instead. It
// carries out the page's "ui" messages: window size, maximise and restore, guide
// notes and guide silence. Every resize is remembered in the processor, so the
// host saves the last size with its project. A score or MIDI file dropped on the
// window, where the host passes the drop on, goes to the page ("pieceFile"),
// which opens it as it opens a file dropped in a browser.
//
// Everything here runs on the message thread; the audio thread is met only
// through the processor's queues, its transport mailbox and its wake-up.
class TrainerEditor : public juce::AudioProcessorEditor,
                      public juce::FileDragAndDropTarget,
                      public juce::Timer
{
public:
    static constexpr int minWidth = 720, minHeight = 480, maxWidth = 4096, maxHeight = 4096;
    // The page reads the transport once a frame: every 16 ms while the host
    // plays. At rest a snapshot a second keeps the page's extrapolation of the
    // plug-in clock from drifting. Without a wake-up, notes wait for a 4 ms look.
    static constexpr int timerPeriodMs = 4, playingPeriodMs = 16, restingPeriodMs = 1000, ticksPerTransport = playingPeriodMs / timerPeriodMs;
    static constexpr juce::uint32 backgroundColour = 0xff0f1117;

    explicit TrainerEditor (TrainerProcessor& owner);
    ~TrainerEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    // Whether a transport snapshot goes to the page now: ahead of notes, when it
    // changed, while the host plays, and at rest once a second. Without the
    // audio thread's wake-up the timer looks every 4 ms and sends every 16 ms.
    static bool transportDue (const TransportSnapshot& snapshot, const TransportSnapshot& lastSent,
                              double msSinceSent, bool notesWaiting, bool woken) noexcept;

    // Wake-ups of the editor so far: timer ticks and the audio thread's signals (for tests).
    int getNumWakeups() const noexcept   { return wakeups; }

    // The host's content scale: the editor grows by it, and the page is drawn at it.
    void setScaleFactor (float newScale) override;

    // Files of the kinds the page opens as pieces (by their names' endings).
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    // What the page is sent of a dropped file: its name and size, and its bytes in
    // base64 when they are few enough for a piece (past that, the page refuses the
    // file by its size alone, and nothing larger crosses to it). Void for a file
    // that cannot be read.
    static constexpr juce::int64 pieceFileMaxBytes = 5 * 1024 * 1024;
    static juce::var pieceFilePayload (const juce::File& file);

    // One "ui" message from the page (anything: it is checked here).
    void handleUiMessage (const juce::var& message);

    // Maximise (true) or go back to the size from before the last maximise (false).
    void setMaximised (bool shouldBeMaximised);

    // Size the editor to the work area of its display, less room for the host's
    // window frame and toolbars.
    void fillDisplay();

    // The name of a host that JUCE does not know, from its program's file name;
    // empty for programs not known here either.
    static juce::String hostNameForProgram (const juce::String& fileName);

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
    void forwardNews();
    TransportSnapshot lastSent;
    double lastSentAt = -1.0e9;     // ms, juce::Time::getMillisecondCounterHiRes
    bool woken = false;             // the audio thread's wake-up is registered
    int wakeups = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TrainerEditor)
};

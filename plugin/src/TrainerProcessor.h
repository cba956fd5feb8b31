#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "NoteEvents.h"
#include "NoteQueues.h"

// The trainer's audio processor. It makes no sound: it captures the notes the
// player plays (with their times) for the page, publishes the host's transport,
// plays the guide notes the page asks for on its MIDI output, and passes every
// incoming MIDI event through untouched.
//
// Threads: processBlock runs on the host's audio thread; the editor talks to the
// processor from the message thread through the queues below. The audio thread
// never allocates (but for reserving the Standalone player's MIDI buffer once
// after prepareToPlay, see processBlock), never waits and never throws.
class TrainerProcessor : public juce::AudioProcessor
{
public:
    static constexpr int captureSlots = CaptureQueue::slots;   // holds at most 2047 notes
    static constexpr int guideSlots = GuideQueue::slots;       // holds at most 1023 notes

    // The host's MIDI buffer must never grow inside processBlock. JUCE's VST3
    // wrapper reserves this many bytes for a block's events (other hosts at least
    // as many), and every 3-byte event takes 9 of them there (its sample position
    // and size come first). Guide notes and note-offs beyond that room wait for
    // the next block, in order.
    static constexpr int hostMidiBufferBytes = 2048;
    static constexpr int bytesPerAddedEvent = 9;

    TrainerProcessor();
    ~TrainerProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    using juce::AudioProcessor::processBlock;

    //==========================================================================
    // The editor's side, all on the message thread.

    // Appends every note captured since the last call to `out`, in capture order.
    void drainCapturedNotes (std::vector<NoteEvent>& out);

    // A copy of the latest published transport snapshot (waits for the lock).
    TransportSnapshot readTransport();

    // Writes guide notes into the guide queue in order; a note that finds the
    // queue full is dropped. Returns how many were queued.
    int pushGuideEvents (const GuideEvent* events, int count);

    // Silences every guide note we have started and drops every guide note
    // queued before this call; notes pushed after it still play.
    void requestGuideOff();

    // The editor's last size, kept for the host's saved state. Any thread.
    void rememberEditorSize (int width, int height) noexcept;
    juce::Point<int> getRememberedEditorSize() const noexcept;

    //==========================================================================
    // Read-only views for tests and tools, meant for use between blocks.
    const CaptureQueue& getCaptureQueue() const noexcept   { return captured; }
    const GuideQueue& getGuideQueue() const noexcept       { return guide; }
    // What wakes the editor when notes came or the transport changed.
    Wakeup& getWakeup() noexcept                            { return wakeup; }

    // The plug-in clock's samples since prepareToPlay: the audio thread's own count.
    int64_t getSamplesProcessed() const noexcept            { return samplesProcessed; }

private:
    void silenceGuide (juce::MidiBuffer& midi, int& room);
    void playDueGuide (juce::MidiBuffer& midi, double blockStart, double blockEnd, int numSamples, int& room);

    std::atomic<int32_t> editorWidth { 1100 };
    std::atomic<int32_t> editorHeight { 760 };

    CaptureQueue captured;          // audio thread -> message thread
    GuideQueue guide;               // message thread -> audio thread
    TransportMailbox transport;     // audio thread -> message thread
    Wakeup wakeup;                  // audio thread -> message thread

    // Set by prepareToPlay, then the audio thread's own.
    double sampleRate = 44100.0;
    int64_t samplesProcessed = 0;
    bool hostMidiReserved = true;  // false until the Standalone player's MIDI buffer is reserved

    // Audio thread only.
    TransportSnapshot lastTransport;   // the previous block's, to tell a change
    std::array<std::array<bool, 128>, 16> soundingGuide {};
    bool guideOffsOwed = false;    // a guide-off's note-offs did not all fit yet

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TrainerProcessor)
};

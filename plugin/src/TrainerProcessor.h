#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "NoteEvents.h"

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
    static constexpr int captureSlots = 2048;   // holds at most 2047 notes
    static constexpr int guideSlots = 1024;     // holds at most 1023 notes
    static constexpr int pendingGuideRoom = 2048;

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

    //==========================================================================
    std::atomic<int32_t> editorWidth { 1100 };
    std::atomic<int32_t> editorHeight { 760 };

    juce::AbstractFifo midiFifo { captureSlots };
    std::array<NoteEvent, captureSlots> midiQueue {};

    double sampleRate = 44100.0;
    int64_t samplesProcessed = 0;

    juce::SpinLock transportLock;
    TransportSnapshot transport;

    juce::AbstractFifo guideFifo { guideSlots };
    std::array<GuideEvent, guideSlots> guideQueue {};

    // A guide note waiting inside the audio thread for its block, with its place
    // in the order of everything the editor wrote into the guide queue.
    struct WaitingGuide
    {
        GuideEvent event;
        uint64_t number = 0;
    };
    std::vector<WaitingGuide> pendingGuide;     // in queue order

    std::atomic<bool> allNotesOffRequested { false };   // raised only by requestGuideOff()

    std::array<std::array<bool, 128>, 16> soundingGuide {};
    bool guideOffsOwed = false;    // audio thread only: a guide-off's note-offs did not all fit yet
    bool hostMidiReserved = true;  // audio thread after prepareToPlay: false until the Standalone's buffer is reserved

    //==========================================================================
    // How a guide-off request tells older guide notes from newer ones: the writer
    // counts every note it has put into the guide queue, and a request publishes
    // that count before raising allNotesOffRequested. The audio thread counts the
    // notes it has taken out, so on a request it discards exactly the difference:
    // everything written before the request, nothing written after it. Notes
    // already moved into pendingGuide keep their number, because a request can
    // arrive between a block's check of the flag and its taking of the queue:
    // that block moves notes written after the request, and the next one must
    // drop only those numbered below the mark.
    uint64_t guideWritten = 0;                      // message thread only
    std::atomic<uint64_t> guideOffMark { 0 };       // guideWritten at the latest request
    uint64_t guideTaken = 0;                        // audio thread only
    uint64_t lastGuideOffMark = UINT64_MAX;         // audio thread only

protected:
    // Runs on the audio thread between a block's guide-off check and its taking
    // of the guide queue, the one point where the message thread's timing
    // matters. A seam for tests that play the message thread right there.
    virtual void betweenGuideOffCheckAndTake() {}

private:
    void silenceGuide (juce::MidiBuffer& midi, int& room);
    void takeGuideQueue();
    void playDueGuide (juce::MidiBuffer& midi, double blockStart, double blockEnd, int numSamples, int& room);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TrainerProcessor)
};

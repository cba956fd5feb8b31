/*
 * Runs a TrainerProcessor block by block as a host would, and compares the MIDI that comes out,
 * the notes it captured and the transport it published with worked-out values. Rig prepares and
 * feeds the processor; guide notes enter a queue, move to a waiting list during a block and play
 * once their time falls inside one, on a clock that counts samples since the last prepare. The
 * queues and the transport mailbox are also driven directly where the order of calls between two
 * threads matters. A malloc replacement counts allocations, since a block must not make any. The
 * last tests cover saved state and bus layouts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "TrainerProcessor.h"

#include <atomic>
#include <cstdlib>
#include <functional>
#include <utility>
#include <ostream>
#include <vector>

//==============================================================================
// Allocation counter. Every heap allocation in this program goes through malloc,
// calloc or realloc (operator new included, and JUCE's HeapBlock uses malloc
// directly), so counting those while armed tells whether a call allocated.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define VANTOREL_COUNTS_ALLOCATIONS 0
#elif defined(__GLIBC__)
 // The replacements below forward to glibc's own __libc_ entry points, so they can exist only
 // there. The sanitizers bring their own malloc, which is why they are ruled out first.
 #define VANTOREL_COUNTS_ALLOCATIONS 1
#else
 #define VANTOREL_COUNTS_ALLOCATIONS 0
#endif

namespace
{
// Both atomics are constant-initialised, so the malloc replacements can use them even when called
// before main, while other globals are still being constructed.
std::atomic<bool> countingAllocations { false };
std::atomic<int> allocationCount { 0 };
void* volatile allocationSink = nullptr;   // keeps test allocations from being optimised away

// Runs inside malloc, so it must not allocate itself or it would recurse. The counter is
// process-wide: an allocation on another thread counts too while armed.
void noteAllocation()
{
    if (countingAllocations.load (std::memory_order_relaxed))
        allocationCount.fetch_add (1, std::memory_order_relaxed);
}

// Resets the counter, arms it for the length of fn and returns the total. Calls cannot be nested,
// since the inner one would reset the count and disarm the outer one. Frees are not counted.
template <typename Fn>
int allocationsDuring (Fn&& fn)
{
    allocationCount = 0;
    countingAllocations = true;
    fn();
    countingAllocations = false;
    return allocationCount.load();
}
} // namespace

#if VANTOREL_COUNTS_ALLOCATIONS
// C linkage makes these definitions take the place of the library's functions of the same name for
// the whole program.
extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);

// Forwarding to __libc_malloc instead of malloc is what keeps these three from calling themselves.
void* malloc (size_t size) { noteAllocation(); return __libc_malloc (size); }
void* calloc (size_t count, size_t size) { noteAllocation(); return __libc_calloc (count, size); }
void* realloc (void* block, size_t size) { noteAllocation(); return __libc_realloc (block, size); }
}
#endif

//==============================================================================
namespace
{
// One MIDI message as raw bytes with its sample position inside the block. Equality covers both,
// so whole blocks can be compared as vectors, order included.
struct Event
{
    std::vector<uint8_t> bytes;
    int pos = 0;

    bool operator== (const Event& other) const { return bytes == other.bytes && pos == other.pos; }
};

// Lets a failed comparison print messages readably: a note-on for middle C at sample 96 appears as
// {91 3c 64 @96}.
std::ostream& operator<< (std::ostream& os, const Event& e)
{
    os << "{";
    // The cast to int matters because a stream prints a uint8_t as a character.
    for (auto b : e.bytes)
        os << std::hex << int (b) << " ";
    // std::hex sticks to the stream, so decimal is restored before the position and for whatever
    // is printed next.
    return os << std::dec << "@" << e.pos << "}";
}

// Copies the bytes out, because the iterator's data pointer refers to the buffer's own storage and
// would dangle once that goes away.
std::vector<Event> eventsOf (const juce::MidiBuffer& midi)
{
    std::vector<Event> out;
    for (const auto m : midi)
        out.push_back ({ std::vector<uint8_t> (m.data, m.data + m.numBytes), m.samplePosition });
    return out;
}

// addEvent keeps the buffer sorted by position and puts an event after those already at the same
// sample, so ties keep the order of the vector.
juce::MidiBuffer bufferOf (const std::vector<Event>& events)
{
    juce::MidiBuffer midi;
    for (const auto& e : events)
        midi.addEvent (e.bytes.data(), (int) e.bytes.size(), e.pos);
    return midi;
}

// Channels count from 1 as in JUCE, while the status byte counts from 0: channel 2 gives 0x91 and
// channel 16 gives 0x9f.
Event noteOn (int channel, int note, int velocity, int pos)
{
    return { { uint8_t (0x90 + channel - 1), uint8_t (note), uint8_t (velocity) }, pos };
}

Event noteOff (int channel, int note, int velocity, int pos)
{
    return { { uint8_t (0x80 + channel - 1), uint8_t (note), uint8_t (velocity) }, pos };
}

// An empty position stands for a host that has a play head but reports nothing. The processor is
// given a pointer, so the play head has to outlive the blocks that use it.
struct FakePlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> position;
    juce::Optional<PositionInfo> getPosition() const override { return position; }
};

// A processor prepared at a sample rate, fed block by block.
struct Rig
{
    // Prepares at once, so the sample clock stands at 0 when a test starts. Rates that are no use,
    // such as 0, are passed on as they are.
    explicit Rig (double rate = 48000.0) { processor.prepareToPlay (rate, 512); }

    std::vector<Event> run (int numSamples, const std::vector<Event>& in = {})
    {
        // Without clearing, the buffer may hold old samples; it is then filled with 0.25 so that
        // silence afterwards can only come from the processor writing it.
        audio.setSize (2, numSamples, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (audio.getWritePointer (ch), 0.25f, numSamples);

        auto midi = bufferOf (in);
        // The MIDI buffer is both input and output: the returned events are the host's own plus
        // the guide notes added to them.
        processor.processBlock (audio, midi);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < numSamples; ++i)
                EXPECT_EQ (audio.getSample (ch, i), 0.0f) << "audio must be silent";
        return eventsOf (midi);
    }

    // Takes the captured notes out of the processor, so a second call returns only what was
    // captured in between.
    std::vector<NoteEvent> drain()
    {
        std::vector<NoteEvent> out;
        processor.drainCapturedNotes (out);
        return out;
    }

    // Drops the number of accepted events; tests about the queue's limit call pushGuideEvents
    // directly to see it.
    void guide (const std::vector<GuideEvent>& events)
    {
        processor.pushGuideEvents (events.data(), (int) events.size());
    }

    TrainerProcessor processor;
    juce::AudioBuffer<float> audio { 2, 512 };
};

// Times are milliseconds on the processor's sample clock, not offsets into a block. An off carries
// velocity 0, which is also what the processor sends for one.
GuideEvent on (int note, double t, int velocity = 100, int channel = 2) { return { note, velocity, channel, true, t }; }
GuideEvent off (int note, double t, int channel = 2) { return { note, 0, channel, false, t }; }
} // namespace

//==============================================================================
TEST (Processor, CapturesNotesWithChannelAndTimeAndPassesEverythingThrough)
{
    Rig rig;
    const std::vector<Event> in {
        noteOn (1, 60, 100, 0),
        { { 0xb0, 64, 127 }, 3 },                       // sustain pedal
        noteOn (1, 62, 0, 24),                          // note-on with velocity 0 is an off
        noteOff (16, 67, 64, 48),                       // release velocity kept
        { { 0xe3, 0x00, 0x40 }, 50 },                   // pitch bend
        { { 0xf0, 0x7e, 0x7f, 0x09, 0x01, 0xf7 }, 60 }, // system exclusive
        { { 0xc2, 5 }, 70 },                            // program change
        { { 0xd0, 40 }, 80 },                           // channel pressure
        { { 0xa0, 60, 30 }, 90 },                       // polyphonic pressure
        { { 0xf8 }, 100 },                              // clock
        noteOn (10, 36, 127, 511),
    };

    // The output must match byte for byte, so the note-on with velocity 0 leaves as a note-on even
    // though it is captured as an off.
    EXPECT_EQ (rig.run (512, in), in);

    struct Expected { int note, velocity, channel; bool on; double t; };
    // Four of the eleven events are notes, and only those are captured. Times are sample over 48
    // at this rate: sample 24 is 0.5 ms, sample 511 about 10.65 ms.
    const std::vector<Expected> expected {
        { 60, 100, 1, true, 0.0 },
        { 62, 0, 1, false, 0.5 },
        { 67, 64, 16, false, 1.0 },
        { 36, 127, 10, true, 511.0 / 48.0 },
    };
    const auto captured = rig.drain();
    ASSERT_EQ (captured.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (captured[i].note, expected[i].note);
        EXPECT_EQ (captured[i].velocity, expected[i].velocity);
        EXPECT_EQ (captured[i].channel, expected[i].channel);
        EXPECT_EQ (captured[i].on, expected[i].on);
        EXPECT_DOUBLE_EQ (captured[i].t, expected[i].t);
    }
}

TEST (Processor, ClockCountsSamplesSinceLastPrepare)
{
    struct Case { double preparedRate; int samplesBefore; int eventSample; double expectedT; };
    // An event's time is the samples of earlier blocks plus its own position: (480 + 24) / 48
    // gives 10.5 ms. At the fallback rate, 441 / 44.1 gives 10 ms.
    const Case cases[] {
        { 48000.0, 0, 48, 1.0 },
        { 48000.0, 512, 0, 512.0 / 48.0 },
        { 48000.0, 480, 24, 10.5 },
        { 0.0, 0, 441, 10.0 },       // no usable rate: 44100
        { -96000.0, 0, 441, 10.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.preparedRate);
        Rig rig (c.preparedRate);
        if (c.samplesBefore > 0)
            rig.run (c.samplesBefore);
        rig.run (512, { noteOn (1, 60, 90, c.eventSample) });
        const auto captured = rig.drain();
        ASSERT_EQ (captured.size(), 1u);
        EXPECT_DOUBLE_EQ (captured[0].t, c.expectedT);
    }

    // Preparing again restarts the clock; the next snapshot is at t 0 again.
    Rig rig;
    rig.run (512);
    // A snapshot carries the time at which its block began, so the first reads 0 although 512
    // samples have already gone by.
    EXPECT_DOUBLE_EQ (rig.processor.readTransport().t, 0.0);
    rig.run (512);
    EXPECT_DOUBLE_EQ (rig.processor.readTransport().t, 512.0 / 48.0);
    rig.processor.prepareToPlay (48000.0, 512);
    // Had the clock run on, this note would be at (1024 + 48) / 48 ms instead of 1.
    rig.run (512, { noteOn (1, 60, 90, 48) });
    EXPECT_DOUBLE_EQ (rig.processor.readTransport().t, 0.0);
    EXPECT_DOUBLE_EQ (rig.drain().at (0).t, 1.0);
}

TEST (Processor, PublishesTheHostTransport)
{
    using Info = juce::AudioPlayHead::PositionInfo;
    Info full;
    full.setIsPlaying (true);
    full.setBpm (92.5);
    full.setPpqPosition (17.25);
    full.setTimeSignature (juce::AudioPlayHead::TimeSignature { 6, 8 });
    full.setIsLooping (true);
    full.setLoopPoints (juce::AudioPlayHead::LoopPoints { 16.0, 24.0 });
    auto loopOff = full;   // a cycle the host has set but does not play
    loopOff.setIsLooping (false);
    Info bare;  // a position with nothing in it

    struct Case { const char* name; bool hasHead; juce::Optional<Info> position; TransportSnapshot expected; };
    // The host flag tells a missing position from an empty one: with neither head nor position it
    // is false, with an empty position it is true while the other fields keep their defaults. The
    // expected t stays 0 here because the loop checks the time by itself.
    const Case cases[] {
        { "no play head", false, {}, { 0.0, 0.0, 0.0, 4, 4, false, false } },
        { "no position", true, {}, { 0.0, 0.0, 0.0, 4, 4, false, false } },
        { "empty position", true, bare, { 0.0, 0.0, 0.0, 4, 4, false, true } },
        { "full position", true, full, { 0.0, 17.25, 92.5, 6, 8, true, true, true, 16.0, 24.0 } },
        { "loop set but off", true, loopOff, { 0.0, 17.25, 92.5, 6, 8, true, true, false, 16.0, 24.0 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Rig rig;
        FakePlayHead head;
        head.position = c.position;
        rig.processor.setPlayHead (c.hasHead ? &head : nullptr);
        rig.run (480);
        // The second block moves the snapshot to 480 / 48 = 10 ms, proving that t comes from the
        // sample clock and not from the host.
        rig.run (480);
        const auto s = rig.processor.readTransport();
        EXPECT_DOUBLE_EQ (s.t, 10.0);
        EXPECT_DOUBLE_EQ (s.ppq, c.expected.ppq);
        EXPECT_DOUBLE_EQ (s.bpm, c.expected.bpm);
        EXPECT_EQ (s.num, c.expected.num);
        EXPECT_EQ (s.den, c.expected.den);
        EXPECT_EQ (s.playing, c.expected.playing);
        EXPECT_EQ (s.host, c.expected.host);
        EXPECT_EQ (s.looping, c.expected.looping);
        EXPECT_DOUBLE_EQ (s.loopStart, c.expected.loopStart);
        EXPECT_DOUBLE_EQ (s.loopEnd, c.expected.loopEnd);
    }
}

TEST (Processor, PlaysGuideNotesAtTheirSample)
{
    // Blocks of 480 samples at 48 kHz: block 0 spans [0, 10) ms, block 1 [10, 20) ms.
    struct Case { double t; int block; int pos; };
    // The position is (t - block start) * 48, cut down: 15.5 ms falls in block 1 at 5.5 * 48 =
    // 264. For 9.9999 ms the product is 479.995, and rounding it up would give 480, outside the
    // block. Block -1 means neither block plays it.
    const Case cases[] {
        { 0.0, 0, 0 },
        { 5.0, 0, 240 },
        { 9.9999, 0, 479 },
        { -3.0, 0, 0 },          // already past: first sample
        { 10.0, 1, 0 },          // exactly at the block's end: next block
        { 15.5, 1, 264 },
        { 25.0, -1, 0 },         // still waiting after two blocks
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.t);
        Rig rig;
        rig.guide ({ on (60, c.t) });
        const auto first = rig.run (480);
        const auto second = rig.run (480);
        const std::vector<Event> played { noteOn (2, 60, 100, c.pos) };
        EXPECT_EQ (first, c.block == 0 ? played : std::vector<Event> {});
        EXPECT_EQ (second, c.block == 1 ? played : std::vector<Event> {});
        // A note leaves the waiting list when it is played, so only the one at 25 ms is still
        // there.
        EXPECT_EQ (rig.processor.getGuideQueue().getNumWaiting(), c.block < 0 ? 1u : 0u);
    }
}

TEST (Processor, GuideNotesQueuedLateArePlayedAtTheNextBlocksStart)
{
    Rig rig;
    rig.run (480);
    rig.run (480);
    rig.guide ({ on (64, 1.0), off (64, 2.0) });  // both long past
    // Both land on sample 0, so their order must survive: an off ahead of its on would leave the
    // note sounding.
    EXPECT_EQ (rig.run (480), (std::vector<Event> { noteOn (2, 64, 100, 0), noteOff (2, 64, 0, 0) }));
}

TEST (Processor, GuideNotesMixWithIncomingEventsInSampleOrder)
{
    Rig rig;
    rig.guide ({ on (72, 2.0) });  // sample 96
    // 72 was pushed before the block ran but must come out between the host's events, since its
    // place is decided by its sample and not by when it was queued.
    const auto out = rig.run (480, { noteOn (1, 60, 80, 0), noteOn (1, 62, 80, 200) });
    EXPECT_EQ (out, (std::vector<Event> { noteOn (1, 60, 80, 0), noteOn (2, 72, 100, 96), noteOn (1, 62, 80, 200) }));
    EXPECT_EQ (rig.drain().size(), 2u);  // guide notes are not captured
}

TEST (Processor, LimitsGuideValuesWhenPlaying)
{
    struct Case { GuideEvent in; Event out; };
    // Out-of-range values move to the nearest legal one instead of being dropped. The lowest
    // velocity for an on is 1, because a note-on with velocity 0 means note-off in MIDI.
    const Case cases[] {
        { { 60, 0, 2, true, 0 }, noteOn (2, 60, 1, 0) },
        { { 60, 200, 2, true, 0 }, noteOn (2, 60, 127, 0) },
        { { 60, 100, 0, true, 0 }, noteOn (1, 60, 100, 0) },
        { { 60, 100, 17, true, 0 }, noteOn (16, 60, 100, 0) },
        { { -5, 100, 2, true, 0 }, noteOn (2, 0, 100, 0) },
        { { 130, 100, 2, true, 0 }, noteOn (2, 127, 100, 0) },
        { { 60, 90, 2, false, 0 }, noteOff (2, 60, 0, 0) },   // offs always carry velocity 0
        { { 200, 90, -4, false, 0 }, noteOff (1, 127, 0, 0) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::PrintToString (c.out));
        Rig rig;
        rig.guide ({ c.in });
        EXPECT_EQ (rig.run (480), std::vector<Event> { c.out });
    }
}

TEST (Processor, GuideOffSilencesAndDropsWhatCameBeforeIt)
{
    Rig rig;
    // 67 is sent first so that the later note-offs, expected as 60, 64, 67, show sorting by note
    // and not by start. 62 ends by its own off and must not get a second one.
    rig.guide ({ on (67, 0.0), on (60, 0.0), on (64, 0.0), on (62, 0.0), off (62, 1.0) });
    rig.run (480);                                   // 60, 64, 67 sound; 62 has ended
    rig.guide ({ on (70, 50.0) });                   // waiting inside the audio thread
    rig.run (480);
    ASSERT_EQ (rig.processor.getGuideQueue().getNumWaiting(), 1u);
    // Together with 70 this covers both places where a note can be when the request arrives: the
    // waiting list and the queue that no block has read yet.
    rig.guide ({ on (71, 0.0) });                    // still in the queue
    rig.processor.requestGuideOff();
    // In the block that starts at 20 ms these fall on (22 - 20) * 48 = 96 and (25 - 20) * 48 =
    // 240.
    rig.guide ({ on (72, 22.0), off (72, 25.0) });   // after the request: kept

    // Block [20, 30) ms: the three sounding notes end first, in note order, then
    // the notes sent after the request play at their times.
    EXPECT_EQ (rig.run (480), (std::vector<Event> {
        noteOff (2, 60, 0, 0), noteOff (2, 64, 0, 0), noteOff (2, 67, 0, 0),
        noteOn (2, 72, 100, 96), noteOff (2, 72, 0, 240) }));
    EXPECT_EQ (rig.processor.getGuideQueue().getNumWaiting(), 0u);
    // Blocks 3 to 6 span 30 to 70 ms, so a surviving note 70 would have been heard.
    for (int block = 3; block < 7; ++block)   // note 70 (t 50) was dropped
        EXPECT_EQ (rig.run (480), std::vector<Event> {}) << "block " << block;
}

TEST (Processor, ABlockWithoutSamplesSendsNoGuideAndKeepsItForTheNext)
{
    Rig rig;
    rig.guide ({ on (60, 0.0) });
    rig.run (480);                                   // 60 sounds
    // Written before the request, so it must not play, although an empty block runs before the
    // request is served.
    rig.guide ({ on (64, 5.0) });
    rig.processor.requestGuideOff();
    rig.guide ({ on (67, 0.0) });
    // Notes played into an empty block are still captured.
    EXPECT_EQ (rig.run (0, { noteOn (1, 48, 90, 0) }), (std::vector<Event> { noteOn (1, 48, 90, 0) }));
    // Only the incoming note is captured; with no samples in the block there was no position at
    // which a guide event could go.
    EXPECT_EQ (rig.drain().size(), 1u);
    // The next block with samples serves the guide-off, then what came after it.
    EXPECT_EQ (rig.run (480), (std::vector<Event> { noteOff (2, 60, 0, 0), noteOn (2, 67, 100, 0) }));
}

TEST (Processor, GuideOffWithNothingSoundingAddsNothing)
{
    Rig rig;
    rig.guide ({ on (60, 0.0), off (60, 1.0) });
    rig.run (480);
    rig.processor.requestGuideOff();
    // Two requests before one block are settled together, and since 60 has already ended there is
    // no note-off to send.
    rig.processor.requestGuideOff();
    EXPECT_EQ (rig.run (480), std::vector<Event> {});
    EXPECT_FALSE (rig.processor.getGuideQueue().isOffRequestPending());
}

TEST (Processor, GuideOffThenGuideBeforeTheNextBlockKeepsTheNewNotes)
{
    // As the page sends them when a song loops: silence, then the next pass.
    Rig rig;
    rig.guide ({ on (60, 0.0) });
    rig.run (480);
    // 62 is due at 15 ms, inside the next block, so it would be heard if the first request failed
    // to drop it; 63 would stay in the waiting list.
    rig.guide ({ on (62, 15.0), on (63, 40.0) });
    rig.processor.requestGuideOff();
    rig.guide ({ on (64, 12.0) });
    rig.processor.requestGuideOff();   // a second request drops 64 as well
    // Only the note behind the last request survives, at (12.5 - 10) * 48 = sample 120.
    rig.guide ({ on (65, 12.5) });
    EXPECT_EQ (rig.run (480), (std::vector<Event> { noteOff (2, 60, 0, 0), noteOn (2, 65, 100, 120) }));
    EXPECT_EQ (rig.processor.getGuideQueue().getNumWaiting(), 0u);
}

TEST (Processor, TwoRequestsWithNoNoteBetweenThemAreServedOnce)
{
    Rig rig;
    rig.guide ({ on (60, 0.0) });
    rig.run (480);                                   // 60 sounds
    rig.processor.requestGuideOff();
    rig.processor.requestGuideOff();
    // Due exactly when the next block starts, hence sample 0, after the note-off for 60 that
    // shares it.
    rig.guide ({ on (61, 10.0) });
    EXPECT_EQ (rig.run (480), (std::vector<Event> { noteOff (2, 60, 0, 0), noteOn (2, 61, 100, 0) }));
    EXPECT_FALSE (rig.processor.getGuideQueue().isOffRequestPending());
    // If one of the two requests were left over, it would be served here and cut 61 short.
    EXPECT_EQ (rig.run (480), std::vector<Event> {}) << "61, written after both, keeps sounding";
    // The new request must find 61 among the sounding notes, which shows that serving the earlier
    // pair did not upset their bookkeeping.
    rig.processor.requestGuideOff();
    EXPECT_EQ (rig.run (480), (std::vector<Event> { noteOff (2, 61, 0, 0) }));
}

// The one moment inside a block where the message thread's timing matters: a
// request and new notes that land after the block looked for a request and
// before it took the queue. That block takes the new notes early; the next block
// serves the request, and must drop only what came before it.
TEST (GuideQueue, NotesWrittenAfterARequestThatABlockMissedSurviveIt)
{
    GuideQueue queue;
    const std::vector<GuideEvent> before { on (60, 0.0), on (61, 100.0) };
    // push returns how many events were accepted; here both are.
    EXPECT_EQ (queue.push (before.data(), 2), 2);
    // The test plays the audio thread by hand, in a block's order: look for a request, take the
    // queue, then play from the waiting list.
    EXPECT_FALSE (queue.serveOffRequest());
    queue.takeQueued();                              // block 1: both wait
    queue.waiting().erase (queue.waiting().begin()); // 60 played

    EXPECT_FALSE (queue.serveOffRequest());          // block 2 looks: nothing yet
    queue.requestOff();                              // ... the message thread, meanwhile
    const std::vector<GuideEvent> after { on (72, 25.0), off (72, 35.0) };
    queue.push (after.data(), 2);
    queue.takeQueued();                              // block 2 takes 72 early
    // 61, the on and the off of 72 now sit in one list, although the request falls between them.
    ASSERT_EQ (queue.getNumWaiting(), 3u);

    EXPECT_TRUE (queue.isOffRequestPending());
    // Due times cannot tell old from new here, as 61 is due at 100 ms and 72 at 25. What counts is
    // whether a note was written before or after the request.
    EXPECT_TRUE (queue.serveOffRequest());           // block 3: 61 (before it) goes, 72 stays
    ASSERT_EQ (queue.getNumWaiting(), 2u);
    EXPECT_EQ (queue.waiting()[0].event.note, 72);
    EXPECT_TRUE (queue.waiting()[0].event.on);
    // A served request is used up; finding it again would drop 72 after all.
    EXPECT_FALSE (queue.serveOffRequest());
}

TEST (GuideQueue, ARequestDropsWhatIsStillQueuedAndKeepsItsLimits)
{
    GuideQueue queue;
    // A due time of 1.0e6 ms lies far beyond any block, so these notes could leave the queue only
    // by being moved or dropped.
    std::vector<GuideEvent> many (1100, on (60, 1.0e6));
    // The queue holds one event fewer than it has slots, and push accepts the part that fits
    // instead of refusing the whole batch.
    EXPECT_EQ (queue.push (many.data(), (int) many.size()), GuideQueue::slots - 1);
    queue.requestOff();
    queue.push (many.data(), 3);                     // full: dropped, not counted
    // Serving the request empties the queue itself, with no takeQueued before it.
    EXPECT_TRUE (queue.serveOffRequest());
    EXPECT_EQ (queue.getNumQueued(), 0);
    queue.push (many.data(), 3);
    queue.takeQueued();
    EXPECT_EQ (queue.getNumWaiting(), 3u) << "written after the request: kept";
    // The waiting list keeps its initial capacity, so moving notes into it does not allocate on
    // the audio thread.
    EXPECT_EQ (queue.getWaitingCapacity(), (size_t) GuideQueue::waitingRoom);
}

TEST (CaptureQueue, DropsWhatFindsItFullAndDrainsInOrder)
{
    CaptureQueue queue;
    // The oldest notes stay and the late ones are refused, so accepted times run from 0 to slots -
    // 2.
    for (int i = 0; i < 3000; ++i)
        queue.push ({ i % 128, 90, 1, true, (double) i });
    std::vector<NoteEvent> out;
    queue.drainInto (out);
    ASSERT_EQ (out.size(), (size_t) CaptureQueue::slots - 1);
    EXPECT_DOUBLE_EQ (out.back().t, (double) CaptureQueue::slots - 2);
    EXPECT_EQ (queue.getNumWaiting(), 0);
    EXPECT_TRUE (queue.push ({ 60, 90, 1, true, 0.0 }));
}

// The queues with their two sides on two threads at once, as in a host: every
// note arrives once and in order, whatever the interleaving (run it under
// ThreadSanitizer: VANTOREL_TSAN).
TEST (NoteQueues, AudioAndMessageThreadsAtOnceLoseAndReorderNothing)
{
    // Each queue has one writing and one reading thread, in opposite directions: the audio thread
    // writes captured and reads guide, the main thread does the reverse.
    CaptureQueue captured;
    GuideQueue guide;
    std::atomic<bool> done { false };
    constexpr int notes = 20000;

    std::thread audio ([&]
    {
        int pushed = 0;
        // A refused push is tried again with the same number, so a full queue delays the sequence
        // but leaves no gap in it.
        while (pushed < notes)
            if (captured.push ({ pushed % 128, 90, 1, true, (double) pushed }))
                ++pushed;
        // Meanwhile the guide queue's audio side.
        for (int block = 0; block < 2000; ++block)
        {
            guide.serveOffRequest();
            guide.takeQueued();
            // Keeps the waiting list from filling up over 2000 blocks, as nothing here plays the
            // notes.
            guide.waiting().clear();
        }
        done = true;
    });

    std::vector<NoteEvent> out;
    const std::vector<GuideEvent> batch (8, GuideEvent { 60, 90, 2, true, 0.0 });
    int rounds = 0;
    // Must keep draining while the audio thread runs: 20000 notes do not fit in the queue, and
    // that thread spins on a full one until room appears.
    while (! done.load() || captured.getNumWaiting() > 0)
    {
        // drainInto appends, which is why out ends up holding the whole sequence.
        captured.drainInto (out);
        // The result is ignored because the queue may be full. No assertion looks at the guide
        // notes; they are here to make both threads touch that queue at once.
        guide.push (batch.data(), (int) batch.size());
        if (++rounds % 7 == 0)
            guide.requestOff();
    }
    audio.join();
    captured.drainInto (out);

    ASSERT_EQ (out.size(), (size_t) notes);
    for (int i = 0; i < notes; ++i)
        ASSERT_DOUBLE_EQ (out[(size_t) i].t, (double) i);
}

TEST (TransportMailbox, ABlockThatFindsTheReaderHoldingItSkipsItsSnapshot)
{
    TransportMailbox box;
    box.publish ({ 10.0 });
    // Reader and writer are on the same thread here, so a publish that waited for the reader would
    // hang the test.
    box.whileReading ([&] { box.publish ({ 20.0 }); });   // must not wait
    // The snapshot for 20 is lost, not kept for later: a reader sees a slightly old transport
    // until the next block publishes.
    EXPECT_DOUBLE_EQ (box.read().t, 10.0);
    box.publish ({ 30.0 });
    EXPECT_DOUBLE_EQ (box.read().t, 30.0);
}

TEST (Processor, QueuesKeepTheirLimits)
{
    Rig rig;
    std::vector<Event> many;
    // Positions go up to 2999 / 8 = 374, inside the block of 480, and velocities run from 1 to
    // 127, so none of the notes counts as an off.
    for (int i = 0; i < 3000; ++i)
        many.push_back (noteOn (1, i % 128, 1 + i % 127, i / 8));
    rig.run (480, many);
    const auto captured = rig.drain();
    // The last captured note has index 2046, hence note 126 at sample 255, the integer quotient of
    // 2046 / 8.
    ASSERT_EQ (captured.size(), 2047u);
    EXPECT_EQ (captured.back().note, 2046 % 128);
    EXPECT_DOUBLE_EQ (captured.back().t, (2046 / 8) / 48.0);
    rig.run (480, { noteOn (1, 61, 50, 0) });   // room again once drained
    EXPECT_EQ (rig.drain().size(), 1u);

    std::vector<GuideEvent> guide (2000, on (60, 1.0e6));
    EXPECT_EQ (rig.processor.pushGuideEvents (guide.data(), (int) guide.size()), 1023);
    EXPECT_EQ (rig.processor.pushGuideEvents (guide.data(), 1), 0);
    // A block moves the queued notes to the waiting list even when they are not due, which makes
    // room in the queue again.
    rig.run (480);
    EXPECT_EQ (rig.processor.getGuideQueue().getNumWaiting(), 1023u);
    // Three batches of 1023 make 3069 notes for a waiting list of 2048. The second round fits only
    // in part; its other 1021 notes are discarded, not left in the queue.
    for (int round = 0; round < 2; ++round)
    {
        rig.processor.pushGuideEvents (guide.data(), 1023);
        rig.run (480);
    }
    EXPECT_EQ (rig.processor.getGuideQueue().getNumWaiting(), 2048u);
    EXPECT_EQ (rig.processor.getGuideQueue().getWaitingCapacity(), 2048u);
    EXPECT_EQ (rig.processor.getGuideQueue().getNumQueued(), 0);
}

TEST (Processor, PrepareKeepsWaitingAndSoundingGuideNotes)
{
    Rig rig;
    rig.guide ({ on (60, 0.0), on (61, 15.0) });
    rig.run (480);
    // The clock goes back to 0 at a new rate, but a note that is sounding still needs its
    // note-off, so the guide state has to survive.
    rig.processor.prepareToPlay (44100.0, 256);
    EXPECT_EQ (rig.processor.getGuideQueue().getNumWaiting(), 1u);
    rig.processor.requestGuideOff();
    // 441 samples are 10 ms at the new rate. Had prepare forgotten 60, nothing would ever end it.
    EXPECT_EQ (rig.run (441), (std::vector<Event> { noteOff (2, 60, 0, 0) }));
}

TEST (Processor, ProcessBlockDoesNotAllocate)
{
    if (! VANTOREL_COUNTS_ALLOCATIONS)
        GTEST_SKIP() << "allocation counting needs glibc without a sanitizer";

    // The counter itself must see allocations, or this test proves nothing.
    EXPECT_GT (allocationsDuring ([] { auto* v = new std::vector<int> (100); allocationSink = v; delete v; }), 0);
    // JUCE's buffer grows through HeapBlock and not operator new, so this route is tried
    // separately: it is how added MIDI events would allocate.
    EXPECT_GT (allocationsDuring ([] { juce::MidiBuffer m; m.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 0); }), 0);

    Rig rig;
    juce::AudioPlayHead::PositionInfo info;
    info.setIsPlaying (true);
    info.setBpm (120.0);
    info.setPpqPosition (3.5);
    info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 3, 4 });
    FakePlayHead head;
    head.position = info;
    rig.processor.setPlayHead (&head);

    std::vector<Event> in;
    for (int i = 0; i < 32; ++i)
        in.push_back (i % 2 == 0 ? noteOn (1 + i % 16, 40 + i, 90, i * 16) : noteOff (1 + i % 16, 40 + i, 0, i * 16));
    in.push_back ({ { 0xb0, 1, 64 }, 7 });

    std::vector<GuideEvent> guide;
    // Each off at an odd index ends the note started just before it: 49 + 1 is 50 + 0. The times
    // run from 0 to 19.5 ms, across the first two blocks of about 10.7 ms.
    for (int i = 0; i < 40; ++i)
        guide.push_back (i % 2 == 0 ? on (50 + i, i * 0.5) : off (49 + i, i * 0.5));
    // Not due within the four rounds, so the waiting list is never empty between blocks.
    guide.push_back (on (90, 1000.0));

    juce::AudioBuffer<float> audio (2, 512);
    for (int round = 0; round < 4; ++round)
    {
        SCOPED_TRACE (round);
        auto midi = bufferOf (in);
        midi.ensureSize (4096);   // the host's buffer has room for what we add
        rig.guide (guide);
        // Makes one round go through the guide-off path as well, which must be just as free of
        // allocations.
        if (round == 2)
            rig.processor.requestGuideOff();

        // Only processBlock is measured. Building the buffer, pushing guide notes and draining
        // happen outside, where allocating is allowed.
        EXPECT_EQ (allocationsDuring ([&] { rig.processor.processBlock (audio, midi); }), 0);
        rig.drain();
    }
}

namespace
{
// A block's MIDI buffer with exactly the room JUCE's VST3 wrapper promises
// (2048 bytes, whatever it reserves beyond), already holding the host's events.
juce::MidiBuffer wrapperSizedBuffer (const std::vector<Event>& in)
{
    juce::MidiBuffer midi;
    // Growing to 2048 and trimming the spare room gives storage of exactly that size, and
    // clearQuick empties it without freeing. Any event beyond 2048 bytes would then have to
    // allocate, which the counter can see.
    midi.data.resize (2048);
    midi.data.minimiseStorageOverheads();
    midi.data.clearQuick();
    for (const auto& e : in)
        midi.addEvent (e.bytes.data(), (int) e.bytes.size(), e.pos);
    return midi;
}
} // namespace

TEST (Processor, GuideNotesWaitForRoomRatherThanGrowTheHostsBuffer)
{
    Rig rig;
    juce::AudioBuffer<float> audio (2, 480);
    std::vector<Event> hostEvents;
    for (int i = 0; i < 20; ++i)
        hostEvents.push_back (noteOn (1, 40 + i, 90, i * 10));

    // One block: the host's events go through as they are, with as many guide
    // notes as fit; nothing allocates and the buffer keeps within its room.
    struct Block { std::vector<Event> guide; int hostCount = 0; };
    auto runBlock = [&] (const std::vector<Event>& in)
    {
        auto midi = wrapperSizedBuffer (in);
        int allocations = 0;
        if (VANTOREL_COUNTS_ALLOCATIONS)
            allocations = allocationsDuring ([&] { rig.processor.processBlock (audio, midi); });
        else
            rig.processor.processBlock (audio, midi);
        EXPECT_EQ (allocations, 0);
        EXPECT_LE (midi.data.size(), 2048);

        Block block;
        for (const auto& e : eventsOf (midi))
        {
            // The host's notes are the ones on channel 1 with velocity 90. Guide notes here use
            // channel 2 and up, so the two cannot be confused.
            if (e.bytes[0] == 0x90 && e.bytes[2] == 90)
                ++block.hostCount;
            else
                block.guide.push_back (e);
        }
        return block;
    };

    // 1000 notes due at once, on channels 2 to 9.
    std::vector<GuideEvent> due;
    std::vector<Event> expected;
    // Each pair of channel and note occurs once, up to channel 9, note 103 for i = 999, so all
    // 1000 can sound at the same time. They also fit in the queue in one push.
    for (int i = 0; i < 1000; ++i)
    {
        due.push_back (on (i % 128, 0.0, 100, 2 + i / 128));
        expected.push_back (noteOn (2 + i / 128, i % 128, 100, 0));
    }
    rig.guide (due);

    std::vector<Event> played;
    const auto first = runBlock (hostEvents);
    EXPECT_EQ (first.hostCount, 20);
    // A three-byte message takes 9 bytes in a MidiBuffer: 4 for its position, 2 for its length and
    // 3 of data. The host's 20 use 180, which leaves room for 1868 / 9 = 207 guide notes.
    EXPECT_EQ (first.guide.size(), size_t ((2048 - 20 * 9) / 9));
    played = first.guide;
    // At 207 per block the 1000 notes need five blocks; the bound of ten makes a stalled queue
    // fail the test instead of looping forever.
    for (int block = 1; block < 10 && played.size() < expected.size(); ++block)
    {
        const auto next = runBlock (hostEvents);
        EXPECT_EQ (next.hostCount, 20);
        played.insert (played.end(), next.guide.begin(), next.guide.end());
    }
    EXPECT_EQ (played, expected) << "every note, in order, at the start of the block it fitted into";

    // A guide-off with all 1000 sounding: the note-offs spread over blocks in
    // channel and note order, and a note sent after the request waits for them.
    rig.processor.requestGuideOff();
    // Velocity 77 marks this note, so it can be told from the offs. It has the pitch and channel
    // of a sounding note, so playing it too early would let a pending off cut it.
    rig.guide ({ on (60, 0.0, 77, 2) });
    std::vector<Event> offs, later;
    for (int block = 0; block < 10 && later.empty(); ++block)
        for (const auto& e : runBlock (hostEvents).guide)
            (e.bytes[0] == 0x91 && e.bytes[2] == 77 ? later : offs).push_back (e);

    std::vector<Event> expectedOffs;
    for (int i = 0; i < 1000; ++i)
        expectedOffs.push_back (noteOff (2 + i / 128, i % 128, 0, 0));
    EXPECT_EQ (offs, expectedOffs);
    EXPECT_EQ (later, std::vector<Event> { noteOn (2, 60, 77, 0) });

    // A host buffer already full: nothing is added, nothing is lost.
    std::vector<Event> crowded;
    // 227 * 9 is 2043, and the 5 bytes left are too few for a message of 9.
    for (int i = 0; i < 227; ++i)   // 2043 bytes: no room for one more
        crowded.push_back (noteOn (1, i % 128, 90, 0));
    rig.guide ({ on (61, 0.0, 77, 2) });
    const auto full = runBlock (crowded);
    EXPECT_EQ (full.hostCount, 227);
    EXPECT_TRUE (full.guide.empty());
    // The note held back appears at the start of the next block with room.
    EXPECT_EQ (runBlock ({}).guide, std::vector<Event> { noteOn (2, 61, 77, 0) });
}

//==============================================================================
TEST (ProcessorState, SavesSizeAndRestoresItInAnotherInstance)
{
    TrainerProcessor saved;
    saved.rememberEditorSize (1400, 900);

    juce::MemoryBlock block;
    block.setSize (1000, true);   // previous contents are replaced, not appended to
    saved.getStateInformation (block);

    const auto tree = juce::ValueTree::readFromData (block.getData(), block.getSize());
    EXPECT_TRUE (tree.hasType ("VantorelTrainer"));
    ASSERT_EQ (tree.getNumProperties(), 2);
    EXPECT_EQ (tree.getPropertyName (0).toString(), "w");
    EXPECT_EQ (tree.getPropertyName (1).toString(), "h");
    EXPECT_TRUE (tree.getProperty ("w").isInt());
    juce::MemoryOutputStream exact;
    tree.writeToStream (exact);
    // Comparing the whole block covers its length as well, so remains of the 1000 zero bytes or
    // anything written after the tree would fail.
    EXPECT_EQ (block, exact.getMemoryBlock());

    TrainerProcessor restored;
    restored.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_EQ (restored.getRememberedEditorSize().x, 1400);
    EXPECT_EQ (restored.getRememberedEditorSize().y, 900);
}

namespace
{
juce::MemoryBlock treeBytes (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return out.getMemoryBlock();
}

juce::MemoryBlock bytes (std::initializer_list<int> values)
{
    juce::MemoryBlock block;
    // Appends one byte of each int, its lowest one on a little-endian machine, so values up to
    // 0xff go in as single bytes.
    for (auto v : values)
        block.append (&v, 1);
    return block;
}

// The first block is taken by value, so appending to it leaves the shared typeName as it was.
juce::MemoryBlock concat (juce::MemoryBlock a, const juce::MemoryBlock& b)
{
    a.append (b.getData(), b.getSize());
    return a;
}

// The closing 0 is written out because a ValueTree stream stores its type name as a
// zero-terminated string.
const juce::MemoryBlock typeName = bytes ({ 'V', 'a', 'n', 't', 'o', 'r', 'e', 'l', 'T', 'r', 'a', 'i', 'n', 'e', 'r', 0 });
} // namespace

TEST (ProcessorState, StoresWhatItReads)
{
    struct Case { const char* name; juce::ValueTree tree; int w, h; };
    // Sizes are stored without limits, even 100 or -3. A missing property gives the default of
    // 1100 by 760 and not the size remembered before, and fractions are cut toward zero.
    const Case cases[] {
        { "small width kept as is", juce::ValueTree ("VantorelTrainer", { { "w", 100 }, { "h", 5000 } }), 100, 5000 },
        { "missing height", juce::ValueTree ("VantorelTrainer", { { "w", 1300 } }), 1300, 760 },
        { "nothing", juce::ValueTree ("VantorelTrainer"), 1100, 760 },
        { "fractional", juce::ValueTree ("VantorelTrainer", { { "w", 1280.9 }, { "h", -3.7 } }), 1280, -3 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TrainerProcessor p;
        p.rememberEditorSize (1234, 567);
        const auto data = treeBytes (c.tree);
        p.setStateInformation (data.getData(), (int) data.getSize());
        EXPECT_EQ (p.getRememberedEditorSize().x, c.w);
        EXPECT_EQ (p.getRememberedEditorSize().y, c.h);
    }
}

TEST (ProcessorState, IgnoresUnreadableOrForeignData)
{
    const auto own = treeBytes (juce::ValueTree ("VantorelTrainer", { { "w", 1400 }, { "h", 900 } }));
    const auto cut = juce::MemoryBlock (own.getData(), own.getSize() - 3);

    juce::MemoryBlock nested = typeName;
    // The literal is split because c is a hex digit and would otherwise be read as part of the
    // \x01 escape. The length is given since the data begins with a zero byte; 5 includes the
    // literal's own terminator.
    for (int i = 0; i < 5000; ++i)   // child of a child of a child...
        nested.append ("\0\x01\x01" "c", 5);

    struct Case { const char* name; juce::MemoryBlock data; };
    // Some of these announce far more items than the bytes behind them could hold, so the counts
    // must be checked before anything is reserved or looped over.
    const Case cases[] {
        { "empty", {} },
        { "text", juce::MemoryBlock ("not a tree", 10) },
        { "other type", treeBytes (juce::ValueTree ("SomethingElse", { { "w", 800 }, { "h", 600 } })) },
        { "xml", juce::MemoryBlock ("<VantorelTrainer w=\"800\"/>", 26) },
        { "cut short", cut },
        { "first byte only", juce::MemoryBlock (own.getData(), 1) },
        { "billions of properties", concat (typeName, bytes ({ 4, 0xff, 0xff, 0xff, 0x7f })) },
        { "billions of children", concat (typeName, bytes ({ 0, 4, 0xff, 0xff, 0xff, 0x7f, 'c', 0, 0, 0 })) },
        { "negative property count", concat (typeName, bytes ({ 0x81, 1 })) },
        { "huge binary value", concat (typeName, bytes ({ 1, 1, 'w', 0, 4, 0xff, 0xff, 0xff, 0x7f, 8, 0 })) },
        { "billions of array items", concat (typeName, bytes ({ 1, 1, 'w', 0, 1, 6, 7, 4, 0xff, 0xff, 0xff, 0x7f, 0 })) },
        { "deep nesting", nested },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TrainerProcessor p;
        // A size that is neither the default nor found in any case's data, so an overwrite or a
        // reset would both be noticed.
        p.rememberEditorSize (1234, 567);
        p.setStateInformation (c.data.getData(), (int) c.data.getSize());
        EXPECT_EQ (p.getRememberedEditorSize().x, 1234);
        EXPECT_EQ (p.getRememberedEditorSize().y, 567);
    }
    TrainerProcessor p;
    // A null pointer must be refused whatever size comes with it, leaving the default width.
    p.setStateInformation (nullptr, 12);
    EXPECT_EQ (p.getRememberedEditorSize().x, 1100);
}

//==============================================================================
TEST (Processor, DescribesItself)
{
    TrainerProcessor p;
    EXPECT_EQ (p.getName(), "Vantorel Trainer");
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_TRUE (p.producesMidi());
    // It takes and sends MIDI but still has a stereo output, which is why Rig checks that every
    // block leaves it silent.
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "Default");   // hosts list it in their preset menus
    EXPECT_TRUE (p.getParameters().isEmpty());

    // There is no input bus at all, and the single output is on by default.
    EXPECT_EQ (p.getBusCount (true), 0);
    ASSERT_EQ (p.getBusCount (false), 1);
    const auto* bus = p.getBus (false, 0);
    EXPECT_EQ (bus->getName(), "Output");
    EXPECT_EQ (bus->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (bus->isEnabledByDefault());
}

TEST (Processor, AcceptsStereoMonoOrNoOutput)
{
    struct Case { juce::AudioChannelSet output; bool supported; };
    // Up to two output channels are accepted, including none, and anything wider is refused.
    const Case cases[] {
        { juce::AudioChannelSet::stereo(), true },
        { juce::AudioChannelSet::mono(), true },
        { juce::AudioChannelSet::disabled(), true },
        { juce::AudioChannelSet::quadraphonic(), false },
        { juce::AudioChannelSet::create5point1(), false },
    };
    TrainerProcessor p;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.output.getDescription());
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add (c.output);
        layout.inputBuses.add (juce::AudioChannelSet::create7point1());   // inputs are not examined
        EXPECT_EQ (p.isBusesLayoutSupported (layout), c.supported);
    }
}

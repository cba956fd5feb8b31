#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "NoteEvents.h"

// The two queues between the host's audio thread and the message thread, and the
// transport's mailbox. Each is single-producer, single-consumer: one side is the
// audio thread, the other the message thread, and neither side ever waits for
// the other. The audio thread's side never allocates and never throws.

// Debug builds assert that no two threads use one side of a queue at once. A
// host may move its audio work from thread to thread between blocks, so what is
// checked is overlap, not one thread's identity.
class QueueSide
{
public:
    class Scope
    {
    public:
        explicit Scope (QueueSide& s) noexcept : side (s)
        {
           #if JUCE_DEBUG
            jassert (! side.busy.exchange (true));   // two threads on one side of a single-producer, single-consumer queue
           #endif
        }
        ~Scope()
        {
           #if JUCE_DEBUG
            side.busy.store (false);
           #endif
        }
        Scope (const Scope&) = delete;
        Scope& operator= (const Scope&) = delete;

    private:
        QueueSide& side;
    };

private:
   #if JUCE_DEBUG
    std::atomic<bool> busy { false };
   #endif
};

//==============================================================================
// Notes the player played, from the audio thread (push) to the message thread
// (drainInto). A note that finds the queue full is dropped.
class CaptureQueue
{
public:
    static constexpr int slots = 2048;   // holds at most 2047 notes

    CaptureQueue() = default;

    // Audio thread.
    bool push (const NoteEvent& event) noexcept;

    // Message thread: appends every note waiting, in the order they came.
    void drainInto (std::vector<NoteEvent>& out);

    // Either thread: how many notes wait right now.
    int getNumWaiting() const noexcept   { return fifo.getNumReady(); }

private:
    juce::AbstractFifo fifo { slots };
    std::array<NoteEvent, slots> events {};
    QueueSide audioSide, messageSide;

    JUCE_DECLARE_NON_COPYABLE (CaptureQueue)
};

//==============================================================================
// Guide notes the page asked for, from the message thread (push, requestOff) to
// the audio thread, which keeps them in a waiting list until their block comes.
//
// A guide-off request drops every note written before it, queued or already
// waiting, and nothing written after it. The writer counts the notes it has
// written; a request publishes that count (plus one, so 0 means "none yet") in
// one atomic. Each waiting note carries its number in the writer's count, so the
// audio thread, seeing a mark it has not served, drops exactly the notes numbered
// below it, wherever they are. Two requests with no note written between them
// are one request: the second would drop and silence nothing more.
class GuideQueue
{
public:
    static constexpr int slots = 1024;         // holds at most 1023 notes at once
    static constexpr int waitingRoom = 2048;   // notes waiting inside the audio thread

    struct Waiting
    {
        GuideEvent event;
        uint64_t number = 0;
    };

    GuideQueue()   { waitingList.reserve (waitingRoom); }

    // Message thread: writes notes in order; a note that finds the queue full is
    // dropped. Returns how many were written.
    int push (const GuideEvent* notes, int count);

    // Message thread: every note written so far is dropped, and the audio thread
    // silences what sounds.
    void requestOff();

    // Audio thread: serves a request it has not served yet, dropping the notes
    // written before it. True when the caller must silence what sounds.
    bool serveOffRequest() noexcept;

    // Audio thread: moves what the writer queued onto the end of the waiting
    // list (notes beyond its room are dropped).
    void takeQueued() noexcept;

    // Audio thread: the waiting notes, in the order written; the caller removes
    // the ones it plays.
    std::vector<Waiting>& waiting() noexcept   { return waitingList; }

    // For checks between blocks (tests, a test host): notes queued and not yet
    // taken, notes waiting, the waiting list's storage, and whether a request
    // waits to be served.
    int getNumQueued() const noexcept                { return fifo.getNumReady(); }
    size_t getNumWaiting() const noexcept            { return waitingList.size(); }
    size_t getWaitingCapacity() const noexcept       { return waitingList.capacity(); }
    bool isOffRequestPending() const noexcept        { return offMark.load() != servedMark; }
    // The notes queued and not yet taken, in order, left where they are.
    std::vector<GuideEvent> peekQueued() const;

private:
    juce::AbstractFifo fifo { slots };
    std::array<GuideEvent, slots> queue {};
    std::vector<Waiting> waitingList;           // audio thread

    uint64_t written = 0;                       // message thread
    std::atomic<uint64_t> offMark { 0 };        // written + 1 at the latest request
    uint64_t taken = 0;                         // audio thread
    uint64_t servedMark = 0;                    // audio thread

    QueueSide audioSide, messageSide;

    JUCE_DECLARE_NON_COPYABLE (GuideQueue)
};

//==============================================================================
// Wakes the message thread when the audio thread has news for it (notes, a
// transport that changed), so the editor need not look every few milliseconds.
// On Linux an eventfd that the message loop watches: the audio thread writes it
// at most once until the message thread has taken the news (an atomic flag), and
// a non-blocking write to an eventfd never waits. Elsewhere there is nothing to
// watch (getFd() is -1) and the editor looks on its timer.
class Wakeup
{
public:
    Wakeup();
    ~Wakeup();

    // Audio thread: there is news. Never allocates, never waits.
    void signal() noexcept;

    // Message thread: the news is being taken; a signal after this wakes again.
    void clear() noexcept;

    // The descriptor the message loop watches for reading, or -1.
    int getFd() const noexcept   { return fd; }

    // Signals that reached the descriptor so far (for tests).
    uint64_t getNumSignalled() const noexcept   { return signalled.load(); }

private:
    int fd = -1;
    std::atomic<bool> pending { false };
    std::atomic<uint64_t> signalled { 0 };

    JUCE_DECLARE_NON_COPYABLE (Wakeup)
};

//==============================================================================
// The host's transport at the latest block: the audio thread publishes, the
// message thread reads. The audio thread only tries the lock: a block that finds
// the reader holding it skips its snapshot (the next block's will do).
class TransportMailbox
{
public:
    // Audio thread.
    void publish (const TransportSnapshot& snapshot) noexcept
    {
        if (lock.tryEnter())
        {
            latest = snapshot;
            lock.exit();
        }
    }

    // Message thread.
    TransportSnapshot read()
    {
        TransportSnapshot copy;
        whileReading ([&] { copy = latest; });
        return copy;
    }

    // Runs fn while holding the reader's lock: what a reader does to a block
    // that publishes meanwhile.
    template <typename Fn>
    void whileReading (Fn&& fn)
    {
        const juce::SpinLock::ScopedLockType held (lock);
        fn();
    }

private:
    juce::SpinLock lock;
    TransportSnapshot latest;
};

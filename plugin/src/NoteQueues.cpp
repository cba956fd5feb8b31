/*
 * Carries notes between the audio and message threads through fixed ring buffers, and wakes the
 * message loop through an eventfd on Linux. Each stored guide note gets a number by its place in
 * the writing order; written counts them on the message thread and taken on the audio thread. An
 * off request is just a number published in offMark, which lets the audio thread tell older notes
 * from newer ones without a lock.
 */
#include "NoteQueues.h"

#include <algorithm>

#if JUCE_LINUX
 #include <sys/eventfd.h>
 #include <unistd.h>
#endif

//==============================================================================
Wakeup::Wakeup()
{
   #if JUCE_LINUX
    fd = eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
   #endif
}

Wakeup::~Wakeup()
{
   #if JUCE_LINUX
    if (fd >= 0)
        close (fd);
   #endif
}

void Wakeup::signal() noexcept
{
    // The exchange lets one caller through until clear() resets the flag. Without a descriptor
    // nothing is counted either.
    if (fd < 0 || pending.exchange (true))
        return;
    signalled.fetch_add (1);
   #if JUCE_LINUX
    const uint64_t one = 1;
    [[maybe_unused]] const auto written = write (fd, &one, sizeof (one));
   #endif
}

void Wakeup::clear() noexcept
{
   #if JUCE_LINUX
    // The read must come before the flag is reset. The other way round, a signal in between could
    // have its write swallowed here while pending stayed true, and later signals would be skipped.
    // A signal before the reset adds no write, so call clear() before collecting the news.
    if (fd >= 0)
    {
        uint64_t count = 0;
        [[maybe_unused]] const auto n = read (fd, &count, sizeof (count));
    }
   #endif
    pending.store (false);
}

bool CaptureQueue::push (const NoteEvent& event) noexcept
{
    const QueueSide::Scope side (audioSide);
    // The scoped write publishes the slot when it is destroyed at return, after the event has been
    // stored, so the reader cannot see a half-filled slot.
    const auto write = fifo.write (1);
    if (write.blockSize1 == 0)
        return false;
    events[static_cast<size_t> (write.startIndex1)] = event;
    return true;
}

void CaptureQueue::drainInto (std::vector<NoteEvent>& out)
{
    const QueueSide::Scope side (messageSide);
    // The count is fixed here; notes pushed during the drain wait for the next one. forEach covers
    // both parts when the range wraps round the end of the array.
    const auto read = fifo.read (fifo.getNumReady());
    read.forEach ([this, &out] (int index) { out.push_back (events[static_cast<size_t> (index)]); });
}

//==============================================================================
int GuideQueue::push (const GuideEvent* notes, int count)
{
    const QueueSide::Scope side (messageSide);
    int pushed = 0;
    for (int i = 0; i < count; ++i)
    {
        const auto write = fifo.write (1);
        if (write.blockSize1 == 0)
            continue;
        queue[static_cast<size_t> (write.startIndex1)] = notes[i];
        ++pushed;
    }
    // Only stored notes count, so the numbers match what the audio thread takes out.
    written += static_cast<uint64_t> (pushed);
    return pushed;
}

void GuideQueue::requestOff()
{
    const QueueSide::Scope side (messageSide);
    offMark.store (written + 1);
}

bool GuideQueue::serveOffRequest() noexcept
{
    const QueueSide::Scope side (audioSide);
    const auto mark = offMark.load();
    if (mark == servedMark)
        return false;
    servedMark = mark;

    // Notes numbered below this were written before the request.
    const auto firstKept = mark - 1;
    // Example: 5 notes written give mark 6 and firstKept 5. With taken at 3, notes 0 to 2 are
    // erased here, and 3 and 4 are discarded from the queue below. Note 5, written after the
    // request, stays.
    waitingList.erase (std::remove_if (waitingList.begin(), waitingList.end(),
                                       [firstKept] (const Waiting& w) { return w.number < firstKept; }),
                       waitingList.end());

    // This test also keeps the unsigned subtraction below from wrapping.
    if (firstKept > taken)
    {
        const auto stale = static_cast<int> (std::min<uint64_t> (firstKept - taken, static_cast<uint64_t> (fifo.getNumReady())));
        const auto read = fifo.read (stale);
        taken += static_cast<uint64_t> (read.blockSize1 + read.blockSize2);
    }
    return true;
}

std::vector<GuideEvent> GuideQueue::peekQueued() const
{
    std::vector<GuideEvent> out;
    int start1, size1, start2, size2;
    // Without a matching finishedRead the read position does not move, so the notes stay queued.
    fifo.prepareToRead (fifo.getNumReady(), start1, size1, start2, size2);
    for (int i = 0; i < size1; ++i)
        out.push_back (queue[static_cast<size_t> (start1 + i)]);
    for (int i = 0; i < size2; ++i)
        out.push_back (queue[static_cast<size_t> (start2 + i)]);
    return out;
}

void GuideQueue::takeQueued() noexcept
{
    const QueueSide::Scope side (audioSide);
    const auto read = fifo.read (fifo.getNumReady());
    read.forEach ([this] (int index)
    {
        // Staying within the reserved room keeps push_back from allocating on the audio thread.
        if (waitingList.size() < static_cast<size_t> (waitingRoom))
            waitingList.push_back ({ queue[static_cast<size_t> (index)], taken });
        // Counts dropped notes too, or later numbers would fall behind the writer's count.
        ++taken;
    });
}

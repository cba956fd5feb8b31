#pragma once

#include "WireFormat.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vantorel
{

// One view's connection to the web view helper, which serves every view of the
// host process (one engine, one storage back end; a second view starts no new
// engine), whichever of the trainer's modules (VST3, LV2) it belongs to, as long
// as their helpers are the same program (HelperProcess.cpp, processRuns).
//
// The helper is exec'd (posix_spawn), never forked into: the host process must
// not load GTK. It starts with the first view's socket and a control socket, on
// which each further view's socket is handed over (WireFormat.h). One I/O thread
// per connection moves bytes between its socket and two queues, so the message
// thread never blocks on the helper: sending only appends to the outgoing queue,
// and received frames are handed over through takeFrames() after `framesArrived`
// has been called (from the I/O thread).
class HelperProcess
{
public:
    using Frame = std::pair<wire::Kind, std::string>;

    HelperProcess() = default;
    ~HelperProcess();

    // Connects to the helper that `executable` names, starting it when none of
    // this process's runs (or the one that ran has gone). Returns false (and
    // leaves nothing running) if it cannot be started. `framesArrived` is called
    // on the I/O thread whenever frames are waiting, and once more after the
    // connection has ended; it must only schedule work elsewhere.
    bool start (const juce::File& executable, std::function<void()> framesArrived);

    // Queues a frame for the helper. Frames are dropped once more than
    // `maxQueuedBytes` are waiting (a helper that stopped reading), or after the
    // connection has ended.
    void send (wire::Kind kind, const wire::Writer& body);

    // Frames received since the last call, in order.
    std::vector<Frame> takeFrames();

    // False once the helper has closed the socket, died, or sent garbage.
    bool isConnected() const noexcept   { return connected.load(); }

    // Frames received so far, counted on the I/O thread as they arrive (whether
    // or not the message thread has taken them): a helper that answers at all.
    std::uint64_t getFramesReceived() const noexcept   { return framesReceived.load(); }

    // Closes this connection and stops the I/O thread. The helper quits once no
    // view is connected (its control socket closes); with `endHelper`, or when
    // the connection ended without the helper's goodbye (it died), it is let go
    // at once, and the next start() starts a new one. A helper let go is reaped
    // as soon as it has ended, by a thread that waits for it; nothing here waits
    // for the helper. One still there after termGraceMs gets SIGTERM, and after
    // killGraceMs SIGKILL.
    void stop (bool endHelper = false);

    static constexpr int termGraceMs = 1000, killGraceMs = 3000;

    static constexpr std::size_t maxQueuedBytes = 32u * 1024u * 1024u;

    // Received frames that the message thread has not taken yet: beyond this
    // many bytes the I/O thread stops reading until takeFrames() is called. A
    // frame that is still arriving comes on top (at most wire::maxFrameLength).
    static constexpr std::size_t maxIncomingBytes = 32u * 1024u * 1024u;

private:
    void run();
    void wake();

    int socketFd = -1;
    int wakeFd = -1;
    std::uint64_t helperGeneration = 0;   // which run of the helper this connection belongs to
    std::thread thread;
    std::atomic<bool> connected { false }, stopping { false }, goodbyeSeen { false };
    std::atomic<std::uint64_t> framesReceived { 0 };
    std::function<void()> onFrames;

    std::mutex outLock;
    std::string outgoing;           // guarded by outLock

    std::mutex inLock;
    std::vector<Frame> incoming;    // guarded by inLock
    std::size_t incomingBytes = 0;  // guarded by inLock

    JUCE_DECLARE_NON_COPYABLE (HelperProcess)
};

} // namespace vantorel

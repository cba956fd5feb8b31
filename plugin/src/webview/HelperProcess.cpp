#include "HelperProcess.h"

#if JUCE_LINUX || JUCE_BSD

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vantorel
{

namespace
{
    using Clock = std::chrono::steady_clock;

    // Ends and waits for helpers whose editor has let them go, on a thread of its
    // own, so none stays a zombie and the message thread never waits for one. A
    // helper normally quits by itself once its socket closes; one that has not
    // after HelperProcess::termGraceMs gets SIGTERM, and one that ignores that
    // (a wedged engine, a stuck main loop) SIGKILL at killGraceMs. It looks every
    // few milliseconds while any is left and sleeps otherwise. Only our own
    // helpers' pids are ever waited for or signalled, never "any child", which
    // would take the host's children from it; a pid is ours until we reap it.
    class HelperReaper
    {
    public:
        static HelperReaper& instance()
        {
            static HelperReaper reaper;
            return reaper;
        }

        void add (pid_t pid)
        {
            {
                std::lock_guard<std::mutex> lock (mutex);
                helpers.push_back ({ pid, Clock::now() });
                if (! thread.joinable())
                    thread = std::thread ([this] { run(); });
            }
            changed.notify_one();
        }

        // The module is being unloaded: whatever is left is ended and reaped now,
        // since no thread of ours will be there to do it later.
        ~HelperReaper()
        {
            {
                std::lock_guard<std::mutex> lock (mutex);
                quitting = true;
            }
            changed.notify_one();
            if (thread.joinable())
                thread.join();

            const auto deadline = Clock::now() + std::chrono::milliseconds (500);
            while (! helpers.empty() && Clock::now() < deadline)
            {
                reapEnded();
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            }
            for (auto& h : helpers)
            {
                kill (h.pid, SIGKILL);
                while (waitpid (h.pid, nullptr, 0) < 0 && errno == EINTR) {}
            }
        }

    private:
        struct Leaving
        {
            pid_t pid;
            Clock::time_point since;
            bool termSent = false, killSent = false;
        };

        HelperReaper() = default;

        void reapEnded()
        {
            helpers.erase (std::remove_if (helpers.begin(), helpers.end(), [] (const Leaving& h)
            {
                const auto r = waitpid (h.pid, nullptr, WNOHANG);
                return r == h.pid || (r < 0 && errno != EINTR);   // ECHILD: someone else reaped it
            }), helpers.end());
        }

        void signalLingering()
        {
            const auto now = Clock::now();
            for (auto& h : helpers)
            {
                const auto waited = std::chrono::duration_cast<std::chrono::milliseconds> (now - h.since).count();
                if (! h.termSent && waited >= HelperProcess::termGraceMs)
                {
                    kill (h.pid, SIGTERM);
                    h.termSent = true;
                }
                if (! h.killSent && waited >= HelperProcess::killGraceMs)
                {
                    kill (h.pid, SIGKILL);
                    h.killSent = true;
                }
            }
        }

        void run()
        {
            std::unique_lock<std::mutex> lock (mutex);
            while (! quitting)
            {
                reapEnded();
                signalLingering();

                if (helpers.empty())
                    changed.wait (lock, [this] { return quitting || ! helpers.empty(); });
                else
                    changed.wait_for (lock, std::chrono::milliseconds (10), [this] { return quitting; });
            }
        }

        std::mutex mutex;
        std::condition_variable changed;
        std::vector<Leaving> helpers;   // guarded by mutex (the destructor runs after the thread)
        bool quitting = false;          // guarded by mutex
        std::thread thread;
    };

    // The helper starts from a clean slate of signals, whatever the host blocked
    // or ignored: WebKit relies on SIGCHLD for its own children, and the helper's
    // parent-death signal must not arrive blocked or ignored.
    struct CleanSignals
    {
        CleanSignals()
        {
            posix_spawnattr_init (&attributes);
            sigset_t none, all;
            sigemptyset (&none);
            sigfillset (&all);
            posix_spawnattr_setsigmask (&attributes, &none);
            posix_spawnattr_setsigdefault (&attributes, &all);
            posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        }

        ~CleanSignals()  { posix_spawnattr_destroy (&attributes); }

        posix_spawnattr_t attributes;
    };

    // Which helper a program is: its bytes. The VST3 and the LV2 bundle of one
    // build carry copies of the same helper, whose views share one run of it;
    // a helper of another build is another program. Empty when unreadable.
    std::string identityOf (const std::string& path)
    {
        juce::MemoryBlock bytes;
        if (! juce::File (path).loadFileAsData (bytes))
            return {};
        std::uint64_t hash = 14695981039346656037ull;   // FNV-1a
        for (size_t i = 0; i < bytes.getSize(); ++i)
            hash = (hash ^ static_cast<const std::uint8_t*> (bytes.getData())[i]) * 1099511628211ull;
        return std::to_string (bytes.getSize()) + ":" + std::to_string (hash);
    }

    // The helpers this process runs, one for each helper program (in practice
    // one): its pid, the control socket on which further views' sockets are
    // handed over, and how many views are connected. A run is let go (its
    // control socket closed, its pid given to the reaper) when its last view
    // leaves, when a view finds it hung or gone, and at module unload.
    class RunningHelpers
    {
    public:
        static RunningHelpers& instance()
        {
            static RunningHelpers helpers;
            return helpers;
        }

        // A socket connected to the helper for one more view, or -1.
        int connect (const std::string& path, std::uint64_t& generation)
        {
            const auto identity = identityOf (path);
            if (identity.empty())
                return -1;
            std::lock_guard<std::mutex> lock (mutex);

            if (auto it = runs.find (identity); it != runs.end())
            {
                const auto fd = handOver (it->second.controlFd);
                if (fd >= 0)
                {
                    ++it->second.connections;
                    generation = it->second.generation;
                    return fd;
                }
                letGo (it);   // it has gone: start another
            }

            int control[2], view[2];
            if (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control) != 0)
                return -1;
            if (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, view) != 0)
            {
                close (control[0]);
                close (control[1]);
                return -1;
            }

            // The helper gets the control socket as descriptor 3 and the first
            // view's as 4 (dup2 clears close-on-exec there); every other
            // descriptor of ours is close-on-exec or closed by the helper. In
            // that order a helper that dies has closed its control socket before
            // any view sees its stream end.
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init (&actions);
            posix_spawn_file_actions_adddup2 (&actions, control[1], 3);
            posix_spawn_file_actions_adddup2 (&actions, view[1], 4);

            const auto parent = std::to_string ((long) getpid());
            char* argv[] = { const_cast<char*> (path.c_str()),
                             const_cast<char*> ("--fd"), const_cast<char*> ("4"),
                             const_cast<char*> ("--control"), const_cast<char*> ("3"),
                             const_cast<char*> ("--parent"), const_cast<char*> (parent.c_str()),
                             nullptr };

            const CleanSignals signals;
            pid_t pid = -1;
            const auto result = posix_spawn (&pid, path.c_str(), &actions, &signals.attributes, argv, environ);
            posix_spawn_file_actions_destroy (&actions);
            close (control[1]);
            close (view[1]);

            if (result != 0)
            {
                close (control[0]);
                close (view[0]);
                return -1;
            }

            generation = ++lastGeneration;
            runs[identity] = { pid, control[0], generation, 1 };
            return view[0];
        }

        // One view of the run `generation` leaves; `endHelper` lets the run go
        // whoever else is connected.
        void disconnect (std::uint64_t generation, bool endHelper)
        {
            std::lock_guard<std::mutex> lock (mutex);
            auto it = std::find_if (runs.begin(), runs.end(), [generation] (const auto& run) { return run.second.generation == generation; });
            if (it == runs.end())
                return;   // that run was let go already
            if (--it->second.connections <= 0 || endHelper)
                letGo (it);
        }

        ~RunningHelpers()
        {
            std::lock_guard<std::mutex> lock (mutex);
            while (! runs.empty())
                letGo (runs.begin());
        }

    private:
        struct Run
        {
            pid_t pid;
            int controlFd;
            std::uint64_t generation;
            int connections;
        };

        // The reaper must outlive every run, so it is made first (and so ends last).
        RunningHelpers()  { HelperReaper::instance(); }

        // A new socket pair, one end sent to the helper (one byte and the
        // descriptor); the other end, or -1 when the helper is not there to take it.
        static int handOver (int controlFd)
        {
            int view[2];
            if (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, view) != 0)
                return -1;

            char byte = 'V';
            iovec data { &byte, 1 };
            alignas (cmsghdr) char space[CMSG_SPACE (sizeof (int))] {};
            msghdr message {};
            message.msg_iov = &data;
            message.msg_iovlen = 1;
            message.msg_control = space;
            message.msg_controllen = sizeof (space);
            auto* c = CMSG_FIRSTHDR (&message);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN (sizeof (int));
            std::memcpy (CMSG_DATA (c), &view[1], sizeof (int));

            ssize_t sent;
            do { sent = sendmsg (controlFd, &message, MSG_NOSIGNAL | MSG_DONTWAIT); } while (sent < 0 && errno == EINTR);
            close (view[1]);
            if (sent != 1)
            {
                close (view[0]);
                return -1;
            }
            return view[0];
        }

        // Closing the control socket is the helper's signal to quit; it tears its
        // views down in order so that the engine writes its storage first.
        void letGo (std::map<std::string, Run>::iterator it)
        {
            shutdown (it->second.controlFd, SHUT_RDWR);
            close (it->second.controlFd);
            HelperReaper::instance().add (it->second.pid);
            runs.erase (it);
        }

        std::mutex mutex;
        std::map<std::string, Run> runs;   // by helper identity, guarded by mutex
        std::uint64_t lastGeneration = 0;  // guarded by mutex
    };
}

//==============================================================================
// One registry of helpers for the whole host process. Each module of the
// trainer loaded in it (a VST3 and an LV2 are two, each with its own copy of
// this code) offers its registry under a C name; every module uses the one of
// the first module loaded, so that all views share one helper, one engine and
// one storage. The module whose registry is used is kept loaded until the
// process ends, since others call into it.
extern "C"
{
struct VantorelHelperRunsV1
{
    std::uint32_t size;   // of this record; later versions only add fields
    int (*connect) (const char* executable, std::uint64_t* generation);
    void (*disconnect) (std::uint64_t generation, int endHelper);
};

// Exported from the module, whatever its symbols' default visibility.
__attribute__ ((visibility ("default"))) const VantorelHelperRunsV1* vantorel_webview_helper_runs_v1();

const VantorelHelperRunsV1* vantorel_webview_helper_runs_v1()
{
    static const VantorelHelperRunsV1 runs {
        sizeof (VantorelHelperRunsV1),
        [] (const char* executable, std::uint64_t* generation) { return RunningHelpers::instance().connect (executable, *generation); },
        [] (std::uint64_t generation, int endHelper) { RunningHelpers::instance().disconnect (generation, endHelper != 0); },
    };
    return &runs;
}
}

namespace
{
    constexpr const char* runsSymbol = "vantorel_webview_helper_runs_v1";

    const VantorelHelperRunsV1& processRuns()
    {
        static const VantorelHelperRunsV1* chosen = []
        {
            // The loaded objects in load order (the program itself first); the
            // loader's lock is held meanwhile, so they are opened afterwards.
            std::vector<std::string> loaded;
            dl_iterate_phdr ([] (dl_phdr_info* info, size_t, void* names) -> int
            {
                if (info->dlpi_name != nullptr && info->dlpi_name[0] != 0)
                    static_cast<std::vector<std::string>*> (names)->push_back (info->dlpi_name);
                return 0;
            }, &loaded);

            for (const auto& name : loaded)
            {
                auto* handle = dlopen (name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
                if (handle == nullptr)
                    continue;
                using Offer = const VantorelHelperRunsV1* (*)();
                const auto offer = reinterpret_cast<Offer> (dlsym (handle, runsSymbol));
                const auto* runs = offer != nullptr ? offer() : nullptr;
                if (runs != nullptr && runs->size >= sizeof (VantorelHelperRunsV1))
                {
                    // Kept loaded for good: its views and others' may outlive its host's use of it.
                    dlopen (name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
                    dlclose (handle);
                    return runs;
                }
                dlclose (handle);
            }
            // A program with this code built in (the Standalone app, the tests).
            return vantorel_webview_helper_runs_v1();
        }();
        return *chosen;
    }
}

HelperProcess::~HelperProcess()
{
    stop();
}

bool HelperProcess::start (const juce::File& executable, std::function<void()> framesArrived)
{
    jassert (socketFd < 0);

    wakeFd = eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0)
        return false;

    socketFd = processRuns().connect (executable.getFullPathName().toRawUTF8(), &helperGeneration);
    if (socketFd < 0)
    {
        close (wakeFd);
        wakeFd = -1;
        return false;
    }

    fcntl (socketFd, F_SETFL, fcntl (socketFd, F_GETFL) | O_NONBLOCK);
    onFrames = std::move (framesArrived);
    stopping = false;
    goodbyeSeen = false;
    connected = true;
    thread = std::thread ([this] { run(); });
    return true;
}

void HelperProcess::send (wire::Kind kind, const wire::Writer& body)
{
    if (! connected.load())
        return;

    {
        std::lock_guard<std::mutex> lock (outLock);
        if (outgoing.size() > maxQueuedBytes)
            return;
        outgoing += body.frame (kind);
    }
    wake();
}

std::vector<HelperProcess::Frame> HelperProcess::takeFrames()
{
    std::vector<Frame> frames;
    bool wasFull = false;
    {
        std::lock_guard<std::mutex> lock (inLock);
        frames.swap (incoming);
        wasFull = incomingBytes >= maxIncomingBytes;
        incomingBytes = 0;
    }
    if (wasFull)
        wake();   // the I/O thread stopped reading; it may go on now
    return frames;
}

void HelperProcess::wake()
{
    if (wakeFd >= 0)
    {
        const uint64_t one = 1;
        [[maybe_unused]] auto n = write (wakeFd, &one, sizeof (one));
    }
}

void HelperProcess::stop (bool endHelper)
{
    if (socketFd < 0)
        return;

    stopping = true;
    wake();
    if (thread.joinable())
        thread.join();

    // A stream that ended without the helper's goodbye: the helper has gone.
    const bool helperGone = ! connected.load() && ! goodbyeSeen.load();

    shutdown (socketFd, SHUT_RDWR);
    close (socketFd);
    close (wakeFd);
    socketFd = wakeFd = -1;
    connected = false;

    processRuns().disconnect (helperGeneration, endHelper || helperGone ? 1 : 0);
}

void HelperProcess::run()
{
    wire::FrameSplitter splitter;
    std::string pending;        // taken from `outgoing`, not yet fully written
    std::size_t pendingStart = 0;
    std::vector<char> buffer (65536);

    auto finish = [this]
    {
        connected = false;
        if (onFrames)
            onFrames();
    };

    while (! stopping.load())
    {
        if (pendingStart == pending.size())
        {
            std::lock_guard<std::mutex> lock (outLock);
            pending.clear();
            pendingStart = 0;
            pending.swap (outgoing);
        }

        // While the message thread has not taken what came in, stop reading:
        // the socket's own buffer then holds the helper back.
        bool reading = false;
        {
            std::lock_guard<std::mutex> lock (inLock);
            reading = incomingBytes < maxIncomingBytes;
        }
        const auto socketEvents = (short) ((reading ? POLLIN : 0) | (pending.empty() ? 0 : POLLOUT));
        pollfd fds[2] = { { socketEvents != 0 ? socketFd : -1, socketEvents, 0 },
                          { wakeFd, POLLIN, 0 } };

        if (poll (fds, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            return finish();
        }

        if ((fds[1].revents & POLLIN) != 0)
        {
            uint64_t count;
            [[maybe_unused]] auto n = read (wakeFd, &count, sizeof (count));
        }

        if (! pending.empty() && (fds[0].revents & (reading ? POLLOUT : (POLLOUT | POLLHUP | POLLERR))) != 0)
        {
            while (pendingStart < pending.size())
            {
                const auto n = ::send (socketFd, pending.data() + pendingStart, pending.size() - pendingStart, MSG_NOSIGNAL);
                if (n > 0)
                    pendingStart += (std::size_t) n;
                else if (n < 0 && errno == EINTR)
                    continue;
                else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    break;
                else
                    return finish();
            }
        }

        if (reading && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
        {
            bool ended = false, any = false, full = false;

            while (! full)
            {
                const auto n = recv (socketFd, buffer.data(), buffer.size(), 0);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    break;
                if (n <= 0)
                {
                    ended = true;   // end of stream or a broken socket: the helper has gone
                    break;
                }

                splitter.append (buffer.data(), (std::size_t) n);

                std::lock_guard<std::mutex> lock (inLock);
                wire::Kind kind;
                std::string body;
                while (splitter.next (kind, body))
                {
                    if (kind == wire::Kind::goodbye)
                        goodbyeSeen = true;
                    incomingBytes += body.size() + 5;
                    incoming.emplace_back (kind, std::move (body));
                    framesReceived.fetch_add (1);
                    any = true;
                }
                full = incomingBytes >= maxIncomingBytes;
            }

            if (ended || splitter.isBroken())
                return finish();

            if (any && onFrames)
                onFrames();
        }
    }
}

} // namespace vantorel

#else

// Other platforms have no helper yet: the web view stays empty.
namespace vantorel
{
HelperProcess::~HelperProcess() = default;
bool HelperProcess::start (const juce::File&, std::function<void()>)  { return false; }
void HelperProcess::send (wire::Kind, const wire::Writer&)              {}
std::vector<HelperProcess::Frame> HelperProcess::takeFrames()           { return {}; }
void HelperProcess::stop (bool)                                         {}
void HelperProcess::run()                                                {}
void HelperProcess::wake()                                               {}
} // namespace vantorel

#endif

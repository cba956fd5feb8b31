// The helper process from the plug-in's side, with stand-in helpers (small shell
// scripts: the control socket is descriptor 3, the first view's socket 4) that
// misbehave in ways the real one might: flood the socket, take their time to
// quit, hang or die under views that share them, or inherit a host's odd signal
// state. No display needed.

#include <gtest/gtest.h>

#include "webview/HelperProcess.h"

#include <atomic>
#include <csignal>
#include <fstream>
#include <thread>
#include <unistd.h>

using vantorel::HelperProcess;
namespace wire = vantorel::wire;

namespace
{
// A scratch folder with an executable script in it, removed afterwards.
struct ScriptHelper
{
    explicit ScriptHelper (const juce::String& body)
    {
        folder.createDirectory();
        script.replaceWithText ("#!/bin/sh\n" + body + "\n", false, false, "\n");
        script.setExecutePermission (true);
    }

    ~ScriptHelper()  { folder.deleteRecursively(); }

    juce::File folder { juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("vantorel-helper-test-" + juce::String (getpid()) + "-" + juce::String (++counter)) };
    juce::File script { folder.getChildFile ("helper.sh") };
    static inline int counter = 0;
};

// The state letter of a process ('Z' for a zombie), or 0 once it is gone for good.
char processState (int pid)
{
    std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
    std::string line;
    std::getline (stat, line);
    const auto close = line.rfind (')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : 0;
}

long residentBytes()
{
    std::ifstream statm ("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * sysconf (_SC_PAGESIZE);
}

bool waitFor (const std::function<bool()>& done, int timeoutMs)
{
    for (int waited = 0; ! done(); waited += 5)
    {
        if (waited > timeoutMs)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return true;
}

TEST (HelperProcess, AHelperThatTakesItsTimeToQuitIsReapedOnceItEnds)
{
    // Like the real helper tearing WebKit down: it lingers after the socket closes.
    ScriptHelper helper ("echo $$ > \"$(dirname \"$0\")/pid\"\ncat <&4 >/dev/null\nsleep 0.3");
    HelperProcess process;
    ASSERT_TRUE (process.start (helper.script, [] {}));
    const auto pidFile = helper.folder.getChildFile ("pid");
    ASSERT_TRUE (waitFor ([&] { return pidFile.loadFileAsString().trim().getIntValue() > 0; }, 5000));
    const auto pid = pidFile.loadFileAsString().trim().getIntValue();

    process.stop();
    EXPECT_NE (processState (pid), 0) << "still shutting down when stop() returned";

    // Nothing else starts or stops a helper here, yet it must not stay a zombie.
    EXPECT_TRUE (waitFor ([&] { return processState (pid) == 0; }, 5000))
        << "the helper is left in state " << processState (pid);
}

TEST (HelperProcess, ViewsShareOneHelperThatGoesWithTheLastOrWhenOneLetsItGo)
{
    // Like the real helper, it lives as long as its control socket (descriptor 3).
    ScriptHelper helper ("echo $$ >> \"$(dirname \"$0\")/pids\"\nexec cat <&3 >/dev/null");
    const auto pidFile = helper.folder.getChildFile ("pids");
    auto pids = [&]
    {
        juce::Array<int> all;
        for (auto& line : juce::StringArray::fromLines (pidFile.loadFileAsString().trim()))
            if (line.getIntValue() > 0)
                all.add (line.getIntValue());
        return all;
    };

    // Two views, one helper; it stays while either is connected.
    HelperProcess first, second;
    ASSERT_TRUE (first.start (helper.script, [] {}));
    ASSERT_TRUE (waitFor ([&] { return pids().size() == 1; }, 5000));
    ASSERT_TRUE (second.start (helper.script, [] {}));
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    ASSERT_EQ (pids().size(), 1) << "a second view started a second helper";
    const auto shared = pids()[0];
    first.stop();
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    EXPECT_NE (processState (shared), 0) << "the helper left while a view was still connected";
    second.stop();
    EXPECT_TRUE (waitFor ([&] { return processState (shared) == 0; }, 5000)) << "the last view left, the helper stayed";

    // A view that finds the helper hung lets it go for everyone: the other view's
    // stream ends, and the next view starts a new helper.
    HelperProcess third, fourth, fifth;
    ASSERT_TRUE (third.start (helper.script, [] {}));
    ASSERT_TRUE (fourth.start (helper.script, [] {}));
    ASSERT_TRUE (waitFor ([&] { return pids().size() == 2; }, 5000));
    const auto hung = pids()[1];
    third.stop (true);
    EXPECT_TRUE (waitFor ([&] { return processState (hung) == 0; }, 5000));
    EXPECT_TRUE (waitFor ([&] { return ! fourth.isConnected(); }, 5000)) << "the other view was left on a helper that went";
    ASSERT_TRUE (fifth.start (helper.script, [] {}));
    ASSERT_TRUE (waitFor ([&] { return pids().size() == 3; }, 5000)) << "no new helper after the hung one";
    fourth.stop();   // belongs to the run let go: the new one is not touched
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    EXPECT_NE (processState (pids()[2]), 0);

    // A helper that dies: the view sees its stream end without a goodbye, and the
    // next start brings a new helper instead of handing a socket to a dead one.
    kill (pids()[2], SIGKILL);
    EXPECT_TRUE (waitFor ([&] { return ! fifth.isConnected(); }, 5000));
    fifth.stop();
    HelperProcess sixth;
    ASSERT_TRUE (sixth.start (helper.script, [] {}));
    EXPECT_TRUE (waitFor ([&] { return pids().size() == 4; }, 5000));
    sixth.stop();
    EXPECT_TRUE (waitFor ([&] { return processState (pids()[3]) == 0; }, 5000));
}

TEST (HelperProcess, AHelperThatNeitherQuitsNorHeedsSigtermIsKilledAfterItsGrace)
{
    // A wedged helper: it reads nothing, never sees its socket close, ignores SIGTERM.
    ScriptHelper helper ("echo $$ > \"$(dirname \"$0\")/pid\"\ntrap '' TERM\nwhile :; do sleep 0.05; done");
    HelperProcess process;
    ASSERT_TRUE (process.start (helper.script, [] {}));
    const auto pidFile = helper.folder.getChildFile ("pid");
    ASSERT_TRUE (waitFor ([&] { return pidFile.loadFileAsString().trim().getIntValue() > 0; }, 5000));
    const auto pid = pidFile.loadFileAsString().trim().getIntValue();

    const auto stopped = juce::Time::getMillisecondCounterHiRes();
    process.stop();
    std::this_thread::sleep_for (std::chrono::milliseconds (HelperProcess::termGraceMs + 300));
    EXPECT_NE (processState (pid), 0) << "SIGTERM alone ended it";
    ASSERT_TRUE (waitFor ([&] { return processState (pid) == 0; }, HelperProcess::killGraceMs + 2000))
        << "still there (state " << processState (pid) << ")";
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - stopped, HelperProcess::killGraceMs - 50.0);
}

TEST (HelperProcess, StartsWithNoBlockedOrIgnoredSignalsWhateverTheHostDid)
{
    // A host that blocks and ignores signals on the thread that opens the editor.
    sigset_t blocked, previousMask;
    sigemptyset (&blocked);
    sigaddset (&blocked, SIGTERM);
    sigaddset (&blocked, SIGCHLD);
    sigaddset (&blocked, SIGUSR1);
    pthread_sigmask (SIG_BLOCK, &blocked, &previousMask);
    auto previousTerm = std::signal (SIGTERM, SIG_IGN);
    auto previousChild = std::signal (SIGCHLD, SIG_IGN);

    ScriptHelper helper ("exec grep -E '^Sig(Blk|Ign)' /proc/self/status > \"$(dirname \"$0\")/signals\"");
    HelperProcess process;
    const bool started = process.start (helper.script, [] {});

    std::signal (SIGCHLD, previousChild);
    std::signal (SIGTERM, previousTerm);
    pthread_sigmask (SIG_SETMASK, &previousMask, nullptr);

    ASSERT_TRUE (started);
    const auto output = helper.folder.getChildFile ("signals");
    ASSERT_TRUE (waitFor ([&] { return output.loadFileAsString().contains ("SigIgn"); }, 5000));
    // Masks of signals 1 to 64 in hexadecimal. glibc keeps its two internal
    // signals (32 and 33) ignored across the spawn; those are no business of ours.
    const auto lines = juce::StringArray::fromLines (output.loadFileAsString());
    auto mask = [&] (const char* name)
    {
        for (auto& line : lines)
            if (line.startsWith (name))
                return (juce::uint64) line.fromFirstOccurrenceOf (":", false, false).trim().getHexValue64();
        return ~(juce::uint64) 0;
    };
    const juce::uint64 glibcInternal = (juce::uint64) 3 << 31;
    EXPECT_EQ (mask ("SigBlk"), 0u) << output.loadFileAsString();
    EXPECT_EQ (mask ("SigIgn") & ~glibcInternal, 0u) << output.loadFileAsString();
    process.stop();
}

TEST (HelperProcess, AFloodingHelperIsHeldBackUntilTheMessageThreadCatchesUp)
{
    // 24 frames of 4 MB each, as fast as the socket takes them, then wait for
    // the plug-in to close the socket.
    constexpr int frames = 24;
    wire::Writer w;
    w.str (std::string (4 * 1024 * 1024, 'x'));
    const auto frame = w.frame (wire::Kind::pageMessage);

    ScriptHelper helper ("i=0\nwhile [ $i -lt " + juce::String (frames) + " ]; do cat \"$(dirname \"$0\")/frame\"; i=$((i+1)); done >&4\n"
                         "cat <&4 >/dev/null");
    helper.folder.getChildFile ("frame").replaceWithData (frame.data(), frame.size());

    std::atomic<int> calls { 0 };
    HelperProcess process;
    const auto before = residentBytes();
    ASSERT_TRUE (process.start (helper.script, [&] { ++calls; }));

    // Nobody takes frames for a while: memory must stay near the bound. ThreadSanitizer
    // keeps four bytes of shadow for every byte in use, so there each queued byte costs five.
#if defined(__SANITIZE_THREAD__)
    constexpr long residentPerByte = 5;
#elif defined(__SANITIZE_ADDRESS__)
    constexpr long residentPerByte = 2;   // freed blocks wait in AddressSanitizer's quarantine
#else
    constexpr long residentPerByte = 1;
#endif
    const long allowed = residentPerByte * ((long) HelperProcess::maxIncomingBytes + 16 * 1024 * 1024);
    waitFor ([&] { return residentBytes() - before > 2 * allowed; }, 1500);
    EXPECT_LT (residentBytes() - before, allowed) << "frames piled up unread";

    // Taking frames lets the rest through, every one of them intact.
    int received = 0;
    EXPECT_TRUE (waitFor ([&]
    {
        for (auto& [kind, body] : process.takeFrames())
        {
            EXPECT_EQ (kind, wire::Kind::pageMessage);
            EXPECT_EQ (body.size(), frame.size() - 5);
            ++received;
        }
        return received == frames;
    }, 20000)) << received << " of " << frames << " frames";
    EXPECT_TRUE (process.isConnected());
    process.stop();
}
} // namespace

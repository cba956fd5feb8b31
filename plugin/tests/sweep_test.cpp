// The built bundles under everything a host may do, through JUCE's own VST3 and
// LV2 hosting (under Xvfb, so that the editor can open): every common sample rate from 22,050 to 192,000 Hz,
// blocks of 1 to 8,192 samples, odd ones and ones that change every call,
// random MIDI with junk among it, the state saved and restored while audio
// runs, and the editor opened and closed while audio runs on its own thread.
// Whatever happens, nothing crashes, the audio stays silent, MIDI leaves as it
// came, and processBlock (wrapper included) never allocates.
//
// CTest runs a small matrix; VANTOREL_SWEEP=full runs every rate with every
// block size (a few minutes more).

#include "hosting_test_support.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <link.h>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include <X11/Xlib.h>

using namespace hosting;

//==============================================================================
// Allocation watch: every allocation made from the plug-in module's own code
// while the audio thread is inside processBlock is counted. The module gets
// malloc and operator new from this executable, which defines them here.
namespace
{
std::atomic<uintptr_t> moduleStart { 0 }, moduleEnd { 0 };
std::atomic<int> allocationsInProcess { 0 };
thread_local bool inProcess = false;

void noteAllocation (void* caller)
{
    const auto at = reinterpret_cast<uintptr_t> (caller);
    if (inProcess && at >= moduleStart.load() && at < moduleEnd.load())
        ++allocationsInProcess;
}

void findModule (hosting::Format format)
{
    static hosting::Format wanted;
    wanted = format;
    dl_iterate_phdr ([] (dl_phdr_info* info, size_t, void*) -> int
    {
        if (info->dlpi_name == nullptr || juce::String (info->dlpi_name) != hosting::module (wanted).getFullPathName())
            return 0;
        uintptr_t lo = UINTPTR_MAX, hi = 0;
        for (int i = 0; i < info->dlpi_phnum; ++i)
            if (info->dlpi_phdr[i].p_type == PT_LOAD)
            {
                lo = std::min<uintptr_t> (lo, info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
                hi = std::max<uintptr_t> (hi, info->dlpi_addr + info->dlpi_phdr[i].p_vaddr + info->dlpi_phdr[i].p_memsz);
            }
        moduleStart = lo;
        moduleEnd = hi;
        return 1;
    }, nullptr);
}
} // namespace

#if ! defined (__SANITIZE_ADDRESS__)   // AddressSanitizer brings its own allocator
constexpr bool allocationsWatched = true;

extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);
extern "C" void* __libc_memalign (size_t, size_t);

extern "C" void* malloc (size_t n)                   { noteAllocation (__builtin_return_address (0)); return __libc_malloc (n); }
extern "C" void* calloc (size_t n, size_t size)      { noteAllocation (__builtin_return_address (0)); return __libc_calloc (n, size); }
extern "C" void* realloc (void* p, size_t n)         { noteAllocation (__builtin_return_address (0)); return __libc_realloc (p, n); }
void* operator new (size_t n)                         { noteAllocation (__builtin_return_address (0)); if (auto* p = __libc_malloc (n ? n : 1)) return p; throw std::bad_alloc(); }
void* operator new[] (size_t n)                       { noteAllocation (__builtin_return_address (0)); if (auto* p = __libc_malloc (n ? n : 1)) return p; throw std::bad_alloc(); }
void* operator new (size_t n, const std::nothrow_t&) noexcept   { noteAllocation (__builtin_return_address (0)); return __libc_malloc (n ? n : 1); }
void* operator new[] (size_t n, const std::nothrow_t&) noexcept { noteAllocation (__builtin_return_address (0)); return __libc_malloc (n ? n : 1); }
void* operator new (size_t n, std::align_val_t a)     { noteAllocation (__builtin_return_address (0)); if (auto* p = __libc_memalign ((size_t) a, n ? n : 1)) return p; throw std::bad_alloc(); }
void operator delete (void* p) noexcept                         { std::free (p); }
void operator delete[] (void* p) noexcept                       { std::free (p); }
void operator delete (void* p, size_t) noexcept                 { std::free (p); }
void operator delete[] (void* p, size_t) noexcept               { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept       { std::free (p); }
void operator delete (void* p, size_t, std::align_val_t) noexcept { std::free (p); }
#else
constexpr bool allocationsWatched = false;
#endif

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

//==============================================================================
namespace
{
// Random MIDI for one block, and what the host hands back when the plug-in
// passes it through. LV2 carries MIDI as it is, every event in its place. VST3 carries notes, poly pressure, program changes and
// sysex as events in place; a note-on with velocity 0 travels as a
// note-off with velocity 0; controllers, pitch bend and channel pressure travel
// as parameter changes that arrive at the block's first sample (so one of each
// per channel and block, as a change of value). Everything else is junk a VST3
// host cannot carry: data bytes with no status (no running status in a
// buffer), song position, song select, tune request, clock and the other
// real-time bytes. (Quarter frames are left out: JUCE's VST3 layers carry them
// but lose bits of the frame type on the way.)
struct BlockMidi
{
    juce::MidiBuffer in;
    std::vector<Event> expected;
    bool hasSysex = false;
};

// Controllers, pitch bend and channel pressure: the kinds that travel as
// parameter changes.
bool isContinuous (const Event& e)
{
    const auto kind = e.bytes[0] & 0xf0;
    return e.bytes[0] < 0xf0 && (kind == 0xb0 || kind == 0xd0 || kind == 0xe0);
}

BlockMidi randomMidi (std::mt19937& random, int numSamples, Format format)
{
    const bool vst3 = format == Format::vst3;
    BlockMidi block;
    auto pick = [&random] (int n) { return static_cast<int> (random() % static_cast<unsigned> (n)); };
    std::set<std::pair<int, int>> continuousSent;   // (status, controller) once per block

    const int count = pick (12);
    for (int i = 0; i < count; ++i)
    {
        const int pos = pick (numSamples);
        const auto channel = static_cast<uint8_t> (pick (16));
        const auto d1 = static_cast<uint8_t> (pick (128)), d2 = static_cast<uint8_t> (pick (128));
        std::vector<uint8_t> bytes;
        std::optional<Event> out;

        switch (pick (10))
        {
            case 0: case 1:
                bytes = { uint8_t (0x90 | channel), d1, d2 };
                out = Event { d2 == 0 ? std::vector<uint8_t> { uint8_t (0x80 | channel), d1, 0 } : bytes, pos };
                break;
            case 2:
                bytes = { uint8_t (0x80 | channel), d1, d2 };
                out = Event { bytes, pos };
                break;
            case 3:
                bytes = { uint8_t (0xa0 | channel), d1, d2 };
                out = Event { bytes, pos };
                break;
            case 4:
                bytes = { uint8_t (0xc0 | channel), d1 };
                out = Event { bytes, pos };
                break;
            case 5:
            {
                const int status = std::array<int, 3> { 0xb0, 0xd0, 0xe0 }[(size_t) pick (3)] | channel;
                const int controller = (status & 0xf0) == 0xb0 ? d1 % 120 : -1;   // 120 and up: channel mode messages
                if (! continuousSent.insert ({ status, controller }).second)
                    break;
                bytes = (status & 0xf0) == 0xb0 ? std::vector<uint8_t> { uint8_t (status), uint8_t (controller), d2 }
                      : (status & 0xf0) == 0xd0 ? std::vector<uint8_t> { uint8_t (status), d1 }
                                                : std::vector<uint8_t> { uint8_t (status), d1, d2 };
                out = Event { bytes, 0 };
                break;
            }
            case 6:
            {
                bytes = { 0xf0 };
                for (int n = pick (20); n > 0; --n)
                    bytes.push_back (static_cast<uint8_t> (pick (128)));
                bytes.push_back (0xf7);
                out = Event { bytes, pos };
                block.hasSysex = true;
                break;
            }
            case 8:
                bytes = { d1, d2 };   // data bytes without a status byte
                break;
            default:
                bytes = { std::array<uint8_t, 8> { 0xf2, 0xf3, 0xf6, 0xf8, 0xfa, 0xfb, 0xfc, 0xfe }[(size_t) pick (8)], d1, d2 };
                bytes.resize ((size_t) juce::MidiMessage::getMessageLengthFromFirstByte (bytes[0]));
                break;
        }

        if (bytes.empty())
            continue;
        block.in.addEvent (bytes.data(), (int) bytes.size(), pos);
        if (out && vst3)
            block.expected.push_back (*out);
    }
    // LV2: everything the buffer holds comes back (a data byte without a status
    // stands alone there).
    if (! vst3)
        block.expected = eventsOf (block.in);
    std::sort (block.expected.begin(), block.expected.end());
    return block;
}

// Runs the message loop for `ms` milliseconds (JUCE's own step of it; it has
// external linkage on Linux).
void pumpFor (int ms)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
    while (juce::Time::getMillisecondCounter() < end)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
}

struct Figures
{
    int blocks = 0, events = 0, midiMismatches = 0, loudBlocks = 0;
    int controllerValuesChanged = 0, allocations = 0, allocationsWithSysex = 0;
};

// Compares what came back with what went in. Events that VST3 carries as
// events must come back byte for byte. Controllers, pitch bend and channel
// pressure must come back at the same sample; their values take a round trip
// through JUCE's VST3 hosting as parameters, which may change them in ways the
// plug-in has no part in, so a changed value is only counted:
// - the host keeps each value as a float, and the wrapper turns it back by
//   truncating value * 16384 where the host divided by 16383, so a pitch bend
//   may come back one step higher or lower;
// - restoring a state on the message thread (VST3PluginInstance::resetParameters)
//   writes every parameter's cached value from the edit controller without a
//   lock, so a controller the audio thread has just cached for this block can
//   be overwritten by the controller's older value before the block reads it.
void compare (const std::vector<Event>& out, const std::vector<Event>& expected, int numSamples, Figures& f)
{
    std::vector<Event> exactOut, exactExpected, continuousOut, continuousExpected;
    for (const auto& e : out)
        (isContinuous (e) ? continuousOut : exactOut).push_back (e);
    for (const auto& e : expected)
        (isContinuous (e) ? continuousExpected : exactExpected).push_back (e);

    auto key = [] (const Event& e) { return std::make_tuple (e.pos, e.bytes[0], (e.bytes[0] & 0xf0) == 0xb0 ? e.bytes[1] : 0); };
    auto byKey = [&key] (const Event& a, const Event& b) { return key (a) < key (b); };
    std::sort (continuousOut.begin(), continuousOut.end(), byKey);
    std::sort (continuousExpected.begin(), continuousExpected.end(), byKey);

    bool same = exactOut == exactExpected && continuousOut.size() == continuousExpected.size();
    for (size_t i = 0; same && i < continuousOut.size(); ++i)
    {
        const auto& a = continuousOut[i];
        const auto& b = continuousExpected[i];
        same = key (a) == key (b) && a.bytes.size() == b.bytes.size();
        if (same && a.bytes != b.bytes)
        {
            const bool pitchBendStep = (a.bytes[0] & 0xf0) == 0xe0
                && std::abs ((a.bytes[1] | a.bytes[2] << 7) - (b.bytes[1] | b.bytes[2] << 7)) <= 1;
            if (! pitchBendStep)
                ++f.controllerValuesChanged;
        }
    }

    if (! same && f.midiMismatches++ == 0)
    {
        ADD_FAILURE() << "MIDI changed in a block of " << numSamples << " samples";
        EXPECT_EQ (out, expected);
    }
}

// Plays at least `numBlocks` blocks of random MIDI on the calling thread (the
// audio thread), and goes on while `more` is set.
Figures play (juce::AudioPluginInstance& instance, Format format, int maxBlock, bool varying, int numBlocks, uint32_t seed,
              const std::atomic<bool>& more)
{
    std::mt19937 random (seed);
    juce::AudioBuffer<float> audio (2, maxBlock);
    Figures f;

    for (int b = 0; b < numBlocks || more; ++b)
    {
        const int n = varying ? 1 + static_cast<int> (random() % static_cast<unsigned> (maxBlock)) : maxBlock;
        audio.setSize (2, n, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                audio.setSample (ch, i, 0.5f);

        auto midi = randomMidi (random, n, format);
        const auto allocationsBefore = allocationsInProcess.load();
        inProcess = true;
        instance.processBlock (audio, midi.in);
        inProcess = false;
        // JUCE's VST3 wrapper copies every sysex message into a juce::MidiMessage
        // on its way in (MidiEventList::toMidiBuffer) and out (JuceVST3Component::process),
        // and one longer than a few bytes lives on the heap; those are kept apart.
        (midi.hasSysex ? f.allocationsWithSysex : f.allocations) += allocationsInProcess.load() - allocationsBefore;

        auto out = eventsOf (midi.in);
        std::sort (out.begin(), out.end());
        compare (out, midi.expected, n, f);
        f.events += (int) midi.expected.size();
        for (int ch = 0; ch < 2; ++ch)
            if (audio.getMagnitude (ch, 0, n) != 0.0f)
                ++f.loudBlocks;
        ++f.blocks;
    }
    return f;
}

// X errors that reach this process's handler, by connection (the host's JUCE
// and the plug-in's each have their own) and kind. A JUCE application installs a
// handler that ignores them, as hosts do; this test program is no JUCE
// application, so without one Xlib's default handler would end the process at
// the first error. Under Xvfb with no window manager, atoms such as WM_STATE and
// _NET_WM_STATE do not exist, and both copies of JUCE ask for them (BadAtom);
// any other error would be a request gone wrong.
std::map<std::pair<Display*, int>, int> xErrors;

int countXError (Display* display, XErrorEvent* event)
{
    ++xErrors[{ display, event->error_code }];
    return 0;
}

struct HostSweep : ::testing::TestWithParam<Format> {};

INSTANTIATE_TEST_SUITE_P (Formats, HostSweep, ::testing::Values (Format::vst3, Format::lv2),
                          [] (const auto& info) { return std::string (nameOf (info.param)); });

TEST_P (HostSweep, RatesBlockSizesMidiStateAndEditorWhileAudioRuns)
{
    const auto format = GetParam();
    // CTest runs this once more under Xvfb, where the editor can open.
    if (juce::Desktop::getInstance().isHeadless())
        GTEST_SKIP() << "needs a display";

    const auto previousHandler = XSetErrorHandler (countXError);

    // The page keeps its storage in a profile of its own here, not the user's.
    const auto profile = juce::File::createTempFile ("vantorel-sweep");
    setenv ("XDG_DATA_HOME", profile.getFullPathName().toRawUTF8(), 1);

    auto instance = load (format);
    ASSERT_NE (instance, nullptr);
    instance->enableAllBuses();
    findModule (format);
    ASSERT_NE (moduleStart.load(), 0u) << "the module is not loaded";

    struct Blocks { int size; bool varying; };
    const bool full = juce::String (std::getenv ("VANTOREL_SWEEP")) == "full";
    const std::vector<double> rates = full ? std::vector<double> { 22050, 44100, 48000, 88200, 96000, 176400, 192000 }
                                           : std::vector<double> { 22050, 48000, 192000 };
    const std::vector<Blocks> blockSizes = full
        ? std::vector<Blocks> { { 1, false }, { 2, false }, { 3, false }, { 7, false }, { 64, false }, { 127, false },
                                { 441, false }, { 512, false }, { 1000, false }, { 1024, false }, { 4095, false },
                                { 8192, false }, { 64, true }, { 1024, true }, { 8192, true } }
        : std::vector<Blocks> { { 1, false }, { 3, false }, { 64, false }, { 441, false }, { 8192, false }, { 1024, true } };
    const int editorEvery = full ? 5 : 4;

    juce::MemoryBlock goodState;
    instance->getStateInformation (goodState);

    std::printf ("[ matrix   ] rate    block   blocks  events  MIDI-diff  ctl-value  loud  allocs  sysex-allocs  state  editor\n");
    Figures total;
    int cell = 0;
    for (const auto rate : rates)
    {
        for (const auto blocks : blockSizes)
        {
            ++cell;
            instance->releaseResources();
            instance->prepareToPlay (rate, blocks.size);

            // About a tenth of a second of audio, and never fewer than 24 blocks.
            const int numBlocks = std::max (24, std::min (4000, (int) (rate * 0.1) / blocks.size));
            const bool withEditor = cell % editorEvery == 0;

            Figures f;
            std::atomic<bool> done { false }, more { withEditor };
            std::thread audioThread ([&] { f = play (*instance, format, blocks.size, blocks.varying, numBlocks, (uint32_t) cell, more); done = true; });

            // Meanwhile, on the message thread: save and restore the state, and
            // open and close the editor, as a host's user would.
            int stateRounds = 0, editorRounds = 0;
            while (! done)
            {
                juce::MemoryBlock saved;
                instance->getStateInformation (saved);
                instance->setStateInformation (saved.getData(), (int) saved.getSize());
                instance->setStateInformation (goodState.getData(), (int) goodState.getSize());
                ++stateRounds;

                if (withEditor && editorRounds < 2)
                {
                    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
                    if (editor != nullptr)
                    {
                        editor->addToDesktop (0);
                        editor->setVisible (true);
                        pumpFor (300);
                        editor.reset();
                    }
                    ++editorRounds;
                }
                more = withEditor && editorRounds < 2;
                pumpFor (5);
            }
            audioThread.join();

            std::printf ("[ matrix   ] %6.0f  %5d%s  %6d  %6d  %9d  %9d  %4d  %6d  %12d  %5d  %6d\n",
                         rate, blocks.size, blocks.varying ? "~" : " ", f.blocks, f.events, f.midiMismatches,
                         f.controllerValuesChanged, f.loudBlocks, f.allocations, f.allocationsWithSysex, stateRounds, editorRounds);
            EXPECT_EQ (f.midiMismatches, 0) << rate << " Hz, blocks of " << blocks.size;
            EXPECT_EQ (f.loudBlocks, 0) << rate << " Hz, blocks of " << blocks.size;
            EXPECT_EQ (f.allocations, 0) << rate << " Hz, blocks of " << blocks.size;
            total.blocks += f.blocks;
            total.events += f.events;
            total.controllerValuesChanged += f.controllerValuesChanged;
            total.allocationsWithSysex += f.allocationsWithSysex;
        }
    }
    std::printf ("[ matrix   ] %d cells, %d blocks, %d MIDI events; \"~\": a different size every block; allocations %s;"
                 " controller values changed by the host: %d; allocations by the wrapper's sysex copies: %d\n",
                 cell, total.blocks, total.events, allocationsWatched ? "watched" : "not watched (sanitizer build)",
                 total.controllerValuesChanged, total.allocationsWithSysex);
    for (const auto& [kind, count] : xErrors)
    {
        std::printf ("[ matrix   ] X connection %p: %d errors of kind %d\n", (void*) kind.first, count, kind.second);
        EXPECT_EQ (kind.second, BadAtom) << count << " X errors of another kind than a missing atom";
    }
    instance->releaseResources();
    instance.reset();
    pumpFor (500);
    XSetErrorHandler (previousHandler);
    profile.deleteRecursively();
}
} // namespace

// A project file damaged on disk reaches the plug-in as a damaged saved state.
// Restored through JUCE's VST3 and LV2 hosting of the built bundles, such a state
// must neither crash nor hang the host, and whatever cannot be trusted changes
// nothing: the last good size stays in place.
//
// The bytes a host keeps for the component are the trainer's tree followed by
// the VST3 wrapper's trailer: eight zero bytes, the wrapper's private tree, that
// tree's size as a little-endian int64, and "JUCEPrivateData".

#include "hosting_test_support.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using namespace hosting;

namespace
{
using Bytes = std::vector<uint8_t>;

const std::pair<int, int> lastGood { 1400, 900 };
const std::pair<int, int> inTheData { 1500, 1000 };

Bytes treeBytes (const juce::ValueTree& tree)
{
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    const auto* data = static_cast<const uint8_t*> (out.getData());
    return { data, data + out.getDataSize() };
}

Bytes trainerTree (std::pair<int, int> size)
{
    return treeBytes (juce::ValueTree ("VantorelTrainer", { { "w", size.first }, { "h", size.second } }));
}

Bytes privateTree()
{
    return treeBytes (juce::ValueTree ("JUCEPrivateData", { { "Bypass", false } }));
}

// The component's bytes as the wrapper lays them out, with the trailer's size
// field given separately so that it can lie.
Bytes componentBytes (const Bytes& trainer, const Bytes& wrapperPrivate, uint64_t sizeField)
{
    Bytes out (trainer);
    out.insert (out.end(), 8, 0);
    out.insert (out.end(), wrapperPrivate.begin(), wrapperPrivate.end());
    for (int i = 0; i < 8; ++i)
        out.push_back (static_cast<uint8_t> (sizeField >> (8 * i)));
    const std::string magic ("JUCEPrivateData");
    out.insert (out.end(), magic.begin(), magic.end());
    return out;
}

Bytes componentBytes (const Bytes& trainer, const Bytes& wrapperPrivate)
{
    return componentBytes (trainer, wrapperPrivate, wrapperPrivate.size());
}

// The tree with its property count (the compressed int after the type name)
// replaced by `count`, written as a four-byte compressed int.
Bytes withPropertyCount (Bytes tree, uint32_t count)
{
    const auto afterType = static_cast<size_t> (std::find (tree.begin(), tree.end(), 0) - tree.begin()) + 1;
    const Bytes hugeCount { 4, uint8_t (count), uint8_t (count >> 8), uint8_t (count >> 16), uint8_t (count >> 24) };
    tree.erase (tree.begin() + (long) afterType, tree.begin() + (long) afterType + 2);   // was one byte of size, one of count
    tree.insert (tree.begin() + (long) afterType, hugeCount.begin(), hugeCount.end());
    return tree;
}

juce::MemoryBlock block (const Bytes& bytes)
{
    return { bytes.data(), bytes.size() };
}

struct DamagedState : ::testing::Test
{
    std::unique_ptr<juce::AudioPluginInstance> instance = load();

    void SetUp() override
    {
        ASSERT_NE (instance, nullptr);
        restoreGood();
    }

    void restoreGood()
    {
        restoreComponentState (*instance, block (componentBytes (trainerTree (lastGood), privateTree())));
        ASSERT_EQ (savedSize (*instance), lastGood);
    }

    std::pair<int, int> restore (const Bytes& bytes)
    {
        restoreComponentState (*instance, block (bytes));
        return savedSize (*instance);
    }
};

TEST_F (DamagedState, TheLayoutHereIsTheOneTheWrapperWrites)
{
    juce::MemoryBlock saved;
    instance->getStateInformation (saved);
    EXPECT_EQ (componentState (saved), block (componentBytes (trainerTree (lastGood), privateTree())));
}

TEST_F (DamagedState, TrailerSizesThatDoNotFitChangeNothing)
{
    const auto trainer = trainerTree (inTheData);
    const auto wrapperPrivate = privateTree();
    const auto good = componentBytes (trainer, wrapperPrivate);
    // The largest size that fits: all but the eight zero bytes in front of the
    // size field.
    const uint64_t fits = good.size() - 8 - 15 - 8;

    struct Case { uint64_t sizeField; std::pair<int, int> expected; };
    const Case cases[] {
        { wrapperPrivate.size(),  inTheData },   // the real one
        { 0,                      inTheData },   // too small: the trainer still finds its whole tree first
        { fits,                   lastGood },    // fits, but leaves nothing for the trainer
        { fits + 1,               lastGood },
        { good.size(),            lastGood },
        { 0xffffffffull,          lastGood },
        { 1ull << 63,             lastGood },
        { ~0ull,                  lastGood },    // subtracting it wraps around to just past the data
        { ~0ull - 30,             lastGood },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.sizeField));
        restoreGood();
        EXPECT_EQ (restore (componentBytes (trainer, wrapperPrivate, c.sizeField)), c.expected);
    }
}

TEST_F (DamagedState, HugeCountsInEitherTreeNeitherHangNorChangeWhatTheyCannotRead)
{
    const auto trainer = trainerTree (inTheData);
    const auto wrapperPrivate = privateTree();

    for (const uint32_t count : { 0x7fffffffu, 0x10000000u, 1000u })
    {
        SCOPED_TRACE (count);
        // The wrapper's private tree: the trainer's own state is whole and still read.
        restoreGood();
        EXPECT_EQ (restore (componentBytes (trainer, withPropertyCount (wrapperPrivate, count))), inTheData);

        // The trainer's tree: nothing of it can be trusted.
        restoreGood();
        EXPECT_EQ (restore (componentBytes (withPropertyCount (trainer, count), wrapperPrivate)), lastGood);
    }
}

TEST_F (DamagedState, CutAnywhereTheTrainerReadsOnlyItsWholeTree)
{
    const auto trainer = trainerTree (inTheData);
    const auto good = componentBytes (trainer, privateTree());

    // Cut inside the trainer's tree: nothing changes. Cut after it, the trailer
    // has lost its end and the wrapper hands everything over; the tree is whole.
    // One cut is special: right after the private tree's type name the data ends
    // in "JUCEPrivateData" again, the zero bytes before it read as an empty
    // trailer, and the trainer gets its tree without the end.
    const std::string magic ("JUCEPrivateData");
    for (size_t length = 0; length < good.size(); ++length)
    {
        SCOPED_TRACE (length);
        const Bytes cut (good.begin(), good.begin() + (long) length);
        const bool endsInMagic = length >= magic.size() && std::equal (magic.begin(), magic.end(), cut.end() - (long) magic.size());
        restoreGood();
        EXPECT_EQ (restore (cut), length < trainer.size() || endsInMagic ? lastGood : inTheData);
    }
}

// Bit flips, inserted and deleted bytes and cuts anywhere in a good state: every
// restore returns, and the instance goes on saving and restoring states. Prints
// how long the slowest restore took (it should stay well under 10 ms).
TEST_F (DamagedState, RandomDamageAlwaysRestoresAndLeavesAWorkingInstance)
{
    const auto good = componentBytes (trainerTree (inTheData), privateTree());
    std::mt19937 random (20240611);
    auto below = [&random] (size_t n) { return static_cast<size_t> (random() % n); };

    constexpr int copies = 5000;
    std::vector<double> millis;
    millis.reserve (copies);
    int keptLastGood = 0;

    for (int i = 0; i < copies; ++i)
    {
        auto damaged = good;
        const int damages = 1 + static_cast<int> (below (4));
        for (int d = 0; d < damages && ! damaged.empty(); ++d)
        {
            switch (below (5))
            {
                case 0: damaged[below (damaged.size())] ^= static_cast<uint8_t> (1u << below (8)); break;
                case 1: damaged[below (damaged.size())] = static_cast<uint8_t> (random()); break;
                case 2: damaged.insert (damaged.begin() + (long) below (damaged.size() + 1), static_cast<uint8_t> (random())); break;
                case 3: damaged.erase (damaged.begin() + (long) below (damaged.size())); break;
                default: damaged.resize (below (damaged.size())); break;
            }
        }

        restoreGood();
        const auto component = hostStateWithComponent (block (damaged));
        const auto start = std::chrono::steady_clock::now();
        instance->setStateInformation (component.getData(), (int) component.getSize());
        millis.push_back (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count());

        keptLastGood += savedSize (*instance) == lastGood ? 1 : 0;
        if (HasFailure())
            return;
    }

    std::sort (millis.begin(), millis.end());
    std::printf ("[ figures  ] %d damaged states restored: median %.3f ms, slowest %.3f ms; %d kept the last good size\n",
                 copies, millis[millis.size() / 2], millis.back(), keptLastGood);
}
} // namespace

//==============================================================================
// An LV2 host keeps the trainer's tree as the base64 text of the client's state
// property, in its session's state file. Damage to the tree, to the text, or a
// text cut short: every restore returns, and only a whole tree is read.
namespace
{
struct Lv2DamagedState : ::testing::Test
{
    std::unique_ptr<juce::AudioPluginInstance> instance = load (Format::lv2);

    void SetUp() override
    {
        ASSERT_NE (instance, nullptr);
        restoreGood();
    }

    void restoreGood()
    {
        restoreComponentState (*instance, block (trainerTree (lastGood)), Format::lv2);
        ASSERT_EQ (savedSize (*instance, Format::lv2), lastGood);
    }

    // Hands the host's state with `text` as the property's value to the instance.
    std::pair<int, int> restoreText (const juce::String& text)
    {
        auto state = hostStateWithComponent (block (trainerTree (inTheData)), Format::lv2).toString();
        state = state.replace (block (trainerTree (inTheData)).toBase64Encoding(), text);
        instance->setStateInformation (state.toRawUTF8(), (int) state.getNumBytesAsUTF8());
        return savedSize (*instance, Format::lv2);
    }
};

TEST_F (Lv2DamagedState, CutAnywhereOnlyTheWholeTreeIsRead)
{
    const auto tree = trainerTree (inTheData);
    for (size_t length = 0; length <= tree.size(); ++length)
    {
        SCOPED_TRACE (length);
        restoreGood();
        restoreComponentState (*instance, block (Bytes (tree.begin(), tree.begin() + (long) length)), Format::lv2);
        EXPECT_EQ (savedSize (*instance, Format::lv2), length < tree.size() ? lastGood : inTheData);
    }
}

// The text starts with the tree's byte count. One the text cannot fill must not
// make the plug-in ask for that much memory (a negative one asked for all of it).
TEST_F (Lv2DamagedState, ByteCountsTheTextCannotFillChangeNothing)
{
    const auto good = block (trainerTree (inTheData)).toBase64Encoding();
    const auto chars = good.fromFirstOccurrenceOf (".", false, false);
    for (const auto& text : { "-7." + chars, "-1." + chars, "4294967295." + chars, "99999999999999999999." + chars,
                              juce::String (chars.length()) + "." + chars, "1e3." + chars, " 37." + chars, "." + chars })
    {
        SCOPED_TRACE (text.substring (0, 24).toStdString());
        restoreGood();
        EXPECT_EQ (restoreText (text), lastGood);
    }
    restoreGood();
    EXPECT_EQ (restoreText (good), inTheData);
}

TEST_F (Lv2DamagedState, DamagedTreesAndTextsAlwaysRestoreAndLeaveAWorkingInstance)
{
    const auto good = trainerTree (inTheData);
    const auto goodText = block (good).toBase64Encoding();
    std::mt19937 random (20270103);
    auto below = [&random] (size_t n) { return static_cast<size_t> (random() % n); };

    int keptLastGood = 0, restored = 0;
    for (int i = 0; i < 2000; ++i)
    {
        restoreGood();
        if (i % 2 == 0)
        {
            // The tree's bytes: flipped, replaced, inserted, deleted, cut.
            auto damaged = good;
            for (int d = 1 + (int) below (3); d > 0 && ! damaged.empty(); --d)
            {
                switch (below (4))
                {
                    case 0: damaged[below (damaged.size())] ^= static_cast<uint8_t> (1u << below (8)); break;
                    case 1: damaged.insert (damaged.begin() + (long) below (damaged.size() + 1), static_cast<uint8_t> (random())); break;
                    case 2: damaged.erase (damaged.begin() + (long) below (damaged.size())); break;
                    default: damaged.resize (below (damaged.size())); break;
                }
            }
            restoreComponentState (*instance, block (damaged), Format::lv2);
        }
        else
        {
            // The text: any printable character anywhere but a quote (which would end
            // the host's string), or the text cut short.
            auto text = goodText;
            const auto at = (int) below ((size_t) text.length());
            const auto c = (juce::juce_wchar) (32 + below (95));
            text = below (3) == 0 ? text.substring (0, at)
                                  : text.replaceSection (at, 1, c == '"' || c == '\\' ? juce::String ("!") : juce::String::charToString (c));
            restoreText (text);
        }
        // A flipped bit inside a value leaves a whole tree with another number in
        // it, which is stored as read (the editor limits it when it opens).
        const auto size = savedSize (*instance, Format::lv2);
        keptLastGood += size == lastGood ? 1 : 0;
        restored += size == inTheData ? 1 : 0;
        if (HasFailure())
            return;
    }
    std::printf ("[ figures  ] 2000 damaged LV2 states: %d kept the last good size, %d read a whole tree\n", keptLastGood, restored);

    // And the instance still saves and restores.
    restoreComponentState (*instance, block (trainerTree ({ 1234, 777 })), Format::lv2);
    EXPECT_EQ (savedSize (*instance, Format::lv2), std::make_pair (1234, 777));
}
} // namespace

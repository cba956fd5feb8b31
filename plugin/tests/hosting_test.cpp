// Loads "Vantorel Trainer.vst3" and "VantorelTrainer.lv2" (the built bundles, or
// the installed ones that VANTOREL_VST3_BUNDLE and VANTOREL_LV2_BUNDLE name)
// through JUCE's own VST3 and LV2 hosting and plays blocks through them, as a
// host would. Needs no display.
#include <gtest/gtest.h>

#include "hosting_test_support.h"

#include <algorithm>

using namespace hosting;

struct Hosting : ::testing::TestWithParam<Format> {};

INSTANTIATE_TEST_SUITE_P (Formats, Hosting, ::testing::Values (Format::vst3, Format::lv2),
                          [] (const auto& info) { return std::string (nameOf (info.param)); });

TEST_P (Hosting, DescribesTheTrainer)
{
    const auto format = GetParam();
    EXPECT_EQ (bundle (format).getFileName(), format == Format::vst3 ? "Vantorel Trainer.vst3" : "VantorelTrainer.lv2");
    ASSERT_TRUE (bundle (format).isDirectory());

    const auto d = describe (format);
    EXPECT_EQ (d.pluginFormatName, nameOf (format));
    EXPECT_EQ (d.name, "Vantorel Trainer");
    EXPECT_EQ (d.manufacturerName, "Vantorel");
    // JUCE's LV2 hosting reads no version from the description (dsp.ttl has it:
    // the LV2 bundle tests check it there).
    EXPECT_EQ (d.version, format == Format::vst3 ? "0.2.0" : "");
    EXPECT_TRUE (d.isInstrument);
    EXPECT_EQ (d.numInputChannels, 0);
    EXPECT_EQ (d.numOutputChannels, 2);
}

TEST_P (Hosting, InstanceTakesAndGivesMidiWithOneStereoOutput)
{
    auto instance = load (GetParam());
    ASSERT_NE (instance, nullptr);
    EXPECT_TRUE (instance->acceptsMidi());
    EXPECT_TRUE (instance->producesMidi());
    EXPECT_EQ (instance->getBusCount (true), 0);
    ASSERT_EQ (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (instance->getChannelLayoutOfBus (false, 0), juce::AudioChannelSet::stereo());
}

TEST_P (Hosting, PassesMidiThroughAndStaysSilent)
{
    const auto format = GetParam();
    auto instance = load (format);
    ASSERT_NE (instance, nullptr);
    instance->enableAllBuses();
    instance->prepareToPlay (48000.0, 512);

    // LV2 carries MIDI as it is. VST3 carries no raw MIDI: notes travel as note
    // events, so a note-on with velocity 0 arrives as a note-off with velocity 0
    // (the trainer reads both the same way); controllers, pitch bend and channel
    // pressure travel as parameter changes that JUCE 7 delivers at the block's
    // first sample, both on the way in and on the way out. Everything else keeps
    // its place.
    struct Case { Event in, vst3; };
    const Case cases[] {
        { { { 0x90, 60, 100 }, 0 }, { { 0x90, 60, 100 }, 0 } },
        { { { 0x90, 62, 0 }, 24 }, { { 0x80, 62, 0 }, 24 } },
        { { { 0x8f, 67, 64 }, 48 }, { { 0x8f, 67, 64 }, 48 } },
        { { { 0x99, 36, 127 }, 300 }, { { 0x99, 36, 127 }, 300 } },
        { { { 0x80, 60, 0 }, 511 }, { { 0x80, 60, 0 }, 511 } },
        { { { 0xb0, 64, 127 }, 5 }, { { 0xb0, 64, 127 }, 0 } },
        { { { 0xe3, 0x00, 0x40 }, 50 }, { { 0xe3, 0x00, 0x40 }, 0 } },
        { { { 0xd0, 40 }, 80 }, { { 0xd0, 40 }, 0 } },
        { { { 0xa0, 60, 30 }, 90 }, { { 0xa0, 60, 30 }, 90 } },
        { { { 0xc2, 5 }, 70 }, { { 0xc2, 5 }, 70 } },
        { { { 0xf0, 0x7e, 0x7f, 0x09, 0x01, 0xf7 }, 60 }, { { 0xf0, 0x7e, 0x7f, 0x09, 0x01, 0xf7 }, 60 } },
    };
    std::vector<Event> expected;
    for (const auto& c : cases)
        expected.push_back (format == Format::vst3 ? c.vst3 : c.in);
    std::sort (expected.begin(), expected.end());

    for (int block = 0; block < 3; ++block)
    {
        SCOPED_TRACE (block);
        juce::AudioBuffer<float> audio (2, 512);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (audio.getWritePointer (ch), 0.5f, 512);
        juce::MidiBuffer midi;
        for (const auto& c : cases)
            midi.addEvent (c.in.bytes.data(), (int) c.in.bytes.size(), c.in.pos);

        instance->processBlock (audio, midi);

        auto out = eventsOf (midi);
        std::sort (out.begin(), out.end());
        EXPECT_EQ (out, expected);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (audio.getMagnitude (ch, 0, 512), 0.0f);
    }
    instance->releaseResources();
}

TEST_P (Hosting, StateSavedByOneInstanceRestoresInAnother)
{
    const auto format = GetParam();
    auto first = load (format);
    auto second = load (format);
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    EXPECT_EQ (savedSize (*first, format), std::make_pair (1100, 760));

    // The only state is the editor's size; give the first instance another one.
    juce::MemoryOutputStream tree;
    juce::ValueTree ("VantorelTrainer", { { "w", 1400 }, { "h", 900 } }).writeToStream (tree);
    const auto toFirst = hostStateWithComponent (tree.getMemoryBlock(), format);
    first->setStateInformation (toFirst.getData(), (int) toFirst.getSize());

    juce::MemoryBlock saved;
    first->getStateInformation (saved);
    second->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (savedSize (*second, format), std::make_pair (1400, 900));

    // Data the trainer cannot read leaves it as it was.
    const auto junk = hostStateWithComponent (juce::MemoryBlock ("junk", 4), format);
    second->setStateInformation (junk.getData(), (int) junk.getSize());
    EXPECT_EQ (savedSize (*second, format), std::make_pair (1400, 900));
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}

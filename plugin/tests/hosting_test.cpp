// Loads the built "Vantorel Trainer.vst3" through JUCE's own VST3 hosting and
// plays blocks through it, as a host would. Needs no display.
#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <tuple>

namespace
{
juce::File bundle()
{
    // .../Vantorel Trainer.vst3/Contents/<arch>-linux/Vantorel Trainer.so
    return juce::File (VANTOREL_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
}

juce::PluginDescription describe()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle().getFullPathName());
    return found.size() == 1 ? *found[0] : juce::PluginDescription();
}

std::unique_ptr<juce::AudioPluginInstance> load()
{
    juce::VST3PluginFormat format;
    juce::String error;
    auto instance = format.createInstanceFromDescription (describe(), 48000.0, 512, error);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

struct Event
{
    std::vector<uint8_t> bytes;
    int pos = 0;
    bool operator== (const Event& other) const { return bytes == other.bytes && pos == other.pos; }
};

std::ostream& operator<< (std::ostream& os, const Event& e)
{
    for (auto b : e.bytes)
        os << std::hex << int (b) << " ";
    return os << std::dec << "@" << e.pos;
}

std::vector<Event> eventsOf (const juce::MidiBuffer& midi)
{
    std::vector<Event> out;
    for (const auto m : midi)
        out.push_back ({ std::vector<uint8_t> (m.data, m.data + m.numBytes), m.samplePosition });
    return out;
}

// The component part of a JUCE host's saved VST3 state, as bytes.
juce::MemoryBlock componentState (const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock component;
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (auto* child = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (child->getAllSubText());
    return component;
}

juce::MemoryBlock hostStateWithComponent (const juce::MemoryBlock& component)
{
    juce::XmlElement xml ("VST3PluginState");
    xml.createNewChildElement ("IComponent")->addTextElement (component.toBase64Encoding());
    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary (xml, state);
    return state;
}

std::pair<int, int> savedSize (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock state;
    instance.getStateInformation (state);
    const auto component = componentState (state);
    const auto tree = juce::ValueTree::readFromData (component.getData(), component.getSize());
    EXPECT_TRUE (tree.hasType ("VantorelTrainer"));
    return { (int) tree.getProperty ("w", -1), (int) tree.getProperty ("h", -1) };
}
} // namespace

TEST (Hosting, DescribesTheTrainer)
{
    EXPECT_EQ (bundle().getFileName(), "Vantorel Trainer.vst3");
    ASSERT_TRUE (bundle().isDirectory());

    const auto d = describe();
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_EQ (d.name, "Vantorel Trainer");
    EXPECT_EQ (d.manufacturerName, "Vantorel");
    EXPECT_EQ (d.version, "0.2.0");
    EXPECT_TRUE (d.isInstrument);
    EXPECT_EQ (d.numInputChannels, 0);
    EXPECT_EQ (d.numOutputChannels, 2);
}

TEST (Hosting, InstanceTakesAndGivesMidiWithOneStereoOutput)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    EXPECT_TRUE (instance->acceptsMidi());
    EXPECT_TRUE (instance->producesMidi());
    EXPECT_EQ (instance->getBusCount (true), 0);
    ASSERT_EQ (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (instance->getChannelLayoutOfBus (false, 0), juce::AudioChannelSet::stereo());
}

TEST (Hosting, PassesMidiThroughAndStaysSilent)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);
    instance->enableAllBuses();
    instance->prepareToPlay (48000.0, 512);

    // VST3 carries no raw MIDI. Notes travel as note events, so a note-on with
    // velocity 0 arrives as a note-off with velocity 0 (the trainer reads both the
    // same way). Controllers, pitch bend and channel pressure travel as parameter
    // changes that JUCE 7 delivers at the block's first sample, both on the way in
    // and on the way out. Everything else keeps its place.
    struct Case { Event in, out; };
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
    const auto byTimeThenBytes = [] (const Event& a, const Event& b) { return std::tie (a.pos, a.bytes) < std::tie (b.pos, b.bytes); };
    std::vector<Event> expected;
    for (const auto& c : cases)
        expected.push_back (c.out);
    std::sort (expected.begin(), expected.end(), byTimeThenBytes);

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
        std::sort (out.begin(), out.end(), byTimeThenBytes);
        EXPECT_EQ (out, expected);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (audio.getMagnitude (ch, 0, 512), 0.0f);
    }
    instance->releaseResources();
}

TEST (Hosting, StateSavedByOneInstanceRestoresInAnother)
{
    auto first = load();
    auto second = load();
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    EXPECT_EQ (savedSize (*first), std::make_pair (1100, 760));

    // The only state is the editor's size; give the first instance another one.
    juce::MemoryOutputStream tree;
    juce::ValueTree ("VantorelTrainer", { { "w", 1400 }, { "h", 900 } }).writeToStream (tree);
    const auto toFirst = hostStateWithComponent (tree.getMemoryBlock());
    first->setStateInformation (toFirst.getData(), (int) toFirst.getSize());

    juce::MemoryBlock saved;
    first->getStateInformation (saved);
    second->setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (savedSize (*second), std::make_pair (1400, 900));

    // Data the trainer cannot read leaves it as it was.
    const auto junk = hostStateWithComponent (juce::MemoryBlock ("junk", 4));
    second->setStateInformation (junk.getData(), (int) junk.getSize());
    EXPECT_EQ (savedSize (*second), std::make_pair (1400, 900));
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}

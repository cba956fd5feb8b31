#pragma once

// Shared by the tests that load "Vantorel Trainer.vst3" (the built bundle, or an
// installed one) through JUCE's own VST3 hosting: finding and loading the bundle,
// and the host's saved state.

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

namespace hosting
{

// The bundle under test: the built one, or an installed copy that VANTOREL_VST3_BUNDLE names.
inline juce::File bundle()
{
    if (const auto* installed = std::getenv ("VANTOREL_VST3_BUNDLE"))
        return juce::File (installed);
    // .../Vantorel Trainer.vst3/Contents/<arch>-linux/Vantorel Trainer.so
    return juce::File (VANTOREL_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
}

// The plug-in's module inside the bundle under test.
inline juce::File module()
{
    const juce::File built (VANTOREL_VST3_BINARY);
    return bundle().getChildFile ("Contents").getChildFile (built.getParentDirectory().getFileName()).getChildFile (built.getFileName());
}

inline juce::PluginDescription describe()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle().getFullPathName());
    return found.size() == 1 ? *found[0] : juce::PluginDescription();
}

inline std::unique_ptr<juce::AudioPluginInstance> load (double sampleRate = 48000.0, int blockSize = 512)
{
    juce::VST3PluginFormat format;
    juce::String error;
    auto instance = format.createInstanceFromDescription (describe(), sampleRate, blockSize, error);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

// The component part of a JUCE host's saved VST3 state, as bytes: what the
// plug-in's IComponent::getState wrote.
inline juce::MemoryBlock componentState (const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock component;
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (auto* child = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (child->getAllSubText());
    return component;
}

// A JUCE host's saved state that hands `component` to the plug-in's IComponent::setState.
inline juce::MemoryBlock hostStateWithComponent (const juce::MemoryBlock& component)
{
    juce::XmlElement xml ("VST3PluginState");
    xml.createNewChildElement ("IComponent")->addTextElement (component.toBase64Encoding());
    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary (xml, state);
    return state;
}

inline void restoreComponentState (juce::AudioPluginInstance& instance, const juce::MemoryBlock& component)
{
    const auto state = hostStateWithComponent (component);
    instance.setStateInformation (state.getData(), (int) state.getSize());
}

// The editor size in the state the instance saves now.
inline std::pair<int, int> savedSize (juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock state;
    instance.getStateInformation (state);
    const auto component = componentState (state);
    const auto tree = juce::ValueTree::readFromData (component.getData(), component.getSize());
    EXPECT_TRUE (tree.hasType ("VantorelTrainer"));
    return { (int) tree.getProperty ("w", -1), (int) tree.getProperty ("h", -1) };
}

// One MIDI event as it sits in a buffer: its bytes and its sample.
struct Event
{
    std::vector<uint8_t> bytes;
    int pos = 0;
    bool operator== (const Event& other) const { return bytes == other.bytes && pos == other.pos; }
    bool operator< (const Event& other) const  { return pos != other.pos ? pos < other.pos : bytes < other.bytes; }
};

inline std::ostream& operator<< (std::ostream& os, const Event& e)
{
    for (auto b : e.bytes)
        os << std::hex << int (b) << " ";
    return os << std::dec << "@" << e.pos;
}

inline std::vector<Event> eventsOf (const juce::MidiBuffer& midi)
{
    std::vector<Event> out;
    for (const auto m : midi)
        out.push_back ({ std::vector<uint8_t> (m.data, m.data + m.numBytes), m.samplePosition });
    return out;
}

} // namespace hosting

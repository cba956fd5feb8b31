#pragma once

// Shared by the tests that load the trainer's built bundles (or installed ones)
// the way a host does, through JUCE's own VST3 and LV2 hosting: finding and
// loading a bundle, and the host's saved state.

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

namespace hosting
{

enum class Format { vst3, lv2 };

inline const char* nameOf (Format format)   { return format == Format::vst3 ? "VST3" : "LV2"; }

inline std::ostream& operator<< (std::ostream& os, Format format)   { return os << nameOf (format); }

// The LV2 plug-in's name for hosts.
inline const char* lv2Uri()   { return "https://vantorel.org/plugins/trainer"; }

// The bundle under test: the built one, or an installed copy that
// VANTOREL_VST3_BUNDLE or VANTOREL_LV2_BUNDLE names.
inline juce::File bundle (Format format = Format::vst3)
{
    if (const auto* installed = std::getenv (format == Format::vst3 ? "VANTOREL_VST3_BUNDLE" : "VANTOREL_LV2_BUNDLE"))
        return juce::File (installed);
    // .../Vantorel Trainer.vst3/Contents/<arch>-linux/Vantorel Trainer.so
    if (format == Format::vst3)
        return juce::File (VANTOREL_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
    // .../VantorelTrainer.lv2/VantorelTrainer.so
    return juce::File (VANTOREL_LV2_BINARY).getParentDirectory();
}

// The plug-in's module inside the bundle under test.
inline juce::File module (Format format = Format::vst3)
{
    if (format == Format::lv2)
        return bundle (format).getChildFile (juce::File (VANTOREL_LV2_BINARY).getFileName());
    const juce::File built (VANTOREL_VST3_BINARY);
    return bundle().getChildFile ("Contents").getChildFile (built.getParentDirectory().getFileName()).getChildFile (built.getFileName());
}

// The host's LV2 world, kept for the test program's life as a host keeps it. It
// reads the folder of the bundle under test too, when that is not one of the usual places.
inline juce::LV2PluginFormat& lv2Format()
{
    static auto* format = []
    {
        auto* f = new juce::LV2PluginFormat();
        if (! f->getDefaultLocationsToSearch().isFileInPath (bundle (Format::lv2), false))
            f->searchPathsForPlugins (juce::FileSearchPath (bundle (Format::lv2).getParentDirectory().getFullPathName()), false);
        return f;
    }();
    return *format;
}

inline juce::AudioPluginFormat& pluginFormat (Format format)
{
    static juce::VST3PluginFormat vst3;
    return format == Format::vst3 ? static_cast<juce::AudioPluginFormat&> (vst3) : lv2Format();
}

inline juce::PluginDescription describe (Format format = Format::vst3)
{
    juce::OwnedArray<juce::PluginDescription> found;
    pluginFormat (format).findAllTypesForFile (found, format == Format::vst3 ? bundle().getFullPathName() : juce::String (lv2Uri()));
    return found.size() == 1 ? *found[0] : juce::PluginDescription();
}

// Whether this process has loaded the module of the bundle under test (an LV2
// host takes the first bundle it finds with the plug-in's URI).
inline bool moduleLoaded (Format format)
{
    juce::StringArray maps;
    juce::File ("/proc/self/maps").readLines (maps);
    const auto path = module (format).getFullPathName();
    for (const auto& line : maps)
        if (line.endsWith (path))
            return true;
    return false;
}

inline std::unique_ptr<juce::AudioPluginInstance> load (Format format, double sampleRate = 48000.0, int blockSize = 512)
{
    juce::String error;
    auto instance = pluginFormat (format).createInstanceFromDescription (describe (format), sampleRate, blockSize, error);
    EXPECT_NE (instance, nullptr) << error;
    if (instance != nullptr)
        EXPECT_TRUE (moduleLoaded (format)) << "another " << format << " bundle with the trainer was loaded, not "
                                            << module (format).getFullPathName();
    return instance;
}

inline std::unique_ptr<juce::AudioPluginInstance> load (double sampleRate = 48000.0, int blockSize = 512)
{
    return load (Format::vst3, sampleRate, blockSize);
}

// The plug-in's own part of a JUCE host's saved state, as bytes: what the
// trainer's getStateInformation wrote. A VST3 host keeps it as the component's
// state (with the wrapper's trailer behind it); an LV2 host as the base64 text
// of the client's state property.
inline juce::MemoryBlock componentState (const juce::MemoryBlock& hostState, Format format = Format::vst3)
{
    juce::MemoryBlock component;
    if (format == Format::lv2)
    {
        const auto text = hostState.toString();
        const auto property = text.fromFirstOccurrenceOf (juce::String (lv2Uri()) + ":StateString>", false, false);
        component.fromBase64Encoding (property.fromFirstOccurrenceOf ("\"", false, false).upToFirstOccurrenceOf ("\"", false, false));
        return component;
    }
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
        if (auto* child = xml->getChildByName ("IComponent"))
            component.fromBase64Encoding (child->getAllSubText());
    return component;
}

// A JUCE host's saved state that hands `component` to the plug-in's
// setStateInformation (through the VST3 component's setState, or the LV2
// client's state restore).
inline juce::MemoryBlock hostStateWithComponent (const juce::MemoryBlock& component, Format format = Format::vst3)
{
    juce::MemoryBlock state;
    if (format == Format::lv2)
    {
        // As lilv writes a state: the plug-in's one property, its base64 text.
        const auto text = juce::String ("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                        "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
                                        "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n<")
                        + lv2Uri() + "/savedState>\n\ta pset:Preset ;\n\tlv2:appliesTo <" + lv2Uri() + "> ;\n"
                        + "\tstate:state [\n\t\t<" + lv2Uri() + ":StateString> \"" + component.toBase64Encoding() + "\"\n\t] .\n";
        state.append (text.toRawUTF8(), text.getNumBytesAsUTF8());
        return state;
    }
    juce::XmlElement xml ("VST3PluginState");
    xml.createNewChildElement ("IComponent")->addTextElement (component.toBase64Encoding());
    juce::AudioProcessor::copyXmlToBinary (xml, state);
    return state;
}

inline void restoreComponentState (juce::AudioPluginInstance& instance, const juce::MemoryBlock& component, Format format = Format::vst3)
{
    const auto state = hostStateWithComponent (component, format);
    instance.setStateInformation (state.getData(), (int) state.getSize());
}

// The editor size in the state the instance saves now.
inline std::pair<int, int> savedSize (juce::AudioPluginInstance& instance, Format format = Format::vst3)
{
    juce::MemoryBlock state;
    instance.getStateInformation (state);
    const auto component = componentState (state, format);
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

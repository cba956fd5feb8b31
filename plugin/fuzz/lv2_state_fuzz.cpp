// Fuzz target: saved state into the LV2 plug-in's state restore, as a host calls
// it when it opens a session: through the module's lv2_descriptor and its state
// interface, into JUCE's (patched) LV2 client, its base64 reading and on into the
// trainer's own reader. The first byte of an input chooses what the rest is: the
// state property's text as the host read it from its state file (0), or the
// trainer's tree, written as the client writes it (anything else), so that the
// fuzzer reaches the tree's reader as well as the text's. Every input is one saved
// state; none may crash, hang or leak.

#include <juce_core/juce_core.h>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

extern "C" const LV2_Descriptor* lv2_descriptor (uint32_t index);

namespace
{
// The host's URID map: every URI gets the next number.
std::map<std::string, LV2_URID> urids;

LV2_URID map (LV2_URID_Map_Handle, const char* uri)
{
    return urids.emplace (uri, (LV2_URID) urids.size() + 1).first->second;
}

LV2_URID_Map mapFeature { nullptr, map };

// What the host's state file holds for the plug-in's one property this time.
std::string stateText;

const void* retrieve (LV2_State_Handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
{
    if (key != map (nullptr, "https://vantorel.org/plugins/trainer:StateString"))
        return nullptr;
    *size = stateText.size() + 1;
    *type = map (nullptr, LV2_ATOM__String);
    *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    return stateText.c_str();
}

size_t stored = 0;

LV2_State_Status store (LV2_State_Handle, uint32_t, const void*, size_t size, uint32_t, uint32_t)
{
    stored += size;
    return LV2_STATE_SUCCESS;
}

// The plug-in, instantiated once with what it requires of a host.
struct Plugin
{
    Plugin()
    {
        descriptor = lv2_descriptor (0);
        static const int32_t maxBlock = 512;
        static LV2_Options_Option options[] {
            { LV2_OPTIONS_INSTANCE, 0, map (nullptr, LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), map (nullptr, LV2_ATOM__Int), &maxBlock },
            { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
        };
        static const LV2_Feature mapping { LV2_URID__map, &mapFeature }, optioned { LV2_OPTIONS__options, options },
                                 bounded { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        static const LV2_Feature* features[] { &mapping, &optioned, &bounded, nullptr };
        handle = descriptor->instantiate (descriptor, 48000.0, "/nonexistent/VantorelTrainer.lv2/", features);
        state = static_cast<const LV2_State_Interface*> (descriptor->extension_data (LV2_STATE__interface));
        if (handle == nullptr || state == nullptr)
            __builtin_trap();   // the module must offer its instance and its state
    }

    const LV2_Descriptor* descriptor = nullptr;
    LV2_Handle handle = nullptr;
    const LV2_State_Interface* state = nullptr;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static Plugin plugin;
    if (size == 0)
        return 0;

    if (data[0] == 0)
        stateText.assign (reinterpret_cast<const char*> (data + 1), size - 1);
    else
        stateText = juce::MemoryBlock (data + 1, size - 1).toBase64Encoding().toStdString();
    // The host's string ends at its first zero byte.
    stateText.resize (std::strlen (stateText.c_str()));

    plugin.state->restore (plugin.handle, retrieve, nullptr, 0, nullptr);

    // The plug-in still saves a state afterwards.
    stored = 0;
    if (plugin.state->save (plugin.handle, store, nullptr, 0, nullptr) != LV2_STATE_SUCCESS || stored == 0)
        __builtin_trap();
    return 0;
}

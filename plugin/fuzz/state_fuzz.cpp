// Fuzz target: saved state into the VST3 component's setState, as a host calls
// it when it opens a project: through the module's factory, with a memory
// stream, into JUCE's (patched) VST3 wrapper and on into the trainer's own
// reader. Every input is one saved state; none may crash, hang or leak.

#include <juce_audio_processors/juce_audio_processors.h>

// The SDK's sources are compiled once, with the wrapper; here only its headers.
#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace Steinberg;

extern "C" IPluginFactory* PLUGIN_API GetPluginFactory();

namespace
{
// The module's audio component, created once through its factory the way a host does.
Vst::IComponent* createComponent()
{
    auto* factory = GetPluginFactory();
    for (int32 i = 0; i < factory->countClasses(); ++i)
    {
        PClassInfo info;
        if (factory->getClassInfo (i, &info) != kResultOk || std::string_view (info.category) != kVstAudioEffectClass)
            continue;

        void* component = nullptr;
        if (factory->createInstance (info.cid, Vst::IComponent::iid, &component) != kResultOk || component == nullptr)
            break;
        auto* c = static_cast<Vst::IComponent*> (component);
        c->initialize (nullptr);
        return c;
    }
    __builtin_trap();   // the module must offer its component
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static Vst::IComponent* component = createComponent();

    auto* stream = new MemoryStream (const_cast<uint8_t*> (data), static_cast<TSize> (size));
    component->setState (stream);
    stream->release();

    // The component still saves a state afterwards.
    auto* saved = new MemoryStream();
    if (component->getState (saved) != kResultOk)
        __builtin_trap();
    saved->release();
    return 0;
}

// Fuzz target: "ui" messages from the page into the editor's handler. Each
// input is the text of one message as the page posts it, parsed the way the
// editor's web view parses page text. The editor runs without a display (its
// web view stays an empty panel), and after every message the processor plays
// a block, so guide notes flow on to the audio side.

#include "TrainerEditor.h"
#include "TrainerProcessor.h"
#include "webview/ShallowJson.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace
{
struct Trainer
{
    juce::ScopedJuceInitialiser_GUI juce;
    TrainerProcessor processor;
    std::unique_ptr<TrainerEditor> editor;
    juce::AudioBuffer<float> audio { 2, 256 };
    juce::MidiBuffer midi;

    Trainer()
    {
        processor.prepareToPlay (48000.0, 256);
        midi.ensureSize (2048);   // as JUCE's VST3 wrapper reserves
        editor = std::make_unique<TrainerEditor> (processor);
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static Trainer trainer;

    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), static_cast<int> (size));
    trainer.editor->handleUiMessage (vantorel::parseShallowJson (text));

    trainer.midi.clear();
    trainer.processor.processBlock (trainer.audio, trainer.midi);

    // Whatever the page asked for, the editor stays within its size limits and
    // the block stays silent.
    if (trainer.editor->getWidth() <= 0 || trainer.editor->getHeight() <= 0
        || trainer.audio.getMagnitude (0, trainer.audio.getNumSamples()) != 0.0f)
        __builtin_trap();
    return 0;
}

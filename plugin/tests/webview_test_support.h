#pragma once

// Shared by the editor and web view tests: a message loop that a console test
// can run for a while, and a few small helpers for the audio side.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>

namespace juce
{
// JUCE's own step of its message loop (it has external linkage on Linux). The
// modal-loop helpers that wrap it are compiled out of the plug-in's code.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace testsupport
{

// Runs the message loop until `done` returns true or `timeoutMs` have passed.
// A 5 ms timer keeps the loop waking up even when nothing else happens.
inline bool pumpUntil (const std::function<bool()>& done, double timeoutMs)
{
    struct Waker : juce::Timer
    {
        Waker()  { startTimer (5); }
        ~Waker() override { stopTimer(); }
        void timerCallback() override {}
    } waker;

    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        juce::dispatchNextMessageOnSystemQueue (false);
    }
    return true;
}

inline void pumpFor (double ms)
{
    pumpUntil ([] { return false; }, ms);
}

// One block through the processor; the MIDI buffer holds what it sent out.
inline juce::MidiBuffer runBlock (juce::AudioProcessor& processor, int numSamples, juce::MidiBuffer input = {})
{
    juce::AudioBuffer<float> audio (2, numSamples);
    audio.clear();
    processor.processBlock (audio, input);
    return input;
}

} // namespace testsupport

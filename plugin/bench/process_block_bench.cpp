// Cost of one processBlock call: 512 samples at 48 kHz with 32 incoming note
// events, as when a player sweeps the keyboard. Prints the cost per block and
// its share of the block's real-time duration.
#include <benchmark/benchmark.h>

#include "TrainerProcessor.h"

#include <chrono>
#include <cstdio>

namespace
{
constexpr int blockSize = 512;
constexpr double sampleRate = 48000.0;
constexpr double blockSeconds = blockSize / sampleRate;

juce::MidiBuffer incomingNotes()
{
    juce::MidiBuffer midi;
    for (int i = 0; i < 32; ++i)
    {
        const int channel = 1 + i % 2;
        const int note = 48 + i / 2;
        const auto message = i % 4 < 2 ? juce::MidiMessage::noteOn (channel, note, (juce::uint8) 96)
                                        : juce::MidiMessage::noteOff (channel, note, (juce::uint8) 0);
        midi.addEvent (message, i * (blockSize / 32));
    }
    return midi;
}

void processBlockWith32Notes (benchmark::State& state)
{
    TrainerProcessor processor;
    processor.prepareToPlay (sampleRate, blockSize);
    juce::AudioBuffer<float> audio (2, blockSize);
    const auto notes = incomingNotes();
    juce::MidiBuffer midi;
    midi.ensureSize (8192);
    std::vector<NoteEvent> drained;
    drained.reserve (TrainerProcessor::captureSlots);

    for (auto _ : state)
    {
        // The host hands over a fresh buffer each block and the editor drains
        // the capture queue on its own thread; neither is part of the cost.
        midi.clear();
        midi.addEvents (notes, 0, -1, 0);
        drained.clear();
        processor.drainCapturedNotes (drained);

        const auto start = std::chrono::steady_clock::now();
        processor.processBlock (audio, midi);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime (std::chrono::duration<double> (end - start).count());
    }
}
BENCHMARK (processBlockWith32Notes)->UseManualTime()->Unit (benchmark::kNanosecond);

// Prints the summary line after the usual table.
class SummaryReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration)
                nanoseconds = run.GetAdjustedRealTime();
    }

    double nanoseconds = 0.0;
};
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    benchmark::Shutdown();

    if (reporter.nanoseconds > 0.0)
        std::printf ("processBlock, 512 samples with 32 note events: %.0f ns per block, %.4f%% of real time at 48 kHz\n",
                     reporter.nanoseconds, 100.0 * reporter.nanoseconds * 1e-9 / blockSeconds);
    return 0;
}

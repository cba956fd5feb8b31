#include "Lv2Transport.h"

#include <cmath>

Lv2Transport::Lv2Transport (double rate) noexcept
    : sampleRate (rate > 0.0 ? rate : 44100.0)
{
}

void Lv2Transport::take (const Lv2TimePosition& position, uint32_t frameInBlock) noexcept
{
    known = true;
    speed = position.speed;
    bpm = position.beatsPerMinute;
    beatsPerBar = position.beatsPerBar;
    beatUnit = position.beatUnit;
    bar = position.bar;
    frame.reset();
    ppq.reset();

    if (position.frame)
        frame = (double) *position.frame;

    const auto quartersPerBeat = 4.0 / (beatUnit && *beatUnit > 0 ? *beatUnit : 4);
    if (position.beat)
        ppq = *position.beat * quartersPerBeat;
    else if (position.barBeat && bar && beatsPerBar)
        ppq = ((double) *bar * *beatsPerBar + *position.barBeat) * quartersPerBeat;

    moveOn (-(double) frameInBlock);
}

void Lv2Transport::advance (uint32_t numSamples) noexcept
{
    moveOn ((double) numSamples);
}

void Lv2Transport::moveOn (double samples) noexcept
{
    if (! known || speed == 0.0)
        return;
    if (frame)
        *frame += samples * speed;
    if (ppq && bpm)
        *ppq += samples / sampleRate * *bpm / 60.0 * speed;
}

juce::Optional<juce::AudioPlayHead::PositionInfo> Lv2Transport::position() const noexcept
{
    if (! known)
        return juce::nullopt;

    juce::AudioPlayHead::PositionInfo info;
    info.setIsPlaying (speed != 0.0);
    if (bpm)
        info.setBpm (*bpm);

    const bool hasMetre = beatsPerBar && *beatsPerBar >= 1.0 && beatUnit && *beatUnit > 0;
    if (hasMetre)
        info.setTimeSignature (juce::AudioPlayHead::TimeSignature { (int) *beatsPerBar, (int) *beatUnit });

    if (ppq)
    {
        info.setPpqPosition (*ppq);
        if (hasMetre)
        {
            // A hair of slack, so that a bar line reached by adding up blocks counts as reached.
            const auto barLength = *beatsPerBar * 4.0 / *beatUnit;
            const auto barsDone = std::floor (*ppq / barLength + 1.0e-9);
            info.setBarCount ((int64_t) barsDone);
            info.setPpqPositionOfLastBarStart (barsDone * barLength);
        }
    }
    else if (bar)
    {
        info.setBarCount (*bar);
    }

    if (frame)
    {
        info.setTimeInSamples ((int64_t) std::llround (*frame));
        info.setTimeInSeconds (*frame / sampleRate);
    }
    return info;
}

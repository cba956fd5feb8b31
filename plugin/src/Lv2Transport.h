#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <optional>

// The host's transport as an LV2 host tells it, read the way a VST3 host's play
// head is read. Our patch to JUCE's LV2 client (juce-patches/) puts it behind
// the client's play head.
//
// An LV2 host sends a time:Position only when its transport changes: it starts,
// stops, moves, or changes tempo or metre. In between, the transport runs on
// from the last position at its speed. Hosts place the position in different
// words: time:beat (beats since bar 0), or time:bar with time:barBeat (jalv and
// Ardour send only these); beats count the metre's beat unit. The play head
// reports quarter notes from bar 1's first beat, as VST3 hosts do. The tempo is
// taken as quarter notes per minute, as Ardour sends it; JACK's beats per
// minute count the beat unit, and in every x/4 metre the two agree.
//
// LV2's time:Position carries no loop range, so none is reported.
//
// Audio thread only: the client reads the block's events, then the processor
// asks for the position, then the block ends.

// One time:Position's fields, as sent (a field it leaves out is unknown).
struct Lv2TimePosition
{
    double speed = 0.0;                     // time:speed: 0 stopped, 1 playing
    std::optional<int64_t> frame, bar;      // time:frame, time:bar (from 0)
    std::optional<double> barBeat, beat;    // time:barBeat, time:beat, in beat units
    std::optional<double> beatsPerBar, beatsPerMinute;
    std::optional<int32_t> beatUnit;        // 4 for a quarter note
};

// The URIDs that reading a time:Position needs, mapped once with the host's map.
struct Lv2TimeUrids
{
    explicit Lv2TimeUrids (const LV2_URID_Map& map);

    LV2_URID atomObject, atomBlank, atomInt, atomLong, atomFloat, atomDouble;
    LV2_URID position, frame, speed, bar, barBeat, beat, beatUnit, beatsPerBar, beatsPerMinute;
};

// The fields of a time:Position object, whichever numeric atoms the host wrote
// them in; none when the atom is something else.
std::optional<Lv2TimePosition> readTimePosition (const LV2_Atom& atom, const Lv2TimeUrids& urids) noexcept;

class Lv2Transport
{
public:
    explicit Lv2Transport (double sampleRate) noexcept;

    // A position the host sent at `frameInBlock` of the block about to play: it
    // replaces what was held, taken back to the block's first sample.
    void take (const Lv2TimePosition& position, uint32_t frameInBlock) noexcept;

    // The block of `numSamples` has been played: the transport moves on by it.
    void advance (uint32_t numSamples) noexcept;

    // The transport at the current block's first sample; none until the host
    // has sent a position.
    juce::Optional<juce::AudioPlayHead::PositionInfo> position() const noexcept;

private:
    void moveOn (double samples) noexcept;

    double sampleRate;
    bool known = false;
    double speed = 0.0;
    std::optional<double> frame, ppq, bpm, beatsPerBar;
    std::optional<int32_t> beatUnit;
    std::optional<int64_t> bar;
};

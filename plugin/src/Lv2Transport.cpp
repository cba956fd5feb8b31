/*
 * Turns time:Position atoms into the play-head record JUCE expects. readTimePosition unpacks an
 * atom into optional fields, take makes them the held transport, position builds the record and
 * advance carries the held values over the block just played. Frame and quarter-note position are
 * held as doubles, so fractions of a sample add up across blocks. Calling advance before position
 * would report the next block's start.
 */
#include "Lv2Transport.h"

// The LV2 headers' own macros draw a warning about their parentheses.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wparentheses"
#include <lv2/atom/util.h>
#pragma GCC diagnostic pop
#include <lv2/time/time.h>

#include <cmath>

// Asks the host's map for each URI up front, so reading an atom later only compares integers.
Lv2TimeUrids::Lv2TimeUrids (const LV2_URID_Map& map)
    : atomObject (map.map (map.handle, LV2_ATOM__Object)),
      atomBlank (map.map (map.handle, LV2_ATOM__Blank)),
      atomInt (map.map (map.handle, LV2_ATOM__Int)),
      atomLong (map.map (map.handle, LV2_ATOM__Long)),
      atomFloat (map.map (map.handle, LV2_ATOM__Float)),
      atomDouble (map.map (map.handle, LV2_ATOM__Double)),
      position (map.map (map.handle, LV2_TIME__Position)),
      frame (map.map (map.handle, LV2_TIME__frame)),
      speed (map.map (map.handle, LV2_TIME__speed)),
      bar (map.map (map.handle, LV2_TIME__bar)),
      barBeat (map.map (map.handle, LV2_TIME__barBeat)),
      beat (map.map (map.handle, LV2_TIME__beat)),
      beatUnit (map.map (map.handle, LV2_TIME__beatUnit)),
      beatsPerBar (map.map (map.handle, LV2_TIME__beatsPerBar)),
      beatsPerMinute (map.map (map.handle, LV2_TIME__beatsPerMinute))
{
}

namespace
{
// A number in any of the atom types a host may write it in.
std::optional<double> numberIn (const LV2_Atom* atom, const Lv2TimeUrids& u) noexcept
{
    // A property the query did not find arrives here as null and stays unknown.
    if (atom == nullptr)
        return std::nullopt;
    // An atom's size counts its body alone; a body too short for its declared type is not read and
    // gives no number.
    if (atom->type == u.atomDouble && atom->size >= sizeof (double))
        return reinterpret_cast<const LV2_Atom_Double*> (atom)->body;
    if (atom->type == u.atomFloat && atom->size >= sizeof (float))
        return reinterpret_cast<const LV2_Atom_Float*> (atom)->body;
    if (atom->type == u.atomLong && atom->size >= sizeof (int64_t))
        return (double) reinterpret_cast<const LV2_Atom_Long*> (atom)->body;
    if (atom->type == u.atomInt && atom->size >= sizeof (int32_t))
        return reinterpret_cast<const LV2_Atom_Int*> (atom)->body;
    return std::nullopt;
}

// Rounds down, not toward zero: 2.7 gives 2 and -0.5 gives -1. NaN and infinities count as
// unknown.
template <typename Whole>
std::optional<Whole> wholeIn (const LV2_Atom* atom, const Lv2TimeUrids& u) noexcept
{
    const auto number = numberIn (atom, u);
    if (! number || ! std::isfinite (*number))
        return std::nullopt;
    return (Whole) juce::jlimit ((double) std::numeric_limits<Whole>::lowest(), (double) std::numeric_limits<Whole>::max(), std::floor (*number));
}

// A NaN or infinity let through here would stay in the running position through every later
// addition.
std::optional<double> finiteIn (const LV2_Atom* atom, const Lv2TimeUrids& u) noexcept
{
    const auto number = numberIn (atom, u);
    return number && std::isfinite (*number) ? number : std::nullopt;
}
} // namespace

std::optional<Lv2TimePosition> readTimePosition (const LV2_Atom& atom, const Lv2TimeUrids& u) noexcept
{
    // The size check comes before otype is read, because otype lies in the body.
    if ((atom.type != u.atomObject && atom.type != u.atomBlank) || atom.size < sizeof (LV2_Atom_Object_Body))
        return std::nullopt;
    const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&atom);
    if (object->body.otype != u.position)
        return std::nullopt;

    // These must start as null: the query fills only the ones it finds, and only while they are
    // still null.
    const LV2_Atom *frame = nullptr, *speed = nullptr, *bar = nullptr, *barBeat = nullptr, *beat = nullptr,
                   *beatUnit = nullptr, *beatsPerBar = nullptr, *beatsPerMinute = nullptr;
    LV2_Atom_Object_Query query[] { { u.frame, &frame }, { u.speed, &speed }, { u.bar, &bar }, { u.barBeat, &barBeat },
                                    { u.beat, &beat }, { u.beatUnit, &beatUnit }, { u.beatsPerBar, &beatsPerBar },
                                    { u.beatsPerMinute, &beatsPerMinute }, LV2_ATOM_OBJECT_QUERY_END };
    lv2_atom_object_query (object, query);

    Lv2TimePosition p;
    // A position without a usable speed counts as stopped.
    p.speed = finiteIn (speed, u).value_or (0.0);
    p.frame = wholeIn<int64_t> (frame, u);
    p.bar = wholeIn<int64_t> (bar, u);
    p.barBeat = finiteIn (barBeat, u);
    p.beat = finiteIn (beat, u);
    p.beatsPerBar = finiteIn (beatsPerBar, u);
    p.beatsPerMinute = finiteIn (beatsPerMinute, u);
    p.beatUnit = wholeIn<int32_t> (beatUnit, u);
    return p;
}

// The rate is a divisor later on, so zero, negative and NaN rates fall back to 44100.
Lv2Transport::Lv2Transport (double rate) noexcept
    : sampleRate (rate > 0.0 ? rate : 44100.0)
{
}

void Lv2Transport::take (const Lv2TimePosition& position, uint32_t frameInBlock) noexcept
{
    // Nothing carries over from the previous position: a field missing from this one becomes
    // unknown, the tempo included.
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

    // In 6/8 a beat is 4 / 8 = 0.5 quarters, so bar 2 with barBeat 3 gives (2 * 6 + 3) * 0.5 =
    // 7.5. A missing or non-positive unit counts as 4.
    const auto quartersPerBeat = 4.0 / (beatUnit && *beatUnit > 0 ? *beatUnit : 4);
    if (position.beat)
        ppq = *position.beat * quartersPerBeat;
    else if (position.barBeat && bar && beatsPerBar)
        ppq = ((double) *bar * *beatsPerBar + *position.barBeat) * quartersPerBeat;

    // Comes last because it uses the speed and tempo just stored. At speed 1, frame 48000 sent at
    // offset 256 becomes 47744.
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
    // 512 samples at 48 kHz and 120 bpm add about 0.0213 quarters. Without a positive tempo the
    // position stays put while the frame still moves.
    if (ppq && bpm && *bpm > 0.0)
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

    // These bounds also keep the bar length below above zero, as it is a divisor.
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
            // In 3/4 a ppq of 7.5 gives 2 bars done and a last bar start of 6. Before zero, floor
            // still finds the bar's start: -1 in 4/4 gives bar -1, starting at -4.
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
        // A speed such as 0.5 can leave the frame between samples; only the sample count is
        // rounded.
        info.setTimeInSamples ((int64_t) std::llround (*frame));
        info.setTimeInSeconds (*frame / sampleRate);
    }
    return info;
}

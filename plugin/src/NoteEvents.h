#pragma once

#include <cstdint>

// The records the processor and the editor hand each other. Times are on the
// plug-in clock: milliseconds of audio processed since the last prepareToPlay.

// A note captured from the host's MIDI input.
struct NoteEvent
{
    int32_t note = 0;      // 0..127, as received
    int32_t velocity = 0;  // note-on velocity, note-off release velocity, 0 for a note-on with velocity 0
    int32_t channel = 1;   // 1..16
    bool on = false;       // true only for a note-on with velocity above 0
    double t = 0.0;
};

// A note the page asked us to play. Values are kept exactly as the page sent
// them; they are only limited to MIDI ranges at the moment the note is played.
struct GuideEvent
{
    int32_t note = 0;
    int32_t velocity = 0;
    int32_t channel = 2;
    bool on = false;
    double t = 0.0;
};

// The host's transport at the first sample of a block.
struct TransportSnapshot
{
    double t = 0.0;        // plug-in clock at the block's first sample
    double ppq = 0.0;      // play position in quarter notes
    double bpm = 0.0;
    int32_t num = 4;       // time signature
    int32_t den = 4;
    bool playing = false;
    bool host = false;     // the host gave us a position for this block
    bool looping = false;  // the host cycles between loopStart and loopEnd (quarter notes)
    double loopStart = 0.0;
    double loopEnd = 0.0;
};

// Whether two snapshots tell the page the same thing: the time, and the position
// while playing, always move; a start or stop, a move while stopped, a new tempo,
// signature or loop is news.
inline bool sameTransportState (const TransportSnapshot& a, const TransportSnapshot& b) noexcept
{
    const auto same = [] (double x, double y) { return ! (x < y || x > y); };
    return a.playing == b.playing && a.host == b.host && same (a.bpm, b.bpm) && a.num == b.num && a.den == b.den
        && a.looping == b.looping && same (a.loopStart, b.loopStart) && same (a.loopEnd, b.loopEnd)
        && (a.playing || same (a.ppq, b.ppq));
}

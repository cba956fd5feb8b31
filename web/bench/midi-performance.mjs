// A played-in MIDI file for the benchmarks: 10,000 notes on one track, as a keyboard records them.
import { midiFile, track, note, tempo, pedal, seeded } from '../test/unit/midi-kit.js';

/**
 * A performance of 10,000 notes on one track, as a keyboard records it: a left hand of broken
 * chords in eighths, a right hand of melody in eighths and sixteenths with chords on the beats,
 * onsets ±25 ms off the grid at 96 a minute, the pedal changed each bar.
 */
export function performanceFile(count = 10000) {
  const rand = seeded(96);
  const bpm = 96;
  const ppq = 480;
  const ms = (ppq * bpm) / 60000;
  const events = [tempo(0, bpm)];
  const progression = [[48, 52, 55], [45, 48, 52], [41, 45, 48], [43, 47, 50]];
  const SCALE = [65, 67, 69, 71, 72, 74, 76, 77, 79, 81];
  let made = 0;
  const play = (at, midi, dur) => {
    const on = Math.max(0, Math.round(at * ppq + (rand() * 2 - 1) * 25 * ms));
    events.push(note(on, midi, Math.round(dur * ppq * (0.8 + rand() * 0.15)), { vel: 50 + Math.floor(rand() * 50) }));
    made++;
  };
  for (let bar = 0; made < count; bar++) {
    const chord = progression[bar % 4];
    const at = bar * 4;
    events.push(pedal(Math.round(at * ppq) + 30, true), pedal(Math.round((at + 4) * ppq) - 20, false));
    [0, 1, 2, 1, 0, 1, 2, 1].forEach((k, i) => made < count && play(at + i / 2, chord[k] - 12 * (i === 0 ? 1 : 0), 0.5));
    for (let beat = 0; beat < 4 && made < count; beat++) {
      const top = SCALE[(bar * 3 + beat * 2) % 5 + 2];
      if (beat % 2 === 0) for (const m of [chord[1] + 12, chord[2] + 12]) made < count && play(at + beat, m, 1);
      const sixteenths = (bar + beat) % 3 === 0;
      const steps = sixteenths ? [0, 0.25, 0.5, 0.75] : [0, 0.5];
      for (const s of steps) made < count && play(at + beat + s, SCALE[Math.max(0, SCALE.indexOf(top) - Math.round(s * 4))], sixteenths ? 0.25 : 0.5);
    }
  }
  return midiFile({ format: 0, ppq }, track(...events));
}

// Tempo ramp for loops: after a pass with every hit right, a little faster, up to the song's own tempo.
import { isFull } from './hitjudge.js';

/** The "Speed up" choices, percent per clean pass; 0 is off. */
export const SPEED_UPS = Object.freeze({ 0: 1, 2: 1.02, 5: 1.05, 10: 1.1 });
export const RAMP_MAX_BPM = 220;

/** Whether every hit of the section [start, end) was played in full on this pass (and it has one). */
export function passClean(hits, start, end) {
  let n = 0;
  for (const h of hits) {
    if (h.beat < start || h.beat >= end) continue;
    if (!h.res || !isFull(h.res.r)) return false;
    n += 1;
  }
  return n > 0;
}

/**
 * The tempo after a clean pass: the tempo as the card shows it (whole bpm, or a
 * whole percentage of the written tempo for a song whose tempo changes) times
 * the step, rounded to a whole number, at most the cap (the song's tempo: its
 * bpm, or 100 %) and 220; a tempo already at or above that cap stays. An
 * unknown step is off.
 */
export function rampedBpm(bpm, speedUp, songBpm) {
  const factor = Object.prototype.hasOwnProperty.call(SPEED_UPS, speedUp) ? SPEED_UPS[speedUp] : 1;
  const cap = Math.min(songBpm, RAMP_MAX_BPM);
  // A tempo kept as a percentage of the chart's comes back a hair off the whole bpm it was set to.
  const shown = Math.round(bpm);
  if (factor === 1 || !(shown < cap)) return bpm;
  return Math.min(cap, Math.round(shown * factor));
}

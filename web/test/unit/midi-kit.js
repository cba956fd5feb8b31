// Small MIDI files written in a line for the reader's tables: events at ticks, tracks, and the file's bytes.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { seeded } from '../fixtures/generated-charts.js';

export const MIDI_FIXTURES = join(dirname(fileURLToPath(import.meta.url)), '..', 'fixtures', 'pieces', 'midi');
export const midiFixture = (name) => new Uint8Array(readFileSync(join(MIDI_FIXTURES, name)));

/** A variable-length number's bytes (`size` forces a longer form, as a damaged file has). */
export function vlq(n, size = 0) {
  const out = [n & 0x7f];
  for (let v = Math.floor(n / 128); v > 0; v = Math.floor(v / 128)) out.unshift((v & 0x7f) | 0x80);
  while (out.length < size) out.unshift(0x80);
  return out;
}

const text = (s) => [...new TextEncoder().encode(s)];
const meta = (at, type, data) => ({ at, bytes: [0xff, type, ...vlq(data.length), ...data] });

/** A note: its note-on and note-off (`vel0`: the off as a note-on of velocity 0). */
export function note(at, midi, dur, { ch = 0, vel = 80, vel0 = false } = {}) {
  return [
    { at, bytes: [0x90 | ch, midi, vel] },
    { at: at + dur, off: true, bytes: vel0 ? [0x90 | ch, midi, 0] : [0x80 | ch, midi, 64] },
  ];
}
export const noteOn = (at, midi, { ch = 0, vel = 80 } = {}) => ({ at, bytes: [0x90 | ch, midi, vel] });
export const tempo = (at, bpm) => {
  const us = Math.round(60e6 / bpm);
  return meta(at, 0x51, [(us >> 16) & 255, (us >> 8) & 255, us & 255]);
};
export const timeSig = (at, beats, beatType) => meta(at, 0x58, [beats, Math.log2(beatType), 24, 8]);
export const keySig = (at, fifths, minor = false) => meta(at, 0x59, [fifths & 255, minor ? 1 : 0]);
export const trackName = (name) => meta(0, 0x03, text(name));
export const textEvent = (at, s) => meta(at, 0x01, text(s));
export const unknownMeta = (at) => meta(at, 0x60, [1, 2, 3]);
export const sysex = (at) => ({ at, bytes: [0xf0, 3, 0x7e, 0x7f, 0xf7] });
export const pedal = (at, down, ch = 0) => ({ at, bytes: [0xb0 | ch, 64, down ? 127 : 0] });
export const program = (at, p, ch = 0) => ({ at, bytes: [0xc0 | ch, p] });

/** A track's bytes from events (arrays are spread): in order of tick, a note-off before a note-on at one tick. */
export function track(...events) {
  const list = events.flat(2).map((e, i) => ({ ...e, i })).sort((a, b) => a.at - b.at || (b.off ? 1 : 0) - (a.off ? 1 : 0) || a.i - b.i);
  const out = [];
  let now = 0;
  for (const e of list) {
    out.push(...vlq(e.at - now), ...e.bytes);
    now = e.at;
  }
  out.push(0, 0xff, 0x2f, 0);
  return out;
}

const be32 = (n) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
export const chunk = (id, bytes) => [...text(id), ...be32(bytes.length), ...bytes];

/** A whole file: `tracks` as byte arrays from `track`; `smpte` [fps, ticksPerFrame] for SMPTE time. */
export function midiFile({ format = 1, ppq = 480, smpte = null, count = null } = {}, ...tracks) {
  const division = smpte ? [(256 - smpte[0]) & 255, smpte[1]] : [(ppq >> 8) & 255, ppq & 255];
  const n = count ?? tracks.length;
  const header = chunk('MThd', [0, format, (n >> 8) & 255, n & 255, ...division]);
  return new Uint8Array([...header, ...tracks.flatMap((t) => chunk('MTrk', t))]);
}

// The seeded generator the other generated fixtures use: the same numbers for the same seed.
export { seeded };

/**
 * Notes as a player plays them: [{ at, dur, midi }] in quarters at `bpm` into note events at
 * `ppq`, each onset moved up to `jitterMs` either way and held `hold` of its length.
 */
export function playedNotes(list, { bpm = 120, ppq = 480, jitterMs = 30, hold = 0.9, seed = 1, ch = 0 } = {}) {
  const rand = seeded(seed);
  const ticksPerMs = (ppq * bpm) / 60000;
  return list.flatMap(({ at, dur, midi }) => {
    const on = Math.max(0, Math.round(at * ppq + (rand() * 2 - 1) * jitterMs * ticksPerMs));
    return note(on, midi, Math.max(1, Math.round(dur * hold * ppq)), { ch });
  });
}

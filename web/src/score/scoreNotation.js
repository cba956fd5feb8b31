// Score notation: what a song writes about each bar (its length, meter, key and clefs) and how written notes are spelled.
//
// Pure functions of the compiled song. A chart writes none of it: its bars
// all last `bpb` beats in its one key, on a treble and a bass clef, and its
// notes are spelled by the key. A piece says per bar what is in force and
// spells every note; each fact it leaves out takes the chart's meaning.
import { KEYS, LETTERS, LETTER_PC, SHARP_ORDER, FLAT_ORDER, accSign } from '../core/theory.js';

const EPS = 1e-6;

/** The clef each staff has unless the song writes another. */
export const HOME_CLEF = Object.freeze({
  treble: Object.freeze({ sign: 'G', line: 2, octaveChange: 0 }),
  bass: Object.freeze({ sign: 'F', line: 4, octaveChange: 0 }),
});

// The staff step of each clef's own note: G4, F3, middle C.
const CLEF_NOTE = Object.freeze({ G: 32, F: 24, C: 28 });

/** The staff step a clef puts on its staff's bottom line (treble E4 = 30, bass G2 = 18). */
export function clefBottom(clef) {
  const sign = CLEF_NOTE[clef && clef.sign] !== undefined ? clef.sign : 'G';
  const line = Number.isInteger(clef && clef.line) && clef.line >= 1 && clef.line <= 5 ? clef.line : sign === 'F' ? 4 : sign === 'C' ? 3 : 2;
  const octave = Number.isInteger(clef && clef.octaveChange) ? clef.octaveChange : 0;
  return CLEF_NOTE[sign] - 2 * (line - 1) + 7 * octave;
}

/** Whether two clefs draw alike. */
export function sameClef(a, b) {
  return clefBottom(a) === clefBottom(b) && (a && a.sign) === (b && b.sign);
}

// Signature places above each clef's bottom line, in the order the signs are written.
const SIG_PLACES = Object.freeze({
  G: { sharp: [8, 5, 9, 6, 3, 7, 4], flat: [4, 7, 3, 6, 2, 5, 1] },
  F: { sharp: [6, 3, 7, 4, 1, 5, 2], flat: [2, 5, 1, 4, 0, 3, -1] },
  C: { sharp: [7, 4, 8, 5, 2, 6, 3], flat: [3, 6, 2, 5, 1, 4, 0] },
  tenor: { sharp: [2, 6, 3, 7, 4, 8, 5], flat: [5, 8, 4, 7, 3, 6, 2] },
});

/** The places of a signature's signs on a clef, in steps above the staff's bottom line. */
export function signaturePlaces(clef, kind) {
  const sign = clef && clef.sign;
  const table = sign === 'F' ? SIG_PLACES.F : sign === 'C' ? (clef.line === 4 ? SIG_PLACES.tenor : SIG_PLACES.C) : SIG_PLACES.G;
  return table[kind];
}

/** Letter → accidental of a key signature of `fifths` (sharps positive). */
export function signatureOf(fifths) {
  const n = Math.max(-7, Math.min(7, Math.round(Number(fifths) || 0)));
  const sig = {};
  if (n > 0) for (const l of SHARP_ORDER.slice(0, n)) sig[l] = 1;
  if (n < 0) for (const l of FLAT_ORDER.slice(0, -n)) sig[l] = -1;
  return sig;
}

/** The name of the major key of `fifths` that notes unspelled by the song are spelled in. */
export function keyNameOf(fifths) {
  const n = Math.round(Number(fifths) || 0);
  const name = Object.keys(KEYS).find((k) => KEYS[k] === n);
  return name ?? (n > 0 ? 'F#' : 'Gb');
}

/**
 * A note as the song spells it ({ letter, acc, oct }), in the shape `spell`
 * gives: pitch class, step, names. `midi` is the sounding pitch, kept for
 * the hit marks; null when the spelling does not parse.
 */
export function spelledNote(spelled, midi) {
  const li = LETTERS.indexOf(spelled && spelled.letter);
  const acc = Number.isInteger(spelled && spelled.acc) ? Math.max(-2, Math.min(2, spelled.acc)) : 0;
  const oct = Number.isInteger(spelled && spelled.oct) ? spelled.oct : null;
  if (li < 0 || oct === null) return null;
  const pc = Number.isFinite(midi) ? ((midi % 12) + 12) % 12 : (((LETTER_PC[li] + acc) % 12) + 12) % 12;
  const pcName = spelled.letter + accSign(acc);
  return { midi, pc, oct, letter: spelled.letter, acc, show: null, step: oct * 7 + li, name: pcName + oct, pcName };
}

/** Quarter notes in a bar of a time signature. */
export function timeLength(time) {
  const beats = Number(time && time.beats);
  const type = Number(time && time.beatType);
  return beats > 0 && type > 0 ? (beats * 4) / type : 0;
}

/**
 * The beat groups of a written meter, in quarter notes: compound meters
 * (6/8, 9/8, 12/8) by the dotted quarter, other eighth meters by groups of
 * two and three eighths, halves by the half, quarters as a chart's beats.
 */
export function meterGroups(time, len, quarterGroups) {
  const beats = Math.round(Number(time && time.beats) || 0);
  const type = Number(time && time.beatType);
  if (type === 8 && beats % 3 === 0 && beats >= 6) return Array.from({ length: beats / 3 }, (_, k) => k * 1.5);
  if (type === 8 && beats > 3) return quarterGroups(beats).map((b) => b / 2);
  if (type === 2 && beats > 1) return Array.from({ length: beats }, (_, k) => k * 2);
  return quarterGroups(Math.max(1, Math.round(len)));
}

/**
 * Per bar of the song: `len` (beats), `time` and `timeShown` (the meter in force
 * and whether the bar prints it), `fifths`, `keyShown`, `cancels` (the signature
 * it replaces, for naturals), `clefs` (in force at the bar's start, per staff)
 * and `clefChanges` ([{ staff, at, clef }], `at` in beats into the bar; at 0 the
 * bar starts with a new clef). `chartKey` and `bpb` give what a chart writes.
 */
export function barFacts(comp, chartKey, bpb, chartTime) {
  const out = [];
  let time = chartTime;
  let fifths = KEYS[chartKey] ?? 0;
  const clefs = { ...HOME_CLEF };
  (comp.bars || []).forEach((bar, i) => {
    const len = Number(bar.len) > EPS ? Number(bar.len) : bpb;
    const t = bar.time && timeLength(bar.time) > 0 ? { beats: bar.time.beats, beatType: bar.time.beatType, symbol: bar.time.symbol ?? null } : time;
    const timeShown = i > 0 && (t.beats !== time.beats || t.beatType !== time.beatType || (t.symbol ?? null) !== (time.symbol ?? null));
    const f = bar.key && Number.isFinite(Number(bar.key.fifths)) ? Math.max(-7, Math.min(7, Math.round(Number(bar.key.fifths)))) : fifths;
    const keyShown = i > 0 && f !== fifths;
    const start = { ...clefs };
    const clefChanges = [];
    const written = (Array.isArray(bar.clefs) ? bar.clefs : []).slice().sort((a, b) => (Number(a.at) || 0) - (Number(b.at) || 0));
    for (const c of written) {
      const staff = c.staff === 'bass' || c.staff === 2 ? 'bass' : 'treble';
      const at = Number(c.at) > EPS ? Math.min(Number(c.at), len) : 0;
      const clef = { sign: c.sign, line: c.line, octaveChange: c.octaveChange ?? 0 };
      if (at === 0 && i === 0) start[staff] = clef;
      else if (!sameClef(clef, at === 0 ? start[staff] : clefs[staff])) clefChanges.push({ staff, at, clef });
      if (at === 0) start[staff] = clef;
      clefs[staff] = clef;
    }
    clefChanges.sort((a, b) => a.at - b.at);
    out.push({ len, time: t, timeShown, fifths: f, keyShown, cancels: fifths, clefs: start, clefChanges });
    time = t;
    fifths = f;
  });
  return out;
}

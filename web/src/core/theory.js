// Music theory: spelling, keys, chords and naming what is held.
//
// Two spellers, each for one question: spell writes a single note in a key (by
// scale degree), spellChord writes the notes of a chord (by interval from its
// root). Small constant tables and pure functions. The only outside value read is
// the octave-naming setting, looked up at every call so that a change of the
// setting shows in the next name produced.
import { S } from './state.js';

export const LETTERS = ['C', 'D', 'E', 'F', 'G', 'A', 'B'];
// Natural pitch class of each letter, by letter index. A pitch class in this
// list is a white key.
export const LETTER_PC = [0, 2, 4, 5, 7, 9, 11];
// Accidental (−1, 0, +1) to the sign written after the letter.
export const ACC = { '-1': '♭', 0: '', 1: '♯' };

// Major keys: name → signed signature count (sharps positive, flats negative).
export const KEYS = {
  C: 0, G: 1, D: 2, A: 3, E: 4, B: 5, 'F#': 6,
  F: -1, Bb: -2, Eb: -3, Ab: -4, Db: -5, Gb: -6,
};
export const ALL_KEYS = ['C', 'G', 'D', 'A', 'E', 'B', 'F#', 'F', 'Bb', 'Eb', 'Ab', 'Db', 'Gb'];
export const SHARP_ORDER = ['F', 'C', 'G', 'D', 'A', 'E', 'B'];
export const FLAT_ORDER = ['B', 'E', 'A', 'D', 'G', 'C', 'F'];

// Conventional chord-root name per pitch class: flats, except F#.
export const PC_CHORD = ['C', 'Db', 'D', 'Eb', 'E', 'F', 'F#', 'G', 'Ab', 'A', 'Bb', 'B'];

// `iv`: semitones above the root; `deg`: which degree each of them is (1 the
// root, 3 the third, 9 the ninth …), which gives the letter it is written on.
export const CHORD_TYPES = {
  maj: { iv: [0, 4, 7], deg: [1, 3, 5], sym: '', long: 'major' },
  min: { iv: [0, 3, 7], deg: [1, 3, 5], sym: 'm', long: 'minor' },
  dim: { iv: [0, 3, 6], deg: [1, 3, 5], sym: 'dim', long: 'diminished' },
  aug: { iv: [0, 4, 8], deg: [1, 3, 5], sym: 'aug', long: 'augmented' },
  maj7: { iv: [0, 4, 7, 11], deg: [1, 3, 5, 7], sym: 'maj7', long: 'major seventh' },
  7: { iv: [0, 4, 7, 10], deg: [1, 3, 5, 7], sym: '7', long: 'dominant seventh' },
  m7: { iv: [0, 3, 7, 10], deg: [1, 3, 5, 7], sym: 'm7', long: 'minor seventh' },
  m7b5: { iv: [0, 3, 6, 10], deg: [1, 3, 5, 7], sym: 'm7♭5', long: 'half-diminished' },
  dim7: { iv: [0, 3, 6, 9], deg: [1, 3, 5, 7], sym: 'dim7', long: 'diminished seventh' },
  sus2: { iv: [0, 2, 7], deg: [1, 2, 5], sym: 'sus2', long: 'suspended second' },
  sus4: { iv: [0, 5, 7], deg: [1, 4, 5], sym: 'sus4', long: 'suspended fourth' },
  '7sus4': { iv: [0, 5, 7, 10], deg: [1, 4, 5, 7], sym: '7sus4', long: 'seventh suspended fourth' },
  add9: { iv: [0, 4, 7, 14], deg: [1, 3, 5, 9], sym: 'add9', long: 'added ninth' },
  6: { iv: [0, 4, 7, 9], deg: [1, 3, 5, 6], sym: '6', long: 'major sixth' },
  m6: { iv: [0, 3, 7, 9], deg: [1, 3, 5, 6], sym: 'm6', long: 'minor sixth' },
  9: { iv: [0, 4, 7, 10, 14], deg: [1, 3, 5, 7, 9], sym: '9', long: 'dominant ninth' },
  m9: { iv: [0, 3, 7, 10, 14], deg: [1, 3, 5, 7, 9], sym: 'm9', long: 'minor ninth' },
  maj9: { iv: [0, 4, 7, 11, 14], deg: [1, 3, 5, 7, 9], sym: 'maj9', long: 'major ninth' },
};

// The order in which identify() tries chord types; it settles every
// ambiguity (sus4 before sus2, no sixth chords).
export const ID_ORDER = ['maj', 'min', '7', 'maj7', 'm7', 'm7b5', 'dim', 'dim7', 'aug', 'sus4', 'sus2'];

// Diatonic chords of a major key, indexed by degree − 1.
export const DIATONIC_TRIADS = ['maj', 'min', 'min', 'maj', 'maj', 'min', 'dim'];
export const DIATONIC_7THS = ['maj7', 'm7', 'm7', 'maj7', '7', 'm7', 'm7b5'];
export const ROMAN = ['I', 'ii', 'iii', 'IV', 'V', 'vi', 'vii°'];
export const ROMAN7 = ['Imaj7', 'ii7', 'iii7', 'IVmaj7', 'V7', 'vi7', 'viiø7'];

// Interval names by number of semitones, 0 to 12.
export const INTERVALS = [
  'Unison', 'Minor 2nd', 'Major 2nd', 'Minor 3rd', 'Major 3rd', 'Perfect 4th', 'Tritone',
  'Perfect 5th', 'Minor 6th', 'Major 6th', 'Minor 7th', 'Major 7th', 'Octave',
];

const mod12 = (n) => ((n % 12) + 12) % 12;

// "F#" → "F♯", "Bb" → "B♭"; only a "b" right after the letter is a flat.
export function pretty(name) {
  let s = String(name).replace('#', '♯');
  if (/^[A-G]b/.test(s)) s = s[0] + '♭' + s.slice(2);
  return s;
}

export function keyLabel(key) {
  return pretty(key) + ' major';
}

// Letter → +1 or −1 for each letter the key signature alters.
export function keySig(key) {
  const n = KEYS[key] || 0;
  const sig = {};
  if (n > 0) for (const l of SHARP_ORDER.slice(0, n)) sig[l] = 1;
  if (n < 0) for (const l of FLAT_ORDER.slice(0, -n)) sig[l] = -1;
  return sig;
}

export function parseName(name) {
  const letter = name[0];
  const acc = name.length === 1 ? 0 : name[1] === '#' ? 1 : -1;
  return { letter, acc, pc: mod12(LETTER_PC[LETTERS.indexOf(letter)] + acc) };
}

// Scales are asked for on every spelling; each key's scale is built once.
const scaleCache = new Map();

function scaleTable(key) {
  let scale = scaleCache.get(key);
  if (!scale) {
    const sig = keySig(key);
    // A name that is not a key starts from C rather than from no letter at all.
    const tonic = Math.max(0, LETTERS.indexOf(String(key)[0]));
    scale = [];
    for (let k = 0; k < 7; k++) {
      const li = (tonic + k) % 7;
      const letter = LETTERS[li];
      const acc = sig[letter] || 0;
      scale.push(Object.freeze({ letter, acc, pc: mod12(LETTER_PC[li] + acc), name: letter + ACC[acc] }));
    }
    Object.freeze(scale);
    scaleCache.set(key, scale);
  }
  return scale;
}

// The seven scale degrees of a major key, tonic first.
export function scaleOf(key) {
  return scaleTable(key).map((d) => ({ ...d }));
}

export function dispOct(oct) {
  const naming = S && S.settings ? S.settings.octaveNaming : undefined;
  return naming === 'ableton' ? oct - 1 : oct;
}

// The sign a staff draws for an accidental, by its value (the glyph names of the staves).
export const SIGN_OF_ACC = Object.freeze({
  '-3': 'tripleFlat', '-2': 'doubleFlat', '-1': 'flat', 0: 'natural', 1: 'sharp', 2: 'doubleSharp', 3: 'tripleSharp',
});

/** The signs written after a letter for any accidental: "♭♭" for −2. */
export function accSign(acc) {
  return acc > 0 ? '♯'.repeat(acc) : '♭'.repeat(-acc);
}

/**
 * The spelled-note record of a MIDI note written on a letter (by index) with
 * an accidental. `show` is the sign a staff under `key`'s signature must draw:
 * none when the signature already gives the letter that accidental (no key,
 * no signature).
 */
function spelledNote(midi, li, acc, key) {
  const letter = LETTERS[li];
  const sigAcc = key ? scaleTable(key).find((d) => d.letter === letter).acc : 0;
  // the octave of the written letter: C♭ belongs to the octave above the B it sounds as, B♯ to the one below
  const oct = (midi - LETTER_PC[li] - acc) / 12 - 1;
  const pcName = letter + accSign(acc);
  return {
    midi, pc: mod12(midi), oct, letter, acc,
    show: acc === sigAcc ? null : SIGN_OF_ACC[Math.max(-3, Math.min(3, acc))],
    step: oct * 7 + li,
    name: pcName + String(dispOct(oct)),
    pcName,
  };
}

// The key-based speller: which name a single note takes in a key. Scale notes
// take the key's spelling and need no sign; white keys outside the scale are
// naturals; black keys outside the scale are sharps or flats by preference, or
// by the side of the key. A chord's notes are spelled by spellChord instead.
export function spell(midi, key, prefer) {
  const pc = mod12(midi);
  const degree = scaleTable(key).find((d) => d.pc === pc);
  if (degree) return spelledNote(midi, LETTERS.indexOf(degree.letter), degree.acc, key);
  const white = LETTER_PC.indexOf(pc);
  if (white >= 0) return spelledNote(midi, white, 0, key);
  const sharp = prefer != null ? prefer === 'sharp' : (KEYS[key] || 0) >= 0;
  return sharp
    ? spelledNote(midi, LETTER_PC.indexOf(pc - 1), 1, key)
    : spelledNote(midi, LETTER_PC.indexOf(mod12(pc + 1)), -1, key);
}

export function pcNameIn(pc, key, prefer) {
  return spell(60 + pc, key, prefer).pcName;
}

// (the double signs as typed, written as escapes: the page never shows them)
const SIGN_VALUE = { '#': 1, '♯': 1, x: 2, '\u{1D12A}': 2, b: -1, '♭': -1, '\u{1D12B}': -2 };

/**
 * A written note name without octave ("Bb", "F♯", "Ebb", or a record with
 * `letter` and `acc`) as a letter index, accidental and pitch class; null when
 * it is none.
 */
export function parseSpelling(name) {
  if (name && typeof name === 'object') {
    const li = LETTERS.indexOf(name.letter);
    const acc = Number(name.acc) || 0;
    return li < 0 ? null : { li, acc, pc: mod12(LETTER_PC[li] + acc) };
  }
  const text = String(name ?? '');
  const li = LETTERS.indexOf(text[0]);
  if (li < 0) return null;
  let acc = 0;
  for (const ch of text.slice(1)) {
    if (!(ch in SIGN_VALUE)) return null;
    acc += SIGN_VALUE[ch];
  }
  return { li, acc, pc: mod12(LETTER_PC[li] + acc) };
}

// The degree a bare interval (semitones above the root) is written as: within
// the octave the plain chord tones (♭5 and ♯5 on the fifth), beyond it the
// extensions (♭9, 9, ♯9, 11, ♯11, ♭13, 13).
const DEGREE_OF_INTERVAL = [1, 2, 2, 3, 3, 4, 5, 5, 5, 6, 7, 7, 1, 9, 9, 9, 3, 11, 11, 5, 13, 13, 7, 7];
// The degree a note outside the chord is named as, by semitones above the root:
// ♭2, 2, ♭3, 3, 4, ♯4, 5, ♭6, 6, ♭7, 7.
const DEGREE_OUTSIDE = [1, 2, 2, 3, 3, 4, 4, 5, 6, 6, 7, 7];

/** A chord type's tones as { iv, deg } pairs, from a CHORD_TYPES id, a record { iv, deg } or a list of intervals. */
function chordTones(type) {
  const t = typeof type === 'string' || typeof type === 'number' ? CHORD_TYPES[type] : type;
  const iv = Array.isArray(t) ? t : t && Array.isArray(t.iv) ? t.iv : [];
  const deg = t && !Array.isArray(t) && Array.isArray(t.deg) ? t.deg : [];
  return iv.map((i, k) => ({ iv: i, deg: deg[k] ?? DEGREE_OF_INTERVAL[((i % 24) + 24) % 24] }));
}

// The letter index and accidental of the note `pc` written as degree `deg` above the root.
function onDegree(root, deg, pc) {
  const li = (root.li + deg - 1) % 7;
  const d = mod12(pc - LETTER_PC[li]);
  return { li, acc: d > 6 ? d - 12 : d };
}

// A note outside the chord in no key: the letter needing the fewest signs, and
// of equals the usual degree above the root (E over E♭ is E, not F♭; B♭ over A
// is the ♭2, not A♯).
function outsideNote(root, pc) {
  const usual = DEGREE_OUTSIDE[mod12(pc - root.pc)];
  let best = null;
  for (let deg = 1; deg <= 7; deg++) {
    const at = onDegree(root, deg, pc);
    const cost = Math.abs(at.acc) * 2 + (deg === usual ? 0 : 1);
    if (!best || cost < best.cost) best = { ...at, cost };
  }
  return best;
}

// The interval speller: how the notes of one chord are written. Each chord tone
// goes on the letter of its degree above the root as written (the third two
// letters up, the fifth four, the seventh six, the ninth one …), whatever
// accidental that takes, so B♭dim7 is B♭ D♭ F♭ A♭♭ and Aaug A C♯ E♯. A note
// that is not a chord tone is the slash bass as written, or, in a key, that
// key's spelling (with the chord's preference), or else the plainest name
// of its interval above the root (outsideNote).
//
// root: the root as written ("Bb", "F#", "Cb"); type: a CHORD_TYPES id, a
// record { iv, deg } or a list of intervals in semitones; midis: the notes of a
// voicing. opts: `key`, the key whose signature the staff carries (none: every
// accidental is shown) and which names notes outside the chord; `bass`, a
// slash bass as written; `prefer`, "sharp" or "flat" for the key's spelling.
// Returns one spelled note (the record spell gives) per MIDI note, in order;
// with a root that is not a note name, the notes spelled in C.
export function spellChord(root, type, midis, opts = {}) {
  const r = parseSpelling(root);
  const key = opts.key || null;
  const list = Array.isArray(midis) ? midis : [midis];
  if (!r) return list.map((m) => spell(m, key || 'C', opts.prefer));
  const tones = chordTones(type);
  const bass = opts.bass ? parseSpelling(opts.bass) : null;
  return list.map((midi) => {
    const pc = mod12(midi);
    const tone = tones.find((t) => mod12(t.iv) === mod12(pc - r.pc));
    let at;
    if (tone) at = onDegree(r, tone.deg, pc);
    else if (bass && bass.pc === pc) at = bass;
    else if (key) return spell(midi, key, opts.prefer);
    else at = outsideNote(r, pc);
    return spelledNote(midi, at.li, at.acc, key);
  });
}

/** The names of a chord's tones in interval order, separated by single spaces (B♭ D♭ F♭ A♭♭). */
export function chordToneNames(root, type) {
  return chordToneNotes(root, type).map((sp) => sp.pcName).join(' ');
}

// The chord's tones in interval order from the root in the octave of middle C.
function chordToneNotes(root, type) {
  const r = parseSpelling(root);
  const from = 60 + (r ? r.pc : 0);
  return spellChord(root, type, chordTones(type).map((t) => from + t.iv));
}

/**
 * How a chord on a pitch class is named: the conventional root name
 * (PC_CHORD), or on a black key its enharmonic when that writes the chord
 * with fewer accidentals (C♯dim, not D♭dim's D♭ F♭ A♭♭). ASCII form.
 */
export function chordRootName(rootPc, type) {
  const usual = PC_CHORD[mod12(rootPc)];
  if (usual.length === 1) return usual;
  const other = usual[1] === 'b' ? LETTERS[(LETTERS.indexOf(usual[0]) + 6) % 7] + '#' : LETTERS[(LETTERS.indexOf(usual[0]) + 1) % 7] + 'b';
  const signs = (name) => chordToneNotes(name, type).reduce((n, sp) => n + Math.abs(sp.acc), 0);
  return signs(other) < signs(usual) ? other : usual;
}

export function diatonicChord(key, degree, seventh) {
  const root = scaleTable(key)[degree - 1];
  const type = (seventh ? DIATONIC_7THS : DIATONIC_TRIADS)[degree - 1];
  const pcs = CHORD_TYPES[type].iv.map((i) => mod12(root.pc + i));
  return {
    rootPc: root.pc,
    root: root.letter + (root.acc > 0 ? '#' : root.acc < 0 ? 'b' : ''),
    type,
    pcs,
    name: root.name + CHORD_TYPES[type].sym,
    roman: (seventh ? ROMAN7 : ROMAN)[degree - 1],
    spelling: pcs.map((pc) => pcNameIn(pc, key)).join(' '),
  };
}

/**
 * A chord's tones spelled in thirds from its root: the root a written name,
 * or a pitch class named as chordRootName names it. G minor is G B♭ D.
 */
export function chordSpelling(root, type) {
  return chordToneNames(typeof root === 'number' ? chordRootName(root, type) : root, type);
}

// Names a set of held notes: an interval, octaves, or a chord with its bass.
export function identify(midis) {
  if (!midis || !midis.length) return null;
  const notes = [...midis].sort((a, b) => a - b);
  const held = new Set(notes.map(mod12));
  if (held.size === 1) return notes.length > 1 ? 'Octaves' : null;
  if (held.size === 2) {
    const d = notes[notes.length - 1] - notes[0];
    if (d === 12) return 'Octave';
    return INTERVALS[d % 12] + (d > 12 ? ' (+ octave)' : '');
  }
  const bass = mod12(notes[0]);
  for (const type of ID_ORDER) {
    for (let r = 0; r < 12; r++) {
      const chord = new Set(CHORD_TYPES[type].iv.map((i) => mod12(r + i)));
      if (chord.size !== held.size) continue;
      let all = true;
      for (const pc of held) if (!chord.has(pc)) { all = false; break; }
      if (!all) continue;
      return pretty(PC_CHORD[r]) + CHORD_TYPES[type].sym + (bass !== r ? ' / ' + pretty(PC_CHORD[bass]) : '');
    }
  }
  return null;
}

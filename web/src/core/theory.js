// Music theory: spelling, keys, chords and naming what is held.
//
// Small constant tables and pure functions. The only outside value read is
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

export const CHORD_TYPES = {
  maj: { iv: [0, 4, 7], sym: '', long: 'major' },
  min: { iv: [0, 3, 7], sym: 'm', long: 'minor' },
  dim: { iv: [0, 3, 6], sym: 'dim', long: 'diminished' },
  aug: { iv: [0, 4, 8], sym: 'aug', long: 'augmented' },
  maj7: { iv: [0, 4, 7, 11], sym: 'maj7', long: 'major seventh' },
  7: { iv: [0, 4, 7, 10], sym: '7', long: 'dominant seventh' },
  m7: { iv: [0, 3, 7, 10], sym: 'm7', long: 'minor seventh' },
  m7b5: { iv: [0, 3, 6, 10], sym: 'm7♭5', long: 'half-diminished' },
  dim7: { iv: [0, 3, 6, 9], sym: 'dim7', long: 'diminished seventh' },
  sus2: { iv: [0, 2, 7], sym: 'sus2', long: 'suspended second' },
  sus4: { iv: [0, 5, 7], sym: 'sus4', long: 'suspended fourth' },
  '7sus4': { iv: [0, 5, 7, 10], sym: '7sus4', long: 'seventh suspended fourth' },
  add9: { iv: [0, 4, 7, 14], sym: 'add9', long: 'added ninth' },
  6: { iv: [0, 4, 7, 9], sym: '6', long: 'major sixth' },
  m6: { iv: [0, 3, 7, 9], sym: 'm6', long: 'minor sixth' },
  9: { iv: [0, 4, 7, 10, 14], sym: '9', long: 'dominant ninth' },
  m9: { iv: [0, 3, 7, 10, 14], sym: 'm9', long: 'minor ninth' },
  maj9: { iv: [0, 4, 7, 11, 14], sym: 'maj9', long: 'major ninth' },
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

// Spells a MIDI note in a key. Scale notes take the key's spelling and need no
// sign; white keys outside the scale are naturals; black keys outside the
// scale are sharps or flats by preference, or by the side of the key.
export function spell(midi, key, prefer) {
  const pc = mod12(midi);
  let letter;
  let acc;
  let show = null;
  const degree = scaleTable(key).find((d) => d.pc === pc);
  if (degree) {
    letter = degree.letter;
    acc = degree.acc;
  } else {
    const white = LETTER_PC.indexOf(pc);
    if (white >= 0) {
      letter = LETTERS[white];
      acc = 0;
      show = 'natural';
    } else {
      const sharp = prefer != null ? prefer === 'sharp' : (KEYS[key] || 0) >= 0;
      if (sharp) {
        letter = LETTERS[LETTER_PC.indexOf(pc - 1)];
        acc = 1;
        show = 'sharp';
      } else {
        letter = LETTERS[LETTER_PC.indexOf(mod12(pc + 1))];
        acc = -1;
        show = 'flat';
      }
    }
  }
  // C♭ is written in the octave above the B it sounds as.
  const oct = Math.floor(midi / 12) - 1 + (letter === 'C' && acc === -1 ? 1 : 0);
  const pcName = letter + ACC[acc];
  return {
    midi, pc, oct, letter, acc, show,
    step: oct * 7 + LETTERS.indexOf(letter),
    name: pcName + String(dispOct(oct)),
    pcName,
  };
}

export function pcNameIn(pc, key, prefer) {
  return spell(60 + pc, key, prefer).pcName;
}

export function diatonicChord(key, degree, seventh) {
  const root = scaleTable(key)[degree - 1];
  const type = (seventh ? DIATONIC_7THS : DIATONIC_TRIADS)[degree - 1];
  const pcs = CHORD_TYPES[type].iv.map((i) => mod12(root.pc + i));
  return {
    rootPc: root.pc,
    type,
    pcs,
    name: root.name + CHORD_TYPES[type].sym,
    roman: (seventh ? ROMAN7 : ROMAN)[degree - 1],
    spelling: pcs.map((pc) => pcNameIn(pc, key)).join(' '),
  };
}

// Chord tones spelled in the major key of the root's conventional name, so
// C minor reads C D♯ G and F7 reads F A C E♭.
export function chordSpelling(rootPc, type) {
  const key = PC_CHORD[rootPc];
  return CHORD_TYPES[type].iv.map((i) => pcNameIn(mod12(rootPc + i), key)).join(' ');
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

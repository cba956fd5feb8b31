// Levels and the items each level drills.
import {
  ALL_KEYS, CHORD_TYPES, pretty, keyLabel, spell, diatonicChord, chordSpelling, chordRootName,
} from './theory.js';
import { S } from './state.js';

// Keyboard size → [lowest, highest] MIDI note, both included.
export const KB_RANGE = {
  25: [48, 72],
  37: [36, 72],
  49: [36, 84],
  61: [36, 96],
  88: [21, 108],
};

// The range of a keyboard size; a size not in the table counts as 49 keys.
export function kbRange(size) {
  return KB_RANGE[size] || KB_RANGE[49];
}

const ALL_ROOTS = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11];
const WHITE_ROOTS = [0, 2, 4, 5, 7, 9, 11];
const POP = [1, 5, 6, 4];

// Mode → ordered levels. The order is the level menu's and level-up's.
// Songs levels are built from the chart table at start-up and pushed into
// LEVELS.song.
export const LEVELS = {
  read: [
    { id: 'r1', name: 'Treble clef · C major (C4–G5)', keys: ['C'], range: [60, 79], clef: 'treble', chromatic: false },
    { id: 'r2', name: 'Bass clef · C major (C2–C4)', keys: ['C'], range: [36, 60], clef: 'bass', chromatic: false },
    { id: 'r3', name: 'Both clefs · C major', keys: ['C'], range: [36, 84], chromatic: false },
    { id: 'r4', name: 'Sharps & flats (accidentals)', keys: ['C'], range: [48, 79], chromatic: true },
    { id: 'r5', name: 'Key signatures · G, D, F, B♭', keys: ['G', 'D', 'F', 'Bb'], range: [43, 81], chromatic: false },
    { id: 'r6', name: 'Key signatures · A, E, E♭, A♭', keys: ['A', 'E', 'Eb', 'Ab'], range: [43, 81], chromatic: false },
    { id: 'r7', name: 'All keys · ledger lines', keys: ALL_KEYS.slice(), range: [29, 91], chromatic: false },
  ],
  chord: [
    { id: 'c1', name: 'Major & minor · white-key roots', roots: WHITE_ROOTS, types: ['maj', 'min'] },
    { id: 'c2', name: 'Major & minor · all 12 roots', roots: ALL_ROOTS, types: ['maj', 'min'] },
    { id: 'c3', name: '+ diminished & augmented', roots: ALL_ROOTS, types: ['maj', 'min', 'dim', 'aug'] },
    { id: 'c4', name: 'Roman numerals · C, G, F, D', roman: true, keys: ['C', 'G', 'F', 'D'] },
    { id: 'c5', name: 'Seventh chords · maj7, 7, m7, m7♭5', roots: ALL_ROOTS, types: ['maj7', '7', 'm7', 'm7b5'] },
    { id: 'c6', name: 'Roman numeral 7ths · C, G, F, D', roman: true, keys: ['C', 'G', 'F', 'D'], seventh: true },
    { id: 'c7', name: 'Roman numerals · all keys', roman: true, keys: ALL_KEYS.slice() },
  ],
  hands: [
    { id: 'h1', name: 'I–V–vi–IV in C', keys: ['C'], progression: POP },
    { id: 'h2', name: 'All diatonic chords in C', keys: ['C'] },
    { id: 'h3', name: 'I–V–vi–IV in G, F, D', keys: ['G', 'F', 'D'], progression: POP },
    { id: 'h4', name: 'Diatonic chords · G, F, D', keys: ['G', 'F', 'D'] },
    { id: 'h5', name: 'Seventh chords · C, G, F', keys: ['C', 'G', 'F'], seventh: true },
    { id: 'h6', name: 'I–V–vi–IV · all keys', keys: ALL_KEYS.slice(), progression: POP },
  ],
  mirror: [
    { id: 'm1', name: 'Free play — shows what you play' },
  ],
  song: [],
};

// A piece's level id: "p:" and the piece's stored id, a whole number never given
// out twice; a piece the page could not store has "t" and a time in base 36 instead.
const PIECE_LEVEL = /^p:(?:([1-9][0-9]*)|(t[0-9a-z]+))$/;

/** A piece is played as written: its level's settings, as a chart's version gives its own. */
export const PIECE_VERSION = Object.freeze({ name: 'As written', view: 'full', keys: false, tempo: 100, desc: '' });

/** The song level id of the piece stored under `id`. */
export function pieceLevelId(id) {
  return 'p:' + id;
}

/** The stored id of the piece a level id names, or null when it names no piece. */
export function pieceIdOf(levelId) {
  const m = PIECE_LEVEL.exec(String(levelId));
  return !m ? null : m[1] ? Number(m[1]) : m[2];
}

/**
 * Fills the Songs mode's levels: one per version of each chart, in table
 * order, then one per piece of the player's (`pieces`: their list records,
 * each with its id and name).
 */
export function buildSongLevels(songs, pieces = []) {
  const levels = [];
  for (const song of songs || []) {
    for (const [vid, v] of Object.entries(song.versions || {})) {
      levels.push({ id: 's:' + song.id + ':' + vid, name: song.title + ' — ' + v.name, song, vid, v });
    }
  }
  for (const entry of pieces || []) {
    levels.push({ id: pieceLevelId(entry.id), name: entry.name, pieceId: entry.id, entry, v: PIECE_VERSION });
  }
  LEVELS.song = levels;
  return levels;
}

// Level-up thresholds by mode: answers considered, first-try fraction and
// median response time (ms) needed.
export const THRESH = {
  read: { n: 20, acc: 0.9, rt: 2500 },
  chord: { n: 16, acc: 0.9, rt: 4000 },
  hands: { n: 16, acc: 0.9, rt: 5000 },
};

function readItems(level) {
  const [kbLo, kbHi] = kbRange(S.settings && S.settings.keyboardSize);
  const lo = Math.max(level.range[0], kbLo);
  const hi = Math.min(level.range[1], kbHi);
  const items = [];
  for (const key of level.keys) {
    for (let midi = lo; midi <= hi; midi++) {
      const sp = spell(midi, key);
      if (!level.chromatic && sp.show !== null) continue;
      const clef = level.clef || (midi >= 60 ? 'treble' : 'bass');
      items.push({ id: `read:${key}:${midi}:${clef}`, mode: 'read', key, midi, clef, name: sp.name });
    }
  }
  return items;
}

function diatonicItem(mode, key, degree, seventh) {
  const c = diatonicChord(key, degree, seventh);
  const item = {
    id: `${mode === 'hands' ? 'hands' : 'roman'}:${key}:${degree}:${seventh ? 7 : 3}`,
    mode, key, degree,
    rootPc: c.rootPc, root: c.root, type: c.type, pcs: c.pcs, name: c.name, roman: c.roman, spelling: c.spelling,
  };
  if (mode === 'hands') {
    item.prompt = c.name;
    item.sub = 'LH: root · RH: ' + (seventh ? 'seventh chord' : 'triad');
  } else {
    item.prompt = c.roman;
    item.sub = 'in ' + keyLabel(key);
  }
  return item;
}

// A chord type over a root, in no key: the staff carries no signature and the
// chord is spelled in thirds from its root, named as chordRootName names it.
function chordItem(rootPc, type) {
  const t = CHORD_TYPES[type];
  const rootName = chordRootName(rootPc, type);
  const root = pretty(rootName);
  const name = root + t.sym;
  return {
    id: `chord:${rootPc}:${type}`,
    mode: 'chord',
    key: null,
    rootPc,
    root: rootName,
    type,
    pcs: t.iv.map((i) => (rootPc + i) % 12),
    name,
    spelling: chordSpelling(rootName, type),
    prompt: name,
    sub: `${root} ${t.long} · any inversion`,
  };
}

// The items of a level, for the current keyboard size and octave naming.
export function itemsFor(mode, level) {
  if (!level) return [];
  const items = [];
  if (mode === 'read' && level.range) return readItems(level);
  if ((mode === 'chord' && level.roman) || mode === 'hands') {
    for (const key of level.keys || []) {
      for (let d = 1; d <= 7; d++) items.push(diatonicItem(mode, key, d, !!level.seventh));
    }
    return items;
  }
  if (mode === 'chord') {
    for (const r of level.roots || []) for (const t of level.types || []) items.push(chordItem(r, t));
  }
  return items;
}

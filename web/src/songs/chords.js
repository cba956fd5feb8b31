// Chord symbols, simplification, right-hand voicings, accompaniment patterns and fingering.
import { CHORD_TYPES, parseName, pretty, spellChord } from '../core/theory.js';

// Suffix written after the root → chord type. Matched exactly and case-sensitively.
export const CHORD_SYMBOLS = Object.freeze({
  '': 'maj',
  m: 'min', min: 'min', '-': 'min',
  dim: 'dim', '°': 'dim',
  aug: 'aug', '+': 'aug',
  maj7: 'maj7', M7: 'maj7',
  7: '7',
  m7: 'm7', min7: 'm7', '-7': 'm7',
  m7b5: 'm7b5', ø: 'm7b5', ø7: 'm7b5',
  dim7: 'dim7', '°7': 'dim7',
  sus2: 'sus2',
  sus4: 'sus4', sus: 'sus4',
  '7sus4': '7sus4', '7sus': '7sus4',
  add9: 'add9', 2: 'add9',
  6: '6',
  m6: 'm6',
  9: '9',
  m9: 'm9',
  maj9: 'maj9',
});

// Chord type → the triad it reduces to in the easier versions.
export const SIMPLE_TRIAD = Object.freeze({
  maj: 'maj', min: 'min', dim: 'dim', aug: 'aug',
  maj7: 'maj', 7: 'maj', m7: 'min', m7b5: 'dim', dim7: 'dim',
  sus2: 'sus2', sus4: 'sus4', '7sus4': 'sus4',
  add9: 'maj', 6: 'maj', m6: 'min', 9: 'maj', m9: 'min', maj9: 'maj',
});

// What each hand plays within one chord, written for a chord of four beats
// (patternFor gives the other bar lengths their own):
// slots of offset and length in beats and the role that picks the notes.
const slot = (off, len, role) => Object.freeze({ off, len, role });
export const SONG_PATTERNS = Object.freeze({
  block: Object.freeze({
    rh: Object.freeze([slot(0, 4, 'chord')]),
    lh: Object.freeze([slot(0, 4, 'bass')]),
  }),
  pulse: Object.freeze({
    rh: Object.freeze([slot(0, 1, 'chord'), slot(1, 1, 'chord'), slot(2, 1, 'chord'), slot(3, 1, 'chord')]),
    lh: Object.freeze([slot(0, 2, 'bass'), slot(2, 2, 'bass')]),
  }),
  ballad: Object.freeze({
    rh: Object.freeze([slot(0, 1.5, 'chord'), slot(1.5, 0.5, 'chord'), slot(2, 1.5, 'chord'), slot(3.5, 0.5, 'chord')]),
    lh: Object.freeze([slot(0, 1, 'bass'), slot(1, 1, 'fifth'), slot(2, 1, 'octave'), slot(3, 1, 'fifth')]),
  }),
  eighths: Object.freeze({
    rh: Object.freeze([0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5].map((off, k) => slot(off, 0.5, k % 2 ? 'upper' : 'low'))),
    lh: Object.freeze([slot(0, 4, 'bass')]),
  }),
});

// How a pianist groups the beats of a bar: a bar of five as 3 + 2, of six as
// 3 + 3 (two halves, as in 6/8); four keeps its 2 + 2 of the table above.
export const BAR_GROUPS = Object.freeze({
  2: Object.freeze([2]), 3: Object.freeze([3]), 4: Object.freeze([2, 2]), 5: Object.freeze([3, 2]), 6: Object.freeze([3, 3]),
});

// One group of beats in each pattern, from its start; `after` is the size of
// the group before it in the bar (0 for the first). In "ballad" the left hand
// climbs bass, fifth, octave over three beats; a group of two after another
// two answers octave, fifth, as the second half of four does.
const GROUP_FORMS = {
  pulse: (n) => ({
    rh: Array.from({ length: n }, (_, k) => [k, 1, 'chord']),
    lh: [[0, n, 'bass']],
  }),
  ballad: (n, after) => ({
    rh: n === 2 ? [[0, 1.5, 'chord'], [1.5, 0.5, 'chord']] : [[0, 1.5, 'chord'], [1.5, 0.5, 'chord'], [2, 1, 'chord']],
    lh: n === 2
      ? (after === 2 ? [[0, 1, 'octave'], [1, 1, 'fifth']] : [[0, 1, 'bass'], [1, 1, 'fifth']])
      : [[0, 1, 'bass'], [1, 1, 'fifth'], [2, 1, 'octave']],
  }),
  // the bass is struck again at each group of a bar of five or six, so each is one plain value
  eighths: (n) => ({
    rh: Array.from({ length: n * 2 }, (_, k) => [k / 2, 0.5, k % 2 ? 'upper' : 'low']),
    lh: [[0, n, 'bass']],
  }),
};

const barForms = new Map();

/**
 * A pattern's slots for a bar of `bpb` beats: the table's own for four, the
 * groups of BAR_GROUPS one after another for 2, 3, 5 and 6 ("block" holds the
 * whole bar). Null for an unknown
 * pattern; any other bar length takes the four-beat form.
 */
export function patternFor(name, bpb) {
  const four = Object.hasOwn(SONG_PATTERNS, name) ? SONG_PATTERNS[name] : null;
  if (!four || bpb === 4 || !BAR_GROUPS[bpb]) return four;
  const cacheKey = name + ':' + bpb;
  if (barForms.has(cacheKey)) return barForms.get(cacheKey);
  let form;
  if (name === 'block') form = { rh: [[0, bpb, 'chord']], lh: [[0, bpb, 'bass']] };
  else {
    form = { rh: [], lh: [] };
    let at = 0;
    let after = 0;
    for (const n of BAR_GROUPS[bpb]) {
      const g = GROUP_FORMS[name](n, after);
      for (const hand of ['rh', 'lh']) for (const [off, len, role] of g[hand]) form[hand].push([at + off, len, role]);
      at += n;
      after = n;
    }
  }
  const frozenForm = Object.freeze({
    rh: Object.freeze(form.rh.map(([off, len, role]) => slot(off, len, role))),
    lh: Object.freeze(form.lh.map(([off, len, role]) => slot(off, len, role))),
  });
  barForms.set(cacheKey, frozenForm);
  return frozenForm;
}

// Left-hand finger by role; the fifth keeps finger 2 where a slash bass makes it an octave.
export const LH_FINGER = Object.freeze({ bass: 5, fifth: 2, octave: 1 });

// Lowest note of the right hand's root-position voicings and of every voice-led one.
const RH_FLOOR = 60;
// A voice-led voicing reaching above this is not considered.
const RH_CEILING = 81;
// Voice-leading leans towards voicings whose lowest note sits near this one.
const RH_CENTRE = 63;
const BASS_FLOOR = 36;

const NOTE_NAME = /^[A-G][#b]?$/;
const SYMBOL = /^([A-G][#b]?)([^/]*)(?:\/(.*))?$/;

const mod12 = (n) => ((n % 12) + 12) % 12;

function chordError(symbol) {
  return new Error('Unknown chord symbol: ' + symbol);
}

/** A chord record from a root name, a chord-type key and an optional bass name. */
export function makeChord(rootName, type, bassName) {
  const bass = bassName || null;
  const rootPc = parseName(rootName).pc;
  const pcs = [];
  for (const iv of CHORD_TYPES[type].iv) {
    const pc = mod12(rootPc + iv);
    if (!pcs.includes(pc)) pcs.push(pc);
  }
  const written = rootName + (bass || '');
  return {
    rootName,
    rootPc,
    type,
    bassName: bass,
    bassPc: bass ? parseName(bass).pc : rootPc,
    pcs,
    prefer: written.includes('b') ? 'flat' : written.includes('#') ? 'sharp' : null,
    display: pretty(rootName) + CHORD_TYPES[type].sym + (bass ? '/' + pretty(bass) : ''),
  };
}

/**
 * The notes of a voicing of the chord, spelled in thirds from its root as the
 * symbol writes it, a slash bass as written; `key` is the key of the staff's
 * signature, which also names any note outside the chord (with the symbol's
 * preference for sharps or flats).
 */
export function spellChordNotes(chord, midis, key) {
  return spellChord(chord.rootName, chord.type, midis, { key, bass: chord.bassName, prefer: chord.prefer });
}

/** The name of a pitch class in the chord, as spellChordNotes writes it (B♭ in Gm). */
export function chordPcName(chord, pc, key) {
  return spellChordNotes(chord, [60 + pc], key)[0].pcName;
}

/** The chord record of a chord symbol such as "Bbm7b5" or "C/E". */
export function parseChord(symbol) {
  const m = SYMBOL.exec(String(symbol).trim());
  if (!m) throw chordError(symbol);
  const [, root, suffix, bass] = m;
  if (!Object.prototype.hasOwnProperty.call(CHORD_SYMBOLS, suffix)) throw chordError(symbol);
  if (bass !== undefined && !NOTE_NAME.test(bass)) throw chordError(symbol);
  return makeChord(root, CHORD_SYMBOLS[suffix], bass);
}

/**
 * The chord reduced for an easier version: level 1 keeps suspensions and the
 * written bass, level 2 leaves plain triads over their root.
 */
export function simplifyChord(chord, level) {
  if (!level) return chord;
  let type = SIMPLE_TRIAD[chord.type] || chord.type;
  if (level >= 2 && (type === 'sus2' || type === 'sus4')) type = 'maj';
  return makeChord(chord.rootName, type, level >= 2 ? null : chord.bassName);
}

/** Right hand in root position: the root in the octave above middle C, then the type's intervals. */
export function rootPosition(chord) {
  const root = RH_FLOOR + chord.rootPc;
  return CHORD_TYPES[chord.type].iv.map((iv) => root + iv);
}

// One closed voicing: the first pitch class in the octave from middle C, each
// following one at its nearest place strictly above the note before.
function stackFrom(pcsInOrder) {
  const notes = [RH_FLOOR + mod12(pcsInOrder[0] - RH_FLOOR)];
  for (let k = 1; k < pcsInOrder.length; k++) {
    const below = notes[k - 1];
    notes.push(below + (mod12(pcsInOrder[k] - below) || 12));
  }
  return notes;
}

function leadCost(notes, previous) {
  let moves = 0;
  for (const n of notes) {
    let nearest = Infinity;
    for (const p of previous) nearest = Math.min(nearest, Math.abs(n - p));
    moves += nearest;
  }
  // whole semitones first, so that equal costs come out as equal numbers
  return moves + 0.1 * Math.abs(notes[0] - RH_CENTRE);
}

/**
 * The voice-leading candidates of a chord after a previous voicing: one per
 * rotation of the chord's pitch classes (rotation 0 starts at the root), in
 * rotation order, leaving out those that reach above the ceiling. The cost is
 * how far each note lies from its nearest previous note, plus a tenth of the
 * lowest note's distance from the centre.
 */
export function leadCandidates(chord, previous) {
  const { pcs } = chord;
  const out = [];
  for (let r = 0; r < pcs.length; r++) {
    const notes = stackFrom([...pcs.slice(r), ...pcs.slice(0, r)]);
    if (notes[notes.length - 1] > RH_CEILING) continue;
    out.push({ r, notes, cost: leadCost(notes, previous) });
  }
  return out;
}

/**
 * The right-hand voicing of the chord that moves least from the previous one
 * (the earlier rotation on equal cost); root position when there is no
 * previous voicing or no candidate fits.
 */
export function voiceLead(chord, previous) {
  if (!previous || !previous.length) return rootPosition(chord);
  let best = null;
  for (const c of leadCandidates(chord, previous)) if (!best || c.cost < best.cost) best = c;
  return best ? best.notes : rootPosition(chord);
}

/** Right-hand finger numbers for an ascending list of notes, lowest note first. */
export function chordFingering(notes) {
  const n = notes.length;
  if (n === 0) return [];
  if (n === 1) return [1];
  if (n === 2) return notes[1] - notes[0] >= 5 ? [1, 5] : [1, 3];
  if (n === 3) return notes[2] - notes[1] >= 5 ? [1, 2, 5] : [1, 3, 5];
  return [1, 2, 3, 5].slice(0, n);
}

/** The left hand's bass note: the chord's bass (or root) in the octave from C2. */
export function bassNote(chord) {
  return BASS_FLOOR + chord.bassPc;
}

// Chord names as a musician gives them: which chord a set of held notes is,
// its root and bass, and each note's degree, spelled from the root in thirds.
//
// Table-driven and pure. A chord is named from the bass when it can be, with
// the fewest tones assumed missing, the simplest chord first; the root takes
// the spelling that needs the fewest accidentals. Only the octave-naming
// setting is read (through dispOct), at every call.
import { LETTERS, LETTER_PC, KEYS, PC_CHORD, spellChord } from './theory.js';

const mod12 = (n) => ((n % 12) + 12) % 12;

/**
 * Accidental (−2 … +2) to the sign written after the letter; a double sign as
 * two, since the page's fonts have no glyph of its own for it.
 */
export const SIGNS = { '-2': '♭♭', '-1': '♭', 0: '', 1: '♯', 2: '♯♯' };

// Semitones above the root of each degree number unaltered: major third,
// perfect fifth, major seventh, ninth = second, eleventh = fourth, thirteenth = sixth.
const PLAIN_SEMITONES = { 1: 0, 2: 2, 3: 4, 4: 5, 5: 7, 6: 9, 7: 11, 9: 2, 11: 5, 13: 9 };
const ALTERATION = { '♭♭': -2, '♭': -1, '♯': 1 };

/** "♭7" → { label, number 7, semitones 10 } (semitones above the root, within the octave). */
export function parseDegree(label) {
  const m = /^(♭♭|♭|♯)?(\d+)$/u.exec(label);
  if (!m) throw new Error('Unknown degree: ' + label);
  const number = Number(m[2]);
  return { label, number, semitones: mod12(PLAIN_SEMITONES[number] + (ALTERATION[m[1]] || 0)) };
}

// What can be named. `tones`: the degrees; `omit`: the degrees a player may
// leave out and still mean the chord (a fifth under a seventh, the ninth and
// eleventh under a thirteenth); `rank`: how plain the chord is, lower first
// where two names fit equally well (a minor seventh before a sixth). The ids of
// the drills' chord types are the same here.
const TABLE = [
  ['5', '5', '1 5', '', 0],
  ['maj', '', '1 3 5', '', 0],
  ['min', 'm', '1 ♭3 5', '', 0],
  ['dim', 'dim', '1 ♭3 ♭5', '', 1],
  ['aug', 'aug', '1 3 ♯5', '', 2],
  ['sus4', 'sus4', '1 4 5', '', 2],
  ['sus2', 'sus2', '1 2 5', '', 2.5],
  ['7', '7', '1 3 5 ♭7', '5', 1],
  ['maj7', 'maj7', '1 3 5 7', '5', 1],
  ['m7', 'm7', '1 ♭3 5 ♭7', '5', 1],
  ['m7b5', 'm7♭5', '1 ♭3 ♭5 ♭7', '', 2],
  ['dim7', 'dim7', '1 ♭3 ♭5 ♭♭7', '', 2],
  ['6', '6', '1 3 5 6', '', 3],
  ['m6', 'm6', '1 ♭3 5 6', '', 3],
  ['7sus4', '7sus4', '1 4 5 ♭7', '', 3],
  ['add9', 'add9', '1 3 5 9', '', 3],
  ['madd9', 'm(add9)', '1 ♭3 5 9', '', 3],
  ['mMaj7', 'm(maj7)', '1 ♭3 5 7', '', 4],
  ['7b5', '7♭5', '1 3 ♭5 ♭7', '', 4],
  ['7#5', '7♯5', '1 3 ♯5 ♭7', '', 4],
  ['9', '9', '1 3 5 ♭7 9', '5', 3],
  ['maj9', 'maj9', '1 3 5 7 9', '5', 3],
  ['m9', 'm9', '1 ♭3 5 ♭7 9', '5', 3],
  ['7b9', '7♭9', '1 3 5 ♭7 ♭9', '5', 4],
  ['7#9', '7♯9', '1 3 5 ♭7 ♯9', '5', 4],
  ['69', '6/9', '1 3 5 6 9', '5', 4],
  ['11', '11', '1 3 5 ♭7 9 11', '3 5', 5],
  ['m11', 'm11', '1 ♭3 5 ♭7 9 11', '5 9', 5],
  ['13', '13', '1 3 5 ♭7 9 13', '5 9', 5],
  ['maj13', 'maj13', '1 3 5 7 9 13', '5 9', 5],
  ['m13', 'm13', '1 ♭3 5 ♭7 9 13', '5 9', 5],
];

const words = (s) => (s ? s.split(' ') : []);

export const CHORD_FORMULAS = Object.freeze(Object.fromEntries(TABLE.map(([id, sym, tones, omit, rank]) => {
  const degrees = words(tones).map(parseDegree);
  return [id, Object.freeze({ id, sym, degrees, omit: new Set(words(omit)), rank })];
})));

// The cost of each assumption a name makes: the root not in the bass weighs
// more than a missing tone, which weighs more than any chord's plainness.
const ROOT_ABOVE_BASS = 10;
const PER_TONE_LEFT_OUT = 3;
// A name that assumes more than this is no name (C E B D F is not "Dm13/C").
const MOST_ASSUMED = 16;

// ---------------------------------------------------------------- spelling

/** A root or note name ("E♭", "F#", "Bb", "G") → { letter, acc, pc }. */
export function parseRoot(name) {
  const m = /^([A-G])(♭♭|♯♯|♭|♯|##|#|bb|b)?/u.exec(String(name));
  if (!m) return null;
  const acc = { '♭♭': -2, bb: -2, '♭': -1, b: -1, '♯': 1, '#': 1, '♯♯': 2, '##': 2 }[m[2]] || 0;
  const letter = m[1];
  return { letter, acc, pc: mod12(LETTER_PC[LETTERS.indexOf(letter)] + acc) };
}

/** Letter and accidental as written: "E♭", "F♯♯". */
export const pcNameOf = (letter, acc) => letter + SIGNS[acc];

/** The letter `offset` letters above the root's and the accidental that gives pitch class pc. */
function letterFor(root, offset, pc) {
  const li = (LETTERS.indexOf(root.letter) + offset) % 7;
  let acc = mod12(pc - LETTER_PC[li]);
  if (acc > 6) acc -= 12;
  return { letter: LETTERS[li], acc };
}

/**
 * A held note spelled as the given degree of a chord on `root`: letter and
 * sign, the octave of the written note (B♯3 sounds as C4, C♭4 as B3), its staff
 * step and its name with the displayed octave.
 */
export function spellDegree(root, degree, midi) {
  const d = typeof degree === 'string' ? parseDegree(degree) : degree;
  return spellChord(root, { iv: [mod12(midi - root.pc)], deg: [d.number] }, [midi])[0];
}

// The degree number an outside note is most often heard as, by semitones above
// the root: a minor second is a flat second (B♭ over A), a minor third a flat
// third, and so on; the tritone a sharp fourth, or a flat fifth over a minor third.
const USUAL_NUMBER = [1, 2, 2, 3, 3, 4, 4, 5, 6, 6, 7, 7];

/**
 * The name of pitch class pc against a chord on `root` of type `typeId`: a
 * chord tone by its degree; any other note with the letter that needs the fewest
 * accidentals, the usual degree where two need as many (B♭ over A, not A♯).
 */
export function noteNameAgainst(pc, root, typeId) {
  const r = typeof root === 'string' ? parseRoot(root) : root;
  const formula = CHORD_FORMULAS[typeId];
  const s = mod12(pc - r.pc);
  const tone = formula && formula.degrees.find((d) => d.semitones === s);
  if (tone) {
    const { letter, acc } = letterFor(r, tone.number - 1, pc);
    return pcNameOf(letter, acc);
  }
  const minorThird = !!formula && formula.degrees.some((d) => d.label === '♭3');
  const usual = s === 6 && minorThird ? 5 : USUAL_NUMBER[s];
  let best = null;
  for (let k = 0; k < 7; k++) {
    const c = letterFor(r, k, pc);
    const cost = Math.abs(c.acc) * 2 + (k + 1 === usual ? 0 : 1);
    if (!best || cost < best.cost) best = { ...c, cost };
  }
  return pcNameOf(best.letter, best.acc);
}

/** The spellings a root's pitch class can take: its white key, or the sharp and the flat of a black key. */
function rootSpellings(pc) {
  const white = LETTER_PC.indexOf(pc);
  if (white >= 0) return [{ letter: LETTERS[white], acc: 0, pc }];
  return [
    { letter: LETTERS[LETTER_PC.indexOf(pc - 1)], acc: 1, pc },
    { letter: LETTERS[LETTER_PC.indexOf(mod12(pc + 1))], acc: -1, pc },
  ];
}

/**
 * The spelling of a black-key root that writes the held tones with the fewest
 * accidentals and no double one where the other has; on a tie, the key's side
 * (sharps in sharp keys, flats in flat keys), and in C the usual chord root (F♯, else flats).
 */
function chooseRoot(pc, tones, key) {
  const options = rootSpellings(pc);
  if (options.length === 1) return options[0];
  const cost = (root) => tones.reduce((sum, d) => {
    const acc = Math.abs(letterFor(root, d.number - 1, mod12(pc + d.semitones)).acc);
    return sum + acc + (acc > 1 ? 10 : 0);
  }, 0);
  const [sharp, flat] = options;
  const cs = cost(sharp);
  const cf = cost(flat);
  if (cs !== cf) return cs < cf ? sharp : flat;
  const sig = KEYS[key] || 0;
  if (sig !== 0) return sig > 0 ? sharp : flat;
  return PC_CHORD[pc].length > 1 && PC_CHORD[pc][1] === '#' ? sharp : flat;
}

// ---------------------------------------------------------------- naming

/**
 * Every way the held pitch classes make a chord of the table on one of them:
 * each held pitch class is tried as the root against each formula; a formula
 * fits when every held pitch class is one of its tones and every tone it lacks
 * may be left out. A fifth alone is a power chord only with its root in the bass.
 */
function candidates(pcs, bassPc) {
  const out = [];
  for (const rootPc of pcs) {
    for (const f of Object.values(CHORD_FORMULAS)) {
      if ((f.id === '5') !== (pcs.size === 2)) continue;
      if (f.id === '5' && rootPc !== bassPc) continue;
      const bySemitone = new Map(f.degrees.map((d) => [d.semitones, d]));
      if (![...pcs].every((pc) => bySemitone.has(mod12(pc - rootPc)))) continue;
      const missing = f.degrees.filter((d) => !pcs.has(mod12(rootPc + d.semitones)));
      if (!missing.every((d) => f.omit.has(d.label))) continue;
      const cost = (rootPc === bassPc ? 0 : ROOT_ABOVE_BASS) + PER_TONE_LEFT_OUT * missing.length + f.rank;
      if (cost <= MOST_ASSUMED) out.push({ rootPc, formula: f, bySemitone, cost });
    }
  }
  return out;
}

/**
 * The chord the held notes make, or null when they make none (one pitch class,
 * an interval other than a fifth over its root, a cluster, too many tones).
 * Gives { root, bass: { letter, acc, pc, pcName }, type (the formula's id), sym,
 * name ("G7/B"), notes } with notes from the lowest up, each { midi, degree
 * ("♭7"), number (7), spelled (spellDegree's record) }. `key` settles a root
 * that two spellings write equally well.
 */
export function nameChord(midis, key = 'C') {
  if (!midis || !midis.length) return null;
  const notes = [...new Set(midis)].sort((a, b) => a - b);
  const pcs = new Set(notes.map(mod12));
  if (pcs.size < 2) return null;
  const bassPc = mod12(notes[0]);
  const fits = candidates(pcs, bassPc);
  if (!fits.length) return null;
  const best = fits.reduce((a, b) => (b.cost < a.cost ? b : a));
  const f = best.formula;
  const heldDegrees = f.degrees.filter((d) => pcs.has(mod12(best.rootPc + d.semitones)));
  const r = chooseRoot(best.rootPc, heldDegrees, key);
  const root = { ...r, pcName: pcNameOf(r.letter, r.acc) };
  const spelledNotes = notes.map((midi) => {
    const d = best.bySemitone.get(mod12(midi - best.rootPc));
    return { midi, degree: d.label, number: d.number, spelled: spellDegree(root, d, midi) };
  });
  const low = spelledNotes[0].spelled;
  const bass = { letter: low.letter, acc: low.acc, pc: bassPc, pcName: low.pcName };
  const name = root.pcName + f.sym + (bassPc === best.rootPc ? '' : '/' + bass.pcName);
  return { root, bass, type: f.id, sym: f.sym, name, notes: spelledNotes };
}

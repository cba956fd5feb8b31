// Moving a piece to another key: every note by one interval, spelled on the letter line, with its key signatures and chord symbols.
//
// Pure: the written piece in, a new piece out (the written one is never changed). The interval
// goes from the key signature of the part's first bar to the major key named (a minor piece's
// relative major, as the page names keys), the nearer way: up to a fifth down or a tritone up.
// Each note moves by the interval in semitones and its written letter by the interval's steps,
// so a major second up makes F♯ a G♯ and B♭ a C. Every key signature moves by the same number
// of fifths; one that would pass six sharps or flats is written as its enharmonic twin with
// fewer accidentals (seven sharps as five flats), and the notes under it are spelled in that key.
// Moving the moved piece back gives the written piece exactly.
import { KEYS } from '../core/theory.js';
import { defaultPartIndex } from './musicxml.js';

const LETTERS = ['C', 'D', 'E', 'F', 'G', 'A', 'B'];
const NATURAL = [0, 2, 4, 5, 7, 9, 11];
const ACCIDENTAL = { '-2': 'flat-flat', '-1': 'flat', 0: 'natural', 1: 'sharp', 2: 'double-sharp' };
const ASCII = { '-2': 'bb', '-1': 'b', 0: '', 1: '#', 2: '##' };
const CHORD_ROOT = /^([A-G])(bb|##|b|#|♭|♯)?/;
const ROOT_ALTER = { bb: -2, '##': 2, b: -1, '#': 1, '♭': -1, '♯': 1 };

const mod = (n, m) => ((n % m) + m) % m;
const isKey = (key) => typeof key === 'string' && Object.prototype.hasOwnProperty.call(KEYS, key);

function partOf(piece, part) {
  if (typeof part === 'number' && piece.parts[part]) return piece.parts[part];
  if (typeof part === 'string') {
    const found = piece.parts.find((p) => p.id === part);
    if (found) return found;
  }
  return piece.parts[defaultPartIndex(piece)];
}

/** The key signature (fifths) a part is written in: its first bar that is not a pickup's. */
export function writtenFifths(piece, part) {
  const p = partOf(piece, part);
  const first = p && (p.measures.find((m) => !m.implicit) || p.measures[0]);
  return first ? first.key.fifths : 0;
}

/** Semitones of an interval of `fifths` fifths, the nearer way: −5 to +6, a tritone the way the fifths go. */
export function semitonesOf(fifths) {
  const semis = mod(fifths * 7, 12);
  return semis > 6 || (semis === 6 && fifths < 0) ? semis - 12 : semis;
}

// A signature as the page names its major key: seven sharps and seven flats by their twins.
const PAGE_KEY_OF = { 7: 'Db', [-7]: 'B' };

/** The major key (a name the page knows) a part is written in: 'F', 'Eb', 'Db' for seven sharps. */
export function writtenKey(piece, part) {
  const fifths = writtenFifths(piece, part);
  return PAGE_KEY_OF[fifths] || Object.keys(KEYS).find((k) => KEYS[k] === fifths) || 'C';
}

/**
 * An interval of `fifths` fifths as { semis, steps }: `semis` semitones (default the nearer
 * way) and the letter steps that spell it (twelve fifths: a diminished second).
 */
export function intervalOfFifths(fifths, semis = semitonesOf(fifths)) {
  const up = mod(fifths * 4, 7);
  const steps = [up, up - 7].reduce((best, s) => (Math.abs(s * 12 / 7 - semis) < Math.abs(best * 12 / 7 - semis) ? s : best));
  return { semis, steps };
}

/** A key signature moved by `fifths`, kept within six sharps or flats where a twin with fewer is written. */
function movedFifths(fifths, by) {
  const to = fifths + by;
  if (to > 6 && Math.abs(to - 12) < Math.abs(to)) return to - 12;
  if (to < -6 && Math.abs(to + 12) < Math.abs(to)) return to + 12;
  return to;
}

/** A written pitch (letter, alter, octave) moved by an interval; null alter kept as none written. */
function moveSpelling(step, alter, octave, { semis, steps }) {
  const index = LETTERS.indexOf(step);
  const pitch = NATURAL[index] + (alter || 0) + 12 * octave;
  const to = index + steps;
  const letter = mod(to, 7);
  const oct = octave + Math.floor(to / 7);
  const newAlter = pitch + semis - (NATURAL[letter] + 12 * oct);
  return { step: LETTERS[letter], alter: newAlter, octave: oct };
}

function moveNote(n, iv) {
  if (n.rest || n.step == null) return { ...n };
  const moved = moveSpelling(n.step, n.alter, n.octave, iv);
  // a spelling past a double sharp or flat (a rare key change's twin) is written on the nearest letter
  if (Math.abs(moved.alter) > 2) {
    const back = moveSpelling(moved.step, moved.alter, moved.octave, { semis: 0, steps: moved.alter > 0 ? 1 : -1 });
    Object.assign(moved, back);
  }
  return {
    ...n,
    midi: n.midi == null ? n.midi : n.midi + iv.semis,
    step: moved.step,
    alter: moved.alter,
    octave: moved.octave,
    accidental: n.accidental == null ? null : ACCIDENTAL[moved.alter] || n.accidental,
  };
}

/** A chord symbol's root and slash bass moved on the letter line; the rest of its text as written. */
export function moveChordText(text, iv) {
  const moveName = (name) => {
    const m = CHORD_ROOT.exec(name);
    if (!m) return name;
    const moved = moveSpelling(m[1], ROOT_ALTER[m[2]] || 0, 4, iv);
    const acc = ASCII[moved.alter];
    return acc === undefined ? name : moved.step + acc + name.slice(m[0].length);
  };
  const s = String(text);
  const slash = s.lastIndexOf('/');
  if (slash > 0 && CHORD_ROOT.test(s.slice(slash + 1))) return moveName(s.slice(0, slash)) + '/' + moveName(s.slice(slash + 1));
  return moveName(s);
}

/**
 * The piece moved to the major key `toKey` (a name the page knows: 'D', 'Bb', 'F#'), the
 * interval read from the written key of `part` (index or id; default the reader's default
 * part). The piece itself for its own key or a name that is no key.
 */
export function transposePiece(piece, toKey, { part } = {}) {
  if (!isKey(toKey) || !piece || !piece.parts || !piece.parts.length) return piece;
  const by = KEYS[toKey] - writtenFifths(piece, part);
  if (by === 0) return piece;
  const semis = semitonesOf(by); // every bar's notes move alike, whatever twin its signature takes
  return {
    ...piece,
    parts: piece.parts.map((p) => ({
      ...p,
      measures: p.measures.map((m) => {
        const fifths = movedFifths(m.key.fifths, by);
        const iv = intervalOfFifths(fifths - m.key.fifths, semis);
        return {
          ...m,
          key: { ...m.key, fifths },
          notes: m.notes.map((n) => moveNote(n, iv)),
          harmonies: (m.harmonies || []).map((h) => ({ ...h, text: moveChordText(h.text, iv) })),
        };
      }),
    })),
  };
}

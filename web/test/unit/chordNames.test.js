import { test } from 'node:test';
import assert from 'node:assert/strict';
import { nameChord, noteNameAgainst, spellDegree, parseRoot, CHORD_FORMULAS } from '../../src/core/chordNames.js';
import { CHORD_TYPES } from '../../src/core/theory.js';
import { S } from '../../src/core/state.js';

S.settings = { ...S.settings, octaveNaming: 'standard' };

const NATURAL = { C: 0, D: 2, E: 4, F: 5, G: 7, A: 9, B: 11 };
const SIGN = { '♯': 1, '♭': -1, '': 0 };
/** "E♭3" → 51. */
function midi(name) {
  const m = /^([A-G])(♯|♭|)(-?\d)$/u.exec(name);
  return (Number(m[3]) + 1) * 12 + NATURAL[m[1]] + SIGN[m[2]];
}
const held = (text) => text.split(' ').map(midi);

test('chords are named from the bass with the fewest assumptions, their notes spelled from the root', () => {
  // held, low to high → name, then the notes as spelled from the root
  const cases = [
    ['C3 E4 G4 A4', 'C6', 'C3 E4 G4 A4'],
    ['C4 D4 G4', 'Csus2', 'C4 D4 G4'],
    ['C4 F4 G4', 'Csus4', 'C4 F4 G4'],
    ['B3 D4 F4 A♭4', 'Bdim7', 'B3 D4 F4 A♭4'],
    ['C3 E4 G4 D5', 'Cadd9', 'C3 E4 G4 D5'],
    ['C3 E4 B♭4 D5', 'C9', 'C3 E4 B♭4 D5'],
    ['C3 E4 B♭4 E♭5', 'C7♯9', 'C3 E4 B♭4 D♯5'],
    ['G2 F3 B3 E4', 'G13', 'G2 F3 B3 E4'],
    ['E♭2 E♭3 G3 B♭3', 'E♭', 'E♭2 E♭3 G3 B♭3'],
    ['G3 B♭3 D4', 'Gm', 'G3 B♭3 D4'],
    ['B2 D4 F4 G4', 'G7/B', 'B2 D4 F4 G4'],
    ['F♯2 A3 D4', 'D/F♯', 'F♯2 A3 D4'],
    ['C3 G3', 'C5', 'C3 G3'],
    // inversions and slash chords
    ['E4 G4 C5', 'C/E', 'E4 G4 C5'],
    ['G3 C4 E4', 'C/G', 'G3 C4 E4'],
    ['E3 G3 A3 C4', 'Am7/E', 'E3 G3 A3 C4'],
    ['A♭2 C4 E♭4 F4', 'A♭6', 'A♭2 C4 E♭4 F4'],
    ['A♭2 C4 E♭4 G♭4', 'A♭7', 'A♭2 C4 E♭4 G♭4'],
    ['C3 A♭3 E♭4 G♭4', 'A♭7/C', 'C3 A♭3 E♭4 G♭4'],
    ['C3 G3 C4 G4', 'C5', 'C3 G3 C4 G4'],
    // sevenths and sixths: the bass decides between names of the same notes
    ['A3 C4 E4 G4', 'Am7', 'A3 C4 E4 G4'],
    ['C4 E4 G4 B4', 'Cmaj7', 'C4 E4 G4 B4'],
    ['B3 D4 F4 A4', 'Bm7♭5', 'B3 D4 F4 A4'],
    ['D4 F4 A4 B4', 'Dm6', 'D4 F4 A4 B4'],
    ['C4 E♭4 G4 A4', 'Cm6', 'C4 E♭4 G4 A4'],
    ['C4 E♭4 G4 B4', 'Cm(maj7)', 'C4 E♭4 G4 B4'],
    ['G3 C4 D4 F4', 'G7sus4', 'G3 C4 D4 F4'],
    ['C4 E4 B♭4', 'C7', 'C4 E4 B♭4'],
    // triads
    ['B3 D4 F4', 'Bdim', 'B3 D4 F4'],
    ['F3 A♭3 B3 D4', 'Fdim7', 'F3 A♭3 C♭4 E♭♭4'], // the thirds demand the double flat
    ['C4 E4 A♭4', 'Caug', 'C4 E4 G♯4'],
    ['A3 C♯4 F4', 'Aaug', 'A3 C♯4 E♯4'],
    ['D♭4 F4 A♭4', 'D♭', 'D♭4 F4 A♭4'],
    ['C♯4 E4 G♯4', 'C♯m', 'C♯4 E4 G♯4'],
    ['E♭3 G♭3 B♭3', 'E♭m', 'E♭3 G♭3 B♭3'],
    ['E♭3 F♯3 A3', 'D♯dim', 'D♯3 F♯3 A3'],
    ['F♯4 B♭4 D♭5', 'F♯', 'F♯4 A♯4 C♯5'],
    // extensions
    ['C4 E4 G4 A4 D5', 'C6/9', 'C4 E4 G4 A4 D5'],
    ['C3 E3 G3 B♭3 D4 F4', 'C11', 'C3 E3 G3 B♭3 D4 F4'],
    ['C3 G3 B♭3 D4 F4', 'C11', 'C3 G3 B♭3 D4 F4'],
    ['G2 B3 F4 A♭4', 'G7♭9', 'G2 B3 F4 A♭4'],
    ['D3 F3 C4 E4', 'Dm9', 'D3 F3 C4 E4'],
    ['F3 A3 E4 G4', 'Fmaj9', 'F3 A3 E4 G4'],
    // doubled notes
    ['C3 C4 E4 G4 C5', 'C', 'C3 C4 E4 G4 C5'],
    ['F3 A3 F4 C5 A5', 'F', 'F3 A3 F4 C5 A5'],
  ];
  for (const [notes, name, spelled] of cases) {
    const c = nameChord(held(notes));
    assert.ok(c, notes + ' names a chord');
    assert.equal(c.name, name, notes);
    assert.equal(c.notes.map((n) => n.spelled.name).join(' '), spelled, notes);
  }
  // the order of arrival does not matter
  assert.equal(nameChord(held('D4 F4 G4 B2')).name, 'G7/B');
});

test('each note\'s degree and the root and bass records', () => {
  const c = nameChord(held('C3 E4 B♭4 E♭5'));
  assert.deepEqual(c.notes.map((n) => [n.degree, n.number]), [['1', 1], ['3', 3], ['♭7', 7], ['♯9', 9]]);
  assert.deepEqual([c.root.letter, c.root.acc, c.root.pcName, c.type, c.sym], ['C', 0, 'C', '7#9', '7♯9']);
  const d = nameChord(held('F♯2 A3 D4'));
  assert.deepEqual([d.root.pcName, d.bass.pcName, d.bass.pc, d.notes[0].degree], ['D', 'F♯', 6, '3']);
  // the letter of every note is the root's moved up by its degree less one
  for (const n of nameChord(held('G2 F3 B3 E4')).notes) {
    assert.equal('CDEFGAB'.indexOf(n.spelled.letter), ('CDEFGAB'.indexOf('G') + n.number - 1) % 7);
  }
});

test('what names no chord', () => {
  for (const notes of ['C4', 'C4 C5', 'C4 E4', 'G3 C4', 'C4 C♯4 D4', 'C4 D4 E4', 'C3 E3 B3 D4 F4', 'C4 C♯4 D4 E♭4 E4 F4 F♯4']) {
    assert.equal(nameChord(held(notes)), null, notes);
  }
  assert.equal(nameChord([]), null);
  assert.equal(nameChord(undefined), null);
});

test('a black-key root takes the spelling with the fewest accidentals, and the key on a tie', () => {
  // root pitch class, chord → name in C; the tie (three accidentals either way) goes by the key
  const cases = [
    ['D♭4 F4 A♭4', 'C', 'D♭'], // D♭ F A♭, not C♯ E♯ G♯
    ['C♯4 E4 G♯4', 'C', 'C♯m'], // C♯ E G♯, not D♭ F♭ A♭
    ['A♭3 C4 E♭4', 'C', 'A♭'],
    ['A♭3 B3 E♭4', 'C', 'G♯m'],
    ['B♭3 D4 F4', 'C', 'B♭'], // A♯ would need C♯♯
    ['F♯3 A♯3 C♯4', 'C', 'F♯'], // three either way: F♯ in C
    ['F♯3 A♯3 C♯4', 'Db', 'G♭'],
    ['E♭3 G♭3 B♭3', 'C', 'E♭m'],
    ['E♭3 G♭3 B♭3', 'E', 'D♯m'],
  ];
  for (const [notes, key, name] of cases) assert.equal(nameChord(held(notes), key).name, name, notes + ' in ' + key);
});

test('spelling by degree writes the octave of the written note', () => {
  const b = parseRoot('B');
  assert.deepEqual(spellDegree(parseRoot('E'), '♯5', 60), { midi: 60, pc: 0, letter: 'B', acc: 1, oct: 3, step: 27, pcName: 'B♯', name: 'B♯3', show: 'sharp' });
  assert.equal(spellDegree(parseRoot('A♭'), '♭3', 59).name, 'C♭4');
  assert.equal(spellDegree(parseRoot('B♭'), '♭♭7', 67).name, 'A♭♭4');
  assert.equal(spellDegree(b, '1', 59).name, 'B3');
  const saved = S.settings;
  S.settings = { ...saved, octaveNaming: 'ableton' };
  assert.equal(spellDegree(b, '1', 59).name, 'B2');
  S.settings = saved;
});

test('a note named against a chord: its degree, or the fewest accidentals and the usual degree', () => {
  const cases = [
    // pitch class, root, type → name
    [10, 'A', 'maj', 'B♭'], // a flat second, not A♯
    [4, 'E♭', 'maj', 'E'], // a plain E, not F♭
    [1, 'G', 'min', 'D♭'], // a flat fifth over a minor third
    [6, 'C', 'maj', 'F♯'], // a sharp fourth over a major third
    [10, 'C', 'maj', 'B♭'],
    [3, 'C', 'maj', 'E♭'],
    [11, 'F', 'maj', 'B'],
    [8, 'E', 'maj', 'G♯'], // a chord tone by its degree
    [0, 'E', 'aug', 'B♯'],
    [7, 'B♭', 'dim7', 'A♭♭'], // the thirds demand the double flat
    [9, 'B♭', 'dim7', 'A'],
    [4, 'F', 'dim7', 'E'],
  ];
  for (const [pc, root, type, want] of cases) assert.equal(noteNameAgainst(pc, root, type), want, `${pc} over ${root}${type}`);
});

test('the naming table holds every chord type of the drills, with its intervals', () => {
  for (const [id, t] of Object.entries(CHORD_TYPES)) {
    const f = CHORD_FORMULAS[id];
    assert.ok(f, id);
    assert.deepEqual(f.degrees.map((d) => d.semitones), t.iv.map((i) => i % 12), id);
    assert.equal(f.sym, t.sym, id);
  }
});

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFixture } from './piece-kit.js';
import { ALL_KEYS, KEYS } from '../../src/core/theory.js';
import { transposePiece, moveChordText, intervalOfFifths, writtenFifths } from '../../src/pieces/transposePiece.js';
import { songFromPiece } from '../../src/pieces/pieceSong.js';

const FIXTURES = ['small-minuet.musicxml', 'voice-and-piano.musicxml', 'changes.musicxml', 'two-voices.musicxml', 'tuplets-ties-grace.musicxml'];
const NATURAL = { C: 0, D: 2, E: 4, F: 5, G: 7, A: 9, B: 11 };
const writtenPitch = (n) => NATURAL[n.step] + n.alter + 12 * n.octave;
const notesOf = (piece) => piece.parts.flatMap((p) => p.measures.flatMap((m) => m.notes));

test('every fixture in every key: signature, one interval for all notes, spelling that matches the sound, back exactly', () => {
  for (const name of FIXTURES) {
    const piece = readFixture(name);
    const frozen = JSON.stringify(piece);
    for (const key of ALL_KEYS) {
      const moved = transposePiece(piece, key);
      const label = `${name} → ${key}`;
      assert.equal(writtenFifths(moved), KEYS[key], label);
      const before = notesOf(piece);
      const after = notesOf(moved);
      const shifts = new Set();
      before.forEach((n, i) => {
        if (n.midi == null) return;
        shifts.add(after[i].midi - n.midi);
        // the written letter moves with the sound: the spelling names the moved pitch
        assert.equal(writtenPitch(after[i]) - writtenPitch(n), after[i].midi - n.midi, label);
        assert.ok(Math.abs(after[i].alter) <= 2, label);
      });
      assert.equal(shifts.size, 1, label);
      const [shift] = shifts;
      assert.ok(shift >= -6 && shift <= 6, label);
      for (const m of moved.parts[0].measures) assert.ok(Math.abs(m.key.fifths) <= 7, label);
      const own = ALL_KEYS.find((k) => KEYS[k] === writtenFifths(piece));
      assert.deepEqual(transposePiece(moved, own), piece, label + ' and back');
      assert.equal(JSON.stringify(piece), frozen, label + ': the written piece is untouched');
      // the moved piece compiles, in the new key
      assert.equal(songFromPiece(moved).song.key, key, label);
    }
  }
});

test('a note spelled on the letter line: the interval moves the letter and the accidental follows', () => {
  // [fifths moved, written note → moved note]
  const cases = [
    [2, ['F', 1, 4], ['G', 1, 4]], // major second up: F♯ → G♯
    [2, ['B', -1, 3], ['C', 0, 4]], // B♭ → C, into the next octave
    [-2, ['C', 0, 5], ['B', -1, 4]], // major second down
    [1, ['B', 0, 4], ['F', 1, 4]], // one fifth: the nearer way is a fourth down
    [-5, ['E', 0, 4], ['F', 0, 4]], // five fifths down: a minor second up
    [6, ['C', 0, 4], ['F', 1, 4]], // tritone up with the sharps
    [-6, ['C', 0, 4], ['G', -1, 3]], // tritone down with the flats
    [-12, ['C', 1, 4], ['D', -1, 4]], // twelve fifths down: the enharmonic twin, a diminished second up
  ];
  for (const [fifths, [step, alter, octave], want] of cases) {
    const iv = intervalOfFifths(fifths);
    const piece = { parts: [{ id: 'P', staves: 2, measures: [{ implicit: false, key: { fifths: 0, mode: 'major' },
      notes: [{ step, alter, octave, midi: 12 * (octave + 1) + NATURAL[step] + alter, accidental: null }], harmonies: [] }] }] };
    const key = ALL_KEYS.find((k) => KEYS[k] === fifths) || null;
    if (!key) {
      assert.deepEqual(iv, { semis: 0, steps: 1 }, String(fifths));
      continue;
    }
    const n = transposePiece(piece, key).parts[0].measures[0].notes[0];
    assert.deepEqual([n.step, n.alter, n.octave], want, `${fifths}: ${step}${alter}${octave}`);
    assert.equal(n.midi - piece.parts[0].measures[0].notes[0].midi, iv.semis);
  }
});

test('a key change past six sharps or flats is written as its twin with fewer, its notes spelled in it', () => {
  // B major (five sharps) moved up a major second: C♯ major's seven sharps become D♭ major's five flats
  const m = (fifths, step, alter, octave) => ({ implicit: false, key: { fifths, mode: 'major' },
    notes: [{ step, alter, octave, midi: 12 * (octave + 1) + NATURAL[step] + alter, accidental: alter ? 'sharp' : null }], harmonies: [{ at: 0, staff: 1, text: 'F#m7/C#' }] });
  const piece = { parts: [{ id: 'P', staves: 2, measures: [m(0, 'C', 0, 4), m(5, 'F', 1, 4)] }] };
  const moved = transposePiece(piece, 'D');
  const [a, b] = moved.parts[0].measures;
  assert.equal(a.key.fifths, 2);
  assert.equal(b.key.fifths, -5);
  assert.deepEqual([b.notes[0].step, b.notes[0].alter, b.notes[0].accidental], ['A', -1, 'flat']);
  assert.equal(b.notes[0].midi - piece.parts[0].measures[1].notes[0].midi, 2);
  assert.equal(a.harmonies[0].text, 'G#m7/D#');
  assert.equal(b.harmonies[0].text, 'Abm7/Eb');
  assert.deepEqual(transposePiece(moved, 'C'), piece);
});

test('chord symbols: root and bass moved, the rest as written; what is no chord stays', () => {
  const up2 = intervalOfFifths(2);
  for (const [text, want] of [['C', 'D'], ['F#m/A', 'G#m/B'], ['Bbmaj7', 'Cmaj7'], ['Ebm7b5', 'Fm7b5'], ['N.C.', 'N.C.'], ['', '']]) {
    assert.equal(moveChordText(text, up2), want, text);
  }
});

test('the own key, or a name that is no key, leaves the piece as it is', () => {
  const piece = readFixture('small-minuet.musicxml');
  const own = ALL_KEYS.find((k) => KEYS[k] === writtenFifths(piece));
  assert.equal(transposePiece(piece, own), piece);
  assert.equal(transposePiece(piece, 'H'), piece);
});

// Keys found from the pitches where a file writes none, and every note spelled in its key.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readMidiFile } from '../../src/pieces/midiFile.js';
import { spellInKey, findKeys, signatureOf } from '../../src/pieces/keyFinding.js';
import { midiFile, track, note, keySig } from './midi-kit.js';

const pieceOf = (events) => {
  const r = readMidiFile('k.mid', midiFile({ format: 0 }, track(...events)));
  if (r.error) throw new Error(r.error);
  return r.piece;
};
const keysOf = (piece) => piece.parts[0].measures.map((m) => `${m.key.fifths}${m.key.mode === 'minor' ? 'm' : ''}`);

// Bars of a key: each bar a chord of the progression under a scale run in eighths.
function barsIn(tonic, minor, count, from = 0) {
  const scale = (minor ? [0, 2, 3, 5, 7, 8, 11, 12] : [0, 2, 4, 5, 7, 9, 11, 12]).map((s) => 60 + tonic + s);
  const chords = minor ? [[0, 3, 7], [5, 8, 12], [7, 11, 14], [0, 3, 7]] : [[0, 4, 7], [5, 9, 12], [7, 11, 14], [0, 4, 7]];
  const events = [];
  for (let b = 0; b < count; b++) {
    const at = (from + b) * 1920;
    for (const s of chords[b % 4]) events.push(note(at, 48 + tonic + s, 1920));
    scale.forEach((m, k) => events.push(note(at + k * 240, b % 2 ? scale[7 - k] : m, 240)));
  }
  return events;
}

test('a key found from the pitches when the file has no signature', () => {
  const cases = [
    ['C major', barsIn(0, false, 8), Array(8).fill('0')],
    ['A minor, its raised seventh', barsIn(9 - 12, true, 8), Array(8).fill('0m')],
    ['E♭ major', barsIn(3, false, 8), Array(8).fill('-3')],
    ['B minor', barsIn(11 - 12, true, 8), Array(8).fill('2m')],
    ['C major, then G major for eight bars', [...barsIn(0, false, 8), ...barsIn(7, false, 8, 8)], [...Array(8).fill('0'), ...Array(8).fill('1')]],
  ];
  for (const [name, events, keys] of cases) assert.deepEqual(keysOf(pieceOf(events)), keys, name);
  // one bar with a borrowed F♯ (a secondary dominant) is no change of key
  const events = [...barsIn(0, false, 4), note(4 * 1920, 62, 1920), note(4 * 1920, 66, 1920), note(4 * 1920, 69, 1920), ...barsIn(0, false, 6, 5)];
  assert.deepEqual(keysOf(pieceOf(events)), Array(11).fill('0'), 'a passing F♯');
});

test('the key signature in the file wins over what the pitches suggest', () => {
  const piece = pieceOf([keySig(0, -3, true), ...barsIn(0, false, 4)]);
  assert.deepEqual(keysOf(piece), Array(4).fill('-3m'));
  assert.deepEqual(pieceOf([keySig(0, 7), note(0, 61, 480)]).parts[0].measures[0].key.fifths, -5, 'seven sharps are written as five flats');
});

test('findKeys and signatureOf: a piece too short to change key keeps the key of the whole', () => {
  assert.deepEqual(findKeys([{ notes: [{ midi: 62, dur: 1 }, { midi: 66, dur: 1 }, { midi: 69, dur: 1 }] }]), [{ fifths: 2, mode: 'major' }]);
  assert.deepEqual([6, 15, 1, 13].map(signatureOf), [{ fifths: -6, mode: 'major' }, { fifths: -6, mode: 'minor' }, { fifths: -5, mode: 'major' }, { fifths: 4, mode: 'minor' }]);
});

test('spelling in a key: the scale, the raised degrees of minor, chromatic notes by their line', () => {
  const sp = (midi, fifths, mode = 'major', dir = 0) => {
    const { step, alter, octave } = spellInKey(midi, { fifths, mode }, dir);
    return `${step}${['bb', 'b', '', '#', '##'][alter + 2]}${octave}`;
  };
  const cases = [
    [61, 2, 'major', 0, 'C#4', 'D major: its own C♯'],
    [70, -1, 'major', 0, 'Bb4', 'F major: B♭'],
    [66, -6, 'major', 0, 'Gb4', 'G♭ major'],
    [71, -6, 'major', 0, 'Cb5', 'G♭ major: C♭, named in the octave above the B it sounds'],
    [68, 0, 'minor', 0, 'G#4', 'A minor: the raised seventh'],
    [66, 0, 'minor', 1, 'F#4', 'A minor: the raised sixth going up'],
    [61, -1, 'minor', 0, 'C#4', 'D minor: C♯, not D♭'],
    [65, 3, 'minor', 0, 'E#4', 'F♯ minor: the leading note is E♯'],
    [60, 4, 'minor', 0, 'B#3', 'C♯ minor: B♯, in the octave below'],
    [61, 0, 'major', 1, 'C#4', 'C major: a chromatic note going up is sharp'],
    [61, 0, 'major', -1, 'Db4', 'C major: going down, flat'],
    [63, 0, 'major', 1, 'D#4', 'C major: D♯ going up'],
    [63, 0, 'major', -1, 'Eb4', 'C major: E♭ going down'],
    [66, 0, 'major', 0, 'F#4', 'C major, no line: the key\'s side'],
    [66, -3, 'major', 0, 'Gb4', 'E♭ major, no line: the key\'s side'],
    [65, 1, 'major', 0, 'F4', 'G major: F natural, a white key'],
  ];
  for (const [midi, fifths, mode, dir, want, name] of cases) assert.equal(sp(midi, fifths, mode, dir), want, name);
});

test('a chromatic line spelled by its direction, and the accidentals each bar prints', () => {
  // up C C♯ D D♯ E, down E E♭ D D♭ C, then C C♯ C♯ D C in eighths in one bar
  const up = [60, 61, 62, 63, 64, 64, 63, 62, 61, 60].map((m, k) => note(k * 480, m, 480));
  const bar = [60, 61, 61, 62, 60].map((m, k) => note(12 * 480 + k * 240, m, 240));
  const piece = pieceOf([keySig(0, 0), ...up, ...bar, note(16 * 480, 60, 1920)]);
  const notes = piece.parts[0].measures.flatMap((m) => m.notes.filter((n) => !n.rest && n.staff === 1));
  const names = notes.map((n) => `${n.step}${n.alter > 0 ? '#' : n.alter < 0 ? 'b' : ''}`);
  assert.deepEqual(names.slice(0, 10), ['C', 'C#', 'D', 'D#', 'E', 'E', 'Eb', 'D', 'Db', 'C']);
  assert.deepEqual(notes.slice(0, 10).map((n) => n.accidental), [null, 'sharp', null, 'sharp', null, null, 'flat', null, 'flat', null]);
  assert.deepEqual(notes.slice(10, 15).map((n) => `${n.step}${n.alter > 0 ? '#' : ''}:${n.accidental}`), ['C:null', 'C#:sharp', 'C#:null', 'D:null', 'C:natural'],
    'a repeated note spelled as the line goes on; a sign holds to the bar\'s end, a natural cancels it');
});

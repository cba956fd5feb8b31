// Writing a MIDI file as a score: voices, written values and ties by the meter, rests, clefs, pedal marks.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readMidiFile } from '../../src/pieces/midiFile.js';
import { writtenPieces, meterOf } from '../../src/pieces/midiValues.js';
import { songFromPiece } from '../../src/pieces/pieceSong.js';
import { midiFile, track, note, pedal, trackName, timeSig } from './midi-kit.js';

const Q = 480;
const pieceOf = (...tracks) => {
  const r = readMidiFile('n.mid', midiFile({ format: 1 }, ...tracks));
  if (r.error) throw new Error(r.error);
  return r.piece;
};
// a staff's notes of a bar as short strings: "voice:at midi value", rests as "r"
const staffText = (m, staff) => m.notes.filter((n) => n.staff === staff).map((n) => {
  const value = `${n.type}${'.'.repeat(n.dots)}${n.tuplet ? '/3' : ''}`;
  return `${n.voice}:${n.at} ${n.rest ? 'r' : n.midi} ${value}${n.tieStart ? '~' : ''}`;
});

test('voices: a held melody over broken chords, a pedal bass under moving notes', () => {
  const rh = [note(0, 76, 2 * Q), note(2 * Q, 74, 2 * Q), ...[60, 64, 67, 64, 60, 65, 69, 65].map((m, k) => note((k * Q) / 2, m, Q / 2 - 10))];
  const lh = [note(0, 36, 4 * Q), ...[43, 48, 43, 48].map((m, k) => note(Q * (k + 0), m, Q - 10))];
  const piece = pieceOf(track(trackName('RH'), ...rh), track(trackName('LH'), ...lh));
  const [bar] = piece.parts[0].measures;
  assert.deepEqual(staffText(bar, 1), [
    '1:0 76 half', '2:0 60 eighth', '2:0.5 64 eighth', '2:1 67 eighth', '2:1.5 64 eighth',
    '1:2 74 half', '2:2 60 eighth', '2:2.5 65 eighth', '2:3 69 eighth', '2:3.5 65 eighth',
  ], 'the held melody above takes the first voice, stems up');
  assert.deepEqual(staffText(bar, 2), ['1:0 43 quarter', '2:0 36 whole', '1:1 48 quarter', '1:2 43 quarter', '1:3 48 quarter'],
    'the held bass below takes the second voice');
  // the song plays the bass once, held, and every broken-chord note as its own hit
  const comp = songFromPiece(piece);
  assert.equal(comp.hits.length, 8);
  assert.deepEqual(comp.hits[0].lhMidi, [36, 43]);
  assert.deepEqual(comp.hits[1].held.lh, [36, 43]);
});

test('one voice where the hand does not hold: a legato line, chords, no second voice', () => {
  const piece = pieceOf(track(trackName('RH'), ...[60, 62, 64, 65].map((m, k) => note(k * Q, m, Q + 30))),
    track(trackName('LH'), note(0, 48, 2 * Q), note(0, 52, 2 * Q), note(2 * Q, 47, 2 * Q), note(2 * Q, 50, 2 * Q)));
  const [bar] = piece.parts[0].measures;
  assert.deepEqual([...new Set(bar.notes.map((n) => n.voice))], ['1'], 'a slight overlap is legato, not a held voice');
  assert.deepEqual(staffText(bar, 2), ['1:0 48 half', '1:0 52 half', '1:2 47 half', '1:2 50 half']);
  assert.deepEqual(bar.notes.filter((n) => n.staff === 2).map((n) => n.chord), [false, true, false, true]);
});

test('written values: cut at the beats the meter shows, tied', () => {
  const cases = [
    // [meter, start, end, pieces as at/value]
    ['4/4', 0, 3, ['0 half.']],
    ['4/4', 1, 3, ['1 quarter', '2 quarter'], 'across the middle of the bar: cut there'],
    ['4/4', 0, 1.5, ['0 quarter.']],
    ['4/4', 0.5, 1.5, ['0.5 quarter'], 'a syncopation inside the half bar'],
    ['4/4', 0.5, 2.5, ['0.5 eighth', '1 quarter', '2 eighth']],
    ['4/4', 1.5, 2.5, ['1.5 eighth', '2 eighth'], 'a syncopation across the middle is cut'],
    ['3/4', 1, 3, ['1 half']],
    ['3/4', 0, 2.5, ['0 half', '2 eighth']],
    ['6/8', 0, 1, ['0 quarter']],
    ['6/8', 0.5, 1.5, ['0.5 quarter']],
    ['6/8', 1, 2, ['1 eighth', '1.5 eighth'], 'across the dotted-quarter beat'],
    ['6/8', 0, 3, ['0 half.']],
    ['2/2', 1, 3, ['1 half'], 'a syncopation in cut time'],
  ];
  for (const [meter, s, e, want, why] of cases) {
    const [beats, beatType] = meter.split('/').map(Number);
    const got = writtenPieces(s, e, meterOf({ beats, beatType })).map((p) => `${p.at} ${p.type}${'.'.repeat(p.dots)}`);
    assert.deepEqual(got, want, `${meter} [${s}, ${e}) ${why || ''}`);
  }
  const rests = [
    ['4/4', 1, 4, ['1 quarter', '2 half']],
    ['4/4', 0.5, 2, ['0.5 eighth', '1 quarter']],
    ['3/4', 0, 2, ['0 quarter', '1 quarter'], 'no half rest across a beat of 3/4'],
    ['4/4', 0.25, 1, ['0.25 16th', '0.5 eighth'], 'no dotted rest in a simple meter'],
    ['6/8', 0, 1.5, ['0 quarter.'], 'a whole beat of 6/8: the dotted quarter rest'],
  ];
  for (const [meter, s, e, want, why] of rests) {
    const [beats, beatType] = meter.split('/').map(Number);
    const got = writtenPieces(s, e, meterOf({ beats, beatType }), true).map((p) => `${p.at} ${p.type}${'.'.repeat(p.dots)}`);
    assert.deepEqual(got, want, `rest ${meter} [${s}, ${e}) ${why || ''}`);
  }
});

test('a note across a bar line is tied; rests fill what a voice leaves; an empty staff has whole-bar rests', () => {
  const piece = pieceOf(track(timeSig(0, 3, 4), note(Q, 67, 4 * Q), note(6 * Q, 64, Q)));
  const [one, two, three] = piece.parts[0].measures;
  assert.deepEqual(staffText(one, 1), ['1:0 r quarter', '1:1 67 half~']);
  assert.deepEqual(staffText(two, 1), ['1:0 67 half', '1:2 r quarter']);
  assert.deepEqual(staffText(three, 1), ['1:0 64 quarter', '1:1 r quarter', '1:2 r quarter']);
  assert.deepEqual(two.notes.filter((n) => n.staff === 1 && !n.rest).map((n) => [n.tieStop, n.tieStart]), [[true, false]]);
  assert.deepEqual(one.notes.filter((n) => n.staff === 2).map((n) => [n.rest, n.measureRest, n.dur]), [[true, true, 3]]);
});

test('triplets in a beat carry their brackets', () => {
  const piece = pieceOf(track(...[0, 160, 320].map((t, k) => note(t, 72 + k, 159)), note(480, 76, 480 * 3 - 1)));
  const notes = piece.parts[0].measures[0].notes.filter((n) => n.staff === 1);
  assert.deepEqual(notes.map((n) => [n.type, n.tuplet && [n.tuplet.actual, n.tuplet.normal, n.tuplet.start, n.tuplet.stop]]), [
    ['eighth', [3, 2, true, false]], ['eighth', [3, 2, false, false]], ['eighth', [3, 2, false, true]], ['quarter', null], ['half', null],
  ]);
});

test('clefs: a left hand that climbs into the treble takes a treble clef, and leaves it where it comes down', () => {
  const lh = [note(0, 43, 4 * Q), note(4 * Q, 67, 2 * Q), note(6 * Q, 72, 2 * Q), note(8 * Q, 69, 4 * Q), note(12 * Q, 45, 4 * Q)];
  const rh = [note(0, 79, 16 * Q)];
  const piece = pieceOf(track(trackName('RH'), ...rh), track(trackName('LH'), ...lh));
  const clefs = piece.parts[0].measures.map((m) => m.clefs.map((c) => `${c.staff}${c.sign}`).join(' '));
  assert.deepEqual(clefs, ['1G 2F', '2G', '', '2F']);
});

test('the sustain pedal: marks under the bass staff, a quick lift and press one change', () => {
  const piece = pieceOf(track(pedal(10, true), pedal(2 * Q - 30, false), pedal(2 * Q + 20, true), pedal(4 * Q + 600, false), ...[60, 62, 64, 65, 67, 69, 71, 72].map((m, k) => note(k * Q, m, Q))));
  const marks = piece.parts[0].measures.flatMap((m) => m.directions.map((d) => [m.index, d.at, d.staff, d.kind, d.type]));
  assert.deepEqual(marks, [[0, 0, 2, 'pedal', 'start'], [0, 2, 2, 'pedal', 'change'], [1, 1.25, 2, 'pedal', 'stop']]);
});

test('a grace note as notation programs play it: a very short note on the beat, the note it leads to struck as it ends', () => {
  const piece = pieceOf(track(note(0, 72, Q - 1), note(Q, 79, 34), note(Q + 35, 77, Q - 36), note(Q + 35, 69, Q - 36), note(2 * Q, 76, 2 * Q - 1), note(0, 48, 4 * Q - 1)));
  const notes = piece.parts[0].measures[0].notes.filter((n) => n.staff === 1 && !n.rest);
  assert.deepEqual(notes.map((n) => [n.at, n.midi, n.grace ? 'grace' : n.type, n.chord]), [
    [0, 72, 'quarter', false], [1, 79, 'grace', false], [1, 69, 'quarter', false], [1, 77, 'quarter', true], [2, 76, 'half', false],
  ]);
  assert.deepEqual(notes[1].grace, { slash: true });
  assert.deepEqual(songFromPiece(piece).hits.map((h) => [h.beat, h.rhMidi]), [[0, [72]], [1, [69, 77]], [2, [76]]], 'the grace note is no hit of its own');
});

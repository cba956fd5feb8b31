// Quantising: written files read exactly, played files onto the grid each beat needs, triplets, swing, chords, written ends.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readMidiFile } from '../../src/pieces/midiFile.js';
import { quantise, isWritten } from '../../src/pieces/quantise.js';
import { midiFile, track, note, tempo, timeSig, playedNotes, seeded } from './midi-kit.js';

const pieceOf = (bytes) => {
  const r = readMidiFile('q.mid', bytes);
  if (r.error) throw new Error(r.error);
  return r.piece;
};
// struck notes of the piano part: [position, value] in order, the value with a 3 under a triplet
const written = (piece) => piece.parts[0].measures.flatMap((m) => m.notes.filter((n) => !n.rest && !n.tieStop && !n.chord)
  .map((n) => [Math.round((m.start + n.at) * 1000) / 1000, n.type + (n.dots ? '.' : '') + (n.tuplet ? '3' : '')]))
  .sort((a, b) => a[0] - b[0]);
const round = (x) => Math.round(x * 1000) / 1000;

// A line of the values a tune is made of: eighths, sixteenths, eighth triplets, a quarter and a half.
const LINE = [
  ...[0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5].map((at, k) => ({ at, dur: 0.5, midi: 60 + k })),
  ...Array.from({ length: 16 }, (_, k) => ({ at: 4 + k / 4, dur: 0.25, midi: 72 - (k % 5) })),
  ...Array.from({ length: 12 }, (_, k) => ({ at: 8 + k / 3, dur: 1 / 3, midi: 64 + (k % 3) })),
  { at: 12, dur: 1, midi: 67 }, { at: 13, dur: 0.5, midi: 65 }, { at: 13.5, dur: 0.5, midi: 64 }, { at: 14, dur: 2, midi: 60 },
];
const LINE_VALUES = [...Array(8).fill('eighth'), ...Array(16).fill('16th'), ...Array(12).fill('eighth3'), 'quarter', 'eighth', 'eighth', 'half'];

test('a written file is read exactly: onsets within a few ticks of a sixteenth or triplet grid', () => {
  const rand = seeded(7);
  const nudge = () => Math.round(rand() * 6 - 3); // ±3 ticks, as exports round
  const events = LINE.map((n) => note(Math.max(0, Math.round(n.at * 480) + nudge()), n.midi, Math.round(n.dur * 480) - 1));
  const piece = pieceOf(midiFile({ format: 0 }, track(tempo(0, 132), ...events)));
  assert.equal(piece.midi.exact, true);
  assert.deepEqual(written(piece), LINE.map((n, k) => [round(n.at), LINE_VALUES[k]]));
  // thirty-seconds are on the grid too
  const fast = midiFile({ format: 0 }, track(...Array.from({ length: 8 }, (_, k) => note(k * 60, 70 + k, 60))));
  assert.deepEqual(written(pieceOf(fast)).map(([, v]) => v), Array(8).fill('32nd'));
  assert.equal(isWritten([{ on: 0.31 }, { on: 0.5 }], 480), false, 'far from the grid: played');
});

test('a played file: each beat on the grid it needs, through ±30 ms of jitter', () => {
  for (const bpm of [80, 100, 120]) {
    for (let seed = 1; seed <= 6; seed++) {
      const piece = pieceOf(midiFile({ format: 0 }, track(tempo(0, bpm), playedNotes(LINE, { bpm, seed, jitterMs: 30 }))));
      assert.equal(piece.midi.exact, false);
      assert.deepEqual(written(piece), LINE.map((n, k) => [round(n.at), LINE_VALUES[k]]), `${bpm} a minute, seed ${seed}`);
    }
  }
});

test('a played file follows its tempo map: the same jitter in milliseconds at another tempo', () => {
  // sixteenths at 60 a minute, then at 160 (16ths 94 ms apart): 30 ms is judged against each
  const slow = Array.from({ length: 8 }, (_, k) => ({ at: k / 4, dur: 0.25, midi: 60 + k }));
  const fast = Array.from({ length: 16 }, (_, k) => ({ at: 4 + k / 4, dur: 0.25, midi: 72 - (k % 4) }));
  const rand = seeded(3);
  const ticks = (at) => {
    const ms = at < 4 ? at * 1000 : 4000 + (at - 4) * 375;
    const jittered = ms + (rand() * 2 - 1) * 30;
    return Math.round(jittered < 4000 ? (jittered / 1000) * 480 : 1920 + ((jittered - 4000) / 375) * 480);
  };
  const events = [...slow, ...fast].map((n) => note(ticks(n.at), n.midi, 100));
  const piece = pieceOf(midiFile({ format: 0 }, track(tempo(0, 60), tempo(1920, 160), ...events)));
  assert.deepEqual(written(piece).map(([at]) => at), [...slow, ...fast].map((n) => n.at));
});

test('triplets only where three even notes fill a beat', () => {
  const cases = [
    ['three even notes', [0, 1 / 3, 2 / 3, 1], ['eighth3', 'eighth3', 'eighth3', 'quarter']],
    ['sixteenth, eighth, sixteenth', [0, 0.25, 0.75, 1], ['16th', 'eighth', '16th', 'quarter']],
    ['a dotted eighth and a sixteenth', [0, 0.75, 1], ['eighth.', '16th', 'quarter']],
    ['two eighths', [0, 0.5, 1], ['eighth', 'eighth', 'quarter']],
    ['four sixteenths', [0, 0.25, 0.5, 0.75, 1], ['16th', '16th', '16th', '16th', 'quarter']],
  ];
  for (const [name, ats, values] of cases) {
    for (let seed = 1; seed <= 5; seed++) {
      const list = ats.map((at, k) => ({ at, dur: (ats[k + 1] ?? 2) - at, midi: 62 + k }));
      const piece = pieceOf(midiFile({ format: 0 }, track(tempo(0, 100), playedNotes(list, { bpm: 100, seed, jitterMs: 20, hold: 0.95 }))));
      assert.deepEqual(written(piece).map(([, v]) => v), values, `${name}, seed ${seed}`);
    }
  }
});

test('swung eighths are written straight, unless triplets fill the beats', () => {
  for (const ratio of [2 / 3, 0.6]) {
    const swung = [];
    for (let beat = 0; beat < 8; beat++) swung.push({ at: beat, dur: ratio, midi: 60 + (beat % 5) }, { at: beat + ratio, dur: 1 - ratio, midi: 64 + (beat % 3) });
    const piece = pieceOf(midiFile({ format: 0 }, track(tempo(0, 120), playedNotes(swung, { bpm: 120, seed: 4, jitterMs: 10 }))));
    assert.deepEqual(written(piece), Array.from({ length: 16 }, (_, k) => [k / 2, 'eighth']), `long-short at ${ratio.toFixed(2)}`);
  }
  // a swung piece whose last beats are filled with triplets keeps them
  const list = [];
  for (let beat = 0; beat < 6; beat++) list.push({ at: beat, dur: 2 / 3, midi: 60 }, { at: beat + 2 / 3, dur: 1 / 3, midi: 62 });
  for (let beat = 6; beat < 8; beat++) for (let k = 0; k < 3; k++) list.push({ at: beat + k / 3, dur: 1 / 3, midi: 64 + k });
  const piece = pieceOf(midiFile({ format: 0 }, track(tempo(0, 100), playedNotes(list, { bpm: 100, seed: 2, jitterMs: 10 }))));
  assert.deepEqual(written(piece).slice(12).map(([, v]) => v), Array(6).fill('eighth3'));
  assert.deepEqual(written(piece).slice(0, 4), [[0, 'eighth'], [0.5, 'eighth'], [1, 'eighth'], [1.5, 'eighth']]);
});

test('chords: onsets within 30 ms are one chord', () => {
  // a chord rolled over 28 ms, then one struck together, at 120 a minute (30 ms = 29 ticks)
  const events = [note(0, 48, 900), note(10, 55, 900), note(20, 64, 900), note(27, 67, 900), note(960, 50, 900), note(960, 65, 900)];
  const { notes } = quantise(readMidi(midiFile({ format: 0 }, track(tempo(0, 120), ...events))));
  assert.deepEqual(notes.map((n) => [n.on, n.midi]), [[0, 48], [0, 55], [0, 64], [0, 67], [2, 50], [2, 65]]);
});

test('played ends: legato where released a little early, a short note before a long gap kept, staccato where clearly short', () => {
  const cases = [
    // [note lengths held, of 1 quarter each] → written values and staccato marks
    ['held 85 %', 0.85, ['quarter', 'quarter', 'quarter', 'quarter'], false],
    ['held 30 %: staccato', 0.3, ['quarter', 'quarter', 'quarter', 'quarter'], true],
  ];
  for (const [name, hold, values, staccato] of cases) {
    const list = [0, 1, 2, 3].map((at) => ({ at, dur: 1, midi: 65 + at }));
    const piece = pieceOf(midiFile({ format: 0 }, track(tempo(0, 90), playedNotes(list, { bpm: 90, hold, jitterMs: 15, seed: 5 }), note(1920, 60, 1800))));
    const notes = piece.parts[0].measures[0].notes.filter((n) => !n.rest && n.staff === 1);
    assert.deepEqual(notes.map((n) => n.type), values, name);
    assert.deepEqual(notes.map((n) => n.staccato), Array(4).fill(staccato), name);
    assert.equal(piece.parts[0].measures[0].notes.filter((n) => n.rest && n.staff === 1).length, 0, `${name}: no rests`);
  }
  // a quarter played, then two beats of nothing: the quarter and a rest
  const piece = pieceOf(midiFile({ format: 0 }, track(tempo(0, 90), playedNotes([{ at: 0, dur: 1, midi: 67 }, { at: 3, dur: 1, midi: 65 }], { bpm: 90, hold: 0.8, seed: 1, jitterMs: 10 }))));
  const bar = piece.parts[0].measures[0].notes.filter((n) => n.staff === 1);
  assert.deepEqual(bar.map((n) => [n.at, n.rest ? 'rest' : n.type]), [[0, 'quarter'], [1, 'rest'], [2, 'rest'], [3, 'quarter']]);
});

function readMidi(bytes) {
  const r = readMidiFile('q.mid', bytes);
  if (r.error) throw new Error(r.error);
  return r.piece.midi.recording;
}

test('a compound meter is quantised by its dotted-quarter beats', () => {
  const list = [0, 0.5, 1, 1.5, 2, 2.5].map((at, k) => ({ at, dur: 0.5, midi: 67 - k }));
  const piece = pieceOf(midiFile({ format: 0 }, track(tempo(0, 100), timeSig(0, 6, 8), playedNotes(list, { bpm: 100, seed: 9, jitterMs: 25 }))));
  assert.deepEqual(written(piece), list.map((n) => [n.at, 'eighth']));
});

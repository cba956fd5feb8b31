// The hands of a MIDI file: named tracks, two piano tracks, one track split by cost; the choices and reading them again; real files against their scores, those the split was weighed on and pieces held back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { readMidiFile, readMidiRecording, midiPieceWithHands } from '../../src/pieces/midiFile.js';
import { quantise } from '../../src/pieces/quantise.js';
import { handNamed, automaticHands, handChoices, assignHands, splitByCost } from '../../src/pieces/midiHands.js';
import { midiFile, track, note, trackName, program, MIDI_FIXTURES } from './midi-kit.js';

const HELD_BACK = join(MIDI_FIXTURES, '..', 'heldback');

const pieceOf = (bytes, o) => {
  const r = readMidiFile('hands.mid', bytes, o);
  if (r.error) throw new Error(r.error);
  return r.piece;
};
// each struck note of the piano part as [midi, staff], in order of time then pitch
const staffOf = (piece) => piece.parts[0].measures.flatMap((m) => m.notes.filter((n) => !n.rest && !n.tieStop).map((n) => [m.start + n.at, n.midi, n.staff]))
  .sort((a, b) => a[0] - b[0] || a[1] - b[1]).map(([, midi, staff]) => [midi, staff]);

const RIGHT = [note(0, 72, 480), note(480, 74, 480), note(960, 76, 960)];
const LEFT = [note(0, 48, 960), note(960, 55, 960)];

test('track names that name the hands', () => {
  const pairs = [['Right', 'Left'], ['RH', 'LH'], ['Treble', 'Bass'], ['R.H.', 'L.H.'], ['Piano R', 'Piano L'], ['piano right hand', 'PIANO LEFT HAND'], ['rh', 'lh']];
  for (const [r, l] of pairs) {
    assert.equal(handNamed(r), 'right', r);
    assert.equal(handNamed(l), 'left', l);
    // the left-hand track first, and higher on average than the right: the names decide
    const piece = pieceOf(midiFile({ format: 1 }, track(trackName(l), ...RIGHT), track(trackName(r), ...LEFT)));
    assert.deepEqual(staffOf(piece), [[48, 1], [72, 2], [74, 2], [55, 1], [76, 2]], `${r}/${l}`);
  }
  for (const name of ['Piano', 'Violin', 'Track 1', 'Bassoon', 'Strings', '']) assert.equal(handNamed(name), null, name);
});

test('two piano tracks: the higher on average is the right hand; other tracks stay parts of their own', () => {
  const piece = pieceOf(midiFile({ format: 1 },
    track(...LEFT), track(program(0, 73, 2), note(0, 84, 1920, { ch: 2 })), track(...RIGHT.map((e) => e.map((x) => ({ ...x, bytes: [x.bytes[0] | 1, ...x.bytes.slice(1)] }))))));
  assert.deepEqual(staffOf(piece), [[48, 2], [72, 1], [74, 1], [55, 2], [76, 1]]);
  assert.deepEqual(piece.parts.map((p) => [p.name, p.staves, p.noteCount]), [['Piano', 2, 5], ['Track 2', 1, 1]]);
  assert.deepEqual(automaticHands(readMidiRecording(midiFile({ format: 1 }, track(...LEFT), track(...RIGHT))).recording.sources), { right: 2, left: 1 });
});

// One track's notes, each with the hand it is written for: [at, dur, midi, hand] in quarters.
function oneTrack(list) {
  const bytes = midiFile({ format: 0 }, track(...list.map(([at, dur, midi]) => note(Math.round(at * 480), midi, Math.round(dur * 480)))));
  return { bytes, truth: [...list].sort((a, b) => a[0] - b[0] || a[2] - b[2]).map(([, , midi, hand]) => [midi, hand === 'r' ? 1 : 2]) };
}

test('one track split by a cost over the whole piece, not at one key', () => {
  const cases = {
    // a melody coming down below middle C over a low bass, then a bass line climbing above where
    // the melody went, under a high right hand: each line keeps its hand
    'crossing lines': [
      ...[72, 69, 67, 64, 62, 60, 57, 55].map((m, k) => [k, 1, m, 'r']), [0, 4, 36, 'l'], [4, 4, 40, 'l'],
      ...[48, 52, 55, 59, 62, 64, 65, 67].map((m, k) => [8 + k, 1, m, 'l']), [8, 4, 79, 'r'], [8, 4, 84, 'r'], [12, 4, 81, 'r'], [12, 4, 86, 'r'],
    ],
    // octaves in both hands, the right hand's far above
    octaves: [
      ...[[72, 84], [74, 86], [76, 88], [72, 84]].flatMap(([a, b], k) => [[k, 1, a, 'r'], [k, 1, b, 'r']]),
      ...[[36, 48], [43, 55], [41, 53], [36, 48]].flatMap(([a, b], k) => [[k, 1, a, 'l'], [k, 1, b, 'l']]),
    ],
    // a bass held through the bar while chords above it move, the left hand filling in near the bass
    'a held bass': [
      [0, 4, 36, 'l'], [1, 1, 43, 'l'], [2, 1, 48, 'l'], [3, 1, 43, 'l'],
      ...[[60, 64, 67], [60, 65, 69], [59, 62, 67], [60, 64, 67]].flatMap((ch, k) => ch.map((m) => [k, 1, m, 'r'])),
    ],
    // a wide chord shared out: no hand stretches past an octave
    'wide chords': [
      ...[[48, 55, 64, 67, 72], [47, 55, 62, 67, 74], [45, 52, 60, 64, 72], [43, 50, 59, 67, 74]].flatMap((ch, k) => ch.map((m, j) => [k, 1, m, j < 2 ? 'l' : 'r'])),
    ],
  };
  for (const [name, list] of Object.entries(cases)) {
    const { bytes, truth } = oneTrack(list);
    assert.deepEqual(staffOf(pieceOf(bytes)), truth, name);
  }
});

test('the split is a cost over the piece: a note is placed by what comes before and after it', () => {
  // the same middle C goes with the left hand under a high melody and with the right over a low bass
  const notes = [
    { on: 0, off: 1, midi: 48 }, { on: 0, off: 1, midi: 60 }, { on: 0, off: 1, midi: 76 },
    { on: 1, off: 2, midi: 48 }, { on: 1, off: 2, midi: 55 }, { on: 1, off: 2, midi: 79 },
    { on: 4, off: 5, midi: 36 }, { on: 4, off: 5, midi: 60 }, { on: 4, off: 5, midi: 64 },
    { on: 5, off: 6, midi: 36 }, { on: 5, off: 6, midi: 62 }, { on: 5, off: 6, midi: 65 },
  ];
  assert.deepEqual(splitByCost(notes), ['lh', 'lh', 'rh', 'lh', 'lh', 'rh', 'lh', 'rh', 'rh', 'lh', 'rh', 'rh']);
});

test('"Hands from": the choices, and the piece read again for each', () => {
  const bytes = midiFile({ format: 1 }, track(trackName('Melody'), ...RIGHT), track(trackName('Accompaniment'), ...LEFT), track(trackName('Flute'), program(0, 73, 2), note(0, 91, 480, { ch: 2 })));
  const piece = pieceOf(bytes);
  const choices = piece.midi.choices;
  assert.deepEqual(choices.map((c) => c.id), ['auto', 'pair:1,2', 'pair:3,1', 'pair:3,2', 'split:1', 'split:2', 'split:3', 'split:all', 'key']);
  assert.equal(choices[1].label, 'Track 1 “Melody” right, Track 2 “Accompaniment” left');
  assert.equal(choices[4].label, 'Track 1 “Melody”, split between the hands');
  assert.deepEqual([choices[8].label, choices[8].key, choices[8].keys[0], choices[8].keys.at(-1), choices[8].names[24]], ['Split at', 60, 36, 84, 'C4']);
  assert.equal(piece.midi.hands, 'auto');

  // Automatic: "Melody" names another instrument, so the one piano track is split
  assert.deepEqual(piece.parts.map((p) => p.name), ['Piano', 'Melody', 'Flute']);
  const pianos = pieceOf(midiFile({ format: 1 }, track(trackName('Piano'), ...RIGHT), track(trackName('Piano'), ...LEFT)));
  const split = midiPieceWithHands(pianos, 'key:74').piece;
  assert.deepEqual(staffOf(split), [[48, 2], [72, 2], [74, 1], [55, 2], [76, 1]], 'split at D5: D5 and up to the right hand');
  assert.equal(split.midi.hands, 'key:74');
  const pair = midiPieceWithHands(piece, 'pair:1,2').piece;
  assert.deepEqual(staffOf(pair), [[48, 2], [72, 1], [74, 1], [55, 2], [76, 1]]);
  assert.deepEqual(pair.parts.map((p) => p.name), ['Piano', 'Flute']);
  assert.equal(midiPieceWithHands(piece, 'split:all').piece.parts.length, 1, 'every track in the hands');
  assert.deepEqual(midiPieceWithHands(piece, 'nonsense').piece.parts.map((p) => p.name), ['Piano', 'Melody', 'Flute'], 'a choice that names nothing reads as Automatic');
  assert.deepEqual(JSON.parse(JSON.stringify(pair)), pair, 'the piece stays plain data');
  const xml = { source: 'musicxml', parts: [] };
  assert.equal(midiPieceWithHands(xml, 'auto').piece, xml, 'a piece from elsewhere is left as it is');
});

// Real files exported by MuseScore, a track per staff: each note's hand against its staff, the
// piano's two tracks read as one and split by cost (what a one-track file gets), and the two
// tracks as the hands (the higher on average the right hand).
function handsAgainstScores(dir) {
  return readdirSync(dir).filter((f) => f.endsWith('.mid')).map((file) => {
    const { recording } = readMidiRecording(new Uint8Array(readFileSync(join(dir, file))));
    const { notes } = quantise(recording);
    const { right, left } = automaticHands(recording.sources);
    const truthOf = (n) => (n.source === right ? 'rh' : n.source === left ? 'lh' : null);
    const split = assignHands(notes, { split: [right, left] });
    const tracks = assignHands(notes, { right, left });
    const f = { file, total: 0, agree: 0, inRight: 0, rightAgree: 0, tracksAgree: 0 };
    notes.forEach((n, i) => {
      const truth = truthOf(n);
      if (!truth) return;
      f.total++;
      if (split[i] === truth) f.agree++;
      if (split[i] === 'rh') { f.inRight++; if (truth === 'rh') f.rightAgree++; }
      if (tracks[i] === truth) f.tracksAgree++;
    });
    return f;
  });
}
const percent = (x) => `${(x * 100).toFixed(1)} %`;
const sum = (figures, key) => figures.reduce((t, f) => t + f[key], 0);
function printFigures(name, figures) {
  console.log(`  ${name}:`);
  for (const f of figures) {
    console.log(`    ${f.file}: ${percent(f.agree / f.total)} of ${f.total} notes in the hand their score gives; of those put in the right hand, ${percent(f.rightAgree / f.inRight)}; two tracks as the hands, ${percent(f.tracksAgree / f.total)}`);
  }
  console.log(`    all ${sum(figures, 'total')} notes: ${percent(sum(figures, 'agree') / sum(figures, 'total'))}; of those put in the right hand, ${percent(sum(figures, 'rightAgree') / sum(figures, 'inRight'))}`);
}

test('real files: the hands split by cost agree with their scores', () => {
  // the files the split's prices were weighed on, then pieces held back from that (`heldback/`)
  const tuned = handsAgainstScores(MIDI_FIXTURES);
  const heldBack = handsAgainstScores(HELD_BACK);
  printFigures('weighed on', tuned);
  printFigures('held back', heldBack);
  for (const f of tuned) assert.ok(f.agree / f.total >= 0.95, `${f.file}: ${percent(f.agree / f.total)}`);
  assert.ok(heldBack.length >= 6, 'the held-back pieces are there');
  assert.ok(sum(heldBack, 'agree') / sum(heldBack, 'total') >= 0.95, `held back, as a whole: ${percent(sum(heldBack, 'agree') / sum(heldBack, 'total'))}`);
  assert.ok(sum(heldBack, 'rightAgree') / sum(heldBack, 'inRight') >= 0.95, 'held back: the notes put in the right hand');
  for (const f of heldBack) assert.ok(f.agree / f.total >= 0.88, `${f.file}: ${percent(f.agree / f.total)}`);
  for (const f of [...tuned, ...heldBack]) assert.equal(f.tracksAgree, f.total, `${f.file}: the higher track is the right hand`);
});

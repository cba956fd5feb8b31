// The MIDI reader: events, tempo map, bars and pickups, bad files and limits, the real files against their scores.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { readMidiFile, readMidiRecording } from '../../src/pieces/midiFile.js';
import { songFromPiece } from '../../src/pieces/pieceSong.js';
import { readPieceFile } from '../../src/pieces/openPiece.js';
import { DOMParser, FIXTURES } from './piece-kit.js';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  midiFile, track, note, noteOn, tempo, timeSig, keySig, trackName, textEvent, unknownMeta, sysex, pedal, program,
  chunk, vlq, midiFixture, MIDI_FIXTURES,
} from './midi-kit.js';

const recordingOf = (bytes) => {
  const r = readMidiRecording(bytes);
  if (r.error) throw new Error(r.error);
  return r.recording;
};
const pieceOf = (bytes, o) => {
  const r = readMidiFile('test.mid', bytes, o);
  if (r.error) throw new Error(r.error);
  return r.piece;
};
const notesOf = (rec) => rec.notes.map(([on, off, midi, , source]) => [on, off, midi, source]);
// the piano part's struck notes: [bar index, at, midi, staff]
const struck = (piece) => piece.parts[0].measures.flatMap((m) => m.notes.filter((n) => !n.rest && !n.tieStop).map((n) => [m.index, n.at, n.midi, n.staff]));

test('events: what each kind of event becomes in the recording', () => {
  const cases = [
    ['a note-on of velocity 0 ends the note', [note(0, 60, 480, { vel0: true })], [[0, 1, 60, 1]]],
    ['a note struck again while it sounds ends there and sounds anew', [noteOn(0, 60), noteOn(240, 60), { at: 960, bytes: [0x80, 60, 0] }], [[0, 0.5, 60, 1], [0.5, 2, 60, 1]]],
    ['a note struck twice at one tick is one note', [noteOn(0, 62), noteOn(0, 62), { at: 480, bytes: [0x80, 62, 0] }], [[0, 1, 62, 1]]],
    ['a note never ended ends with its track', [noteOn(0, 64), note(0, 67, 1920)], [[0, 4, 64, 1], [0, 4, 67, 1]]],
    ['channel 10 is the drums: left out', [note(0, 36, 480, { ch: 9 }), note(0, 60, 480)], [[0, 1, 60, 1]]],
    ['sysex, text and unknown meta events are passed over', [sysex(0), textEvent(0, 'hello'), unknownMeta(240), note(480, 60, 480)], [[1, 2, 60, 1]]],
    ['a note-off with no note sounding is nothing', [{ at: 0, bytes: [0x80, 61, 0] }, note(0, 60, 480)], [[0, 1, 60, 1]]],
  ];
  for (const [name, events, expected] of cases) {
    assert.deepEqual(notesOf(recordingOf(midiFile({ format: 0 }, track(...events)))), expected, name);
  }
});

test('events: running status, as writers save bytes', () => {
  // note-on C, then E and G under the same status byte; offs as note-ons of velocity 0
  const bytes = [0, 0x90, 60, 90, 0, 64, 90, 0, 67, 90, 0x83, 0x60, 60, 0, 0, 64, 0, 0, 67, 0, 0, 0xff, 0x2f, 0];
  const rec = recordingOf(new Uint8Array([...midiFile({ format: 0 }, []).subarray(0, 14), ...chunk('MTrk', bytes)]));
  assert.deepEqual(notesOf(rec), [[0, 1, 60, 1], [0, 1, 64, 1], [0, 1, 67, 1]]);
});

test('tracks and channels become sources, named and with their instruments', () => {
  const rec = recordingOf(midiFile({ format: 1 },
    track(trackName('Wiegenlied'), tempo(0, 90)),
    track(trackName('Flöte'), program(0, 73, 1), note(0, 79, 480, { ch: 1 })),
    track(trackName('Piano'), note(0, 60, 480, { ch: 2 }), note(0, 48, 480, { ch: 3 }))));
  assert.equal(rec.title, 'Wiegenlied', 'the first track without notes names the piece');
  assert.deepEqual(rec.sources.map((s) => [s.track, s.channel, s.name, s.program, s.shared]),
    [[2, 2, 'Flöte', 73, false], [3, 3, 'Piano', null, true], [3, 4, 'Piano', null, true]]);
});

test('the tempo map, time and key signatures, the pedal', () => {
  const rec = recordingOf(midiFile({ format: 1, ppq: 96 },
    track(tempo(0, 60), tempo(384, 90), tempo(384, 120), timeSig(0, 3, 4), timeSig(288, 6, 8), keySig(0, -2, true)),
    track(pedal(0, true), pedal(10, true), pedal(96, false), note(0, 60, 96), note(96, 62, 2000))));
  assert.deepEqual(rec.tempo, [{ at: 0, bpm: 60 }, { at: 4, bpm: 120 }], 'two tempos at one tick: the later holds');
  assert.deepEqual(rec.times, [{ at: 0, beats: 3, beatType: 4 }, { at: 3, beats: 6, beatType: 8 }]);
  assert.deepEqual(rec.keys, [{ at: 0, fifths: -2, mode: 'minor' }]);
  assert.deepEqual(rec.pedals[1], [{ at: 0, down: true }, { at: 1, down: false }], 'a pedal pressed twice is pressed once');

  const plain = recordingOf(midiFile({ format: 0 }, track(note(0, 60, 480))));
  assert.deepEqual(plain.tempo, [{ at: 0, bpm: 120 }], 'no tempo: 120 a minute');
  const piece = pieceOf(midiFile({ format: 0 }, track(note(0, 60, 480))));
  assert.deepEqual(piece.parts[0].measures[0].time, { beats: 4, beatType: 4, changed: true }, 'no time signature: 4/4');
});

test('SMPTE time: frames and ticks a frame read at 120 quarters a minute', () => {
  // 25 frames of 40 ticks: 1,000 ticks a second, half a second a quarter
  const rec = recordingOf(midiFile({ format: 0, smpte: [25, 40] }, track(tempo(0, 60), note(500, 60, 500), note(1000, 62, 1000))));
  assert.deepEqual(notesOf(rec), [[1, 2, 60, 1], [2, 4, 62, 1]]);
  assert.deepEqual(rec.tempo, [{ at: 0, bpm: 120 }], 'a tempo event does not change SMPTE time');
});

test('the tempo map drives the song: a tempo change in quarters, where it stands', () => {
  const piece = pieceOf(midiFile({ format: 1 }, track(tempo(0, 80), tempo(1920 * 2, 40)), track(note(0, 60, 1920 * 4))));
  const comp = songFromPiece(piece);
  assert.deepEqual(comp.tempo, [{ beat: 0, bpm: 80 }, { beat: 8, bpm: 40 }]);
  assert.equal(piece.parts[0].measures[2].tempos[0].mark, true, 'a change that holds is marked');
});

test('bars and pickups', () => {
  const cases = [
    ['music from the downbeat: no pickup', [timeSig(0, 3, 4), note(0, 60, 480)], { first: { implicit: false, len: 3 }, start: [0, 0] }],
    ['the first onset past the first bar\'s middle: a pickup of what is left', [timeSig(0, 4, 4), note(1440, 60, 480), note(1920, 62, 480)], { first: { implicit: true, len: 1, number: '0' }, start: [0, 0] }],
    ['a rest at the start of the bar is written, not a pickup', [timeSig(0, 4, 4), note(480, 60, 480)], { first: { implicit: false, len: 4 }, start: [0, 1] }],
    ['a short first signature (as notation programs export a pickup) is a pickup in the meter after it', [timeSig(0, 1, 8), timeSig(240, 3, 4), note(0, 67, 240), note(240, 65, 480)], { first: { implicit: true, len: 0.5, time: { beats: 3, beatType: 4, changed: true } }, start: [0, 0] }],
    ['empty bars before the music are left out', [timeSig(0, 2, 4), note(960 * 3, 60, 480)], { first: { implicit: false, len: 2 }, start: [0, 0] }],
  ];
  for (const [name, events, want] of cases) {
    const piece = pieceOf(midiFile({ format: 0 }, track(...events)));
    const m = piece.parts[0].measures[0];
    for (const [k, v] of Object.entries(want.first)) assert.deepEqual(m[k], v, `${name}: ${k}`);
    assert.deepEqual(struck(piece)[0].slice(0, 2), want.start, `${name}: the first note`);
  }
  // a bar cut short by a signature between bars of one meter (a repeat's halves) is that meter's
  const piece = pieceOf(midiFile({ format: 0 }, track(timeSig(0, 3, 4), timeSig(1440, 5, 8), timeSig(2640, 1, 8), timeSig(2880, 3, 4), note(0, 60, 1440 * 4))));
  assert.deepEqual(piece.parts[0].measures.map((m) => [m.len, m.implicit, m.time.beats, m.time.changed, m.number]),
    [[3, false, 3, true, '1'], [2.5, false, 3, false, '2'], [0.5, true, 3, false, ''], [3, false, 3, false, '3'], [3, false, 3, false, '4']]);
});

test('bad files: a clear reason each', () => {
  const good = midiFile({ format: 0 }, track(note(0, 60, 480)));
  const head = [...good.subarray(0, 14)];
  const withHeader = (mutate) => { const b = [...good]; mutate(b); return new Uint8Array(b); };
  const cases = [
    ['not a MIDI file', new TextEncoder().encode('<score-partwise/>'), 'it is not a MIDI file'],
    ['empty', new Uint8Array(0), 'it is empty'],
    ['format 2', withHeader((b) => { b[9] = 2; }), 'it is a MIDI file of format 2 (separate patterns, not one piece), which cannot be opened'],
    ['a header longer than the file', withHeader((b) => { b[7] = 200; }), 'its header gives its own length as 200 bytes, more than the file holds'],
    ['a header too short', withHeader((b) => { b[7] = 4; }), 'its header gives its own length as 4 bytes, too short for a header'],
    ['more tracks counted than there are', midiFile({ format: 1, count: 3 }, track(note(0, 60, 480)), track(note(0, 62, 480))), 'its header counts 3 tracks, but it holds 2'],
    ['fewer tracks counted than there are', midiFile({ format: 1, count: 1 }, track(note(0, 60, 480)), track(note(0, 62, 480))), 'its header counts 1 track, but it holds 2'],
    ['a track cut short', good.subarray(0, good.length - 3), 'track 1 is cut short'],
    ['a track whose last event is cut', new Uint8Array([...head, ...chunk('MTrk', [0, 0x90, 60])]), 'track 1 is cut short'],
    ['a variable-length number of five bytes', new Uint8Array([...head, ...chunk('MTrk', [...vlq(1, 5), 0x90, 60, 80, 0, 0xff, 0x2f, 0])]), 'track 1 has a variable-length number of more than four bytes'],
    ['running status with no status before it', new Uint8Array([...head, ...chunk('MTrk', [0, 60, 80, 0, 0xff, 0x2f, 0])]), 'track 1 uses running status with no status byte before it'],
    ['a byte that starts no event', new Uint8Array([...head, ...chunk('MTrk', [0, 0xf4, 0, 0xff, 0x2f, 0])]), 'track 1 holds a byte (0xF4) that starts no event'],
    ['a status byte where data should be', new Uint8Array([...head, ...chunk('MTrk', [0, 0x90, 0x90, 80, 0, 0xff, 0x2f, 0])]), 'track 1 has an event cut off by another'],
    ['a division of 0', withHeader((b) => { b[12] = 0; b[13] = 0; }), 'its header gives a time division of 0 ticks a quarter note'],
    ['a damaged meta event', new Uint8Array([...head, ...chunk('MTrk', [0, 0xff, 0x51, 2, 1, 2, 0, 0xff, 0x2f, 0])]), 'it has a damaged event'],
    ['over 5 MB', new Uint8Array(5 * 1024 * 1024 + 1), 'it is 5.1 MB, more than the 5 MB a piece may be'],
  ];
  for (const [name, bytes, reason] of cases) {
    assert.deepEqual(readMidiFile('song.mid', bytes), { error: `Could not open “song.mid”: ${reason}.` }, name);
  }
  const nothing = 'There are no notes to play in “drums.mid”.';
  assert.deepEqual(readMidiFile('drums.mid', midiFile({ format: 0 }, track(note(0, 36, 480, { ch: 9 }), note(480, 38, 480, { ch: 9 })))), { error: nothing }, 'only drums');
  assert.deepEqual(readMidiFile('drums.mid', midiFile({ format: 1 }, track(tempo(0, 100)))), { error: nothing }, 'no notes');
  assert.deepEqual(readMidiFile('x.mid', 'not bytes'), { error: 'Could not open “x.mid”: it could not be read.' });
});

test('limits: notes and bars counted before the music is written', () => {
  const many = [];
  for (let k = 0; k < 60001; k++) many.push(note(k * 10, 60 + (k % 12), 5));
  assert.deepEqual(readMidiFile('big.mid', midiFile({ format: 0 }, track(...many))),
    { error: 'Could not open “big.mid”: it has more than the 60,000 notes a piece may have.' });
  // 3,001 bars of 1/16
  assert.deepEqual(readMidiFile('long.mid', midiFile({ format: 0 }, track(timeSig(0, 1, 16), note(0, 60, 120), note(120 * 3000, 62, 120)))),
    { error: 'Could not open “long.mid”: it has 3,001 bars, more than the 3,000 a piece may have.' });
  const far = readMidiFile('far.mid', midiFile({ format: 0 }, track(note(0, 60, 480), note(480 * 4 * 5000, 62, 480))));
  assert.match(far.error, /more than the 3,000 bars a piece may have/);
});

test('format 0 and format 1 of the same music are the same piece', () => {
  const rh = [note(0, 72, 480), note(480, 74, 480), note(960, 76, 960)];
  const lh = [note(0, 48, 960), note(960, 43, 960)];
  const one = pieceOf(midiFile({ format: 1 }, track(trackName('RH'), ...rh), track(trackName('LH'), ...lh)));
  const zero = pieceOf(midiFile({ format: 0 }, track(...rh, ...lh.map((e) => e.map((x) => ({ ...x, bytes: [x.bytes[0] | 1, ...x.bytes.slice(1)] }))))));
  assert.deepEqual(struck(zero), struck(one));
});

// ---- the real files: MIDI exported from the shared scores -------------------------------------------

const REAL = readdirSync(MIDI_FIXTURES).filter((f) => f.endsWith('.mid'));

test('real files open as two-hand pieces shaped like their scores', () => {
  for (const file of REAL) {
    const piece = pieceOf(midiFixture(file));
    const score = readPieceFile(file, new Uint8Array(readFileSync(join(FIXTURES, 'shared', file.replace(/\.mid$/, '.mxl')))), { DOMParser }).piece;
    const piano = piece.parts[0];
    const written = score.parts.find((p) => p.staves === 2);
    assert.equal(piano.staves, 2, file);
    assert.equal(piece.parts.length, score.parts.length, `${file}: one part for each other track`);
    assert.deepEqual(piano.measures[0].key, written.measures[0].key, `${file}: the key of its signature`);
    // the meter's figures (a MIDI file has no C or ¢ to draw them with)
    const { symbol, ...meter } = written.measures[0].time;
    assert.deepEqual({ ...piano.measures[0].time, changed: true }, { ...meter, changed: true }, `${file}: its meter`);
    assert.equal(piano.measures[0].implicit, written.measures[0].implicit, `${file}: a pickup where the score has one`);
    // every voice of every bar adds up to the bar
    for (const m of piano.measures) {
      const sums = new Map();
      for (const n of m.notes) if (!n.chord) sums.set(`${n.staff}/${n.voice}`, (sums.get(`${n.staff}/${n.voice}`) || 0) + n.dur);
      for (const [v, sum] of sums) assert.ok(Math.abs(sum - m.len) < 1e-6, `${file} bar ${m.index} voice ${v}: ${sum} of ${m.len}`);
    }
    assert.ok(songFromPiece(piece).hits.length > 100, `${file}: plays as a song`);
  }
});

test('real files: a written bar reads as its score writes it', () => {
  // An die Musik, bar 2: the left hand's quarters and the right hand's repeated chords in eighths
  const piece = pieceOf(midiFixture('schubert-an-die-musik-d547.mid'));
  const score = readPieceFile('a.mxl', new Uint8Array(readFileSync(join(FIXTURES, 'shared', 'schubert-an-die-musik-d547.mxl'))), { DOMParser }).piece;
  const written = score.parts.find((p) => p.staves === 2);
  const shape = (m) => m.notes.filter((n) => !n.rest).map((n) => [n.staff, n.at, n.midi, n.step, n.alter, n.type, n.dots]).sort((a, b) => a[0] - b[0] || a[1] - b[1] || a[2] - b[2]);
  for (const bar of [1, 2, 5]) assert.deepEqual(shape(piece.parts[0].measures[bar]), shape(written.measures[bar]), `bar ${bar}`);
});

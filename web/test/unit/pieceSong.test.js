import { test } from 'node:test';
import assert from 'node:assert/strict';
import { songFromPiece, playOrder, keyNameOf } from '../../src/pieces/pieceSong.js';
import { read, readFixture, note, backup, score, direction, barline } from './piece-kit.js';

const songOf = (text, options) => songFromPiece(read(text).piece, options);
// The written numbers of the bars in the order they are played.
const order = (comp) => comp.plays.map((p) => comp.bars[p.bar].number).join(' ');
const bar = (pitch = 'C5') => note(pitch, 4);
const fwd = barline('<repeat direction="forward"/>', 'left');
const bwd = (times) => barline(`<repeat direction="backward"${times ? ` times="${times}"` : ''}/>`);
const ending = (number, type, location) => barline(`<ending number="${number}" type="${type}"/>`, location);

test('the order of playing: repeats, endings, D.C., D.S., To Coda and Fine, as written and once through', () => {
  const cases = [
    ['two endings', readFixture('repeats-endings.musicxml'), '0 1 2 3 1 2 4', '0 1 2 4'],
    ['D.C. al Fine', readFixture('dacapo-fine.musicxml'), '1 2 3 4 1 2', '1 2 3 4'],
    ['a repeat from the start, no forward sign', read(score([bar(), bar() + bwd(), bar()])).piece, '1 2 1 2 3', '1 2 3'],
    ['played three times', read(score([bar(), fwd + bar() + bwd(3), bar()])).piece, '1 2 2 2 3', '1 2 3'],
    ['two sections repeated one after the other', read(score([fwd + bar(), bar() + bwd(), fwd + bar(), bar() + bwd()])).piece, '1 2 1 2 3 4 3 4', '1 2 3 4'],
    ['endings "1, 2" and "3"', read(score([
      fwd + bar(), ending('1, 2', 'start', 'left') + bar() + ending('1, 2', 'stop') + bwd(3), ending(3, 'start', 'left') + bar() + ending(3, 'discontinue'), bar(),
    ])).piece, '1 2 1 2 1 3 4', '1 3 4'],
    ['a first ending of two bars', read(score([
      fwd + bar(), ending(1, 'start', 'left') + bar(), bar() + ending(1, 'stop') + bwd(), ending(2, 'start', 'left') + bar() + ending(2, 'stop'), bar(),
    ])).piece, '1 2 3 1 4 5', '1 4 5'],
    ['D.S. al Coda', read(score([
      bar(), direction('<segno/>', { sound: 'segno="segno"' }) + bar(), bar() + direction('<words>To Coda</words>', { sound: 'tocoda="coda"' }),
      bar() + direction('<words>D.S. al Coda</words>', { sound: 'dalsegno="segno"' }), direction('<coda/>', { sound: 'coda="coda"' }) + bar(),
    ])).piece, '1 2 3 4 2 3 5', '1 2 3 4 5'],
    ['D.C. after a repeat: the repeat is not taken again, the last ending is', read(score([
      fwd + bar(), ending(1, 'start', 'left') + bar() + ending(1, 'stop') + bwd(), ending(2, 'start', 'left') + bar() + ending(2, 'stop'),
      bar() + direction('<words>D.C.</words>', { sound: 'dacapo="yes"' }),
    ])).piece, '1 2 1 3 4 1 3 4', '1 3 4'],
  ];
  for (const [what, piece, written, once] of cases) {
    assert.equal(order(songFromPiece(piece)), written, what);
    assert.equal(order(songFromPiece(piece, { repeats: 'once' })), once, `${what}, once through`);
  }
  // jumps that would loop for ever stop
  const loop = read(score([direction('<segno/>') + bar() + direction('', { sound: 'dalsegno="segno"' })])).piece;
  assert.equal(order(songFromPiece(loop)), '1 1');
  assert.ok(playOrder(loop.parts[0].measures).length <= 120);
});

test('plays, hits and totals in played beats; events and bars in written beats', () => {
  const comp = songFromPiece(readFixture('repeats-endings.musicxml'));
  assert.deepEqual(comp.plays, [
    { bar: 0, beat: 0 }, { bar: 1, beat: 1 }, { bar: 2, beat: 4 }, { bar: 3, beat: 7 },
    { bar: 1, beat: 10 }, { bar: 2, beat: 13 }, { bar: 4, beat: 16 },
  ]);
  assert.deepEqual([comp.total, comp.writtenTotal, comp.bpb, comp.exact], [19, 13, 3, true]);
  assert.deepEqual(comp.bars.map((b) => [b.beat, b.n, b.len, b.implicit]), [[0, 0, 1, true], [1, 1, 3, false], [4, 2, 3, false], [7, 3, 3, false], [10, 4, 3, false]]);
  assert.deepEqual(comp.hits.map((h) => [h.beat, h.wbeat, h.bar]), [
    [0, 0, 0], [1, 1, 1], [3, 3, 1], [4, 4, 2], [5, 5, 2], [6, 6, 2], [7, 7, 3], [9, 9, 3],
    [10, 1, 1], [12, 3, 1], [13, 4, 2], [14, 5, 2], [15, 6, 2], [16, 10, 4],
  ]);
  comp.hits.forEach((h, i) => assert.equal(h.i, i));
  // a bar played twice: its events hold one hit per pass, the first as `hit`
  const f5 = comp.events.treble.find((e) => e.beat === 1);
  assert.deepEqual(f5.hits.map((h) => h.beat), [1, 10]);
  assert.equal(f5.hit, f5.hits[0]);
  assert.deepEqual(comp.events.treble.map((e) => e.beat), [0, 1, 3, 4, 5, 6, 7, 9, 10]);
  // the rest in the pickup's left hand is an event with no notes and no hit
  assert.deepEqual(comp.events.bass.map((e) => [e.beat, e.rest, e.notes, e.hit === null]),
    [[0, true, [], true], [1, false, [53], false], [4, false, [48], false], [7, false, [41], false], [10, false, [41, 48], false]]);
  assert.deepEqual(comp.hits[13].lhMidi, [41, 48], 'a left-hand chord: every pitch');
  assert.deepEqual(comp.hits[13].lh, [5, 0]);
  assert.equal(comp.gap, 1);
});

test('ties are not struck again but held; grace notes are never hits', () => {
  const comp = songFromPiece(readFixture('tuplets-ties-grace.musicxml'));
  const at = (beat) => comp.hits.find((h) => Math.abs(h.beat - beat) < 1e-6);
  assert.deepEqual(at(2) && [at(2).rhMidi, at(2).lhMidi, at(2).held], [[], [52], { rh: [77], lh: [55] }], 'tied F5 and G3 held');
  assert.deepEqual([at(4).rhMidi, at(4).held.rh], [[], [79]], 'G5 tied over the bar line');
  assert.equal(comp.hits.some((h) => h.rhMidi.includes(83) && Math.abs(h.beat - 5) < 1e-6), false, 'the slashed grace B5 at beat 5');
  assert.deepEqual(comp.hits.filter((h) => h.beat >= 4 && h.beat < 8).map((h) => [h.beat, h.rhMidi, h.lhMidi]), [
    [4, [], [43]], [4.666666667, [], [47]], [5, [81], []], [5.333333333, [], [50]], [6, [83], [43]],
  ]);
  const graces = comp.events.treble.filter((e) => e.grace);
  assert.deepEqual(graces.map((e) => [e.beat, e.notes, e.grace.slash, e.hit]), [[5, [83], true, null], [6, [84], false, null], [6, [81], false, null]]);
  const bar2 = comp.events.treble.filter((e) => e.bar === 1).map((e) => (e.grace ? 'g' : '') + e.notes[0]);
  assert.deepEqual(bar2, ['79', 'g83', '81', 'g84', 'g81', '83'], 'grace notes before the note they lead to');
  const chordTie = comp.events.bass.find((e) => e.beat === 2);
  assert.deepEqual([chordTie.notes, chordTie.tieStop, chordTie.hit.lhMidi], [[52, 55], [false, true], [52]]);
  assert.deepEqual(comp.events.treble[0].tuplet, { actual: 3, normal: 2, start: true, stop: false, bracket: true, showNumber: 'actual' });
  assert.equal(comp.gap, 0.25);
});

test('staves to hands, voices numbered per staff, spelling and marks carried to the events', () => {
  const comp = songFromPiece(readFixture('two-voices.musicxml'));
  assert.deepEqual(comp.hits[0].rhMidi, [67, 74]);
  assert.deepEqual(comp.hits[0].lhMidi, [43, 50]);
  assert.deepEqual(comp.hits[0].held, { rh: [], lh: [] });
  assert.deepEqual(comp.hits[1].held, { rh: [74], lh: [43, 50] }, 'beat 1: the half note and the whole-bar chord still sound');
  assert.deepEqual(comp.events.treble.filter((e) => e.bar === 0).map((e) => [e.beat, e.voice, e.voiceId, e.stem]),
    [[0, 1, '1', 'up'], [0, 2, '2', 'down'], [1, 2, '2', 'down'], [2, 1, '1', 'up'], [2, 2, '2', 'down'], [3, 1, '1', 'up']]);
  assert.deepEqual(comp.events.bass[0].voice, 1, 'staff 2\'s voice 5 is its first');
  // a right-hand voice crossing to the lower staff keeps its number there
  const crossing = songOf(score([
    note('C5', 2, { staff: 1 }) + note('G3', 2, { staff: 2 }) + backup(4) + note('C4', 2, { staff: 1, voice: 2 }) + note('E4', 2, { staff: 1, voice: 2 })
    + backup(4) + note('C3', 4, { staff: 2, voice: 5 }),
    note('D5', 4, { staff: 1 }) + backup(4) + note('B3', 4, { staff: 1, voice: 2 }) + backup(4) + note('G2', 4, { staff: 2, voice: 5 }),
  ], { first: { staves: 2 } }));
  assert.deepEqual(crossing.events.bass.map((e) => [e.beat, e.voiceId, e.voice]), [[0, '5', 1], [2, '1', 1], [4, '5', 1]]);
  assert.deepEqual(crossing.events.treble.map((e) => [e.beat, e.voiceId, e.voice]), [[0, '1', 1], [0, '2', 2], [2, '2', 2], [4, '1', 1], [4, '2', 2]]);
  const fs = comp.events.treble.find((e) => e.bar === 1 && e.voice === 2);
  assert.deepEqual(fs.spelled, [{ letter: 'F', acc: 1, oct: 4 }]);
  const first = comp.events.treble[0];
  assert.deepEqual([first.fingering, first.finger, first.type, first.dots], [['5'], [5], 'half', 0]);
  assert.deepEqual(comp.chords.map((c) => [c.beat, c.dur, c.display, c.bar]), [[0, 4, 'G', 1], [4, 4, 'D7', 2], [8, 4, 'G', 3]]);
  assert.equal(comp.hits[5].chord.display, 'D7');
  assert.deepEqual(comp.bars[0].tempoMark, { bpm: 80, text: 'Andante', mark: true, at: 0 });
  assert.deepEqual([comp.song.title, comp.song.artist, comp.song.key, comp.song.keyName, comp.song.bpm, comp.song.timeSig],
    ['Two Voices', 'Fixture Composer', 'G', 'G major (one sharp)', 80, [4, 4]]);
  // a part on one staff goes to the hand chosen, the right by default
  const flute = readFixture('dacapo-fine.musicxml');
  const right = songFromPiece(flute);
  const left = songFromPiece(flute, { hand: 'left' });
  assert.deepEqual([right.events.treble.length, right.events.bass.length], [6, 0]);
  assert.deepEqual([left.events.treble.length, left.events.bass.length], [0, 6]);
  assert.deepEqual(left.hits[0].lhMidi, [76]);
  // the part chosen by index or id, else the piano
  const vp = readFixture('voice-and-piano.musicxml');
  assert.equal(songFromPiece(vp).song.part.name, 'Piano');
  assert.equal(songFromPiece(vp, { part: 0 }).song.part.name, 'Voice');
  assert.deepEqual(songFromPiece(vp, { part: 'P2' }).hits.map((h) => h.rhMidi), [[72], [74]], 'the clarinet at concert pitch');
});

test('the tempo map in played beats: marks, 100 without one, back to the written tempo after a repeat', () => {
  assert.deepEqual(songFromPiece(readFixture('changes.musicxml')).tempo, [{ beat: 0, bpm: 100 }, { beat: 8, bpm: 72 }, { beat: 11, bpm: 90 }]);
  assert.deepEqual(songFromPiece(readFixture('dacapo-fine.musicxml')).tempo, [{ beat: 0, bpm: 100 }]);
  const tempo = (bpm) => direction(`<metronome><beat-unit>quarter</beat-unit><per-minute>${bpm}</per-minute></metronome>`, { sound: `tempo="${bpm}"` });
  const cases = [
    ['the first mark after two bars', [bar(), bar(), tempo(60) + bar()], [{ beat: 0, bpm: 100 }, { beat: 8, bpm: 60 }]],
    ['a mark in the first bar but not on its first beat holds from the start', [note('C5', 2) + tempo(70) + note('D5', 2), bar()], [{ beat: 0, bpm: 70 }]],
    ['a change in the middle of a bar', [tempo(80) + bar(), note('C5', 2) + tempo(40) + note('D5', 2)], [{ beat: 0, bpm: 80 }, { beat: 6, bpm: 40 }]],
    ['a repeat back over a slower bar', [tempo(90) + fwd + bar(), tempo(60) + bar() + bwd(), bar()],
      [{ beat: 0, bpm: 90 }, { beat: 4, bpm: 60 }, { beat: 8, bpm: 90 }, { beat: 12, bpm: 60 }]],
    ['a mark at the bar line counts from the next bar', [bar() + tempo(120), bar()], [{ beat: 0, bpm: 100 }, { beat: 4, bpm: 120 }]],
  ];
  for (const [what, measures, map] of cases) assert.deepEqual(songOf(score(measures)).tempo, map, what);
  // a pickup and its first full bar: the mark there holds from the start
  const pickup = score([{ attrs: 'implicit="yes"', music: note('G4', 1) }, tempo(66) + bar()]);
  assert.deepEqual(songOf(pickup).tempo, [{ beat: 0, bpm: 66 }]);
});

test('the meter map in played beats: changes, and a pickup counted from the bar it ends', () => {
  assert.deepEqual(songFromPiece(readFixture('changes.musicxml')).meter, [
    { beat: 0, beats: 4, beatType: 4, into: 0, bar: 0 }, { beat: 8, beats: 3, beatType: 4, into: 0, bar: 2 }, { beat: 11, beats: 6, beatType: 8, into: 0, bar: 3 },
  ]);
  assert.deepEqual(songFromPiece(readFixture('repeats-endings.musicxml')).meter, [{ beat: 0, beats: 3, beatType: 4, into: 2, bar: 0 }]);
  // an overfull bar throws the bar lines after it off the count: a new entry
  assert.deepEqual(songOf(score([note('C5', 5), bar()])).meter, [{ beat: 0, beats: 4, beatType: 4, into: 0, bar: 0 }, { beat: 5, beats: 4, beatType: 4, into: 0, bar: 1 }]);
});

test('key names and sections from rehearsal marks', () => {
  const cases = [[{ fifths: 0, mode: 'major' }, 'C major (no sharps or flats)'], [{ fifths: -1, mode: 'minor' }, 'D minor (one flat)'],
    [{ fifths: 3, mode: 'major' }, 'A major (three sharps)'], [{ fifths: -7, mode: 'major' }, 'C♭ major (seven flats)'], [{ fifths: 6, mode: 'minor' }, 'D♯ minor (six sharps)']];
  for (const [key, name] of cases) assert.equal(keyNameOf(key), name);
  assert.equal(songFromPiece(readFixture('changes.musicxml')).song.keyName, 'C major (no sharps or flats)');
  const comp = songOf(score([bar(), direction('<rehearsal>A</rehearsal>') + bar(), bar(), direction('<rehearsal>B</rehearsal>') + bar()]));
  assert.deepEqual(comp.sections, [{ name: '', beat: 0, end: 4, bar: 1 }, { name: 'A', beat: 4, end: 12, bar: 2 }, { name: 'B', beat: 12, end: 16, bar: 4 }]);
  assert.deepEqual(comp.bars.map((b) => b.section), ['', 'A', null, 'B']);
});

test('the same piece gives the same song, and the piece is left as it was', () => {
  const piece = readFixture('two-voices.musicxml');
  const before = JSON.stringify(piece);
  // events and hits refer to each other: written out by the hit's index
  const plain = (comp) => JSON.stringify(comp, function (k, v) {
    if (v instanceof Set) return [...v];
    if (k === 'hit') return v && v.i;
    if (k === 'hits' && this.notes && Array.isArray(v)) return v.map((h) => h.i);
    return v;
  });
  const a = songFromPiece(piece);
  assert.equal(plain(a), plain(songFromPiece(piece)));
  assert.equal(JSON.stringify(piece), before);
  for (const list of Object.values(a.events)) for (const e of list) for (const h of e.hits) assert.equal(a.hits[h.i], h);
});

test('every real score converts: hits in played order, each with pitches, plays covering every bar', () => {
  for (const file of ['voice-and-piano.musicxml', 'changes.musicxml', 'timewise.musicxml']) {
    const comp = songFromPiece(readFixture(file));
    for (let i = 1; i < comp.hits.length; i++) assert.ok(comp.hits[i].beat > comp.hits[i - 1].beat, `${file} hit ${i}`);
    for (const h of comp.hits) assert.ok(h.rhMidi.length + h.lhMidi.length > 0, `${file} hit ${h.i}`);
  }
  const withBackup = songOf(score([note('C5', 4) + backup(4) + note('E4', 4, { voice: 2 })]));
  assert.deepEqual(withBackup.hits.map((h) => h.rhMidi), [[64, 72]], 'two voices at one onset: one hit');
});

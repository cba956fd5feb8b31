import test from 'node:test';
import assert from 'node:assert/strict';
import {
  NOTE_VALUES, gapFor, valueOf, splitDuration, beatGroups, stemDir, beamGroups, geometryFor, layoutSong,
  firstVisibleSystem, geometryChanged, scoreReset, SCORE,
} from '../../src/score/scoreLayout.js';
import { headSides, accidentalColumns } from '../../src/views/engraving.js';
import { song, quarterChordSong } from '../fixtures/songs.js';

const FULL = { view: 'full', fingering: true };
const GEOM = geometryFor(900, 560, 0);
const near = (a, b, msg, eps = 0.01) => assert.ok(Math.abs(a - b) < eps, `${msg}: ${a} vs ${b}`);
const parts = (list) => list.map((p) => `${p.beat}:${p.dur}`).join(' ');
const lay = (desc, opts = FULL, geom = GEOM) => layoutSong(song(desc), geom, opts);

test('gapFor grows by half again per doubling of the duration', () => {
  const table = [[0.25, 17.33], [0.5, 26], [0.75, 32.96], [1, 39], [1.5, 49.44], [2, 58.5], [3, 74.16], [4, 87.75]];
  for (const [d, gap] of table) near(gapFor(d), gap, `gap ${d}`);
  assert.deepEqual(NOTE_VALUES, [4, 3, 2, 1.5, 1, 0.75, 0.5, 0.25]);
  assert.equal(gapFor(0), 0);
  assert.equal(gapFor(-1), 0);
});

test('valueOf gives base, dots and flag; unknown durations are sixteenths', () => {
  const table = [
    [4, 4, 0, null], [3, 2, 1, null], [2, 2, 0, null], [1.5, 1, 1, null], [1, 1, 0, null],
    [0.75, 1, 1, 0.5], [0.5, 1, 0, 0.5], [0.25, 1, 0, 0.25], [1 + 5e-7, 1, 0, null],
    [0.3, 1, 0, 0.25], [5, 1, 0, 0.25], [NaN, 1, 0, 0.25], [undefined, 1, 0, 0.25],
  ];
  for (const [dur, base, dots, flag] of table) assert.deepEqual(valueOf(dur), { base, dots, flag }, `value of ${dur}`);
});

test('splitDuration shows the beats of the meter: notes and rests in 2/4, 3/4, 4/4, 5/4 and 6/4', () => {
  const table = [
    // start, dur, bpb, rest, expected "beat:dur" parts
    [0.5, 2, 4, false, '0.5:0.5 1:1 2:0.5'], // off the beat: to the next beat; never across the middle of 4/4
    [1, 3, 4, false, '1:1 2:2'],
    [1.5, 2.5, 4, false, '1.5:0.5 2:2'],
    [1, 1.5, 4, false, '1:1 2:0.5'],
    [0, 1.5, 4, false, '0:1.5'],
    [2, 1.5, 4, false, '2:1.5'],
    [0.25, 0.75, 4, false, '0.25:0.75'], // inside a beat anything goes: a sixteenth and a dotted eighth
    [0.25, 0.5, 4, false, '0.25:0.5'],
    [0.75, 0.5, 4, false, '0.75:0.25 1:0.25'], // off the beat: to the next beat
    [0, 0.75, 4, false, '0:0.75'],
    [0, 4, 4, false, '0:4'],
    [0, 3, 4, false, '0:3'], // 4/4 may open with a dotted half
    [1, 2, 4, false, '1:1 2:1'],
    [0, 2, 2, false, '0:2'],
    [0.5, 1, 2, false, '0.5:0.5 1:0.5'],
    [1, 1, 3, false, '1:1'], // a quarter on beat 2 of 3/4 stays one quarter
    [1, 2, 3, false, '1:2'],
    [0, 3, 3, false, '0:3'],
    [1, 1.5, 3, false, '1:1.5'],
    [0.5, 2, 3, false, '0.5:0.5 1:1.5'], // 3/4 allows quarter, dotted quarter, eighth
    [0, 5, 5, false, '0:3 3:2'], // 5/4 counts 3 + 2
    [2, 2, 5, false, '2:1 3:1'],
    [0, 4, 5, false, '0:3 3:1'],
    [0, 6, 6, false, '0:3 3:3'], // 6/4 counts two dotted halves
    [1, 2, 6, false, '1:2'],
    [2, 2, 6, false, '2:1 3:1'],
    [0, 0.1, 4, false, '0:0.25'],
    [0, 0, 4, false, ''],
    [0, NaN, 4, false, ''],
    // rests: no longer than a beat, except a whole two-beat group or a dotted half filling a group of three
    [0, 2, 4, true, '0:2'],
    [1, 3, 4, true, '1:1 2:2'],
    [0, 3, 4, true, '0:2 2:1'],
    [0.5, 3.5, 4, true, '0.5:0.5 1:1 2:2'],
    [0, 2, 3, true, '0:1 1:1'],
    [1, 2, 3, true, '1:1 2:1'],
    [2, 0.75, 3, true, '2:0.75'], // a dotted rest on the beat
    [0, 1.5, 4, true, '0:1 1:0.5'],
    [0.25, 0.75, 4, true, '0.25:0.25 0.5:0.5'], // a rest off the half beat shows the half beat
    [0, 3, 6, true, '0:3'],
    [3, 2, 5, true, '3:2'],
  ];
  for (const [start, dur, bpb, rest, want] of table) {
    assert.equal(parts(splitDuration(start, dur, bpb, rest)), want, `${rest ? 'rest' : 'note'} ${dur} from ${start} in ${bpb}`);
  }
  assert.ok(splitDuration(0, 1e9, 4).length <= 256, 'a nonsense length stays bounded');
  const groups = [[2, [0]], [3, [0]], [4, [0, 2]], [5, [0, 3]], [6, [0, 3]], [7, [0, 2, 4]]];
  for (const [bpb, starts] of groups) assert.deepEqual(beatGroups(bpb), starts, `groups of ${bpb}`);
});

test('stemDir: the head farthest from the middle line decides, the lowest winning ties', () => {
  const h = (...steps) => steps.map((step) => ({ step }));
  const table = [
    [h(34), 'treble', 'up'], [h(35), 'treble', 'down'], [h(30, 32, 34), 'treble', 'up'],
    [h(31, 37), 'treble', 'up'], [h(30, 39), 'treble', 'down'], [h(22), 'bass', 'up'],
    [h(23), 'bass', 'down'], [h(18, 26), 'bass', 'up'], [h(20, 25), 'bass', 'down'],
  ];
  for (const [heads, staff, dir] of table) assert.equal(stemDir(heads, staff), dir, `${heads.map((x) => x.step)} ${staff}`);
});

test('beamGroups: flagged notes within one beat share a beam and one stem direction', () => {
  const n = (beat, flag, stem = 'up', steps = null) => ({ rest: false, beat, flag, stem, beam: null, heads: steps && steps.map((step) => ({ step })) });
  const r = (beat) => ({ rest: true, beat, flag: 0.5 });
  const table = [
    ['two eighths on one beat', [n(0, 0.5), n(0.5, 0.5)], [1, 1], ['up', 'up']],
    ['eighths on 1.5 and 2 are on different beats', [n(1.5, 0.5), n(2, 0.5)], [null, null], ['up', 'up']],
    ['four eighths make two beams', [n(0, 0.5), n(0.5, 0.5), n(1, 0.5), n(1.5, 0.5)], [1, 1, 2, 2], ['up', 'up', 'up', 'up']],
    ['an eighth alone between quarters keeps its flag', [n(0, null), n(1, 0.5), n(1.5, null)], [null, null, null], ['up', 'up', 'up']],
    ['a rest breaks the beam', [n(0, 0.5), r(0.5), n(1, 0.5), n(1.5, 0.5)], [null, null, 1, 1], ['up', undefined, 'up', 'up']],
    ['dotted eighth and sixteenth', [n(0, 0.5), n(0.75, 0.25)], [1, 1], ['up', 'up']],
    ['without heads: one down of two makes down', [n(0, 0.5, 'down'), n(0.5, 0.5, 'up')], [1, 1], ['down', 'down']],
    ['without heads: one down of three stays up', [n(0, 0.25, 'down'), n(0.25, 0.25, 'up'), n(0.5, 0.5, 'up')], [1, 1, 1], ['up', 'up', 'up']],
    ['the head farthest from the middle line decides', [n(0, 0.5, 'down', [35]), n(0.5, 0.5, 'up', [27])], [1, 1], ['up', 'up']],
    ['a far head above turns the group down', [n(0, 0.5, 'up', [33]), n(0.5, 0.5, 'down', [40])], [1, 1], ['down', 'down']],
    ['unless its beam would reach into the bass staff\'s half', [n(0, 0.5, 'up', [32]), n(0.5, 0.5, 'down', [41])], [1, 1], ['up', 'up']],
  ];
  for (const [name, pieces, beams, stems] of table) {
    beamGroups(pieces, 4, pieces.some((p) => p.heads) ? 'treble' : null);
    assert.deepEqual(pieces.map((p) => p.beam ?? null), beams, name);
    assert.deepEqual(pieces.map((p) => p.stem), stems, name);
  }
  const three = [n(1, 0.5), n(1.5, 0.5)];
  beamGroups(three, 3);
  assert.deepEqual(three.map((p) => p.beam), [1, 1], '3/4: beat 2 beamed as one beat');
});

test('pieces: rests in the gaps, ties, whole-bar rests in any metre, events cut at the bar line', () => {
  const staffOf = (l, bar, staff = 'treble') => l.bars[bar].staves[staff]
    .map((p) => (p.rest ? (p.whole ? 'W' : 'r') : 'n') + `${p.beat}:${p.dur}` + (p.tieFrom ? '~' : '')).join(' ');
  const table = [
    ['2 beats from 0.5', { treble: [[0.5, 2, [67]]] }, 0, 'r0:0.5 n0.5:0.5~ n1:1~ n2:0.5 r2.5:0.5 r3:1'],
    ['3/4: a quarter on beat 2, rests on the beats', { bpb: 3, treble: [[1, 1, [67]]] }, 0, 'r0:1 n1:1 r2:1'],
    ['3/4: an eighth after the beat', { bpb: 3, treble: [[0.5, 0.5, [67]]] }, 0, 'r0:0.5 n0.5:0.5 r1:1 r2:1'],
    ['4 beats from 0 stay whole', { treble: [[0, 4, [67]]] }, 0, 'n0:4'],
    ['empty staff in 3/4', { bpb: 3, bass: [[0, 3, [48]]] }, 0, 'W0:4'],
    ['empty staff in 4/4', { bass: [[0, 4, [48]]] }, 0, 'W0:4'],
    ['a note past the bar line is cut', { bars: 2, treble: [[2, 6, [67]]] }, 0, 'r0:2 n2:2'],
    ['and the next bar rests', { bars: 2, treble: [[2, 6, [67]]] }, 1, 'W0:4'],
    ['a duration with no value of its own', { treble: [[0, 0.3, [67]]] }, 0, 'n0:0.25~ n0.25:0.25 r0.3:0.5 r0.8:0.25 r1.05:0.25 r1.3:0.5 r1.8:0.25 r2.05:0.25 r2.3:0.5 r2.8:0.25 r3.05:0.25 r3.3:0.5 r3.8:0.25'],
  ];
  for (const [name, desc, bar, want] of table) assert.equal(staffOf(lay(desc), bar), want, name);
});

test('accidentals per bar, with courtesy accidentals, in C and G', () => {
  // each case: key, bars of treble notes (quarters from beat 0), printed accidentals per bar
  const table = [
    ['C: sharp, natural, then nothing', 'C', [[66, 65], [65]], [[1, 0], [null]]],
    ['C: courtesy natural after a sharp bar, then nothing', 'C', [[66], [65], [65]], [[1], [0], [null]]],
    ['C: other octave needs no courtesy', 'C', [[66], [77]], [[1], [null]]],
    ['G: F natural prints a natural', 'G', [[65]], [[0]]],
    ['G: courtesy sharp after a natural bar', 'G', [[65], [66]], [[0], [1]]],
    ['C: repeated sharp in a bar prints once', 'C', [[66, 66]], [[1, null]]],
  ];
  for (const [name, key, barsNotes, want] of table) {
    const treble = [];
    barsNotes.forEach((notes, b) => notes.forEach((m, q) => treble.push([b * 4 + q, 1, [m]])));
    const l = lay({ key, bars: barsNotes.length, treble });
    const got = l.bars.map((b) => b.staves.treble.filter((p) => !p.rest).map((p) => p.heads[0].acc));
    assert.deepEqual(got, want, name);
  }
  // a tied continuation prints nothing
  const tied = lay({ treble: [[0.5, 2, [66]]] }).bars[0].staves.treble.filter((p) => !p.rest);
  assert.deepEqual(tied.map((p) => p.heads[0].acc), [1, null, null]);
});

test('heads are ordered by step and stems follow the notes, up in the slashes view', () => {
  const l = lay({ treble: [[0, 1, [72, 64, 67]], [1, 1, [79, 83]], [2, 2, [60]]] });
  const notes = l.bars[0].staves.treble;
  assert.deepEqual(notes[0].heads.map((h) => h.midi), [64, 67, 72]);
  assert.deepEqual(notes.map((p) => p.stem), ['up', 'down', 'up']);
  const s = lay({ treble: [[0, 1, [79, 83]], [1, 3, [79]]], bass: [[0, 4, [36]]] }, { view: 'slashes', fingering: false });
  assert.deepEqual(s.bars[0].staves.treble.map((p) => p.stem), ['up', 'up', 'up']);
  assert.equal(s.bars[0].staves.bass[0].stem, null, 'a whole note has no stem');
});

test('fingering is shown once per list of notes per staff, only when switched on', () => {
  const desc = {
    bars: 2,
    treble: [[0, 2, [60, 64, 67], [1, 3, 5]], [2, 2, [60, 64, 67], [1, 3, 5]], [4, 2, [62, 65, 69], [1, 2, 4]], [6, 2, [60, 64, 67], [1, 3, 5]]],
    bass: [[0, 2, [60], [5]], [2, 2, [48], [1]], [4, 4, [48], [1]]],
  };
  const shown = (l, staff) => l.bars.flatMap((b) => b.staves[staff].filter((p) => !p.rest).map((p) => p.showFinger));
  const on = lay(desc);
  assert.deepEqual(shown(on, 'treble'), [true, false, true, false]);
  assert.deepEqual(shown(on, 'bass'), [true, true, false], 'memory is per staff');
  const off = lay(desc, { view: 'full', fingering: false });
  assert.deepEqual(shown(off, 'treble'), [false, false, false, false]);
  const tied = lay({ treble: [[0.5, 2, [67], [3]]] }).bars[0].staves.treble.filter((p) => !p.rest);
  assert.deepEqual(tied.map((p) => p.showFinger), [true, false, false], 'only the first piece of an event');
});

test('Auto bars per line from the panel size, fixed settings, and a panel that reports no size', () => {
  const table = [
    [900, 560, 0, 2, 3], [900, 400, 0, 1, 2], [700, 560, 0, 2, 2], [1100, 560, 0, 2, 4],
    [400, 560, 0, 2, 1], [1200, 300, 0, 1, 4], [900, 560, 4, 2, 4], [900, 560, 2, 2, 2],
    [900, 560, 7, 2, 3], [0, 0, 0, 2, 3], [900, 0, 0, 2, 3],
  ];
  for (const [w, h, setting, systems, bars] of table) {
    const g = geometryFor(w, h, setting);
    assert.deepEqual(g, { systems, bars, viewW: 110 + bars * 270, viewH: 62 + systems * 250 }, `${w}×${h} setting ${setting}`);
  }
});

test('worked example: columns, natural width, scale and bar positions, short last system', () => {
  const l = layoutSong(quarterChordSong(4), GEOM, FULL);
  assert.deepEqual(GEOM, { systems: 2, bars: 3, viewW: 920, viewH: 562 });
  for (const b of l.bars) {
    assert.deepEqual(b.cols.map((c) => Math.round(c.x)), [16, 55, 94, 133]);
    near(b.natural, 178, 'natural width');
  }
  assert.equal(l.systems.length, 2);
  const [s0, s1] = l.systems;
  assert.equal(s0.headerW, 90);
  assert.equal(s1.headerW, 64);
  near(s0.scale, 822 / 534, 'first scale', 1e-9);
  near(s1.scale, 822 / 534, 'the short system keeps the scale', 1e-9);
  assert.deepEqual(l.bars.map((b) => Math.round(b.x0)), [90, 364, 638, 64]);
  for (const b of l.bars) near(b.width, 274, 'bar width');
  near(s0.x1, 912, 'first system ends 8 before the edge');
  near(s1.x1, 338, 'last bar ends at 338');
  near(l.bars[0].cols[1].absX, 90 + 55 * 822 / 534, 'absolute column x');
});

test('a short last system that would not fit at the kept scale is compressed', () => {
  // 5 bars at 2 per line: the last system holds one bar with many short notes
  const treble = [];
  for (let b = 0; b < 4; b++) treble.push([b * 4, 4, [67]]);
  for (let k = 0; k < 16; k++) treble.push([16 + k * 0.25, 0.25, [67 + (k % 2)]]);
  const l = layoutSong(song({ bars: 5, treble }), geometryFor(900, 560, 2), FULL);
  const last = l.systems[2];
  const before = l.systems[1];
  assert.ok(last.scale < before.scale, 'compressed');
  near(last.x1, 650 - 8, 'fits exactly');
});

test('visible systems follow the position, keeping the last ones in view at the end', () => {
  const l = layoutSong(quarterChordSong(10), GEOM, FULL); // 4 systems of 3, 3, 3, 1 bars
  const table = [[null, 0], [-4, 0], [0, 0], [11.9, 0], [12, 1], [24, 2], [36, 2], [39.9, 2], [400, 2]];
  for (const [pos, first] of table) assert.equal(firstVisibleSystem(l, pos), first, `pos ${pos}`);
  const one = layoutSong(quarterChordSong(2), GEOM, FULL);
  assert.equal(firstVisibleSystem(one, 5), 0, 'one system shows itself');
  const single = layoutSong(quarterChordSong(10), geometryFor(900, 400, 0), FULL); // 5 systems of 2
  assert.equal(firstVisibleSystem(single, 39), 4);
  assert.equal(geometryChanged(l, GEOM), false);
  assert.equal(geometryChanged(l, geometryFor(1100, 560, 0)), true);
  assert.equal(geometryChanged(null, GEOM), true);
});

test('columns merge onsets of both staves and leave room for accidentals', () => {
  const l = lay({ treble: [[0, 1, [61, 66, 70]], [1, 1, [60]], [2, 2, [67]]], bass: [[0, 1.5, [36]], [1.5, 2.5, [42]]] });
  const cols = l.bars[0].cols;
  assert.deepEqual(cols.map((c) => c.beat), [0, 1, 1.5, 2]);
  assert.deepEqual(cols.map((c) => c.next), [1, 1.5, 2, 4]);
  // three sharps a third apart stand in three columns left of the ledger line; a natural; a sharp; none
  assert.deepEqual(cols.map((c) => Math.round(c.accW * 10) / 10), [35.4, 9.1, 8.4, 0]);
  near(cols[0].x, 16 + 35.4, 'first column after its accidentals');
  const sl = lay({ treble: [[0, 1, [61, 66, 70]]] }, { view: 'slashes', fingering: false });
  assert.equal(sl.bars[0].cols[0].accW, 0, 'slashes leave no room for accidentals');
  // onsets that differ by less than a thousandth share a column
  const fp = lay({ treble: [[0.1 + 0.2, 0.7, [67]]], bass: [[0.3, 0.7, [48]]] });
  assert.equal(fp.bars[0].cols.filter((c) => Math.abs(c.beat - 0.3) < 1e-3).length, 1);
});

test('bad input keeps the layout defined', () => {
  const l = lay({ key: 'H', bpb: 4, bars: 2, chords: [[0, 'C'], [0, 'D'], [0, 'E'], [1, 'F']], treble: [[0, 9, [60, 64]], [4, 0, [62]], [5, -2, [62]]], bass: [] });
  for (const b of l.bars) {
    for (const c of b.cols) assert.ok(Number.isFinite(c.absX), 'finite positions');
    assert.ok(Number.isFinite(b.x0) && Number.isFinite(b.width));
  }
  assert.equal(l.bars[0].natural, Math.max(120, 46 * 4 + 16), 'many chords widen the bar');
  const empty = layoutSong({ song: {}, bars: [], events: {}, chords: [], bpb: 0 }, GEOM, FULL);
  assert.deepEqual(empty.systems, []);
  assert.equal(firstVisibleSystem(empty, 3), 0);
});

test('scoreReset drops the cached layout and the drawn page', () => {
  SCORE.layout = {};
  SCORE.page = 3;
  scoreReset();
  assert.equal(SCORE.layout, null);
  assert.equal(SCORE.page, -1);
});

test('a system takes fewer bars than asked only when even their tightest widths would run past the edge', () => {
  // bars of five beats in continuous eighths: in slashes three do not fit a line of three bars' room
  const eighths = (bars) => song({
    bpb: 5, bars,
    treble: Array.from({ length: bars * 10 }, (_, k) => [k / 2, 0.5, k % 2 ? [64, 67] : [60]]),
    bass: Array.from({ length: bars }, (_, b) => [b * 5, 5, [36]]),
  });
  const table = [
    // description, layout, bars per system
    ['5/4 eighths, slashes, room for 3', layoutSong(eighths(5), GEOM, { view: 'slashes', fingering: true }), [2, 2, 1]],
    ['5/4 eighths, notes, room for 3', layoutSong(eighths(5), GEOM, FULL), [3, 2]],
    ['5/4 eighths, slashes, room for 2', layoutSong(eighths(3), geometryFor(700, 560, 2), { view: 'slashes', fingering: true }), [1, 1, 1]],
    ['4/4 quarter chords, room for 3', layoutSong(quarterChordSong(7), GEOM, FULL), [3, 3, 1]],
  ];
  for (const [name, l, per] of table) {
    assert.deepEqual(l.systems.map((s) => s.bars.length), per, name);
    let first = 0;
    for (const s of l.systems) {
      assert.ok(s.x1 <= l.geom.viewW - 8 + 1e-6, `${name}: system ${s.index} ends inside the score (${s.x1})`);
      assert.equal(s.first, first, `${name}: system ${s.index} starts at bar ${first + 1}`);
      assert.ok(s.bars.every((b, j) => b === l.bars[first + j] && b.system === s.index), name);
      first += s.bars.length;
    }
  }
});

test('compiled charts: the worked example from a chart, and every version of the built-in chart', async () => {
  const { compileSong } = await import('../../src/songs/compile.js');
  const { SONGS } = await import('../../src/songs/charts.js');
  const chart = {
    id: 'four', title: 'Four', artist: '', key: 'C', bpm: 100, beats: 4,
    sections: [{ name: 'A', bars: ['C', 'C', 'C', 'C'] }],
    versions: { p: { name: 'Pulse', pattern: 'pulse', simplify: 0, voicing: 'root', tempo: 100, view: 'full', keys: true } },
  };
  const worked = layoutSong(compileSong(chart, chart.versions.p), GEOM, FULL);
  assert.deepEqual(worked.bars.map((b) => b.cols.map((c) => Math.round(c.x))), Array(4).fill([16, 55, 94, 133]));
  assert.deepEqual(worked.bars.map((b) => Math.round(b.x0)), [90, 364, 638, 64]);
  near(worked.systems[1].x1, 338, 'short last system');

  for (const song of SONGS) {
    for (const [id, v] of Object.entries(song.versions)) {
      const comp = compileSong(song, v);
      for (const view of ['full', 'slashes']) {
        const l = layoutSong(comp, GEOM, { view, fingering: true });
        const name = `${song.id} ${id} ${view}`;
        assert.equal(l.bars.length, comp.bars.length, name);
        const hitsSeen = new Set();
        for (const b of l.bars) {
          for (const staff of ['treble', 'bass']) {
            const pieces = b.staves[staff];
            if (pieces.length === 1 && pieces[0].whole) continue;
            // the pieces of a staff fill the bar end to end
            let t = 0;
            for (const p of pieces) {
              near(p.beat, t, `${name} bar ${b.bar.n} ${staff}: no gap or overlap`, 1e-6);
              t += p.dur;
              if (p.hit) hitsSeen.add(p.hit.i);
            }
            near(t, comp.bpb, `${name} bar ${b.bar.n} ${staff}: fills the bar`, 1e-6);
          }
          for (const c of b.cols) assert.ok(c.absX > b.x0 && c.absX < b.x0 + b.width, `${name}: column inside its bar`);
        }
        assert.equal(hitsSeen.size, comp.hits.length, `${name}: every hit is notated`);
        for (const s of l.systems) assert.ok(s.x1 <= GEOM.viewW - 8 + 1e-6, `${name}: system ${s.index} fits`);
      }
    }
  }
});

test('headSides: the upper note of a second stands right of the stem line in every direction', () => {
  const table = [
    // steps (lowest first), stem, sides (−1 left, 0 at home, +1 right)
    [[30, 31], 'up', [0, 1]],
    [[30, 31], 'down', [-1, 0]],
    [[30, 31], null, [0, 1]], // a whole note reads like a stem up
    [[30, 31, 32], 'up', [0, 1, 0]],
    [[30, 31, 32], 'down', [0, -1, 0]],
    [[30, 31, 32, 33], 'up', [0, 1, 0, 1]],
    [[30, 31, 32, 33], 'down', [-1, 0, -1, 0]],
    [[28, 30, 31], 'up', [0, 0, 1]],
    [[36, 37, 39], 'down', [-1, 0, 0]],
    [[30, 32, 34], 'up', [0, 0, 0]],
    [[30, 30], 'up', [0, 1]], // one step twice parts like a second
  ];
  for (const [steps, stem, sides] of table) assert.deepEqual(headSides(steps, stem), sides, `${steps} ${stem}`);
});

test('accidentalColumns: zig-zag from the outer signs inward, sharing a column only a seventh or more apart and clear', () => {
  const table = [
    // signs from the highest down [step, acc], expected column per sign, column widths
    [[[36, 1], [33, 1]], [0, 1], [10, 10]], // B chord's D♯5 F♯5 (a third): two columns
    [[[31, 0], [28, 1]], [0, 1], [6.7, 10]], // F♮4 over C♯4 (a fourth): two columns
    [[[35, 1], [28, 1]], [0, 0], [10]], // a seventh apart: one column
    [[[35, -1], [29, 1]], [0, 0], [10]], // a flat over a sharp a seventh below: room to share
    [[[35, 1], [29, -1]], [0, 1], [10, 9]], // a flat reaches high: under a sharp a seventh above it needs its own column
    [[[36, 1], [34, 1], [32, 1], [30, 1]], [0, 1, 2, 0], [10, 10, 10]], // top, bottom (sharing), second from top, second from bottom
    [[[40, 0], [38, 0], [36, 0], [34, -1]], [0, 2, 3, 1], [6.7, 9, 6.7, 6.7]],
  ];
  for (const [signs, cols, widths] of table) {
    const got = accidentalColumns(signs.map(([step, acc]) => ({ step, acc })));
    assert.deepEqual(got.col, cols, `${signs.map((s) => s.join(':'))}`);
    assert.deepEqual(got.widths, widths, `${signs.map((s) => s.join(':'))} widths`);
  }
});

test('laid-out heads: displaced heads, accidentals left of every head and ledger line, stems to the middle line', () => {
  const first = (desc, staff = 'treble') => lay(desc).bars[0].staves[staff].find((p) => !p.rest);
  // A♯4 B4, stem up: B moves right, the sharp stands left of A♯
  const ab = first({ treble: [[0, 1, [70, 71]]] });
  assert.deepEqual(ab.hx.map((v) => Math.round(v * 10) / 10), [-5.9, 5.9]);
  assert.ok(ab.accX[0] + 10 <= ab.hx[0] - 2, 'sharp clear of its head');
  // F♯5 G5, stem down: F♯ moves left and its sharp goes with it
  const fg = first({ treble: [[0, 1, [78, 79]]] });
  assert.equal(fg.stem, 'down');
  assert.deepEqual(fg.hx.map((v) => Math.round(v * 10) / 10), [-17.7, -5.9]);
  assert.ok(fg.accX[0] + 10 <= -17.7 - 2, 'sharp left of the displaced head');
  // a dotted second: one dot column right of the displaced head, in two spaces
  const dotted = first({ treble: [[0, 1.5, [64, 65]]] });
  assert.ok(dotted.dotX >= dotted.hx[1] + 11.8, 'dots right of every head');
  assert.deepEqual(dotted.dotDy, [5, 0], 'F4 dots its own space, so E4 on the line below dots the space under it');
  // a ledger line under both heads of a second on it
  const low = first({ treble: [[0, 1, [59, 60]]] });
  const c4 = low.ledgers.find((l) => l.step === 28);
  assert.ok(c4.x1 <= Math.min(...low.hx) - 4 && c4.x2 >= Math.max(...low.hx) + 11.8 + 4, 'ledger under both heads');
  // stems: 35 from the outer head, but at least to the middle line (treble middle line is 20 below the top line)
  const stems = [
    [[67], 'up', -5], [[60], 'up', 15], [[57], 'up', 20], [[53], 'up', 20], [[84], 'down', 20], [[77], 'down', 35], [[72, 76], 'down', 50],
  ];
  for (const [notes, dir, tip] of stems) {
    const p = first({ treble: [[0, 1, notes]] });
    assert.equal(p.stem, dir, `${notes} stem`);
    near(p.tipY, tip, `${notes} stem end`);
  }
});

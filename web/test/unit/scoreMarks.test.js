import test from 'node:test';
import assert from 'node:assert/strict';
import { geometryFor, layoutSong } from '../../src/score/scoreLayout.js';
import { pageMarks, INK } from '../../src/score/scoreMarks.js';
import { HIT_COLOURS } from '../../src/songs/hitjudge.js';
import { song, quarterChordSong } from '../fixtures/songs.js';
import { collisions, describe } from './collisions.js';

const FULL = { view: 'full', fingering: true };
const marksOf = (comp, first = 0, opts = FULL, geom = geometryFor(900, 560, 0)) => {
  const layout = layoutSong(comp, geom, opts);
  return { layout, marks: pageMarks(layout, comp, first, opts) };
};
const GREEN = HIT_COLOURS.good;
const near = (a, b, msg, eps = 0.05) => assert.ok(Math.abs(a - b) < eps, `${msg}: ${a} vs ${b}`);

/** The beams of a staff's first beam group, each as the stems it spans: "0-3", or a beamlet "<k" / "k>". */
function beamsOf(marks, staff) {
  const groups = [...new Set(marks.filter((m) => m.c === 'beam' && m.o.startsWith(`1${staff[0]}b`)).map((m) => m.o))];
  return groups.map((g) => {
    const stems = marks.filter((m) => m.c === 'stem' && m.grp === g).map((m) => m.x1).sort((a, b) => a - b);
    return marks.filter((m) => m.c === 'beam' && m.o === g).map((m) => {
      const inside = stems.map((x, k) => (x >= m.box[0] && x <= m.box[2] ? k : -1)).filter((k) => k >= 0);
      if (inside.length > 1) return `${inside[0]}-${inside[inside.length - 1]}`;
      const k = inside[0];
      return m.box[0] < stems[k] - 2 ? `<${k}` : `${k}>`;
    });
  });
}

test('beams count the value: a second beam over sixteenths, beamlets pointing into the beat', () => {
  const table = [
    // one beat of the treble: [offset, duration] of each note, the beams of its group
    ['four sixteenths', [[0, 0.25], [0.25, 0.25], [0.5, 0.25], [0.75, 0.25]], ['0-3', '0-3']],
    ['eighth and two sixteenths', [[0, 0.5], [0.5, 0.25], [0.75, 0.25]], ['0-2', '1-2']],
    ['two sixteenths and an eighth', [[0, 0.25], [0.25, 0.25], [0.5, 0.5]], ['0-2', '0-1']],
    ['dotted eighth and sixteenth', [[0, 0.75], [0.75, 0.25]], ['0-1', '<1']],
    ['sixteenth and dotted eighth', [[0, 0.25], [0.25, 0.75]], ['0-1', '0>']],
    ['sixteenth, eighth, sixteenth', [[0, 0.25], [0.25, 0.5], [0.75, 0.25]], ['0-2', '0>', '<2']],
    ['two eighths', [[0, 0.5], [0.5, 0.5]], ['0-1']],
  ];
  for (const [name, notes, beams] of table) {
    const treble = notes.map(([b, d], k) => [b, d, [72 + (k % 3)]]);
    const { marks } = marksOf(song({ treble, bass: [[0, 4, [48]]] }));
    assert.deepEqual(beamsOf(marks, 'treble'), [beams], name);
  }
});

test('bar lines: a section\'s double bar ends the bar before it, also at the end of a system; the final bar ends inside the staff', () => {
  const comp = quarterChordSong(7); // 3 bars a system at 900 × 560: bars 1–3, 4–6, 7
  comp.bars[3].section = 'B'; // starts the second system
  comp.bars[1].section = 'A2'; // inside the first system
  const bars = (marks) => marks.filter((m) => m.c === 'bar');
  const { layout, marks } = marksOf(comp, 0);
  const xs = bars(marks).filter((m) => m.k === 'l').map((m) => Math.round(m.x1 * 10) / 10);
  const end = (i) => layout.bars[i].x0 + layout.bars[i].width;
  const want = [end(0) - 4, end(0), end(1), end(2) - 4, end(2), end(3), end(4), end(5)].map((x) => Math.round(x * 10) / 10);
  assert.deepEqual(xs, want, 'double bars close bars 1 and 3; single lines elsewhere');
  const second = bars(marksOf(comp, 1).marks).filter((m) => m.row === 0);
  assert.ok(second.every((m) => m.box[0] > layout.bars[3].x0 + 1), 'no double bar after the clef of the system that opens the section');
  const last = marksOf(comp, 1).marks.filter((m) => m.c === 'bar' && m.row === 1);
  const x1 = layout.systems[2].x1;
  const thick = last.find((m) => m.k === 'r');
  const thin = last.find((m) => m.k === 'l');
  near(thick.box[2], x1, 'the thick line ends with the staff');
  near(thick.box[2] - thick.box[0], 5, 'thick line width');
  near(thin.x1, x1 - 9.6, 'thin line before it');
});

test('the final bar line closes the last bar also when systems hold fewer bars than the setting', () => {
  // five bars of 5/4 in eighths, slashes: two bars a system where three were asked
  const comp = song({
    bpb: 5, bars: 5,
    treble: Array.from({ length: 50 }, (_, k) => [k / 2, 0.5, k % 2 ? [64, 67] : [60]]),
    bass: Array.from({ length: 5 }, (_, b) => [b * 5, 5, [36]]),
  });
  const opts = { view: 'slashes', fingering: true };
  const { layout } = marksOf(comp, 0, opts);
  assert.deepEqual(layout.systems.map((s) => s.bars.length), [2, 2, 1]);
  const thick = (first) => marksOf(comp, first, opts).marks.filter((m) => m.c === 'bar' && m.k === 'r');
  assert.deepEqual(thick(0), [], 'no final bar on the first page');
  const last = thick(1);
  assert.equal(last.length, 1);
  near(last[0].box[2], layout.systems[2].x1, 'the final bar ends the last system');
});

test('a whole-bar rest stands in the middle of its bar, in any meter', () => {
  for (const bpb of [3, 4, 5]) {
    const { layout, marks } = marksOf(song({ bpb, bars: 1, treble: [[0, 1, [67]]] }));
    const rest = marks.find((m) => m.c === 'rest' && m.o === '1b0');
    const bl = layout.bars[0];
    near((rest.box[0] + rest.box[2]) / 2, bl.x0 + bl.width / 2, `${bpb} beats`, 0.5);
  }
});

test('chord symbols and rehearsal marks stand above everything under them', () => {
  const music = (marks) => marks.filter((m) => ['head', 'stem', 'flag', 'beam', 'finger', 'ledger', 'acc'].includes(m.c));
  const under = (marks, c) => music(marks).filter((m) => m.box[2] > c.box[0] && m.box[0] < c.box[2]);
  const check = (marks, name) => {
    const chords = marks.filter((m) => m.c === 'chord');
    for (const c of chords) assert.ok(c.box[3] < Math.min(...under(marks, c).map((m) => m.box[1])), `${name}: ${c.t} above the music under it`);
    for (const r of marks.filter((m) => m.c === 'mark')) {
      const below = chords.filter((c) => c.box[2] > r.box[0] && c.box[0] < r.box[2]);
      assert.ok(r.box[3] < Math.min(...below.map((c) => c.box[1]), ...under(marks, r).map((m) => m.box[1])), `${name}: rehearsal mark above`);
    }
    return chords;
  };
  // a stem-up chord with its fingering lifts the line of the whole system
  const lifted = song({
    bars: 2, chords: [[0, 'F'], [4, 'C']], sections: [['A', 1], ['B', 2]],
    treble: [[0, 4, [65, 69, 72], [1, 3, 5]], [4, 4, [72, 76, 79]]], bass: [[0, 8, [41]]],
  });
  const one = check(marksOf(lifted, 0, FULL, geometryFor(900, 400, 2)).marks, 'one line');
  assert.equal(new Set(one.map((m) => m.y)).size, 1, 'one line of chord symbols per system');
  assert.ok(one[0].y < 120 - 30, 'lifted above its usual height');
  // a line that would reach far into the gap over the system splits: each bar keeps its own, as low as it can
  const tall = song({
    bars: 2, chords: [[0, 'F'], [4, 'C']], sections: [['A', 1], ['B', 2]],
    treble: [[0, 4, [72, 76, 79, 84, 88], [1, 2, 3, 4, 5]], [4, 4, [60, 64, 67]]],
    bass: [[0, 8, [41]]],
  });
  const own = check(marksOf(tall, 0, FULL, geometryFor(900, 400, 2)).marks, 'own lines');
  assert.ok(own[0].y < own[1].y, 'the tall bar\'s symbol stands higher than the other\'s');
});

test('a system moves down only as far as it must to clear the system above, and the page grows with it', () => {
  const plain = marksOf(quarterChordSong(6)).marks;
  assert.deepEqual([plain.rowY, plain.height], [[62, 312], 562], 'systems at their places');
  // a low bass with fingering under bar 1, a high chord with five fingers over bar 4 (the next system's first)
  const tall = song({
    bars: 6, chords: [[0, 'C'], [12, 'C9']],
    treble: [[0, 4, [60, 64, 67]], [12, 4, [72, 76, 79, 84, 88], [1, 2, 3, 4, 5]]],
    bass: [[0, 4, [24, 31], [5, 1]], [12, 4, [36]]],
  });
  const { marks } = marksOf(tall, 0, FULL, geometryFor(900, 560, 3));
  assert.ok(marks.rowY[1] > 312, `the second system moves down (${marks.rowY[1]})`);
  assert.ok(marks.height >= 562 && marks.height >= marks.rowY[1] + 212, 'the page holds it and the cursor band');
  assert.deepEqual(collisions(marks).map(describe), []);
  const upper = marks.filter((m) => m.row === 0);
  const lower = marks.filter((m) => m.row === 1);
  const gap = Math.min(...lower.map((b) => Math.min(...upper.filter((a) => a.box[2] + 3 > b.box[0] && b.box[2] + 3 > a.box[0]).map((a) => b.box[1] - a.box[3]), Infinity)));
  assert.ok(gap >= 2.9 && gap < 4, `no further than it must (${gap.toFixed(2)})`);
});

test('a page drawn again keeps the heads already played right to an open hit; its verdict colours the whole hit', () => {
  const comp = song({ bars: 1, treble: [[0, 4, [57, 60, 64]]], bass: [[0, 4, [45]]] }); // A minor over A
  const hit = comp.hits[0];
  const heads = (opts = FULL) => Object.fromEntries(marksOf(comp, 0, opts).marks
    .filter((m) => m.c === 'head' && m.attrs['data-hit'] != null)
    .map((m) => [m.attrs['data-pc'] + m.o.slice(1, 2), m.attrs.fill]));
  hit.notes = [{ n: 64, pc: 4, good: true }, { n: 61, pc: 1 }, { n: 57, pc: 9, good: true }];
  assert.deepEqual(heads(), { '9t': GREEN, '0t': INK, '4t': GREEN, '9b': GREEN },
    'the played A and E green on both staves; the C waits; a wrong C♯ colours nothing');
  assert.deepEqual(heads({ ...FULL, dim: 'bass' }), { '9t': GREEN, '0t': INK, '4t': GREEN },
    'the hand played for the player keeps its ink');
  hit.res = { r: 'partial' };
  assert.deepEqual(new Set(Object.values(heads())), new Set([HIT_COLOURS.partial]), 'judged: the verdict colours every head');
  hit.res = null;
  hit.notes = []; // armed again by a seek
  assert.deepEqual(new Set(Object.values(heads())), new Set([INK]));
});

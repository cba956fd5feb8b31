// The hard bars' shading on the score: a strip under each bar played, shaded by its
// trouble, below every other mark of its system, and a legend clear of the header.
import test from 'node:test';
import assert from 'node:assert/strict';
import { geometryFor, layoutSong } from '../../src/score/scoreLayout.js';
import { pageMarks } from '../../src/score/scoreMarks.js';
import { shadeOf } from '../../src/score/barShading.js';
import { compileSong } from '../../src/songs/compile.js';
import { SONGS } from '../../src/songs/charts.js';
import { collisions, describe } from './collisions.js';
import { ENGRAVING_CASES } from '../fixtures/engraving.js';

const weir = SONGS.find((s) => s.id === 'weir');
const opts = { view: 'full', fingering: true };

// trouble for every other bar, from clean to always wrong; the bars between never played
const someTrouble = (bars) => Object.fromEntries(Array.from({ length: bars }, (_, i) => [i, (i % 5) / 4]).filter(([i]) => i % 2 === 0));

test('each bar played gets one strip, filled by its trouble, under every other mark of its system; bars never played get none', () => {
  const comp = compileSong(weir, weir.versions.easy);
  const layout = layoutSong(comp, geometryFor(900, 560, 0), opts);
  const trouble = { 0: 0, 2: 0.123, 3: 1, 5: 7 };
  const marks = pageMarks(layout, comp, 0, { ...opts, trouble });
  const strips = marks.filter((m) => m.c === 'shade');
  assert.deepEqual(strips.map((m) => [m.attrs['data-bar'], m.attrs['fill-opacity']]), [[0, 0], [2, 0.12], [3, 1], [5, 1]]);
  for (const s of strips) {
    const others = marks.filter((m) => m.row === s.row && m.c !== 'shade');
    const bl = layout.bars[s.attrs['data-bar']];
    assert.ok(s.box[0] > bl.x0 && s.box[2] < bl.x0 + bl.width, 'inside its bar');
    assert.ok(others.every((m) => m.box[3] < s.box[1]), 'below everything of its system');
  }
  assert.ok(marks.some((m) => m.c === 'legend' && m.t === 'goes wrong'), 'the legend');
  assert.equal(pageMarks(layout, comp, 0, opts).some((m) => m.c === 'shade' || m.c === 'legend'), false, 'no shading asked: none drawn');
  assert.equal(pageMarks(layout, comp, 0, { ...opts, trouble: {} }).filter((m) => m.c === 'shade').length, 0, 'nothing played: the legend alone');
});

test('shadeOf keeps a trouble within clear and full', () => {
  assert.deepEqual([-1, 0, 0.456, 1, 3, NaN, null].map(shadeOf), [0, 0, 0.46, 1, 1, 0, 0]);
});

test('shaded, the built-in charts and the engraving fixtures still engrave without collisions, every view and size', () => {
  const found = [];
  const cases = Object.entries(ENGRAVING_CASES).map(([name, c]) => [name, c.comp, c.opts, c.geom]);
  for (const chart of SONGS) {
    for (const [name, v] of Object.entries(chart.versions)) {
      const comp = compileSong(chart, v);
      for (const view of ['full', 'notes', 'slashes']) {
        for (const size of [[700, 560], [1400, 900]]) cases.push([`${chart.id} ${name} ${view} ${size.join('×')}`, comp, { view, fingering: true }, [...size, 0]]);
      }
    }
  }
  for (const [name, comp, o, geom] of cases) {
    const g = geometryFor(...geom);
    const layout = layoutSong(comp, g, o);
    const trouble = someTrouble(layout.bars.length);
    for (let first = 0; first < layout.systems.length; first += g.systems) {
      const marks = pageMarks(layout, comp, first, { ...o, trouble });
      for (const c of collisions(marks)) found.push(`${name} page ${first}: ${describe(c)}`);
      for (const m of marks) if (m.box[0] < -0.5 || m.box[2] > g.viewW + 0.5) found.push(`${name} page ${first}: ${m.c} outside the page`);
    }
  }
  assert.deepEqual(found.slice(0, 20), [], `${found.length} collisions`);
});

test('a title that leaves the legend no room beside it puts the legend on one line under the header, and the systems make room', () => {
  for (const title of ['Lanterns Over The Long Weir By Night', 'The Lanterns Over The Weir']) {
    const comp = compileSong({ ...weir, title }, weir.versions.easy);
    const layout = layoutSong(comp, geometryFor(700, 560, 0), opts);
    const plain = pageMarks(layout, comp, 0, opts);
    const marks = pageMarks(layout, comp, 0, { ...opts, trouble: { 0: 1 } });
    assert.deepEqual(collisions(marks).map(describe), [], title);
    const legend = marks.filter((m) => m.c === 'legend');
    const header = marks.filter((m) => ['title', 'artist', 'tempo'].includes(m.c));
    assert.equal(new Set(legend.filter((m) => m.k === 't').map((m) => m.y)).size, 1, 'its words on one line');
    assert.equal(new Set(legend.filter((m) => m.k === 'r').map((m) => m.y)).size, 1, 'its swatches on one line');
    assert.ok(legend.every((m) => header.every((h) => m.box[1] > h.box[3])), title + ': under the header');
    assert.ok(marks.rowY[0] >= plain.rowY[0], 'the first system no higher than without it');
  }
});

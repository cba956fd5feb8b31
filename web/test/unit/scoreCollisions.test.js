import test from 'node:test';
import assert from 'node:assert/strict';
import { geometryFor, layoutSong, SCORE } from '../../src/scoreLayout.js';
import { pageMarks } from '../../src/scoreMarks.js';
import { compileSong } from '../../src/compile.js';
import { SONGS } from '../../src/charts.js';
import { collisions, describe } from './collisions.js';
import { generatedCharts } from '../fixtures/generated-charts.js';
import { ENGRAVING_CASES } from '../fixtures/engraving.js';

const SIZES = [[700, 560], [900, 560], [1400, 900]];
const VIEWS = ['full', 'notes', 'slashes'];

// Whether a mark stays inside its system's band of the page (the header's for the header).
const inBand = (m) => {
  const top = m.row === undefined ? 0 : SCORE.TOP + SCORE.SYS_H * m.row;
  const bottom = m.row === undefined ? SCORE.TOP : top + SCORE.SYS_H;
  return m.box[1] >= top && m.box[3] <= bottom;
};

/**
 * The collisions on every page a player can see (each system in turn at the
 * top), as { within, across }: inside one system, and between the systems
 * (or a system and the header).
 */
function pageCollisions(comp, view, [w, h], letters = false) {
  const opts = { view, fingering: true, staffLetters: letters };
  const geom = geometryFor(w, h, 0);
  const layout = layoutSong(comp, geom, opts);
  const within = [];
  const across = [];
  const last = Math.max(0, layout.systems.length - geom.systems);
  for (let first = 0; first <= last; first++) {
    for (const c of collisions(pageMarks(layout, comp, first, opts))) {
      (c.a.row === c.b.row ? within : across).push({ c, text: `page ${first}: ${describe(c)}` });
    }
  }
  return { within, across };
}

const report = (list) => `${list.length} collisions:\n${list.slice(0, 30).join('\n')}`;

test('the built-in charts engrave without collisions, every version in every view and size, with and without note names', () => {
  const found = [];
  for (const chart of SONGS) {
    for (const [name, v] of Object.entries(chart.versions)) {
      const comp = compileSong(chart, v);
      for (const view of VIEWS) {
        for (const size of SIZES) {
          const { within, across } = pageCollisions(comp, view, size);
          for (const { text } of [...within, ...across]) found.push(`${chart.id} ${name} ${view} ${size.join('×')} ${text}`);
        }
        // note names beside the heads, as the letters setting shows them
        const { within, across } = pageCollisions(comp, view, SIZES[1], true);
        for (const { text } of [...within, ...across]) found.push(`${chart.id} ${name} ${view} with names ${text}`);
      }
    }
  }
  assert.equal(found.length, 0, report(found));
});

test('the engraving fixtures draw without collisions, with their own settings', () => {
  const found = [];
  for (const [name, c] of Object.entries(ENGRAVING_CASES)) {
    const layout = layoutSong(c.comp, geometryFor(...c.geom), c.opts);
    for (const col of collisions(pageMarks(layout, c.comp, 0, c.opts))) found.push(`${name}: ${describe(col)}`);
  }
  assert.equal(found.length, 0, report(found));
});

// Every key, 2 to 6 beats, every chord symbol, changes on whole and half beats, all versions.
// A system keeps its own marks apart; two systems meet only where one of them
// outgrows its band of the page (a tall stack of fingering over a high chord
// under a low bass), which the fixed system height cannot hold.
test('200 generated charts engrave without collisions inside a system, and between systems only out of band', () => {
  const found = [];
  const crossing = [];
  generatedCharts(200).forEach((chart, i) => {
    for (const [name, v] of Object.entries(chart.versions)) {
      const comp = compileSong(chart, v);
      const view = VIEWS[i % 3];
      const size = SIZES[Math.floor(i / 3) % 3];
      // every other chart with note names beside the heads
      const { within, across } = pageCollisions(comp, view, size, i % 2 === 1);
      const tag = `${chart.id} ${name} ${view} ${size.join('×')}${i % 2 ? ' with names' : ''}`;
      for (const { text } of within) found.push(`${tag} ${text}`);
      for (const { c, text } of across) if (inBand(c.a) && inBand(c.b)) crossing.push(`${tag} ${text}`);
    }
  });
  assert.equal(found.length, 0, report(found));
  assert.equal(crossing.length, 0, `between systems, in band: ${report(crossing)}`);
});

import test from 'node:test';
import assert from 'node:assert/strict';
import { geometryFor, layoutSong } from '../../src/score/scoreLayout.js';
import { pageMarks } from '../../src/score/scoreMarks.js';
import { compileSong } from '../../src/songs/compile.js';
import { SONGS } from '../../src/songs/charts.js';
import { collisions, describe } from './collisions.js';
import { generatedCharts } from '../fixtures/generated-charts.js';
import { ENGRAVING_CASES } from '../fixtures/engraving.js';
import { PIECE_CASES } from '../fixtures/piece-engraving.js';
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { readPieceFile } from '../../src/pieces/openPiece.js';
import { songFromPiece } from '../../src/pieces/pieceSong.js';

const SIZES = [[700, 560], [900, 560], [1400, 900]];
const VIEWS = ['full', 'notes', 'slashes'];

/**
 * The collisions on every page a player can see (each system in turn at the top), described;
 * with `inside`, also every mark that reaches past the page's left or right edge.
 */
function pageCollisions(comp, view, [w, h], letters = false, inside = false) {
  const opts = { view, fingering: true, staffLetters: letters };
  const geom = geometryFor(w, h, 0);
  const layout = layoutSong(comp, geom, opts);
  const found = [];
  const last = Math.max(0, layout.systems.length - geom.systems);
  for (let first = 0; first <= last; first++) {
    const marks = pageMarks(layout, comp, first, opts);
    for (const c of collisions(marks)) found.push(`page ${first}: ${describe(c)}`);
    if (!inside) continue;
    for (const m of marks) {
      if (m.box && (m.box[0] < -0.5 || m.box[2] > geom.viewW + 0.5)) found.push(`page ${first}: ${describe({ a: m, b: m }).split(' × ')[0]} outside the page (0–${geom.viewW})`);
    }
  }
  return found;
}

const report = (list) => `${list.length} collisions:\n${list.slice(0, 30).join('\n')}`;

test('the built-in charts engrave without collisions and inside the page, every version in every view and size, with and without note names', () => {
  assert.ok(SONGS.length >= 9, 'every chart of the shelf');
  const found = [];
  for (const chart of SONGS) {
    for (const [name, v] of Object.entries(chart.versions)) {
      const comp = compileSong(chart, v);
      for (const view of VIEWS) {
        for (const size of SIZES) {
          for (const text of pageCollisions(comp, view, size, false, true)) found.push(`${chart.id} ${name} ${view} ${size.join('×')} ${text}`);
        }
        // note names beside the heads, as the letters setting shows them
        for (const text of pageCollisions(comp, view, SIZES[1], true, true)) found.push(`${chart.id} ${name} ${view} with names ${text}`);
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

// Every key, 2 to 6 beats, every chord symbol, changes on whole and half beats, all versions:
// the tall stacks of fingering over high ninth chords move a system down rather than touch the one above.
test('200 generated charts engrave without collisions', () => {
  const found = [];
  generatedCharts(200).forEach((chart, i) => {
    for (const [name, v] of Object.entries(chart.versions)) {
      const comp = compileSong(chart, v);
      const view = VIEWS[i % 3];
      const size = SIZES[Math.floor(i / 3) % 3];
      // every other chart with note names beside the heads
      const tag = `${chart.id} ${name} ${view} ${size.join('×')}${i % 2 ? ' with names' : ''}`;
      for (const text of pageCollisions(comp, view, size, i % 2 === 1)) found.push(`${tag} ${text}`);
    }
  });
  assert.equal(found.length, 0, report(found));
});

test('the piece fixtures engrave without collisions and inside the page, in every view and size, with and without note names', () => {
  const found = [];
  for (const [name, c] of Object.entries(PIECE_CASES)) {
    for (const view of VIEWS) {
      for (const size of [...SIZES, c.geom.slice(0, 2)]) {
        for (const text of pageCollisions(c.comp, view, size, false, true)) found.push(`${name} ${view} ${size.join('×')} ${text}`);
      }
      for (const text of pageCollisions(c.comp, view, SIZES[1], true, true)) found.push(`${name} ${view} with names ${text}`);
    }
  }
  assert.equal(found.length, 0, report(found));
});

// The MusicXML fixture pieces, as a notation program writes them, read and compiled as the page does.
const PIECES = join(dirname(fileURLToPath(import.meta.url)), '..', 'fixtures', 'pieces');
const openPiece = (file) => {
  const { piece, error } = readPieceFile(file, new Uint8Array(readFileSync(file)));
  assert.ok(piece, error);
  return songFromPiece(piece, {});
};

test('the MusicXML fixture pieces engrave without collisions and inside the page, in every view and size', () => {
  const files = readdirSync(PIECES).filter((f) => /\.(musicxml|xml)$/.test(f));
  assert.ok(files.length >= 6, 'the reader\'s fixtures');
  const found = [];
  for (const f of files) {
    const comp = openPiece(join(PIECES, f));
    for (const view of VIEWS) {
      for (const size of SIZES) for (const text of pageCollisions(comp, view, size, false, true)) found.push(`${f} ${view} ${size.join('×')} ${text}`);
      for (const text of pageCollisions(comp, view, SIZES[1], true, true)) found.push(`${f} ${view} with names ${text}`);
    }
  }
  assert.equal(found.length, 0, report(found));
});

// Real scores exported by notation programs: slurs and hairpins between the hands, two voices crossing, dense dynamics.
test('the public-domain scores engrave without collisions and inside the page, in every view and size, with and without note names', () => {
  const dir = join(PIECES, 'shared');
  const files = readdirSync(dir).filter((n) => n.endsWith('.mxl'));
  assert.ok(files.length >= 6, 'the shared scores');
  const found = [];
  for (const f of files) {
    const comp = openPiece(join(dir, f));
    for (const view of VIEWS) {
      for (const size of SIZES) for (const text of pageCollisions(comp, view, size, false, true)) found.push(`${f} ${view} ${size.join('×')} ${text}`);
    }
    for (const text of pageCollisions(comp, 'full', SIZES[1], true, true)) found.push(`${f} full with names ${text}`);
  }
  assert.equal(found.length, 0, report(found));
});

test('the public-domain scores engrave every page inside its width, their notes on the staves', () => {
  const dir = join(PIECES, 'shared');
  for (const f of readdirSync(dir).filter((n) => n.endsWith('.mxl'))) {
    const comp = openPiece(join(dir, f));
    const geom = geometryFor(900, 560, 0);
    const layout = layoutSong(comp, geom, { view: 'full', fingering: true });
    assert.equal(layout.bars.length, comp.bars.length, f);
    for (let first = 0; first < layout.systems.length; first += geom.systems) {
      const marks = pageMarks(layout, comp, first, { view: 'full', fingering: true });
      const outside = marks.filter((m) => m.box && (m.box[0] < -0.5 || m.box[2] > geom.viewW + 0.5 || !m.box.every(Number.isFinite)));
      assert.deepEqual(outside.map((m) => describe({ a: m, b: m })), [], `${f} page ${first}`);
      const heads = marks.filter((m) => m.c === 'head' && m.attrs['data-hit'] != null);
      assert.ok(heads.length > 0, `${f} page ${first} has notes`);
    }
  }
});

// The collision check trusts the score's own boxes; here the page's fonts
// measure them: every text the score places is no wider in the browser than
// the layout reckoned, and every music glyph's ink fills its box.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { build } from 'esbuild';
import { dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startSession } from './harness.js';

const here = dirname(fileURLToPath(import.meta.url));

const entry = `
import { SONGS } from '../../src/songs/charts.js';
import { compileSong } from '../../src/songs/compile.js';
import { geometryFor, layoutSong } from '../../src/score/scoreLayout.js';
import { pageMarks, glyphBox } from '../../src/score/scoreMarks.js';
import { markSvg } from '../../src/score/scoreSvg.js';
import { ENGRAVING_CASES } from '../fixtures/engraving.js';
import { PIECE_CASES } from '../fixtures/piece-engraving.js';
window.__boxes = { SONGS, compileSong, geometryFor, layoutSong, pageMarks, glyphBox, markSvg, ENGRAVING_CASES, PIECE_CASES };
`;
const bundle = (await build({
  stdin: { contents: entry, resolveDir: here, loader: 'js' },
  bundle: true, format: 'iife', write: false, logLevel: 'silent',
})).outputFiles[0].text;

let t;
before(async () => { t = await startSession(); });
after(async () => { await t?.close(); });

test('texts are no wider than their boxes and glyphs fill theirs, in the page\'s fonts', async () => {
  const page = await t.open({ width: 1280, height: 800, storage: { 'kvt.mode': '"mirror"' } });
  await page.evaluate(() => document.getElementById('overlay')?.remove());
  await page.waitForFunction(() => window.S.useBravura, null, { timeout: 5000 });
  await page.evaluate(bundle);
  const bad = await page.evaluate(() => {
    const { SONGS, compileSong, geometryFor, layoutSong, pageMarks, glyphBox, markSvg, ENGRAVING_CASES, PIECE_CASES } = window.__boxes;
    const ctx = document.createElement('canvas').getContext('2d');
    const inkSeen = new Set();
    const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
    svg.style.cssText = 'position:absolute;left:0;top:0;width:900px';
    document.body.appendChild(svg);
    // the charts' engraving fixtures and the pieces', whose written notation has glyphs and texts of its own
    const cases = [...Object.values(ENGRAVING_CASES), ...Object.values(PIECE_CASES)];
    for (const v of Object.values(SONGS[0].versions)) {
      // shaded by the hard bars, so the legend's words are measured too
      cases.push({ comp: compileSong(SONGS[0], v), opts: { view: 'full', fingering: true, staffLetters: true, trouble: { 0: 0, 1: 0.5, 2: 1 } }, geom: [900, 560, 0] });
    }
    const out = [];
    for (const c of cases) {
      const geom = geometryFor(...c.geom);
      const layout = layoutSong(c.comp, geom, c.opts);
      for (let first = 0; first < layout.systems.length; first += geom.systems) {
        const marks = pageMarks(layout, c.comp, first, c.opts);
        svg.setAttribute('viewBox', `0 0 ${geom.viewW} ${geom.viewH}`);
        svg.innerHTML = marks.map(markSvg).join('');
        marks.forEach((m, i) => {
          const el = svg.children[i];
          const w = el.getBBox().width; // a little past the ink: conservative for texts
          const boxW = m.box[2] - m.box[0];
          const text = m.k === 't' || m.k === 'tempo';
          if (text && w > boxW + 0.5) out.push(`${m.c} "${m.t ?? m.word}" is ${w.toFixed(1)} wide, its box ${boxW.toFixed(1)}`);
          const size = Number(m.attrs && m.attrs['font-size']) || 40;
          if (m.k === 'g' && !inkSeen.has(m.g + size)) {
            // the glyph's ink, measured at its size, against its box drawn at the origin
            inkSeen.add(m.g + size);
            ctx.font = `${size}px Bravura`;
            const ink = ctx.measureText(m.g);
            const want = [-ink.actualBoundingBoxLeft, -ink.actualBoundingBoxAscent, ink.actualBoundingBoxRight, ink.actualBoundingBoxDescent];
            const got = glyphBox(m.g, 0, 0, size);
            // ink past its box by at most a unit; a box no more than 2.5 wider than the ink
            const past = want.some((v, k) => (k < 2 ? got[k] - v : v - got[k]) > 1);
            const loose = want.some((v, k) => (k < 2 ? v - got[k] : got[k] - v) > 2.5);
            if (past || loose) out.push(`${m.c} glyph ${m.g.codePointAt(0).toString(16)}: ink ${want.map((v) => v.toFixed(1))}, box ${got.map((v) => v.toFixed(1))}`);
          }
        });
      }
    }
    svg.remove();
    return out;
  });
  assert.deepEqual(bad.slice(0, 20), [], `${bad.length} marks wider than their boxes`);
});

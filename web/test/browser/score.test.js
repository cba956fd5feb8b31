// The song score in the real page: pages, page turns, cursor, hit colours and
// wrong held notes, drawn into the staff panel by the score modules.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { build } from 'esbuild';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { mkdirSync } from 'node:fs';
import { startSession, outputDir } from './harness.js';
import { cursorDrawn } from './song-kit.js';

const here = dirname(fileURLToPath(import.meta.url));

// The score modules with a small compiled song, bundled on their own so the
// test can hand them a song directly.
const entry = `
import { S } from '../../src/core/state.js';
import { SONG } from '../../src/songs/songclock.js';
import { drawScore, paintHit, paintHitNote, drawLiveNotes, scoreReset, watchScoreSize, SCORE } from '../../src/score/score.js';
import { quarterChordSong, song } from '../fixtures/songs.js';
window.__score = { S, SONG, drawScore, paintHit, paintHitNote, drawLiveNotes, scoreReset, watchScoreSize, SCORE, quarterChordSong, song };
`;
const bundle = (await build({
  stdin: { contents: entry, resolveDir: here, loader: 'js' },
  bundle: true, format: 'iife', write: false, logLevel: 'silent',
})).outputFiles[0].text;

let t;
mkdirSync(outputDir, { recursive: true });
before(async () => { t = await startSession(); });
after(async () => { await t?.close(); });

async function scorePage(width = 1280, height = 800) {
  const page = await t.open({ width, height, storage: { 'kvt.mode': '"mirror"', 'kvt.settings': { keyboardSize: 49 } } });
  await page.evaluate(() => document.getElementById('overlay')?.remove());
  await page.waitForFunction(() => window.S.useBravura, null, { timeout: 5000 }).catch(() => {});
  // Evaluated, not added as a script element: the page's policy refuses inline scripts not its own.
  await page.evaluate(bundle);
  await page.evaluate(() => {
    const { S, SONG, quarterChordSong, scoreReset, watchScoreSize } = window.__score;
    S.mode = 'song';
    S.song.barsPerLine = 3; // ten bars in systems of 3, 3, 3 and 1
    const comp = quarterChordSong(10);
    comp.song.title = 'Ten & <Bars>';
    SONG.comp = comp;
    scoreReset();
    watchScoreSize();
  });
  return page;
}

const attrs = (page, id, names) => page.evaluate(([id, names]) => {
  const el = document.getElementById(id);
  return el ? Object.fromEntries(names.map((n) => [n, el.getAttribute(n)])) : null;
}, [id, names]);

test('pages follow the position: the current system on top, the last two kept at the end', async () => {
  const page = await scorePage();
  const steps = await page.evaluate(() => {
    const { drawScore, SCORE } = window.__score;
    const out = [];
    for (const pos of [null, 0, 5, 12, 24, 36, 39.5, 2]) {
      drawScore(pos);
      out.push([pos, SCORE.page, SCORE.layout.geom.systems, document.getElementById('staff').getAttribute('viewBox')]);
    }
    return out;
  });
  const geom = steps[0];
  assert.equal(geom[2], 2, 'a tall panel shows two systems');
  assert.deepEqual(steps.map(([pos, first]) => [pos, first]), [[null, 0], [0, 0], [5, 0], [12, 1], [24, 2], [36, 2], [39.5, 2], [2, 0]]);
  assert.match(steps[0][3], /^0 0 \d+ 562$/);
  assert.deepEqual(page.errors, []);
});

test('cursor: hidden without a position and in the count-in, band and line in the current column', async () => {
  const page = await scorePage();
  await page.evaluate(() => window.__score.drawScore(null));
  assert.equal(await page.$eval('#cursorBand', (e) => e.hidden), true);
  await page.evaluate(() => window.__score.drawScore(-2));
  assert.equal(await page.$eval('#cursorLine', (e) => e.hidden), true);
  const want = await page.evaluate(() => {
    const { drawScore, SCORE } = window.__score;
    drawScore(5.5); // bar 2, second column, halfway
    const col = SCORE.layout.bars[1].cols[1];
    const next = SCORE.layout.bars[1].cols[2];
    return { x: col.absX - 9, w: next.absX - col.absX };
  });
  const { band, line } = await cursorDrawn(page);
  assert.ok(Math.abs(band.x - want.x) < 0.1 && Math.abs(band.width - want.w) < 0.1, JSON.stringify(band));
  assert.deepEqual([band.y, band.height, band.visibility], [106, 168, 'visible']);
  assert.ok(Math.abs(line.x1 - (want.x + want.w / 2)) < 0.1 && line.x2 === line.x1, 'the line halfway through the band');
  assert.deepEqual([line.y1, line.y2, line.visibility], [106, 274, 'visible']);
  // A size that keeps the layout only rescales the drawing: the cursor follows it, with no frame to come.
  const wide = await page.evaluate(() => document.getElementById('staff').getBoundingClientRect().width);
  await page.setViewportSize({ width: 1180, height: 800 });
  await page.waitForFunction((w) => document.getElementById('staff').getBoundingClientRect().width !== w, wide, { timeout: 3000 });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  assert.equal(await page.evaluate(() => window.__score.SCORE.layout.geom.bars), 3, 'the layout kept');
  assert.deepEqual(await cursorDrawn(page), { band, line }, 'the cursor over the same column, rescaled');
  await page.evaluate(() => window.__score.drawScore(15)); // bar 4 is the second page's first system
  assert.equal((await cursorDrawn(page)).band.y, 106, 'the page turned: the cursor is on the top system');
  await page.evaluate(() => window.__score.drawScore(39)); // the last bar sits on the lower system of the last page
  assert.equal((await cursorDrawn(page)).band.y, 356);
});

test('a system moved down to clear the one above still has the cursor on its notes', async () => {
  const page = await scorePage();
  const got = await page.evaluate(() => {
    const { S, SONG, song, scoreReset, drawScore, SCORE } = window.__score;
    // a low bass with fingering at the end of the first system, a high five-finger chord opening the second
    SONG.comp = song({
      bars: 6, chords: [[0, 'C'], [12, 'C9']],
      treble: [[0, 4, [60, 64, 67]], [12, 4, [72, 76, 79, 84, 88], [1, 2, 3, 4, 5]]],
      bass: [[0, 4, [24, 31], [5, 1]], [8, 4, [24, 31], [5, 1]], [12, 4, [36]]],
    });
    S.song.fingering = true;
    scoreReset();
    drawScore(12.5);
    // the band as drawn, taken back into the score's units
    const r = document.getElementById('cursorBand').getBoundingClientRect();
    const toScore = document.getElementById('staff').getScreenCTM().inverse();
    const a = new DOMPoint(r.left, r.top).matrixTransform(toScore);
    const b = new DOMPoint(r.right, r.bottom).matrixTransform(toScore);
    const band = { x: a.x, y: a.y, width: b.x - a.x, height: b.y - a.y };
    // the staff lines as drawn: five treble and five bass lines per system, top to bottom
    const lines = [...new Set([...document.querySelectorAll('#staff line')]
      .filter((l) => l.getAttribute('x1') === '14' && l.getAttribute('y1') === l.getAttribute('y2'))
      .map((l) => Number(l.getAttribute('y1'))))].sort((p, q) => p - q);
    const hit = SONG.comp.hits.findIndex((h) => h.beat === 12);
    const heads = [...document.querySelectorAll(`[data-hit="${hit}"][data-pc]`)].map((e) => Number(e.getAttribute('x')));
    return { rowY: SCORE.rowY, band: [band.x, band.y, band.x + band.width, band.y + band.height], lines, heads, viewBox: document.getElementById('staff').getAttribute('viewBox') };
  });
  assert.ok(got.rowY[1] > 312, `the second system moved down (${got.rowY})`);
  const [top, bottom] = [got.lines[10], got.lines[19]]; // the moved system's treble top line and bass bottom line
  assert.ok(Math.abs(got.band[1] - (top - 14)) < 0.1 && Math.abs(got.band[3] - (bottom + 14)) < 0.1, `the band spans the moved system's staves: ${got.band} over ${top}–${bottom}`);
  assert.ok(got.heads.length >= 6, 'the chord and its bass note are marked');
  for (const x of got.heads) assert.ok(x + 6 > got.band[0] && x < got.band[2], `a head at x ${x} in the band ${got.band}`);
  assert.ok(Number(got.viewBox.split(' ')[3]) >= got.rowY[1] + 212, 'the page holds the moved system');
  assert.deepEqual(page.errors, []);
});

test('hits take their result colours; an early correct note turns its head green', async () => {
  const page = await scorePage();
  const got = await page.evaluate(() => {
    const { drawScore, paintHit, paintHitNote, SONG } = window.__score;
    drawScore(0);
    const fills = (sel) => [...document.querySelectorAll(sel)].map((e) => e.getAttribute('fill'));
    const h0 = SONG.comp.hits[0];
    paintHitNote(h0, 4, '#3ddc84'); // E of the C chord
    const early = { e: fills('[data-hit="0"][data-pc="4"]'), c: fills('[data-hit="0"][data-pc="0"]') };
    h0.res = { r: 'miss' };
    paintHit(h0);
    const judged = { all: fills('[data-hit="0"]'), stems: [...document.querySelectorAll('[data-hit="0"][data-stem]')].map((e) => e.getAttribute('stroke')) };
    SONG.comp.hits[1].res = { r: 'late' };
    window.__score.SCORE.dirty = true;
    drawScore(1); // a redraw paints judged hits from the start
    return { early, judged, redrawn: fills('text[data-hit="1"]'), again: fills('text[data-hit="0"]') };
  });
  assert.deepEqual(got.early.e, ['#3ddc84']);
  assert.ok(got.early.c.every((f) => f === '#e8eaf0'), 'other heads keep their ink');
  assert.ok(got.judged.all.length >= 5 && got.judged.all.every((f) => f === '#ff5c5c'), JSON.stringify(got.judged));
  assert.ok(got.judged.stems.length >= 1 && got.judged.stems.every((s) => s === '#ff5c5c'));
  assert.ok(got.redrawn.length >= 3 && got.redrawn.every((f) => f === '#ffc857'));
  assert.ok(got.again.every((f) => f === '#ff5c5c'));
});

test('a wrong held note is drawn in red at the cursor and removed on release', async () => {
  const page = await scorePage();
  const got = await page.evaluate(() => {
    const { drawScore, drawLiveNotes, S } = window.__score;
    drawScore(1);
    S.badHeld = new Set([66]);
    drawLiveNotes();
    const group = document.getElementById('liveNotes');
    const band = document.getElementById('cursorBand');
    const held = [...group.children].map((e) => [e.getAttribute('x'), e.getAttribute('y'), e.getAttribute('fill'), e.textContent]);
    const bandX = new DOMPoint(band.getBoundingClientRect().left, 0).matrixTransform(document.getElementById('staff').getScreenCTM().inverse()).x;
    S.badHeld = new Set();
    drawLiveNotes();
    const released = group.children.length;
    S.badHeld = new Set([66]);
    drawScore(-1); // count-in: no cursor, no live notes
    drawLiveNotes();
    return { held, bandX, released, hidden: group.children.length };
  });
  assert.equal(got.held.length, 3, 'sharp, head and name');
  assert.deepEqual(got.held.map((e) => e[2]), ['var(--bad)', 'var(--bad)', 'var(--bad)']);
  assert.ok(Math.abs(Number(got.held[1][0]) - (got.bandX + 9 + 18)) < 0.1, `the head at the band's column: ${got.held[1][0]}, band at ${got.bandX}`);
  assert.equal(got.held[1][1], '155.0', 'F♯4 on the first space of the top system');
  assert.equal(got.held[2][3], 'F♯4');
  assert.equal(got.released, 0);
  assert.equal(got.hidden, 0);
});

test('the three views, a short panel with one system, a size change that lays out again', async () => {
  const page = await scorePage();
  for (const view of ['full', 'notes', 'slashes']) {
    await page.evaluate((view) => {
      const { S, scoreReset, drawScore } = window.__score;
      S.song.view = view;
      scoreReset();
      drawScore(1.5);
    }, view);
    const el = await page.$('#staffWrap');
    await el.screenshot({ path: join(outputDir, `score-${view}.png`) });
    const chordSymbols = await page.evaluate(() => document.querySelectorAll('#staff text[font-size="15"]').length);
    assert.equal(chordSymbols > 0, view !== 'notes', `${view}: chord symbols`);
  }
  await page.setViewportSize({ width: 1280, height: 560 });
  await page.waitForFunction(() => window.__score.SCORE.layout?.geom.systems === 1, null, { timeout: 3000 });
  assert.match(await page.evaluate(() => document.getElementById('staff').getAttribute('viewBox')), / 312$/, 'drawn again with one system');
  assert.deepEqual(page.errors, []);
});

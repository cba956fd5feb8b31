// The score of a piece in the real page: the cursor follows the order of playing back round a repeat,
// a bar round again shows the hits of its pass, and the band covers staves spread apart.
import test, { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { build } from 'esbuild';
import { dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startSession, screenshot } from './harness.js';
import { cursorDrawn } from './song-kit.js';

const here = dirname(fileURLToPath(import.meta.url));

const entry = `
import { S } from '../../src/core/state.js';
import { SONG } from '../../src/songs/songclock.js';
import { drawScore, paintHit, scoreReset, SCORE } from '../../src/score/score.js';
import { PIECE_CASES } from '../fixtures/piece-engraving.js';
import { pieceSong } from '../unit/score-piece.js';
window.__score = { S, SONG, drawScore, paintHit, scoreReset, SCORE, PIECE_CASES, pieceSong };
`;
const bundle = (await build({
  stdin: { contents: entry, resolveDir: here, loader: 'js' },
  bundle: true, format: 'iife', write: false, logLevel: 'silent',
})).outputFiles[0].text;

let t;
before(async () => { t = await startSession(); });
after(async () => { await t?.close(); });

/** The page with a piece handed to the score: `make` builds its compiled song from the bundle's fixtures. */
async function piecePage(make, width = 1280, height = 800) {
  const page = await t.open({ width, height, storage: { 'kvt.mode': '"mirror"' } });
  await page.evaluate(() => document.getElementById('overlay')?.remove());
  await page.waitForFunction(() => window.S.useBravura, null, { timeout: 5000 }).catch(() => {});
  await page.evaluate(bundle);
  await page.evaluate((source) => {
    const { S, SONG, scoreReset } = window.__score;
    S.mode = 'song';
    S.song.barsPerLine = 3;
    SONG.comp = new Function('f', `return (${source})(f)`)(window.__score);
    scoreReset();
  }, make.toString());
  return page;
}

test('the cursor follows the order of playing: back to the written bar at a repeat, on to the second ending', async () => {
  const page = await piecePage(({ PIECE_CASES }) => PIECE_CASES.repeats.comp);
  const at = async (beat) => {
    await page.evaluate((b) => window.__score.drawScore(b), beat);
    return (await cursorDrawn(page)).band;
  };
  const first = await at(1.5); // bar 1, first time
  const again = await at(10.5); // bar 1, second time round
  assert.deepEqual([again.x, again.y, again.width], [first.x, first.y, first.width], 'the same written place');
  const ending = await at(16.5); // bar 4, the second ending, on the second system
  assert.ok(ending.y > first.y + 200, `the second ending's system (${ending.y} below ${first.y})`);
  await screenshot(page, 'score-piece-repeats');
});

test('a bar round again shows the hits of its pass: the first time\'s colours stay behind', async () => {
  const page = await piecePage(({ PIECE_CASES }) => PIECE_CASES.repeats.comp);
  const heads = () => page.evaluate(() => {
    const { SONG } = window.__score;
    const ev = SONG.comp.events.treble.find((e) => e.beat === 1);
    return ev.hits.map((h) => document.querySelectorAll(`#staff [data-hit="${h.i}"][data-pc]`).length);
  });
  await page.evaluate(() => {
    const { SONG, drawScore, paintHit } = window.__score;
    drawScore(1.2);
    const hit = SONG.comp.events.treble.find((e) => e.beat === 1).hits[0];
    hit.res = { r: 'good' };
    paintHit(hit);
    drawScore(5);
  });
  // the hit's heads: the right hand's C5 and the left hand's C3 struck with it
  assert.deepEqual(await heads(), [2, 0], 'the first pass is drawn');
  await page.evaluate(() => window.__score.drawScore(10.2));
  assert.deepEqual(await heads(), [0, 2], 'back round the repeat: the second pass, not yet played');
  const fill = await page.evaluate(() => {
    const { SONG } = window.__score;
    const hit = SONG.comp.events.treble.find((e) => e.beat === 1).hits[1];
    return document.querySelector(`#staff [data-hit="${hit.i}"][data-pc]`).getAttribute('fill');
  });
  assert.equal(fill, '#e8eaf0', 'in ink');
});

test('a system whose staves stand further apart has the cursor band over both', async () => {
  const page = await piecePage(({ pieceSong }) => pieceSong({ bars: [
    { rh: ['[F3 A3]q G3q [A3 C4]h'], lh: ['[C4 A4]q [D4 B4]q [C4 G4]h'] },
    { rh: ['C5w'], lh: ['C3w'] },
  ] }));
  await page.evaluate(() => window.__score.drawScore(0.5));
  const { band, line } = await cursorDrawn(page);
  const gap = await page.evaluate(() => window.__score.SCORE.rowGap[0]);
  assert.ok(gap > 0, 'the staves moved apart');
  assert.equal(band.height, 168 + gap);
  const bottom = await page.evaluate(() => {
    const lines = [...document.querySelectorAll('#staff line')].filter((l) => l.getAttribute('y1') === l.getAttribute('y2'));
    return Math.max(...lines.map((l) => Number(l.getAttribute('y1'))));
  });
  assert.ok(line.y2 >= bottom + 10, `the band reaches below the bass staff (${line.y2} for ${bottom})`);
});

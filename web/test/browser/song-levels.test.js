// The Songs tab of the built page: its level menu lists every version of the built-in chart.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startSession, outputDir } from './harness.js';

let t;
before(async () => { t = await startSession(); });
after(async () => { await t.close(); });

test('the Songs tab lists four song levels with their best runs and remembers the one chosen', async () => {
  const page = await t.open({ storage: { 'kvt.songs': { 's:weir:hard': 0.5 } } });
  await page.click('#btnStart');
  await page.click('#tabs [data-mode="song"]');
  const options = await page.$$eval('#levelSelect option', (os) => os.map((o) => [o.value, o.textContent]));
  assert.deepEqual(options, [
    ['s:weir:easy', 'Lanterns on the Weir — Easy · best 0%'],
    ['s:weir:medium', 'Lanterns on the Weir — Medium · best 0%'],
    ['s:weir:hard', 'Lanterns on the Weir — Hard · best 50%'],
    ['s:weir:recorded', 'Lanterns on the Weir — As recorded · best 0%'],
  ]);
  assert.equal(await page.textContent('#levelTitle'), 'Song');
  await page.selectOption('#levelSelect', 's:weir:hard');
  assert.equal(await page.evaluate(() => window.S.level.id), 's:weir:hard');
  assert.equal(await page.textContent('#masteryText'), 'Best run: 50% of hits right');
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('kvt.levels')).song), 's:weir:hard');
  await page.screenshot({ path: join(outputDir, 'song-levels.png') });
  assert.deepEqual(page.errors, []);
});

// The Songs tab of the built page: its level menu lists every version of every built-in chart,
// each chart under a heading of its own, and a chart of the shelf loads and engraves.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startSession, outputDir } from './harness.js';
import { SONGS } from '../../src/songs/charts.js';

let t;
before(async () => { t = await startSession(); });
after(async () => { await t.close(); });

test('the Songs tab lists the song levels under a heading per chart, with their best runs, and remembers the one chosen', async () => {
  const page = await t.open({ storage: { 'kvt.songs': { 's:weir:hard': 0.5 } } });
  await page.click('#btnStart');
  await page.click('#tabs [data-mode="song"]');
  const groups = await page.$$eval('#levelSelect > optgroup', (gs) => gs.map((g) => [g.label, [...g.children].map((o) => [o.tagName, o.value, o.textContent])]));
  assert.deepEqual(groups.map((g) => g[0]), SONGS.map((c) => c.title));
  assert.deepEqual(groups[0][1], [
    ['OPTION', 's:weir:easy', 'Lanterns on the Weir — Easy · best 0%'],
    ['OPTION', 's:weir:medium', 'Lanterns on the Weir — Medium · best 0%'],
    ['OPTION', 's:weir:hard', 'Lanterns on the Weir — Hard · best 50%'],
    ['OPTION', 's:weir:recorded', 'Lanterns on the Weir — As recorded · best 0%'],
  ]);
  for (const [k, chart] of SONGS.entries()) {
    assert.deepEqual(groups[k][1].map((o) => o[1]), Object.keys(chart.versions).map((vid) => `s:${chart.id}:${vid}`), chart.id);
  }
  assert.equal(await page.$$eval('#levelSelect > option', (os) => os.length), 0, 'every option stands under its chart');
  assert.equal(await page.textContent('#levelTitle'), 'Song');
  await page.selectOption('#levelSelect', 's:weir:hard');
  assert.equal(await page.evaluate(() => window.S.level.id), 's:weir:hard');
  assert.equal(await page.textContent('#masteryText'), 'Best run: 50% of hits right');
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('kvt.levels')).song), 's:weir:hard');
  await page.screenshot({ path: join(outputDir, 'song-levels.png') });
  assert.deepEqual(page.errors, []);
});

test('a chart of the shelf loads from the list and its score draws: the waltz in 3/4 and the piece in 5/4', async () => {
  const page = await t.open({ width: 1400, height: 900, storage: { 'kvt.mode': '"song"', 'kvt.settings': { keyboardSize: 88 } } });
  await page.evaluate(() => document.getElementById('overlay')?.remove());
  await page.waitForFunction(() => window.S.useBravura, null, { timeout: 5000 }).catch(() => {});
  const cases = [
    // level, title, beats per bar, time signature digits (Bravura U+E080…), bars
    ['s:lamplight:medium', 'Lamplight Waltz', 3, '\uE083\uE084', 40],
    ['s:tidewater:recorded', 'Tidewater in Five', 5, '\uE085\uE084', 24],
  ];
  for (const [level, title, bpb, digits, bars] of cases) {
    await page.selectOption('#levelSelect', level);
    // the level loads at once; its prompt is written by the frame after
    await page.waitForFunction(([level, title]) => window.SONG.comp && window.S.level.id === level &&
      document.getElementById('prompt').textContent.includes(title), [level, title]);
    const got = await page.evaluate(() => ({
      bpb: window.SONG.comp.bpb,
      bars: window.SONG.comp.bars.length,
      texts: [...document.querySelectorAll('#staff text')].map((e) => e.textContent),
      heads: document.querySelectorAll('#staff text.bravura').length,
      prompt: document.getElementById('prompt').textContent,
    }));
    assert.equal(got.bpb, bpb, level);
    assert.equal(got.bars, bars, level);
    assert.ok(got.texts.includes(title), `${level}: the title over the score`);
    assert.ok(got.texts.join('').includes(digits), `${level}: its time signature`);
    assert.ok(got.heads > 50, `${level}: notes drawn (${got.heads} glyphs)`);
    assert.match(got.prompt, new RegExp(title));
    await (await page.$('#staffWrap')).screenshot({ path: join(outputDir, `shelf-${level.split(':')[1]}.png`) });
  }
  assert.deepEqual(page.errors, []);
});

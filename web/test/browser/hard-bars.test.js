// The hard bars on the built page: a run with bars 5–6 left out on purpose, then
// "Practise the hard bars" through every step to a clean pass at tempo, the
// stand-in MIDI keyboard playing every hit right once the plan has begun.
import test, { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startSession, outputDir } from './harness.js';
import { openSongPage, pageFaults as faults, pauseClock, runToBeat, strike } from './song-kit.js';

const MINUET = join(dirname(fileURLToPath(import.meta.url)), '..', 'fixtures', 'pieces', 'small-minuet.musicxml');

let t;
before(async () => { t = await startSession(); });
after(async () => { await t.close(); });

const text = (page, id) => page.$eval('#' + id, (e) => e.textContent);

// Each strip under a bar of the score: bar index → how full it is.
const shading = (page) => page.$$eval('#staff rect[data-bar]', (rs) => Object.fromEntries(rs.map((r) => [r.dataset.bar, Number(r.dataset.shade)])));

/** The strips of the page that the "From" list's choice shows. */
async function shadingFrom(page, from) {
  await page.selectOption('#songFrom', from);
  await page.clock.runFor(50);
  return shading(page);
}

/** Loads the page again (what is stored stays), the stand-in keyboard connected and the clock stopped. */
async function reopen(page) {
  await page.reload();
  await page.evaluate(() => document.getElementById('overlay')?.remove());
  await page.waitForFunction(() => window.__midi && window.S.midiInputs.length === 1);
  await pauseClock(page);
}

// The next open hit inside the loop (or the song), or null; and what the clock does.
const where = (page) => page.evaluate(() => {
  const end = SONG.loop ? SONG.loop[1] : Infinity;
  const h = SONG.comp.hits.find((x) => x.i >= SONG.next && x.res == null && x.beat < end);
  return { running: SONG.running, wait: !!(SONG.tally && SONG.tally.wait), hit: h ? [h.i, h.beat] : null, end };
});

/** Plays on, every hit right on its beat (`skip`: beats left out), until the run stops or `passes` loop passes are played. */
async function playOn(page, { skip = () => false, until = Infinity, passes = 200 } = {}) {
  const statuses = new Set();
  for (let n = 0; n < 2000 && passes > 0; n++) {
    const w = await where(page);
    if (!w.running) break;
    statuses.add(await text(page, 'hardBarsStatus'));
    if (w.hit && w.hit[1] < until) {
      await runToBeat(page, w.hit[1]);
      if (!skip(w.hit[1])) await strike(page, w.hit[0]);
      await runToBeat(page, w.hit[1], 350); // past its window (300 ms at most): judged, so the next open hit is the next one
    } else if (Number.isFinite(w.end)) {
      await runToBeat(page, w.end, 40);
      passes -= 1;
    } else break;
  }
  return [...statuses];
}

test('bars 5–6 played wrong: the plan loops them with a lead-in through wait mode, the speed-up and in context to a clean pass at tempo', async () => {
  const page = await openSongPage(t, { level: 's:weir:easy', song: { loop: false, wait: false } });
  await pauseClock(page);
  assert.equal(await page.$eval('#btnHardBars', (e) => e.disabled), true, 'nothing played yet');
  await page.click('#btnSongPlay');
  // every chord right but those of bars 5–6 (beats 16 to 24); stopped in bar 8, before bar 9 is reached
  await playOn(page, { skip: (beat) => beat >= 16 && beat < 24, until: 32 });
  await runToBeat(page, 31);
  await page.click('#btnSongPlay'); // stop
  const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('kvt.bars')));
  const rec = stored['s:weir:easy'];
  assert.deepEqual(Object.keys(rec.bars).slice(0, 8), ['0', '1', '2', '3', '4', '5', '6', '7']);
  assert.equal(rec.bars[4].right, 0);
  assert.ok(rec.bars[4].missed > 0 && rec.bars[5].missed > 0);
  assert.equal(rec.bars[3].right, rec.bars[3].hits, JSON.stringify(rec.bars) + JSON.stringify(await page.evaluate(() => SONG.comp.hits.slice(0, 12).map((h) => [h.beat, h.res && h.res.r]))));

  // "Hard bars" ticked: a strip under each bar played, full under the two left out, clear under the rest
  assert.deepEqual(await shading(page), {}, 'off by default');
  await page.check('#songHardBars');
  assert.deepEqual(await shadingFrom(page, '40'), {}, 'bars 11 on were never played');
  const shaded = await shadingFrom(page, '0'); // the intro's page: bars 1 to 6
  assert.deepEqual(shaded, { 0: 0, 1: 0, 2: 0, 3: 0, 4: 1, 5: 1 });
  assert.equal(await page.$$eval('#staff text', (ts) => ts.filter((e) => e.textContent === 'goes wrong').length), 1, 'the legend');

  assert.equal(await page.$eval('#btnHardBars', (e) => e.disabled), false);
  await page.click('#btnHardBars');
  assert.equal(await text(page, 'hardBarsStatus'), 'Bars 5–6 · step 2 of 4: wait mode, 0 of 2 clean passes');
  assert.deepEqual(await page.evaluate(() => [SONG.loop, SONG.tally.wait, S.song.loop]), [[12, 24], true, true], 'bar 4 as lead-in');
  await playOn(page, { passes: 1 });
  assert.equal(await text(page, 'hardBarsStatus'), 'Bars 5–6 · step 2 of 4: wait mode, 1 of 2 clean passes');

  // the page reloaded mid-step: the plan is taken up where it stood, the shading still there
  await reopen(page);
  assert.equal(await text(page, 'hardBarsStatus'), 'Bars 5–6 · step 2 of 4: wait mode, 1 of 2 clean passes');
  assert.equal(await page.$eval('#btnHardBars', (e) => e.textContent), 'Go on with bars 5–6');
  assert.deepEqual(await shadingFrom(page, '0'), shaded);
  await page.click('#btnHardBars');
  // the easy version is written at 65 bpm: step 3 starts at 70 % of it, 46 bpm, and the card stood at 85 %
  const statuses = await playOn(page);
  assert.ok(statuses.includes('Bars 5–6 · step 3 of 4: speed-up, now 46 bpm'), statuses.join('\n'));
  assert.ok(statuses.some((s) => /step 3 of 4: speed-up, now 6\d bpm/.test(s)), statuses.join('\n'));
  assert.ok(statuses.some((s) => /^Bars 5–6 · step 4 of 4: in context: bars 4–7 once at tempo$/.test(s)), statuses.join('\n'));
  assert.equal(await text(page, 'hardBarsStatus'), 'Hard bars done: every bar played holds.');
  assert.deepEqual(await page.evaluate(() => [S.song.loop, S.song.wait, S.song.speedUp, Math.round(S.song.tempo)]), [false, false, 0, 85],
    'the card\'s own settings back');
  const after = await shadingFrom(page, '0');
  assert.ok(after[4] > 0 && after[4] < 0.5 && after[5] < 0.5, 'bars 5–6 hold lately: ' + JSON.stringify(after));
  await page.screenshot({ path: join(outputDir, 'hard-bars-shading.png') });
  await page.click('#btnEnd');
  const rows = await page.$$eval('#summaryBody tr', (rs) => rs.map((r) => [...r.cells].map((c) => c.textContent)));
  // the speed-up's eight passes of three chords are one run, with no count-in between them; the pass in context another
  assert.deepEqual(rows.filter((r) => r[0] === 'Play-along').map((r) => /of (\d+) hits right/.exec(r[1])[1]), ['24', '4']);
  assert.deepEqual(rows.filter((r) => r[0] === 'Hard bars'), [['Hard bars', 'Lanterns on the Weir · Easy · Bars 5–6: 46 → 65 bpm, clean']]);
  assert.match(await page.$eval('#summaryMd', (e) => e.value), /\n- Hard bars: Lanterns on the Weir · Easy · Bars 5–6: 46 → 65 bpm, clean\n/);
  // the progress chart: the share of the level's bars that held lately, as the session ends
  const held = await page.evaluate(() => S.sessions.at(-1).held);
  assert.deepEqual(Object.keys(held), ['s:weir:easy']);
  assert.ok(held['s:weir:easy'] > 0.9, 'every bar played holds: ' + held['s:weir:easy']);
  assert.match(await page.$eval('#summaryBody .progress desc', (e) => e.textContent), /Play-along, Lanterns on the Weir — Easy: .*100% of bars held lately \(1 session\)/);
  assert.ok((await page.$$eval('#summaryBody .progress text', (ts) => ts.map((e) => e.textContent))).includes('Lanterns on the Weir — Easy · bars held'));
  await page.locator('#summaryDlg').screenshot({ path: join(outputDir, 'hard-bars-summary.png') });
  assert.deepEqual(faults(page), []);
});

test('a piece with its third bar played wrong: the same plan over its written bars, its record and shading kept under the piece\'s level', async () => {
  const page = await openSongPage(t, { song: { hardBars: true } });
  await page.setInputFiles('#songFile', MINUET);
  await page.waitForFunction(() => window.S.level && window.S.level.id === 'p:1' && window.SONG.comp);
  await pauseClock(page);
  // the minuet: four bars of 3/4 at 96 bpm, eight hits; bar 3 (beats 6 to 9) left out
  await page.click('#btnSongPlay');
  await playOn(page, { skip: (beat) => beat >= 6 && beat < 9 });
  await runToBeat(page, await page.evaluate(() => SONG.comp.total + 2)); // the run ends after the piece
  assert.equal(await page.evaluate(() => SONG.running), false);
  assert.deepEqual(await shadingFrom(page, '0'), { 0: 0, 1: 0, 2: 1, 3: 0 });

  await page.click('#btnHardBars');
  // of bars 2–3 and 3–4, as hard as each other, the earlier; bar 1 its lead-in
  assert.equal(await text(page, 'hardBarsStatus'), 'Bars 2–3 · step 2 of 4: wait mode, 0 of 2 clean passes');
  assert.deepEqual(await page.evaluate(() => SONG.loop), [0, 9]);
  const statuses = await playOn(page);
  for (const want of ['Bars 2–3 · step 2 of 4: wait mode, 1 of 2 clean passes', 'Bars 2–3 · step 3 of 4: speed-up, now 67 bpm',
    'Bars 2–3 · step 4 of 4: in context: bars 1–4 once at tempo']) assert.ok(statuses.includes(want), want + ' in\n' + statuses.join('\n'));
  assert.equal(await text(page, 'hardBarsStatus'), 'Hard bars done: every bar played holds.');

  // reloaded: the piece comes back from its store, with its bars' record and their shading
  await reopen(page);
  await page.waitForFunction(() => window.SONG.comp && window.S.level.id === 'p:1');
  const rec = JSON.parse(await page.evaluate(() => localStorage.getItem('kvt.bars')))['p:1'];
  assert.ok(rec.bars[2].runs > 1 && rec.plan === undefined, JSON.stringify(rec));
  const shaded = await shadingFrom(page, '0');
  assert.deepEqual(Object.keys(shaded), ['0', '1', '2', '3']);
  assert.ok(shaded[2] > 0 && shaded[2] < 0.5, 'bar 3 holds lately: ' + shaded[2]);
  await page.screenshot({ path: join(outputDir, 'hard-bars-piece.png') });
  assert.deepEqual(faults(page), []);
});

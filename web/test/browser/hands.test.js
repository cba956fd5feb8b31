// One hand at a time on the built page: a right-hand run played through the stand-in Web MIDI while the practice
// synth sounds the left hand, its staff drawn dimmed, the run recorded as the right hand's.
import test, { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { startSession, screenshot } from './harness.js';
import { openSongPage, pageFaults as faults, pauseClock, runToBeat, ratings, recordStarts } from './song-kit.js';

let t;
before(async () => { t = await startSession(); });
after(async () => { await t.close(); });

/** The notes the synth started (a voice's fundamental is its triangle partial) and when. */
const voices = (page) => page.evaluate(() => window.__starts.filter((o) => o.type === 'triangle')
  .map((o) => ({ n: Math.round(69 + 12 * Math.log2(o.freq / 440)), perf: o.perf })));

test('a right-hand run: the left hand sounds from the synth at its beats, its staff is dimmed, the run is the right hand\'s', async () => {
  const page = await openSongPage(t, {
    level: 's:weir:hard', song: { guide: false, guideVol: 60, guideDuck: false }, settings: { sound: false }, init: recordStarts,
  });
  await pauseClock(page);
  await page.selectOption('#songHands', 'right');
  assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('kvt.song'))).hands, 'right');

  // the bass staff's music is dimmed, the treble's is not
  const dimmed = await page.$$eval('#staff [data-pc]', (els) => els.map((e) => e.getAttribute('opacity')));
  assert.ok(dimmed.filter((o) => o === '0.35').length > 4 && dimmed.some((o) => o === null), dimmed.join());

  await page.click('#btnSongPlay');
  const plan = await page.evaluate(() => SONG.comp.hits.filter((h) => h.beat < 8)
    .map((h) => ({ i: h.i, beat: h.beat, rh: h.rhMidi, lh: h.lhMidi })));
  const beatTimes = {};
  for (const h of plan) {
    await runToBeat(page, h.beat);
    beatTimes[h.beat] = await page.evaluate(() => performance.now());
    if (!h.rh.length) continue;
    // the right hand only, on the beat, through the stand-in MIDI keyboard
    await page.evaluate((rh) => {
      const now = performance.now();
      for (const n of rh) window.__midi.send(0, [0x90, n, 80], now);
      for (const n of rh) window.__midi.send(0, [0x80, n, 0], now + 100);
    }, h.rh);
    if (h.beat === 4) {
      assert.match(await page.$eval('#prompt .sub', (e) => e.textContent), / · right hand$/);
      await screenshot(page, 'hands-right-hand-run');
    }
  }
  await runToBeat(page, 8, -50);

  // the left hand, from the synth: every bass note of the intro, at its beat, and nothing of the right hand
  const heard = await voices(page);
  const bass = plan.filter((h) => h.lh.length);
  assert.deepEqual(heard.map((v) => v.n), bass.flatMap((h) => h.lh));
  for (const [k, v] of heard.entries()) {
    assert.ok(Math.abs(v.perf - beatTimes[bass[k].beat]) <= 20, 'bass at beat ' + bass[k].beat + ' off by ' + (v.perf - beatTimes[bass[k].beat]));
  }
  const inks = await page.$$eval('#staff [data-pc][opacity]', (els) => [...new Set(els.map((e) => e.getAttribute('fill')))]);
  assert.deepEqual(inks, ['#e8eaf0'], 'the left hand\'s notes are no verdict of the player\'s: never coloured');
  const r = await ratings(page);
  for (const h of plan) assert.equal(r[h.i], h.rh.length ? 'perfect' : 'other', 'hit at beat ' + h.beat);

  await page.click('#btnSongPlay');
  assert.match(await page.$eval('#feedback', (e) => e.textContent), /^Run stopped \(right hand\): 8 of 8 hits right \(100%\)/);
  assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('kvt.songs'))), { 's:weir:hard#right': 1 },
    'the right hand\'s best, the level\'s untouched');
  assert.equal(await page.$eval('#masteryText', (e) => e.textContent), 'No run recorded yet · right hand 100%');
  await page.click('#btnEnd');
  const rows = await page.$$eval('#summaryBody tr', (rs) => rs.map((r) => [...r.cells].map((c) => c.textContent)));
  assert.match(rows[0][1], /^Lanterns on the Weir · Hard \(right hand\) @ 100% · 100% of 8 hits right/);
  assert.deepEqual(faults(page), []);
});

// Wait mode and the loop's speed-up on the built page, played through the stand-in
// Web MIDI on a page clock that the test moves itself.
import test, { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { startSession, screenshot } from './harness.js';
import { openSongPage, pageFaults as faults, pauseClock, runToBeat, strike } from './song-kit.js';

let t;
before(async () => { t = await startSession(); });
after(async () => { await t.close(); });

async function openSong(level, song = {}) {
  const page = await openSongPage(t, { level, song });
  await pauseClock(page);
  return page;
}

const text = (page, id) => page.$eval('#' + id, (e) => e.textContent);

test('wait mode through the intro, played late on purpose: every hit right, the waits counted, the best left alone', async () => {
  const page = await openSong('s:weir:medium');
  await page.check('#songWait');
  assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('kvt.song'))).wait, true);
  await page.click('#btnSongPlay');
  const hits = await page.evaluate(() => SONG.comp.hits.filter((h) => h.beat < 8).map((h) => h.beat));
  assert.equal(hits.length, 8);
  for (const [i, beat] of hits.entries()) {
    await runToBeat(page, beat, 400);
    assert.deepEqual(await page.evaluate(() => [SONG.waitHit?.i, SONG.running]), [i, true], 'holding at hit ' + i);
    if (i === 0) assert.equal(await text(page, 'feedback'), '', 'the count-in is over: its note is gone');
    if (i === 4) {
      assert.equal(await page.$eval('#prompt .sub', (e) => e.textContent), 'Bar 2 · beat 1 · Intro · waiting for you');
      assert.equal(await page.$eval('#prompt .seq', (e) => e.textContent), 'Play F A C · left hand F');
      await screenshot(page, 'wait-mode-waiting');
    }
    await strike(page, i);
    assert.equal(await text(page, 'feedback'), '✓ ' + (beat < 4 ? 'Am' : 'F'));
  }
  // the verse's first chord holds the clock too; Stop there ends the run
  await runToBeat(page, 8, 1000);
  assert.equal(await page.evaluate(() => SONG.waitStart !== null && SONG.waitHit.beat === 8), true);
  await page.click('#btnSongPlay');
  assert.equal(await text(page, 'feedback'), 'Run stopped (wait mode): 8 of 8 hits right at the first attempt (100%) · 0 wrong notes · waits: median 0.4 s, longest 0.4 s');
  const cells = await page.$$eval('#stats div', (ds) => ds.map((d) => d.querySelector('b').textContent + ' ' + d.querySelector('span').textContent));
  assert.deepEqual(cells, ['100% right first time (8/8)', '0 wrong notes', '0.4 s median wait', '0.4 s longest wait']);
  assert.equal(await page.evaluate(() => localStorage.getItem('kvt.songs')), null, 'never the level\'s best');
  assert.equal(await text(page, 'masteryText'), 'No run recorded yet');
  await page.click('#btnEnd');
  const run = 'Lanterns on the Weir · Medium @ 100% · wait mode · 100% of 8 hits right at the first attempt · 0 wrong notes · waits: median 0.4 s, longest 0.4 s';
  const rows = await page.$$eval('#summaryBody tr', (rs) => rs.map((r) => [...r.cells].map((c) => c.textContent)));
  assert.deepEqual(rows[0], ['Play-along', run]);
  assert.match(await page.$eval('#summaryMd', (e) => e.value), new RegExp('\\n- Play-along: ' + run.replace(/[.*+?^$()|[\]\\]/g, '\\$&') + '\\n'));
  assert.deepEqual(faults(page), []);
});

test('a loop at 55 bpm with +5 % speeds up after clean passes only: 58, 61, 61 after a miss, 64, 65', async () => {
  const page = await openSong('s:weir:easy', { loop: true, speedUp: 0 });
  await page.selectOption('#songSpeedUp', '5');
  assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('kvt.song'))).speedUp, 5);
  await page.fill('#songBpm', '55');
  await page.$eval('#songBpm', (e) => e.dispatchEvent(new Event('change')));
  await page.click('#btnSongPlay');
  const seen = [];
  for (const miss of [false, false, true, false, false]) {
    // the intro's two chords, Am and F, each 10 ms after its beat (the F left out on the pass with a miss)
    const at = (beat) => page.evaluate((beat) => SONG.startClock + (beat - SONG.offsetBeat) * 60000 / SONG.bpm + 10, beat);
    await runToBeat(page, 0, 10);
    await strike(page, 0, await at(0));
    if (!miss) {
      await runToBeat(page, 4, 10);
      await strike(page, 1, await at(4));
    }
    await runToBeat(page, 8, 60); // past the wrap
    seen.push(await page.evaluate(() => [Math.round(SONG.bpm), document.getElementById('songBpm').value,
      document.getElementById('songInfo').textContent.split(' · ')[0], document.querySelector('#prompt .sub').textContent.split(' · ').at(-1)]));
  }
  assert.deepEqual(seen, [
    [58, '58', '58 bpm (song 65)', '58 bpm'], [61, '61', '61 bpm (song 65)', '61 bpm'], [61, '61', '61 bpm (song 65)', '61 bpm'],
    [64, '64', '64 bpm (song 65)', '64 bpm'], [65, '65', '65 bpm (song 65)', '65 bpm'],
  ]);
  assert.equal(await page.evaluate(() => SONG.tally.scored), 10);
  assert.deepEqual(faults(page), []);
});

test('Speed up says why it does nothing at or above the song\'s tempo, and nothing below it', async () => {
  const page = await openSong('s:weir:medium', { loop: true, speedUp: 0 }); // Medium plays at the song's 65 bpm
  await page.selectOption('#songSpeedUp', '5');
  assert.equal(await text(page, 'feedback'), "Speed-up starts below the song's 65 bpm.");
  await page.click('#btnSongPlay');
  assert.equal(await text(page, 'feedback'), "Count-in… 65 bpm · Speed-up starts below the song's 65 bpm.");
  await page.click('#btnSongPlay');
  await page.click('#bpmUp');
  assert.equal(await text(page, 'feedback'), "Speed-up starts below the song's 65 bpm.", 'above it too');
  await page.fill('#songBpm', '60');
  await page.$eval('#songBpm', (e) => e.dispatchEvent(new Event('change')));
  await page.click('#btnSongPlay');
  assert.equal(await text(page, 'feedback'), 'Count-in… 60 bpm', 'below it the speed-up works: nothing to say');
  assert.deepEqual(faults(page), []);
});

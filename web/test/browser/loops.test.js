// Looping a section on the built page, played through the stand-in Web MIDI on a
// page clock that the test moves itself: the loop's first chord struck before the
// wrap, and "loop it" ticked and unticked during a run.
import test, { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { startSession } from './harness.js';
import { openSongPage, pageFaults as faults, pauseClock, runToBeat, timeOfBeat, strike, songPos, ratings } from './song-kit.js';

let t;
before(async () => { t = await startSession(); });
after(async () => { await t.close(); });

async function openSong(song = {}) {
  const page = await openSongPage(t, { level: 's:weir:easy', song });
  await pauseClock(page);
  // every feedback line the page shows
  await page.evaluate(() => {
    window.__feedback = [];
    const el = document.getElementById('feedback');
    new MutationObserver(() => window.__feedback.push(el.textContent)).observe(el, { childList: true, characterData: true, subtree: true });
  });
  return page;
}

const tally = (page) => page.evaluate(() => ({ scored: SONG.tally.scored, ratings: { ...SONG.tally.ratings } }));
const missedLines = (page) => page.evaluate(() => window.__feedback.filter((x) => /^Missed /.test(x)));

test('the intro looped at 65 bpm: its first chord struck 20 ms before each wrap is perfect on every pass', async () => {
  // the intro of the easy version: Am on beat 0, F on beat 4, looping at beat 8
  const page = await openSong({ loop: true });
  await page.fill('#songBpm', '65');
  await page.$eval('#songBpm', (e) => e.dispatchEvent(new Event('change')));
  await page.click('#btnSongPlay');
  assert.deepEqual(await page.evaluate(() => SONG.loop), [0, 8]);
  const seen = [];
  for (let pass = 0; pass < 3; pass++) {
    // on the first pass the chord comes 20 ms before beat 0, on the later ones 20 ms before the wrap
    const beat = pass === 0 ? 0 : 8;
    await runToBeat(page, beat, -20);
    await strike(page, 0, await timeOfBeat(page, beat) - 20);
    if (pass > 0) {
      await runToBeat(page, 8, 30);
      assert.ok((await songPos(page)) < 0.1, 'wrapped');
    }
    await runToBeat(page, 1); // the chord's window has closed
    seen.push(await page.evaluate(() => { const r = SONG.comp.hits[0].res; return [r.r, Math.round(r.off)]; }));
    await runToBeat(page, 4);
    await strike(page, 1);
  }
  assert.deepEqual(seen, [['perfect', -20], ['perfect', -20], ['perfect', -20]]);
  await runToBeat(page, 5);
  assert.deepEqual(await tally(page), { scored: 6, ratings: { perfect: 6 } });
  assert.deepEqual(await missedLines(page), []);
  assert.deepEqual(faults(page), []);
});

test('"loop it" during a run: ticked before the section\'s end it loops there, unticked it runs on, ticked late it jumps back at the next bar line', async () => {
  // the intro (beats 0 to 8) then the verse: Am 0, F 4, Am 8, G 12, F 16
  const page = await openSong({ loop: false });
  await page.fill('#songBpm', '120');
  await page.$eval('#songBpm', (e) => e.dispatchEvent(new Event('change')));
  await page.click('#btnSongPlay');
  await runToBeat(page, 0);
  await strike(page, 0);
  await runToBeat(page, 3);
  await page.check('#songLoop');
  assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('kvt.song'))).loop, true);
  await runToBeat(page, 4);
  await strike(page, 1);
  await runToBeat(page, 8, 20);
  const back = await songPos(page);
  assert.ok(back >= 0 && back < 0.1, 'back at the intro\'s start: ' + back);
  assert.deepEqual((await ratings(page)).slice(0, 3), [null, null, null], 're-armed');

  // unticked during the next pass: the run goes on into the verse
  await runToBeat(page, 0);
  await strike(page, 0);
  await runToBeat(page, 4);
  await strike(page, 1);
  await page.uncheck('#songLoop');
  await runToBeat(page, 8);
  await strike(page, 2);
  await runToBeat(page, 10.4);
  assert.ok((await songPos(page)) > 10.3, 'past the intro');
  assert.deepEqual(await tally(page), { scored: 5, ratings: { perfect: 5 } });

  // ticked again at beat 10.4, past the intro's end: play goes on to the bar line at beat 12, then jumps back
  await page.check('#songLoop');
  await runToBeat(page, 12, -20);
  assert.ok((await songPos(page)) > 11.9, 'still in the verse just before the bar line');
  await runToBeat(page, 12, 20);
  const again = await songPos(page);
  assert.ok(again >= 0 && again < 0.1, 'back at the intro\'s start at the bar line: ' + again);
  assert.deepEqual((await ratings(page)).slice(0, 4), [null, null, null, null], 're-armed, none closed by the jump');
  assert.deepEqual(await tally(page), { scored: 5, ratings: { perfect: 5 } }, 'the jump misses nothing');
  assert.deepEqual(await missedLines(page), []);
  // and the intro loops at its own end from then on
  await runToBeat(page, 0);
  await strike(page, 0);
  await runToBeat(page, 8, 20);
  assert.ok((await songPos(page)) < 0.1, 'wraps at the intro\'s end');
  assert.deepEqual(await tally(page), { scored: 7, ratings: { perfect: 6, miss: 1 } }, 'the F left out is the only miss');
  assert.deepEqual(faults(page), []);
});

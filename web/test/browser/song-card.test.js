// The song card's controls acting on the play-along in Chromium, on a page clock
// the test moves itself: the guide box (heard through the practice synth, whose
// oscillators the page's audio context reports to the test), "Highlight keys",
// "From" during a run and after it, and the score's view, bars per line and
// fingering.
import test, { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { startSession, outputDir } from './harness.js';
import { openSongPage, pageFaults as faults, pauseClock, runToBeat, strike, songPos, ratings, recordOscillators } from './song-kit.js';

let t;
before(async () => { t = await startSession(); });
after(async () => { await t.close(); });

async function openSong({ song = {}, settings = {}, init = null } = {}) {
  const page = await openSongPage(t, { level: 's:weir:easy', song, settings, init });
  await pauseClock(page);
  return page;
}

async function setTempo(page, bpm) {
  await page.fill('#songBpm', String(bpm));
  await page.$eval('#songBpm', (e) => e.dispatchEvent(new Event('change')));
}

const frame = (page) => page.clock.runFor(17);

/** The notes of the guide's voices started so far (a voice's fundamental is its triangle partial), and how many were stopped. */
const voices = (page) => page.evaluate(() => {
  const fund = window.__oscs.filter((o) => o.__at.type === 'triangle');
  return {
    notes: fund.map((o) => Math.round(69 + 12 * Math.log2(o.__at.freq / 440))),
    stopped: fund.filter((o) => o.__at.stop != null).length,
    all: window.__oscs.length,
  };
});

test('the guide box in a browser: ticked during a run it joins where the run stands, sounding with the practice sound off; unticked it lets go at once', async () => {
  const page = await openSong({ song: { guide: false, guideVol: 60, guideDuck: false }, settings: { sound: false }, init: recordOscillators });
  await setTempo(page, 120);
  await page.click('#btnSongPlay');
  await runToBeat(page, 4);
  await strike(page, 1); // the player's F: no sound with the practice sound off
  await runToBeat(page, 5);
  assert.equal((await voices(page)).all, 0, 'nothing has sounded');
  await page.check('#songGuide');
  assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('kvt.song'))).guide, true);
  // the guide joins at beat 5: the F under way since beat 4 is not played, the Am of beat 8 is
  await runToBeat(page, 8, 20);
  let v = await voices(page);
  assert.deepEqual(v.notes.sort((a, b) => a - b), [45, 69, 72, 76]);
  assert.equal(v.all, 12, 'three partials a voice');
  assert.equal(v.stopped, 0, 'held through the bar');
  await runToBeat(page, 9);
  await page.uncheck('#songGuide');
  // released before another frame or timer has run
  const cut = await page.evaluate(() => window.__oscs.map((o) => o.__at.stop != null && Math.abs(o.__at.stop - o.__at.stoppedAt - 0.3) < 1e-6));
  assert.deepEqual(cut, cut.map(() => true), 'every voice told to stop 300 ms after the cut');
  await runToBeat(page, 13);
  v = await voices(page);
  assert.equal(v.all, 12, 'no guide note after the cut');
  assert.deepEqual(faults(page), []);
});

test('"Highlight keys": unticked the highlight goes at the next frame; ticked, the next hit\'s keys show at the next frame', async () => {
  const page = await openSong();
  const shown = () => page.evaluate(() => [...S.hintKeys].sort((a, b) => a - b));
  const fill = (m) => page.$eval('#k' + m, (e) => e.getAttribute('fill'));
  assert.deepEqual(await shown(), [45, 69, 72, 76], 'the easy version highlights the first hit');
  const lit = await fill(69);
  await page.uncheck('#songKeys');
  await frame(page);
  assert.deepEqual(await shown(), []);
  assert.notEqual(await fill(69), lit);
  assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('kvt.song'))).keys, false);
  // during a run, past the intro's F: the next hit is the verse's first chord, Am on beat 8
  await setTempo(page, 120);
  await page.click('#btnSongPlay');
  await runToBeat(page, 4.5);
  assert.deepEqual(await shown(), [], 'still off');
  await page.check('#songKeys');
  await frame(page);
  assert.deepEqual(await shown(), [45, 69, 72, 76], 'the Am of beat 8');
  assert.equal(await fill(69), lit);
  await runToBeat(page, 8.7); // its window (0.6 beats at 120 bpm) has closed
  assert.deepEqual(await shown(), [43, 67, 71, 74], 'then the G of beat 12');
  assert.deepEqual(faults(page), []);
});

test('"From" during a run changes nothing; stopped, it arms the chosen section and turns the score to it', async () => {
  const page = await openSong();
  await setTempo(page, 120);
  await page.click('#btnSongPlay');
  await runToBeat(page, 0);
  await strike(page, 0);
  await runToBeat(page, 2);
  const chorus = await page.$$eval('#songFrom option', (os) => os.find((o) => o.textContent.startsWith('Chorus')).value);
  const before = await page.evaluate(() => [SONG.from, SONG.next, SONG.startClock]);
  await page.selectOption('#songFrom', chorus);
  assert.deepEqual(await page.evaluate(() => [SONG.from, SONG.next, SONG.startClock]), before, 'the run goes on as it was');
  await runToBeat(page, 4.7); // the F's window (0.6 beats at 120 bpm) has closed
  assert.ok(Math.abs((await songPos(page)) - 4.7) < 0.02);
  assert.deepEqual((await ratings(page)).slice(0, 3), ['perfect', 'miss', null], 'judged as before: the F was not played');
  assert.ok(await page.evaluate(() => /Intro/.test(document.getElementById('staff').textContent)), 'the score stays at the run');
  await page.click('#btnSongPlay'); // stop
  await page.selectOption('#songFrom', '8');
  await page.selectOption('#songFrom', chorus);
  const r = await ratings(page);
  const first = await page.evaluate((b) => SONG.comp.hits.findIndex((h) => h.beat >= b), Number(chorus));
  assert.ok(r.slice(first).every((x) => x === null), 'armed from the chorus on');
  assert.ok(r.slice(2, first).every((x) => x === 'skip'), 'the unjudged hits before it skipped');
  const staff = await page.$eval('#staff', (e) => e.textContent);
  assert.ok(staff.includes('Chorus') && !staff.includes('Intro'), 'the score turned to the chorus');
  assert.deepEqual(faults(page), []);
});

test('view, bars per line and fingering lay the score out again during a run, with the cursor where it was', async () => {
  const page = await openSong({ song: { view: 'full', fingering: false, barsPerLine: 0 } });
  await page.waitForFunction(() => window.S.useBravura, null, { timeout: 5000 }).catch(() => {});
  const staff = () => page.evaluate(() => {
    const svg = document.getElementById('staff');
    const texts = [...svg.querySelectorAll('text')];
    return {
      // a system after the first opens with its bar number
      systemBars: texts.filter((e) => e.getAttribute('font-size') === '9' && e.getAttribute('fill') === 'var(--muted)').map((e) => Number(e.textContent)),
      fingers: texts.filter((e) => e.getAttribute('font-size') === '9' && e.getAttribute('fill') !== 'var(--muted)').length,
      chords: svg.querySelectorAll('text[font-size="15"]').length,
      heads: svg.querySelectorAll('text[data-pc]').length,
      cursor: document.getElementById('cursorBand').hidden ? 'hidden' : 'visible',
      cursorX: document.getElementById('cursorLine').getBoundingClientRect().left,
    };
  });
  await setTempo(page, 120);
  await page.click('#btnSongPlay');
  await runToBeat(page, 2);
  const auto = await staff();
  assert.equal(auto.cursor, 'visible');
  assert.equal(auto.fingers, 0);
  assert.ok(auto.chords > 0 && auto.heads > 0);

  await page.selectOption('#songBars', '2');
  const two = await staff();
  assert.ok(two.systemBars.length > 0 && two.systemBars.every((n) => n % 2 === 1), 'two bars a line: ' + two.systemBars);
  assert.notDeepEqual(two.systemBars, auto.systemBars);
  assert.equal(two.cursor, 'visible', 'the cursor drawn at once where the run stands');

  await page.check('#songFinger');
  const fingered = await staff();
  assert.ok(fingered.fingers > 0, 'finger numbers over and under the chords');
  assert.deepEqual(fingered.systemBars, two.systemBars);
  await (await page.$('#staffWrap')).screenshot({ path: join(outputDir, 'song-card-two-bars-fingering.png') });

  await page.selectOption('#songView', 'notes');
  const notes = await staff();
  assert.equal(notes.chords, 0, 'no chord symbols');
  assert.ok(notes.heads > 0 && notes.fingers > 0);
  assert.equal(notes.cursor, 'visible');
  await page.selectOption('#songView', 'slashes');
  assert.equal((await staff()).heads, 0, 'slashes only');

  const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('kvt.song')));
  assert.deepEqual([stored.view, stored.barsPerLine, stored.fingering], ['slashes', 2, true]);
  await runToBeat(page, 3);
  assert.ok((await staff()).cursorX > notes.cursorX, 'the run goes on');
  assert.deepEqual(faults(page), []);
});

// The play-along inside the plug-in's stand-in bridge, on a page clock the test
// moves itself: the follow box during a page-clock run, the computer keyboard on
// the plug-in's clock, the guide box while following the host, a host loop's first
// chord struck before each wrap, and a chord struck in the host's first block.
import test, { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { startSession } from './harness.js';
import { openSongPage, pageFaults as faults, pauseClock, runToBeat, strike, ratings, recordOscillators } from './song-kit.js';

let t;
before(async () => { t = await startSession(); });
after(async () => { await t.close(); });

// The plug-in's clock runs this far ahead of the page's performance clock.
const PLUGIN_AHEAD = 5000;

async function openPlugin(song, init = null) {
  const page = await openSongPage(t, { level: 's:weir:easy', plugin: true, song, init });
  await pauseClock(page);
  return page;
}

/** A transport snapshot as the editor sends it, stamped now on the plug-in's clock. */
const transport = (page, snap) => page.evaluate(([snap, ahead]) => {
  window.__emit('transport', { t: performance.now() + ahead, ppq: 0, bpm: 120, num: 4, den: 4, playing: false, host: true, ...snap });
}, [snap, PLUGIN_AHEAD]);

/** Moves the paused clock on to `ms` after the host, playing on from its last snapshot, reaches `beat`. */
async function runToHostBeat(page, beat, ms = 0) {
  const wait = await page.evaluate(([beat, ms]) => {
    const tr = SONG.transport;
    return tr.t + (beat - tr.ppq) * 60000 / tr.bpm + ms - (tr.t + performance.now() - tr.perfAt);
  }, [beat, ms]);
  if (wait > 0) await page.clock.runFor(Math.ceil(wait));
}

const sentOf = (page, type) => page.evaluate((type) => window.__sentUi.filter((m) => m.type === type), type);

test('the follow box ticked during a page-clock run: the run is recorded as stopped at its own tempo, a new run waits for the host', async () => {
  const page = await openPlugin({ follow: false });
  await transport(page, { bpm: 140 }); // the host is there, stopped, at 140 bpm
  assert.ok(await page.isVisible('#songFollowRow'));
  await page.click('#btnSongPlay');
  for (const [i, beat] of [0, 4, 8, 12].entries()) {
    await runToBeat(page, beat);
    await strike(page, i);
  }
  await runToBeat(page, 13.5);
  await page.check('#songFollow');
  const runs = await page.evaluate(() => S.session.songRuns.map((r) => [r.tempo, r.scored, r.full]));
  assert.deepEqual(runs, [['85%', 4, 4]], 'the easy version\'s 85 %, not the host\'s tempo');
  assert.match(await page.$eval('#feedback', (e) => e.textContent), /^Run stopped: 4 of 4 hits right/);
  assert.equal(JSON.parse(await page.evaluate(() => localStorage.getItem('kvt.song'))).follow, true);
  assert.deepEqual(await page.evaluate(() => [SONG.running, SONG.tally.scored, SONG.next]), [false, 0, 0], 'stopped, a new tally, back at the top');
  assert.ok((await ratings(page)).every((r) => r === null), 'every hit armed again');
  assert.deepEqual(await page.$eval('#btnSongPlay', (b) => [b.textContent, b.disabled]), ['Play in Ableton', true]);
  assert.equal(await page.$eval('#songBpm', (e) => e.value), '140');
  // the host starts at bar 2: a run of its own, recorded with the host's tempo
  await transport(page, { bpm: 140, ppq: 4, playing: true });
  for (const [i, beat] of [[1, 4], [2, 8], [3, 12], [4, 16]]) {
    await runToHostBeat(page, beat);
    await strike(page, i);
  }
  await runToHostBeat(page, 17);
  await transport(page, { bpm: 140, ppq: 17, playing: false });
  await page.clock.runFor(50);
  const all = await page.evaluate(() => S.session.songRuns.map((r) => [r.tempo, r.scored, r.full]));
  assert.deepEqual(all, [['85%', 4, 4], ['140 bpm (Live)', 4, 4]]);
  assert.deepEqual(faults(page), []);
});

test('the computer keyboard inside the plug-in scores on the plug-in\'s clock', async () => {
  const page = await openPlugin({ follow: false });
  await transport(page, {}); // from here notes are stamped and judged on the plug-in's clock
  await page.click('#btnSongPlay');
  await page.locator('#btnSongPlay').blur();
  // Am on beat 0: the bass A2 two octaves down (Z Z), then A4 C5 E5 (X X back up)
  assert.deepEqual(await page.evaluate(() => [SONG.comp.hits[0].lhMidi, SONG.comp.hits[0].rhMidi]), [[45], [69, 72, 76]]);
  await runToBeat(page, 0);
  for (const key of ['KeyZ', 'KeyZ', 'KeyH', 'KeyX', 'KeyX', 'KeyH', 'KeyK', 'Semicolon']) await page.keyboard.press(key);
  await runToBeat(page, 1);
  const res = await page.evaluate(() => SONG.comp.hits[0].res);
  assert.equal(res.r, 'perfect', await page.$eval('#feedback', (e) => e.textContent));
  assert.equal(Math.round(res.off), 0);
  assert.deepEqual(await page.evaluate(() => SONG.comp.hits[0].notes.map((p) => p.n)), [45, 69, 72, 76]);
  assert.deepEqual(faults(page), []);
});

test('the guide box while following: unticked it sends "guideOff" at once, ticked it joins at the host\'s position', async () => {
  const page = await openPlugin({ follow: true, guide: true, guideVol: 60, guideDuck: false }, recordOscillators);
  await transport(page, { ppq: 0, playing: true });
  await runToHostBeat(page, 5);
  const before = (await sentOf(page, 'guide')).flatMap((m) => m.notes);
  assert.deepEqual([...new Set(before.filter((e) => e.on).map((e) => e.n))].sort((a, b) => a - b), [41, 45, 65, 69, 72, 76], 'Am and F so far');
  await page.uncheck('#songGuide');
  assert.deepEqual(await page.evaluate(() => window.__sentUi.at(-1)), { type: 'guideOff' }, 'cut before the next frame');
  await runToHostBeat(page, 9.3);
  assert.equal((await sentOf(page, 'guide')).flatMap((m) => m.notes).length, before.length, 'nothing while unticked');
  await page.evaluate(() => { window.__sentUi.length = 0; });
  await page.check('#songGuide');
  await runToHostBeat(page, 12, -200); // within the 260 ms the guide looks ahead
  const sent = await page.evaluate(() => window.__sentUi);
  assert.equal(sent[0].type, 'guideOff', 'the seek silences first');
  const joined = sent.filter((m) => m.type === 'guide').flatMap((m) => m.notes);
  const at12 = await page.evaluate(() => { const tr = SONG.transport; return tr.t + (12 - tr.ppq) * 60000 / tr.bpm; });
  assert.deepEqual(joined.filter((e) => e.on).map((e) => [e.n, e.v, e.ch, e.t]), [67, 71, 74, 43].map((n) => [n, 76, 2, at12]),
    'the G of beat 12, not the Am under way at beat 9.3');
  await runToHostBeat(page, 13);
  assert.equal(await page.evaluate(() => window.__oscs.length), 0, 'the plug-in sounds the guide, never the page');
  assert.deepEqual(faults(page), []);
});

test('a host looping the verse\'s first two bars: its first chord struck 20 ms before each wrap is perfect on every pass, whenever its batch comes', async () => {
  const page = await openPlugin({ follow: true });
  const loop = { looping: true, loopStart: 8, loopEnd: 16 };
  await transport(page, {});
  await page.clock.runFor(50);
  await transport(page, { ppq: 8, playing: true, ...loop });
  const at = (beat) => page.evaluate((beat) => { const tr = SONG.transport; return tr.t + (beat - tr.ppq) * 60000 / tr.bpm; }, beat);
  // how the chord struck before the wrap reaches the page: at once, or in the editor's first batch after
  // the wrap, behind the snapshot of that block
  const passes = ['first', 'at once', 'behind the wrap\'s snapshot'];
  const seen = [];
  for (const [pass, how] of passes.entries()) {
    if (pass === 0) {
      await page.clock.runFor(5);
      await strike(page, 2);
    } else {
      await runToHostBeat(page, 16, -20);
      const struck = await at(16) - 20;
      if (how === 'at once') await strike(page, 2, struck);
      await runToHostBeat(page, 16, 5);
      await transport(page, { ppq: 8 + 5 * 120 / 60000, playing: true, ...loop }); // the host wrapped 5 ms ago
      if (how !== 'at once') await strike(page, 2, struck);
    }
    await runToHostBeat(page, 9);
    seen.push(await page.evaluate(() => { const r = SONG.comp.hits[2].res; return r && [r.r, Math.round(r.off)]; }));
    await runToHostBeat(page, 12);
    await strike(page, 3);
  }
  assert.deepEqual(seen, [['perfect', 5], ['perfect', -20], ['perfect', -20]]);
  await runToHostBeat(page, 13);
  assert.deepEqual(await page.evaluate(() => [SONG.tally.scored, SONG.tally.ratings]), [6, { perfect: 6 }]);
  assert.deepEqual(faults(page), []);
});

test('a chord struck in the host\'s first block, before any frame has run, is judged', async () => {
  const page = await openPlugin({ follow: true });
  await transport(page, {});
  await page.clock.runFor(50);
  // the host starts at bar 2; the editor sends the block's snapshot, then the chord struck 5 ms into it
  await page.evaluate((ahead) => {
    const t = performance.now() + ahead;
    window.__emit('transport', { t, ppq: 4, bpm: 120, num: 4, den: 4, playing: true, host: true });
    window.__emit('midi', [41, 65, 69, 72].map((n) => ({ n, v: 80, ch: 1, on: true, t: t + 5 })));
  }, PLUGIN_AHEAD);
  await runToHostBeat(page, 5);
  assert.deepEqual((await ratings(page)).slice(0, 3), ['skip', 'perfect', null]);
  assert.deepEqual(faults(page), []);
});

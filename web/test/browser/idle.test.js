// The page at rest asks for no animation frames and runs no timers; a playing
// song runs the frame loop, which ends when it stops, and moves the cursor by
// its transform alone.
import test, { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { startSession } from './harness.js';
import { openSongPage, pageFaults as faults, strike } from './song-kit.js';

let t;
before(async () => { t = await startSession(); });
after(async () => { await t.close(); });

// Init script: every frame request, interval and timeout the page makes is counted.
function countRequests() {
  window.__asked = { raf: 0, interval: 0, timeout: 0 };
  const wrap = (name, key) => {
    const fn = window[name].bind(window);
    window[name] = (...args) => { window.__asked[key]++; return fn(...args); };
  };
  wrap('requestAnimationFrame', 'raf');
  wrap('setInterval', 'interval');
  wrap('setTimeout', 'timeout');
}

/** What the page asked for during `ms` of real time, from now. */
async function askedOver(page, ms = 1000) {
  const from = await page.evaluate(() => ({ ...window.__asked }));
  await page.waitForTimeout(ms);
  const to = await page.evaluate(() => ({ ...window.__asked }));
  return { raf: to.raf - from.raf, interval: to.interval - from.interval, timeout: to.timeout - from.timeout };
}

/** Asks for no frames over a second, once no frame waits to run (what was under way has ended). */
async function settlesIdle(page, what) {
  await page.waitForFunction(() => window.SONG.raf === 0, null, { timeout: 10000, polling: 50 });
  const asked = await askedOver(page);
  assert.equal(asked.raf, 0, `${what}: no animation frame asked for at rest`);
  return asked;
}

/** Frames run: the page goes on asking for them. */
async function framesRun(page, what) {
  const from = await page.evaluate(() => window.__asked.raf);
  await page.waitForFunction((from) => window.__asked.raf >= from + 5, from, { timeout: 10000, polling: 50 })
    .catch(() => assert.fail(what));
}

/** The Songs tab on the built-in chart at `bpm`, with every request counted. */
async function openSongs(bpm, song = {}) {
  const page = await openSongPage(t, { song, init: countRequests });
  await page.fill('#songBpm', String(bpm));
  await page.$eval('#songBpm', (e) => e.dispatchEvent(new Event('change')));
  return page;
}

test('Songs at rest asks for no frames; Play runs the frame loop, Stop ends it', async () => {
  const page = await openSongs(220);
  await settlesIdle(page, 'loaded');
  await page.click('#btnSongPlay');
  await framesRun(page, 'frames run while the song plays');
  await page.click('#btnSongPlay'); // stop
  assert.equal(await page.evaluate(() => SONG.running), false);
  await settlesIdle(page, 'stopped');
  assert.equal(await page.$eval('#cursorBand', (e) => e.hidden), true, 'the last frame drew the page at rest');
  // a song that runs to its end stops the loop by itself: the weir at its fastest, from its last section
  const last = await page.$$eval('#songFrom option', (os) => os.at(-1).value);
  await page.selectOption('#songFrom', last);
  await page.click('#btnSongPlay');
  await page.waitForFunction(() => !SONG.running, null, { timeout: 20000 });
  await settlesIdle(page, 'finished');
  assert.deepEqual(faults(page), []);
});

test('while playing, a frame moves the cursor by its transform; nothing else in the score changes unless it must', async () => {
  const page = await openSongs(120);
  await page.click('#btnSongPlay');
  await page.waitForFunction(() => !document.getElementById('cursorLine').hidden, null, { timeout: 10000 });
  const seen = await page.evaluate(() => new Promise((done) => {
    const staff = document.getElementById('staffWrap'); // the score and the cursor's layer over it
    const line = document.getElementById('cursorLine');
    const changes = [];
    const watch = new MutationObserver((records) => {
      for (const r of records) {
        changes.push(r.type === 'attributes'
          ? { el: r.target.id || r.target.tagName, attr: r.attributeName, hit: r.target.hasAttribute('data-hit') }
          : { el: r.target.id || r.target.tagName, children: true });
      }
    });
    watch.observe(staff, { subtree: true, attributes: true, childList: true });
    const transforms = [];
    let frames = 0;
    const step = () => {
      transforms.push(line.style.transform);
      if (++frames < 30) requestAnimationFrame(step);
      else { watch.disconnect(); done({ transforms, changes, same: !changes.some((c) => c.el === 'staff' && c.children) }); }
    };
    requestAnimationFrame(step);
  }));
  assert.ok(seen.same, 'no page turn in the sample');
  assert.ok(new Set(seen.transforms).size >= 10, `the line moves from frame to frame: ${seen.transforms.slice(0, 4)}`);
  assert.match(seen.transforms.at(-1), /^translate\([\d.]+px, [\d.]+px\)$/);
  const unexpected = seen.changes.filter((c) => !(
    (c.el === 'cursorBand' && (c.attr === 'width' || c.attr === 'style')) || // a new column
    (c.el === 'cursorLine' && c.attr === 'style') || // the transform
    (c.hit && (c.attr === 'fill' || c.attr === 'stroke')) || // a hit judged
    (c.el === 'liveNotes' && c.children)));
  assert.deepEqual(unexpected, [], 'only the cursor moves, and judged hits take their colour');
  const lineAttrs = seen.changes.filter((c) => c.el === 'cursorLine' && c.attr !== 'style');
  assert.deepEqual(lineAttrs, [], "the line's attributes stay as they are");
  const bandMoves = seen.changes.filter((c) => c.el === 'cursorBand').length;
  assert.ok(bandMoves < 10, `the band changes with its column only (${bandMoves} changes in 30 frames)`);
  await page.click('#btnSongPlay');
  assert.deepEqual(faults(page), []);
});

test('wait mode: a clock held at a hit asks for no frames; the notes that play it set the loop going again', async () => {
  const page = await openSongs(220, { wait: true });
  await page.click('#btnSongPlay');
  await page.waitForFunction(() => SONG.waitStart != null, null, { timeout: 10000 });
  await settlesIdle(page, 'held at the first hit');
  await strike(page, 0);
  await framesRun(page, 'the run goes on');
  await page.click('#btnSongPlay');
  assert.deepEqual(faults(page), []);
});

test('a hidden page asks for no frames while a song plays; shown again, the loop goes on', async () => {
  const page = await openSongs(60);
  await page.click('#btnSongPlay');
  const setHidden = (hidden) => page.evaluate((hidden) => {
    Object.defineProperty(document, 'hidden', { value: hidden, configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
  await setHidden(true);
  await settlesIdle(page, 'hidden');
  await setHidden(false);
  await framesRun(page, 'frames run again once shown');
  await page.click('#btnSongPlay');
  assert.deepEqual(faults(page), []);
});

test('inside the plug-in: a stopped host asks for no frames; a snapshot that says playing starts them, the stop ends them', async () => {
  const page = await openSongPage(t, { plugin: true, init: countRequests });
  const snap = (playing, ppq = 0) => page.evaluate(([playing, ppq]) => window.__emit('transport',
    { t: performance.now(), ppq, bpm: 120, num: 4, den: 4, playing, host: true }), [playing, ppq]);
  // the editor sends the stopped transport once a second: sent here faster, the same snapshot wakes nothing
  await snap(false);
  await page.waitForFunction(() => window.SONG.raf === 0, null, { timeout: 10000, polling: 50 });
  const from = await page.evaluate(() => window.__asked.raf);
  for (let i = 0; i < 5; i++) { await snap(false); await page.waitForTimeout(200); }
  assert.equal(await page.evaluate(() => window.__asked.raf) - from, 0, 'a host at rest: no frames');
  // moved while stopped: one frame draws the cursor where the host stands
  await snap(false, 6);
  await page.waitForFunction(() => !document.getElementById('cursorLine').hidden, null, { timeout: 10000 });
  await settlesIdle(page, 'moved and drawn');
  // a new size lays the score out again with no frame to come: the cursor stays where the host stands
  await page.$eval('#staff', (e) => { e.firstElementChild.__before = true; });
  await page.setViewportSize({ width: 720, height: 480 }); // a size whose score has fewer bars to the line
  // the resize event can come after the new size is set: the frame it asks for draws the score again
  await page.waitForFunction(() => !document.getElementById('staff').firstElementChild?.__before, null, { timeout: 10000, polling: 50 });
  await settlesIdle(page, 'resized');
  assert.equal(await page.$eval('#cursorLine', (e) => e.hidden), false, 'the page drawn again, with the cursor');
  await snap(true, 6);
  await framesRun(page, 'the host plays: frames run');
  await snap(false, 8);
  await settlesIdle(page, 'the host stopped');
  assert.equal(await page.evaluate(() => SONG.hostWasPlaying), false, 'the run with the host ended');
  assert.deepEqual(faults(page), []);
});

test('a drill at rest asks for no frames, runs no timers and no endless animations', async () => {
  const page = await t.open({ init: countRequests, storage: { 'kvt.mode': '"read"', 'kvt.settings': { keyboardSize: 49, sound: false } } });
  await page.evaluate(() => document.getElementById('overlay')?.remove());
  const asked = await settlesIdle(page, 'a drill item waiting');
  assert.deepEqual([asked.interval, asked.timeout], [0, 0], 'no timers at rest');
  const running = await page.evaluate(() => document.getAnimations()
    .filter((a) => a.playState === 'running').map((a) => String(a.animationName || a.id || a.effect?.target?.id)));
  assert.deepEqual(running, [], 'no animation runs');
  assert.deepEqual(faults(page), []);
});

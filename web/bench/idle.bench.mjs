// What the page costs at rest and while a song plays, in headless Chromium:
// for each scene, 3 s of Chromium's own counters (Performance.getMetrics:
// TaskDuration, LayoutCount, RecalcStyleCount) and the animation frames the
// page asked for, with the machine's load beside them. Asserts nothing.
//
//   node web/build.mjs && node web/bench/idle.bench.mjs [page-dir ...]   (default: build/web)
import { resolve } from 'node:path';
import { loadavg } from 'node:os';
import { launchBrowser, servePage, pageDir } from '../test/browser/harness.js';

const dirs = process.argv.slice(2).map((d) => resolve(d));
if (!dirs.length) dirs.push(pageDir);
const SPAN_MS = Number(process.env.KVT_SPAN_MS || 3000);

// Counts every frame request the page makes, before the page's own script runs.
function countFrames() {
  const raf = window.requestAnimationFrame.bind(window);
  window.__rafCalls = 0;
  window.requestAnimationFrame = (fn) => { window.__rafCalls++; return raf(fn); };
}

// The plug-in's bridge, reduced to what the page listens to here.
function pluginBridge() {
  const listeners = new Map();
  window.__JUCE__ = {
    initialisationData: { host: ['plugin'], hostName: ['Ableton Live'] },
    backend: {
      addEventListener(id, fn) { if (!listeners.has(id)) listeners.set(id, []); listeners.get(id).push(fn); },
      emitEvent() {},
    },
  };
  window.__emit = (id, payload) => (listeners.get(id) || []).forEach((fn) => fn(payload));
}

// The host at rest: a stopped transport once a second, as the editor sends it.
function hostAtRest() {
  const send = () => window.__emit('transport', {
    t: performance.now(), ppq: 0, bpm: 120, num: 4, den: 4, playing: false, host: true,
  });
  send();
  window.__restTimer = setInterval(send, 1000);
}

const base = { 'kvt.settings': { keyboardSize: 88, sound: false }, 'kvt.song': { metronome: false, guide: false } };
const SCENES = [
  { name: 'songs, idle', storage: { 'kvt.mode': '"song"' } },
  { name: 'songs, idle (plug-in, host stopped)', storage: { 'kvt.mode': '"song"' }, plugin: true, act: (page) => page.evaluate(hostAtRest) },
  {
    name: 'songs, playing',
    storage: { 'kvt.mode': '"song"' },
    act: async (page) => {
      await page.evaluate(() => document.getElementById('btnSongPlay').click());
      // measured once the count-in is over and the cursor runs
      await page.waitForFunction(() => performance.now() > SONG.startClock - SONG.offsetBeat * 60000 / SONG.bpm, null, { timeout: 15000 });
    },
  },
  { name: 'drill (read), idle', storage: { 'kvt.mode': '"read"' } },
];

async function measure(browser, url, scene) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  const storage = { ...base, ...scene.storage };
  await page.addInitScript((entries) => {
    for (const [k, v] of entries) localStorage.setItem(k, v);
  }, Object.entries(storage).map(([k, v]) => [k, typeof v === 'string' ? v : JSON.stringify(v)]));
  await page.addInitScript(countFrames);
  if (scene.plugin) await page.addInitScript(pluginBridge);
  await page.goto(url);
  await page.waitForFunction(() => window.S && window.S.useBravura, null, { timeout: 15000 }).catch(() => {});
  await page.evaluate(() => document.getElementById('overlay')?.remove());
  if (scene.act) await scene.act(page);
  await page.waitForTimeout(1000); // start-up and the first run's count-in settle
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const read = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
  const frames0 = await page.evaluate(() => window.__rafCalls);
  const m0 = await read();
  await page.waitForTimeout(SPAN_MS);
  const m1 = await read();
  const frames = (await page.evaluate(() => window.__rafCalls)) - frames0;
  await context.close();
  const d = (k) => m1[k] - m0[k];
  return { task: d('TaskDuration') * 1000, layouts: d('LayoutCount'), styles: d('RecalcStyleCount'), frames };
}

const browser = await launchBrowser();
try {
  for (const dir of dirs) {
    const server = await servePage(dir);
    console.log(`\n${dir} — ${SPAN_MS / 1000} s per scene`);
    console.log('scene'.padEnd(38) + 'task ms'.padStart(9) + 'layouts'.padStart(9) + 'styles'.padStart(8) + 'frames'.padStart(8) + '  load (1 min)');
    for (const scene of SCENES) {
      const r = await measure(browser, server.url, scene);
      console.log(scene.name.padEnd(38) + r.task.toFixed(0).padStart(9) + String(r.layouts).padStart(9) +
        String(r.styles).padStart(8) + String(r.frames).padStart(8) + '  ' + loadavg()[0].toFixed(2));
    }
    await server.close();
  }
} finally {
  await browser.close();
}

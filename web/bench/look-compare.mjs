// Compares two builds of the page pixel by pixel in headless Chromium: the
// same scenes (drills with wrong and right notes, a held chord in Mirror, the
// first-run card, Songs with the score, a song playing, the settings dialog,
// the session summary) at several window sizes, with the same random items.
// Prints, per scene, how many pixels differ, where and by how much; keeps both screenshots
// and a difference image in test-output/look/. Asserts nothing.
//
//   node web/bench/look-compare.mjs <before-dir> [after-dir]   (after: build/web)
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { launchBrowser, servePage, outputDir, pageDir } from '../test/browser/harness.js';

const beforeDir = resolve(process.argv[2] || '');
const afterDir = resolve(process.argv[3] || pageDir);
const SIZES = (process.env.KVT_SIZES || '720x480,900x600,1100x760,1280x800')
  .split(',').map((s) => s.split('x').map(Number));
const ONLY = process.env.KVT_SCENES ? process.env.KVT_SCENES.split(',') : null;
const out = join(outputDir, 'look');
mkdirSync(out, { recursive: true });

// The same items on both sides: a seeded Math.random, and a fixed clock for dates.
function seeded() {
  let s = 12345;
  Math.random = () => ((s = (s * 1103515245 + 12345) >>> 0) / 2 ** 32);
}

const settings = { guided: 0, hintAfterSec: 0, nextDelay: 100000, preview: 4, sound: false };
const SCENES = [
  { name: 'overlay', storage: {}, act: async () => {} },
  {
    name: 'read-wrong', storage: { 'kvt.mode': '"read"', 'kvt.levels': { read: 'r7' } },
    act: (page) => page.evaluate(() => { window.__key(S.item.midi + 1); }),
  },
  {
    name: 'read-right', storage: { 'kvt.mode': '"read"', 'kvt.levels': { read: 'r7' } },
    act: (page) => page.evaluate(() => { window.__key(S.item.midi); }),
  },
  {
    name: 'chord-hint', storage: { 'kvt.mode': '"chord"', 'kvt.levels': { chord: 'c5' } },
    act: (page) => page.evaluate(() => { document.getElementById('btnHint').click(); }),
  },
  {
    name: 'mirror-chord', storage: { 'kvt.mode': '"mirror"', 'kvt.settings': { ...settings, colourNotes: true } },
    act: (page) => page.evaluate(() => { for (const n of [48, 60, 64, 67, 70]) window.__key(n); }),
  },
  { name: 'songs', storage: { 'kvt.mode': '"song"' }, act: async () => {} },
  {
    // a run stopped in its third bar: the page's time paused, so both builds show the same position
    name: 'song-playing', storage: { 'kvt.mode': '"song"', 'kvt.song': { metronome: false, guide: false } },
    act: async (page) => {
      const t0 = new Date('2026-01-05T10:00:00Z').getTime(); // the same fake time, and frame times, on both sides
      await page.clock.install({ time: t0 });
      await page.clock.pauseAt(t0 + 2000);
      await page.evaluate(() => document.getElementById('btnSongPlay').click());
      const wait = await page.evaluate(() => SONG.startClock + (9.5 - SONG.offsetBeat) * 60000 / SONG.bpm - performance.now());
      await page.clock.runFor(Math.ceil(wait));
    },
  },
  {
    name: 'settings', storage: { 'kvt.mode': '"read"', 'kvt.levels': { read: 'r7' } },
    act: (page) => page.evaluate(() => { document.getElementById('btnSettings').click(); }),
  },
  {
    name: 'summary', storage: { 'kvt.mode': '"read"', 'kvt.levels': { read: 'r7' } },
    // no answers: a response time would be the machine's, different each run
    act: (page) => page.evaluate(() => { document.getElementById('btnEnd').click(); }),
  },
];

/** Opens one scene of one build and takes its screenshot. */
async function shoot(browser, url, scene, [w, h]) {
  const context = await browser.newContext({ viewport: { width: w, height: h } });
  const page = await context.newPage();
  await page.addInitScript(seeded);
  await page.addInitScript(() => {
    window.__key = (n) => window.__keyFns.on(n);
  });
  const storage = { 'kvt.settings': settings, ...scene.storage };
  await page.addInitScript((entries) => {
    for (const [k, v] of entries) localStorage.setItem(k, v);
  }, Object.entries(storage).map(([k, v]) => [k, typeof v === 'string' ? v : JSON.stringify(v)]));
  // notes through a stand-in Web MIDI port, the same path as a keyboard's
  await page.addInitScript(() => {
    const port = { name: 'Look Keys', onmidimessage: null };
    const access = { inputs: new Map([['in1', port]]), onstatechange: null };
    Object.defineProperty(navigator, 'requestMIDIAccess', { value: () => Promise.resolve(access), configurable: true });
    window.__keyFns = { on: (n) => port.onmidimessage && port.onmidimessage({ data: new Uint8Array([0x90, n, 90]), timeStamp: performance.now() }) };
  });
  await page.goto(url);
  await page.waitForFunction(() => window.S && window.S.useBravura && window.S.midiInputs.length > 0, null, { timeout: 15000 });
  if (scene.name !== 'overlay') await page.evaluate(() => document.getElementById('overlay')?.remove());
  await scene.act(page);
  // the flash ring and the mastery bar's animation settle before the picture
  await page.waitForTimeout(900);
  const png = await page.screenshot();
  await context.close();
  return png;
}

/** Differing pixels of two PNGs, counted in a page, with a picture of where they lie. */
async function diff(browser, a, b) {
  const page = await browser.newPage();
  const result = await page.evaluate(async ([pa, pb]) => {
    const load = (b64) => new Promise((ok) => { const i = new Image(); i.onload = () => ok(i); i.src = 'data:image/png;base64,' + b64; });
    const [ia, ib] = await Promise.all([load(pa), load(pb)]);
    const w = ia.width; const h = ia.height;
    const px = (img) => { const c = new OffscreenCanvas(w, h); const g = c.getContext('2d'); g.drawImage(img, 0, 0); return g.getImageData(0, 0, w, h); };
    const da = px(ia); const db = px(ib);
    const c = new OffscreenCanvas(w, h); const g = c.getContext('2d');
    g.globalAlpha = 0.25; g.drawImage(ib, 0, 0); g.globalAlpha = 1;
    const marks = g.getImageData(0, 0, w, h);
    let count = 0; let x0 = w; let y0 = h; let x1 = -1; let y1 = -1; let most = 0; let strong = 0;
    for (let i = 0; i < da.data.length; i += 4) {
      if (da.data[i] !== db.data[i] || da.data[i + 1] !== db.data[i + 1] || da.data[i + 2] !== db.data[i + 2]) {
        count++;
        const by = Math.max(...[0, 1, 2].map((k) => Math.abs(da.data[i + k] - db.data[i + k])));
        most = Math.max(most, by);
        if (by > 32) strong++;
        const p = i / 4; const x = p % w; const y = (p - x) / w;
        x0 = Math.min(x0, x); y0 = Math.min(y0, y); x1 = Math.max(x1, x); y1 = Math.max(y1, y);
        marks.data.set([255, 0, 255, 255], i);
      }
    }
    g.putImageData(marks, 0, 0);
    const blob = await c.convertToBlob();
    const bytes = new Uint8Array(await blob.arrayBuffer());
    let s = ''; for (const v of bytes) s += String.fromCharCode(v);
    return { count, most, strong, box: count ? [x0, y0, x1, y1] : null, png: btoa(s), same: ia.width === ib.width && ia.height === ib.height };
  }, [a.toString('base64'), b.toString('base64')]);
  await page.close();
  return result;
}

const before = await servePage(beforeDir);
const after = await servePage(afterDir);
const browser = await launchBrowser();
try {
  for (const size of SIZES) {
    for (const scene of SCENES.filter((sc) => !ONLY || ONLY.includes(sc.name))) {
      const a = await shoot(browser, before.url, scene, size);
      const b = await shoot(browser, after.url, scene, size);
      const tag = `${scene.name}-${size[0]}x${size[1]}`;
      writeFileSync(join(out, `${tag}-before.png`), a);
      writeFileSync(join(out, `${tag}-after.png`), b);
      const d = await diff(browser, a, b);
      if (d.count) writeFileSync(join(out, `${tag}-diff.png`), Buffer.from(d.png, 'base64'));
      console.log(`${tag.padEnd(26)} ${d.count ? `${d.count} pixels differ in [${d.box.join(', ')}], by at most ${d.most} of 255, ${d.strong} by more than 32` : 'identical'}`);
    }
  }
} finally {
  await browser.close();
  await before.close();
  await after.close();
}

// How fast the built page comes up and answers a note, in headless Chromium.
// Prints figures; asserts nothing.
//
//   node web/build.mjs && node web/bench/flow.bench.mjs
//   (KVT_PAGE_DIR=<dir> to measure another build)
//
// Start-up: from the start of navigation to the end of start-up (first item's
// prompt, staff and piano drawn, statistics written) and to the first frame
// after it, over fresh page loads with stored settings, median of the loads;
// also the start-up's own share, from the script's first storage read.
// Note-on: from handing a MIDI message to the page's input handler to the
// end of the synchronous redraw it causes (judging, feedback, staff, piano),
// median over many notes, for each mode. A frame is drawn between one note's
// release and the next note, as between any two notes a player can play.
import { startSession } from '../test/browser/harness.js';

const LOADS = 15;
const NOTES = 200;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (ms) => ms.toFixed(ms < 10 ? 3 : 1) + ' ms';

function benchInit() {
  const port = { name: 'Bench Keys', onmidimessage: null };
  const access = { inputs: new Map([['in1', port]]), onstatechange: null };
  Object.defineProperty(navigator, 'requestMIDIAccess', { value: () => Promise.resolve(access), configurable: true });
  window.__midi = (bytes) => port.onmidimessage && port.onmidimessage({ data: new Uint8Array(bytes), timeStamp: performance.now() });
  window.__bench = {};
  // The page's first act is reading its stored settings: that marks the start of its script.
  const getItem = Storage.prototype.getItem;
  Storage.prototype.getItem = function (k) {
    if (k === 'kvt.settings' && window.__bench.script === undefined) window.__bench.script = performance.now();
    return getItem.call(this, k);
  };
  const log = console.log;
  console.log = (...a) => {
    if (String(a[0]).startsWith('Vantorel Trainer ready')) {
      window.__bench.ready = performance.now();
      requestAnimationFrame(() => setTimeout(() => { window.__bench.painted = performance.now(); }, 0));
    }
    log(...a);
  };
}

const settings = (over = {}) => ({ guided: 0, hintAfterSec: 0, nextDelay: 250, preview: 4, sound: false, ...over });

const t = await startSession();
try {
  // ---- start-up
  const ready = [];
  const painted = [];
  const firstItem = [];
  const script = [];
  const boot = [];
  const steps = {};
  for (let i = 0; i < LOADS; i++) {
    const page = await t.open({
      init: benchInit,
      storage: { 'kvt.settings': settings(), 'kvt.mode': '"read"', 'kvt.levels': { read: 'r7' } },
    });
    await page.waitForFunction(() => window.__bench.painted !== undefined);
    const b = await page.evaluate(() => ({
      ...window.__bench,
      shownAt: S.shownAt,
      marks: performance.getEntriesByType('mark').filter((m) => m.name.startsWith('boot: '))
        .map((m) => [m.name.slice(6), m.startTime]),
      nav: (() => { const n = performance.getEntriesByType('navigation')[0]; return n ? { response: n.responseEnd, interactive: n.domInteractive } : null; })(),
    }));
    for (let k = 1; k < b.marks.length; k++) (steps[b.marks[k][0]] ||= []).push(b.marks[k][1] - b.marks[k - 1][1]);
    if (b.nav) { (steps['(document received)'] ||= []).push(b.nav.response); (steps['(document parsed, script start)'] ||= []).push(b.marks[0][1] - b.nav.response); }
    ready.push(b.ready);
    script.push(b.script);
    boot.push(b.ready - b.script);
    painted.push(b.painted);
    firstItem.push(b.shownAt);
    await page.context().close();
  }
  console.log(`page load → first item shown (level r7, ${LOADS} loads, median)`);
  console.log(`  page script starts:            ${fmt(median(script))}`);
  console.log(`  item picked:                  ${fmt(median(firstItem))}`);
  console.log(`  start-up done (item drawn):   ${fmt(median(ready))}   goal < 150 ms`);
  console.log(`  first frame after start-up:   ${fmt(median(painted))}`);
  console.log(`  start-up itself (script start → item drawn): ${fmt(median(boot))}`);
  console.log('  each step (median):');
  for (const [name, xs] of Object.entries(steps)) console.log(`    ${name.padEnd(32)} ${fmt(median(xs))}`);

  // ---- note-on → redraw
  const cases = [
    { name: 'Read, wrong notes (r7, 49 keys)', mode: 'read', levels: { read: 'r7' }, over: {} },
    { name: 'Read, wrong notes (r7, 88 keys)', mode: 'read', levels: { read: 'r7' }, over: { keyboardSize: 88 } },
    { name: 'Chords, chord tones (c5)', mode: 'chord', levels: { chord: 'c5' }, over: {} },
    { name: 'Two hands, wrong left hand (h6)', mode: 'hands', levels: { hands: 'h6' }, over: {} },
    { name: 'Mirror, four-note chords', mode: 'mirror', levels: {}, over: { keyboardSize: 88 } },
  ];
  console.log(`note-on → finished redraw (${NOTES} notes each, median / 90th percentile)`);
  for (const c of cases) {
    const page = await t.open({
      init: benchInit,
      storage: { 'kvt.settings': settings(c.over), 'kvt.mode': JSON.stringify(c.mode), 'kvt.levels': c.levels },
    });
    await page.waitForFunction(() => window.__bench.painted !== undefined);
    await page.waitForFunction(() => S.midiInputs.length > 0);
    const times = await page.evaluate(async ({ mode, n }) => {
      const out = [];
      const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const play = async (notes) => {
        for (const m of notes) {
          const t0 = performance.now();
          window.__midi([0x90, m, 90]);
          out.push(performance.now() - t0);
        }
        for (const m of notes) window.__midi([0x80, m, 0]);
        await frame();
      };
      for (let i = 0; out.length < n; i++) {
        if (mode === 'read') {
          await play([S.item.midi + (i % 2 ? 1 : 2)]);
        } else if (mode === 'chord') {
          // all tones but one: judged and drawn, never completes
          const pcs = S.item.pcs.slice(1);
          await play(pcs.map((pc) => 60 + pc));
        } else if (mode === 'hands') {
          await play([36 + ((S.item.rootPc + 1) % 12)]);
        } else {
          await play([60 + (i % 5), 64, 67, 71 + (i % 3)]);
        }
      }
      return out;
    }, { mode: c.mode, n: NOTES });
    const sorted = [...times].sort((a, b) => a - b);
    console.log(`  ${c.name.padEnd(34)} ${fmt(median(times))} / ${fmt(sorted[Math.floor(sorted.length * 0.9)])}   goal < 2 ms`);
    await page.context().close();
  }
} finally {
  await t.close();
}

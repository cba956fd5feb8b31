// What the chart table costs the page's start-up, in headless Chromium.
// Prints figures beside their goals; asserts nothing.
//
//   node web/build.mjs && node web/bench/startup-songs.bench.mjs
//   (KVT_PAGE_DIR=<dir> to measure another build, such as one with fewer charts:
//    the difference of the two runs is what the extra charts cost)
//
// Start-up, over fresh page loads, median of the loads, opened in Songs mode on
// a stored level (the level list with a heading per chart is built and one
// version compiled and engraved) and in Read mode (the song levels are built
// but no list of them is shown): from the script's start to "ready", and the
// start-up step that builds the song levels. Then, in the same page, what it
// would cost to compile every version of every chart at start-up instead of
// the one chosen when it is loaded: the first compile of each (cold), in all.
// Last, the two things start-up does per chart, timed over many calls in the
// page: building the song levels and writing the Songs list, for the whole
// table and for its first chart alone.
import { build } from 'esbuild';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startSession } from '../test/browser/harness.js';

const here = dirname(fileURLToPath(import.meta.url));
const LOADS = Number(process.env.KVT_LOADS) || 25;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (ms) => ms.toFixed(2) + ' ms';

// The chart table, the compiler and the level list bundled on their own, so the
// page can time them (the list is written into the page's own level menu).
const entry = `
import { SONGS } from './songs/charts.js';
import { compileSong } from './songs/compile.js';
import { buildSongLevels } from './core/levels.js';
import { levelOptions } from './practice/stats.js';
window.__bench = { SONGS, compileSong, buildSongLevels, levelOptions };
`;
const bundle = (await build({
  stdin: { contents: entry, resolveDir: join(here, '..', 'src'), loader: 'js' },
  bundle: true, format: 'iife', write: false, logLevel: 'silent',
})).outputFiles[0].text;

function benchInit() {
  window.__boot = {};
  // The page's first act is reading its stored settings: that marks the start of its script.
  const getItem = Storage.prototype.getItem;
  Storage.prototype.getItem = function (k) {
    if (k === 'kvt.settings' && window.__boot.script === undefined) window.__boot.script = performance.now();
    return getItem.call(this, k);
  };
}

const t = await startSession();
try {
  const cases = [
    ['Songs mode, level s:weir:easy', { 'kvt.mode': '"song"', 'kvt.levels': { song: 's:weir:easy' } }],
    ['Read mode, level r1', { 'kvt.mode': '"read"', 'kvt.levels': { read: 'r1' } }],
  ];
  let listed = 0;
  console.log(`start-up with the chart table (${LOADS} loads each, median)`);
  for (const [name, storage] of cases) {
    const ready = [];
    const levels = [];
    for (let i = 0; i < LOADS; i++) {
      const page = await t.open({ init: benchInit, storage: { 'kvt.settings': { sound: false }, ...storage } });
      await page.waitForFunction(() => performance.getEntriesByName('boot: ready').length > 0);
      const b = await page.evaluate(() => {
        const at = (step) => performance.getEntriesByName('boot: ' + step)[0].startTime;
        return {
          ready: at('ready') - window.__boot.script,
          levels: at('song levels') - at('stored state'),
          songLevels: document.querySelectorAll('#levelSelect option').length,
        };
      });
      ready.push(b.ready);
      levels.push(b.levels);
      if (storage['kvt.mode'] === '"song"') listed = b.songLevels;
      await page.context().close();
    }
    console.log(`  ${name.padEnd(32)} script start → ready ${fmt(median(ready))}   song levels step ${fmt(median(levels))}`);
  }
  console.log(`  (${listed} song levels in the Songs list)`);

  // Every version of every chart compiled once, cold, as an eager start-up would.
  const page = await t.open({ storage: { 'kvt.mode': '"read"', 'kvt.settings': { sound: false } } });
  await page.evaluate(bundle);
  const eager = await page.evaluate(() => {
    const { SONGS, compileSong } = window.__bench;
    const t0 = performance.now();
    let n = 0;
    for (const song of SONGS) for (const v of Object.values(song.versions)) { compileSong(song, v); n++; }
    const cold = performance.now() - t0;
    const t1 = performance.now();
    for (const song of SONGS) for (const v of Object.values(song.versions)) compileSong(song, v);
    return { n, charts: SONGS.length, cold, warm: performance.now() - t1 };
  });
  console.log(`compiling every version of every chart at start-up instead (${eager.charts} charts, ${eager.n} versions):`);
  console.log(`  cold ${fmt(eager.cold)}, again ${fmt(eager.warm)}   goal ≤ 10 ms extra, else compile on first use (as the page does)`);

  const perChart = await page.evaluate(() => {
    const { SONGS, buildSongLevels, levelOptions } = window.__bench;
    const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
    // batches timed together (the page clock is coarse); per-call time = batch / size
    const time = (run, size = 50) => {
      for (let i = 0; i < 20; i++) run();
      const per = [];
      for (let b = 0; b < 40; b++) {
        const t0 = performance.now();
        for (let i = 0; i < size; i++) run();
        per.push((performance.now() - t0) / size);
      }
      return median(per);
    };
    const out = {};
    for (const [name, charts] of [['all', SONGS], ['first', SONGS.slice(0, 1)]]) {
      out[name] = {
        levels: time(() => buildSongLevels(charts)),
        list: (buildSongLevels(charts), time(() => levelOptions('song'), 10)),
      };
    }
    return out;
  });
  console.log('per start-up, in the page (median per call):');
  for (const [name, f] of Object.entries(perChart)) {
    console.log(`  ${(name === 'all' ? `all ${eager.charts} charts` : 'the first chart alone').padEnd(22)} song levels ${fmt(f.levels)}, Songs list ${fmt(f.list)}`);
  }
  console.log(`  the shelf's extra: ${fmt(perChart.all.levels + perChart.all.list - perChart.first.levels - perChart.first.list)}   goal ≤ 10 ms`);
  await page.context().close();
} finally {
  await t.close();
}

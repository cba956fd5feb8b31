// How long the largest chart the limits accept takes to check while it is
// typed, to store and to load. Prints figures beside their goals; asserts nothing.
//
//   node web/bench/userCharts.bench.mjs            (checking and storing, in Node)
//   node web/build.mjs && node web/bench/userCharts.bench.mjs --page
//                                                  (also storing and loading in headless Chromium)
//
// The chart is built from the limits: as many bars as a chart may play, six
// beats to the bar (the most beats, so the most eighths), as many chord
// changes as the limits allow, spread evenly, each a ninth or a slash chord
// (the longest voicings), as many sections as allowed with the longest names,
// and spaces up to the longest text. A keystroke re-checks the whole text, as
// the dialog does on every input; storing it re-reads the storage, reads the
// text, compiles all four versions, writes it beside 99 other charts and
// rebuilds the song levels; loading compiles a version, lays out the whole
// score and draws its first page.
import { performance } from 'node:perf_hooks';
import { loadavg, cpus } from 'node:os';

const stored = new Map();
globalThis.localStorage = {
  getItem: (k) => (stored.has(k) ? stored.get(k) : null),
  setItem: (k, v) => stored.set(k, String(v)),
  removeItem: (k) => stored.delete(k),
};
const { S } = await import('../src/core/state.js');
const { checkChartText, storeChartText, USER_VERSIONS, MAX_USER_CHARTS } = await import('../src/songs/userSongs.js');
const { CHART_LIMITS } = await import('../src/songs/chartText.js');
const { compileSong } = await import('../src/songs/compile.js');
const { geometryFor, layoutSong } = await import('../src/score/scoreLayout.js');

const SYMBOLS = ['Bbm9', 'F#m7b5/C', 'Ebmaj9', 'C#7sus4', 'Abm6/Eb', 'G#dim7', 'Dbadd9', 'B9/D#', 'Em9', 'Fmaj9/A', 'A7sus4', 'Cm9/Bb'];
const BEATS = 6;

/** The largest chart the limits accept. */
export function largestChart(limits = CHART_LIMITS) {
  const most = Math.max(1, Math.min(limits.chordsPerBar, BEATS * 2, Math.floor((limits.chords ?? Infinity) / limits.bars)));
  for (const perBar of [12, 6, 4, 3, 2, 1].filter((k) => k <= most)) {
    const text = chartOf(limits, perBar);
    if (text.length <= limits.chars) return text;
  }
  return chartOf(limits, 1);
}

// Chord changes fall on half beats: a bar of six holds 12, 6, 4, 3, 2 or 1 of equal length.
function chartOf(limits, perBar) {
  const bars = limits.bars;
  const sections = Math.min(limits.sections, bars);
  const name = (s) => `Part ${s + 1} `.padEnd(limits.sectionName ?? 60, '·');
  const lines = [`Title: ${'Largest accepted chart '.padEnd(limits.title, '·')}`, `Artist: ${'Practice chart (original) '.padEnd(limits.artist ?? 120, '·')}`,
    'Key: Eb', 'Tempo: 92', `Beats per bar: ${BEATS}`];
  let n = 0;
  for (let s = 0; s < sections; s++) {
    lines.push(`[${name(s)}]`);
    const count = Math.floor(bars / sections) + (s < bars % sections ? 1 : 0);
    for (let b = 0; b < count; b++, n++) {
      lines.push(Array.from({ length: perBar }, (_, k) => SYMBOLS[(n + k) % SYMBOLS.length] + ':' + BEATS / perBar).join(' '));
    }
  }
  const text = lines.join('\n') + '\n';
  // pad the bar lines with spaces up to the longest text
  const room = limits.chars - text.length;
  if (room <= 0) return text;
  const pad = ' '.repeat(Math.floor(room / bars));
  return lines.map((l, i) => (i >= 5 && !l.startsWith('[') ? l + pad : l)).join('\n') + '\n';
}

const TEXT = largestChart(process.env.KVT_LIMITS ? { ...CHART_LIMITS, ...JSON.parse(process.env.KVT_LIMITS) } : CHART_LIMITS);
const check = checkChartText(TEXT);
if (!check.chart) throw new Error('the largest chart does not read: ' + check.errors[0]);
const easy = compileSong({ id: 'x', ...check.chart, versions: USER_VERSIONS }, USER_VERSIONS.easy);
const SIZE = `${easy.bars.length} bars × ${BEATS} beats, ${easy.chords.length} chords, ${TEXT.length.toLocaleString('en')} characters`;

const fmt = (ms) => ms.toFixed(1) + ' ms';
const pick = (times, q) => times[Math.min(times.length - 1, Math.floor(times.length * q))];
const load = () => `load average ${loadavg()[0].toFixed(2)} on ${cpus().length} cores`;

// Wall-clock times, sorted, and the mean CPU time of a call: under a loaded
// machine the wall clock also counts the time other processes held the core.
function timed(runs, fn) {
  for (let i = 0; i < 5; i++) fn(i);
  const times = [];
  const cpu0 = process.cpuUsage();
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    fn(i);
    times.push(performance.now() - t0);
  }
  const cpu = process.cpuUsage(cpu0);
  times.sort((a, b) => a - b);
  times.cpu = (cpu.user + cpu.system) / 1000 / runs;
  return times;
}

const line = (label, times, goal) =>
  console.log(`  ${label.padEnd(52)} median ${fmt(pick(times, 0.5))} · 90th ${fmt(pick(times, 0.9))} · max ${fmt(times.at(-1))} · CPU ${fmt(times.cpu)}   goal < ${goal} ms`);

console.log(`the largest chart the limits accept: ${SIZE} (${load()})`);
console.log('in Node:');
// the last bar typed again, a key at a time: each text in between is checked whole
const lastBar = TEXT.slice(TEXT.trimEnd().lastIndexOf('\n') + 1);
const atEnd = Array.from({ length: Math.min(lastBar.trimEnd().length, 60) }, (_, i) => TEXT.slice(0, -lastBar.length) + lastBar.slice(0, i + 1));
line(`a keystroke typing the last bar (${atEnd.length} keys)`, timed(atEnd.length, (i) => checkChartText(atEnd[i % atEnd.length])), 10);
const mid = TEXT.indexOf('[Part 50');
const inMiddle = Array.from({ length: 40 }, (_, i) => TEXT.slice(0, mid) + 'C/E7'.slice(0, i % 5) + TEXT.slice(mid));
line(`a keystroke in the middle (${inMiddle.length} keys, some in error)`, timed(inMiddle.length, (i) => checkChartText(inMiddle[i % inMiddle.length])), 10);

// storing beside 99 charts of its size already stored
const others = {};
for (let k = 0; k < MAX_USER_CHARTS - 1; k++) others['uother' + k.toString(36)] = TEXT.replace('Title: Largest', 'Title: Other ' + k);
line('storing it beside 99 more of its size', timed(20, () => {
  S.userSongs = { ...others };
  stored.set('kvt.userSongs', JSON.stringify(others));
  const res = storeChartText(TEXT);
  if (!res.id) throw new Error('not stored: ' + res.errors);
}), 50);
stored.clear();
S.userSongs = {};
for (const [vid, v] of Object.entries(USER_VERSIONS)) {
  const chart = { id: 'x', ...check.chart, versions: USER_VERSIONS };
  const geom = geometryFor(900, 560, 0);
  const comp = compileSong(chart, v);
  const compile = timed(10, () => compileSong(chart, v));
  const layout = timed(10, () => layoutSong(comp, geom, { view: v.view || 'full', fingering: true }));
  line(`loading ${v.name} (${comp.hits.length} hits): compiled`, compile, 50);
  line(`  and its whole score laid out`, layout, 50);
}

if (process.argv.includes('--page')) {
  const { startSession } = await import('../test/browser/harness.js');
  const t = await startSession();
  try {
    const page = await t.open({
      width: 1280, height: 800,
      storage: { 'kvt.mode': '"song"', 'kvt.settings': { sound: false }, 'kvt.song': { metronome: false } },
    });
    await page.evaluate(() => document.getElementById('overlay')?.remove());
    await page.evaluate((text) => {
      document.getElementById('btnUserSongs').click();
      const box = document.getElementById('userChartText');
      box.value = text;
    }, TEXT);
    console.log(`in headless Chromium (${load()}):`);
    const res = await page.evaluate(async () => {
      const box = document.getElementById('userChartText');
      const sel = document.getElementById('levelSelect');
      const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
      const max = (xs) => Math.max(...xs);
      const out = { keystroke: [], store: [], load: {} };
      for (let i = 0; i < 30; i++) {
        box.value += i % 2 ? ' ' : '\n';
        const t0 = performance.now();
        box.dispatchEvent(new Event('input'));
        out.keystroke.push(performance.now() - t0);
      }
      // stored once through the dialog, which loads its first level in the next task; then loaded level by level
      const t0 = performance.now();
      document.getElementById('btnUserStore').click();
      out.store.push(performance.now() - t0);
      await new Promise((r) => setTimeout(r, 0));
      out.store.push(performance.now() - t0);
      const ids = [...sel.options].map((o) => o.value).filter((v) => v.startsWith('s:u'));
      for (const id of ids) {
        const times = [];
        for (let k = 0; k < 5; k++) {
          for (const other of [ids.find((x) => x !== id), id]) {
            sel.value = other;
            const t1 = performance.now();
            sel.dispatchEvent(new Event('change'));
            if (other === id) times.push(performance.now() - t1);
          }
        }
        out.load[id.split(':')[2]] = { median: median(times), max: max(times) };
      }
      out.keystroke = { median: median(out.keystroke), max: max(out.keystroke) };
      return out;
    });
    console.log(`  a keystroke (30 keys)                                median ${fmt(res.keystroke.median)} · max ${fmt(res.keystroke.max)}   goal < 10 ms`);
    console.log(`  Store pressed: stored                                ${fmt(res.store[0])}   goal < 50 ms`);
    console.log(`    and its Easy level loaded in the next task         ${fmt(res.store[1] - res.store[0])}   goal < 50 ms`);
    for (const [vid, r] of Object.entries(res.load)) {
      console.log(`  loading ${vid.padEnd(10)} (level chosen → score drawn)      median ${fmt(r.median)} · max ${fmt(r.max)}   goal < 50 ms`);
    }
  } finally {
    await t.close();
  }
}

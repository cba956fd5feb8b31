// How long checking a player's chart takes while it is typed, and storing it, in Node.
// Prints figures; asserts nothing.
//
//   node web/bench/userCharts.bench.mjs
//
// A chart of 200 bars (a chord change or two in most bars, sections that repeat
// others) is typed into the box one keystroke at a time at its end, and edited
// in its middle: each keystroke reads the whole text and compiles its first
// version, as the dialog does on every input. Storing reads it again, compiles
// all four versions and writes it to a local storage kept in memory.
import { performance } from 'node:perf_hooks';

const stored = new Map();
globalThis.localStorage = {
  getItem: (k) => (stored.has(k) ? stored.get(k) : null),
  setItem: (k, v) => stored.set(k, String(v)),
  removeItem: (k) => stored.delete(k),
};
const { S } = await import('../src/state.js');
const { checkChartText, storeChartText } = await import('../src/userSongs.js');

const BARS = ['Bm', 'G', 'D', 'A:2 F#m:2', 'Em:2 A7:2', 'D', 'Gmaj7', 'A/C#', 'Bm7 E7', 'Asus4:3 A:1', 'D/F#', 'G:1 A:1 Bm:2'];
function chart200() {
  const lines = ['Title: Long Road', 'Artist: Practice chart (original)', 'Key: D', 'Tempo: 92', 'Beats per bar: 4'];
  let bars = 0;
  for (let s = 0; bars < 200; s++) {
    lines.push(`[Part ${s + 1}]`);
    if (s % 3 === 2) {
      lines.push(`like Part ${s}`);
      bars += 16;
      continue;
    }
    for (let row = 0; row < 4; row++) {
      lines.push([0, 1, 2, 3].map((k) => BARS[(s * 16 + row * 4 + k) % BARS.length]).join(' | '));
    }
    bars += 16;
  }
  return lines.join('\n') + '\n';
}

const TEXT = chart200();
const check = checkChartText(TEXT);
if (!check.chart) throw new Error('the benchmark chart does not read: ' + check.errors[0]);
const played = check.chart.sections.reduce((n, s) => n + (s.bars ? s.bars.length : 16), 0);

const fmt = (ms) => ms.toFixed(3) + ' ms';
const pick = (times, q) => times[Math.min(times.length - 1, Math.floor(times.length * q))];

function keystrokes(label, texts) {
  for (let i = 0; i < 20; i++) checkChartText(texts[i % texts.length]);
  const times = [];
  const cpu0 = process.cpuUsage();
  for (const text of texts) {
    const t0 = performance.now();
    checkChartText(text);
    times.push(performance.now() - t0);
  }
  const cpu = process.cpuUsage(cpu0);
  times.sort((a, b) => a - b);
  console.log(`  ${label.padEnd(46)} median ${fmt(pick(times, 0.5))} · 90th ${fmt(pick(times, 0.9))} · max ${fmt(times.at(-1))} · CPU ${fmt((cpu.user + cpu.system) / 1000 / texts.length)} each   goal < 10 ms`);
}

console.log(`checking while typing, a chart of ${played} bars (${TEXT.length} characters), per keystroke:`);
const atEnd = [];
const tail = '[Coda]\nD | A:2 Bm:2 | G | %\n';
for (let i = 1; i <= tail.length; i++) atEnd.push(TEXT + tail.slice(0, i));
keystrokes(`typing a new section at the end (${atEnd.length} keys)`, atEnd);
const mid = TEXT.indexOf('[Part 5]');
const inMiddle = [];
for (let i = 0; i < 40; i++) inMiddle.push(TEXT.slice(0, mid) + 'G | '.repeat(i % 4) + 'C/E7'.slice(0, i % 5) + TEXT.slice(mid));
keystrokes(`editing in the middle (${inMiddle.length} keys, some in error)`, inMiddle);

const RUNS = 30;
const times = [];
const cpu0 = process.cpuUsage();
for (let i = 0; i < RUNS; i++) {
  S.userSongs = {};
  stored.clear();
  const t0 = performance.now();
  const res = storeChartText(TEXT);
  times.push(performance.now() - t0);
  if (!res.id) throw new Error('not stored: ' + res.errors);
}
const cpu = process.cpuUsage(cpu0);
const first = times[0];
times.sort((a, b) => a - b);
console.log(`storing it (read, four versions compiled, written, song levels rebuilt): first ${fmt(first)} · median ${fmt(pick(times, 0.5))} · max ${fmt(times.at(-1))} of ${RUNS} · CPU ${fmt((cpu.user + cpu.system) / 1000 / RUNS)} each   goal < 40 ms`);

// How long compiling each version of the built-in chart takes, in Node.
// Prints figures; asserts nothing.
//
//   node web/bench/compile.bench.mjs
//
// For each version: the very first compile in this process (cold: nothing
// compiled by the engine yet for that pattern), then the median and 90th
// percentile of many compiles after a warm-up, as a song load after the first,
// and the process's CPU time per compile over those runs, which a busy machine
// disturbs less than the wall-clock figures.
import { performance } from 'node:perf_hooks';
import { SONGS } from '../src/songs/charts.js';
import { compileSong } from '../src/songs/compile.js';
import { transposeChart } from '../src/songs/transpose.js';

const WARM = 50;
const RUNS = 500;

const fmt = (ms) => ms.toFixed(3) + ' ms';
const song = SONGS[0];

console.log(`compileSong, "${song.title}" (${song.sections.length} sections), per version: first (its CPU time) / median / 90th percentile of ${RUNS} / CPU time each`);
for (const [vid, v] of Object.entries(song.versions)) {
  const firstCpu0 = process.cpuUsage();
  let t0 = performance.now();
  const comp = compileSong(song, v);
  const first = performance.now() - t0;
  const firstCpu = process.cpuUsage(firstCpu0);
  for (let i = 0; i < WARM; i++) compileSong(song, v);
  const times = [];
  const cpu0 = process.cpuUsage();
  for (let i = 0; i < RUNS; i++) {
    t0 = performance.now();
    compileSong(song, v);
    times.push(performance.now() - t0);
  }
  const cpu = process.cpuUsage(cpu0);
  const cpuEach = (cpu.user + cpu.system) / 1000 / RUNS;
  times.sort((a, b) => a - b);
  const shape = `${comp.bars.length} bars, ${comp.chords.length} chords, ${comp.events.treble.length + comp.events.bass.length} events, ${comp.hits.length} hits`;
  console.log(`  ${vid.padEnd(9)} (${v.pattern}, ${shape})`.padEnd(72)
    + `${fmt(first)} (${fmt((firstCpu.user + firstCpu.system) / 1000)}) / ${fmt(times[RUNS >> 1])} / ${fmt(times[Math.floor(RUNS * 0.9)])} / ${fmt(cpuEach)}   goal < 2 ms`);
}

// The chart moved to another key, as the song card's "Key" list loads it: the
// move itself (on a fresh copy of the chart each time, so nothing is cached),
// then the compile of the moved chart, each version in each of four keys.
const MOVES = ['Eb', 'A', 'Gb', 'F#'];
console.log(`\nmoved to ${MOVES.join(', ')}: median / 90th percentile of ${RUNS} per key and version; transposeChart alone, then compileSong of the moved chart`);
const moveTimes = [];
const moved = [];
for (let i = 0; i < RUNS; i++) {
  const copy = { ...song };
  const t0 = performance.now();
  transposeChart(copy, MOVES[i % MOVES.length]);
  moveTimes.push(performance.now() - t0);
}
moveTimes.sort((a, b) => a - b);
console.log(`  transposeChart`.padEnd(72) + `${fmt(moveTimes[RUNS >> 1])} / ${fmt(moveTimes[Math.floor(RUNS * 0.9)])}   goal < 2 ms with the compile`);
for (const [vid, v] of Object.entries(song.versions)) {
  for (const key of MOVES) {
    const chart = transposeChart(song, key);
    for (let i = 0; i < WARM; i++) compileSong(chart, v);
    const times = [];
    for (let i = 0; i < RUNS; i++) {
      const t0 = performance.now();
      compileSong(chart, v);
      times.push(performance.now() - t0);
    }
    times.sort((a, b) => a - b);
    moved.push(times[RUNS >> 1]);
    console.log(`  ${vid.padEnd(9)} in ${key.padEnd(3)}`.padEnd(72) + `${fmt(times[RUNS >> 1])} / ${fmt(times[Math.floor(RUNS * 0.9)])}   goal < 2 ms`);
  }
}
console.log(`  slowest median of a moved chart's compile: ${fmt(Math.max(...moved))}`);

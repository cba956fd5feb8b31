// What one frame of the play-along costs in headless Chromium: songFrame during
// play of the "eighths" version, guide and metronome on, without the score
// drawing (stubbed out). Prints medians; asserts nothing.
//
//   node web/build.mjs && node web/bench/song.bench.mjs
import { build } from 'esbuild';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startSession } from '../test/browser/harness.js';

const here = dirname(fileURLToPath(import.meta.url));
const src = join(here, '..', 'src');

// The play-along's modules bundled on their own, the score replaced by a module that draws nothing.
const entry = `
import { S } from './core/state.js';
import { LEVELS, buildSongLevels } from './core/levels.js';
import { SONGS } from './songs/charts.js';
import { SONG, songLoad, songPlay, songFrame } from './playalong/songs.js';
window.__bench = { S, LEVELS, buildSongLevels, SONGS, SONG, songLoad, songPlay, songFrame };
`;
const noScore = {
  name: 'no-score',
  setup(b) {
    b.onResolve({ filter: /\/score\.js$/ }, () => ({ path: 'score', namespace: 'no-score' }));
    b.onLoad({ filter: /.*/, namespace: 'no-score' }, () => ({
      contents: ['scoreReset', 'drawScore', 'drawLiveNotes', 'paintHit', 'paintHitNote', 'scoreGeometry', 'watchScoreSize']
        .map((n) => `export function ${n}() {}`).join('\n') + '\nexport const SCORE = {};',
    }));
  },
};
const bundle = await build({
  stdin: { contents: entry, resolveDir: src, loader: 'js' },
  bundle: true, format: 'iife', write: false, logLevel: 'silent', plugins: [noScore],
});

const t = await startSession();
try {
  // The page's own play-along stays idle in Mirror mode; the bundled copy plays.
  const page = await t.open({ storage: { 'kvt.mode': '"mirror"', 'kvt.settings': { keyboardSize: 88 } } });
  await page.evaluate(() => document.getElementById('overlay')?.remove());
  // Evaluated, not added as a script element: the page's policy refuses inline scripts not its own.
  await page.evaluate(bundle.outputFiles[0].text);
  const result = await page.evaluate(() => {
    const { S, LEVELS, buildSongLevels, SONGS, SONG, songLoad, songPlay, songFrame } = window.__bench;
    buildSongLevels(SONGS);
    const level = LEVELS.song.find((l) => l.v.pattern === 'eighths');
    S.mode = 'song';
    Object.assign(S.song, { guide: true, metronome: true, keys: true });
    songLoad(level);
    Object.assign(S.song, { guide: true, metronome: true, keys: true });
    songPlay();
    const frameMs = 1000 / 60;
    const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[s.length >> 1]; };
    // Each frame moves the song on by one display frame: the clock's start is moved back.
    // Frames are timed in batches (the page clock is coarse); per frame = batch / size.
    const size = 20;
    const per = [];
    let frames = 0;
    while (SONG.running) {
      const t0 = performance.now();
      for (let i = 0; i < size && SONG.running; i++, frames++) {
        SONG.startClock -= frameMs;
        songFrame();
      }
      per.push((performance.now() - t0) / size);
    }
    const sorted = [...per].sort((a, b) => a - b);
    return { version: level.name, hits: SONG.comp.hits.length, frames, median: median(per), p90: sorted[Math.floor(per.length * 0.9)], mean: per.reduce((a, b) => a + b, 0) / per.length };
  });
  console.log(`songFrame, "${result.version}" (${result.hits} hits, ${result.frames} frames of play, no score drawing):`);
  console.log(`  median ${result.median.toFixed(3)} ms per frame (goal < 0.3 ms); batches of 20 frames: 90th percentile `
    + `${result.p90.toFixed(3)} ms per frame, mean ${result.mean.toFixed(3)} ms per frame`);
} finally {
  await t.close();
}

// What one frame of the play-along costs in headless Chromium: songFrame during
// play of the "eighths" version, guide and metronome on, without the score
// drawing (stubbed out); then the same for a written piece of 6,000 hits (tempo
// changes, a repeat, judged by exact pitch), beside the chart played the same
// way, every hit struck right as the frames reach it. Prints medians; asserts nothing.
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
import { SONG, songLoad, songPlay, songFrame, songNote } from './playalong/songs.js';
import { pageTimeOf } from './songs/songclock.js';
import { longPiece } from '../bench/piece-gen.mjs';
window.__bench = { S, LEVELS, buildSongLevels, SONGS, SONG, songLoad, songPlay, songFrame, songNote, pageTimeOf, longPiece };
`;
const noScore = {
  name: 'no-score',
  setup(b) {
    b.onResolve({ filter: /\/score\.js$/ }, () => ({ path: 'score', namespace: 'no-score' }));
    b.onLoad({ filter: /.*/, namespace: 'no-score' }, () => ({
      contents: ['scoreReset', 'drawScore', 'redrawScore', 'drawLiveNotes', 'paintHit', 'paintHitNote', 'scoreGeometry', 'watchScoreSize', 'shadeBars']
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
  const results = await page.evaluate(() => {
    const { S, LEVELS, buildSongLevels, SONGS, SONG, songLoad, songPlay, songFrame, songNote, pageTimeOf, longPiece } = window.__bench;
    buildSongLevels(SONGS);
    S.mode = 'song';
    const frameMs = 1000 / 60;
    const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[s.length >> 1]; };
    /** Plays a level to its end, timing frames in batches (the page clock is coarse); per frame = batch / size. */
    function measure(level, name, strike) {
      songLoad(level);
      Object.assign(S.song, { guide: true, metronome: true, keys: true, tempo: 100 });
      songPlay();
      const hits = SONG.comp.hits;
      let struck = 0;
      const size = 20;
      const per = [];
      let frames = 0;
      while (SONG.running) {
        const t0 = performance.now();
        for (let i = 0; i < size && SONG.running; i++, frames++) {
          SONG.startClock -= frameMs;
          songFrame();
          // the player strikes each hit's notes on its beat as the frames reach it, and lets them go
          for (const now = performance.now(); strike && struck < hits.length && pageTimeOf(hits[struck].beat) <= now; struck++) {
            const h = hits[struck];
            const t = pageTimeOf(h.beat);
            for (const n of [...h.rhMidi, ...h.lhMidi]) songNote(n, true, t);
            for (const n of [...h.rhMidi, ...h.lhMidi]) songNote(n, false, t + 50);
          }
        }
        per.push((performance.now() - t0) / size);
      }
      const sorted = [...per].sort((a, b) => a - b);
      const right = hits.filter((h) => h.res && ['perfect', 'good'].includes(h.res.r)).length;
      return { name, hits: hits.length, right, frames, median: median(per), p90: sorted[Math.floor(per.length * 0.9)], mean: per.reduce((a, b) => a + b, 0) / per.length };
    }
    const chart = LEVELS.song.find((l) => l.v.pattern === 'eighths');
    const piece = longPiece();
    return [
      measure(chart, '"' + chart.name + '", unplayed', false),
      measure(chart, '"' + chart.name + '", played right', true),
      measure({ id: 'p:bench', name: piece.title, compile: () => piece }, 'a written piece, played right', true),
    ];
  });
  for (const r of results) {
    console.log(`songFrame, ${r.name} (${r.hits} hits, ${r.right} judged right, ${r.frames} frames of play, no score drawing):`);
    console.log(`  median ${r.median.toFixed(3)} ms per frame (goal < 0.3 ms); batches of 20 frames: 90th percentile `
      + `${r.p90.toFixed(3)} ms per frame, mean ${r.mean.toFixed(3)} ms per frame`);
  }
} finally {
  await t.close();
}

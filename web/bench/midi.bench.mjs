// How long a played-in MIDI file of 10,000 notes on one track takes to become a piece: read, quantise, hands, written out and spelled, then a song — in Node, in headless Chromium and in WebKitGTK's MiniBrowser, beside @tonejs/midi parsing the same bytes (a parse-only yardstick) and, where Debian's musescore3 is installed, MuseScore 3 importing it from its command line.
// Prints medians, a cold opening in fresh pages, the wait for the store and the goal; asserts nothing.
//
//   node web/bench/midi.bench.mjs
//   (apt-get install musescore3 for the MuseScore figure; without it that line says so)
import { build } from 'esbuild';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { createServer } from 'node:http';
import { existsSync, mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { loadavg, cpus, tmpdir } from 'node:os';
import { fileURLToPath } from 'node:url';
import ToneMidi from '@tonejs/midi';
import { readMidiFile, readMidiRecording } from '../src/pieces/midiFile.js';
import { quantise } from '../src/pieces/quantise.js';
import { assignHands, parseHandChoice } from '../src/pieces/midiHands.js';
import { songFromPiece } from '../src/pieces/pieceSong.js';
import { midiFile, track, note } from '../test/unit/midi-kit.js';
import { performanceFile } from './midi-performance.mjs';
import { startSession } from '../test/browser/harness.js';

const here = dirname(fileURLToPath(import.meta.url));
const GOAL_MS = 150;
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[s.length >> 1]; };
function timed(run, runs = 15) {
  const cold0 = performance.now();
  run();
  const cold = performance.now() - cold0;
  const times = [];
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    run();
    times.push(performance.now() - t0);
  }
  return { cold, median: median(times) };
}
const fmt = (x) => `${x.toFixed(1)} ms`;

const bytes = performanceFile();
const { recording } = readMidiRecording(bytes);
const piece = readMidiFile('bench.mid', bytes).piece;
const bars = piece.parts[0].measures.length;
console.log(`A played-in file, one track: ${recording.notes.length.toLocaleString('en-US')} notes, ${bars} bars, ${(bytes.length / 1024).toFixed(0)} KB; ${cpus().length} cores, load ${loadavg().map((x) => x.toFixed(2)).join(' ')}`);
console.log('Node, median of 15 after one cold run (cold in brackets):');
const stages = [
  ['read (layout checked, midi-file, the recording)', () => readMidiRecording(bytes)],
  ['quantise', () => quantise(recording)],
  ['quantise, then hands (split by cost)', () => { const q = quantise(recording); assignHands(q.notes, parseHandChoice('auto', recording.sources)); }],
  ['the whole piece: read, quantise, hands, bars, voices, values, keys, spelling', () => readMidiFile('bench.mid', bytes)],
  ['the piece as a song (pieceSong.js songFromPiece)', () => songFromPiece(piece)],
  ['yardstick: @tonejs/midi parsing the same bytes', () => new ToneMidi.Midi(bytes)],
];
for (const [name, run] of stages) {
  const t = timed(run);
  console.log(`  ${name.padEnd(78)} ${fmt(t.median).padStart(10)}  (${fmt(t.cold)})`);
}

// ---- the same in headless Chromium --------------------------------------------------------------

const entry = `
import { readMidiFile } from './pieces/midiFile.js';
import { songFromPiece } from './pieces/pieceSong.js';
import { geometryFor, layoutSong, finishLayout } from './score/scoreLayout.js';
import { pageSvg } from './score/scoreSvg.js';
import { addPiece } from './core/pieceStore.js';
import { warmReaders } from './app/pieceReaders.js';
import { Midi } from '@tonejs/midi';
window.__bench = { readMidiFile, songFromPiece, geometryFor, layoutSong, finishLayout, pageSvg, addPiece, warmReaders, Midi };
`;
const bundle = await build({
  stdin: { contents: entry, resolveDir: join(here, '..', 'src'), loader: 'js' },
  bundle: true, format: 'iife', write: false, logLevel: 'silent',
});
let storeWait = null;
const session = await startSession();
try {
  // a player opens a file once: the whole way timed as the first thing a fresh page runs, in several fresh pages
  // and again after the page's head start (app/pieceReaders.js warmReaders, run as the file chooser opens)
  const colds = [];
  const warmedColds = [];
  for (let k = 0; k < 10; k++) {
    const warmed = k >= 5;
    const fresh = await session.open({ width: 1280, height: 800 });
    await fresh.evaluate(bundle.outputFiles[0].text);
    await fresh.evaluate((list) => { window.__bytes = Uint8Array.from(list); }, [...bytes]);
    if (warmed) await fresh.evaluate(() => { window.__bench.warmReaders(); return new Promise((picked) => setTimeout(picked, 300)); });
    (warmed ? warmedColds : colds).push(await fresh.evaluate(() => {
      const { readMidiFile, songFromPiece, geometryFor, layoutSong, pageSvg } = window.__bench;
      const geom = geometryFor(1100, 560, 0);
      const opts = { view: 'full', fingering: false, colourNotes: false, staffLetters: false };
      const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
      svg.setAttribute('viewBox', `0 0 ${geom.viewW} ${geom.viewH}`);
      document.body.appendChild(svg);
      const t0 = performance.now();
      const comp = songFromPiece(readMidiFile('bench.mid', window.__bytes).piece);
      svg.innerHTML = pageSvg(layoutSong(comp, geom, opts, { systems: geom.systems + 1 }), comp, 0, opts);
      svg.getBBox();
      return performance.now() - t0;
    }));
    // what the opening then waits for: the piece kept in IndexedDB, its id from the store's counter
    if (k === 0) {
      storeWait = await fresh.evaluate(async () => {
        const { readMidiFile, addPiece } = window.__bench;
        const piece = readMidiFile('bench.mid', window.__bytes).piece;
        const xs = [];
        for (let i = 0; i < 5; i++) {
          const t0 = performance.now();
          await addPiece({ file: 'bench.mid', title: piece.title, composer: '', name: 'bench', about: {}, piece, added: Date.now() }, 0);
          xs.push(performance.now() - t0);
        }
        return xs.sort((a, b) => a - b)[2];
      });
    }
  }
  const page = await session.open({ width: 1280, height: 800 });
  await page.evaluate(bundle.outputFiles[0].text);
  const result = await page.evaluate((list) => {
    const { readMidiFile, songFromPiece, geometryFor, layoutSong, finishLayout, pageSvg, Midi } = window.__bench;
    const data = Uint8Array.from(list);
    const med = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[s.length >> 1]; };
    const time = (run) => {
      const c0 = performance.now();
      run();
      const cold = performance.now() - c0;
      const xs = [];
      for (let i = 0; i < 15; i++) { const t0 = performance.now(); run(); xs.push(performance.now() - t0); }
      return { cold, median: med(xs) };
    };
    let piece = null;
    const read = time(() => { piece = readMidiFile('bench.mid', data).piece; });
    const song = time(() => songFromPiece(piece));
    const tone = time(() => new Midi(data));
    // the whole way from the bytes to the first page of the score drawn in the page
    const geom = geometryFor(1100, 560, 0);
    const opts = { view: 'full', fingering: false, colourNotes: false, staffLetters: false };
    const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
    svg.setAttribute('viewBox', `0 0 ${geom.viewW} ${geom.viewH}`);
    document.body.appendChild(svg);
    // as the page does it: the first page and the system after it laid out and drawn, the rest after that paint
    let laid = null;
    let comp = null;
    const page = time(() => {
      comp = songFromPiece(readMidiFile('bench.mid', data).piece);
      laid = layoutSong(comp, geom, opts, { systems: geom.systems + 1 });
      svg.innerHTML = pageSvg(laid, comp, 0, opts);
      svg.getBBox();
    });
    const rest = time(() => finishLayout(layoutSong(comp, geom, opts, { systems: geom.systems + 1 })));
    const whole = time(() => layoutSong(comp, geom, opts));
    const full = whole.median;
    const firstPage = time(() => layoutSong(comp, geom, opts, { systems: geom.systems + 1 }));
    rest.median -= firstPage.median;
    rest.cold -= firstPage.cold;
    // a page turn over the whole layout: the next page's systems drawn
    const all = layoutSong(comp, geom, opts);
    let turn = 0;
    const turns = time(() => {
      turn = (turn + geom.systems) % all.systems.length;
      svg.innerHTML = pageSvg(all, comp, turn, opts);
      svg.getBBox();
    });
    return { read, song, tone, page, rest, full, turns };
  }, [...bytes]);
  console.log('Chromium, median of 15 after one cold run (cold in brackets):');
  console.log(`  ${'the whole piece'.padEnd(78)} ${fmt(result.read.median).padStart(10)}  (${fmt(result.read.cold)})   goal < ${GOAL_MS} ms with the first page laid out`);
  console.log(`  ${'the piece as a song'.padEnd(78)} ${fmt(result.song.median).padStart(10)}  (${fmt(result.song.cold)})`);
  console.log(`  ${'yardstick: @tonejs/midi parsing the same bytes'.padEnd(78)} ${fmt(result.tone.median).padStart(10)}  (${fmt(result.tone.cold)})`);
  console.log(`  ${'bytes to the first page of the score drawn'.padEnd(78)} ${fmt(result.page.median).padStart(10)}  (${fmt(result.page.cold)})   goal < ${GOAL_MS} ms`);
  for (const list of [colds, warmedColds]) list.sort((a, b) => a - b);
  console.log(`  ${'the same, cold: the first thing a fresh page runs (median of 5 pages, range)'.padEnd(78)} ${fmt(colds[2]).padStart(10)}  (${colds[0].toFixed(0)}–${colds[4].toFixed(0)} ms)   goal < ${GOAL_MS} ms`);
  console.log(`  ${'cold after the head start the page takes while the file chooser is open'.padEnd(78)} ${fmt(warmedColds[2]).padStart(10)}  (${warmedColds[0].toFixed(0)}–${warmedColds[4].toFixed(0)} ms)`);
  console.log(`  ${'then the opening waits for IndexedDB to keep the piece (pieceStore.js addPiece)'.padEnd(78)} ${fmt(storeWait).padStart(10)}`);
  console.log(`  ${'then, after that paint, the rest of the score laid out'.padEnd(78)} ${fmt(result.rest.median).padStart(10)}  (${fmt(result.rest.cold)})   the whole layout at once: ${fmt(result.full)}`);
  console.log(`  ${'a page turn (the next two systems drawn)'.padEnd(78)} ${fmt(result.turns.median).padStart(10)}  (${fmt(result.turns.cold)})   goal < 8 ms`);
} finally {
  await session.close();
}

// ---- the same in WebKitGTK, the engine of the plug-in's window ------------------------------------

// Its MiniBrowser under Xvfb (the packages libwebkit2gtk-4.1-0 and xvfb), not the plug-in itself: the whole
// way to the first page drawn, cold as the first thing a fresh browser runs, and then warm.
const MINI_BROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const xvfb = spawnSync('sh', ['-c', 'command -v xvfb-run'], { encoding: 'utf8' }).stdout.trim();
if (!existsSync(MINI_BROWSER) || !xvfb) {
  console.log('WebKitGTK: not measured (apt-get install libwebkit2gtk-4.1-0 xvfb for its MiniBrowser)');
} else {
  const pageScript = (warm) => build({
    stdin: {
      contents: `
import { readMidiFile } from './pieces/midiFile.js';
import { songFromPiece } from './pieces/pieceSong.js';
import { geometryFor, layoutSong } from './score/scoreLayout.js';
import { pageSvg } from './score/scoreSvg.js';
import { warmReaders } from './app/pieceReaders.js';
(async () => {
  const data = new Uint8Array(await (await fetch('/bench.mid')).arrayBuffer());
  if (${warm}) warmReaders();
  await new Promise((r) => setTimeout(r, 500));
  const geom = geometryFor(1100, 560, 0);
  const opts = { view: 'full', fingering: false, colourNotes: false, staffLetters: false };
  const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
  document.body.appendChild(svg);
  const times = [];
  for (let i = 0; i < (${warm} ? 1 : 12); i++) {
    const t0 = performance.now();
    const comp = songFromPiece(readMidiFile('bench.mid', data).piece);
    svg.innerHTML = pageSvg(layoutSong(comp, geom, opts, { systems: geom.systems + 1 }), comp, 0, opts);
    svg.getBBox();
    times.push(performance.now() - t0);
    await new Promise((r) => setTimeout(r, 20));
  }
  await fetch('/times', { method: 'POST', body: JSON.stringify(times) });
})();`,
      resolveDir: join(here, '..', 'src'), loader: 'js',
    },
    bundle: true, format: 'iife', write: false, logLevel: 'silent',
  }).then((b) => b.outputFiles[0].text);
  // one fresh browser: its times, or null when it gives none within a minute
  const inWebKit = (script) => new Promise((resolve) => {
    let browser = null;
    const done = (times) => {
      clearTimeout(timer);
      server.close();
      try { process.kill(-browser.pid); } catch { /* gone */ }
      resolve(times);
    };
    const timer = setTimeout(() => done(null), 60000);
    const server = createServer((req, res) => {
      if (req.url === '/') { res.setHeader('content-type', 'text/html'); res.end(`<!doctype html><meta charset="utf-8"><body><script>${script}</script></body>`); return; }
      if (req.url === '/bench.mid') { res.end(Buffer.from(bytes)); return; }
      if (req.url !== '/times') { res.statusCode = 404; res.end(); return; }
      let body = '';
      req.on('data', (c) => { body += c; });
      req.on('end', () => { res.end(); done(JSON.parse(body)); });
    }).listen(0, '127.0.0.1', () => {
      browser = spawn(xvfb, ['-a', MINI_BROWSER, `http://127.0.0.1:${server.address().port}/`], { detached: true, stdio: 'ignore' });
    });
  });
  const [cold, warmed] = [await pageScript(false), await pageScript(true)];
  const colds = [];
  const heads = [];
  let warmTimes = [];
  for (let k = 0; k < 3; k++) {
    const t = await inWebKit(cold);
    if (t) { colds.push(t[0]); warmTimes.push(...t.slice(2)); }
    const w = await inWebKit(warmed);
    if (w) heads.push(w[0]);
  }
  if (!colds.length) console.log('WebKitGTK: its MiniBrowser gave no figures');
  else {
    const range = (xs) => `${Math.min(...xs).toFixed(0)}–${Math.max(...xs).toFixed(0)} ms`;
    console.log('WebKitGTK (MiniBrowser under Xvfb, not the plug-in itself):');
    console.log(`  ${'bytes to the first page of the score drawn, median of 10 after two'.padEnd(78)} ${fmt(median(warmTimes)).padStart(10)}   goal < ${GOAL_MS} ms`);
    console.log(`  ${'the same, cold: the first thing a fresh browser runs (median of 3, range)'.padEnd(78)} ${fmt(median(colds)).padStart(10)}  (${range(colds)})   goal < ${GOAL_MS} ms`);
    if (heads.length) console.log(`  ${'cold after the head start the page takes while the file chooser is open'.padEnd(78)} ${fmt(median(heads)).padStart(10)}  (${range(heads)})`);
  }
}

// ---- MuseScore 3 importing the same file, start-up included ---------------------------------------

const mscore = spawnSync('sh', ['-c', 'command -v mscore3'], { encoding: 'utf8' }).stdout.trim();
if (!mscore) {
  console.log('MuseScore 3: not installed (apt-get install musescore3 to measure it beside)');
} else {
  const dir = join(tmpdir(), `midi-bench-${process.pid}`);
  mkdirSync(dir, { recursive: true });
  const file = join(dir, 'bench.mid');
  const tiny = join(dir, 'tiny.mid');
  writeFileSync(file, bytes);
  writeFileSync(tiny, midiFile({ format: 0 }, track(note(0, 60, 480))));
  const env = { ...process.env, QT_QPA_PLATFORM: 'offscreen' };
  const run = (input) => {
    const t0 = performance.now();
    execFileSync(mscore, ['-o', join(dir, 'out.musicxml'), input], { env, stdio: 'ignore', timeout: 120000 });
    return performance.now() - t0;
  };
  run(tiny); // the first start reads its settings
  const whole = median([run(file), run(file), run(file)]);
  const start = median([run(tiny), run(tiny), run(tiny)]);
  console.log(`MuseScore 3 (${mscore} -o out.musicxml bench.mid), start-up included: ${fmt(whole)}; a one-note file, about its start-up alone: ${fmt(start)}`);
  rmSync(dir, { recursive: true, force: true });
}

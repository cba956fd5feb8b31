// How fast a long piece comes up and plays on the built page, beside two other engravers in the same run:
// a 200-bar piano part of about 3,000 notes chosen through the page's file chooser (#songFile) until its
// first page is drawn; a page turn of its score; songFrame over a written piece of 6,000 hits. Beside them,
// Verovio reading the same MusicXML, laying it out and writing its first page as SVG (Node), and
// OpenSheetMusicDisplay loading and drawing the same file in the same Chromium (its bundled build on a
// blank page). Prints medians, goals and the machine's load; asserts nothing.
//
//   node web/build.mjs && node web/bench/piece-page.bench.mjs
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir, loadavg, cpus } from 'node:os';
import { dirname, join } from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';
import createVerovioModule from 'verovio/wasm';
import { VerovioToolkit } from 'verovio/esm';
import { bigPieceXml } from './piece-xml.mjs';
import { startSession } from '../test/browser/harness.js';

const here = dirname(fileURLToPath(import.meta.url));
const src = join(here, '..', 'src');
const require = createRequire(import.meta.url);
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[s.length >> 1]; };

const text = bigPieceXml(200);
const dir = mkdtempSync(join(tmpdir(), 'kvt-piece-'));
const file = join(dir, 'long-piece.musicxml');
writeFileSync(file, text);

// ---- ours: the file chosen, to its first page drawn, on the built page ------------------------------

/** Times one opening: from the chooser's change event (caught first, on the window) to the piece's page in #staff. */
async function openTimed(page, id) {
  await page.evaluate((id) => {
    window.__open = new Promise((resolve) => {
      let chosen = 0;
      window.addEventListener('change', (e) => { if (e.target.id === 'songFile') chosen = performance.now(); }, { capture: true, once: true });
      const staff = document.getElementById('staff');
      const seen = new MutationObserver(() => {
        if (!chosen || !window.S.level || window.S.level.id !== id || !staff.querySelector('[data-hit]')) return;
        seen.disconnect();
        const drawn = performance.now();
        requestAnimationFrame(() => resolve({ drawn: drawn - chosen, frame: performance.now() - chosen }));
      });
      seen.observe(staff, { childList: true, subtree: true });
    });
  }, id);
  await page.setInputFiles('#songFile', file);
  return page.evaluate(() => window.__open);
}

// The score and the play-along bundled on their own, to time a page turn and a frame without the page's own loop.
const bundleOf = (contents, plugins = []) => build({
  stdin: { contents, resolveDir: src, loader: 'js' }, bundle: true, format: 'iife', write: false, logLevel: 'silent', plugins,
}).then((b) => b.outputFiles[0].text);
const scoreBundle = await bundleOf(`
import { S } from './core/state.js';
import { SONG } from './songs/songclock.js';
import { readMusicXml } from './pieces/musicxml.js';
import { songFromPiece } from './pieces/pieceSong.js';
import { drawScore, renderPage, SCORE } from './score/score.js';
window.__bench = { S, SONG, readMusicXml, songFromPiece, drawScore, renderPage, SCORE };
`);
const noScore = {
  name: 'no-score',
  setup(b) {
    b.onResolve({ filter: /\/score\.js$/ }, () => ({ path: 'score', namespace: 'no-score' }));
    b.onLoad({ filter: /.*/, namespace: 'no-score' }, () => ({
      contents: ['scoreReset', 'drawScore', 'redrawScore', 'drawLiveNotes', 'paintHit', 'paintHitNote', 'scoreGeometry', 'watchScoreSize', 'shadeBars', 'onScoreLaidOut']
        .map((n) => `export function ${n}() {}`).join('\n') + '\nexport const SCORE = {};',
    }));
  },
};
const frameBundle = await bundleOf(`
import { S } from './core/state.js';
import { SONG, songLoad, songPlay, songFrame, songNote } from './playalong/songs.js';
import { pageTimeOf } from './songs/songclock.js';
import { longPiece } from '../bench/piece-gen.mjs';
window.__bench = { S, SONG, songLoad, songPlay, songFrame, songNote, pageTimeOf, longPiece };
`, [noScore]);

// ---- OpenSheetMusicDisplay: its bundled build on a blank page of its own -----------------------------

const osmdJs = readFileSync(require.resolve('opensheetmusicdisplay/build/opensheetmusicdisplay.min.js'));
const osmdVersion = JSON.parse(readFileSync(require.resolve('opensheetmusicdisplay/package.json'), 'utf8')).version;
const blank = createServer((req, res) => {
  if (req.url === '/osmd.js') res.writeHead(200, { 'content-type': 'text/javascript' }).end(osmdJs);
  else if (req.url === '/piece.musicxml') res.writeHead(200, { 'content-type': 'application/xml' }).end(text);
  else res.writeHead(200, { 'content-type': 'text/html' }).end('<!doctype html><meta charset="utf-8"><body style="margin:0;background:#fff"><div id="osmd" style="width:1280px"></div><script src="/osmd.js"></script>');
});
await new Promise((resolve) => blank.listen(0, '127.0.0.1', resolve));
const blankUrl = `http://127.0.0.1:${blank.address().port}/`;

const t = await startSession();
let ours;
let turn;
let frame;
let osmd;
try {
  // Opening: the built page in Songs mode, each round a fresh piece under the next id.
  const page = await t.open({ width: 1280, height: 800, storage: { 'kvt.mode': '"song"', 'kvt.settings': { sound: false }, 'kvt.song': { metronome: false } } });
  await page.evaluate(() => document.getElementById('overlay')?.remove());
  const opens = [];
  for (let round = 1; round <= 12; round++) opens.push(await openTimed(page, 'p:' + round));
  const counted = opens.slice(2); // the first two warm the page's code up
  const firstPage = await page.evaluate(() => ({
    bars: new Set([...document.querySelectorAll('#staff [data-hit]')].map((e) => SONG.comp.hits[Number(e.dataset.hit)]?.bar)).size,
    hits: SONG.comp.hits.length,
  }));
  ours = { drawn: median(counted.map((o) => o.drawn)), frame: median(counted.map((o) => o.frame)), ...firstPage };

  // A page turn: the score's next systems drawn into #staff, turning back and forth through the piece.
  const scorePage = await t.open({ width: 1280, height: 800, storage: { 'kvt.mode': '"song"', 'kvt.settings': { sound: false } } });
  await scorePage.evaluate(() => document.getElementById('overlay')?.remove());
  await scorePage.evaluate(scoreBundle); // evaluated: the page's policy refuses inline scripts not its own
  turn = await scorePage.evaluate((text) => {
    const { S, SONG, readMusicXml, songFromPiece, drawScore, renderPage, SCORE } = window.__bench;
    S.mode = 'song';
    SONG.comp = songFromPiece(readMusicXml(text).piece);
    drawScore(0);
    const systems = SCORE.layout.systems.length;
    const per = [];
    for (let k = 0; k < 60; k++) {
      const first = (k * 2) % (systems - 2);
      const t0 = performance.now();
      renderPage(first);
      per.push(performance.now() - t0);
    }
    return { ms: [...per.slice(10)].sort((a, b) => a - b)[25], systems };
  }, text);

  // songFrame: the written piece of 6,000 hits played right, frames timed in batches (the page clock is coarse).
  const framePage = await t.open({ storage: { 'kvt.mode': '"mirror"', 'kvt.settings': { keyboardSize: 88, sound: false } } });
  await framePage.evaluate(frameBundle);
  frame = await framePage.evaluate(() => {
    const { S, SONG, songLoad, songPlay, songFrame, songNote, pageTimeOf, longPiece } = window.__bench;
    S.mode = 'song';
    const piece = longPiece();
    songLoad({ id: 'p:bench', name: piece.title, compile: () => piece });
    Object.assign(S.song, { guide: true, metronome: true, keys: true, tempo: 100 });
    songPlay();
    const hits = SONG.comp.hits;
    const per = [];
    let struck = 0;
    while (SONG.running) {
      const t0 = performance.now();
      for (let i = 0; i < 20 && SONG.running; i++) {
        SONG.startClock -= 1000 / 60;
        songFrame();
        for (const now = performance.now(); struck < hits.length && pageTimeOf(hits[struck].beat) <= now; struck++) {
          const h = hits[struck];
          const at = pageTimeOf(h.beat);
          for (const n of [...h.rhMidi, ...h.lhMidi]) songNote(n, true, at);
          for (const n of [...h.rhMidi, ...h.lhMidi]) songNote(n, false, at + 50);
        }
      }
      per.push((performance.now() - t0) / 20);
    }
    const sorted = [...per].sort((a, b) => a - b);
    return { hits: hits.length, median: sorted[sorted.length >> 1] };
  });

  // OpenSheetMusicDisplay: the same file loaded and drawn, the whole piece and only as many bars as our first page.
  const context = await t.browser.newContext({ viewport: { width: 1280, height: 800 } });
  const op = await context.newPage();
  await op.goto(blankUrl);
  await op.waitForFunction(() => window.opensheetmusicdisplay);
  osmd = await op.evaluate(async (bars) => {
    const text = await (await fetch('/piece.musicxml')).text();
    const host = document.getElementById('osmd');
    const once = async (opts) => {
      host.innerHTML = '';
      const t0 = performance.now();
      const o = new window.opensheetmusicdisplay.OpenSheetMusicDisplay(host, { autoResize: false, backend: 'svg', drawTitle: true, ...opts });
      await o.load(text);
      o.render();
      return performance.now() - t0;
    };
    const timed = async (opts, rounds) => {
      await once(opts);
      const per = [];
      for (let i = 0; i < rounds; i++) per.push(await once(opts));
      return per.sort((a, b) => a - b)[per.length >> 1];
    };
    return { firstPage: await timed({ drawUpToMeasureNumber: bars }, 5), whole: await timed({}, 3) };
  }, ours.bars);
  await context.close();
} finally {
  await t.close();
  blank.close();
  rmSync(dir, { recursive: true, force: true });
}

// ---- Verovio in Node: read, lay out, the first page as SVG ---------------------------------------------

const tk = new VerovioToolkit(await createVerovioModule());
tk.setOptions({ pageWidth: 1800, adjustPageHeight: true, scale: 50, header: 'none', footer: 'none', svgViewBox: true });
const verovioRounds = [];
for (let i = 0; i < 6; i++) {
  const t0 = performance.now();
  tk.loadData(text);
  tk.renderToSVG(1);
  verovioRounds.push(performance.now() - t0);
}
const verovio = median(verovioRounds.slice(1));

const f = (ms, d = 1) => ms.toFixed(d).padStart(8) + ' ms';
const x = (them) => (them / ours.drawn).toFixed(1) + '×';
console.log(`load average ${loadavg().map((l) => l.toFixed(1)).join(' ')} on ${cpus().length} cores; Verovio ${tk.getVersion()}, OpenSheetMusicDisplay ${osmdVersion}`);
console.log(`the piece: 200 bars, ${(text.length / 1024).toFixed(0)} KB of MusicXML, ${ours.hits} hits; its first page ${ours.bars} bars`);
console.log(`file chosen to first page drawn  ${f(ours.drawn)}   goal < 150 ms, ≥ 3× faster than both below: ${x(verovio)} Verovio, ${x(osmd.firstPage)} OSMD (next frame ${f(ours.frame).trim()})`);
console.log(`page turn (renderPage)           ${f(turn.ms, 2)}   goal < 8 ms (${turn.systems} systems)`);
console.log(`songFrame, ${frame.hits} hits          ${f(frame.median, 3)}   goal < 0.3 ms (median per frame, played right, no score drawing)`);
console.log(`Verovio: loadData + renderToSVG(1) ${f(verovio)}   (Node: read, lay out the whole piece, first page as SVG)`);
console.log(`OSMD: load + render, first ${ours.bars} bars ${f(osmd.firstPage)}   (Chromium; the whole piece ${f(osmd.whole).trim()})`);

// How long reading a piece takes: a 200-bar piano part of about 3,000 notes (a real score's
// bars, repeated), read from MusicXML text and from its .mxl in headless Chromium, turned into
// a song; the same read on the browser's own DOMParser (what the scanner saves); and beside it,
// in Node, ours and Verovio reading the same MusicXML (its read, which also lays the score out,
// and its first page as SVG). Prints medians and the goal; asserts nothing.
//
//   node web/build.mjs && node web/bench/piece.bench.mjs
import { dirname, join } from 'node:path';
import { loadavg, cpus } from 'node:os';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';
import { zipSync, strToU8 } from 'fflate';
import { DOMParser } from '@xmldom/xmldom';
import createVerovioModule from 'verovio/wasm';
import { VerovioToolkit } from 'verovio/esm';
import { readMusicXml } from '../src/pieces/musicxml.js';
import { bigPieceXml } from './piece-xml.mjs';
import { startSession } from '../test/browser/harness.js';

const here = dirname(fileURLToPath(import.meta.url));
const BARS = 200;

const text = bigPieceXml(BARS);
const CONTAINER = '<?xml version="1.0" encoding="UTF-8"?><container><rootfiles><rootfile full-path="score.xml"/></rootfiles></container>';
const mxl = zipSync({ 'META-INF/container.xml': strToU8(CONTAINER), 'score.xml': strToU8(text) });
const checked = readMusicXml(text, { DOMParser });
if (checked.error) throw new Error(checked.error);
const part = checked.piece.parts[0];

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[s.length >> 1]; };
function timed(run, rounds = 20) {
  for (let i = 0; i < 3; i++) run();
  const per = [];
  for (let i = 0; i < rounds; i++) {
    const t0 = performance.now();
    run();
    per.push(performance.now() - t0);
  }
  return median(per);
}

// ---- ours in Chromium -----------------------------------------------------------------------------

const entry = `
import { readMusicXml } from './pieces/musicxml.js';
import { readPieceFile } from './pieces/openPiece.js';
import { songFromPiece } from './pieces/pieceSong.js';
window.__bench = { readMusicXml, readPieceFile, songFromPiece };
`;
const bundle = await build({
  stdin: { contents: entry, resolveDir: join(here, '..', 'src'), loader: 'js' },
  bundle: true, format: 'iife', write: false, logLevel: 'silent',
});

const t = await startSession();
let inPage;
try {
  const page = await t.open({ width: 1280, height: 800, storage: { 'kvt.mode': '"mirror"' } });
  await page.evaluate(bundle.outputFiles[0].text);
  inPage = await page.evaluate(({ text, mxl }) => {
    const { readMusicXml, readPieceFile, songFromPiece } = window.__bench;
    const bytes = new Uint8Array(mxl);
    const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[s.length >> 1]; };
    const timed = (run, rounds = 30) => {
      for (let i = 0; i < 5; i++) run();
      const per = [];
      for (let i = 0; i < rounds; i++) {
        const t0 = performance.now();
        run();
        per.push(performance.now() - t0);
      }
      return median(per);
    };
    const { piece } = readMusicXml(text);
    return {
      readMs: timed(() => readMusicXml(text)),
      withDomMs: timed(() => readMusicXml(text, { DOMParser }), 10),
      domOnlyMs: timed(() => new DOMParser().parseFromString(text, 'application/xml'), 10),
      fileMs: timed(() => readPieceFile('big.mxl', bytes)),
      songMs: timed(() => songFromPiece(piece)),
      hits: songFromPiece(piece).hits.length,
    };
  }, { text, mxl: [...mxl] });
} finally {
  await t.close();
}

// ---- ours in Node (xmldom's parser, slower than a browser's) and Verovio -------------------------

const nodeRead = timed(() => readMusicXml(text));
const nodeXmldom = timed(() => readMusicXml(text, { DOMParser }), 10);
const tk = new VerovioToolkit(await createVerovioModule());
tk.setOptions({ pageWidth: 1800, adjustPageHeight: true, scale: 50, header: 'none', footer: 'none', svgViewBox: true });
const verovioRead = timed(() => tk.loadData(text), 5);
tk.loadData(text);
const verovioPage = timed(() => tk.renderToSVG(1), 5);

const f = (ms) => ms.toFixed(1).padStart(7) + ' ms';
console.log(`load average ${loadavg()[0].toFixed(1)} on ${cpus().length} cores; Verovio ${tk.getVersion()}`);
console.log(`the piece: ${part.measures.length} bars, ${part.noteCount} notes, ${(text.length / 1024).toFixed(0)} KB of MusicXML (${(mxl.length / 1024).toFixed(0)} KB as .mxl), ${inPage.hits} hits`);
console.log(`Chromium: readMusicXml, text to piece    ${f(inPage.readMs)}   goal < 60 ms`);
console.log(`Chromium: readPieceFile, .mxl to piece   ${f(inPage.fileMs)}`);
console.log(`Chromium: songFromPiece                  ${f(inPage.songMs)}`);
console.log(`Chromium: readMusicXml on the page's DOM ${f(inPage.withDomMs)}   (its DOMParser alone ${f(inPage.domOnlyMs).trim()})`);
console.log(`Node: readMusicXml                       ${f(nodeRead)}   (on xmldom's DOM ${f(nodeXmldom).trim()})`);
console.log(`Node: Verovio loadData (read, lay out)   ${f(verovioRead)}   ${(verovioRead / nodeRead).toFixed(0)}× ours in Node`);
console.log(`Node: Verovio renderToSVG, first page    ${f(verovioPage)}`);

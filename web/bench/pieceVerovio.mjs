// The score of a piece beside Verovio's engraving of the same MusicXML: for each
// fixture piece (and the public-domain scores given as arguments) the first page
// of this score (the piece's keyboard part) above Verovio's first page (every
// part it reads), in one picture per file in test-output/, with the time each
// takes from the file's text to its first page's SVG. Asserts nothing.
//
//   node web/bench/pieceVerovio.mjs [more.mxl …]
import { readFileSync, readdirSync, mkdirSync } from 'node:fs';
import { dirname, join, basename } from 'node:path';
import { loadavg } from 'node:os';
import { fileURLToPath } from 'node:url';
import { DOMParser } from '@xmldom/xmldom';
import createVerovioModule from 'verovio/wasm';
import { VerovioToolkit } from 'verovio/esm';
import { readPieceFile } from '../src/pieces/openPiece.js';
import { songFromPiece } from '../src/pieces/pieceSong.js';
import { geometryFor, layoutSong } from '../src/score/scoreLayout.js';
import { pageSvg } from '../src/score/scoreSvg.js';
import { launchBrowser, outputDir } from '../test/browser/harness.js';

const here = dirname(fileURLToPath(import.meta.url));
const fixtures = join(here, '..', 'test', 'fixtures', 'pieces');
const files = [
  ...readdirSync(fixtures).filter((f) => /\.(musicxml|xml|mxl)$/.test(f)).map((f) => join(fixtures, f)),
  ...process.argv.slice(2),
];
const OPTS = { view: 'full', fingering: true, colourNotes: false, staffLetters: false };
const geom = geometryFor(1100, 560, 0);
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[s.length >> 1]; };
const timed = (run, rounds = 15) => {
  run();
  const per = [];
  for (let i = 0; i < rounds; i++) { const t0 = performance.now(); run(); per.push(performance.now() - t0); }
  return median(per);
};

const tk = new VerovioToolkit(await createVerovioModule());
tk.setOptions({ pageWidth: 2200, pageHeight: 1400, scale: 40, header: 'auto', footer: 'none', svgViewBox: true, adjustPageHeight: true });
console.log(`load ${loadavg()[0].toFixed(2)} (1 min), Verovio ${tk.getVersion()}`);

const drawn = [];
for (const file of files) {
  const bytes = new Uint8Array(readFileSync(file));
  const ours = () => {
    const { piece } = readPieceFile(basename(file), bytes, { DOMParser });
    const comp = songFromPiece(piece, {});
    return pageSvg(layoutSong(comp, geom, OPTS), comp, 0, OPTS);
  };
  const theirs = () => {
    if (file.endsWith('.mxl')) tk.loadZipDataBuffer(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength));
    else tk.loadData(new TextDecoder().decode(bytes));
    return tk.renderToSVG(1);
  };
  const oursMs = timed(ours);
  const theirsMs = timed(theirs);
  drawn.push({ name: basename(file), ours: ours(), verovio: theirs() });
  console.log(`  ${basename(file).padEnd(40)} ours ${oursMs.toFixed(1).padStart(6)} ms   Verovio ${theirsMs.toFixed(1).padStart(6)} ms   (file to first page)`);
}

const font = readFileSync(join(here, '..', '..', 'node_modules', '@vexflow-fonts', 'bravura', 'bravura.woff2')).toString('base64');
const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1120, height: 900 } });
  const out = join(outputDir, 'verovio-pieces');
  mkdirSync(out, { recursive: true });
  for (const d of drawn) {
    await page.setContent(`<style>@font-face{font-family:Bravura;src:url(data:font/woff2;base64,${font})}
      :root{--muted:#8b93a7;--accent:#4c8eda;--bad:#ff5c5c}
      body{margin:0;background:#444;font-family:system-ui,sans-serif}.bravura{font-family:Bravura}
      .ours{background:#161a23;color:#e8eaf0}.ours svg{display:block;width:1100px}
      .theirs{background:#fff;margin-top:6px}.theirs svg{display:block;width:1100px;height:auto}
      p{font:14px sans-serif;color:#eee;margin:0;padding:4px 8px}</style>
      <p>${d.name}: this score (above, the keyboard part), Verovio from the same file (below)</p>
      <div class="ours"><svg viewBox="0 0 ${geom.viewW} ${geom.viewH}">${d.ours}</svg></div>
      <div class="theirs">${d.verovio}</div>`);
    await page.evaluate(() => document.fonts.load('40px Bravura'));
    const file = join(out, d.name.replace(/\.\w+$/, '.png'));
    await page.screenshot({ path: file, fullPage: true });
    console.log(`  picture: ${file}`);
  }
} finally {
  await browser.close();
}

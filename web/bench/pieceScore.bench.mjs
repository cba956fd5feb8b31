// How long the score of a piece takes in headless Chromium: a 200-bar piece of
// about 3,000 notes (two voices in places, ties, slurs, triplets, grace notes,
// key and meter changes) laid out and its first page drawn into an SVG element,
// then a page turn (the next page's systems drawn). Prints medians beside the
// goals; asserts nothing.
//
//   node web/build.mjs && node web/bench/pieceScore.bench.mjs
import { build } from 'esbuild';
import { dirname, join } from 'node:path';
import { loadavg, cpus } from 'node:os';
import { fileURLToPath } from 'node:url';
import { startSession } from '../test/browser/harness.js';

const here = dirname(fileURLToPath(import.meta.url));

const entry = `
import { geometryFor, layoutSong } from './score/scoreLayout.js';
import { pageSvg } from './score/scoreSvg.js';
import { pieceSong } from '../test/unit/score-piece.js';
window.__bench = { geometryFor, layoutSong, pageSvg, pieceSong };
`;
const bundle = await build({
  stdin: { contents: entry, resolveDir: join(here, '..', 'src'), loader: 'js' },
  bundle: true, format: 'iife', write: false, logLevel: 'silent',
});

/** Bars of a long piece, in the fixtures' notation: the same few figures in turn, moved about the keyboard. */
function longPiece(count) {
  const melody = ['C5', 'D5', 'E5', 'F5', 'G5', 'A5', 'B5', 'C6', 'B5', 'A5', 'G5', 'F5', 'E5', 'D5'];
  const bass = [['C3', 'G3'], ['F2', 'C3'], ['G2', 'D3'], ['A2', 'E3']];
  const bars = [];
  for (let b = 0; b < count; b++) {
    const at = (k) => melody[(b * 3 + k) % melody.length];
    const [lo, hi] = bass[b % bass.length];
    const chord = `[${lo} ${hi}]q`;
    let rh;
    switch (b % 5) {
      case 0: rh = [`${at(0)}e( ${at(1)}e ${at(2)}e ${at(3)}e ${at(4)}e ${at(5)}e ${at(6)}e ${at(7)}e)`]; break;
      case 1: rh = [`${at(0)}q ${at(1)}q ${at(2)}h~`, `${at(3).replace(/\d/, '4')}h ${at(4).replace(/\d/, '4')}h`]; break;
      case 2: rh = [`${at(2)}q 3{ ${at(3)}e ${at(4)}e ${at(5)}e } g/${at(7)}e ${at(6)}q ${at(7)}s ${at(6)}s ${at(5)}s ${at(4)}s`]; break;
      case 3: rh = [`[${at(0)} ${at(2)}]q. ${at(3)}e ${at(4)}q ${at(5)}e ${at(6)}e`]; break;
      default: rh = [`${at(1)}e ${at(2)}e ${at(3)}e ${at(4)}e ${at(5)}h`];
    }
    bars.push({ rh, lh: [`${chord} ${chord} ${chord} ${chord}`], ...(b === 100 ? { key: -2 } : {}) });
  }
  return bars;
}

const t = await startSession();
try {
  const page = await t.open({ width: 1280, height: 800, storage: { 'kvt.mode': '"mirror"' } });
  await page.evaluate(() => document.getElementById('overlay')?.remove());
  await page.evaluate(bundle.outputFiles[0].text);
  await page.evaluate(() => document.fonts.ready);
  const result = await page.evaluate((bars) => {
    const { geometryFor, layoutSong, pageSvg, pieceSong } = window.__bench;
    const comp = pieceSong({ title: 'Long Piece', bars });
    const notes = comp.events.treble.concat(comp.events.bass).reduce((n, ev) => n + ev.notes.length, 0);
    const geom = geometryFor(1100, 560, 0);
    const opts = { view: 'full', fingering: true, colourNotes: false, staffLetters: false };
    const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[s.length >> 1]; };
    function measure(run, { batches = 30, size = 3, warm = 5 } = {}) {
      for (let i = 0; i < warm; i++) run(i);
      const per = [];
      for (let b = 0; b < batches; b++) {
        const t0 = performance.now();
        for (let i = 0; i < size; i++) run(i);
        per.push((performance.now() - t0) / size);
      }
      return median(per);
    }
    const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
    svg.setAttribute('viewBox', `0 0 ${geom.viewW} ${geom.viewH}`);
    svg.style.cssText = 'position:absolute;left:0;top:0;width:1100px';
    document.body.appendChild(svg);
    const first = measure(() => { const l = layoutSong(comp, geom, opts); svg.innerHTML = pageSvg(l, comp, 0, opts); svg.getBBox(); });
    const layout = layoutSong(comp, geom, opts);
    const layoutMs = measure(() => layoutSong(comp, geom, opts));
    const pages = layout.systems.length - geom.systems;
    const turn = measure((i) => { svg.innerHTML = pageSvg(layout, comp, 1 + (i % pages), opts); svg.getBBox(); }, { batches: 40, size: 5, warm: 10 });
    return { bars: comp.bars.length, notes, systems: layout.systems.length, first, layoutMs, turn };
  }, longPiece(200));
  const f = (ms) => ms.toFixed(2).padStart(7) + ' ms';
  console.log(`load average ${loadavg()[0].toFixed(1)} on ${cpus().length} cores`);
  console.log(`piece: ${result.bars} bars, ${result.notes} notes, ${result.systems} systems`);
  console.log(`layoutSong, whole piece            ${f(result.layoutMs)}`);
  console.log(`layout + first page into SVG       ${f(result.first)}   goal < 150 ms from the file (this is the score's share)`);
  console.log(`page turn (next page into SVG)     ${f(result.turn)}   goal < 8 ms`);
} finally {
  await t.close();
}

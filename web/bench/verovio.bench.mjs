// A yardstick for the song score: Verovio engraves the same notes (the pieces our
// layout sets, written out as MEI with the same systems) for the built-in chart's
// first page and the accidentals fixture. Prints Verovio's time per page beside
// ours in the same Node process, and writes a picture with both drawings, one
// above the other, to test-output/ for a person to compare. Asserts nothing.
//
//   node web/build.mjs && node web/bench/verovio.bench.mjs
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { loadavg } from 'node:os';
import { fileURLToPath } from 'node:url';
import createVerovioModule from 'verovio/wasm';
import { VerovioToolkit } from 'verovio/esm';
import { SONGS } from '../src/songs/charts.js';
import { compileSong } from '../src/songs/compile.js';
import { KEYS } from '../src/core/theory.js';
import { geometryFor, layoutSong } from '../src/score/scoreLayout.js';
import { pageSvg } from '../src/score/scoreSvg.js';
import { ENGRAVING_CASES } from '../test/fixtures/engraving.js';
import { startSession, outputDir } from '../test/browser/harness.js';

const here = dirname(fileURLToPath(import.meta.url));
const OPTS = { view: 'full', fingering: false, colourNotes: false, staffLetters: false };

// ---- our pieces as MEI ------------------------------------------------------------

const MEI_DUR = (p) => (p.base === 4 ? '1' : p.base === 2 ? '2' : p.flag === 0.25 ? '16' : p.flag === 0.5 ? '8' : '4');
const ACCID = { '-1': 'f', 0: 'n', 1: 's' };
const esc = (s) => String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;');

function noteXml(head, tie) {
  const shown = head.acc !== null && head.acc !== undefined ? ` accid="${ACCID[head.acc]}"` : '';
  const sounding = ` accid.ges="${ACCID[head.sp.acc] ?? 'n'}"`;
  return `<note pname="${head.sp.letter.toLowerCase()}" oct="${head.sp.oct}"${shown}${sounding}${tie}/>`;
}

/** One staff's pieces of one bar as an MEI layer: rests, notes and chords with their beams and ties. */
function layerXml(pieces) {
  let out = '';
  let openBeam = null;
  pieces.forEach((p, i) => {
    if (openBeam !== null && p.beam !== openBeam) { out += '</beam>'; openBeam = null; }
    if (p.beam && p.beam !== openBeam) { out += '<beam>'; openBeam = p.beam; }
    const dur = ` dur="${MEI_DUR(p)}"` + (p.dots ? ` dots="${p.dots}"` : '');
    if (p.rest) {
      out += p.whole ? '<mRest/>' : `<rest${dur}/>`;
      return;
    }
    const next = pieces[i + 1];
    const tie = (p.tieTo ? (next && next.tieTo ? 'm' : 't') : '') || (next && next.tieTo ? 'i' : '');
    const tieAttr = tie ? ` tie="${tie}"` : '';
    const stem = p.stem ? ` stem.dir="${p.stem}"` : '';
    out += p.heads.length === 1
      ? noteXml(p.heads[0], tieAttr).replace('<note ', `<note${dur}${stem} `)
      : `<chord${dur}${stem}>${p.heads.map((h) => noteXml(h, tieAttr)).join('')}</chord>`;
  });
  if (openBeam !== null) out += '</beam>';
  return out;
}

/** The systems of one page as an MEI document, broken where our layout breaks them. */
function pageMei(layout, comp, systems) {
  const n = KEYS[comp.song.key] || 0;
  const sig = n > 0 ? `${n}s` : n < 0 ? `${-n}f` : '0';
  let measures = '';
  for (const sys of systems) {
    for (const bl of sys.bars) {
      const harm = (bl.chords || []).map((c) =>
        `<harm staff="1" tstamp="${c.beat - bl.bar.beat + 1}">${esc(c.display)}</harm>`).join('');
      measures += `<measure n="${bl.bar.n}"><staff n="1"><layer n="1">${layerXml(bl.staves.treble)}</layer></staff>` +
        `<staff n="2"><layer n="1">${layerXml(bl.staves.bass)}</layer></staff>${harm}</measure>`;
    }
    measures += '<sb/>';
  }
  return `<?xml version="1.0" encoding="UTF-8"?><mei xmlns="http://www.music-encoding.org/ns/mei" meiversion="5.0">
<meiHead><fileDesc><titleStmt><title>${esc(comp.song.title)}</title></titleStmt><pubStmt/></fileDesc></meiHead>
<music><body><mdiv><score><scoreDef key.sig="${sig}" meter.count="${comp.bpb}" meter.unit="4"><staffGrp symbol="brace" bar.thru="true">
<staffDef n="1" lines="5" clef.shape="G" clef.line="2"/><staffDef n="2" lines="5" clef.shape="F" clef.line="4"/>
</staffGrp></scoreDef><section>${measures}</section></score></mdiv></body></music></mei>`;
}

// ---- the pages ---------------------------------------------------------------------

function pages() {
  const chart = SONGS[0];
  const v = Object.values(chart.versions).find((x) => x.pattern === 'eighths');
  const builtIn = compileSong(chart, v);
  const fixture = ENGRAVING_CASES.accidentals;
  return [
    { name: 'built-in chart, first page (eighths)', comp: builtIn, geom: geometryFor(900, 560, 0) },
    { name: 'accidentals fixture', comp: fixture.comp, geom: geometryFor(...fixture.geom) },
  ].map((pg) => {
    const layout = layoutSong(pg.comp, pg.geom, OPTS);
    const systems = layout.systems.slice(0, pg.geom.systems);
    return { ...pg, layout, systems, mei: pageMei(layout, pg.comp, systems) };
  });
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[s.length >> 1]; };
function timed(run, rounds = 30) {
  for (let i = 0; i < 3; i++) run();
  const per = [];
  for (let i = 0; i < rounds; i++) {
    const t0 = performance.now();
    run();
    per.push(performance.now() - t0);
  }
  return median(per);
}

const tk = new VerovioToolkit(await createVerovioModule());
tk.setOptions({
  breaks: 'encoded', pageWidth: 1800, adjustPageHeight: true, scale: 50, header: 'none', footer: 'none',
  svgViewBox: true, svgRemoveXlink: true,
});

console.log(`load ${loadavg()[0].toFixed(2)} (1 min), Node ${process.versions.node}, Verovio ${tk.getVersion()}`);
const drawn = [];
for (const pg of pages()) {
  const whole = timed(() => pageSvg(layoutSong(pg.comp, pg.geom, OPTS), pg.comp, 0, OPTS));
  const pageOnly = timed(() => pageSvg(pg.layout, pg.comp, 0, OPTS));
  const theirs = timed(() => { tk.loadData(pg.mei); tk.renderToSVG(1); });
  tk.loadData(pg.mei);
  drawn.push({ name: pg.name, ours: pageSvg(pg.layout, pg.comp, 0, OPTS), geom: pg.geom, verovio: tk.renderToSVG(1) });
  console.log(`  ${pg.name} (${pg.comp.bars.length} bars in all): ours, every bar laid out and this page drawn ` +
    `${whole.toFixed(2)} ms, this page drawn ${pageOnly.toFixed(2)} ms; Verovio, this page's bars only ` +
    `(read MEI, engrave, SVG) ${theirs.toFixed(2)} ms`);
}

// ---- the picture: ours on the page's own style, Verovio's below on white ------------------

const t = await startSession();
try {
  const page = await t.open({ width: 1000, height: 1400, storage: { 'kvt.mode': '"mirror"' } });
  await page.evaluate(() => document.getElementById('overlay')?.remove());
  await page.evaluate(() => document.fonts.ready);
  mkdirSync(outputDir, { recursive: true });
  // Verovio's drawing on a blank page of its own: the trainer's style sheet is not for it.
  const blank = await page.context().newPage();
  for (const [i, d] of drawn.entries()) {
    const ours = await page.evaluate(({ svg, w, h }) => {
      document.body.innerHTML = '';
      document.body.style.cssText = 'margin:0;background:#0f1117';
      const a = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
      a.setAttribute('viewBox', `0 0 ${w} ${h}`);
      a.style.cssText = 'display:block;width:900px';
      a.innerHTML = svg;
      document.body.append(a);
      return true;
    }, { svg: d.ours, w: d.geom.viewW, h: d.geom.viewH }) && await page.locator('body > svg').screenshot();
    await blank.setContent(`<body style="margin:0;background:#fff"><div style="width:900px">${d.verovio}</div></body>`);
    await blank.evaluate(() => { const s = document.querySelector('svg'); s.style.cssText = 'display:block;width:900px;height:auto'; });
    const theirs = await blank.locator('svg').first().screenshot();
    await blank.setContent(`<body style="margin:0;background:#444">
      <div style="font:14px sans-serif;color:#eee;padding:4px 8px">${d.name}: this score (above), Verovio from the same notes (below)</div>
      <img style="display:block" src="data:image/png;base64,${ours.toString('base64')}">
      <img style="display:block;margin-top:6px" src="data:image/png;base64,${theirs.toString('base64')}"></body>`);
    const file = join(outputDir, `verovio-side-by-side-${i + 1}.png`);
    await blank.screenshot({ path: file, fullPage: true });
    console.log(`  picture: ${file}`);
  }
} finally {
  await t.close();
}
writeFileSync(join(here, '..', '..', 'test-output', 'verovio-first-page.mei'), pages()[0].mei);

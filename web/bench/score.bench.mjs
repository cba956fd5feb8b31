// How long the song score takes in headless Chromium, beside VexFlow drawing
// the same music in the same run: laying out the built-in chart ("eighths"
// version) and drawing its first page, and the drill staff's four-note chords.
// Prints medians and the goals; asserts nothing.
//
//   node web/build.mjs && node web/bench/score.bench.mjs
import { build } from 'esbuild';
import { dirname, join } from 'node:path';
import { loadavg, cpus } from 'node:os';
import { fileURLToPath } from 'node:url';
import { startSession } from '../test/browser/harness.js';

const here = dirname(fileURLToPath(import.meta.url));

// Our modules and VexFlow bundled together, so both run in the same page.
const entry = `
import { S } from './core/state.js';
import { SONGS } from './songs/charts.js';
import { compileSong } from './songs/compile.js';
import { geometryFor, layoutSong } from './score/scoreLayout.js';
import { pageSvg } from './score/scoreSvg.js';
import { drawStaff } from './views/staff.js';
import * as VF from 'vexflow/bravura';
window.__bench = { S, SONGS, compileSong, geometryFor, layoutSong, pageSvg, drawStaff, VF };
`;
const bundle = await build({
  stdin: { contents: entry, resolveDir: join(here, '..', 'src'), loader: 'js' },
  bundle: true, format: 'iife', write: false, logLevel: 'silent',
});

const t = await startSession();
try {
  const page = await t.open({ width: 1280, height: 800, storage: { 'kvt.mode': '"mirror"' } });
  await page.evaluate(() => document.getElementById('overlay')?.remove());
  await page.waitForFunction(() => window.S.useBravura, null, { timeout: 5000 }).catch(() => {});
  // Evaluated, not added as a script element: the page's policy refuses inline scripts not its own.
  await page.evaluate(bundle.outputFiles[0].text);
  await page.evaluate(() => document.fonts.ready);
  const result = await page.evaluate(() => {
    const { S, SONGS, compileSong, geometryFor, layoutSong, pageSvg, drawStaff, VF } = window.__bench;
    S.useBravura = window.S.useBravura;
    const chart = SONGS[0];
    const v = Object.values(chart.versions).find((x) => x.pattern === 'eighths');
    const comp = compileSong(chart, v);
    const geom = geometryFor(900, 560, 0);
    const opts = { view: 'full', fingering: true, colourNotes: false, staffLetters: false };

    const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[s.length >> 1]; };
    // Batches of calls timed together (the page clock is coarse): per-call time = batch / size.
    function measure(run, { batches = 40, size = 10, warm = 20 } = {}) {
      for (let i = 0; i < warm; i++) run(i);
      const per = [];
      for (let b = 0; b < batches; b++) {
        const t0 = performance.now();
        for (let i = 0; i < size; i++) run(i);
        per.push((performance.now() - t0) / size);
      }
      return median(per);
    }

    // Ours: the whole chart laid out, then the first page drawn into an SVG element.
    const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
    svg.setAttribute('viewBox', `0 0 ${geom.viewW} ${geom.viewH}`);
    svg.style.cssText = 'position:absolute;left:0;top:0;width:900px';
    document.body.appendChild(svg);
    const layout = layoutSong(comp, geom, opts);
    const layoutMs = measure(() => layoutSong(comp, geom, opts));
    const pageMs = measure(() => { svg.innerHTML = pageSvg(layout, comp, 0, opts); });
    const bothMs = measure(() => { const l = layoutSong(comp, geom, opts); svg.innerHTML = pageSvg(l, comp, 0, opts); });
    const pageBars = layout.systems.slice(0, geom.systems).flatMap((s) => s.bars);
    let noteCount = 0;
    for (const bl of pageBars) for (const st of ['treble', 'bass']) noteCount += bl.staves[st].length;

    // VexFlow: the same bars (same pieces, systems and widths) into an SVG element.
    const host = document.createElement('div');
    host.style.cssText = 'position:absolute;left:0;top:600px;width:900px';
    document.body.appendChild(host);
    const DUR = (p) => (p.base === 4 ? 'w' : p.base === 2 ? 'h' : p.flag === 0.25 ? '16' : p.flag === 0.5 ? '8' : 'q');
    const ACC = { '-1': 'b', 0: 'n', 1: '#' };
    function vexNotes(bl, staff) {
      const clef = staff;
      const notes = [];
      const ties = [];
      const beams = new Map();
      bl.staves[staff].forEach((p, i) => {
        const dur = DUR(p) + (p.dots ? 'd' : '');
        if (p.rest) {
          notes.push(new VF.StaveNote({ keys: [staff === 'treble' ? 'b/4' : 'd/3'], duration: dur + 'r', clef }));
          return;
        }
        const keys = p.heads.map((h) => `${h.sp.letter.toLowerCase()}/${h.sp.oct}`);
        const n = new VF.StaveNote({ keys, duration: dur, clef, stemDirection: p.stem === 'down' ? -1 : 1 });
        p.heads.forEach((h, k) => { if (h.acc !== null) n.addModifier(new VF.Accidental(ACC[h.acc]), k); });
        if (p.dots) VF.Dot.buildAndAttach([n], { all: true });
        if (p.beam) { if (!beams.has(p.beam)) beams.set(p.beam, []); beams.get(p.beam).push(n); }
        if (p.tieTo && notes.length) ties.push([notes[notes.length - 1], n, p.heads.map((_, k) => k)]);
        notes.push(n);
      });
      return { notes, ties, beams: [...beams.values()] };
    }
    function vexPage() {
      host.innerHTML = '';
      const renderer = new VF.Renderer(host, VF.Renderer.Backends.SVG);
      renderer.resize(geom.viewW, geom.viewH);
      const ctx = renderer.getContext();
      for (let k = 0; k < geom.systems; k++) {
        const sys = layout.systems[k];
        const y0 = 62 + 250 * k;
        sys.bars.forEach((bl, j) => {
          const x = j === 0 ? 14 : bl.x0;
          const w = j === 0 ? bl.x0 + bl.width - 14 : bl.width;
          const treble = new VF.Stave(x, y0 + 58 - 40, w);
          const bass = new VF.Stave(x, y0 + 158 - 40, w);
          if (j === 0) {
            treble.addClef('treble').addKeySignature(comp.song.key);
            bass.addClef('bass').addKeySignature(comp.song.key);
            if (k === 0) { treble.addTimeSignature('4/4'); bass.addTimeSignature('4/4'); }
          }
          treble.setContext(ctx).draw();
          bass.setContext(ctx).draw();
          if (j === 0) new VF.StaveConnector(treble, bass).setType('brace').setContext(ctx).draw();
          const parts = ['treble', 'bass'].map((st) => vexNotes(bl, st));
          const voices = parts.map((pt) => new VF.Voice({ numBeats: comp.bpb, beatValue: 4 }).setMode(VF.Voice.Mode.SOFT).addTickables(pt.notes));
          const beams = parts.flatMap((pt) => pt.beams.map((g) => new VF.Beam(g)));
          new VF.Formatter().joinVoices([voices[0]]).joinVoices([voices[1]]).formatToStave(voices, treble);
          voices[0].draw(ctx, treble);
          voices[1].draw(ctx, bass);
          for (const b of beams) b.setContext(ctx).draw();
          for (const pt of parts) {
            for (const [a, b, idx] of pt.ties) {
              new VF.StaveTie({ firstNote: a, lastNote: b, firstIndexes: idx, lastIndexes: idx }).setContext(ctx).draw();
            }
          }
        });
      }
    }
    vexPage();
    const vexMs = measure(vexPage, { batches: 20, size: 3, warm: 5 });

    // The drill staff: four-note chords with accidentals, ours against VexFlow's grand staff. Each
    // round draws another chord: the drill staff skips a drawing whose notes have not changed.
    const CHORDS = [[61, 66, 70, 75], [60, 63, 67, 70], [62, 66, 69, 73], [59, 63, 66, 71], [61, 65, 68, 72], [58, 62, 65, 69]];
    const vexKeys = CHORDS.map((c) => c.map((m) => ['c', 'c#', 'd', 'd#', 'e', 'f', 'f#', 'g', 'g#', 'a', 'a#', 'b'][m % 12] + '/' + (Math.floor(m / 12) - 1)));
    let round = 0;
    const drillOurs = measure(() => {
      const chord = CHORDS[round++ % CHORDS.length];
      drawStaff('C', chord.map((midi) => ({ midi, state: 'played', label: true })));
    }, { batches: 40, size: 50, warm: 100 });
    const drillHost = document.createElement('div');
    document.body.appendChild(drillHost);
    function vexChord() {
      const keys = vexKeys[round++ % vexKeys.length];
      drillHost.innerHTML = '';
      const renderer = new VF.Renderer(drillHost, VF.Renderer.Backends.SVG);
      renderer.resize(600, 300);
      const ctx = renderer.getContext();
      const treble = new VF.Stave(10, 30, 580).addClef('treble').addKeySignature('C');
      const bass = new VF.Stave(10, 150, 580).addClef('bass').addKeySignature('C');
      treble.setContext(ctx).draw();
      bass.setContext(ctx).draw();
      new VF.StaveConnector(treble, bass).setType('brace').setContext(ctx).draw();
      new VF.StaveConnector(treble, bass).setType('singleLeft').setContext(ctx).draw();
      const n = new VF.StaveNote({ keys, duration: 'w', clef: 'treble' });
      keys.forEach((k, i) => { if (k.includes('#')) n.addModifier(new VF.Accidental('#'), i); });
      const voice = new VF.Voice({ numBeats: 4, beatValue: 4 }).setMode(VF.Voice.Mode.SOFT).addTickables([n]);
      new VF.Formatter().joinVoices([voice]).format([voice], 300);
      voice.draw(ctx, treble);
    }
    const drillVex = measure(vexChord, { batches: 40, size: 10, warm: 20 });
    return {
      bars: comp.bars.length, pageBars: pageBars.length, noteCount,
      layoutMs, pageMs, bothMs, vexMs, drillOurs, drillVex,
    };
  });
  const f = (ms) => ms.toFixed(3).padStart(8) + ' ms';
  const r = result;
  // Wall-clock medians: on a shared machine they grow with its load, the ratios much less.
  console.log(`load average ${loadavg()[0].toFixed(1)} on ${cpus().length} cores`);
  console.log(`built-in chart, "eighths": ${r.bars} bars; first page ${r.pageBars} bars, ${r.noteCount} notes and rests`);
  console.log(`layoutSong, whole chart         ${f(r.layoutMs)}   goal < 15 ms`);
  console.log(`renderPage, first page into SVG  ${f(r.pageMs)}   goal < 8 ms`);
  console.log(`layout + page (ours)             ${f(r.bothMs)}`);
  console.log(`VexFlow, the same page's bars    ${f(r.vexMs)}   ours ${(r.vexMs / r.bothMs).toFixed(1)}× faster (goal ≥ 3×)`);
  console.log(`drawStaff, a new four-note chord ${f(r.drillOurs)}`);
  console.log(`VexFlow, chord on a grand staff  ${f(r.drillVex)}   ours ${(r.drillVex / r.drillOurs).toFixed(1)}× faster (goal ≥ 3×)`);
} finally {
  await t.close();
}

// How long one drill-staff drawing and one 88-key piano paint take in headless
// Chromium, on the built page with its styles. Prints medians; asserts nothing.
//
//   node web/build.mjs && node web/bench/draw.bench.mjs
//   (KVT_PAGE_DIR=<dir> to measure another build)
import { build } from 'esbuild';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startSession } from '../test/browser/harness.js';

const here = dirname(fileURLToPath(import.meta.url));

// The drawing modules bundled on their own, so the bench can call them directly.
const entry = `
import { S } from './core/state.js';
import { drawStaff } from './views/staff.js';
import { buildPiano, paintPiano, setPianoRange } from './views/piano.js';
window.__bench = { S, drawStaff, buildPiano, paintPiano, setPianoRange };
`;
const bundle = await build({
  stdin: { contents: entry, resolveDir: join(here, '..', 'src'), loader: 'js' },
  bundle: true, format: 'iife', write: false, logLevel: 'silent',
});

const t = await startSession();
try {
  const page = await t.open({ storage: { 'kvt.mode': '"mirror"', 'kvt.settings': { keyboardSize: 88 } } });
  await page.evaluate(() => document.getElementById('overlay')?.remove());
  await page.waitForFunction(() => window.S.useBravura, null, { timeout: 5000 }).catch(() => {});
  // Evaluated, not added as a script element: the page's policy refuses inline scripts not its own.
  await page.evaluate(bundle.outputFiles[0].text);
  const result = await page.evaluate(() => {
    const { S, drawStaff, buildPiano, paintPiano, setPianoRange } = window.__bench;
    S.useBravura = window.S.useBravura;
    // four notes with accidentals, two spellings alternating so every drawing changes the page
    const chords = [
      [61, 66, 70, 75].map((midi) => ({ midi, state: 'played', label: true })),
      [63, 66, 68, 73].map((midi) => ({ midi, state: 'played', label: true })),
    ];
    setPianoRange(21, 108);
    buildPiano();
    const states = [[60, 64, 67, 71], [61, 65, 68, 72]];
    const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[s.length >> 1]; };
    // Batches of calls, timed together (the page clock is coarse), per-call time = batch / size.
    function measure(run, { batches = 60, size = 50 } = {}) {
      for (let i = 0; i < 200; i++) run(i); // warm up
      const per = [];
      for (let b = 0; b < batches; b++) {
        const t0 = performance.now();
        for (let i = 0; i < size; i++) run(i);
        per.push((performance.now() - t0) / size);
      }
      return median(per);
    }
    const draw = (i) => drawStaff('C', chords[i & 1]);
    const paint = (i) => {
      S.held = new Map(states[i & 1].map((n) => [n, { tPerf: 0, tClock: 0 }]));
      S.badHeld = new Set(i & 2 ? [states[i & 1][0]] : []);
      S.hintKeys = new Set([62, 74]);
      paintPiano();
    };
    // every key changes colour on every paint: all hinted, then none
    const allKeys = [...Array(88).keys()].map((k) => k + 21);
    const paintAll = (i) => {
      S.held = new Map();
      S.badHeld = new Set();
      S.hintKeys = new Set(i & 1 ? allKeys : []);
      paintPiano();
    };
    const forceStyle = () => { void document.body.offsetHeight; };
    return {
      keys: document.querySelectorAll('#piano rect').length,
      bravura: S.useBravura,
      drawStaff: measure(draw),
      drawStaffWithStyle: measure((i) => { draw(i); forceStyle(); }),
      paintPiano: measure(paint),
      paintPianoWithStyle: measure((i) => { paint(i); forceStyle(); }),
      paintPianoAllChange: measure(paintAll),
    };
  });
  const ms = (v) => `${v.toFixed(3)} ms`;
  console.log(`piano keys: ${result.keys}; music font: ${result.bravura ? 'Bravura' : 'fallback'}`);
  console.log(`drawStaff, four-note chord with accidentals (median): ${ms(result.drawStaff)}  `
    + `(with style and layout flushed: ${ms(result.drawStaffWithStyle)})   goal < 1 ms`);
  console.log(`paintPiano, 88 keys, a chord changing (median):     ${ms(result.paintPiano)}  `
    + `(with style and layout flushed: ${ms(result.paintPianoWithStyle)})   goal < 1 ms`);
  console.log(`paintPiano, 88 keys, every key changing (median):   ${ms(result.paintPianoAllChange)}`);
} finally {
  await t.close();
}

import test from 'node:test';
import assert from 'node:assert/strict';
import { S } from '../../src/core/state.js';
import {
  layoutKeys, pianoSvg, keyPaint, widenedRange, ensurePianoRange, setPianoRange, pianoRange, keyRects,
  buildPiano, isWhite,
} from '../../src/views/piano.js';

test('keyboard widths for the five sizes', () => {
  const cases = [[48, 72, 15, 330], [36, 72, 22, 484], [36, 84, 29, 638], [36, 96, 36, 792], [21, 108, 52, 1144]];
  for (const [lo, hi, whites, width] of cases) {
    const { rects, width: w } = layoutKeys(lo, hi);
    assert.equal(w, width, `${lo}-${hi}`);
    assert.equal([...rects.values()].filter((r) => r.white).length, whites);
    assert.equal(rects.size, hi - lo + 1 - (isWhite(lo) ? 0 : 1));
  }
});

test('black keys sit over the white key below, nudged by pitch class', () => {
  const { rects } = layoutKeys(36, 84);
  const offsets = { 1: 13.5, 3: 17.5, 6: 13.5, 8: 15.5, 10: 17.5 };
  for (const [pc, off] of Object.entries(offsets)) {
    const m = 60 + Number(pc);
    assert.equal(rects.get(m).x - rects.get(m - 1).x, off, `pc ${pc}`);
    assert.deepEqual([rects.get(m).w, rects.get(m).h, rects.get(m).white], [13, 60, false]);
  }
  assert.deepEqual(rects.get(60), { x: 308, w: 22, h: 96, white: true }); // two octaves of white keys below
  assert.deepEqual([...rects.keys()], [...rects.keys()].sort((a, b) => a - b)); // ascending order
  // a black note at the very bottom has no white key below it and is not drawn
  assert.equal(layoutKeys(37, 48).rects.has(37), false);
  // the 88-key range starts on A0 and draws A♯0
  const full = layoutKeys(21, 108).rects;
  assert.equal(full.get(21).x, 0);
  assert.equal(full.get(22).x, 17.5);
  assert.equal(full.get(108).x, 51 * 22);
});

test('the keyboard markup: key ids, corner radii, labels on C only', () => {
  const svg = pianoSvg(layoutKeys(36, 60).rects);
  assert.ok(svg.includes('<rect id="k36" x="0.5" y="0" width="21" height="96" rx="3" fill="var(--white-key)" stroke="none" stroke-width="0"/>'));
  assert.ok(svg.includes('<rect id="k37" x="13.5" y="0" width="13" height="60" rx="2" fill="var(--black-key)" stroke="none" stroke-width="0"/>'));
  assert.deepEqual([...svg.matchAll(/<text[^>]*>([^<]*)<\/text>/g)].map((m) => m[1]), ['C2', 'C3', 'C4']);
  assert.ok(svg.includes('<text x="11" y="90" font-size="9" text-anchor="middle" fill="#7a8194">C2</text>'));
  // black keys come after every white key so they are drawn on top
  assert.ok(svg.lastIndexOf('width="21"') < svg.indexOf('width="13"'));
  const saved = S.settings.octaveNaming;
  S.settings.octaveNaming = 'ableton';
  try {
    assert.ok(pianoSvg(layoutKeys(60, 61).rects).includes('>C3</text>'));
  } finally {
    S.settings.octaveNaming = saved;
  }
});

test('painting rules: hinted, held, correct, wrong, later rules winning', () => {
  const sets = (o) => {
    S.hintKeys = new Set(o.hint ? [60] : []);
    S.held = new Map(o.held ? [[60, { tPerf: 0, tClock: 0 }]] : []);
    S.okKeys = new Set(o.ok ? [60] : []);
    S.badHeld = new Set(o.bad ? [60] : []);
  };
  const L = '#ff5a5a';
  const cases = [
    // state, letters, white, fill, stroke, width
    [{}, false, true, 'var(--white-key)', null, 0],
    [{}, true, false, 'var(--black-key)', null, 0],
    [{ hint: true }, false, true, '#ffe6a3', 'var(--hint)', 2],
    [{ hint: true }, false, false, '#8a6a1e', 'var(--hint)', 2],
    [{ hint: true }, true, true, L, 'var(--hint)', 2],
    [{ hint: true, held: true }, false, true, 'var(--accent)', 'var(--hint)', 2],
    [{ held: true }, false, true, 'var(--accent)', null, 0],
    [{ held: true }, true, true, L, null, 0],
    [{ ok: true }, false, true, 'var(--ok)', null, 0],
    [{ ok: true, hint: true }, false, true, 'var(--ok)', 'var(--hint)', 2],
    [{ ok: true }, true, true, L, 'var(--ok)', 4],
    [{ held: true, bad: true }, false, true, 'var(--bad)', null, 0],
    [{ held: true, bad: true }, true, true, 'var(--bad)', null, 0],
  ];
  const saved = S.settings.colourNotes;
  try {
    cases.forEach(([state, letters, white, fill, stroke, width], i) => {
      sets(state);
      S.settings.colourNotes = letters;
      assert.deepEqual(keyPaint(60, white, L), { fill, stroke, width }, `case ${i}`);
    });
  } finally {
    S.settings.colourNotes = saved;
    sets({});
  }
});

test('range widening in whole octaves', () => {
  const cases = [
    [36, 84, 60, 36, 84],
    [36, 84, 85, 36, 96],
    [36, 96, 35, 24, 96],
    [36, 84, 96, 36, 108],
    [36, 84, 127, 36, 132],
    [36, 84, 84, 36, 84],
    [36, 84, 36, 36, 84],
    [48, 72, 0, 0, 72],
  ];
  for (const [lo, hi, m, wantLo, wantHi] of cases) {
    assert.deepEqual(widenedRange(lo, hi, m), { lo: wantLo, hi: wantHi }, `${lo}-${hi} + ${m}`);
  }
});

test('ensurePianoRange grows the range and rebuilds the key table', () => {
  setPianoRange(36, 84);
  buildPiano();
  assert.equal(keyRects.size, 49);
  ensurePianoRange(85);
  assert.deepEqual(pianoRange, { lo: 36, hi: 96 });
  assert.equal(keyRects.size, 61);
  ensurePianoRange(35);
  assert.deepEqual(pianoRange, { lo: 24, hi: 96 });
  ensurePianoRange(NaN);
  ensurePianoRange(undefined);
  assert.deepEqual(pianoRange, { lo: 24, hi: 96 });
});

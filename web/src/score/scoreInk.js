// Score ink: the boxes of the music glyphs and texts, and the makers of marks that carry them.
//
// A mark is one thing drawn (a glyph, a text, a line, a rectangle or a curve)
// with its box [left, top, right, bottom] in score units, a class saying what
// it is and an owner saying which piece or beam it belongs to. Every module
// that engraves makes its marks here, so the collision check reads one kind of box.
import { ACC_BOX, ACC_SMUFL, textBox as plainTextBox } from '../views/engraving.js';
import { SM } from './scoreLayout.js';

export const INK = '#e8eaf0';
export const LINE = '#c9cdd8';
export const MUTED = 'var(--muted)';
export const TEXT_FONT = 'system-ui, sans-serif';

// Glyph boxes in staff spaces from Bravura's metadata: [west, south, east, north].
const BOX = new Map([
  [SM.gClef, [0, -2.632, 2.684, 4.392]],
  [SM.fClef, [-0.02, -2.54, 2.736, 1.048]],
  ...Object.keys(ACC_SMUFL).map((acc) => [ACC_SMUFL[acc], ACC_BOX[acc]]),
  [SM.dot, [0, -0.2, 0.4, 0.2]],
  [SM.mp, [-0.08, -0.568, 3.3, 1.096]],
  [SM.metQuarter, [0, -0.564, 1.328, 2.752]],
  [SM.head[4], [0, -0.5, 1.688, 0.5]],
  [SM.head[2], [0, -0.5, 1.18, 0.5]],
  [SM.head[1], [0, -0.5, 1.18, 0.5]],
  [SM.slash[4], [0, -1, 3.92, 1]],
  [SM.slash[2], [0, -1, 3.12, 1]],
  [SM.slash[1], [0, -1, 2.12, 1]],
  [SM.rest[4], [0, -0.54, 1.128, 0.036]],
  [SM.rest[2], [0, -0.008, 1.128, 0.568]],
  [SM.rest[1], [0.004, -1.5, 1.08, 1.492]],
  [SM.rest[0.5], [0, -1.004, 0.988, 0.696]],
  [SM.rest[0.25], [0, -2, 1.28, 0.716]],
  [SM.flagUp[0.5], [0, -3.241, 1.056, 0.035]],
  [SM.flagUp[0.25], [0, -3.252, 1.116, 0.008]],
  [SM.flagDown[0.5], [0, -0.058, 1.224, 3.233]],
  [SM.flagDown[0.25], [0, -0.036, 1.164, 3.248]],
  [SM.brace, [0.008, 0, 0.328, 3.988]],
  [SM.cClef, [0, -2.024, 2.796, 2.024]],
  [SM.gClef8vb, [0, -3.512, 2.684, 4.392]],
  [SM.fClef8vb, [-0.02, -2.976, 2.736, 1.048]],
  [SM.shortRest[0.125], [0, -2, 1.452, 1.704]],
  [SM.shortRest[0.0625], [0, -3.012, 1.692, 1.72]],
  [SM.shortFlagUp[0.125], [0, -3.248, 1.044, 0.596]],
  [SM.shortFlagUp[0.0625], [0, -3.248, 1.044, 1.388]],
  [SM.shortFlagDown[0.125], [0, -0.688, 1.092, 3.248]],
  [SM.shortFlagDown[0.0625], [0, -1.504, 1.092, 3.248]],
  [SM.staccato.above, [0, 0, 0.336, 0.336]],
  [SM.staccato.below, [0, -0.336, 0.336, 0]],
  [SM.accent.above, [0, 0.004, 1.356, 0.98]],
  [SM.accent.below, [0, -0.976, 1.356, 0]],
  [SM.fermata.above, [0.012, -0.012, 2.42, 1.316]],
  [SM.fermata.below, [0.012, -1.328, 2.42, 0]],
  [SM.repeatDot, [0, -0.2, 0.4, 0.2]],
  [SM.timeSymbol.common, [0.02, -0.996, 1.696, 1.004]],
  [SM.timeSymbol.cut, [0, -1.436, 1.672, 1.444]],
  [SM.ornament.trill, [0, -0.04, 2.084, 1.56]],
  [SM.ornament.turn, [0, 0, 1.84, 0.872]],
  [SM.ornament['inverted-turn'], [-0.012, 0, 1.828, 0.872]],
  [SM.ornament['inverted-mordent'], [0, 0, 2.9, 0.98]],
  [SM.ornament.mordent, [0.004, -0.292, 2.916, 1.276]],
  [SM.dynamic.p, [-0.356, -0.568, 1.464, 1.096]],
  [SM.dynamic.m, [-0.08, -0.04, 1.784, 1.096]],
  [SM.dynamic.f, [-0.564, -0.608, 1.456, 1.776]],
  [SM.dynamic.r, [-0.08, 0, 1.108, 1.096]],
  [SM.dynamic.s, [0, -0.04, 0.916, 1.092]],
  [SM.dynamic.z, [-0.12, -0.04, 0.976, 1.072]],
  [SM.dynamic.n, [-0.092, -0.04, 1.232, 1.096]],
]);
const DIGIT_BOX = [0.08, -1.03, 1.8, 1.02];
// Tuplet digits are smaller than the time signature's; the colon between two numbers narrower still.
const TUPLET_BOX = [0, -0.032, 1.25, 1.5];
for (const g of SM.tuplet) BOX.set(g, TUPLET_BOX);
BOX.set(SM.tupletColon, [0, 0.3, 0.5, 1.2]);

/** The box of a glyph drawn at (x, y) with a font size (40 makes a staff space 10 units). */
export function glyphBox(g, x, y, size = 40) {
  const u = size / 4;
  if (g.length > 1) {
    let w = 0;
    let top = -Infinity;
    let bottom = Infinity;
    for (const ch of g) {
      const b = BOX.get(ch) || DIGIT_BOX;
      w += b[2] * u;
      top = Math.max(top, b[3]);
      bottom = Math.min(bottom, b[1]);
    }
    // ink left of the first glyph's origin (a dynamic's f) widens the box that way
    const lead = Math.min(0, (BOX.get(g[0]) || DIGIT_BOX)[0] * u);
    return [x + lead, y - top * u, x + w, y - bottom * u];
  }
  const b = BOX.get(g) || DIGIT_BOX;
  return [x + b[0] * u, y - b[3] * u, x + b[2] * u, y - b[1] * u];
}

/** The box of a text at baseline (x, y), anchored at its start, middle or end; italics run a little wider. */
export function textBox(t, x, y, size, { bold = false, anchor = 'start', italic = false } = {}) {
  const b = plainTextBox(t, x, y, size, { bold, anchor });
  if (!italic) return b;
  const more = (b[2] - b[0]) * 0.02;
  const left = anchor === 'middle' ? more / 2 : anchor === 'end' ? more : 0;
  return [b[0] - left, b[1], b[2] + more - left, b[3]];
}

// Mark makers. `c` is the class, `o` the owner (or null). Some marks carry more: `grp` the beam
// group of a stem or beam, `to` the piece a tie ends on, `parts` the boxes of a curve's slices,
// `hitStem` a stem that takes its hit's colour; `row` is the system of the page.
export const mGlyph = (c, o, g, x, y, attrs, size = 40) => ({ k: 'g', c, o, g, x, y, attrs, box: glyphBox(g, x, y, size) });
export const mText = (c, o, t, x, y, size, attrs) => ({
  k: 't', c, o, t, x, y, size, attrs,
  box: textBox(t, x, y, size, {
    bold: Number(attrs && attrs['font-weight']) >= 600, anchor: attrs && attrs['text-anchor'], italic: !!(attrs && attrs['font-style']),
  }),
});
export const mLine = (c, o, x1, y1, x2, y2, stroke, width, attrs) => ({
  k: 'l', c, o, x1, y1, x2, y2, stroke, width, attrs,
  box: [Math.min(x1, x2) - (x1 === x2 ? width / 2 : 0), Math.min(y1, y2) - (y1 === y2 ? width / 2 : 0),
    Math.max(x1, x2) + (x1 === x2 ? width / 2 : 0), Math.max(y1, y2) + (y1 === y2 ? width / 2 : 0)],
});
export const mRect = (c, o, x, y, w, h, attrs) => ({ k: 'r', c, o, x, y, w, h, attrs, box: [x, y, x + w, y + h] });
export const mPath = (c, o, d, attrs, box) => ({ k: 'p', c, o, d, attrs, box });
export const withGroup = (m, grp) => { m.grp = grp; return m; };

export const n1 = (v) => Math.round(v * 10) / 10;

/**
 * The box of a flat Bézier curve from (x0, y) to (x1, y) with both control
 * points at height cy (at 30% and 70% of the way), and the boxes of its
 * twelve slices, which follow the curve closely enough to tell parallel ties apart.
 */
export function curveBoxes(x0, y, cy, x1, half) {
  const parts = [];
  let prev = [x0, y];
  for (let i = 1; i <= 12; i++) {
    const t = i / 12;
    const cur = [x0 + (x1 - x0) * (3 * 0.3 * t * (1 - t) ** 2 + 3 * 0.7 * t * t * (1 - t) + t ** 3), y + 3 * t * (1 - t) * (cy - y)];
    parts.push([Math.min(prev[0], cur[0]), Math.min(prev[1], cur[1]) - half, Math.max(prev[0], cur[0]), Math.max(prev[1], cur[1]) + half]);
    prev = cur;
  }
  const peak = y + 0.75 * (cy - y);
  return { box: [x0, Math.min(y, peak) - half, x1, Math.max(y, peak) + half], parts };
}

/** The point at t of the cubic from (x0, y0) to (x1, y1) whose control points stand at 30% and 70% across, at heights c0 and c1. */
export function curveAt(x0, y0, x1, y1, c0, c1, t) {
  const s = 1 - t;
  return [
    x0 + (x1 - x0) * (3 * 0.3 * t * s * s + 3 * 0.7 * t * t * s + t ** 3),
    s ** 3 * y0 + 3 * t * s * s * c0 + 3 * t * t * s * c1 + t ** 3 * y1,
  ];
}

/** Box and slice boxes of a curve whose ends stand at different heights (`curveAt`). */
export function bentCurveBoxes(x0, y0, x1, y1, c0, c1, half) {
  const parts = [];
  let prev = [x0, y0];
  let top = Math.min(y0, y1);
  let bottom = Math.max(y0, y1);
  for (let i = 1; i <= 12; i++) {
    const cur = curveAt(x0, y0, x1, y1, c0, c1, i / 12);
    parts.push([Math.min(prev[0], cur[0]), Math.min(prev[1], cur[1]) - half, Math.max(prev[0], cur[0]), Math.max(prev[1], cur[1]) + half]);
    top = Math.min(top, cur[1]);
    bottom = Math.max(bottom, cur[1]);
    prev = cur;
  }
  return { box: [Math.min(x0, x1), top - half, Math.max(x0, x1), bottom + half], parts };
}

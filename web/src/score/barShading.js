// The score's hard-bars shading: a strip under each bar played, from clear to the miss colour by how the bar has gone lately, and its legend.
//
// Pure functions giving marks in the form scoreMarks.js gives them (each with
// its box), so the page draws them and the collision check reads them like
// any other. `trouble` maps a written bar index to its trouble lately, 0 to 1
// (songs/barTrouble.js); a bar it leaves out was never played and gets no strip.
import { textBox, textWidth } from '../views/engraving.js';

const MISS = 'var(--bad)'; // the theme's miss colour
const EDGE = 'var(--muted)';
const STRIP_H = 5;
const STRIP_INSET = 4; // clear of the bar lines either side
const CLEAR = 4; // below the lowest mark of the system
const BASS_BOTTOM = 198; // the bass staff's bottom line, below a system's top
const LEGEND_SIZE = 10;
const SWATCH_W = 14;
const LEGEND_SHADES = [0, 0.35, 0.7, 1];

/** How strongly a bar's strip is filled: its trouble, to two places, within 0 to 1. */
export const shadeOf = (t) => Math.round(Math.min(1, Math.max(0, Number(t) || 0)) * 100) / 100;

const strip = (c, o, x, y, w, shade, extra) => ({
  k: 'r', c, o, x, y, w, h: STRIP_H,
  attrs: { rx: 1.5, fill: MISS, 'fill-opacity': shade, stroke: EDGE, 'stroke-width': 0.8, ...extra },
  box: [x, y, x + w, y + STRIP_H],
});

/**
 * The strips of one system whose top is at `y0`, under the lowest of its
 * `marks` (and never above the bass staff's bottom line), one per bar played.
 */
export function barShadingMarks(sys, y0, marks, trouble) {
  let below = y0 + BASS_BOTTOM;
  for (const m of marks) if (m.box && m.box[3] > below) below = m.box[3];
  const y = Math.ceil(below + CLEAR);
  const out = [];
  sys.bars.forEach((bl, j) => {
    const bar = sys.first + j;
    const t = trouble[bar];
    if (t == null || bl.folded) return;
    const shade = shadeOf(t);
    out.push(strip('shade', `shade${bar}`, bl.x0 + STRIP_INSET, y, bl.width - 2 * STRIP_INSET, shade, { 'data-bar': bar, 'data-shade': shade }));
  });
  return out;
}

const text = (o, t, x, y) => ({
  k: 't', c: 'legend', o, t, x, y, size: LEGEND_SIZE, attrs: { fill: EDGE },
  box: textBox(t, x, y, LEGEND_SIZE),
});

/**
 * The legend, "Hard bars: [clear] holds [light … full] goes wrong", with its
 * left end at `x` and its text's baseline at `y`.
 */
export function shadingLegendMarks(x, y) {
  const out = [];
  const top = y - STRIP_H - 0.5;
  let at = x;
  const word = (t) => {
    out.push(text('legend', t, at, y));
    at += textWidth(t, LEGEND_SIZE) + 5;
  };
  const swatch = (shade) => {
    out.push(strip('legend', 'legend', at, top, SWATCH_W, shade));
    at += SWATCH_W + 2;
  };
  word('Hard bars:');
  swatch(0);
  at += 2;
  word('holds');
  for (const shade of LEGEND_SHADES.slice(1)) swatch(shade);
  at += 2;
  word('goes wrong');
  return out;
}

const LEGEND_BASE = 16; // over the header's tempo mark and artist
const LEGEND_CLEAR = 3;

const clashes = (a, b) => a[2] + LEGEND_CLEAR > b[0] && b[2] + LEGEND_CLEAR > a[0] && a[3] + LEGEND_CLEAR > b[1] && b[3] + LEGEND_CLEAR > a[1];
const clearOfAll = (legend, marks) => legend.every((l) => marks.every((m) => !m.box || !clashes(l.box, m.box)));

/**
 * The legend at the top of a page of `viewW` units: at its left, else its right,
 * where it clears the header's marks; else under them (the systems then make room).
 */
export function placedLegend(header, viewW) {
  const width = shadingLegendMarks(0, 0).at(-1).box[2];
  for (const x of [14, viewW - 8 - width]) {
    const legend = shadingLegendMarks(x, LEGEND_BASE);
    if (clearOfAll(legend, header)) return legend;
  }
  const bottom = Math.max(0, ...header.map((m) => m.box[3]));
  return shadingLegendMarks(14, Math.ceil(bottom + LEGEND_CLEAR + 0.74 * LEGEND_SIZE + 1));
}

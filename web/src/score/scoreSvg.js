// Song score drawing: the marks of a page turned into SVG markup, one string per page.
//
// Pure functions of the marks (scoreMarks.js); the page module puts the
// result into the staff panel. A system k of a page starts at y0 = 62 + 250k,
// or lower when it had to clear the system above; its treble staff's top line
// is at y0 + 58 and its bass staff's at y0 + 158.
// Elements of a hit carry data-hit (its index), noteheads also data-pc, and
// stems drawn with their note data-stem, so that judged hits can be
// recoloured without drawing the page again.
import {
  INK, LINE, pageMarks, staffBarMarks, liveNoteMarks, yOnStaff, resultColour, artistShown, tieUp,
} from './scoreMarks.js';
import { SM } from './scoreLayout.js';

export { INK, LINE, yOnStaff, resultColour, artistShown, tieUp };

const n1 = (v) => Math.round(v * 10) / 10;
const esc = (t) => String(t).replace(/&/g, '&amp;').replace(/</g, '&lt;');
const escAttr = (t) => esc(t).replace(/"/g, '&quot;');

function attrText(attrs) {
  let out = '';
  if (attrs) for (const k in attrs) if (attrs[k] !== undefined && attrs[k] !== null) out += ` ${k}="${escAttr(attrs[k])}"`;
  return out;
}

/** A text element at (x, y) with its font size and further attributes; the text is escaped. */
export function svgText(t, x, y, size, attrs) {
  return `<text x="${x.toFixed(1)}" y="${y.toFixed(1)}" font-size="${size}"${attrText(attrs)}>${esc(t)}</text>`;
}

/** A music glyph: font size 40 unless the attributes give another. */
export function glyph(g, x, y, attrs) {
  const size = attrs && attrs['font-size'] ? '' : ' font-size="40"';
  return `<text class="bravura" x="${x.toFixed(1)}" y="${y.toFixed(1)}"${size}${attrText(attrs)}>${g}</text>`;
}

/** One mark as SVG markup. */
export function markSvg(m) {
  switch (m.k) {
    case 'g': return glyph(m.g, m.x, m.y, m.attrs);
    case 't': return svgText(m.t, m.x, m.y, m.size, m.attrs);
    case 'l': return `<line x1="${n1(m.x1)}" y1="${n1(m.y1)}" x2="${n1(m.x2)}" y2="${n1(m.y2)}" stroke="${m.stroke}" stroke-width="${m.width}"${attrText(m.attrs)}${m.hitStem ? ' data-stem="1"' : ''}/>`;
    case 'r': return `<rect x="${n1(m.x)}" y="${n1(m.y)}" width="${n1(m.w)}" height="${n1(m.h)}"${attrText(m.attrs)}/>`;
    case 'p': return `<path d="${m.d}"${attrText(m.attrs)}/>`;
    case 'tempo':
      if (m.after === null) return `<text x="${m.x.toFixed(1)}" y="${m.y.toFixed(1)}" font-size="13" fill="${INK}"><tspan font-style="italic">${esc(m.word)}</tspan></text>`;
      return `<text x="${m.x.toFixed(1)}" y="${m.y.toFixed(1)}" font-size="13" fill="${INK}"><tspan font-style="italic">${esc(m.word)}</tspan><tspan class="bravura" font-size="26" dx="4">${SM.metQuarter}</tspan><tspan dx="4">${esc(m.after)}</tspan></text>`;
    default: return '';
  }
}

const marksSvg = (marks) => {
  let out = '';
  for (const m of marks) out += markSvg(m);
  return out;
};

/**
 * One staff of one bar. `opts`: `colourNotes` and `staffLetters` (booleans).
 */
export function renderStaffBar(bl, staff, top, slashes, key, opts = {}) {
  return marksSvg(staffBarMarks(bl, staff, top, slashes, opts));
}

/**
 * The page of systems from `first` on, as SVG markup, with the live layer
 * last. `opts`: `view` ("full", "notes" or "slashes"), `colourNotes`, `staffLetters`, `dim`.
 */
export function pageSvg(layout, comp, first, opts = {}) {
  return pageDrawing(layout, comp, first, opts).markup;
}

/**
 * The page as `markup` (as pageSvg), with each system's top `rowY`, how much
 * further than 100 below the treble its bass staff stands (`rowGap`), and the
 * page's `height`, which grows past the geometry's only when a system had to
 * move down to clear the one above or its staves apart.
 */
export function pageDrawing(layout, comp, first, opts = {}) {
  const marks = pageMarks(layout, comp, first, opts);
  let markup = marksSvg(marks);
  markup += '<g id="liveNotes"></g>'; // the cursor lies over the drawing, in a layer of its own (score.js)
  return { markup, rowY: marks.rowY, rowGap: marks.rowGap, height: marks.height };
}

/** The wrong held notes drawn in red at a column x of the system starting at y0. */
export function liveNotesSvg(notes, x, y0, key, prefer, gap = 0) {
  return marksSvg(liveNoteMarks(notes, x, y0, key, prefer, gap));
}

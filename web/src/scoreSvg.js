// Song score drawing: a laid-out song turned into SVG markup, one string per page.
//
// Pure functions of the layout, the compiled song and the display options;
// the page module puts the result into the staff panel. A system k of a page
// starts at y0 = 62 + 250k; its treble staff's top line is at y0 + 58 and its
// bass staff's at y0 + 158. Elements of a hit carry data-hit (its index),
// noteheads also data-pc, and stems drawn with their note data-stem, so that
// judged hits can be recoloured without drawing the page again.
import { KEYS, spell } from './theory.js';
import { KS_POS, LETTER_COLOURS, ledgerSteps, secondShifts, accidentalColumns } from './staff.js';
import { HIT_COLOURS } from './hitjudge.js';
import {
  SM, ACC_GLYPH, HEAD_W, STEM, MID_STEP, STAFF_LO, SCORE,
} from './scoreLayout.js';

export const INK = '#e8eaf0';
export const LINE = '#c9cdd8';
const MUTED = 'var(--muted)';
const TEXT_FONT = 'system-ui, sans-serif';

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

/** The y of a staff step on a staff whose top line is at `top`. */
export function yOnStaff(step, staff, top) {
  return top + 40 - (step - STAFF_LO[staff]) * 5;
}

const line = (x1, y1, x2, y2, stroke, width, extra = '') =>
  `<line x1="${n1(x1)}" y1="${n1(y1)}" x2="${n1(x2)}" y2="${n1(y2)}" stroke="${stroke}" stroke-width="${width}"${extra}/>`;
const rect = (x, y, w, h, extra) => `<rect x="${n1(x)}" y="${n1(y)}" width="${n1(w)}" height="${n1(h)}"${extra}/>`;

/** The result colour of a judged or skipped hit, else null. */
export function resultColour(hit) {
  return hit && hit.res && HIT_COLOURS[hit.res.r] ? HIT_COLOURS[hit.res.r] : null;
}

const hitIndex = (hit) => (hit && Number.isInteger(hit.i) ? hit.i : null);

/** The artist without a trailing remark in brackets. */
export function artistShown(artist) {
  const a = String(artist ?? '');
  if (!a.endsWith(')')) return a;
  const at = a.indexOf('(');
  return at < 0 ? a : a.slice(0, at).trimEnd();
}

/** Tie direction of head k of n: chords split at the middle, a single head curves away from its stem. */
export function tieUp(k, n, stem, step, staff) {
  if (n > 1) return k >= n / 2;
  if (stem === 'down') return true;
  if (stem === 'up') return false;
  return step > MID_STEP[staff];
}

/**
 * One staff of one bar. `opts`: `colourNotes` and `staffLetters` (booleans).
 */
export function renderStaffBar(bl, staff, top, slashes, key, opts = {}) {
  const pieces = bl.staves[staff];
  const cols = bl.cols;
  const groups = new Map();
  const groupOf = (p) => {
    let g = groups.get(p.beam);
    if (!g) { g = { up: p.stem !== 'down', stems: [], height: null }; groups.set(p.beam, g); }
    return g;
  };
  let out = '';
  for (let i = 0; i < pieces.length; i++) {
    const p = pieces[i];
    const x = cols[p.col].absX;
    if (p.rest) {
      out += glyph(SM.rest[p.flag ?? p.base], x - 5, top + (p.whole ? 10 : 20), { fill: INK });
      if (p.dots) out += glyph(SM.dot, x + 9, top + 15, { fill: INK });
      continue;
    }
    const result = resultColour(p.hit);
    const mark = hitIndex(p.hit);
    if (slashes) {
      const y = top + 20;
      const colour = result || INK;
      out += glyph(SM.slash[p.base], x - 10.5, y, { 'data-hit': mark, fill: colour });
      if (p.base !== 4) {
        const sx = x + 9.5;
        const end = p.beam ? y - 39 : y - STEM;
        out += line(sx, y - 3, sx, end, colour, 1.6);
        if (p.beam) {
          const g = groupOf(p);
          g.height = end;
          g.stems.push({ sx, from: null });
        } else if (p.flag) {
          out += glyph(SM.flagUp[p.flag], sx, end, { fill: colour });
        }
      }
      if (p.dots) out += glyph(SM.dot, x + 13.5, y - 5, { fill: INK });
      continue;
    }
    out += noteMarkup(p, i, pieces, cols, x, staff, top, result, mark, groupOf, opts);
  }
  for (const g of groups.values()) {
    if (!g.stems.length) continue;
    let lo = Infinity;
    let hi = -Infinity;
    for (const s of g.stems) {
      if (s.from !== null) out += line(s.sx, s.from, s.sx, g.height, INK, 1.6);
      lo = Math.min(lo, s.sx);
      hi = Math.max(hi, s.sx);
    }
    out += rect(lo - 0.8, g.up ? g.height : g.height - 5, hi - lo + 1.6, 5, ` fill="${INK}"`);
  }
  return out;
}

function noteMarkup(p, i, pieces, cols, x, staff, top, result, mark, groupOf, opts) {
  const heads = p.heads || [];
  if (!heads.length) return '';
  const hw = HEAD_W[p.base] ?? HEAD_W[1];
  const up = p.stem === 'up';
  const ys = heads.map((h) => yOnStaff(h.step, staff, top));
  const topY = ys[ys.length - 1];
  const botY = ys[0];
  const shifts = secondShifts(heads.map((h) => h.step));
  let out = '';

  for (const h of heads) {
    for (const s of ledgerSteps(h.step, staff)) {
      const y = yOnStaff(s, staff, top);
      out += line(x - hw / 2 - 4, y, x + hw / 2 + 4, y, LINE, 1.3);
    }
  }

  const signed = heads.map((h, k) => k).filter((k) => heads[k].acc !== null).sort((a, b) => heads[b].step - heads[a].step);
  const accCols = accidentalColumns(signed.map((k) => heads[k].step));
  signed.forEach((k, j) => {
    out += glyph(ACC_GLYPH[heads[k].acc], x - hw / 2 - 12 - 8 * accCols[j], ys[k], { fill: INK });
  });

  if (p.stem) {
    const sx = up ? x + hw / 2 - 0.6 : x - hw / 2 + 0.6;
    const from = up ? botY - 1.7 : topY + 1.7;
    const edge = up ? topY - STEM : botY + STEM;
    if (p.beam) {
      const g = groupOf(p);
      g.height = g.height === null ? edge : up ? Math.min(g.height, edge) : Math.max(g.height, edge);
      g.stems.push({ sx, from });
    } else {
      const colour = result || INK;
      out += line(sx, from, sx, edge, colour, 1.6, `${attrText({ 'data-hit': mark })} data-stem="1"`);
      if (p.flag) out += glyph((up ? SM.flagUp : SM.flagDown)[p.flag], sx, edge, { 'data-hit': mark, fill: colour });
    }
  }

  const headXs = [];
  heads.forEach((h, k) => {
    const hx = x - hw / 2 + (shifts[k] ? (up ? hw : -hw) : 0);
    headXs.push(hx);
    const y = ys[k];
    const colour = result || (opts.colourNotes && LETTER_COLOURS[h.sp.letter]) || INK;
    out += glyph(SM.head[p.base] ?? SM.head[1], hx, y, { 'data-hit': mark, 'data-pc': h.sp.pc, fill: colour });
    if (p.dots) out += glyph(SM.dot, hx + hw + 3, y - (h.step % 2 === 0 ? 5 : 0), { fill: INK });
    if (opts.staffLetters) {
      out += svgText(h.sp.pcName, hx + hw + (p.dots ? 12 : 3), y + 3.5, 9, { 'font-weight': 600, 'font-family': TEXT_FONT, fill: colour });
    }
  });

  const next = pieces[i + 1];
  if (p.tieFrom && next && !next.rest) {
    const nx = cols[next.col].absX - (HEAD_W[next.base] ?? HEAD_W[1]) / 2 - 2;
    heads.forEach((h, k) => {
      const x0 = headXs[k] + hw + 2;
      const s = tieUp(k, heads.length, p.stem, h.step, staff) ? -1 : 1;
      const y = ys[k] + 4 * s;
      const cy = ys[k] + 11 * s;
      const dx = nx - x0;
      out += `<path d="M${n1(x0)} ${n1(y)} C${n1(x0 + 0.3 * dx)} ${n1(cy)} ${n1(x0 + 0.7 * dx)} ${n1(cy)} ${n1(nx)} ${n1(y)}" fill="none" stroke="${INK}" stroke-width="1.4"/>`;
    });
  }

  if (p.showFinger && Array.isArray(p.finger) && p.finger.length) {
    const attrs = { 'text-anchor': 'middle', 'font-family': TEXT_FONT, fill: INK };
    const f = p.finger;
    if (staff === 'treble') {
      const base = (up ? topY - STEM : topY) - 8;
      f.forEach((num, j) => { out += svgText(num, x, base - 9 * j, 9, attrs); });
    } else {
      const base = (p.stem === 'down' ? botY + STEM : botY) + 13;
      f.forEach((num, j) => { out += svgText(num, x, base + 9 * (f.length - 1 - j), 9, attrs); });
    }
  }
  return out;
}

function timeSigDigits(v) {
  return String(v).split('').map((d) => SM.timeSig[d] ?? '').join('');
}

/**
 * The page of systems from `first` on, as SVG markup, with the live layer
 * last. `opts`: `view` ("full", "notes" or "slashes"), `colourNotes`, `staffLetters`.
 */
export function pageSvg(layout, comp, first, opts = {}) {
  const song = comp.song || {};
  const sigCount = KEYS[layout.key] || 0;
  const nSig = Math.abs(sigCount);
  const kind = sigCount > 0 ? 'sharp' : 'flat';
  const slashes = opts.view === 'slashes';
  const chordsShown = opts.view !== 'notes';
  const { viewW } = layout.geom;
  const lastBar = layout.bars.length - 1;
  let out = '';

  if (first === 0) {
    out += svgText(song.title ?? '', viewW / 2, 24, 19, { 'text-anchor': 'middle', 'font-weight': 700, fill: INK });
    out += svgText(artistShown(song.artist), viewW - 8, 44, 12, { 'text-anchor': 'end', fill: MUTED });
    const word = song.tempoText || 'Moderately';
    const w = 6.6 * [...String(word)].length;
    out += svgText(word, 14, 46, 13, { 'font-style': 'italic', fill: INK });
    out += glyph(SM.metQuarter, 14 + w + 4, 46, { 'font-size': 26, fill: INK });
    out += svgText('= ' + (song.bpm ?? ''), 14 + w + 24, 46, 13, { fill: INK });
  }

  const ts = Array.isArray(song.timeSig) && song.timeSig.length === 2 && song.timeSig.every((d) => Number.isInteger(d) && d >= 0)
    ? song.timeSig : [layout.bpb, 4];
  for (let k = 0; k < layout.geom.systems; k++) {
    const sys = layout.systems[first + k];
    if (!sys) break;
    const y0 = SCORE.TOP + k * SCORE.SYS_H;
    const T = y0 + 58;
    const B = y0 + 158;
    for (let i = 0; i < 5; i++) {
      out += line(14, T + 10 * i, sys.x1, T + 10 * i, LINE, 1.1);
      out += line(14, B + 10 * i, sys.x1, B + 10 * i, LINE, 1.1);
    }
    out += line(14, T, 14, B + 40, LINE, 1.5);
    out += `<path d="M10 ${T} C0 ${T + 50} 0 ${T + 50} 6 ${T + 70} C0 ${B - 30} 0 ${B - 30} 10 ${B + 40}" fill="none" stroke="${LINE}" stroke-width="2"/>`;
    out += glyph(SM.gClef, 22, yOnStaff(32, 'treble', T), { fill: INK });
    out += glyph(SM.fClef, 22, yOnStaff(24, 'bass', B), { fill: INK });
    for (let i = 0; i < nSig; i++) {
      out += glyph(SM[kind], 58 + 9 * i, yOnStaff(KS_POS.treble[kind][i], 'treble', T), { fill: INK });
      out += glyph(SM[kind], 58 + 9 * i, yOnStaff(KS_POS.bass[kind][i], 'bass', B), { fill: INK });
    }
    if (sys.index === 0) {
      const tx = 58 + 9 * nSig + 6;
      for (const top of [T, B]) {
        out += glyph(timeSigDigits(ts[0]), tx, top + 10, { fill: INK });
        out += glyph(timeSigDigits(ts[1]), tx, top + 30, { fill: INK });
      }
    } else {
      out += svgText(sys.bars[0].bar.n, sys.headerW + 2, T - 6, 9, { fill: MUTED });
    }

    sys.bars.forEach((bl, j) => {
      const bi = sys.index * layout.geom.bars + j;
      const x0 = bl.x0;
      const x1 = x0 + bl.width;
      const section = bl.bar.section;
      if (section != null && section !== '') {
        if (bl.bar.n !== 1) {
          out += line(x0 - 4, T, x0 - 4, B + 40, LINE, 1.2);
          out += line(x0, T, x0, B + 40, LINE, 1.2);
        }
        out += rect(x0, y0 + 2, 6.6 * [...String(section)].length + 10, 15, ` rx="2" fill="none" stroke="${INK}" stroke-width="1"`);
        out += svgText(section, x0 + 5, y0 + 13.5, 11, { 'font-weight': 700, fill: INK });
      }
      if (bi === lastBar) {
        out += line(x1, T, x1, B + 40, LINE, 1.2);
        out += rect(x1 + 2.5, T, 4, B + 40 - T, ` fill="${LINE}"`);
      } else {
        out += line(x1, T, x1, B + 40, LINE, 1.2);
      }
      if (chordsShown) {
        for (const c of bl.chords) {
          const col = bl.cols.find((cc) => Math.round(cc.beat * 1000) === Math.round(c.rel * 1000));
          out += svgText(c.display ?? '', col ? col.absX - 6 : x0 + 12, T - 30, 15, { 'font-weight': 700, fill: INK });
        }
      }
      if (bi === 0 && bl.cols.length) out += glyph(SM.mp, bl.cols[0].absX - 24, T + 92, { fill: INK });
      out += renderStaffBar(bl, 'treble', T, slashes, layout.key, opts);
      out += renderStaffBar(bl, 'bass', B, slashes, layout.key, opts);
    });
  }

  out += '<g id="liveNotes"></g>';
  out += '<rect id="cursorBand" x="0" y="0" width="0" height="168" rx="4" fill="rgba(76,142,218,.16)" visibility="hidden"/>';
  out += '<line id="cursorLine" x1="0" y1="0" x2="0" y2="0" stroke="var(--accent)" stroke-width="1.6" opacity="0.9" visibility="hidden"/>';
  return out;
}

/** The wrong held notes drawn in red at a column x of the system starting at y0. */
export function liveNotesSvg(notes, x, y0, key, prefer) {
  let out = '';
  for (const n of notes) {
    if (!Number.isFinite(n)) continue;
    const staff = n >= 60 ? 'treble' : 'bass';
    const top = y0 + (staff === 'treble' ? 58 : 158);
    const sp = spell(n, key, prefer);
    const y = yOnStaff(sp.step, staff, top);
    if (sp.show) out += glyph(ACC_GLYPH[sp.acc], x + 6, y, { fill: 'var(--bad)' });
    out += glyph(SM.head[1], x + 18, y, { fill: 'var(--bad)' });
    out += svgText(sp.name, x + 32, y + 3.5, 9, { 'font-weight': 600, 'font-family': TEXT_FONT, fill: 'var(--bad)' });
  }
  return out;
}

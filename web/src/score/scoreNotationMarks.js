// Score notation marks: what a written song adds to the engraving, each mark with its box: grace notes, articulations, tuplets,
// clefs, keys and meters where they change, repeat signs, volta brackets, slurs, dynamics, hairpins, tempo marks, octave lines.
//
// Pure functions from the layout to marks (scoreInk.js), called by the page's engraving (scoreMarks.js).
import {
  SM, ACC_GLYPH, HEAD_W, STAFF_LO, SIG_STEP, GRACE_SCALE, CHANGE_CLEF_W, timeWidth, cancelCount,
} from './scoreLayout.js';
import { signaturePlaces } from './scoreNotation.js';
import {
  INK, LINE, TEXT_FONT, mGlyph, mText, mLine, mRect, mPath, withGroup, n1, bentCurveBoxes, glyphBox,
} from './scoreInk.js';
import { textWidth } from '../views/engraving.js';

const yAt = (step, staff, top) => top + 40 - (step - STAFF_LO[staff]) * 5;
const GRACE_SIZE = 40 * GRACE_SCALE;
const CLEAR = 3;

/** Grace notes before a piece at column x: small heads, signs, ledger lines, stems, a flag or beam, a slash. */
export function graceMarks(p, o, x, staff, top, out) {
  const hw = HEAD_W[1] * GRACE_SCALE;
  const attrs = { 'font-size': GRACE_SIZE, fill: INK };
  const beamed = p.graces.length > 1;
  const grp = `${o}gb`;
  p.graces.forEach((g, j) => {
    const og = `${o}g${j}`;
    for (const st of g.ledgers) {
      const y = yAt(st, staff, top);
      out.push(mLine('ledger', og, x + g.x - 1.8, y, x + g.x + hw + 1.8, y, LINE, 1));
    }
    const ys = g.heads.map((h) => yAt(h.step, staff, top));
    g.heads.forEach((h, k) => {
      if (g.accX[k] !== null) out.push(mGlyph('acc', og, ACC_GLYPH[h.acc], x + g.accX[k], ys[k], attrs, GRACE_SIZE));
      out.push(mGlyph('head', og, SM.head[1], x + g.x, ys[k], attrs, GRACE_SIZE));
    });
    const sx = x + g.stemX;
    const tip = top + g.tipY;
    const stem = mLine('stem', og, sx, ys[0] - 1.1, sx, tip, INK, 1.1);
    out.push(beamed ? withGroup(stem, grp) : stem);
    if (!beamed) {
      out.push(mGlyph('flag', og, SM.flagUp[g.flag] ?? SM.flagUp[0.5], sx, tip, attrs, GRACE_SIZE));
      if (g.slash) out.push(mLine('slash', og, sx - 4.5, tip + 12, sx + 6.5, tip + 4, INK, 1.1));
    }
  });
  if (beamed) {
    const first = x + p.graces[0].stemX;
    const last = x + p.graces[p.graces.length - 1].stemX;
    const tip = top + p.graces[0].tipY;
    out.push(withGroup(mRect('beam', grp, first - 0.5, tip, last - first + 1, 3.3, { fill: INK }), grp));
    if (p.graces.every((g) => g.flag <= 0.25)) out.push(withGroup(mRect('beam', grp, first - 0.5, tip + 5.5, last - first + 1, 3.3, { fill: INK }), grp));
  }
}

/**
 * Staccato, accent, ornament and fermata of a piece: a voice's on its stem
 * side, a note alone's articulations on the side away from its stem and its
 * ornament above; staccato nearest the note, then the accent, the ornament
 * (with the accidental written over or under it) and the fermata outside the staff.
 */
export function articulationMarks(p, o, x, ys, tip, staff, top, out) {
  const ev = p.ev;
  const from = out.length;
  const orn = ev.ornament && SM.ornament[ev.ornament.kind] ? ev.ornament : null;
  if (!ev.staccato && !ev.accent && !ev.fermata && !orn) return null;
  const hw = HEAD_W[p.base] ?? HEAD_W[1];
  const above = p.dir ? p.dir === 'up' : p.stem !== 'up';
  const onStem = p.dir && p.stem;
  const cx = x + (onStem ? p.stemX + (p.stem === 'up' ? -hw / 2 : hw / 2) : p.hx[0] + hw / 2);
  const attrs = { fill: INK };
  // the edge of the note's ink on a side: past its heads, and its stem and beam when they go that way
  const beamed = p.beam ? 5 : 0;
  const reach = (up) => (up
    ? Math.min(ys[ys.length - 1] - 5, p.stem === 'up' && tip !== null ? tip - beamed : Infinity) - CLEAR
    : Math.max(ys[0] + 5, p.stem === 'down' && tip !== null ? tip + beamed : -Infinity) + CLEAR);
  let over = reach(true);
  let under = reach(false);
  if (above) {
    let y = (onStem && p.stem === 'up' ? tip - (p.beam ? 5 : 0) : ys[ys.length - 1] - 5) - CLEAR;
    if (ev.staccato) { const m = mGlyph('artic', o, SM.staccato.above, cx - 1.7, y - 1, attrs); out.push(m); y = m.box[1] - 2; }
    if (ev.accent) { const m = mGlyph('artic', o, SM.accent.above, cx - 6.8, y - 1, attrs); out.push(m); y = m.box[1] - 2; }
    if (out.length > from) over = y;
  } else {
    let y = (onStem && p.stem === 'down' ? tip + (p.beam ? 5 : 0) : ys[0] + 5) + CLEAR;
    if (ev.staccato) { const m = mGlyph('artic', o, SM.staccato.below, cx - 1.7, y + 1, attrs); out.push(m); y = m.box[3] + 2; }
    if (ev.accent) { const m = mGlyph('artic', o, SM.accent.below, cx - 6.8, y + 1, attrs); out.push(m); y = m.box[3] + 2; }
    if (out.length > from) under = y;
  }
  if (orn) {
    const up = p.dir ? p.dir === 'up' : true;
    const at = p.dir ? cx : x + p.hx[0] + hw / 2;
    if (up) over = ornamentMarks(orn, o, at, over, true, top, out);
    else under = ornamentMarks(orn, o, at, under, false, top, out);
  }
  if (ev.fermata) {
    const own = out.slice(0, from).filter((m) => m.o === o && m.box);
    const m = above ? mGlyph('artic', o, SM.fermata.above, cx - 12.1, Math.min(over - 1, top - 4), attrs)
      : mGlyph('artic', o, SM.fermata.below, cx - 12.1, Math.max(under + 1, top + 44), attrs);
    out.push(beyond(m, own, above));
  }
  // how far they reach, for the fingering beyond them
  const placed = out.slice(from);
  return { above, top: Math.min(...placed.map((m) => m.box[1])), bottom: Math.max(...placed.map((m) => m.box[3])) };
}

// An accidental written with an ornament, by its MusicXML name; drawn at this size.
const ORNAMENT_ACC = { sharp: 1, natural: 0, flat: -1, 'double-sharp': 2, 'sharp-sharp': 2, 'flat-flat': -2 };
const ORNAMENT_ACC_SIZE = 24;

/** A mark moved up (or down) past those of `own` under it that it touches (a note's sign, a tie into it). */
function beyond(m, own, up) {
  let d = 0;
  for (const n of own) {
    if (n.box[2] + CLEAR <= m.box[0] || m.box[2] + CLEAR <= n.box[0]) continue;
    if (up) d = Math.min(d, n.box[1] - 1.5 - m.box[3]);
    else d = Math.max(d, n.box[3] + 1.5 - m.box[1]);
  }
  if (!d) return m;
  m.y += d;
  m.box = [m.box[0], m.box[1] + d, m.box[2], m.box[3] + d];
  return m;
}

/** A glyph centred on cx whose ink starts at `edge` and goes up (or down) from it. */
function stacked(c, o, g, cx, edge, up, size = 40) {
  const b = glyphBox(g, 0, 0, size);
  const y = up ? edge - b[3] : edge - b[1];
  return mGlyph(c, o, g, cx - (b[0] + b[2]) / 2, y, size === 40 ? { fill: INK } : { 'font-size': size, fill: INK }, size);
}

/**
 * An ornament over (or under) a note from `edge`, outside the staff, its
 * accidentals over and under it (the one nearer the note between the two);
 * returns the edge beyond it.
 */
export function ornamentMarks(orn, o, cx, edge, up, top, out) {
  const accOf = (a) => (a in ORNAMENT_ACC ? ACC_GLYPH[ORNAMENT_ACC[a]] : null);
  const list = [accOf(up ? orn.below : orn.above), SM.ornament[orn.kind], accOf(up ? orn.above : orn.below)];
  let y = up ? Math.min(edge - 1, top - 5) : Math.max(edge + 1, top + 45);
  // beyond the note's own ink under it too (a sign beside a head on the top line reaches over the staff)
  const own = out.filter((m) => m.o === o && m.box);
  list.forEach((g, k) => {
    if (!g) return;
    const m = beyond(stacked('artic', o, g, cx, y, up, k === 1 ? 40 : ORNAMENT_ACC_SIZE), own, up);
    out.push(m);
    y = up ? m.box[1] - 1.5 : m.box[3] + 1.5;
  });
  return y;
}

// The wavy line's segment: its length along the line, and how far its ink runs past its ends.
const WIGGLE_STEP = 10.2;
const WIGGLE_OVER = 1.45;

/**
 * The wavy lines of a bar's rolled chords, left of each chord from above its
 * highest head to below its lowest; one the file joins across the staves
 * runs from the treble chord's top to the bass chord's bottom.
 */
export function arpeggioMarks(bl, T, B, out) {
  for (const [staff, top] of [['treble', T], ['bass', B]]) {
    for (const p of bl.staves[staff]) {
      if (p.arpX == null || p.arpFrom || !p.heads || !p.heads.length) continue;
      const low = p.arpTo || p;
      const hi = yAt(p.heads[p.heads.length - 1].step, staff, top) - 6;
      const lo = yAt(low.heads[0].step, low === p ? staff : 'bass', low === p ? top : B) + 6;
      out.push(wavyLine(`${p.oid}a`, bl.cols[p.col].absX + p.arpX, hi, lo));
    }
  }
}

/** A wavy line upright with its right edge at x from about y1 down to y2: the font's segment, turned, as often as fits. */
function wavyLine(o, x, y1, y2) {
  const count = Math.max(2, Math.ceil((y2 - y1 - 2 * WIGGLE_OVER) / WIGGLE_STEP - 0.25));
  const length = count * WIGGLE_STEP + 2 * WIGGLE_OVER;
  const base = (y1 + y2) / 2 + length / 2 - WIGGLE_OVER;
  const m = mGlyph('arpeggio', o, SM.arpeggioWiggle.repeat(count), x, base, { fill: INK, transform: `rotate(-90 ${n1(x)} ${n1(base)})` });
  m.box = [x - 4.9, base - count * WIGGLE_STEP - WIGGLE_OVER, x + 0.3, base + WIGGLE_OVER];
  return m;
}

/**
 * A tuplet's number, on the stem side of its notes beyond their stems and
 * beams, and its bracket when the file asks for one or the notes are not
 * beamed together.
 */
export function tupletMarks(t, staff, top, out) {
  const notes = t.pieces.filter((p) => !p.rest && p.heads);
  if (!t.pieces.length || (!t.number && t.bracket !== true)) return;
  const first = t.pieces[0];
  const last = t.pieces[t.pieces.length - 1];
  const o = `${first.oid}t`;
  const dir = first.dir ?? (notes.filter((p) => p.stem === 'down').length * 2 > notes.length ? 'down' : 'up');
  const up = dir === 'up';
  const left = (p) => p.x + (p.rest ? -5 : Math.min(...p.hx));
  const right = (p) => p.x + (p.rest ? 7 : Math.max(...p.hx) + (HEAD_W[p.base] ?? HEAD_W[1]));
  const x1 = left(first);
  const x2 = right(last);
  let edge = up ? top - 2 : top + 42;
  for (const p of t.pieces) {
    if (p.rest) { edge = up ? Math.min(edge, top + 5) : Math.max(edge, top + 35); continue; }
    const ys = p.heads.map((h) => yAt(h.step, staff, top));
    const reach = up ? Math.min(ys[ys.length - 1] - 6, p.stem === 'up' ? top + p.tipY : Infinity)
      : Math.max(ys[0] + 6, p.stem === 'down' ? top + p.tipY : -Infinity);
    edge = up ? Math.min(edge, reach) : Math.max(edge, reach);
  }
  const beamed = notes.length === t.pieces.length && notes.every((p) => p.beam && p.beam === notes[0].beam);
  const bracket = t.bracket === true || (t.bracket == null && !beamed);
  const size = 28;
  const glyphs = [...t.number].map((ch) => (ch === ':' ? SM.tupletColon : SM.tuplet[Number(ch)])).join('');
  const mid = (x1 + x2) / 2;
  const probe = glyphs ? glyphBox(glyphs, 0, 0, size) : [0, 0, 0, 0];
  const w = probe[2] - probe[0];
  const h = probe[3] - probe[1];
  const lineY = up ? edge - CLEAR - h / 2 : edge + CLEAR + h / 2;
  // the number's middle on the bracket's line; without a bracket, as near the notes as that
  const y = lineY - (probe[1] + probe[3]) / 2;
  if (glyphs) out.push(mGlyph('tuplet', o, glyphs, mid - w / 2, y, { 'font-size': size, fill: INK }, size));
  if (!bracket) return;
  const hook = up ? 5 : -5;
  const gapL = glyphs ? mid - w / 2 - 2.5 : mid;
  const gapR = glyphs ? mid + w / 2 + 2.5 : mid;
  out.push(mLine('tupletBracket', o, x1, lineY + hook, x1, lineY, INK, 1));
  out.push(mLine('tupletBracket', o, x1, lineY, gapL, lineY, INK, 1));
  out.push(mLine('tupletBracket', o, gapR, lineY, x2, lineY, INK, 1));
  out.push(mLine('tupletBracket', o, x2, lineY, x2, lineY + hook, INK, 1));
}

/** The glyph and line of a clef. */
export function clefGlyph(clef) {
  const sign = clef && clef.sign;
  const low = clef && clef.octaveChange === -1;
  if (sign === 'F') return { g: low ? SM.fClef8vb : SM.fClef, line: clef.line ?? 4 };
  if (sign === 'C') return { g: SM.cClef, line: clef.line ?? 3 };
  return { g: low ? SM.gClef8vb : SM.gClef, line: clef && clef.line ? clef.line : 2 };
}

/** A clef on a staff whose top line is at `top`, at x; smaller where it changes. */
export function clefMark(clef, x, top, small = false, o = null) {
  const { g, line } = clefGlyph(clef);
  const size = small ? 32 : 40;
  return mGlyph('clef', o, g, x, top + 40 - 10 * (line - 1), small ? { 'font-size': size, fill: INK } : { fill: INK }, size);
}

/** A key signature of `fifths` (its naturals first when `cancel` signs of `from` go) on a staff with its clef, from x; returns the x after it. */
export function signatureMarks(fifths, from, clef, staff, top, x, out, o = null) {
  const cancel = cancelCount(from, fifths);
  if (cancel) {
    const kind = from > 0 ? 'sharp' : 'flat';
    const places = signaturePlaces(clef, kind);
    const keep = Math.sign(from) === Math.sign(fifths) ? Math.abs(fifths) : 0;
    for (let i = keep; i < keep + cancel; i++) {
      out.push(mGlyph('sig', o, SM.natural, x, yAt(places[i] + STAFF_LO[staff], staff, top), { fill: INK }));
      x += SIG_STEP;
    }
  }
  const kind = fifths > 0 ? 'sharp' : 'flat';
  const places = signaturePlaces(clef, kind);
  for (let i = 0; i < Math.abs(fifths); i++) {
    out.push(mGlyph('sig', o, SM[kind], x, yAt(places[i] + STAFF_LO[staff], staff, top), { fill: INK }));
    x += SIG_STEP;
  }
  return x;
}

function timeSigDigits(v) {
  return String(v).split('').map((d) => SM.timeSig[d] ?? '').join('');
}

/** A time signature at x on a staff, its two numbers centred on each other. */
export function timeMarks(time, top, x, out, o = 'time') {
  const w = timeWidth(time) - 8;
  const symbol = time.symbol && SM.timeSymbol[time.symbol];
  if (symbol) {
    // C and ¢ stand on the middle line
    const b = glyphBox(symbol, 0, 0);
    out.push(mGlyph('sig', o, symbol, x + (w - (b[2] - b[0])) / 2, top + 20, { fill: INK }));
    return;
  }
  for (const [v, y] of [[time.beats, top + 10], [time.beatType, top + 30]]) {
    const digits = timeSigDigits(v);
    const b = glyphBox(digits, 0, 0);
    out.push(mGlyph('sig', o, digits, x + (w - (b[2] - b[0])) / 2, y, { fill: INK }));
  }
}

/**
 * A bar of rest standing for several on a staff: a thick bar on the middle
 * line between two short strokes, the count of bars over the staff.
 */
export function multiRestMarks(bl, top, out) {
  const x1 = bl.x0 + (bl.lead || 0) + 18;
  const x2 = bl.x0 + bl.width - 18;
  const o = `${bl.index}m${top}`;
  const box = [x1 - 0.8, top + 10, x2 + 0.8, top + 30];
  const d = `M${n1(x1)} ${top + 15}H${n1(x2)}V${top + 25}H${n1(x1)}Z`
    + `M${n1(x1 - 0.8)} ${top + 10}h1.6v20h-1.6Z M${n1(x2 - 0.8)} ${top + 10}h1.6v20h-1.6Z`;
  out.push(mPath('rest', o, d, { fill: INK }, box));
  const digits = timeSigDigits(bl.multi);
  const b = glyphBox(digits, 0, 0);
  out.push(mGlyph('restCount', o, digits, (x1 + x2) / 2 - (b[2] - b[0]) / 2, top - 14, { fill: INK }));
}

/** The change of key and meter a bar starts with, on both staves, from x. */
export function changeMarks(f, clefs, T, B, x, out, o) {
  for (const [staff, top] of [['treble', T], ['bass', B]]) {
    let at = x;
    if (f.keyShown) at = signatureMarks(f.fifths, f.cancels, clefs[staff], staff, top, at, out, o) + 8;
    if (f.timeShown) timeMarks(f.time, top, at, out, o);
  }
}

/**
 * Clefs changed inside a bar, each small before the column it changes at,
 * and a clef the next bar starts with, small at this bar's end.
 */
export function clefChangeMarks(bl, nextF, T, B, out) {
  const tops = { treble: T, bass: B };
  for (const c of bl.facts.clefChanges) {
    if (c.at <= 1e-6) continue;
    const i = bl.cols.findIndex((cc) => cc.beat >= c.at - 1e-6);
    if (i < 0) continue;
    const col = bl.cols[i];
    let ink = col.absX;
    for (const p of bl.staves[c.staff]) if (p.col === i) ink = Math.min(ink, col.absX + p.left);
    out.push(clefMark(c.clef, ink - CHANGE_CLEF_W + 1, tops[c.staff], true, `clef${bl.index}${c.staff}`));
  }
  if (!nextF) return;
  const end = bl.x0 + bl.width - (bl.bar.repeatEnd ? 17 : 0);
  for (const c of nextF.clefChanges) {
    if (c.at > 1e-6) continue;
    out.push(clefMark(c.clef, end - CHANGE_CLEF_W, tops[c.staff], true, `clef${bl.index}${c.staff}`));
  }
}

/** Repeat signs: at a bar's start thick, thin and dots; at its end dots, thin and thick (one thick line where both meet). */
export function repeatMarks(bl, T, B, out, { endsBefore = false } = {}) {
  const dotsAt = (x) => {
    for (const top of [T, B]) {
      out.push(mGlyph('bar', null, SM.repeatDot, x, top + 15, { fill: LINE }));
      out.push(mGlyph('bar', null, SM.repeatDot, x, top + 25, { fill: LINE }));
    }
  };
  const x0 = bl.x0;
  if (bl.bar.repeatStart) {
    if (!endsBefore) out.push(mRect('bar', null, x0, T, 5, B + 40 - T, { fill: LINE }));
    out.push(mLine('bar', null, x0 + 8.6, T, x0 + 8.6, B + 40, LINE, 1.2));
    dotsAt(x0 + 11.6);
  }
  if (bl.bar.repeatEnd) {
    const x1 = bl.x0 + bl.width;
    out.push(mRect('bar', null, x1 - 5, T, 5, B + 40 - T, { fill: LINE }));
    out.push(mLine('bar', null, x1 - 8.6, T, x1 - 8.6, B + 40, LINE, 1.2));
    dotsAt(x1 - 15.6);
  }
}

/** The highest ink (least y) among marks between x1 and x2, or `floor` when none reaches above it. */
function skyline(marks, x1, x2, floor) {
  let y = floor;
  for (const m of marks) {
    const b = m.box;
    if (b && b[2] > x1 && b[0] < x2 && b[1] < y) y = b[1];
  }
  return y;
}

/**
 * Volta brackets over the bars of each ending on this system: a line above
 * everything under it with a hook down at its start and, where the ending
 * stops, at its end; its number at the start. An ending that runs on past
 * the system goes on on the next without a hook or a number.
 */
export function voltaMarks(layout, sys, T, marks, out) {
  const runs = [];
  let open = null;
  for (let bi = 0; bi < layout.bars.length && bi < sys.first + sys.bars.length; bi++) {
    const bar = layout.bars[bi].bar;
    if (bar.ending && bar.ending.start) open = { ending: bar.ending, from: bi, to: bi, stop: null };
    if (open) open.to = bi;
    if (open && bar.ending && bar.ending.stop) { open.stop = bar.ending.stop; runs.push(open); open = null; }
  }
  if (open) runs.push(open);
  for (const r of runs) {
    const from = Math.max(r.from, sys.first);
    const to = r.to;
    if (to < sys.first) continue;
    const a = layout.bars[from];
    const b = layout.bars[to];
    const x1 = a.x0 + (from === r.from ? 2 : 0);
    const x2 = b.x0 + b.width - (r.stop === 'stop' && to === r.to ? 3 : 0);
    const ends = to === r.to && r.stop === 'stop';
    const y = Math.min(T - 22, skyline(marks, x1 - CLEAR, x2 + CLEAR, T) - CLEAR - 4);
    const o = `volta${r.from}`;
    if (from === r.from) out.push(mLine('volta', o, x1, y + 14, x1, y, INK, 1));
    out.push(mLine('volta', o, x1, y, x2, y, INK, 1));
    if (ends) out.push(mLine('volta', o, x2, y, x2, y + 14, INK, 1));
    if (from === r.from) {
      const text = r.ending.text || `${(r.ending.numbers || []).join(', ')}.`;
      out.push(mText('voltaText', o, text, x1 + 4, y + 12, 11, { 'font-weight': 600, 'font-family': TEXT_FONT, fill: INK }));
    }
  }
}

/**
 * Slurs touching this system: from note to note on the side away from the
 * stems (over mixed stems, above; a voice's on its stem side), arched to
 * clear every mark between their ends; one going on past the system's end, or
 * coming from the system before, drawn to the edge.
 */
export function slurMarks(layout, sys, T, B, marks, out) {
  const seen = new Set();
  marks = marks.slice();
  for (const s of layout.slurs) {
    if (s.from.sys > sys.index || s.to.sys < sys.index) continue;
    // a slur written twice (on two notes of a chord, in two numbers) is drawn once
    const id = `${s.from.oid}>${s.to.oid}`;
    if (seen.has(id)) continue;
    seen.add(id);
    const staff = s.from.staff;
    const top = staff === 'treble' ? T : B;
    // on its own side when it can clear the music there, else on the other side if that can
    const preferred = slurAbove(layout, s);
    let placed = placeSlur(s, preferred, sys, top, marks);
    if (placed && !placed.clear) {
      const other = placeSlur(s, !preferred, sys, top, marks);
      if (other && other.touched < placed.touched) placed = other;
    }
    if (!placed) continue;
    const { x0, x1, y0, y1, cy, dir } = placed;
    const d = `M${n1(x0)} ${n1(y0)} C${n1(x0 + 0.3 * (x1 - x0))} ${n1(cy)} ${n1(x0 + 0.7 * (x1 - x0))} ${n1(cy)} ${n1(x1)} ${n1(y1)}`;
    // a slur is thicker in its middle than at its ends: the curve there and back, bowed a little less on the way back
    const inner = cy - dir * 1.6;
    const d2 = ` L${n1(x1)} ${n1(y1)} C${n1(x0 + 0.7 * (x1 - x0))} ${n1(inner)} ${n1(x0 + 0.3 * (x1 - x0))} ${n1(inner)} ${n1(x0)} ${n1(y0)}Z`;
    const { box, parts } = bentCurveBoxes(x0, y0, x1, y1, Math.min(cy, inner), Math.max(cy, inner), 0.8);
    const m = mPath('slur', `slur${s.from.oid}>${s.to.oid}`, d + d2, { fill: INK, stroke: INK, 'stroke-width': 0.6 }, box);
    m.parts = parts;
    m.staff = staff;
    out.push(m);
    // the next slur keeps clear of this one
    marks.push(m);
  }
}

/**
 * Where a slur on one side goes: its ends off the notes it joins (off a tie
 * there too), at the system's edge clear of what is near; and the flattest
 * curve that clears the marks between, its middle raised first and its ends
 * with it when the middle alone would arch too high. `clear` says whether it does.
 */
function placeSlur(s, above, sys, top, marks) {
  const inSys = (p) => p.sys === sys.index;
  const staff = s.from.staff;
  const tied = (p) => (p.tieFrom && p.tieNext) || p.tieIn;
  const end = (p, atStart) => {
    const ys = p.heads.map((h) => yAt(h.step, staff, top));
    const hw = HEAD_W[p.base] ?? HEAD_W[1];
    const stemSide = above ? p.stem === 'up' : p.stem === 'down';
    const off = tied(p) ? 6 : 0;
    const [x, y] = stemSide && p.tipY !== null ? [p.x + p.stemX + (atStart ? 2 : -2), top + p.tipY + (above ? -4 : 4)]
      : [p.x + p.hx[0] + hw / 2 + (atStart ? 2 : -2), above ? ys[ys.length - 1] - 7 - off : ys[0] + 7 + off];
    // outside the note's staccato or accent on its side: those stand inside the slur
    const signs = marks.filter((m) => m.o === p.oid && m.c === 'artic' && (above ? m.box[3] < ys[0] : m.box[1] > ys[ys.length - 1]));
    return [x, above ? Math.min(y, ...signs.map((m) => m.box[1] - 3)) : Math.max(y, ...signs.map((m) => m.box[3] + 3))];
  };
  let [x0, y0] = inSys(s.from) ? end(s.from, true) : [sys.headerW - 6, null];
  let [x1, y1] = inSys(s.to) && s.to.staff === staff ? end(s.to, false) : [sys.barsEnd + 2, null];
  if (!inSys(s.to)) x1 = sys.barsEnd + 2;
  if (x1 - x0 < 8) return null;
  const dir = above ? -1 : 1;
  // the notes it joins excepted: its ends stand off them already
  const ends = new Set([s.from.oid, s.to.oid]);
  const own = (m) => ends.has(m.o) && (m.c === 'head' || m.c === 'stem' || m.c === 'ledger' || m.c === 'flag');
  const between = marks.filter((m) => m.box && m.box[0] < x1 - 3 && m.box[2] > x0 + 3 && m.c !== 'staff' && m.c !== 'bar'
    && !own(m) && m.box[1] < top + 85 && m.box[3] > top - 45);
  const edge = (xa, xb, other) => {
    const near = between.filter((m) => m.box[2] > xa && m.box[0] < xb);
    const reach = near.length ? (above ? Math.min(...near.map((m) => m.box[1])) - 4 : Math.max(...near.map((m) => m.box[3])) + 4) : other;
    return other === null ? reach ?? (above ? top - 6 : top + 46) : above ? Math.min(other, reach) : Math.max(other, reach);
  };
  if (y0 === null) y0 = edge(x0, x0 + 30, y1);
  if (y1 === null) y1 = edge(x1 - 30, x1, y0);
  const base = 0.35 * Math.min(40, Math.max(10, (x1 - x0) / 6));
  // how many marks a curve touches
  const touches = (a, b, c) => {
    const { parts } = bentCurveBoxes(x0, a, x1, b, c, c, 0.8);
    let n = 0;
    for (const m of between) if (parts.some((q) => q[0] < m.box[2] + 1 && m.box[0] < q[2] + 1 && q[1] < m.box[3] + 1.5 && m.box[1] < q[3] + 1.5)) n++;
    return n;
  };
  let least = null;
  for (let lift = 0; lift <= 25; lift += 5) {
    const a = y0 + dir * lift;
    const b = y1 + dir * lift;
    for (let c = base; c <= base + 24; c += 3) {
      const cy = (above ? Math.min(a, b) : Math.max(a, b)) + dir * c;
      const n = touches(a, b, cy);
      if (!n) return { x0, x1, y0: a, y1: b, cy, dir, clear: true, touched: 0 };
      if (!least || n < least.touched) least = { x0, x1, y0: a, y1: b, cy, dir, clear: false, touched: n };
    }
  }
  return least;
}

/**
 * The side of a slur: a voice's stem side; over notes whose stems all go
 * up, below them; over stems all down or mixed, above.
 */
function slurAbove(layout, s) {
  if (s.from.dir) return s.from.dir === 'up';
  if (s.above !== undefined) return s.above;
  let up = 0;
  let all = 0;
  for (let bi = s.from.bar; bi <= s.to.bar && bi < layout.bars.length; bi++) {
    for (const p of layout.bars[bi].staves[s.from.staff]) {
      if (p.rest || !p.stem || p.voice !== s.from.voice) continue;
      if ((bi === s.from.bar && p.beat < s.from.beat - 1e-6) || (bi === s.to.bar && p.beat > s.to.beat + 1e-6)) continue;
      all++;
      if (p.stem === 'up') up++;
    }
  }
  s.above = !(all && up === all);
  return s.above;
}

const DYNAMIC_LETTERS = /^[pmfrszn]+$/;

/**
 * A bar's dynamics, between the staves under the column of their beat (a
 * dynamic of the lower staff under it), at the height nearest the middle
 * that keeps them clear of the music; words in italics.
 */
export function dynamicMarks(bl, T, B, marks, out) {
  let crowded = 0;
  const list = Array.isArray(bl.bar.directions) ? bl.bar.directions : [];
  const tempoWords = bl.bar.tempoMark && bl.bar.tempoMark.text ? String(bl.bar.tempoMark.text).trim() : null;
  for (const d of list) {
    if (!d || (d.kind !== 'dynamic' && d.kind !== 'words') || !d.text) continue;
    // the words of a tempo mark stand with its figure already
    if (d.kind === 'words' && String(d.text).trim() === tempoWords) continue;
    const at = Number(d.at) || 0;
    const col = bl.cols.find((c) => c.beat >= at - 1e-6) ?? bl.cols[bl.cols.length - 1];
    const x = col ? col.absX - 6 : bl.x0 + 10;
    const text = String(d.text);
    const mid = betweenStaves(T, B);
    const span = 36 + (B - T - 100) / 2;
    const make = (y) => {
      if (d.kind === 'dynamic' && DYNAMIC_LETTERS.test(text)) {
        const g = [...text].map((ch) => SM.dynamic[ch]).join('');
        return mGlyph('dyn', `dyn${bl.index}`, g, x, y, { fill: INK });
      }
      return mText('dyn', `dyn${bl.index}`, text, x, y, 12, { 'font-style': 'italic', fill: INK });
    };
    // the height nearest the middle that touches nothing (a little to the left, before the note's signs, when
    // the middle is crowded), else the place that touches least
    let placed = null;
    let least = Infinity;
    for (let dy = 0; dy <= span && least > 0; dy += 2) {
      for (const y of [mid - dy, mid + dy]) {
        const m = make(y);
        if (dy > span - 6) {
          const w = m.box[2] - m.box[0];
          m.x -= Math.min(w, 16);
          m.box = [m.box[0] - Math.min(w, 16), m.box[1], m.box[2] - Math.min(w, 16), m.box[3]];
        }
        const n = marks.filter((o) => o.box && o.c !== 'staff' && o.box[2] + CLEAR > m.box[0] && m.box[2] + CLEAR > o.box[0] && o.box[3] + CLEAR > m.box[1] && m.box[3] + CLEAR > o.box[1]).length;
        if (n < least) { least = n; placed = m; }
        if (!n) break;
      }
    }
    const m = placed;
    if (least > 0) crowded++;
    out.push(m);
    marks.push(m);
  }
  return crowded;
}

/** The height between the staves a dynamic or hairpin stands at first: nearer the lower staff, the way they read with it. */
const betweenStaves = (T, B) => (T + 40 + B) / 2 + 22;

/**
 * Hairpins between the staves: from where a crescendo or diminuendo starts to
 * where it stops (on to the system's edge when it goes on), opening or closing,
 * at the height nearest the middle that keeps them clear of the music.
 */
export function wedgeMarks(layout, sys, T, B, marks, out) {
  let crowded = 0;
  const spans = wedgeSpans(layout);
  const xAt = (bi, at) => {
    const bl = layout.bars[bi];
    const col = bl.cols.find((c) => c.beat >= at - 1e-6);
    return col ? col.absX - 4 : bl.x0 + bl.width - 6;
  };
  for (const w of spans) {
    const a = layout.bars[w.from.bar];
    const b = layout.bars[w.to.bar];
    if (!a || !b || a.system > sys.index || b.system < sys.index) continue;
    let x1 = a.system === sys.index ? xAt(w.from.bar, w.from.at) : sys.headerW;
    // after a dynamic written where it starts
    for (const m of marks) if (m.c === 'dyn' && m.box[0] <= x1 + 2 && m.box[2] > x1 - 2) x1 = Math.max(x1, m.box[2] + 4);
    const x2 = b.system === sys.index ? (w.to.end ? b.x0 + b.width - 4 : xAt(w.to.bar, w.to.at)) : sys.barsEnd;
    if (x2 - x1 < 10) continue;
    const open = w.kind === 'crescendo';
    // the hairpin's mouth opens to 10 units at its wide end; a part on a later system starts half open
    const half = (from, to) => (open ? [from, to] : [to, from]);
    const [h1, h2] = half(a.system === sys.index ? 0 : 2.5, b.system === sys.index ? 5 : 2.5);
    const mid = betweenStaves(T, B);
    const span = 40 + (B - T - 100) / 2;
    // each line in slices, so that what stands in the hairpin's mouth or beside its slope is not taken for touching it
    const line = (ya, yb) => {
      const m = mLine('wedge', `wedge${w.from.bar}`, x1, ya, x2, yb, INK, 1);
      m.parts = Array.from({ length: 12 }, (_, i) => {
        const [xa, xb] = [x1 + ((x2 - x1) * i) / 12, x1 + ((x2 - x1) * (i + 1)) / 12];
        const [p, q] = [ya + ((yb - ya) * i) / 12, ya + ((yb - ya) * (i + 1)) / 12];
        return [xa, Math.min(p, q) - 0.5, xb, Math.max(p, q) + 0.5];
      });
      return m;
    };
    const make = (y) => [line(y - h1, y - h2), line(y + h1, y + h2)];
    const near = (a, b) => a[2] + CLEAR > b[0] && b[2] + CLEAR > a[0] && a[3] + CLEAR > b[1] && b[3] + CLEAR > a[1];
    const touched = (ms) => {
      let n = 0;
      for (const m of ms) for (const o of marks) if (o.box && o.c !== 'staff' && near(o.box, m.box) && m.parts.some((q) => (o.parts || [o.box]).some((r) => near(q, r)))) n++;
      return n;
    };
    // the height nearest the middle that touches nothing, else the one that touches least
    let placed = null;
    let least = Infinity;
    for (let dy = 0; dy <= span && least > 0; dy += 2) {
      for (const y of [mid - dy, mid + dy]) {
        const ms = make(y);
        const n = touched(ms);
        if (n < least) { least = n; placed = ms; }
        if (!n) break;
      }
    }
    if (least > 0) crowded++;
    for (const m of placed) { out.push(m); marks.push(m); }
  }
  return crowded;
}

/** The song's hairpins as written: { kind, from: { bar, at }, to: { bar, at, end } }. */
function wedgeSpans(layout) {
  if (layout.wedges) return layout.wedges;
  const spans = [];
  let open = null;
  layout.bars.forEach((bl, bi) => {
    for (const d of Array.isArray(bl.bar.directions) ? bl.bar.directions : []) {
      if (!d || d.kind !== 'wedge') continue;
      const at = Number(d.at) || 0;
      if (d.type === 'crescendo' || d.type === 'diminuendo') open = { kind: d.type, from: { bar: bi, at } };
      else if (d.type === 'stop' && open) {
        // a stop on a bar's first beat closes the hairpin at the end of the bar before
        const end = at <= 1e-6 && bi > open.from.bar;
        spans.push({ ...open, to: end ? { bar: bi - 1, at: 0, end: true } : { bar: bi, at, end: false } });
        open = null;
      }
    }
  });
  layout.wedges = spans;
  return spans;
}

/** A tempo marked after the first bar: its words and figure above the bar it starts, clear of what is under it. */
export function tempoMarks(layout, sys, T, marks, out, make) {
  for (const bl of sys.bars) {
    const mark = bl.index > 0 ? bl.bar.tempoMark : null;
    if (!mark || (!mark.text && !Number.isFinite(mark.bpm))) continue;
    const m = make(mark.text || '', Number.isFinite(mark.bpm) ? Math.round(mark.bpm) : null);
    const w = m.box[2] - m.box[0];
    const x = bl.x0 + 4 + (bl.bar.repeatStart ? 17 : 0);
    const under = skyline(marks, x - CLEAR, x + w + CLEAR, T);
    const y = Math.min(T - 12, under - CLEAR - 4);
    const dx = x - m.x;
    const dy = y - m.y;
    Object.assign(m, { x, y, box: [m.box[0] + dx, m.box[1] + dy, m.box[2] + dx, m.box[3] + dy] });
    out.push(m);
    marks.push(m);
  }
}

/** The song's octave lines as written: { text, above, staff, from: { bar, at }, to: { bar, at, end } }. */
function octaveSpans(layout) {
  if (layout.octaves) return layout.octaves;
  const spans = [];
  const open = new Map();
  layout.bars.forEach((bl, bi) => {
    for (const d of Array.isArray(bl.bar.directions) ? bl.bar.directions : []) {
      if (!d || d.kind !== 'octave-shift') continue;
      const staff = d.staff === 'bass' || d.staff === 2 ? 'bass' : 'treble';
      const at = Number(d.at) || 0;
      if (d.type === 'stop') {
        const o = open.get(staff);
        if (!o) continue;
        open.delete(staff);
        // a stop on a bar's first beat closes the line at the end of the bar before
        const end = at <= 1e-6 && bi > o.from.bar;
        spans.push({ ...o, to: end ? { bar: bi - 1, at: 0, end: true } : { bar: bi, at, end: false } });
      } else {
        // notes written lower than they sound have their line above the staff
        const above = d.type !== 'up';
        open.set(staff, { staff, above, text: d.text || (above ? '8va' : '8vb'), from: { bar: bi, at } });
      }
    }
  });
  for (const o of open.values()) spans.push({ ...o, to: { bar: layout.bars.length - 1, at: 0, end: true } });
  layout.octaves = spans;
  return spans;
}

/**
 * Octave lines: the figure where the notes start to sound an octave away from
 * where they are written, a dashed line over (or under) them to where that
 * stops, with a hook; clear of what stands there. One going on past the
 * system goes on on the next, the figure again in brackets.
 */
export function octaveMarks(layout, sys, T, B, marks, out) {
  for (const o of octaveSpans(layout)) {
    const a = layout.bars[o.from.bar];
    const b = layout.bars[o.to.bar];
    if (!a || !b || a.system > sys.index || b.system < sys.index) continue;
    const top = o.staff === 'treble' ? T : B;
    const colX = (bl, at) => {
      const col = bl.cols.find((c) => c.beat >= at - 1e-6);
      return col ? col.absX : bl.x0 + bl.width;
    };
    const starts = a.system === sys.index;
    const x1 = starts ? colX(a, o.from.at) - 8 : sys.headerW - 4;
    const x2 = b.system === sys.index ? (o.to.end ? b.x0 + b.width - 3 : colX(b, o.to.at) - 4) : sys.barsEnd;
    const text = starts ? o.text : `(${o.text})`;
    const w = textWidth(text, 11);
    const under = marks.filter((m) => m.box && m.c !== 'staff' && m.c !== 'bar' && m.box[2] > x1 - CLEAR && m.box[0] < x2 + CLEAR
      && (o.above ? m.box[1] < top + 45 && m.box[3] > top - 60 : m.box[3] > top - 5 && m.box[1] < top + 100));
    const y = o.above
      ? Math.min(top - 10, ...under.map((m) => m.box[1] - CLEAR - 1))
      : Math.max(top + 58, ...under.map((m) => m.box[3] + CLEAR + 9));
    const own = `octave${o.from.bar}${o.staff[0]}`;
    const attrs = { 'font-style': 'italic', 'font-weight': 600, 'font-family': TEXT_FONT, fill: INK };
    const label = mText('octave', own, text, x1, y, 11, attrs);
    const lineY = y - 4;
    const hook = o.above ? 6 : -6;
    const placed = [label];
    if (x2 - (x1 + w + 3) > 4) placed.push(mLine('octave', own, x1 + w + 3, lineY, x2, lineY, INK, 1, { 'stroke-dasharray': '4 3' }));
    if (b.system === sys.index) placed.push(mLine('octave', own, x2, lineY, x2, lineY + hook, INK, 1));
    for (const m of placed) { out.push(m); marks.push(m); }
  }
}

/** The song's pedal lines as written: [{ from: { bar, at }, to: { bar, at, end } }], a change ending one and starting the next. */
function pedalSpans(layout) {
  if (layout.pedals) return layout.pedals;
  const spans = [];
  let open = null;
  const close = (bi, at) => {
    const end = at <= 1e-6 && bi > open.from.bar;
    spans.push({ ...open, to: end ? { bar: bi - 1, at: 0, end: true } : { bar: bi, at, end: false } });
    open = null;
  };
  layout.bars.forEach((bl, bi) => {
    for (const d of Array.isArray(bl.bar.directions) ? bl.bar.directions : []) {
      if (!d || d.kind !== 'pedal') continue;
      const at = Number(d.at) || 0;
      if (d.type === 'stop' && open) close(bi, at);
      else if (d.type === 'change' && open) {
        open.changed = true;
        close(bi, at);
        open = { from: { bar: bi, at }, change: true };
      } else if (d.type === 'start' || (d.type === 'change' && !open)) open = { from: { bar: bi, at } };
    }
  });
  if (open) spans.push({ ...open, to: { bar: layout.bars.length - 1, at: 0, end: true } });
  layout.pedals = spans;
  return spans;
}

/**
 * Pedal lines under the bass staff: a line from where the pedal goes down to
 * where it comes up, with a tick at each end (a change ends one line and starts
 * the next at one place), under everything there.
 */
export function pedalMarks(layout, sys, B, marks, out) {
  const spans = pedalSpans(layout).filter((p) => layout.bars[p.from.bar].system <= sys.index && layout.bars[p.to.bar].system >= sys.index);
  if (!spans.length) return;
  const colX = (bl, at) => {
    const col = bl.cols.find((c) => c.beat >= at - 1e-6);
    return col ? col.absX - 6 : bl.x0 + bl.width - 2;
  };
  const segs = spans.map((p) => {
    const a = layout.bars[p.from.bar];
    const b = layout.bars[p.to.bar];
    return {
      p, starts: a.system === sys.index, ends: b.system === sys.index,
      x1: a.system === sys.index ? colX(a, p.from.at) : sys.headerW,
      x2: b.system === sys.index ? (p.to.end ? b.x0 + b.width - 2 : colX(b, p.to.at)) : sys.barsEnd,
    };
  });
  // one height for the system's pedal lines, under the bass staff and all that hangs below it
  const lo = Math.min(...segs.map((s) => s.x1));
  const hi = Math.max(...segs.map((s) => s.x2));
  const below = marks.filter((m) => m.box && m.c !== 'staff' && m.c !== 'bar' && m.c !== 'brace' && m.box[2] > lo && m.box[0] < hi && m.box[3] > B - 10);
  const y = Math.max(B + 60, ...below.map((m) => m.box[3] + CLEAR + 9));
  // the system's pedal lines are one mark: a change joins two of them in a notch
  const own = `pedal${sys.index}`;
  for (const s of segs) {
    if (s.x2 - s.x1 < 3) continue;
    const notchIn = s.starts && s.p.change;
    const notchOut = s.ends && s.p.changed;
    const a = s.x1 + (notchIn ? 5 : 0);
    const b = s.x2 - (notchOut ? 5 : 1);
    const placed = [mLine('pedal', own, a, y, b, y, INK, 1)];
    if (notchIn) placed.push(slopeLine(own, s.x1, y - 8, a, y));
    else if (s.starts) placed.push(mLine('pedal', own, s.x1, y - 8, s.x1, y, INK, 1));
    if (notchOut) placed.push(slopeLine(own, b, y, s.x2, y - 8));
    else if (s.ends) placed.push(mLine('pedal', own, b, y, b, y - 8, INK, 1));
    for (const m of placed) { out.push(m); marks.push(m); }
  }
}

// A sloping line of a pedal notch, its box in slices.
function slopeLine(own, x1, y1, x2, y2) {
  const m = mLine('pedal', own, x1, y1, x2, y2, INK, 1);
  m.parts = Array.from({ length: 4 }, (_, i) => {
    const [xa, xb] = [x1 + ((x2 - x1) * i) / 4, x1 + ((x2 - x1) * (i + 1)) / 4];
    const [p, q] = [y1 + ((y2 - y1) * i) / 4, y1 + ((y2 - y1) * (i + 1)) / 4];
    return [Math.min(xa, xb), Math.min(p, q) - 0.5, Math.max(xa, xb), Math.max(p, q) + 0.5];
  });
  return m;
}

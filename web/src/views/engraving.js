// The engraving rules the drill staff and the song score share: accidental
// glyphs and their sizes, which heads of a chord stand across the stem to clear
// a second, the columns of a chord's accidentals left of its heads, and text
// widths for laying out names.
//
// Units are those of both staves: one staff space is 10, one staff step 5, and
// Bravura is drawn at font size 40. Pure functions and constant tables.

/** Bravura (SMuFL) accidental glyphs by accidental value, −3 (triple flat) to +3. */
export const ACC_SMUFL = Object.freeze({
  '-3': '\uE266', '-2': '\uE264', '-1': '\uE260', 0: '\uE261', 1: '\uE262', 2: '\uE263', 3: '\uE265',
});

/** Accidental boxes in staff spaces from Bravura's metadata, [west, south, east, north], by value. */
export const ACC_BOX = Object.freeze({
  '-3': [0, -0.7, 2.384, 1.756],
  '-2': [0, -0.7, 1.644, 1.748],
  '-1': [0, -0.7, 0.904, 1.756],
  0: [0, -1.34, 0.672, 1.364],
  1: [0, -1.392, 0.996, 1.4],
  2: [0, -0.5, 0.988, 0.508],
  3: [0, -1.392, 2.052, 1.4],
});

/** Accidental widths by value, and their reach above and below their note, in units. */
export const ACC_W = Object.freeze({ '-3': 23.8, '-2': 16.4, '-1': 9, 0: 6.7, 1: 10, 2: 9.9, 3: 20.5 });
const ACC_UP = Object.freeze({ '-3': 17.6, '-2': 17.5, '-1': 17.6, 0: 13.6, 1: 14, 2: 5.1, 3: 14 });
const ACC_DOWN = Object.freeze({ '-3': 7, '-2': 7, '-1': 7, 0: 13.4, 1: 13.9, 2: 5, 3: 13.9 });
/** Room between a chord's leftmost ink and its nearest accidental column, and between columns. */
export const ACC_GAP = 2.5;
const ACC_COL_GAP = 1.5;

// Values beyond a triple are drawn as the triple.
const clampAcc = (acc) => Math.max(-3, Math.min(3, acc));

/**
 * Which heads of a chord (steps ascending) stand on the far side of the stem
 * to clear a second: the upper note of a second is always right of the stem
 * line. Stems up (and stemless notes) walk up from the lowest head, moving
 * the upper head of each second right; stems down walk down from the highest,
 * moving the lower head left; two heads on one step part the same way.
 * Returns −1 (left), 0 or +1 (right) per head.
 */
export function headSides(steps, stem) {
  const side = steps.map(() => 0);
  if (stem === 'down') {
    for (let k = steps.length - 2; k >= 0; k--) {
      if (steps[k + 1] - steps[k] <= 1 && side[k + 1] === 0) side[k] = -1;
    }
  } else {
    for (let k = 1; k < steps.length; k++) {
      if (steps[k] - steps[k - 1] <= 1 && side[k - 1] === 0) side[k] = 1;
    }
  }
  return side;
}

/**
 * Accidental columns for signs given from the highest down ([{ step, acc }]):
 * placed in zig-zag order (top, bottom, second from top, second from bottom,
 * …), each in the first column, from the notes outward, whose signs are all a
 * seventh (6 steps) or more away and clear of it (a flat reaches high).
 * Returns { col per sign, widths per column }.
 */
export function accidentalColumns(signs) {
  const order = [];
  for (let i = 0, j = signs.length - 1; i <= j; i++, j--) {
    order.push(i);
    if (j !== i) order.push(j);
  }
  const col = signs.map(() => 0);
  const members = [];
  for (const i of order) {
    let c = 0;
    while (members[c] && members[c].some((m) => !apart(signs[m], signs[i]))) c++;
    (members[c] ||= []).push(i);
    col[i] = c;
  }
  const widths = members.map((list) => Math.max(...list.map((m) => ACC_W[clampAcc(signs[m].acc)])));
  return { col, widths };
}

// Two signs may share a column a seventh or more apart, with a unit of air between them.
function apart(a, b) {
  const [hi, lo] = a.step > b.step ? [a, b] : [b, a];
  if (hi.step - lo.step < 6) return false;
  return (hi.step - lo.step) * 5 - ACC_DOWN[clampAcc(hi.acc)] - ACC_UP[clampAcc(lo.acc)] >= 1;
}

/**
 * Where a chord's accidentals stand: signs given from the highest down
 * ([{ step, acc }]), in the columns of accidentalColumns, the first column's
 * right edge ACC_GAP left of `edge` (the chord's leftmost head or ledger
 * line). Returns { x: the left edge of each sign, left: the leftmost ink }.
 */
export function placeAccidentals(signs, edge) {
  if (!signs.length) return { x: [], left: edge };
  const { col, widths } = accidentalColumns(signs);
  const edges = [];
  let x = edge - ACC_GAP;
  for (const w of widths) { edges.push(x); x -= w + ACC_COL_GAP; }
  return { x: signs.map((s, j) => edges[col[j]] - ACC_W[clampAcc(s.acc)]), left: x + ACC_COL_GAP };
}

/** The box of an accidental glyph drawn at (x, y): [left, top, right, bottom]. */
export function accidentalBox(acc, x, y) {
  const b = ACC_BOX[clampAcc(acc)];
  return [x + b[0] * 10, y - b[3] * 10, x + b[2] * 10, y - b[1] * 10];
}

/**
 * Where the names beside a chord's heads stand, given lowest head first as
 * [{ y, w }] (y downwards, w the name's width): each in the first column whose
 * last name stands at least `rowH` above it, a column `minStep` or the widest
 * name of the one before and `gap` on from it. Returns each name's x offset
 * from the first column and the right end of the widest column.
 */
export function nameColumns(names, rowH, minStep, gap) {
  const lastY = [];
  const col = names.map(({ y }) => {
    let c = lastY.findIndex((ly) => ly - y >= rowH);
    if (c < 0) c = lastY.length;
    lastY[c] = y;
    return c;
  });
  const widest = lastY.map((_, c) => Math.max(...names.filter((_, k) => col[k] === c).map((n) => n.w)));
  const at = [0];
  for (let c = 1; c < widest.length; c++) at.push(at[c - 1] + Math.max(minStep, widest[c - 1] + gap));
  return {
    x: col.map((c) => at[c]),
    right: Math.max(0, ...names.map((n, k) => at[col[k]] + n.w)),
  };
}

/**
 * An estimate of a text's width in units, from the character widths of
 * DejaVu Sans (in hundredths of the size), the widest of the sans-serif
 * fonts the page meets (Segoe UI and Roboto run narrower), with 3% to spare.
 */
const WIDTH_CHARS = " ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789#♯♭°ø&<>()-+:.,=/'";
const WIDTHS = {
  reg: [32,68,69,70,77,63,58,77,75,29,29,66,56,86,75,79,60,79,69,63,61,73,68,99,69,61,69,61,63,55,63,62,35,63,63,28,28,58,28,97,63,61,63,63,41,52,39,63,59,82,59,59,52,64,64,64,64,64,64,64,64,64,64,84,48,47,50,61,78,84,84,39,39,36,84,34,32,32,84,34,27],
  bold: [35,77,76,73,83,68,68,82,84,37,37,77,64,100,84,85,73,85,77,72,68,81,77,110,77,72,73,67,72,59,72,68,44,72,71,34,34,67,34,104,71,69,72,72,49,60,48,71,65,92,65,65,58,70,70,70,70,70,70,70,70,70,70,84,48,47,50,69,87,84,84,46,46,42,84,40,38,38,84,37,31],
};
export function textWidth(t, size, bold = false) {
  const table = bold ? WIDTHS.bold : WIDTHS.reg;
  let w = 0;
  for (const ch of String(t)) {
    const i = WIDTH_CHARS.indexOf(ch);
    w += i < 0 ? 100 : table[i];
  }
  return (w / 100) * size * 1.03;
}

/** The box of a text at baseline (x, y), anchored at its start, middle or end. */
export function textBox(t, x, y, size, { bold = false, anchor = 'start' } = {}) {
  const w = textWidth(t, size, bold);
  const x1 = anchor === 'middle' ? x - w / 2 : anchor === 'end' ? x - w : x;
  const low = /[gjpqy,()]/.test(String(t)) ? 0.22 : 0.02;
  return [x1, y - 0.74 * size, x1 + w, y + low * size];
}

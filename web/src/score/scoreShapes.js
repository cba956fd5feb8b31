// Score shapes: each notated piece's ink relative to its column: stem direction, beam groups, heads
// across a second, ledger lines, accidentals, dots and names, rests and slashes, and where stems end.
//
// Pure functions of the pieces of one staff of one bar, in score units (one staff space is 10); the
// layout calls them for a chart's bars and a piece's alike.
import { headSides, nameColumns, placeAccidentals, textWidth } from '../views/engraving.js';
import { beamCount } from './scoreValues.js';

const EPS = 1e-6;

/** Notehead width by base value (whole, half, quarter and shorter). */
export const HEAD_W = Object.freeze({ 4: 16.9, 2: 11.8, 1: 11.8 });
export const SLASH_W = 21;
export const STEM = 35;
/** Staff step of each staff's middle line (B4, D3) and bottom line (E4, G2). */
export const MID_STEP = Object.freeze({ treble: 34, bass: 22 });
export const STAFF_LO = Object.freeze({ treble: 30, bass: 18 });
/**
 * Stem direction of heads ordered lowest first: the head farthest from the
 * middle line decides (the lowest wins a tie); above the line means down.
 */
export function stemDir(heads, staff) {
  const mid = MID_STEP[staff] ?? MID_STEP.treble;
  let far = null;
  for (const h of heads) if (far === null || Math.abs(h.step - mid) > Math.abs(far.step - mid)) far = h;
  return far && far.step > mid ? 'down' : 'up';
}

/**
 * Beams the flagged notes of one staff of one bar that share a beat and
 * follow one another without a rest or longer note between them. Each group
 * of two or more gets an id (from 1) in `beam` and one stem direction: that
 * of the head farthest from the middle line (`staff` given and heads known),
 * else down when at least half of its notes wanted down. Returns the groups.
 */
export function beamGroups(pieces, bpb, staff = null, { groupOf = null, firstId = 1, written = false } = {}) {
  const groups = [];
  let open = [];
  let openBeat = -1;
  const close = () => {
    if (open.length >= 2) {
      const id = groups.length + firstId;
      const stem = groupStem(open, staff);
      for (const p of open) { p.beam = id; p.stem = stem; }
      groups.push(open);
    }
    open = [];
    openBeat = -1;
  };
  for (const p of pieces) {
    // a beam from staff to staff is drawn with both staves (scoreNotationMarks.js crossBeamMarks)
    const beamable = !p.rest && p.flag != null && !(p.ev && p.ev.crossBeam);
    if (!beamable) { close(); continue; }
    // a written file's beams say where groups begin and end
    const beat = written ? null : groupOf ? groupOf(p.beat) : Math.floor(p.beat + EPS);
    const level = written && Array.isArray(p.ev?.beams) ? p.ev.beams[0] : null;
    if (written) {
      if (level === 'begin' || !level || level === 'forward hook' || level === 'backward hook') close();
      open.push(p);
      if (level !== 'begin' && level !== 'continue') close();
      continue;
    }
    if (open.length && beat !== openBeat) close();
    open.push(p);
    openBeat = beat;
  }
  close();
  return groups;
}

/**
 * One stem direction for a beam group: a voice's own side; else that of its
 * farthest head from the middle line (the lowest winning ties), turned round
 * when the beam would reach into the other staff's half of the system and
 * that side has room; without heads, down when at least half wanted down.
 */
function groupStem(open, staff) {
  // with two voices on the staff each keeps its own side
  if (open[0].dir) return open[0].dir;
  // the group's lowest and highest heads: the farther from the middle line decides, the lowest winning ties
  let lo = Infinity;
  let hi = -Infinity;
  if (staff) {
    for (const p of open) for (const h of p.heads || []) { lo = Math.min(lo, h.step); hi = Math.max(hi, h.step); }
  }
  let stem;
  if (lo <= hi) {
    const mid = MID_STEP[staff];
    stem = hi - mid > mid - lo && hi > mid ? 'down' : 'up';
    const bottom = STAFF_LO[staff];
    if (staff === 'treble' && stem === 'down' && lo - 7 < bottom - 4 && hi + 7 <= bottom + 18) stem = 'up';
    if (staff === 'bass' && stem === 'up' && hi + 7 > bottom + 12 && lo - 7 >= bottom - 12) stem = 'down';
  } else {
    const downs = open.filter((p) => p.stem === 'down').length;
    stem = downs * 2 >= open.length ? 'down' : 'up';
  }
  return stem;
}

const LEDGER_OUT = 4;
// Flags stand 10.5 to 12 right of their stem; dots are 4 wide.
export const FLAG_W = 12.2;
const DOT_W = 4;

/** Staff steps of ledger lines a head at `step` needs on a staff whose bottom line is `lo`. */
export function ledgersFor(step, lo) {
  const out = [];
  for (let s = lo - 2; s >= step; s -= 2) out.push(s);
  for (let s = lo + 10; s <= step; s += 2) out.push(s);
  return out;
}

/**
 * The shape of a note piece relative to its column x and its staff's top
 * line: head x offsets (`hx`), ledger lines, accidental x (`accX` per head,
 * null when none), dot places, the stem's x, and the piece's extent left and
 * right of the column.
 */
export function shapeNotes(p, staff, letters) {
  const heads = p.heads;
  const hw = HEAD_W[p.base] ?? HEAD_W[1];
  const lo = STAFF_LO[staff];
  const steps = heads.map((h) => h.step);
  const sides = headSides(steps, p.stem);
  p.hx = sides.map((sd) => -hw / 2 + sd * hw);
  p.stemX = p.stem === 'up' ? hw / 2 - 0.6 : p.stem === 'down' ? -hw / 2 + 0.6 : null;
  let left = Math.min(...p.hx);
  let right = Math.max(...p.hx) + hw;
  // ledger lines, each once, under every head on or beyond it
  const ledgers = new Map();
  heads.forEach((h, k) => {
    for (const s of ledgersFor(h.step, lo)) {
      const l = ledgers.get(s) || { step: s, x1: Infinity, x2: -Infinity };
      l.x1 = Math.min(l.x1, p.hx[k] - LEDGER_OUT);
      l.x2 = Math.max(l.x2, p.hx[k] + hw + LEDGER_OUT);
      ledgers.set(s, l);
    }
  });
  p.ledgers = [...ledgers.values()];
  const ledgerLeft = p.ledgers.length ? Math.min(...p.ledgers.map((l) => l.x1)) : left;
  const ledgerRight = p.ledgers.length ? Math.max(...p.ledgers.map((l) => l.x2)) : right;
  // accidentals left of every head and ledger line of the chord
  p.accX = heads.map(() => null);
  const signed = heads.map((h, k) => k).filter((k) => heads[k].acc !== null).sort((a, b) => heads[b].step - heads[a].step);
  if (signed.length) {
    const placed = placeAccidentals(signed.map((k) => ({ step: heads[k].step, acc: heads[k].acc })), Math.min(left, ledgerLeft));
    signed.forEach((k, j) => { p.accX[k] = placed.x[j]; });
    left = placed.left;
  }
  left = Math.min(left, ledgerLeft);
  right = Math.max(right, ledgerRight);
  if (p.stem && p.flag && !p.beam) right = Math.max(right, p.stemX + FLAG_W);
  // dots right of the rightmost head, in spaces: a head on a line dots the space above, or below when taken
  p.dotX = null;
  p.dotDy = heads.map(() => 0);
  if (p.dots) {
    p.dotX = Math.max(...p.hx) + hw + 3;
    if (p.stem === 'up' && p.flag && !p.beam) p.dotX = Math.max(p.dotX, p.stemX + FLAG_W + 1);
    const taken = new Set();
    for (let k = heads.length - 1; k >= 0; k--) {
      const st = heads[k].step;
      // a second voice, stems down, dots the space below
      const below = p.dir === 'down';
      let space = st % 2 === 0 ? st + (below ? -1 : 1) : st;
      if (taken.has(space) && st % 2 === 0) space = st + (below ? 1 : -1);
      // a second head on a taken space shares its dot
      p.dotDy[k] = taken.has(space) ? null : (st - space) * 5;
      taken.add(space);
    }
    right = Math.max(right, p.dotX + DOT_W);
  }
  // note names right of the heads and dots; a name too close to the one below moves one place right
  p.letterX = null;
  p.letterEnd = null;
  if (letters) {
    let x0 = Math.max(p.dotX !== null ? p.dotX + 7 : Math.max(...p.hx) + hw + 3, ledgerRight + 2);
    // past an up-stem flag, which hangs down to the top head
    if (p.stem === 'up' && p.flag && !p.beam) x0 = Math.max(x0, p.stemX + FLAG_W + 1);
    const names = nameColumns(heads.map((h) => ({ y: -h.step * 5, w: textWidth(h.sp.pcName, 9, true) })), 8, LETTER_STEP, 3);
    p.letterX = names.x.map((dx) => x0 + dx);
    right = Math.max(right, x0 + names.right);
    p.letterEnd = right;
  }
  p.left = left;
  p.right = right;
}
const LETTER_STEP = 14;

/** Rest width (its glyph is drawn 5 left of the column) and dot; a 32nd or 64th rest is wider. */
export function shapeRest(p) {
  p.left = -5;
  p.right = (p.dots ? 13 : 7) + (p.flag && p.flag < 0.25 ? (p.flag < 0.125 ? 5 : 3) : 0);
}

/** Slash shape: the slash head, stem and flag to its right. */
export function shapeSlash(p) {
  p.left = -10.5;
  p.right = Math.max(SLASH_RIGHT[p.base] ?? 10.7, p.dots ? SLASH_RIGHT[p.base] + 7 : 0, p.flag && !p.beam ? 9.5 + FLAG_W : 0);
}
// Slash heads' right edges: whole, half and black slashes drawn 10.5 left of the column.
const SLASH_RIGHT = Object.freeze({ 4: 28.7, 2: 20.7, 1: 10.7 });

/**
 * Stem ends (`tipY`, from the staff's top line) of one staff's pieces: a
 * stem is 35 long from its outermost head but reaches at least the middle
 * line; a beam group shares the farthest end of its stems.
 */
export function stemTips(pieces, staff, slashes) {
  const lo = STAFF_LO[staff];
  const rel = (step) => 40 - (step - lo) * 5;
  for (const p of pieces) {
    if (p.rest || !p.stem) continue;
    if (slashes) { p.tipY = 20 - STEM - (p.beam ? 4 : 0); continue; }
    const up = p.stem === 'up';
    // a third beam or flag and more lengthen the stem; a voice's stem need not reach the middle line
    const extra = Math.max(0, beamCount(p.flag) - 2) * 7.5;
    const far = up ? rel(p.heads[p.heads.length - 1].step) - STEM - extra : rel(p.heads[0].step) + STEM + extra;
    p.tipY = p.dir ? far : up ? Math.min(far, 20) : Math.max(far, 20);
  }
  const groups = new Map();
  for (const p of pieces) if (p.beam && p.tipY !== null) (groups.get(p.beam) || groups.set(p.beam, []).get(p.beam)).push(p);
  for (const list of groups.values()) {
    const up = list[0].stem === 'up';
    const tip = up ? Math.min(...list.map((p) => p.tipY)) : Math.max(...list.map((p) => p.tipY));
    for (const p of list) p.tipY = tip;
  }
}

/** Key signature accidentals stand this far apart. */
export const SIG_STEP = 10.5;

// Song score layout: the compiled song turned into systems of bars, columns and notated pieces.
//
// Pure functions from the compiled song to numbers; nothing here touches the
// drawing. Units are SVG units of the score (one staff space is 10, one staff
// step 5); positions in time are beats. SCORE holds the engraving sizes and
// the cache of the current layout, which only the score modules change.
import { S } from '../core/state.js';
import { KEYS, keySig, spell } from '../core/theory.js';
import { spellChordNotes } from '../songs/chords.js';
import {
  ACC_SMUFL, ACC_W, headSides, nameColumns, placeAccidentals, textWidth,
} from '../views/engraving.js';
import { NOTE_VALUES, valueOf, beatGroups, splitDuration, newPiece, beamCount, writtenValue } from './scoreValues.js';
import { barFacts, clefBottom, keyNameOf, signatureOf, meterGroups } from './scoreNotation.js';
import { barVoices, voicePieces, writtenHeads, linkTies, linkSlurs, tupletGroups, fingeringOf } from './scoreVoices.js';

export { NOTE_VALUES, valueOf, beatGroups, splitDuration };

const EPS = 1e-6;

/** Music glyphs of the score (Bravura code points). */
export const SM = Object.freeze({
  gClef: '\uE050',
  fClef: '\uE062',
  sharp: '\uE262',
  flat: '\uE260',
  natural: '\uE261',
  dot: '\uE1E7',
  mp: '\uE52C',
  metQuarter: '\uECA5',
  brace: '\uE000',
  head: Object.freeze({ 4: '\uE0A2', 2: '\uE0A3', 1: '\uE0A4' }),
  slash: Object.freeze({ 4: '\uE102', 2: '\uE103', 1: '\uE101' }),
  rest: Object.freeze({ 4: '\uE4E3', 2: '\uE4E4', 1: '\uE4E5', 0.5: '\uE4E6', 0.25: '\uE4E7' }),
  flagUp: Object.freeze({ 0.5: '\uE240', 0.25: '\uE242' }),
  flagDown: Object.freeze({ 0.5: '\uE241', 0.25: '\uE243' }),
  timeSig: Object.freeze(Array.from({ length: 10 }, (_, d) => String.fromCharCode(0xE080 + d))),
  // written notation: shorter values, double signs, other clefs, articulations, repeats, tuplets, dynamics
  doubleSharp: '\uE263',
  doubleFlat: '\uE264',
  cClef: '\uE05C',
  gClef8vb: '\uE052',
  fClef8vb: '\uE064',
  shortRest: Object.freeze({ 0.125: '\uE4E8', 0.0625: '\uE4E9' }),
  shortFlagUp: Object.freeze({ 0.125: '\uE244', 0.0625: '\uE246' }),
  shortFlagDown: Object.freeze({ 0.125: '\uE245', 0.0625: '\uE247' }),
  staccato: Object.freeze({ above: '\uE4A2', below: '\uE4A3' }),
  accent: Object.freeze({ above: '\uE4A0', below: '\uE4A1' }),
  fermata: Object.freeze({ above: '\uE4C0', below: '\uE4C1' }),
  repeatDot: '\uE044',
  tuplet: Object.freeze(Array.from({ length: 10 }, (_, d) => String.fromCharCode(0xE880 + d))),
  tupletColon: '\uE88A',
  dynamic: Object.freeze({ p: '\uE520', m: '\uE521', f: '\uE522', r: '\uE523', s: '\uE524', z: '\uE525', n: '\uE526' }),
});

/** Accidental value (−3 to +3) to its glyph. */
export const ACC_GLYPH = ACC_SMUFL;

/** Notehead width by base value (whole, half, quarter and shorter). */
export const HEAD_W = Object.freeze({ 4: 16.9, 2: 11.8, 1: 11.8 });
export const SLASH_W = 21;
export const STEM = 35;
/** Staff step of each staff's middle line (B4, D3) and bottom line (E4, G2). */
export const MID_STEP = Object.freeze({ treble: 34, bass: 22 });
export const STAFF_LO = Object.freeze({ treble: 30, bass: 18 });

/**
 * Engraving sizes of the page, and the layout cache: `layout` the current
 * layout or null, `page` the first system drawn (−1 for none), `rowY` the
 * tops of the drawn systems and `rowGap` how much further apart their staves
 * stand, `dirty` a request to draw the visible systems again; `play` the pass
 * through the order of playing last drawn at and `passes` what that showed.
 */
export const SCORE = {
  TOP: 62,
  SYS_H: 250,
  HEADER: 110,
  BAR_W: 270,
  layout: null,
  page: -1,
  rowY: [],
  rowGap: [],
  dirty: false,
  play: 0,
  passes: '',
};

/** Space after a column whose next onset is d beats later: ×1.5 per doubling of d. */
export function gapFor(d) {
  return d > 0 ? 26 * 1.5 ** Math.log2(2 * d) : 0;
}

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
    const beamable = !p.rest && p.flag != null;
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
  // with two voices on the staff a file's stems say which is which; a voice alone is set by the rules below
  const asWritten = open[0].dir && open.find((p) => p.ev && (p.ev.stem === 'up' || p.ev.stem === 'down'));
  if (asWritten) return asWritten.ev.stem;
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
function ledgersFor(step, lo) {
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
function shapeNotes(p, staff, letters) {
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
function shapeRest(p) {
  p.left = -5;
  p.right = (p.dots ? 13 : 7) + (p.flag && p.flag < 0.25 ? (p.flag < 0.125 ? 5 : 3) : 0);
}

/** Slash shape: the slash head, stem and flag to its right. */
function shapeSlash(p) {
  p.left = -10.5;
  p.right = Math.max(SLASH_RIGHT[p.base] ?? 10.7, p.dots ? SLASH_RIGHT[p.base] + 7 : 0, p.flag && !p.beam ? 9.5 + FLAG_W : 0);
}
// Slash heads' right edges: whole, half and black slashes drawn 10.5 left of the column.
const SLASH_RIGHT = Object.freeze({ 4: 28.7, 2: 20.7, 1: 10.7 });

/** Systems and bars per system for a panel of w × h and a bars-per-line setting (0 for Auto). */
export function geometryFor(w, h, barsPerLine) {
  const width = w > 0 ? w : 900;
  const height = h > 0 ? h : 500;
  const systems = height >= 420 ? 2 : 1;
  const viewH = SCORE.TOP + systems * SCORE.SYS_H;
  let bars = [2, 3, 4].includes(barsPerLine) ? barsPerLine : 0;
  if (!bars) {
    bars = [4, 3, 2].find((k) => (SCORE.HEADER + k * SCORE.BAR_W) / viewH <= (width / height) * 1.08) || 1;
  }
  return { systems, bars, viewW: SCORE.HEADER + bars * SCORE.BAR_W, viewH };
}

/** The geometry for the staff panel as it is now and the "Bars per line" setting. */
export function scoreGeometry() {
  const el = typeof document !== 'undefined' ? document.getElementById('staffWrap') : null;
  const w = el ? el.clientWidth : 0;
  const h = el ? el.clientHeight : 0;
  return geometryFor(w, h, Number(S.song && S.song.barsPerLine) || 0);
}

/** Drops the cached layout; the next draw lays the song out again. */
export function scoreReset() {
  SCORE.layout = null;
  SCORE.page = -1;
  SCORE.rowY = [];
  SCORE.rowGap = [];
  SCORE.play = 0;
  SCORE.passes = '';
}

const onsetKey = (beat) => Math.round(beat * 1000);

/** The staff's items of one bar: its events (cut at the bar line) with rests in the gaps. */
function barItems(events, from, b0, bpb) {
  const b1 = b0 + bpb;
  const items = [];
  let t = 0;
  let i = from;
  while (i < events.length && events[i].beat < b0 - EPS) i++;
  for (; i < events.length && events[i].beat < b1 - EPS; i++) {
    const ev = events[i];
    const rel = ev.beat - b0;
    const dur = Math.max(0, Math.min(Number(ev.dur) || 0, bpb - rel));
    if (rel - t > EPS) items.push({ rest: true, beat: t, dur: rel - t });
    items.push({ ev, beat: rel, dur });
    t = Math.max(t, rel + dur);
  }
  if (bpb - t > EPS) items.push({ rest: true, beat: t, dur: bpb - t });
  return { items, next: i };
}

/** Notated pieces of the items: a whole-bar rest, or each item cut into tied values. */
function piecesOf(items, bpb) {
  if (items.length === 1 && items[0].rest && items[0].beat < EPS && items[0].dur > bpb - EPS) {
    return [newPiece({ rest: true, whole: true, dur: 4, base: 4 })];
  }
  const pieces = [];
  for (const it of items) {
    const parts = splitDuration(it.beat, it.dur, bpb, !!it.rest);
    parts.forEach((part, k) => {
      const { base, dots, flag } = valueOf(part.dur);
      const ev = it.ev;
      pieces.push(newPiece({
        rest: !!it.rest, beat: part.beat, dur: part.dur, base, dots, flag,
        notes: ev ? ev.notes : null, finger: ev ? ev.finger : null, chord: ev ? ev.chord : null,
        prefer: ev ? ev.prefer : null, hit: ev ? ev.hit : null,
        tieFrom: !!ev && k < parts.length - 1, tieTo: !!ev && k > 0, first: k === 0,
      }));
    });
  }
  return pieces;
}

/**
 * Heads of a note piece with the accidentals to print. `cur` is this bar's
 * accidental state on the staff (letter and octave → value last written),
 * `prev` the previous bar's, for courtesy accidentals.
 */
function headsOf(piece, key, sig, cur, prev) {
  const notes = (piece.notes || []).filter(Number.isFinite);
  // a chord's notes in thirds from its symbol's root; the key's accidentals still stand in the signature
  const spelled = piece.chord ? spellChordNotes(piece.chord, notes, key) : notes.map((midi) => spell(midi, key, piece.prefer));
  const heads = notes.map((midi, k) => {
    const sp = spelled[k];
    const at = sp.letter + sp.oct;
    const inKey = sig[sp.letter] || 0;
    let print;
    if (cur.has(at)) print = sp.acc !== cur.get(at);
    else print = sp.acc !== inKey || (prev.has(at) && prev.get(at) !== inKey);
    cur.set(at, sp.acc);
    return { midi, sp, step: sp.step, acc: print ? sp.acc : null };
  });
  return heads.sort((a, b) => a.step - b.step);
}

// Clear space between the ink of neighbouring columns, and round a chord symbol.
const PAD = 3;
const CHORD_PAD = 8;
const TIE_ROOM = 14;
// What a black head on a ledger line reaches left of its column: more than that is room for accidentals.
const LEDGERED_HEAD = 10;
/** Font size of chord symbols (bold). */
export const CHORD_SIZE = 15;

/**
 * Column positions of a bar: `x` with the duration spacing (`gapFor`), never
 * closer than the columns' ink allows, and `xMin`, the tightest positions;
 * both keep each chord symbol clear of the next. Returns the bar's natural
 * and minimal widths.
 */
function spaceColumns(cols, staves, barChords, slashes, room = CHART_ROOM) {
  const L = cols.map((c, i) => 6 + (room.before[i] || 0));
  const R = cols.map(() => 6);
  const pad = cols.map(() => PAD);
  for (const staff of STAVES) {
    for (const p of staves[staff]) {
      if (p.whole) continue;
      L[p.col] = Math.max(L[p.col], -p.left + (room.before[p.col] || 0));
      R[p.col] = Math.max(R[p.col], p.right);
      // a tie needs room to be seen between its notes
      if (p.tieFrom) pad[p.col] = TIE_ROOM;
    }
  }
  // chord symbols start 6 left of their column: each must end before the next begins
  const after = new Map();
  let prevChord = null;
  for (const c of barChords) {
    const i = cols.findIndex((cc) => onsetKey(cc.beat) === onsetKey(c.rel));
    if (i < 0) continue;
    const w = textWidth(c.display ?? '', CHORD_SIZE, true);
    if (prevChord) after.set(i, prevChord);
    prevChord = { i, w };
  }
  let x = 0;
  let xMin = 0;
  cols.forEach((c, i) => {
    c.accW = Math.max(0, L[i] - (slashes ? 10.5 : LEDGERED_HEAD));
    if (i === 0) {
      x = Math.max(16 + c.accW, L[0] + 5);
      xMin = L[0] + 5;
    } else {
      const prev = cols[i - 1];
      x = Math.max(x + gapFor(prev.next - prev.beat) + c.accW, prev.x + R[i - 1] + L[i] + pad[i - 1]);
      xMin = prev.xMin + R[i - 1] + L[i] + pad[i - 1];
    }
    const ch = after.get(i);
    if (ch) {
      x = Math.max(x, cols[ch.i].x + ch.w + CHORD_PAD);
      xMin = Math.max(xMin, cols[ch.i].xMin + ch.w + CHORD_PAD);
    }
    c.x = x;
    c.xMin = xMin;
  });
  if (room.lead) for (const c of cols) { c.x += room.lead; c.xMin += room.lead; }
  const last = cols.length - 1;
  let natural = Math.max(room.floor, 46 * barChords.length + 16);
  let min = 0;
  if (last >= 0) {
    const lc = cols[last];
    natural = Math.max(natural, lc.x + gapFor(lc.next - lc.beat) + 6, lc.x + R[last] + 12);
    min = lc.xMin + R[last] + 12;
  }
  if (prevChord) {
    natural = Math.max(natural, cols[prevChord.i].x + prevChord.w);
    min = Math.max(min, cols[prevChord.i].xMin + prevChord.w);
  }
  if (room.tail) { natural += room.tail; min += room.tail; }
  return { natural, min: Math.min(min, natural) };
}
// A chart's bar: at least 120 wide, nothing before its first column or after its last but the music.
const CHART_ROOM = Object.freeze({ floor: 120, lead: 0, tail: 0, before: Object.freeze([]) });

/**
 * Stem ends (`tipY`, from the staff's top line) of one staff's pieces: a
 * stem is 35 long from its outermost head but reaches at least the middle
 * line; a beam group shares the farthest end of its stems.
 */
function stemTips(pieces, staff, slashes) {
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

/**
 * Splits the bars into systems of `per` bars and fits each to the width:
 * stretched by one scale, or, when the bars' natural widths do not fit,
 * pressed from their natural columns towards their tightest ones. A system
 * takes fewer bars when even their tightest widths would run past the edge
 * (long bars of five or six beats in eighths); never fewer than one.
 */
function placeSystems(bars, geom, nSig, written = null) {
  const per = Math.max(1, geom.bars | 0);
  const systems = [];
  let scale = 1.6;
  // a change of key or meter at a system's first bar stands in its header, and as a caution at the end of the system before
  const changeW = (b, first) => (first || !written ? 0 : b.changeW);
  const caution = (j) => (written && j < bars.length ? bars[j].changeW : 0);
  for (let i = 0, index = 0; i < bars.length; index++) {
    const headerW = written ? written.headerWidth(i, index === 0) : headerWidth(nSig, index === 0);
    const avail = (n) => geom.viewW - headerW - 8 - caution(i + n);
    let n = 1;
    let tightest = bars[i].min;
    while (n < per && i + n < bars.length && tightest + bars[i + n].min + changeW(bars[i + n], false) <= avail(n + 1) + EPS) {
      tightest += bars[i + n].min + changeW(bars[i + n], false);
      n++;
    }
    const run = bars.slice(i, i + n);
    const room = avail(n);
    const total = run.reduce((s, b, k) => s + b.natural + changeW(b, k === 0), 0);
    const fit = total > 0 ? room / total : scale;
    scale = run.length < per ? Math.min(fit, scale) : fit;
    let press = 1;
    if (scale < 1) {
      const least = run.reduce((s, b, k) => s + b.min + changeW(b, k === 0), 0);
      press = total - least > EPS ? Math.max(0, (room - least) / (total - least)) : 0;
      scale = 1;
    }
    let x = headerW;
    run.forEach((b, k) => {
      const cw = changeW(b, k === 0);
      b.x0 = x;
      b.lead = cw;
      b.width = (cw + b.min + (b.natural - b.min) * press) * scale;
      b.system = index;
      for (const c of b.cols) c.absX = x + (cw + c.xMin + (c.x - c.xMin) * press) * scale;
      x += b.width;
    });
    systems.push({ bars: run, index, first: i, headerW, x1: x + caution(i + n), barsEnd: x, scale: scale * press });
    i += n;
  }
  return systems;
}

/** Key signature accidentals stand this far apart. */
export const SIG_STEP = 10.5;

/** Width of a system's header: brace and margin, clef, key signature, gap, and the time signature on the first. */
export function headerWidth(nSig, first) {
  return 18 + 34 + SIG_STEP * nSig + 12 + (first ? 26 : 0);
}

const STAVES = ['treble', 'bass'];

// Grace notes: heads and signs at this fraction of the full size, stems this long.
export const GRACE_SCALE = 0.65;
const GRACE_STEM = 24;
// Room for a small clef where a staff changes clef, for repeat signs, and the width of a time signature's digit.
export const CHANGE_CLEF_W = 24;
const REPEAT_W = 17;
const DIGIT_W = 18;

/** Width of a time signature of `time` ({ beats, beatType }) in a header: its wider number and a gap. */
export function timeWidth(time) {
  return Math.max(String(time.beats).length, String(time.beatType).length) * DIGIT_W + 8;
}

/** How many signs of the key of `from` fifths a change to `to` cancels with naturals. */
export function cancelCount(from, to) {
  if (!from || (Math.sign(from) === Math.sign(to) && Math.abs(to) >= Math.abs(from))) return 0;
  return Math.sign(from) === Math.sign(to) ? Math.abs(from) - Math.abs(to) : Math.abs(from);
}

/** The width of a bar's change of key or meter: naturals, the new signature and the meter, with gaps. */
function changeWidth(f) {
  let w = 0;
  if (f.keyShown) w += (cancelCount(f.cancels, f.fifths) + Math.abs(f.fifths)) * SIG_STEP + 8;
  if (f.timeShown) w += timeWidth(f.time);
  return w ? w + 7 : 0;
}

/** The clef in force on a staff `beat` beats into a bar. */
function clefAt(f, staff, beat) {
  let clef = f.clefs[staff];
  for (const c of f.clefChanges) if (c.staff === staff && c.at > EPS && c.at <= beat + EPS) clef = c.clef;
  return clef;
}

// Where a rest's glyph reaches above and below the line it is drawn on, by its value.
const REST_SPAN = Object.freeze({ 4: [-0.4, 5.4], 2: [-5.7, 0.1], 1: [-15, 15], 0.5: [-7, 10], 0.25: [-7.2, 20], 0.125: [-17, 20], 0.0625: [-17.2, 30.1] });

/** Moves a piece's ink `dx` across. */
function shiftPiece(p, dx) {
  p.shift += dx;
  p.hx = p.hx.map((x) => x + dx);
  if (p.stemX !== null) p.stemX += dx;
  p.accX = p.accX.map((x) => (x === null ? null : x + dx));
  p.ledgers = p.ledgers.map((l) => ({ ...l, x1: l.x1 + dx, x2: l.x2 + dx }));
  if (p.dotX !== null) p.dotX += dx;
  if (p.letterX) p.letterX = p.letterX.map((x) => x + dx);
  if (p.letterEnd !== null) p.letterEnd += dx;
  p.left += dx;
  p.right += dx;
}

/** The accidentals of two voices sharing a column, in one set of columns left of both voices' heads. */
function shareAccidentals(list) {
  const signs = [];
  for (const p of list) p.heads.forEach((h, k) => { if (h.acc !== null) signs.push({ p, k, step: h.step, acc: h.acc }); });
  const headLeft = (p) => Math.min(...p.hx, ...p.ledgers.map((l) => l.x1));
  const edge = Math.min(...list.map(headLeft));
  for (const p of list) p.left = headLeft(p);
  if (!signs.length) return;
  signs.sort((a, b) => b.step - a.step);
  const placed = placeAccidentals(signs, edge);
  signs.forEach((sg, j) => { sg.p.accX[sg.k] = placed.x[j]; });
  for (const p of list) if (p.heads.some((h) => h.acc !== null)) p.left = placed.left;
}

/**
 * Two voices on one staff: where the notes of the first (stems up) come
 * within a second of the second's, or cross them, the first stands a head to
 * the right; a unison of one value shares one head; their accidentals stand
 * together left of both and the second's dots right of both.
 */
function settleVoices(pieces, staff) {
  const cols = new Map();
  for (const p of pieces) {
    if (!p.dir || p.rest || !p.heads || !p.heads.length) continue;
    const k = onsetKey(p.beat);
    const c = cols.get(k) || cols.set(k, { up: null, down: null }).get(k);
    if (p.dir === 'up' && !c.up) c.up = p;
    if (p.dir === 'down' && !c.down) c.down = p;
  }
  for (const { up, down } of cols.values()) {
    if (!up || !down) continue;
    const low = up.heads[0].step;
    const high = down.heads[down.heads.length - 1].step;
    if (low > high + 1) continue;
    if (up.heads.length === 1 && down.heads.length === 1 && low === high && up.base === down.base && up.dots === down.dots) {
      down.sharedHead = true;
      continue;
    }
    shiftPiece(up, HEAD_W[up.base] ?? HEAD_W[1]);
    shareAccidentals([down, up]);
    if (down.dots) {
      const dotX = Math.max(down.dotX, Math.max(...up.hx) + (HEAD_W[up.base] ?? HEAD_W[1]) + 3);
      down.right = Math.max(down.right, dotX + 4);
      down.dotX = dotX;
    }
  }
}

// Where a rest line stands by default: the middle line; a whole rest hangs from the line above it.
const REST_HOME = Object.freeze({ treble: 34, bass: 22 });

/**
 * Rests of a voice move off the other voice's notes and stems: the first
 * voice's up, the second's down; two voices resting alike show one rest. A
 * rest the file places (its display step) stands where the file has it.
 */
function settleRests(pieces, staff, f) {
  const lo = STAFF_LO[staff];
  const yOf = (step) => 40 - (step - lo) * 5;
  for (const r of pieces) {
    if (!r.rest || !r.ev || r.ev.restStep == null || !Number.isInteger(r.ev.restOctave)) continue;
    const li = 'CDEFGAB'.indexOf(r.ev.restStep);
    if (li < 0) continue;
    const step = r.ev.restOctave * 7 + li + STAFF_LO[staff] - clefBottom(clefAt(f, staff, r.beat));
    r.restDy = (REST_HOME[staff] + (r.whole ? 2 : 0) - step) * 5;
    r.placed = true;
  }
  const rests = pieces.filter((p) => p.rest && p.dir && !p.placed);
  for (const r of rests) {
    const twin = rests.find((q) => q !== r && q.dir === 'up' && r.dir === 'down' && Math.abs(q.beat - r.beat) < EPS
      && Math.abs(q.dur - r.dur) < EPS && q.whole === r.whole);
    if (twin) { r.hidden = true; twin.restAlike = true; }
  }
  for (const r of rests) {
    if (r.hidden || r.restAlike) continue;
    const end = r.whole ? Infinity : r.beat + r.dur;
    const others = pieces.filter((q) => !q.rest && q.heads && q.voice !== r.voice && q.beat < end - EPS && q.beat + q.dur > r.beat + EPS);
    const [above, below] = REST_SPAN[r.whole ? 4 : r.flag ?? r.base] ?? REST_SPAN[1];
    const line = r.whole ? 10 : 20;
    const up = r.dir === 'up';
    let dy = r.whole ? (up ? -10 : 20) : up ? -10 : 10;
    // clear of the other voice's heads, and of its stems where they come this way, if that keeps it near the staff
    const clear = (d, stems) => others.every((q) => {
      const reach = q.heads.map((h) => yOf(h.step));
      if (stems && q.tipY !== null && q.stem === (up ? 'up' : 'down')) reach.push(q.tipY);
      return reach.every((y) => (up ? line + d + below + 3 <= y - 5 : line + d + above - 3 >= y + 5));
    });
    const near = (d) => (up ? line + d + above >= -25 : line + d + below <= 65);
    const start = dy;
    for (let k = 0; k < 6 && !clear(dy, true); k++) dy += up ? -10 : 10;
    if (!near(dy)) {
      dy = start;
      for (let k = 0; k < 6 && !clear(dy, false); k++) dy += up ? -10 : 10;
    }
    r.restDy = dy;
  }
}

/**
 * Grace notes before a note: small heads, stems up and a flag (a slash
 * through it for an acciaccatura), or a beam over several; their signs, and
 * ledger lines; placed right to left from the note's ink, which they widen.
 */
function shapeGraces(p, staff) {
  const lo = STAFF_LO[staff];
  const rel = (step) => 40 - (step - lo) * 5;
  const hw = HEAD_W[1] * GRACE_SCALE;
  const beamed = p.graces.length > 1;
  let right = p.left - 3;
  for (let i = p.graces.length - 1; i >= 0; i--) {
    const g = p.graces[i];
    const flagRoom = !beamed ? 8 : 0;
    g.x = right - flagRoom - hw;
    g.stemX = g.x + hw - 0.4;
    g.ledgers = [];
    for (const h of g.heads) {
      for (const st of ledgersFor(h.step, lo)) if (!g.ledgers.includes(st)) g.ledgers.push(st);
    }
    let left = g.ledgers.length ? g.x - 1.8 : g.x;
    g.accX = g.heads.map(() => null);
    for (let k = g.heads.length - 1; k >= 0; k--) {
      const h = g.heads[k];
      if (h.acc === null) continue;
      g.accX[k] = left - 1.5 - ACC_W[Math.max(-3, Math.min(3, h.acc))] * GRACE_SCALE;
      left = g.accX[k];
    }
    g.tipY = rel(g.heads[g.heads.length - 1].step) - GRACE_STEM;
    g.left = left;
    right = left - 4;
  }
  if (beamed) {
    const tip = Math.min(...p.graces.map((g) => g.tipY));
    for (const g of p.graces) g.tipY = tip;
  }
  p.left = Math.min(p.left, right + 1);
}

/** A staff's pieces of one written bar, voice by voice, with heads, stems, beams and shapes; its tuplets. */
function writtenStaff(ctx, staff, f, b0, bi) {
  const { voices, next } = barVoices(ctx.events[staff], ctx.cursor[staff], b0, f.len);
  ctx.cursor[staff] = next;
  const multi = voices.length > 1;
  let byVoice = voices.map(({ voice, events }, r) => voicePieces(events, b0, f.len, multi ? (r % 2 ? 'down' : 'up') : null, voice));
  if (!byVoice.some((list) => list.length)) byVoice = [[newPiece({ rest: true, whole: true, dur: 4, base: 4 })]];
  const pieces = byVoice.flat().map((p, i) => [p, i]).sort((a, b) => a[0].beat - b[0].beat || a[1] - b[1]).map(([p]) => p);
  const cur = ctx.curAcc[staff];
  const prev = ctx.prevAcc[staff];
  for (const p of pieces) { p.staff = staff; p.bar = bi; }
  for (const p of pieces) {
    const shift = STAFF_LO[staff] - clefBottom(clefAt(f, staff, p.beat));
    if (p.graces) {
      p.graces = p.graces.map((g) => ({
        ev: g, slash: !!(g.grace && g.grace.slash), flag: writtenValue(g)?.flag ?? 0.5,
        heads: writtenHeads(g, g.notes.filter(Number.isFinite), true, f.keyName, f.sig, cur, prev, shift),
        x: 0, stemX: 0, tipY: 0, left: 0, accX: null, ledgers: null,
      }));
    }
    if (p.rest) continue;
    p.heads = writtenHeads(p.ev, p.notes, p.first, f.keyName, f.sig, cur, prev, shift);
    const asWritten = p.ev.stem === 'up' || p.ev.stem === 'down' ? p.ev.stem : null;
    p.stem = p.base === 4 ? null : p.dir ? asWritten ?? p.dir : stemDir(p.heads, staff);
    if (p.first && ctx.fingering) {
      p.finger = fingeringOf(p.ev, p.heads);
      p.showFinger = !!p.finger;
      p.fingerSide = p.dir === 'down' ? 'below' : p.dir === 'up' ? 'above' : staff === 'treble' ? 'above' : 'below';
    }
  }
  linkTies(pieces, ctx.ties[staff]);
  linkSlurs(pieces, ctx.slurOpen[staff], ctx.slurOpen[staff === 'treble' ? 'bass' : 'treble'], ctx.slurs);
  let id = 1;
  for (const list of byVoice) id += beamGroups(list, f.len, staff, { groupOf: f.groupOf, firstId: id, written: ctx.fileBeams }).length;
  for (const p of pieces) {
    if (p.rest) shapeRest(p);
    else shapeNotes(p, staff, ctx.letters);
  }
  settleVoices(pieces, staff);
  for (const p of pieces) if (p.graces && !p.rest) shapeGraces(p, staff);
  stemTips(pieces, staff, false);
  settleRests(pieces, staff, f);
  pieces.forEach((p, i) => { p.index = i; p.oid = `${ctx.bars[bi].n}${staff[0]}${i}`; p.staff = staff; p.bar = bi; });
  return { pieces, tuplets: byVoice.flatMap(tupletGroups) };
}

/** What a written song says about its bars, with the beat groups and the key's spelling for the layout. */
function writtenFacts(comp, key, bpb) {
  const ts = comp.song && Array.isArray(comp.song.timeSig) && comp.song.timeSig.length === 2 ? comp.song.timeSig : [bpb, 4];
  return barFacts(comp, key, bpb, { beats: ts[0], beatType: ts[1] }).map((f) => {
    const groups = meterGroups(f.time, f.len, beatGroups);
    // eighths beam by the beat in quarter meters, by the group in compound and eighth meters
    const groupOf = (beat) => {
      if (f.time.beatType === 4) return Math.floor(beat + EPS);
      let g = 0;
      while (g + 1 < groups.length && groups[g + 1] <= beat + EPS) g++;
      return g;
    };
    return { ...f, groupOf, keyName: keyNameOf(f.fifths), sig: signatureOf(f.fifths) };
  });
}

/**
 * Lays the whole compiled song out for a geometry: per bar the pieces of both
 * staves, the columns with their positions, the chords; the systems scaled
 * to the score's width. `opts` gives the staff view and the fingering and
 * note-name switches (`view`, `fingering`, `staffLetters`). A song whose
 * notes are written (a piece) is laid out as written, in every view: its
 * voices, values, clefs, keys and meters as the bars give them.
 */
export function layoutSong(comp, geom, opts = S.song) {
  const bpb = comp.bpb > 0 ? comp.bpb : 4;
  const key = Object.prototype.hasOwnProperty.call(KEYS, comp.song && comp.song.key) ? comp.song.key : 'C';
  const sig = keySig(key);
  const nSig = Math.abs(KEYS[key]);
  const written = comp.exact === true;
  const slashes = !written && opts && opts.view === 'slashes';
  const fingering = !!(opts && opts.fingering);
  const letters = !!(opts && opts.staffLetters);
  const shown = { treble: new Set(), bass: new Set() };
  const byBeat = (list) => (written ? list.map((ev, i) => [ev, i]).sort((a, b) => a[0].beat - b[0].beat || a[1] - b[1]).map(([ev]) => ev) : list);
  const events = { treble: byBeat((comp.events && comp.events.treble) || []), bass: byBeat((comp.events && comp.events.bass) || []) };
  const cursor = { treble: 0, bass: 0 };
  const chords = writtenChords(comp, written);
  let chordAt = 0;
  let prevAcc = { treble: new Map(), bass: new Map() };
  const bars = [];
  const songBars = comp.bars || [];
  const facts = written ? writtenFacts(comp, key, bpb) : null;
  const ctx = written ? {
    events, cursor, fingering, letters, bars: songBars, curAcc: null, prevAcc: null,
    ties: { treble: new Map(), bass: new Map() }, slurOpen: { treble: new Map(), bass: new Map() }, slurs: [],
    fileBeams: STAVES.some((st) => events[st].some((ev) => Array.isArray(ev.beams) && ev.beams.length)),
  } : null;

  songBars.forEach((bar, bi) => {
    const f = facts ? facts[bi] : null;
    const len = f ? f.len : bpb;
    const b0 = bar.beat;
    const b1 = b0 + len;
    const curAcc = { treble: new Map(), bass: new Map() };
    const staves = {};
    const tuplets = {};
    for (const staff of STAVES) {
      if (ctx) {
        Object.assign(ctx, { curAcc, prevAcc });
        const made = writtenStaff(ctx, staff, f, b0, bi);
        staves[staff] = made.pieces;
        tuplets[staff] = made.tuplets;
        continue;
      }
      const { items, next } = barItems(events[staff], cursor[staff], b0, bpb);
      cursor[staff] = next;
      const pieces = piecesOf(items, bpb);
      for (const p of pieces) {
        if (p.rest) continue;
        p.heads = headsOf(p, key, sig, curAcc[staff], prevAcc[staff]);
        p.stem = p.base === 4 ? null : slashes ? 'up' : stemDir(p.heads, staff);
        if (p.first && fingering && Array.isArray(p.finger) && p.finger.length) {
          const id = (p.notes || []).join(',');
          if (!shown[staff].has(id)) { shown[staff].add(id); p.showFinger = true; }
        }
      }
      beamGroups(pieces, bpb, slashes ? null : staff);
      for (const p of pieces) {
        if (p.rest) shapeRest(p);
        else if (slashes) shapeSlash(p);
        else shapeNotes(p, staff, letters);
      }
      stemTips(pieces, staff, slashes);
      pieces.forEach((p, i) => { p.index = i; p.oid = `${bar.n}${staff[0]}${i}`; p.tieNext = p.tieFrom ? pieces[i + 1] ?? null : null; });
      staves[staff] = pieces;
      tuplets[staff] = [];
    }
    prevAcc = curAcc;

    // Columns: every distinct onset on either staff.
    const keys = [...new Set([...staves.treble, ...staves.bass].map((p) => onsetKey(p.beat)))].sort((a, b) => a - b);
    const colIndex = new Map(keys.map((k, i) => [k, i]));
    const cols = keys.map((k, i) => ({ beat: k / 1000, next: i + 1 < keys.length ? keys[i + 1] / 1000 : len, accW: 0, x: 0, xMin: 0, absX: 0 }));
    for (const staff of STAVES) for (const p of staves[staff]) p.col = colIndex.get(onsetKey(p.beat));
    const barChords = [];
    while (chordAt < chords.length && chords[chordAt].beat < b0 - EPS) chordAt++;
    for (let j = chordAt; j < chords.length && chords[j].beat < b1 - EPS; j++) {
      barChords.push({ ...chords[j], rel: chords[j].beat - b0 });
    }
    let room = CHART_ROOM;
    if (f) {
      // a clef changed inside the bar stands before the column it changes at; one changed at the next bar line, at this bar's end
      const before = [];
      for (const c of f.clefChanges) {
        if (c.at <= EPS) continue;
        const i = cols.findIndex((cc) => cc.beat >= c.at - EPS);
        if (i >= 0) before[i] = (before[i] || 0) + CHANGE_CLEF_W;
      }
      const nextF = facts[bi + 1];
      const tail = (nextF && nextF.clefChanges.some((c) => c.at <= EPS) ? CHANGE_CLEF_W : 0) + (bar.repeatEnd ? REPEAT_W : 0);
      room = { floor: 40, lead: bar.repeatStart ? REPEAT_W : 0, tail, before };
    }
    const { natural, min } = spaceColumns(cols, staves, barChords, slashes, room);
    bars.push({
      bar, staves, cols, chords: barChords, natural, min, x0: 0, width: 0, system: 0,
      index: bi, facts: f, tuplets, changeW: f ? changeWidth(f) : 0, lead: 0,
    });
  });

  const header = facts ? {
    headerWidth: (i, first) => {
      const f = facts[i];
      return 18 + 34 + SIG_STEP * Math.abs(f.fifths) + 12 + (first || f.timeShown ? timeWidth(f.time) : 0);
    },
  } : null;
  const systems = placeSystems(bars, geom, nSig, header);
  for (const bl of bars) {
    for (const staff of STAVES) for (const p of bl.staves[staff]) { p.x = bl.cols[p.col]?.absX ?? bl.x0; p.sys = bl.system; }
  }
  return {
    bars, systems, geom, bpb, key: facts && facts.length ? facts[0].keyName : key, nSig, written,
    slurs: ctx ? ctx.slurs : [], plays: Array.isArray(comp.plays) && comp.plays.length ? comp.plays : null,
  };
}

/** Chord symbols in written order: a chart's chords; a piece's harmonies from its bars, else its chords. */
function writtenChords(comp, written) {
  const chords = comp.chords || [];
  if (!written) return chords;
  const out = [];
  for (const bar of comp.bars || []) {
    for (const h of Array.isArray(bar.harmonies) ? bar.harmonies : []) {
      if (h && h.text) out.push({ beat: bar.beat + (Number(h.at) || 0), display: String(h.text) });
    }
  }
  const list = out.length ? out : chords.filter((c) => c && c.display != null && Number.isFinite(c.beat));
  return list.slice().sort((a, b) => a.beat - b.beat);
}

/**
 * The first system to show for a play position in beats: the position's
 * system at the top, except near the end where the last systems stay in view.
 */
export function firstVisibleSystem(layout, pos) {
  const n = layout.bars.length;
  if (!n) return 0;
  const s = layout.bars[placeOf(layout, pos).bar].system;
  return Math.max(0, Math.min(s, layout.systems.length - layout.geom.systems));
}

/**
 * Where a played position (beats) stands in the written score: the written
 * bar, the beats into it and the pass through the order of playing (`play`,
 * its index). A song that plays its bars once, in order, maps beat to bar by
 * its bars' starts; one with repeats through `plays`.
 */
export function placeOf(layout, pos) {
  const n = layout.bars.length;
  const p = Math.max(0, pos || 0);
  // the last entry starting at or before the position: a pass through `plays`, else a written bar
  const plays = layout.plays;
  const count = plays ? plays.length : n;
  const startOf = plays ? (k) => plays[k].beat : (k) => layout.bars[k].bar.beat;
  if (!count || !n) return { bar: 0, rel: p, play: 0 };
  let lo = 0;
  let hi = count - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (startOf(mid) <= p) lo = mid;
    else hi = mid - 1;
  }
  const bar = plays ? Math.min(n - 1, Math.max(0, plays[lo].bar | 0)) : lo;
  return { bar, rel: p - startOf(lo), play: lo };
}

/**
 * Which pass of each written bar a page shows while the song stands at play
 * index `play`: a bar up to the current one the pass last begun, a bar after
 * it the pass still to come (so going round a repeat again shows its bars
 * fresh). Returns a function of the bar's index; 0 for a song without repeats.
 */
export function passesAt(layout, play) {
  const plays = layout.plays;
  if (!plays) return () => 0;
  if (!layout.passList) {
    layout.passList = layout.bars.map(() => []);
    plays.forEach((e, k) => layout.passList[e.bar]?.push(k));
  }
  const current = plays[Math.max(0, Math.min(plays.length - 1, play))].bar;
  return (bar) => {
    const list = layout.passList[bar] || [];
    if (list.length < 2) return 0;
    if (bar <= current) return Math.max(0, list.filter((k) => k <= play).length - 1);
    const ahead = list.findIndex((k) => k > play);
    return ahead < 0 ? list.length - 1 : ahead;
  };
}

/** Whether a new geometry needs a new layout (bars per system or systems changed). */
export function geometryChanged(layout, geom) {
  return !layout || layout.geom.bars !== geom.bars || layout.geom.systems !== geom.systems;
}

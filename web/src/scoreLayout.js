// Song score layout: the compiled song turned into systems of bars, columns and notated pieces.
//
// Pure functions from the compiled song to numbers; nothing here touches the
// drawing. Units are SVG units of the score (one staff space is 10, one staff
// step 5); positions in time are beats. SCORE holds the engraving sizes and
// the cache of the current layout, which only the score modules change.
import { S } from './state.js';
import { KEYS, keySig, spell } from './theory.js';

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
  head: Object.freeze({ 4: '\uE0A2', 2: '\uE0A3', 1: '\uE0A4' }),
  slash: Object.freeze({ 4: '\uE102', 2: '\uE103', 1: '\uE101' }),
  rest: Object.freeze({ 4: '\uE4E3', 2: '\uE4E4', 1: '\uE4E5', 0.5: '\uE4E6', 0.25: '\uE4E7' }),
  flagUp: Object.freeze({ 0.5: '\uE240', 0.25: '\uE242' }),
  flagDown: Object.freeze({ 0.5: '\uE241', 0.25: '\uE243' }),
  timeSig: Object.freeze(Array.from({ length: 10 }, (_, d) => String.fromCharCode(0xE080 + d))),
});

/** Accidental value (−1, 0, +1) to its glyph. */
export const ACC_GLYPH = Object.freeze({ '-1': SM.flat, 0: SM.natural, 1: SM.sharp });

/** Notehead width by base value (whole, half, quarter and shorter). */
export const HEAD_W = Object.freeze({ 4: 16.9, 2: 11.8, 1: 11.8 });
export const SLASH_W = 21;
export const STEM = 35;
/** Staff step of each staff's middle line (B4, D3) and bottom line (E4, G2). */
export const MID_STEP = Object.freeze({ treble: 34, bass: 22 });
export const STAFF_LO = Object.freeze({ treble: 30, bass: 18 });

/**
 * Engraving sizes of the page, and the layout cache: `layout` the current
 * layout or null, `page` the first system drawn (−1 for none), `dirty` a
 * request to draw the visible systems again.
 */
export const SCORE = {
  TOP: 62,
  SYS_H: 250,
  HEADER: 110,
  BAR_W: 270,
  layout: null,
  page: -1,
  dirty: false,
};

/** Notatable durations in beats, longest first. */
export const NOTE_VALUES = Object.freeze([4, 3, 2, 1.5, 1, 0.75, 0.5, 0.25]);

/** Space after a column whose next onset is d beats later: ×1.5 per doubling of d. */
export function gapFor(d) {
  return d > 0 ? 26 * 1.5 ** Math.log2(2 * d) : 0;
}

const VALUE_OF = new Map([
  [4, { base: 4, dots: 0, flag: null }],
  [3, { base: 2, dots: 1, flag: null }],
  [2, { base: 2, dots: 0, flag: null }],
  [1.5, { base: 1, dots: 1, flag: null }],
  [1, { base: 1, dots: 0, flag: null }],
  [0.75, { base: 1, dots: 1, flag: 0.5 }],
  [0.5, { base: 1, dots: 0, flag: 0.5 }],
  [0.25, { base: 1, dots: 0, flag: 0.25 }],
]);

/** Notehead or rest base, dots and flag of a duration; anything unknown is a sixteenth. */
export function valueOf(dur) {
  let v = 0.25;
  for (const n of NOTE_VALUES) if (Math.abs(n - dur) < EPS) { v = n; break; }
  const { base, dots, flag } = VALUE_OF.get(v);
  return { base, dots, flag };
}

function longestUpTo(r) {
  for (const n of NOTE_VALUES) if (n <= r + EPS) return n;
  return 0.25;
}
const onGrid = (b, unit) => Math.abs(b / unit - Math.round(b / unit)) < EPS;

// More parts than this means the input is nonsense (a bar of thousands of beats).
const MAX_PARTS = 256;

/**
 * Cuts a note or rest starting `start` beats into the bar and lasting `dur`
 * into notatable values: [{ beat, dur }]. A value may cross the middle of the
 * bar only when it starts the bar; dotted values start on the beat (dotted
 * eighths on the half beat); a leftover shorter than a sixteenth is a sixteenth.
 */
export function splitDuration(start, dur, bpb) {
  const half = bpb / 2;
  const parts = [];
  let b = start;
  let r = Number.isFinite(dur) ? dur : 0;
  while (r > EPS && parts.length < MAX_PARTS) {
    let v = longestUpTo(r);
    if (b > EPS && b < half - EPS && b + v > half + EPS) v = longestUpTo(half - b);
    if ((v === 3 || v === 1.5) && !onGrid(b, 1)) v = v === 3 ? 2 : 1;
    else if (v === 0.75 && !onGrid(b, 0.5)) v = 0.5;
    parts.push({ beat: b, dur: v });
    b += v;
    r -= v;
  }
  return parts;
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
 * Beams the flagged notes of one staff of one bar that share a half of the
 * bar and follow one another without a rest or longer note between them.
 * Each group of two or more gets an id (from 1) in `beam` and one stem
 * direction (down when at least half of its notes wanted down). Returns the groups.
 */
export function beamGroups(pieces, bpb) {
  const groups = [];
  let open = [];
  let openHalf = -1;
  const close = () => {
    if (open.length >= 2) {
      const id = groups.length + 1;
      const downs = open.filter((p) => p.stem === 'down').length;
      const stem = downs * 2 >= open.length ? 'down' : 'up';
      for (const p of open) { p.beam = id; p.stem = stem; }
      groups.push(open);
    }
    open = [];
    openHalf = -1;
  };
  for (const p of pieces) {
    const beamable = !p.rest && p.flag != null;
    if (!beamable) { close(); continue; }
    const half = Math.floor((p.beat + EPS) / (bpb / 2));
    if (open.length && half !== openHalf) close();
    open.push(p);
    openHalf = half;
  }
  close();
  return groups;
}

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
    return [{
      rest: true, whole: true, beat: 0, dur: 4, base: 4, dots: 0, flag: null,
      notes: null, finger: null, chord: null, prefer: null, hit: null,
      tieFrom: false, tieTo: false, first: true, heads: null, stem: null, beam: null, showFinger: false, col: 0,
    }];
  }
  const pieces = [];
  for (const it of items) {
    const parts = splitDuration(it.beat, it.dur, bpb);
    parts.forEach((part, k) => {
      const { base, dots, flag } = valueOf(part.dur);
      // Every piece has the same fields, so that all share one shape.
      const ev = it.ev;
      pieces.push({
        rest: !!it.rest, whole: false, beat: part.beat, dur: part.dur, base, dots, flag,
        notes: ev ? ev.notes : null, finger: ev ? ev.finger : null, chord: ev ? ev.chord : null,
        prefer: ev ? ev.prefer : null, hit: ev ? ev.hit : null,
        tieFrom: !!ev && k < parts.length - 1, tieTo: !!ev && k > 0, first: k === 0,
        heads: null, stem: null, beam: null, showFinger: false, col: 0,
      });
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
  const heads = (piece.notes || []).filter(Number.isFinite).map((midi) => {
    const sp = spell(midi, key, piece.prefer);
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

/** Splits the bars into systems of `per` bars and scales each to the width. */
function placeSystems(bars, geom, nSig) {
  const per = Math.max(1, geom.bars | 0);
  const systems = [];
  let scale = 1.6;
  for (let i = 0, index = 0; i < bars.length; i += per, index++) {
    const run = bars.slice(i, i + per);
    const headerW = 18 + 34 + 9 * nSig + 12 + (index === 0 ? 26 : 0);
    const avail = geom.viewW - headerW - 8;
    const total = run.reduce((s, b) => s + b.natural, 0);
    const fit = total > 0 ? avail / total : scale;
    scale = run.length < per ? Math.min(fit, scale) : fit;
    let x = headerW;
    for (const b of run) {
      b.x0 = x;
      b.width = b.natural * scale;
      b.system = index;
      for (const c of b.cols) c.absX = x + c.x * scale;
      x += b.width;
    }
    systems.push({ bars: run, index, headerW, x1: x, scale });
  }
  return systems;
}

const STAVES = ['treble', 'bass'];

/**
 * Lays the whole compiled song out for a geometry: per bar the pieces of both
 * staves, the columns with their positions, the chords; the systems scaled
 * to the score's width. `opts` gives the staff view and the fingering switch.
 */
export function layoutSong(comp, geom, opts = S.song) {
  const bpb = comp.bpb > 0 ? comp.bpb : 4;
  const key = Object.prototype.hasOwnProperty.call(KEYS, comp.song && comp.song.key) ? comp.song.key : 'C';
  const sig = keySig(key);
  const nSig = Math.abs(KEYS[key]);
  const slashes = opts && opts.view === 'slashes';
  const fingering = !!(opts && opts.fingering);
  const shown = { treble: new Set(), bass: new Set() };
  const events = { treble: (comp.events && comp.events.treble) || [], bass: (comp.events && comp.events.bass) || [] };
  const cursor = { treble: 0, bass: 0 };
  const chords = comp.chords || [];
  let chordAt = 0;
  let prevAcc = { treble: new Map(), bass: new Map() };
  const bars = [];

  for (const bar of comp.bars || []) {
    const b0 = bar.beat;
    const b1 = b0 + bpb;
    const curAcc = { treble: new Map(), bass: new Map() };
    const staves = {};
    for (const staff of STAVES) {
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
      beamGroups(pieces, bpb);
      staves[staff] = pieces;
    }
    prevAcc = curAcc;

    // Columns: every distinct onset on either staff.
    const keys = [...new Set([...staves.treble, ...staves.bass].map((p) => onsetKey(p.beat)))].sort((a, b) => a - b);
    const colIndex = new Map(keys.map((k, i) => [k, i]));
    const cols = keys.map((k, i) => ({ beat: k / 1000, next: i + 1 < keys.length ? keys[i + 1] / 1000 : bpb, accW: 0, x: 0, absX: 0 }));
    const accCount = new Array(cols.length).fill(0);
    for (const staff of STAVES) {
      for (const p of staves[staff]) {
        p.col = colIndex.get(onsetKey(p.beat));
        if (!slashes && !p.rest) {
          const n = p.heads.filter((h) => h.acc !== null).length;
          accCount[p.col] = Math.max(accCount[p.col], n);
        }
      }
    }
    let x = 16;
    cols.forEach((c, i) => {
      c.accW = accCount[i] > 0 ? 12 + 8 * (accCount[i] - 1) : 0;
      x += c.accW;
      c.x = x;
      x += gapFor(c.next - c.beat);
    });

    const barChords = [];
    while (chordAt < chords.length && chords[chordAt].beat < b0 - EPS) chordAt++;
    for (let j = chordAt; j < chords.length && chords[j].beat < b1 - EPS; j++) {
      barChords.push({ ...chords[j], rel: chords[j].beat - b0 });
    }
    const natural = Math.max(120, x + 6, 46 * barChords.length + 16);
    bars.push({ bar, staves, cols, chords: barChords, natural, x0: 0, width: 0, system: 0 });
  }

  const systems = placeSystems(bars, geom, nSig);
  return { bars, systems, geom, bpb, key, nSig };
}

/**
 * The first system to show for a play position in beats: the position's
 * system at the top, except near the end where the last systems stay in view.
 */
export function firstVisibleSystem(layout, pos) {
  const n = layout.bars.length;
  if (!n) return 0;
  const bi = Math.min(n - 1, Math.max(0, Math.floor(Math.max(0, pos || 0) / layout.bpb)));
  const s = layout.bars[bi].system;
  return Math.max(0, Math.min(s, layout.systems.length - layout.geom.systems));
}

/** Whether a new geometry needs a new layout (bars per system or systems changed). */
export function geometryChanged(layout, geom) {
  return !layout || layout.geom.bars !== geom.bars || layout.geom.systems !== geom.systems;
}

// Song score layout: the compiled song turned into systems of bars, columns and notated pieces.
//
// Pure functions from the compiled song to numbers; nothing here touches the
// drawing. Units are SVG units of the score (one staff space is 10, one staff
// step 5); positions in time are beats. SCORE holds the engraving sizes and
// the cache of the current layout, which only the score modules change. A
// chart's staves are cut into values here; a piece's are laid out as written
// (scoreWritten.js); the shape of each piece's ink comes from scoreShapes.js.
import { S } from '../core/state.js';
import { KEYS, keySig, spell } from '../core/theory.js';
import { spellChordNotes } from '../songs/chords.js';
import { ACC_SMUFL, textWidth } from '../views/engraving.js';
import { NOTE_VALUES, valueOf, beatGroups, splitDuration, newPiece } from './scoreValues.js';
import {
  HEAD_W, SLASH_W, STEM, MID_STEP, STAFF_LO, FLAG_W, SIG_STEP, stemDir, beamGroups, shapeNotes, shapeRest, shapeSlash, stemTips,
} from './scoreShapes.js';
import {
  GRACE_SCALE, CHANGE_CLEF_W, REPEAT_W, timeWidth, cancelCount, changeWidth, writtenStaff, writtenFacts, joinArpeggios, foldRests,
} from './scoreWritten.js';

export { NOTE_VALUES, valueOf, beatGroups, splitDuration };
export { HEAD_W, SLASH_W, STEM, MID_STEP, STAFF_LO, FLAG_W, SIG_STEP, stemDir, beamGroups };
export { GRACE_SCALE, CHANGE_CLEF_W, timeWidth, cancelCount };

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
  timeSymbol: Object.freeze({ common: '\uE08A', cut: '\uE08B' }),
  // ornaments over a note and the wavy line of a rolled chord (drawn turned upright)
  ornament: Object.freeze({ trill: '\uE566', turn: '\uE567', 'inverted-turn': '\uE568', 'inverted-mordent': '\uE56C', mordent: '\uE56D' }),
  arpeggioWiggle: '\uEAA9',
  dynamic: Object.freeze({ p: '\uE520', m: '\uE521', f: '\uE522', r: '\uE523', s: '\uE524', z: '\uE525', n: '\uE526' }),
});

/** Accidental value (−3 to +3) to its glyph. */
export const ACC_GLYPH = ACC_SMUFL;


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
    if (ev.rest) continue; // a piece's written rest: drawn as the gap it leaves, never as a chord of no notes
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
 * Splits the bars into systems of `per` bars and fits each to the width:
 * stretched by one scale, or, when the bars' natural widths do not fit,
 * pressed from their natural columns towards their tightest ones. A system
 * takes fewer bars when even their tightest widths would run past the edge
 * (long bars of five or six beats in eighths); never fewer than one.
 *
 * Returns the next system's placing, one system a call, from the bars laid
 * out so far: `barAt(j)` gives bar j (laying it out if it is not yet, null
 * past the last); a system needs the bars up to `per` past its first.
 */
function systemPlacer(barAt, geom, nSig, written = null) {
  const per = Math.max(1, geom.bars | 0);
  let scale = 1.6;
  let i = 0;
  let index = 0;
  // a change of key or meter at a system's first bar stands in its header, and as a caution at the end of the system before
  const changeW = (b, first) => (first || !written ? 0 : b.changeW);
  const caution = (j) => (written && barAt(j) ? barAt(j).changeW : 0);
  return function nextSystem() {
    if (!barAt(i)) return null;
    const headerW = written ? written.headerWidth(i, index === 0) : headerWidth(nSig, index === 0);
    const avail = (n) => geom.viewW - headerW - 8 - caution(i + n);
    // bars folded into a bar of rest before them go with it and count for none
    const withFolded = (k) => { while (barAt(i + k) && barAt(i + k).folded) k++; return k; };
    let n = withFolded(1);
    let shown = 1;
    let tightest = barAt(i).min;
    while (shown < per && barAt(i + n) && tightest + barAt(i + n).min + changeW(barAt(i + n), false) <= avail(n + 1) + EPS) {
      tightest += barAt(i + n).min + changeW(barAt(i + n), false);
      n = withFolded(n + 1);
      shown++;
    }
    const run = [];
    for (let k = 0; k < n; k++) run.push(barAt(i + k));
    const room = avail(n);
    const total = run.reduce((sum, b, k) => sum + b.natural + changeW(b, k === 0), 0);
    const fit = total > 0 ? room / total : scale;
    scale = shown < per ? Math.min(fit, scale) : fit;
    let press = 1;
    if (scale < 1) {
      const least = run.reduce((sum, b, k) => sum + b.min + changeW(b, k === 0), 0);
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
    // the bars folded into a bar of rest share its width, so the cursor crosses it bar by bar
    run.forEach((b, k) => {
      if (!b.multi) return;
      const share = (b.width - b.lead * scale) / b.multi;
      for (let f = 1; f < b.multi; f++) {
        const fb = run[k + f];
        fb.x0 = b.x0 + b.lead * scale + share * f;
        fb.width = share;
        for (const c of fb.cols) c.absX = fb.x0 + 12;
      }
    });
    const system = { bars: run, index, first: i, headerW, x1: x + caution(i + n), barsEnd: x, scale: scale * press };
    i += n;
    index++;
    return system;
  };
}


/** Width of a system's header: brace and margin, clef, key signature, gap, and the time signature on the first. */
export function headerWidth(nSig, first) {
  return 18 + 34 + SIG_STEP * nSig + 12 + (first ? 26 : 0);
}

const STAVES = ['treble', 'bass'];

/**
 * Lays the compiled song out for a geometry: per bar the pieces of both
 * staves, the columns with their positions, the chords; the systems scaled
 * to the score's width. `opts` gives the staff view and the fingering and
 * note-name switches (`view`, `fingering`, `staffLetters`). A song whose
 * notes are written (a piece) is laid out as written, in every view: its
 * voices, values, clefs, keys and meters as the bars give them.
 *
 * `systems` lays out only that many systems for now (and on until no tie or
 * slur is left open): a first page drawn at once, the rest by
 * `finishLayout` after it shows. What is laid out is as the whole layout
 * would have it, each system depending only on the bars before it (and the
 * next bar's changes); `layout.complete` says whether all is laid out.
 */
export function layoutSong(comp, geom, opts = S.song, { systems: wanted = Infinity } = {}) {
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

  // bars are laid out in order, as far as the systems placed need them
  const laid = [];
  const layBar = (bi) => {
    const bar = songBars[bi];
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
    if (ctx) joinArpeggios(staves);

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
    laid.push({
      bar, staves, cols, chords: barChords, natural, min, x0: 0, width: 0, system: 0,
      index: bi, facts: f, tuplets, changeW: f ? changeWidth(f) : 0, lead: 0,
    });
  };
  const barAt = (j) => {
    while (laid.length <= j && laid.length < songBars.length) layBar(laid.length);
    return laid[j] ?? null;
  };

  // bars of rest fold into one by runs, so a score that may have them is laid out whole first
  const onePart = comp.song?.part?.staves === 1;
  if (facts && (onePart || songBars.some((b) => Number(b.multiRest) >= 2))) {
    barAt(songBars.length);
    foldRests(laid, onePart);
  }
  const header = facts ? {
    headerWidth: (i, first) => {
      const f = facts[i];
      return 18 + 34 + SIG_STEP * Math.abs(f.fifths) + 12 + (first || f.timeShown ? timeWidth(f.time) : 0);
    },
  } : null;
  const nextSystem = systemPlacer(barAt, geom, nSig, header);
  const systems = [];
  const layout = {
    bars, systems, geom, bpb, key: facts && facts.length ? facts[0].keyName : key, nSig, written,
    slurs: ctx ? ctx.slurs : [], plays: Array.isArray(comp.plays) && comp.plays.length ? comp.plays : null,
    complete: false, more: null,
  };
  // a tie or slur still open waits for the bar it goes on to
  const open = () => !!ctx && STAVES.some((st) => ctx.slurOpen[st].size || [...ctx.ties[st].values()].some((w) => w.length));
  layout.more = (count) => {
    for (let placed = 0; placed < count || open();) {
      const sys = nextSystem();
      if (!sys) {
        layout.complete = true;
        layout.more = null;
        layout.passList = null; // worked out again over all the bars
        return;
      }
      systems.push(sys);
      for (const bl of sys.bars) {
        for (const staff of STAVES) for (const p of bl.staves[staff]) { p.x = bl.cols[p.col]?.absX ?? bl.x0; p.sys = bl.system; }
        bars.push(bl);
      }
      placed++;
    }
  };
  layout.more(wanted);
  return layout;
}

/** Lays out the rest of a layout begun with fewer systems; returns it. */
export function finishLayout(layout) {
  if (layout && layout.more) layout.more(Infinity);
  return layout;
}

/**
 * Whether the page a position (beats) stands on is laid out already: its bar
 * placed, with the systems the page shows from there, and a bar after it.
 */
export function layoutReaches(layout, pos) {
  if (!layout || layout.complete) return true;
  const n = layout.bars.length;
  if (!n) return false;
  const { bar } = placeOf(layout, pos);
  if (bar >= n - 1) return false;
  if (layout.plays) {
    // the order of playing may go on to a bar not laid out yet
    const p = Math.max(0, pos || 0);
    const k = layout.plays.findIndex((e) => e.beat > p);
    if (k < 0 || layout.plays.slice(0, k + 1).some((e) => e.bar >= n - 1)) return false;
  }
  return layout.bars[bar].system + layout.geom.systems < layout.systems.length;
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

// Song score engraving: every mark of a page placed, with the box it covers.
//
// Pure functions from the layout to a list of marks: glyphs, texts, lines,
// rectangles and curves with their positions, colours and hit marks, each
// with its box [left, top, right, bottom] in score units, a class saying what
// it is and an owner saying which piece or beam it belongs to. The drawing
// turns marks into SVG text; the collision check reads their boxes.
import { KEYS, spell } from '../core/theory.js';
import { KS_POS, LETTER_COLOURS } from '../views/staff.js';
import { textWidth } from '../views/engraving.js';
import { HIT_COLOURS } from '../songs/hitjudge.js';
import { barShadingMarks, placedLegend } from './barShading.js';
import {
  SM, ACC_GLYPH, HEAD_W, MID_STEP, STAFF_LO, SCORE, SIG_STEP, CHORD_SIZE, FLAG_W,
} from './scoreLayout.js';
import { beamCount } from './scoreValues.js';
import {
  INK, LINE, MUTED, TEXT_FONT, glyphBox, textBox, mGlyph, mText, mLine, mRect, mPath, withGroup, n1, curveBoxes,
} from './scoreInk.js';
import {
  graceMarks, articulationMarks, tupletMarks, clefMark, signatureMarks, timeMarks, changeMarks, clefChangeMarks, repeatMarks,
  voltaMarks, slurMarks, dynamicMarks, wedgeMarks, tempoMarks, octaveMarks, pedalMarks, arpeggioMarks, multiRestMarks,
} from './scoreNotationMarks.js';

export { INK, LINE, MUTED, TEXT_FONT, glyphBox, textBox };

/** The y of a staff step on a staff whose top line is at `top`. */
export function yOnStaff(step, staff, top) {
  return top + 40 - (step - STAFF_LO[staff]) * 5;
}

/** The result colour of a judged or skipped hit, else null. */
export function resultColour(hit) {
  return hit && hit.res && HIT_COLOURS[hit.res.r] ? HIT_COLOURS[hit.res.r] : null;
}

const hitIndex = (hit) => (hit && Number.isInteger(hit.i) ? hit.i : null);

/**
 * A head of a hit still open whose tone was already played right: green
 * before the verdict, so a page drawn again (a page turn, a seek) keeps what
 * the player saw turn green.
 */
const playedColour = (hit, pc) =>
  (hit && hit.res == null && hit.notes?.some((n) => n.good && n.pc === pc) ? HIT_COLOURS.good : null);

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

const BEAM_H = 5;
const BEAM_STEP = 7.5;
const BEAMLET = 10;

/**
 * The marks of one staff of one bar. `opts`: `colourNotes`, `staffLetters` and `dim` (the staff whose notes no hit colours).
 * Owners are `${bar}${staff[0]}${piece}` for a piece's marks and `${bar}${staff[0]}b${beam}` for a beam's.
 */
export function staffBarMarks(bl, staff, top, slashes, opts = {}, out = []) {
  const pieces = bl.staves[staff];
  const cols = bl.cols;
  const id = `${bl.bar.n}${staff[0]}`;
  const groups = new Map();
  for (let i = 0; i < pieces.length; i++) {
    const p = pieces[i];
    const o = p.oid || id + i;
    const x = cols[p.col].absX;
    if (p.rest) {
      if (p.hidden) continue;
      const dy = p.restDy;
      if (p.whole) {
        // a whole-bar rest stands in the middle of the bar, hanging from the second line (a voice's, moved off the other)
        const mid = bl.x0 + (bl.lead || 0) + (bl.width - (bl.lead || 0)) / 2;
        out.push(mGlyph('rest', o, SM.rest[4], mid - 5.6, top + 10 + dy, { fill: INK }));
        continue;
      }
      const v = p.flag ?? p.base;
      out.push(mGlyph('rest', o, SM.rest[v] ?? SM.shortRest[v] ?? SM.rest[0.25], x - 5, top + 20 + dy, { fill: INK }));
      if (p.dots) out.push(mGlyph('dot', o, SM.dot, x + 9 + (v < 0.25 ? 4 : 0), top + 15 + dy, { fill: INK }));
      continue;
    }
    // the hand played for the player: its notes keep their ink and no verdict recolours them
    const judged = opts.dim !== staff;
    const hit = shownHit(p, bl, opts);
    const result = judged ? resultColour(hit) : null;
    const mark = judged ? hitIndex(hit) : null;
    const colour = result || INK;
    let g = null;
    if (p.beam) {
      g = groups.get(p.beam);
      if (!g) { g = { up: p.stem !== 'down', tip: top + p.tipY, stems: [] }; groups.set(p.beam, g); }
    }
    if (slashes) {
      const y = top + 20;
      out.push(mGlyph('head', o, SM.slash[p.base], x - 10.5, y, { 'data-hit': mark, fill: colour }));
      if (p.base !== 4) {
        const sx = x + 9.5;
        const end = top + p.tipY;
        const stem = mLine('stem', o, sx, y - 3, sx, end, colour, 1.6);
        if (g) {
          stem.grp = `${id}b${p.beam}`;
          g.stems.push({ p, sx, from: null, o });
        } else if (p.flag) {
          out.push(mGlyph('flag', o, SM.flagUp[p.flag], sx, end, { fill: colour }));
        }
        out.push(stem);
      }
      if (p.dots) out.push(mGlyph('dot', o, SM.dot, x + slashDotX(p.base), y - 5, { fill: INK }));
      continue;
    }
    noteMarks(p, i, o, pieces, cols, x, staff, top, result, mark, g, opts, out, bl, hit);
  }
  for (const t of bl.tuplets?.[staff] || []) tupletMarks(t, staff, top, out);
  for (const [beam, g] of groups) beamMarks(g, `${id}b${beam}`, out);
  return out;
}

/**
 * A beam group's stems (those not drawn yet) and beams: the primary beam over
 * all stems, a second beam over each run of sixteenths, and a beamlet for a
 * sixteenth alone, pointing into its group (left, unless it opens the group).
 */
function beamMarks(g, o, out) {
  const { stems, up, tip } = g;
  for (const s of stems) if (s.from !== null) out.push(onShared(withGroup(mLine('stem', s.o, s.sx, s.from, s.sx, tip, INK, 1.6), o), s.p));
  const y1 = up ? tip : tip - BEAM_H;
  const lo = stems[0].sx;
  const hi = stems[stems.length - 1].sx;
  out.push(withGroup(mRect('beam', o, lo - 0.8, y1, hi - lo + 1.6, BEAM_H, { fill: INK }), o));
  // a further beam for each level the values reach (two for sixteenths), over each run of them; a written
  // file's beams end a run where it ends one, and its hooks say which way a beamlet points
  const levels = Math.max(...stems.map((s) => beamCount(s.p.flag)));
  const written = (s, level) => (s.p.ev && Array.isArray(s.p.ev.beams) ? s.p.ev.beams[level - 1] ?? null : null);
  for (let level = 2; level <= levels; level++) {
    const y2 = up ? y1 + BEAM_STEP * (level - 1) : y1 - BEAM_STEP * (level - 1);
    for (let k = 0; k < stems.length; k++) {
      if (beamCount(stems[k].p.flag) < level) continue;
      let e = k;
      while (e + 1 < stems.length && beamCount(stems[e + 1].p.flag) >= level
        && !['end', 'forward hook', 'backward hook'].includes(written(stems[e], level))
        && !['begin', 'forward hook', 'backward hook'].includes(written(stems[e + 1], level))) e++;
      let a = stems[k].sx;
      let b = stems[e].sx;
      if (e === k) {
        const hook = written(stems[k], level);
        const right = hook === 'forward hook' || (hook !== 'backward hook' && k === 0);
        if (right) b = a + BEAMLET;
        else a = b - BEAMLET;
      }
      out.push(withGroup(mRect('beam', o, a - 0.8, y2, b - a + 1.6, BEAM_H, { fill: INK }), o));
      k = e;
    }
  }
}

/**
 * Beams from staff to staff: level between the treble's lowest head and the
 * bass's highest, the treble's stems down to them and the bass's up, with the
 * further beams their values need; drawn as a beam group of both staves.
 */
function crossBeamMarks(sys, T, B, out) {
  const groups = new Map();
  for (const bl of sys.bars) {
    for (const [staff, top] of [['treble', T], ['bass', B]]) {
      for (const p of bl.staves[staff]) if (p.cross && p.heads && p.heads.length) (groups.get(p.cross) || groups.set(p.cross, []).get(p.cross)).push({ p, top, staff });
    }
  }
  for (const [name, list] of groups) {
    list.sort((a, b) => a.p.x - b.p.x);
    const ys = list.map(({ p, top, staff }) => p.heads.map((h) => yOnStaff(h.step, staff, top)));
    const trebleLow = Math.max(T + 40, ...list.flatMap(({ staff }, k) => (staff === 'treble' ? ys[k] : [])));
    const bassHigh = Math.min(B, ...list.flatMap(({ staff }, k) => (staff === 'bass' ? ys[k] : [])));
    const levels = Math.max(...list.map(({ p }) => beamCount(p.flag)));
    const tip = (trebleLow + bassHigh) / 2 - (BEAM_H + BEAM_STEP * (levels - 1)) / 2;
    const stems = list.map(({ p, staff }, k) => ({
      p, o: p.oid, sx: p.x + p.stemX, from: staff === 'treble' ? Math.min(...ys[k]) + 1.7 : Math.max(...ys[k]) - 1.7,
    }));
    beamMarks({ up: true, tip, stems }, `cross${name}`, out);
  }
}

/** A stem from a head the first voice's note draws for both (a unison): `on` names that note. */
function onShared(stem, p) {
  if (p.sharedHead && p.headWith) stem.on = p.headWith.oid;
  return stem;
}

/** The marks of one note piece; a beamed piece's stem waits in its group `g`. */
function noteMarks(p, i, o, pieces, cols, x, staff, top, result, mark, g, opts, out, bl, hit) {
  const heads = p.heads || [];
  if (!heads.length) return;
  const hw = HEAD_W[p.base] ?? HEAD_W[1];
  const up = p.stem === 'up';
  const ys = heads.map((h) => yOnStaff(h.step, staff, top));
  const topY = ys[ys.length - 1];
  const botY = ys[0];
  const colour = result || INK;

  if (p.graces) graceMarks(p, o, x, staff, top, out);
  for (const l of p.ledgers) {
    const y = yOnStaff(l.step, staff, top);
    out.push(mLine('ledger', o, x + l.x1, y, x + l.x2, y, LINE, 1.3));
  }
  heads.forEach((h, k) => {
    if (p.accX[k] !== null) out.push(mGlyph('acc', o, ACC_GLYPH[h.acc], x + p.accX[k], ys[k], { fill: INK }));
  });

  const sx = x + (p.stemX ?? 0);
  const tip = p.tipY === null ? null : top + p.tipY;
  // a stem to a beam on the other staff is drawn with the beam
  if (p.stem && !p.cross) {
    const from = up ? botY - 1.7 : topY + 1.7;
    if (g) {
      g.stems.push({ p, sx, from, o });
    } else {
      const stem = onShared(mLine('stem', o, sx, from, sx, tip, colour, 1.6, { 'data-hit': mark }), p);
      stem.hitStem = true;
      out.push(stem);
      if (p.flag) {
        const flag = (up ? SM.flagUp : SM.flagDown)[p.flag] ?? (up ? SM.shortFlagUp : SM.shortFlagDown)[p.flag];
        if (flag) out.push(mGlyph('flag', o, flag, sx, tip, { 'data-hit': mark, fill: colour }));
      }
    }
  }

  const right = Math.max(...p.hx) + hw;
  heads.forEach((h, k) => {
    const hx = x + p.hx[k];
    const y = ys[k];
    const headColour = result || (mark !== null && playedColour(hit, h.sp.pc))
      || (opts.colourNotes && LETTER_COLOURS[h.sp.letter]) || INK;
    // a unison of two voices: the first voice's head stands for both
    if (!p.sharedHead) out.push(mGlyph('head', o, SM.head[p.base] ?? SM.head[1], hx, y, { 'data-hit': mark, 'data-pc': h.sp.pc, fill: headColour }));
    if (p.dots && p.dotDy[k] !== null) out.push(mGlyph('dot', o, SM.dot, x + p.dotX, y + p.dotDy[k], { fill: INK }));
    if (opts.staffLetters && p.letterX && !p.sharedHead) {
      out.push(mText('letter', o, h.sp.pcName, x + p.letterX[k], y + 3.5, 9, { 'font-weight': 600, 'font-family': TEXT_FONT, fill: headColour }));
    }
  });

  const next = p.tieNext;
  if (p.tieFrom && next && !next.rest && next.heads) {
    const across = next.sys !== p.sys;
    const nextX = next.x;
    let x0 = x + (p.dotX !== null ? p.dotX + 4 : right) + 2.5;
    const to = next.oid;
    if (p.flag && !p.beam) x0 = Math.max(x0, sx + FLAG_W + 1);
    // and past the note names
    if (opts.staffLetters && p.letterEnd !== null) x0 = Math.max(x0, x + p.letterEnd + 2);
    // the ties of a chord end together, before whatever of the next chord stands near their ends
    // one tie per step: a second head on the same step shares it
    const ends = tieEnds(p, heads, ys, staff);
    let nx = nextX + Math.min(...next.hx) - 2.5;
    if (across) {
      // to the end of the system; the tie goes on from the start of the next
      nx = Math.max(x0 + 12, bl.x0 + bl.width + 4);
    } else {
      for (const { y } of ends) {
        next.heads.forEach((nh, j) => {
          const ny = yOnStaff(nh.step, staff, top);
          if (next.accX[j] !== null && Math.abs(ny - y) < 16) nx = Math.min(nx, nextX + next.accX[j] - 2);
        });
        for (const l of next.ledgers) if (Math.abs(yOnStaff(l.step, staff, top) - y) < 2) nx = Math.min(nx, nextX + l.x1 - 1.5);
      }
    }
    for (const { k, s, y } of ends) out.push(tieCurve(o, to, x0, nx, y, ys[k] + 11 * s));
  }
  // a tie that comes from the end of the system before
  if (p.tieIn && p.tieIn.sys !== p.sys) {
    const ends = tieEnds(p, heads, ys, staff, true);
    const nx = x + Math.min(...p.hx) - 2.5;
    const x0 = Math.min(nx - 12, bl.x0 - 2);
    for (const { k, s, y } of ends) out.push(tieCurve(o, o, x0, nx, y, ys[k] + 11 * s));
  }

  const artic = p.ev && p.first ? articulationMarks(p, o, x, ys, tip, staff, top, out) : null;
  if (p.showFinger && Array.isArray(p.finger) && p.finger.length) {
    // above the treble and below the bass (a voice's on its stem side), clear of the stem end or beam, the staff and any articulation
    const attrs = { 'text-anchor': 'middle', 'font-family': TEXT_FONT, fill: INK };
    const f = p.finger;
    const fx = x + p.shift;
    if ((p.fingerSide ?? (staff === 'treble' ? 'above' : 'below')) === 'above') {
      let reach = up ? Math.min(tip, topY) - (p.beam ? 4 : 0) : topY;
      if (artic && artic.above) reach = Math.min(reach, artic.top - 1);
      const base = Math.min(reach - 8, top - 4);
      f.forEach((num, j) => { out.push(mText('finger', o, num, fx, base - 9 * j, 9, attrs)); });
    } else {
      let reach = p.stem === 'down' ? Math.max(tip, botY) + (p.beam ? 4 : 0) : botY;
      if (artic && !artic.above) reach = Math.max(reach, artic.bottom + 1);
      const base = Math.max(reach + 13, top + 40 + 11);
      f.forEach((num, j) => { out.push(mText('finger', o, num, fx, base + 9 * (f.length - 1 - j), 9, attrs)); });
    }
  }
}

/** Where each tie of a piece starts: one per step, up or down (a voice's ties on its own side). `incoming`: the heads tied in. */
function tieEnds(p, heads, ys, staff, incoming = false) {
  return heads.flatMap((h, k) => {
    if (k > 0 && heads[k - 1].step === h.step) return [];
    if (incoming ? !h.tieStop : p.tieHeads && !p.tieHeads[k]) return [];
    const upward = p.dir ? p.dir === 'up' : tieUp(k, heads.length, p.stem, h.step, staff);
    const s = upward ? -1 : 1;
    return [{ k, s, y: ys[k] + 4 * s }];
  });
}

function tieCurve(o, to, x0, nx, y, cy) {
  const dx = nx - x0;
  const d = `M${n1(x0)} ${n1(y)} C${n1(x0 + 0.3 * dx)} ${n1(cy)} ${n1(x0 + 0.7 * dx)} ${n1(cy)} ${n1(nx)} ${n1(y)}`;
  const tie = mPath('tie', o, d, { fill: 'none', stroke: INK, 'stroke-width': 1.4 }, null);
  const { box, parts } = curveBoxes(x0, y, cy, nx, 0.7);
  tie.to = to;
  tie.box = box;
  tie.parts = parts;
  return tie;
}

/** The hit a piece shows: that of the pass the page is drawn for, when its bar is played more than once. */
function shownHit(p, bl, opts) {
  const hits = p.ev && p.ev.hits;
  if (!opts.passOf || !Array.isArray(hits) || hits.length < 2) return p.hit;
  return hits[Math.min(hits.length - 1, opts.passOf(bl.index))] ?? p.hit;
}

function timeSigDigits(v) {
  return String(v).split('').map((d) => SM.timeSig[d] ?? '').join('');
}

/** The tempo mark: the word in italics, the metronome note and "= bpm", laid out by the browser as one text. */
function tempoMark(word, bpm) {
  if (bpm === null) {
    // words alone, as a piece may mark its tempo
    return { k: 'tempo', c: 'tempo', o: null, word, after: null, x: 14, y: 46, box: [14, 46 - 13 * 0.74, 14 + textWidth(word, 13), 46 + 3.7] };
  }
  const after = '= ' + (bpm ?? '');
  const w = textWidth(word, 13) + 4 + 8.6 + 4 + textWidth(after, 13);
  return { k: 'tempo', c: 'tempo', o: null, word, after, x: 14, y: 46, box: [14, 46 - 17.9, 14 + w, 46 + 3.7] };
}

// Gaps above the treble staff's contents: chord symbols, then rehearsal marks.
const CHORD_BASE = -30;
const CLEAR = 3;
// How far above its system's top a shared line of chord symbols may reach: into the upper
// part of the gap between systems, clear of the fingering under the system before.
const SHARED_REACH = 20;

/** The highest ink (least y) among marks between x1 and x2, or `floor` when none reaches above it. */
function skyline(marks, from, x1, x2, floor) {
  let y = floor;
  for (let i = from; i < marks.length; i++) {
    const b = marks[i].box;
    if (b && b[2] > x1 && b[0] < x2 && b[1] < y) y = b[1];
  }
  return y;
}

/** Whether a box stays clear of every mark from index `from` on. */
function clearOf(marks, from, box) {
  for (let i = from; i < marks.length; i++) {
    const b = marks[i].box;
    if (b && b[2] + CLEAR > box[0] && box[2] + CLEAR > b[0] && b[3] + CLEAR > box[1] && box[3] + CLEAR > b[1]) return false;
  }
  return true;
}

/**
 * The marks of one system whose top (the rehearsal marks' row) is at y0: staves, brace,
 * clefs, signatures, bar lines, both staves' music, chord symbols and rehearsal marks.
 */
function systemMarks(layout, comp, sys, y0, opts, gap = 0) {
  const song = comp.song || {};
  const sigCount = KEYS[layout.key] || 0;
  const nSig = Math.abs(sigCount);
  const kind = sigCount > 0 ? 'sharp' : 'flat';
  // a piece is engraved as written in every view
  const slashes = opts.view === 'slashes' && !layout.written;
  const chordsShown = opts.view !== 'notes';
  const lastBar = layout.bars.length - 1;
  const ts = Array.isArray(song.timeSig) && song.timeSig.length === 2 && song.timeSig.every((d) => Number.isInteger(d) && d >= 0)
    ? song.timeSig : [layout.bpb, 4];
  const out = [];
  const T = y0 + 58;
  const B = y0 + 158 + gap;
  for (let i = 0; i < 5; i++) {
    out.push(mLine('staff', null, 14, T + 10 * i, sys.x1, T + 10 * i, LINE, 1.1));
    out.push(mLine('staff', null, 14, B + 10 * i, sys.x1, B + 10 * i, LINE, 1.1));
  }
  out.push(mLine('staff', null, 14, T, 14, B + 40, LINE, 1.5));
  // the font's brace, scaled to the height of the grand staff
  const braceSize = Math.round((40 * (B + 40 - T) / 39.88) * 10) / 10;
  if (!gap) {
    out.push(mGlyph('brace', null, SM.brace, 12 - 0.328 * braceSize / 4, B + 40, { 'font-size': braceSize, fill: LINE }, braceSize));
  } else {
    // staves further apart: the brace as tall as both, no wider than it always is
    const width = 0.328 * BRACE_SIZE / 4;
    const k = width / (0.328 * braceSize / 4);
    const brace = mGlyph('brace', null, SM.brace, (12 - width) / k, B + 40, { 'font-size': braceSize, fill: LINE, transform: `scale(${n3(k)} 1)` }, braceSize);
    brace.box = [12 - width, brace.box[1], 12, brace.box[3]];
    out.push(brace);
  }
  const facts = layout.written ? sys.bars[0].facts : null;
  if (facts) {
    // the clefs, key and meter in force where the system starts
    for (const [staff, top] of [['treble', T], ['bass', B]]) {
      out.push(clefMark(facts.clefs[staff], 22, top));
      const x = signatureMarks(facts.fifths, 0, facts.clefs[staff], staff, top, 58, out);
      if (sys.index === 0 || facts.timeShown) timeMarks(facts.time, top, x + 6, out);
    }
  } else {
    out.push(mGlyph('clef', null, SM.gClef, 22, yOnStaff(32, 'treble', T), { fill: INK }));
    out.push(mGlyph('clef', null, SM.fClef, 22, yOnStaff(24, 'bass', B), { fill: INK }));
    for (let i = 0; i < nSig; i++) {
      out.push(mGlyph('sig', null, SM[kind], 58 + SIG_STEP * i, yOnStaff(KS_POS.treble[kind][i], 'treble', T), { fill: INK }));
      out.push(mGlyph('sig', null, SM[kind], 58 + SIG_STEP * i, yOnStaff(KS_POS.bass[kind][i], 'bass', B), { fill: INK }));
    }
  }
  if (sys.index === 0 && !facts) {
    const tx = 58 + SIG_STEP * nSig + 6;
    for (const top of [T, B]) {
      out.push(mGlyph('sig', 'time', timeSigDigits(ts[0]), tx, top + 10, { fill: INK }));
      out.push(mGlyph('sig', 'time', timeSigDigits(ts[1]), tx, top + 30, { fill: INK }));
    }
  }
  // texts over the start of the system that a rehearsal mark placed there must clear
  const systemTexts = [];
  if (sys.index > 0 && !sys.bars[0].bar.implicit) {
    // the bar number stands over the clef (a pickup bar has none)
    const barNo = mText('barNo', null, sys.bars[0].bar.n, 16, T - 17, 9, { fill: MUTED });
    out.push(barNo);
    systemTexts.push(barNo);
  }

  const trebleMarks = [];
  const bassMarks = [];
  let crowded = 0;
  sys.bars.forEach((bl, j) => {
    // a bar folded into a bar of rest before it: drawn there
    if (bl.folded) return;
    const bi = sys.first + j;
    const x1 = bl.x0 + bl.width;
    // the bar line after a bar of rest that stands for several is the last one's
    const last = bl.multi ? bi + bl.multi - 1 : bi;
    if (facts) {
      const prev = layout.bars[bi - 1];
      repeatMarks(bl, T, B, out, { endsBefore: j > 0 && !!(prev && prev.bar.repeatEnd) });
      if (bl.lead) changeMarks(bl.facts, bl.facts.clefs, T, B, bl.x0 + 6 + (bl.bar.repeatStart ? 17 : 0), out, `change${bi}`);
      clefChangeMarks(bl, layout.bars[bi + 1]?.facts, T, B, out);
    }
    const style = facts ? layout.bars[last].bar.barStyle : null;
    if (facts && bl.bar.repeatEnd) {
      // the repeat sign closes the bar
    } else if (last === lastBar || style === 'light-heavy') {
      // final bar: thin line, then the thick one ending with the staff
      out.push(mLine('bar', null, x1 - 9.6, T, x1 - 9.6, B + 40, LINE, 1.2));
      out.push(mRect('bar', null, x1 - 5, T, 5, B + 40 - T, { fill: LINE }));
    } else {
      const nextBar = layout.bars[last + 1];
      const section = nextBar && nextBar.bar.section;
      // a section's double bar closes the bar before it, even at the end of a system; a piece's bar lines are as written
      const double = facts ? style === 'light-light' : section != null && section !== '';
      if (double) out.push(mLine('bar', null, x1 - 4, T, x1 - 4, B + 40, LINE, 1.2));
      if (style === 'heavy-light' || style === 'heavy') out.push(mRect('bar', null, x1 - 5, T, 5, B + 40 - T, { fill: LINE }));
      else out.push(mLine('bar', null, x1, T, x1, B + 40, LINE, 1.2));
    }
    const at = out.length;
    if (bl.multi) multiRestMarks(bl, T, out);
    else staffBarMarks(bl, 'treble', T, slashes, opts, out);
    const mid = out.length;
    for (let i = at; i < mid; i++) trebleMarks.push(out[i]);
    if (bl.multi) multiRestMarks(bl, B, out);
    else staffBarMarks(bl, 'bass', B, slashes, opts, out);
    if (facts) arpeggioMarks(bl, T, B, out);
    for (let i = mid; i < out.length; i++) bassMarks.push(out[i]);
    if (opts.dim === 'treble') dimMarks(out, at, mid);
    else if (opts.dim === 'bass') dimMarks(out, mid, out.length);
    if (bi === 0 && bl.cols.length && !facts) out.push(dynamic(out, at, bl.cols[0].absX - 27, T, B));
  });
  if (facts) {
    crossBeamMarks(sys, T, B, out);
    // a change of key or meter at the next system's start, as a caution after this one's last bar line
    const next = layout.bars[sys.first + sys.bars.length];
    if (next && next.changeW) changeMarks(next.facts, next.facts.clefs, T, B, sys.barsEnd + 6, out, 'caution');
    const music = out.filter((m) => m.c !== 'staff' && m.c !== 'bar');
    const from = out.length;
    slurMarks(layout, sys, T, B, music, out);
    // each slur with its staff's music, so that slurs between the hands move the staves apart as notes do
    for (let i = from; i < out.length; i++) (out[i].staff === 'bass' ? bassMarks : trebleMarks).push(out[i]);
    const around = out.filter((m) => m.c !== 'staff');
    for (const bl of sys.bars) crowded += dynamicMarks(bl, T, B, around, out);
    crowded += wedgeMarks(layout, sys, T, B, around, out);
  }

  // chord symbols on one line over the system, above everything under any of them; when that
  // line would reach far into the gap over the system, each bar keeps its own line, lower where it can
  const chordTop = new Map();
  if (chordsShown) {
    const lines = sys.bars.map((bl) => {
      const line = bl.chords.map((c) => {
        const col = bl.cols.find((cc) => Math.round(cc.beat * 1000) === Math.round(c.rel * 1000));
        return mText('chord', null, c.display ?? '', col ? col.absX - 6 : bl.x0 + 12, T + CHORD_BASE, CHORD_SIZE, { 'font-weight': 700, fill: INK });
      });
      let base = T + CHORD_BASE;
      for (const m of line) base = Math.min(base, skyline(trebleMarks, 0, m.box[0] - CLEAR, m.box[2] + CLEAR, T) - CLEAR - 3.3);
      return { bl, line, base };
    });
    const shared = Math.min(...lines.map((l) => l.base));
    const own = shared - 0.74 * CHORD_SIZE < y0 - SHARED_REACH;
    for (const { bl, line, base } of lines) {
      if (!line.length) continue;
      const y = own ? base : shared;
      for (const m of line) {
        m.y = y;
        m.box = textBox(m.t, m.x, y, CHORD_SIZE, { bold: true });
        out.push(m);
        systemTexts.push(m);
      }
      chordTop.set(bl, y - 0.74 * CHORD_SIZE);
    }
  }
  // rehearsal marks above the chord symbols and the music
  for (const bl of sys.bars) {
    const section = facts ? bl.bar.section ?? bl.bar.rehearsal : bl.bar.section;
    if (section == null || section === '') continue;
    const w = textWidth(section, 11, true) + 10;
    const o = `mark${bl.bar.n}`;
    const under = skyline(trebleMarks, 0, bl.x0 - CLEAR, bl.x0 + w + CLEAR, T);
    let bottom = Math.min(y0 + 17, under - CLEAR, (chordTop.get(bl) ?? T) - CLEAR);
    let x = bl.x0;
    if (bl === sys.bars[0] && bottom - 15 < y0 - SHARED_REACH) {
      // high over a system's first bar: at the start of the staff instead, over the clef, if that is lower
      const atStart = Math.min(T - 26, skyline(systemTexts, 0, 14 - CLEAR, 14 + w + CLEAR, T) - CLEAR,
        skyline(trebleMarks, 0, 14 - CLEAR, 14 + w + CLEAR, T) - CLEAR);
      if (atStart > bottom) { bottom = atStart; x = 14; }
    }
    const box = mRect('mark', o, x, bottom - 15, w, 15, { rx: 2, fill: 'none', stroke: INK, 'stroke-width': 1 });
    out.push(box, mText('markText', o, section, x + 5, bottom - 3.5, 11, { 'font-weight': 700, fill: INK }));
  }
  if (facts) {
    const over = out.filter((m) => m.c !== 'staff' && m.c !== 'bar' && m.box[1] < T + 45);
    voltaMarks(layout, sys, T, over, out);
    octaveMarks(layout, sys, T, B, out.filter((m) => m.c !== 'staff' && m.c !== 'bar'), out);
    pedalMarks(layout, sys, B, out.filter((m) => m.c !== 'staff' && m.c !== 'bar'), out);
    tempoMarks(layout, sys, T, over.concat(out.filter((m) => m.c === 'volta' || m.c === 'voltaText' || m.c === 'octave')), out, tempoMark);
  }
  out.gap = gap;
  // how much further apart the staves must stand for the lower notes of the treble to clear the upper notes of the bass
  // (with room between them for the dynamics and hairpins of the system, where it has them)
  const directed = facts && sys.bars.some((bl) => (bl.bar.directions || []).some((d) => d && d.kind !== 'pedal'));
  const room = directed ? DIRECTION_ROOM : 0;
  const lowTreble = trebleMarks.filter((m) => m.box[3] > T + 40).map((m) => ({ box: [m.box[0], m.box[1], m.box[2], m.box[3] + room] }));
  out.staffClash = facts ? dropBelow(lowTreble, bassMarks.filter((m) => m.box[1] < B)) : 0;
  // dynamics and hairpins that found no clear place between the staves
  out.crowded = crowded;
  return out;
}

// The brace's size for staves at their usual distance, and numbers to a thousandth.
const BRACE_SIZE = Math.round((40 * 140 / 39.88) * 10) / 10;
const n3 = (v) => Math.round(v * 1000) / 1000;

// The height a dynamic or a hairpin takes between the staves, and how far apart the staves may move for them.
const DIRECTION_ROOM = 18;
const MAX_GAP = 80;

// The music of the staff whose hand is played for the player stands back.
const DIM_OPACITY = 0.35;

function dimMarks(out, from, to) {
  for (let i = from; i < to; i++) out[i].attrs = { ...(out[i].attrs || {}), opacity: DIM_OPACITY };
}

/**
 * How far marks must move down to clear the marks above them: the least drop
 * that keeps every pair that shares some width at least CLEAR apart.
 */
function dropBelow(above, marks) {
  let need = 0;
  for (const b of marks) {
    for (const a of above) {
      if (a.box[2] + CLEAR > b.box[0] && b.box[2] + CLEAR > a.box[0]) need = Math.max(need, a.box[3] + CLEAR - b.box[1]);
    }
  }
  return need;
}

/**
 * Every mark of the page of systems from `first` on, with `rowY` (each
 * system's top) and `height` (the page's height) on the list. A system
 * stands at its place (62, then 250 further per system) unless what reaches
 * above it would touch the header or the system above: then it moves down as
 * far as that needs, and the page grows when it must. `opts`: `view`
 * ("full", "notes" or "slashes"), `colourNotes`, `staffLetters`, `dim` (the staff drawn dimmed: "treble", "bass" or none),
 * `trouble` (each bar's trouble lately, shaded under it: barShading.js; absent, no shading).
 */
export function pageMarks(layout, comp, first, opts = {}) {
  const song = comp.song || {};
  const { viewW } = layout.geom;
  const header = [];
  if (first === 0 && layout.written) {
    // a piece: its title and composer, and the tempo its first bar marks
    header.push(mText('title', null, comp.title ?? song.title ?? '', viewW / 2, 24, 19, { 'text-anchor': 'middle', 'font-weight': 700, fill: INK }));
    header.push(mText('artist', null, comp.composer ?? '', viewW - 8, 44, 12, { 'text-anchor': 'end', fill: MUTED }));
    const mark = comp.bars && comp.bars[0] && comp.bars[0].tempoMark;
    if (mark && (mark.text || Number.isFinite(mark.bpm))) header.push(tempoMark(mark.text || '', Number.isFinite(mark.bpm) ? Math.round(mark.bpm) : null));
  } else if (first === 0) {
    header.push(mText('title', null, song.title ?? '', viewW / 2, 24, 19, { 'text-anchor': 'middle', 'font-weight': 700, fill: INK }));
    header.push(mText('artist', null, artistShown(song.artist), viewW - 8, 44, 12, { 'text-anchor': 'end', fill: MUTED }));
    header.push(tempoMark(song.tempoText || 'Moderately', song.bpm));
  }
  if (opts.trouble) header.push(...placedLegend(header, viewW));
  const out = header.slice();
  const rowY = [];
  const rowGap = [];
  let above = header;
  let bottom = 0;
  for (let k = 0; k < layout.geom.systems; k++) {
    const sys = layout.systems[first + k];
    if (!sys) break;
    let y0 = Math.max(SCORE.TOP + k * SCORE.SYS_H, k ? rowY[k - 1] + SCORE.SYS_H + rowGap[k - 1] : 0);
    let marks = systemMarks(layout, comp, sys, y0, opts);
    // a piece whose hands come close: its bass staff moves down as far as that needs, in whole spaces
    let gap = 0;
    // and further while what stands between them, placed again in the room made (slurs arch into it), still meets,
    // or its dynamics and hairpins find no clear place there: a space at a time, so far
    for (let more = true; more;) {
      const need = marks.staffClash > 0 ? Math.ceil(marks.staffClash / 10) * 10 : marks.crowded > 0 ? 10 : 0;
      more = need > 0 && (gap === 0 || gap < MAX_GAP);
      if (!more) break;
      gap += gap === 0 ? need : Math.min(need, MAX_GAP - gap);
      marks = systemMarks(layout, comp, sys, y0, opts, gap);
    }
    if (k === 0) liftHeader(header, marks);
    // only what stands above the staff can reach the marks above
    const high = (list, T) => list.filter((m) => m.box[1] < T);
    const low = (list) => list.filter((m) => m.box[3] > y0 - SCORE.SYS_H / 2);
    const drop = dropBelow(low(above), high(marks, y0 + 58));
    if (drop > 0) {
      y0 += drop;
      marks = systemMarks(layout, comp, sys, y0, opts, gap);
    }
    if (opts.trouble) marks.push(...barShadingMarks(sys, y0, marks, opts.trouble));
    for (const m of marks) {
      m.row = k;
      out.push(m);
      bottom = Math.max(bottom, m.box[3]);
    }
    rowY.push(y0);
    rowGap.push(gap);
    above = marks;
  }
  out.rowY = rowY;
  out.rowGap = rowGap;
  const last = rowY.length ? rowY[rowY.length - 1] + CURSOR_BOTTOM + rowGap[rowGap.length - 1] : 0;
  out.height = Math.max(layout.geom.viewH, Math.ceil(Math.max(bottom + 4, last)));
  return out;
}

// The cursor band reaches 212 below a system's top.
const CURSOR_BOTTOM = 212;

/** The tempo mark and the artist move up beside the title when the first system reaches them. */
function liftHeader(header, marks) {
  for (const h of header) {
    if ((h.c !== 'tempo' && h.c !== 'artist') || clearOf(marks, 0, h.box)) continue;
    const lift = h.y - 24;
    const box = [h.box[0], h.box[1] - lift, h.box[2], h.box[3] - lift];
    if (!clearOf(header.filter((o) => o !== h), 0, box)) continue; // the title and the rest of the header
    h.y -= lift;
    h.box = box;
  }
}

/** Where a slash's dot stands right of its column: past the slash head of its base. */
const slashDotX = (base) => (base === 4 ? 32 : base === 2 ? 24 : 13.5);

/**
 * The opening dynamic between the staves, left of the first notes: at the
 * height between the staves that keeps it clear of the bar's marks from
 * index `from` on.
 */
function dynamic(marks, from, x, T, B) {
  const mid = T + 92;
  for (let dy = 0; dy <= 30; dy += 2) {
    for (const y of [mid - dy, mid + dy]) {
      const m = mGlyph('dyn', null, SM.mp, x, y, { fill: INK });
      if (clearOf(marks, from, m.box)) return m;
    }
  }
  return mGlyph('dyn', null, SM.mp, x, mid, { fill: INK });
}

/** The wrong held notes drawn in red at a column x of the system starting at y0. */
export function liveNoteMarks(notes, x, y0, key, prefer, gap = 0) {
  const out = [];
  for (const n of notes) {
    if (!Number.isFinite(n)) continue;
    const staff = n >= 60 ? 'treble' : 'bass';
    const top = y0 + (staff === 'treble' ? 58 : 158 + gap);
    const sp = spell(n, key, prefer);
    const y = yOnStaff(sp.step, staff, top);
    if (sp.show) out.push(mGlyph('acc', null, ACC_GLYPH[sp.acc], x + 6, y, { fill: 'var(--bad)' }));
    out.push(mGlyph('head', null, SM.head[1], x + 18, y, { fill: 'var(--bad)' }));
    out.push(mText('letter', null, sp.name, x + 32, y + 3.5, 9, { 'font-weight': 600, 'font-family': TEXT_FONT, fill: 'var(--bad)' }));
  }
  return out;
}

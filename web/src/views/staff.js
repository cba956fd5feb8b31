// The drill staff: a grand staff drawn from scratch as one SVG string per drawing.
//
// Coordinates are SVG units in a 600 × 300 box, y downwards. One staff step
// (line to the next space) is 5 units; step = octave × 7 + letter index, so
// middle C is 28. The layout is worked out by pure functions (staffLayout,
// staffSvg); drawStaff only puts the result into the page.
import { S } from '../core/state.js';
import { KEYS, spell } from '../core/theory.js';

export const SP = 10;
export const TREBLE_BOTTOM = 110;
export const BASS_BOTTOM = 230;
export const CLEF_X = 30;
export const KEYSIG_X = 62;

const LINE = '#c9cdd8';
const INK = '#e8eaf0';
const FALLBACK_FONT = 'Segoe UI Symbol, Arial Unicode MS, sans-serif';

/** Music-font glyphs (Bravura, SMuFL code points). */
export const G = Object.freeze({
  trebleClef: '\uE050',
  bassClef: '\uE062',
  sharp: '\uE262',
  flat: '\uE260',
  natural: '\uE261',
});

/** The same symbols as ordinary Unicode characters, for when the music font is missing. */
export const GU = Object.freeze({
  trebleClef: '\u{1D11E}',
  bassClef: '\u{1D122}',
  sharp: '\u266F',
  flat: '\u266D',
  natural: '\u266E',
});

/** Staff steps of the key-signature accidentals, in the order they are added. */
export const KS_POS = Object.freeze({
  treble: Object.freeze({ sharp: [38, 35, 39, 36, 33, 37, 34], flat: [34, 37, 33, 36, 32, 35, 31] }),
  bass: Object.freeze({ sharp: [24, 21, 25, 22, 19, 23, 20], flat: [20, 23, 19, 22, 18, 21, 17] }),
});

export const LETTER_COLOURS = Object.freeze({
  C: '#ff5a5a',
  D: '#ff9f2e',
  E: '#ffe14d',
  F: '#4ade80',
  G: '#38bdf8',
  A: '#a78bfa',
  B: '#f472b6',
});

export const STATE_COLOUR = Object.freeze({
  target: '#ffffff',
  played: 'var(--accent)',
  ok: 'var(--ok)',
  bad: 'var(--bad)',
  hint: 'var(--hint)',
  preview: '#8b93a7',
});

const RINGS = { ok: 'var(--ok)', bad: 'var(--bad)', played: 'var(--accent)' };

const colourNotesOn = () => !!(S.settings && S.settings.colourNotes);

export function noteColour(state, letter) {
  if (colourNotesOn() && LETTER_COLOURS[letter]) return LETTER_COLOURS[letter];
  return STATE_COLOUR[state] || STATE_COLOUR.target;
}

/** The ring that shows a note's state when letter colours hide it; null for none. */
export function noteRing(state) {
  if (!colourNotesOn()) return null;
  return RINGS[state] || null;
}

export function yFor(step, clef) {
  return clef === 'bass' ? BASS_BOTTOM - (step - 18) * 5 : TREBLE_BOTTOM - (step - 30) * 5;
}

const glyphs = () => (S.useBravura ? G : GU);

const esc = (t) => String(t).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
const op = (opacity) => (opacity !== undefined && opacity < 1 ? ` opacity="${opacity}"` : '');

export function accGlyph(kind, x, y, colour, opacity = 1) {
  const ch = glyphs()[kind];
  if (S.useBravura) {
    return `<text class="bravura" x="${x}" y="${y}" font-size="40" fill="${colour}"${op(opacity)}>${ch}</text>`;
  }
  return `<text x="${x - 2}" y="${y + 7}" font-size="22" font-family="${FALLBACK_FONT}" fill="${colour}"${op(opacity)}>${ch}</text>`;
}

export function ledger(x, y, dim) {
  return `<line x1="${x - 12}" y1="${y}" x2="${x + 12}" y2="${y}" stroke="${LINE}" stroke-width="1.3"${dim ? ' opacity="0.5"' : ''}/>`;
}

const ellipse = (x, y, rx, ry, angle, paint) =>
  `<ellipse cx="${x}" cy="${y}" rx="${rx}" ry="${ry}" transform="rotate(${angle} ${x} ${y})" ${paint}/>`;

export function notehead(x, y, colour, hollow, ring, opacity = 1) {
  if (hollow) {
    return ellipse(x, y, 6.6, 4.6, -18, `fill="none" stroke="${colour}" stroke-width="2" stroke-dasharray="3 2"${op(opacity)}`);
  }
  let out = ellipse(x, y, 6.8, 4.8, -18, `fill="${colour}"${op(opacity)}`)
    + ellipse(x, y, 3.6, 2.1, -62, `fill="var(--panel)"${op(opacity)}`);
  if (ring) out += ellipse(x, y, 10.5, 8, -18, `fill="none" stroke="${ring}" stroke-width="2.2"`);
  return out;
}

const clefOf = (n) => (n.clef === 'treble' || n.clef === 'bass' ? n.clef : n.midi >= 60 ? 'treble' : 'bass');
const dxOf = (n) => (typeof n.dx === 'number' && Number.isFinite(n.dx) ? n.dx : 0);

/** The key's signed accidental count; 0 for a name outside the key table. */
export function keySigCount(key) {
  return Object.prototype.hasOwnProperty.call(KEYS, key) && typeof KEYS[key] === 'number' ? KEYS[key] : 0;
}

/**
 * Ledger-line steps for one note on one staff: every second step from just
 * outside the staff out to the note (the staff's lines are steps low..low+8).
 */
export function ledgerSteps(step, clef) {
  const low = clef === 'bass' ? 18 : 30;
  const high = low + 8;
  const out = [];
  for (let s = low - 2; s >= step; s -= 2) out.push(s);
  for (let s = high + 2; s <= step; s += 2) out.push(s);
  return out;
}

/** For steps sorted upwards: whether each note is pushed right to clear the second below it. */
export function secondShifts(steps) {
  let prev = -99;
  let prevShifted = false;
  return steps.map((s) => {
    const shifted = s === prev + 1 && !prevShifted;
    prev = s;
    prevShifted = shifted;
    return shifted;
  });
}

/**
 * Accidental columns for the steps of the notes that carry a sign, given from
 * the highest down: each takes the first column not used by a sign placed
 * before it less than six steps away. Columns beyond 2 are drawn in 2.
 */
export function accidentalColumns(stepsHighFirst) {
  const placed = [];
  return stepsHighFirst.map((step) => {
    let col = 0;
    for (const p of placed) if (Math.abs(p.step - step) < 6 && p.col === col) col++;
    placed.push({ step, col });
    return Math.min(col, 2);
  });
}

/**
 * Everything drawStaff draws, as plain data: the key signature's places and,
 * per column and staff, the ledger lines and the notes with their places,
 * colours and names. Reads the settings and the spelling; writes nothing.
 */
export function staffLayout(key, notes = []) {
  const sig = keySigCount(key);
  const kind = sig > 0 ? 'sharp' : 'flat';
  const n = Math.min(Math.abs(sig), 7);
  const keySig = [];
  for (let i = 0; i < n; i++) {
    keySig.push({ kind, x: KEYSIG_X + 9 * i, y: yFor(KS_POS.treble[kind][i], 'treble') });
    keySig.push({ kind, x: KEYSIG_X + 9 * i, y: yFor(KS_POS.bass[kind][i], 'bass') });
  }
  const noteX = Math.max(200, KEYSIG_X + 9 * n + 70);
  const list = (Array.isArray(notes) ? notes : []).filter((e) => e && Number.isInteger(e.midi));
  const dxs = [...new Set(list.map(dxOf))].sort((a, b) => a - b);
  const letters = !!(S.settings && S.settings.staffLetters);
  const groups = [];
  for (const dx of dxs) {
    const colX = noteX + dx;
    for (const clef of ['treble', 'bass']) {
      const members = list.filter((e) => dxOf(e) === dx && clefOf(e) === clef);
      if (!members.length) continue;
      const group = members
        .map((e) => ({ e, sp: spell(e.midi, e.key || key, e.prefer) }))
        .sort((a, b) => a.sp.step - b.sp.step);
      const dim = group.every((g) => g.e.state === 'preview');
      const ledgers = [];
      for (const g of group) for (const s of ledgerSteps(g.sp.step, clef)) ledgers.push({ x: colX, y: yFor(s, clef) });
      const shifts = secondShifts(group.map((g) => g.sp.step));
      const withSign = group.filter((g) => g.sp.show).sort((a, b) => b.sp.step - a.sp.step);
      const cols = accidentalColumns(withSign.map((g) => g.sp.step));
      const accCol = new Map(withSign.map((g, i) => [g, cols[i]]));
      const drawn = group.map((g, i) => {
        const state = STATE_COLOUR[g.e.state] ? g.e.state : 'target';
        const x = colX + (shifts[i] ? 12 : 0);
        const y = yFor(g.sp.step, clef);
        const colour = noteColour(state, g.sp.letter);
        const opacity = state === 'preview' ? 0.55 : 1;
        const out = {
          midi: g.e.midi, step: g.sp.step, x, y, state, colour, ring: noteRing(state), opacity,
          hollow: !!g.e.hollow, acc: null, name: null,
        };
        if (g.sp.show) {
          const col = accCol.get(g);
          out.acc = { kind: g.sp.show, col, x: x - 18 - 10 * col, y };
        }
        if (g.e.label) out.name = g.sp.name;
        else if (letters) out.name = g.sp.pcName;
        return out;
      });
      groups.push({ x: colX, clef, dim, ledgers, notes: drawn });
    }
  }
  return { sig, kind, n, keySig, noteX, groups };
}

/** The parts of the staff that depend on the key alone: staves, brace, clefs, key signature. */
function staffBaseSvg(L) {
  const g = glyphs();
  let out = '';
  for (let i = 0; i < 5; i++) {
    out += `<line x1="10" y1="${70 + 10 * i}" x2="590" y2="${70 + 10 * i}" stroke="${LINE}" stroke-width="1.1"/>`;
  }
  for (let i = 0; i < 5; i++) {
    out += `<line x1="10" y1="${190 + 10 * i}" x2="590" y2="${190 + 10 * i}" stroke="${LINE}" stroke-width="1.1"/>`;
  }
  out += `<line x1="10" y1="70" x2="10" y2="230" stroke="${LINE}" stroke-width="1.5"/>`;
  out += `<path d="M6 70 C-2 110 -2 110 3 150 C-2 190 -2 190 6 230" fill="none" stroke="${LINE}" stroke-width="2"/>`;
  if (S.useBravura) {
    out += `<text class="bravura" x="${CLEF_X}" y="${yFor(32, 'treble')}" font-size="40" fill="${INK}">${g.trebleClef}</text>`;
    out += `<text class="bravura" x="${CLEF_X}" y="${yFor(24, 'bass')}" font-size="40" fill="${INK}">${g.bassClef}</text>`;
  } else {
    out += `<text x="26" y="126" font-size="84" font-family="${FALLBACK_FONT}" fill="${INK}">${g.trebleClef}</text>`;
    out += `<text x="30" y="214" font-size="52" font-family="${FALLBACK_FONT}" fill="${INK}">${g.bassClef}</text>`;
  }
  for (const a of L.keySig) out += accGlyph(a.kind, a.x, a.y, INK, 1);
  return out;
}

/** The notes with their ledger lines, accidentals and names. */
function staffNotesSvg(L) {
  let out = '';
  for (const grp of L.groups) {
    for (const l of grp.ledgers) out += ledger(l.x, l.y, grp.dim);
    for (const nt of grp.notes) {
      if (nt.acc) out += accGlyph(nt.acc.kind, nt.acc.x, nt.y, nt.colour, nt.opacity);
      out += notehead(nt.x, nt.y, nt.colour, nt.hollow, nt.ring, nt.opacity);
      if (nt.name !== null) {
        out += `<text class="note-name" x="${nt.x + 15}" y="${nt.y + 4}" fill="${nt.colour}" opacity="${nt.opacity}">${esc(nt.name)}</text>`;
      }
    }
  }
  return out;
}

/** The whole staff as one SVG markup string. */
export function staffSvg(key, notes) {
  const L = staffLayout(key, notes);
  return staffBaseSvg(L) + staffNotesSvg(L);
}

// What the staff element shows now: its key-dependent part and the group that
// holds the notes. While the first stays the same, a redraw replaces only the
// notes, so the engine repaints the notes' area instead of the whole panel, and
// notes that come out the same (a wrong note pressed and let go within one
// tick) replace nothing.
const shown = { base: null, notes: null, noteMarkup: null };

/** Redraws the drill staff in the element "staff" for the key and the staff note entries. */
export function drawStaff(key, notes) {
  const svg = typeof document !== 'undefined' ? document.getElementById('staff') : null;
  const L = staffLayout(key, notes);
  const base = staffBaseSvg(L);
  const noteMarkup = staffNotesSvg(L);
  if (svg) {
    if (base === shown.base && shown.notes && shown.notes.parentNode === svg) {
      if (noteMarkup !== shown.noteMarkup) shown.notes.innerHTML = noteMarkup;
    } else {
      svg.innerHTML = base + '<g>' + noteMarkup + '</g>';
      shown.base = base;
      shown.notes = svg.lastElementChild;
    }
    shown.noteMarkup = noteMarkup;
  }
  return base + noteMarkup;
}

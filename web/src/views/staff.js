// The drill staff: a grand staff drawn from scratch as one SVG string per drawing.
//
// Coordinates are SVG units in a 600 × 300 box, y downwards. One staff step
// (line to the next space) is 5 units; step = octave × 7 + letter index, so
// middle C is 28. The layout is worked out by pure functions (staffLayout,
// with the box of every mark's ink for the collision check in staffMarks, and
// staffSvg); drawStaff only puts the result into the page. A chord's heads and
// accidentals follow the rules the song score sets them by (engraving.js).
import { S } from '../core/state.js';
import { KEYS, spell } from '../core/theory.js';
import {
  accidentalBox, headSides, nameColumns, placeAccidentals, textBox, textWidth,
} from './engraving.js';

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
  doubleSharp: '\uE263',
  doubleFlat: '\uE264',
  tripleSharp: '\uE265',
  tripleFlat: '\uE266',
});

/** The same symbols as ordinary Unicode characters, for when the music font is missing. */
export const GU = Object.freeze({
  trebleClef: '\u{1D11E}',
  bassClef: '\u{1D122}',
  sharp: '\u266F',
  flat: '\u266D',
  natural: '\u266E',
  doubleSharp: '\u266F\u266F',
  doubleFlat: '\u266D\u266D',
  tripleSharp: '\u266F\u266F\u266F',
  tripleFlat: '\u266D\u266D\u266D',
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

// The step of each staff's bottom line (E4, G2).
const STAFF_LOW = { treble: 30, bass: 18 };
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
  const low = STAFF_LOW[clef === 'bass' ? 'bass' : 'treble'];
  const high = low + 8;
  const out = [];
  for (let s = low - 2; s >= step; s -= 2) out.push(s);
  for (let s = high + 2; s <= step; s += 2) out.push(s);
  return out;
}

// The ink of the drill's noteheads: ellipses turned −18°, so their boxes are
// a little wider and taller than their radii.
const TILT = (18 * Math.PI) / 180;
const halfBox = (rx, ry) => [Math.hypot(rx * Math.cos(TILT), ry * Math.sin(TILT)), Math.hypot(rx * Math.sin(TILT), ry * Math.cos(TILT))];
const HEAD_HALF = halfBox(6.8, 4.8);
const HOLLOW_HALF = halfBox(6.6 + 1, 4.6 + 1);
const RING_HALF = halfBox(10.5 + 1.1, 8 + 1.1);
/** How far the upper head of a second stands right of the column. */
export const SECOND_SHIFT = 12;
const LEDGER_HALF = 12;
/** Note names: their font size (the class note-name), where they start right of the rightmost head's centre, their rows and columns. */
export const NAME_SIZE = 12;
const NAME_AT = 15;
const NAME_ROW = 10;
const NAME_COL_GAP = 5;
/** The least clear room between the ink of two note columns, and where the staff lines end. */
const COLUMN_GAP = 6;
const STAFF_END = 590;

/**
 * The shape of the notes of one column on one staff, relative to the
 * column's x: heads (a second's upper head moved right, the score's rule for
 * stemless heads), ledger lines once per step under every head on or beyond
 * it, accidentals in the score's columns left of every head and ledger line,
 * names in rows and columns right of them. `group` is [{ e, sp }] sorted by
 * step upwards.
 */
function shapeGroup(group, clef, letters) {
  const sides = headSides(group.map((g) => g.sp.step), null);
  const notes = group.map((g, i) => {
    const state = STATE_COLOUR[g.e.state] ? g.e.state : 'target';
    const ring = g.e.hollow ? null : noteRing(state);
    const [hw, hh] = ring ? RING_HALF : g.e.hollow ? HOLLOW_HALF : HEAD_HALF;
    const x = sides[i] * SECOND_SHIFT;
    const y = yFor(g.sp.step, clef);
    return {
      midi: g.e.midi, step: g.sp.step, x, y, state, colour: noteColour(state, g.sp.letter), ring,
      opacity: state === 'preview' ? 0.55 : 1, hollow: !!g.e.hollow, acc: null, name: null,
      box: [x - hw, y - hh, x + hw, y + hh],
      sp: g.sp, label: !!g.e.label,
    };
  });
  const ledgers = [];
  const stepsOut = new Set(group.flatMap((g) => ledgerSteps(g.sp.step, clef)));
  // from the staff outward
  const mid = STAFF_LOW[clef] + 4;
  for (const s of [...stepsOut].sort((a, b) => Math.abs(a - mid) - Math.abs(b - mid) || a - b)) {
    const on = notes.filter((n) => (s < STAFF_LOW[clef] ? n.step <= s : n.step >= s));
    const y = yFor(s, clef);
    ledgers.push({ x1: Math.min(...on.map((n) => n.x)) - LEDGER_HALF, x2: Math.max(...on.map((n) => n.x)) + LEDGER_HALF, y });
  }
  let left = Math.min(...notes.map((n) => n.box[0]), ...ledgers.map((l) => l.x1));
  let right = Math.max(...notes.map((n) => n.box[2]), ...ledgers.map((l) => l.x2));
  const signed = notes.filter((n) => n.sp.show).sort((a, b) => b.step - a.step);
  if (signed.length) {
    const placed = placeAccidentals(signed.map((n) => ({ step: n.step, acc: n.sp.acc })), left);
    signed.forEach((n, j) => {
      n.acc = { kind: n.sp.show, x: placed.x[j], y: n.y, box: accidentalBox(n.sp.acc, placed.x[j], n.y) };
    });
    left = Math.min(left, ...signed.map((n) => n.acc.box[0]));
  }
  for (const n of notes) {
    if (n.label) n.name = n.sp.name;
    else if (letters) n.name = n.sp.pcName;
  }
  const named = notes.filter((n) => n.name !== null);
  if (named.length) {
    // clear of the heads, their rings and ledger lines
    const x0 = Math.max(Math.max(...notes.map((n) => n.x)) + NAME_AT, ...ledgers.map((l) => l.x2 + 3), ...notes.map((n) => n.box[2] + 3));
    const cols = nameColumns(named.map((n) => ({ y: n.y, w: textWidth(n.name, NAME_SIZE, true) })), NAME_ROW, 0, NAME_COL_GAP);
    named.forEach((n, k) => {
      const x = x0 + cols.x[k];
      n.nameAt = { x, y: n.y + 4, box: textBox(n.name, x, n.y + 4, NAME_SIZE, { bold: true }) };
    });
    right = Math.max(right, x0 + cols.right);
  }
  return { notes, ledgers, left, right };
}

// Moves a shape's marks by dx.
const shiftBox = (b, dx) => [b[0] + dx, b[1], b[2] + dx, b[3]];

/**
 * Everything drawStaff draws, as plain data: the key signature's places and,
 * per column and staff, the ledger lines and the notes with their places,
 * colours and names, each with the box its ink covers. A note entry's own
 * spelling (`spelled`, a record as spell gives) stands; otherwise it is spelled
 * in its key or the staff's. Columns keep their order and never touch: one
 * stands at its `dx` or clear right of the one before. Reads the settings and
 * the spelling; writes nothing.
 */
export function staffLayout(key, notes = []) {
  const sig = keySigCount(key);
  const kind = sig > 0 ? 'sharp' : 'flat';
  const n = Math.min(Math.abs(sig), 7);
  const keySig = [];
  for (let i = 0; i < n; i++) {
    for (const clef of ['treble', 'bass']) {
      const x = KEYSIG_X + 9 * i;
      const y = yFor(KS_POS[clef][kind][i], clef);
      keySig.push({ kind, x, y, box: accidentalBox(sig > 0 ? 1 : -1, x, y) });
    }
  }
  const noteX = Math.max(200, KEYSIG_X + 9 * n + 70);
  const list = (Array.isArray(notes) ? notes : []).filter((e) => e && Number.isInteger(e.midi));
  const dxs = [...new Set(list.map(dxOf))].sort((a, b) => a - b);
  const letters = !!(S.settings && S.settings.staffLetters);
  const groups = [];
  let lastRight = -Infinity;
  dxs.forEach((dx, c) => {
    const shapes = [];
    for (const clef of ['treble', 'bass']) {
      const members = list.filter((e) => dxOf(e) === dx && clefOf(e) === clef);
      if (!members.length) continue;
      const group = members
        .map((e) => ({ e, sp: e.spelled && Number.isInteger(e.spelled.step) ? e.spelled : spell(e.midi, e.key || key, e.prefer) }))
        .sort((a, b) => a.sp.step - b.sp.step);
      shapes.push({ clef, group, shape: shapeGroup(group, clef, letters) });
    }
    const left = Math.min(...shapes.map((s) => s.shape.left));
    const colX = Math.max(noteX + dx, lastRight + COLUMN_GAP - left);
    const right = colX + Math.max(...shapes.map((s) => s.shape.right));
    // upcoming items pushed past the staff's end are left out
    if (right > STAFF_END && shapes.every((sh) => sh.group.every((g) => g.e.state === 'preview'))) return;
    lastRight = right;
    for (const { clef, group, shape } of shapes) {
      const drawn = shape.notes.map((nt) => ({
        midi: nt.midi, step: nt.step, x: colX + nt.x, y: nt.y, state: nt.state, colour: nt.colour, ring: nt.ring,
        opacity: nt.opacity, hollow: nt.hollow, name: nt.name,
        box: shiftBox(nt.box, colX),
        acc: nt.acc && { kind: nt.acc.kind, x: colX + nt.acc.x, y: nt.acc.y, box: shiftBox(nt.acc.box, colX) },
        nameAt: nt.nameAt ? { x: colX + nt.nameAt.x, y: nt.nameAt.y, box: shiftBox(nt.nameAt.box, colX) } : null,
      }));
      groups.push({
        x: colX, clef, column: c, dim: group.every((g) => g.e.state === 'preview'),
        ledgers: shape.ledgers.map((l) => ({ x1: colX + l.x1, x2: colX + l.x2, y: l.y })),
        notes: drawn,
      });
    }
  });
  return { sig, kind, n, keySig, noteX, groups };
}

// Clef boxes in staff spaces from Bravura's metadata: [west, south, east, north].
const CLEF_BOX = { trebleClef: [0, -2.632, 2.684, 4.392], bassClef: [-0.02, -2.54, 2.736, 1.048] };
const glyphBoxAt = (b, x, y) => [x + b[0] * 10, y - b[3] * 10, x + b[2] * 10, y - b[1] * 10];

/**
 * The marks of a staff layout with the boxes of their ink, as the collision
 * check reads them: `c` what a mark is (staff, bar, brace, clef, sig, ledger,
 * head, ring, acc, letter), `o` the column and staff it belongs to (null for
 * the frame). Boxes are those of the music font.
 */
export function staffMarks(L) {
  const out = [];
  for (const top of [70, 190]) {
    for (let i = 0; i < 5; i++) out.push({ c: 'staff', o: null, box: [10, top + 10 * i - 0.55, 590, top + 10 * i + 0.55] });
  }
  out.push({ c: 'bar', o: null, box: [9.25, 70, 10.75, 230] });
  out.push({ c: 'brace', o: null, box: [0, 70, 7, 230] });
  out.push({ c: 'clef', o: null, box: glyphBoxAt(CLEF_BOX.trebleClef, CLEF_X, yFor(32, 'treble')) });
  out.push({ c: 'clef', o: null, box: glyphBoxAt(CLEF_BOX.bassClef, CLEF_X, yFor(24, 'bass')) });
  for (const a of L.keySig) out.push({ c: 'sig', o: 'sig', box: a.box });
  for (const grp of L.groups) {
    const o = `${grp.column}${grp.clef[0]}`;
    for (const l of grp.ledgers) out.push({ c: 'ledger', o, box: [l.x1, l.y - 0.65, l.x2, l.y + 0.65] });
    for (const nt of grp.notes) {
      out.push({ c: nt.ring ? 'ring' : 'head', o, t: nt.midi, box: nt.box });
      if (nt.acc) out.push({ c: 'acc', o, t: nt.midi, box: nt.acc.box });
      if (nt.nameAt) out.push({ c: 'letter', o, t: nt.name, box: nt.nameAt.box });
    }
  }
  return out;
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

const n1 = (v) => Math.round(v * 10) / 10;

/** The notes with their ledger lines, accidentals and names. */
function staffNotesSvg(L) {
  let out = '';
  for (const grp of L.groups) {
    for (const l of grp.ledgers) {
      out += `<line x1="${n1(l.x1)}" y1="${l.y}" x2="${n1(l.x2)}" y2="${l.y}" stroke="${LINE}" stroke-width="1.3"${grp.dim ? ' opacity="0.5"' : ''}/>`;
    }
    for (const nt of grp.notes) {
      if (nt.acc) out += accGlyph(nt.acc.kind, n1(nt.acc.x), nt.y, nt.colour, nt.opacity);
      out += notehead(nt.x, nt.y, nt.colour, nt.hollow, nt.ring, nt.opacity);
      if (nt.nameAt) {
        out += `<text class="note-name" x="${n1(nt.nameAt.x)}" y="${nt.nameAt.y}" fill="${nt.colour}" opacity="${nt.opacity}">${esc(nt.name)}</text>`;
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

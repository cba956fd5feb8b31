// The on-screen piano keyboard: display only, built once per range and
// recoloured from the page state as often as anything changes.
import { S } from '../core/state.js';
import { spell, spellChord } from '../core/theory.js';
import { LETTER_COLOURS } from './staff.js';

export const WW = 22;
export const WH = 96;
export const BW = 13;
export const BH = 60;
/** Nudge of each black key by pitch class, leaning away from the middle of its group. */
export const BLACK_OFF = Object.freeze({ 1: -2, 3: 2, 6: -2, 8: 0, 10: 2 });

const WHITE_PCS = [true, false, true, false, true, true, false, true, false, true, false, true];
const WHITE_FILL = 'var(--white-key)';
const BLACK_FILL = 'var(--black-key)';
// A fresh key carries no outline, the same as a key painted in its base colour.
const UNPAINTED = ' stroke="none" stroke-width="0"';
const mod12 = (m) => ((m % 12) + 12) % 12;

export function isWhite(m) {
  return WHITE_PCS[mod12(m)];
}

/** Lowest and highest note drawn, both included. */
export const pianoRange = { lo: 36, hi: 84 };

/** Note → { x, w, h, white } for every key drawn; rebuilt by every buildPiano. */
export const keyRects = new Map();

// Key elements found after the last build, by note.
const keyEls = new Map();

/** Sets the drawn range (start-up, first-run card, keyboard size changed); the caller rebuilds. */
export function setPianoRange(lo, hi) {
  pianoRange.lo = lo;
  pianoRange.hi = hi;
}

/** Key rectangles for a range, white keys first, then the black keys that have a white key below. */
export function layoutKeys(lo, hi) {
  const rects = new Map();
  let x = 0;
  for (let m = lo; m <= hi; m++) {
    if (!isWhite(m)) continue;
    rects.set(m, { x, w: WW, h: WH, white: true });
    x += WW;
  }
  for (let m = lo; m <= hi; m++) {
    if (isWhite(m)) continue;
    const below = rects.get(m - 1);
    if (!below) continue;
    rects.set(m, { x: below.x + WW - BW / 2 + BLACK_OFF[mod12(m)], w: BW, h: BH, white: false });
  }
  const sorted = new Map([...rects.keys()].sort((a, b) => a - b).map((m) => [m, rects.get(m)]));
  return { rects: sorted, width: x };
}

/** The keyboard's SVG content for the given rectangles (in ascending note order). */
export function pianoSvg(rects) {
  let whites = '';
  let blacks = '';
  for (const [m, r] of rects) {
    if (r.white) {
      whites += `<rect id="k${m}" x="${r.x + 0.5}" y="0" width="21" height="96" rx="3" fill="${WHITE_FILL}"${UNPAINTED}/>`;
      if (mod12(m) === 0) {
        whites += `<text x="${r.x + 11}" y="90" font-size="9" text-anchor="middle" fill="#7a8194">${spell(m, 'C').name}</text>`;
      }
    } else {
      blacks += `<rect id="k${m}" x="${r.x}" y="0" width="13" height="60" rx="2" fill="${BLACK_FILL}"${UNPAINTED}/>`;
    }
  }
  return whites + blacks;
}

export function buildPiano() {
  const { rects, width } = layoutKeys(pianoRange.lo, pianoRange.hi);
  keyRects.clear();
  for (const [m, r] of rects) keyRects.set(m, r);
  keyEls.clear();
  const svg = typeof document !== 'undefined' ? document.getElementById('piano') : null;
  if (!svg) return;
  svg.setAttribute('viewBox', `0 0 ${width} ${WH + 2}`);
  svg.innerHTML = pianoSvg(keyRects);
  for (const m of keyRects.keys()) {
    const el = document.getElementById('k' + m);
    if (el) keyEls.set(m, el);
  }
}

/**
 * The paint of one key from the state sets, later rules overriding earlier
 * ones: hinted, held, correct, wrong. `letterColour` is used under letter colours.
 */
export function keyPaint(m, white, letterColour) {
  const lettersOn = !!(S.settings && S.settings.colourNotes);
  let fill = white ? WHITE_FILL : BLACK_FILL;
  let stroke = null;
  let width = 2;
  if (S.hintKeys.has(m)) {
    fill = lettersOn ? letterColour : white ? '#ffe6a3' : '#8a6a1e';
    stroke = 'var(--hint)';
  }
  if (S.held.has(m)) fill = lettersOn ? letterColour : 'var(--accent)';
  if (S.okKeys.has(m)) {
    fill = lettersOn ? letterColour : 'var(--ok)';
    if (lettersOn) {
      stroke = 'var(--ok)';
      width = 4;
    }
  }
  if (S.badHeld.has(m)) fill = 'var(--bad)';
  return { fill, stroke, width: stroke ? width : 0 };
}

export function paintPiano() {
  if (typeof document === 'undefined') return;
  const key = (S.item && S.item.key) || 'C';
  const lettersOn = !!(S.settings && S.settings.colourNotes);
  // a chord item's keys take the letters its chord is spelled with
  const chord = S.item && S.item.root && S.item.type ? S.item : null;
  const letterOf = (m) => (chord ? spellChord(chord.root, chord.type, [m], { key: chord.key })[0] : spell(m, key)).letter;
  for (const [m, r] of keyRects) {
    let el = keyEls.get(m);
    if (!el || !el.isConnected) {
      el = document.getElementById('k' + m);
      if (!el) continue;
      keyEls.set(m, el);
    }
    const p = keyPaint(m, r.white, lettersOn ? LETTER_COLOURS[letterOf(m)] : null);
    setAttr(el, 'fill', p.fill);
    setAttr(el, 'stroke', p.stroke || 'none');
    setAttr(el, 'stroke-width', String(p.width));
  }
}

// Writing an attribute costs far more than reading it, even when the value is the
// same, and most paints change only a few keys: write only what differs.
function setAttr(el, name, value) {
  if (el.getAttribute(name) !== value) el.setAttribute(name, value);
}

/** The range grown in whole octaves, C to C, to include note m (unchanged when already inside). */
export function widenedRange(lo, hi, m) {
  if (m >= lo && m <= hi) return { lo, hi };
  return { lo: Math.min(lo, 12 * Math.floor(m / 12)), hi: Math.max(hi, 12 * Math.ceil((m + 1) / 12)) };
}

export function ensurePianoRange(m) {
  if (typeof m !== 'number' || !Number.isFinite(m)) return;
  const { lo, hi } = widenedRange(pianoRange.lo, pianoRange.hi, m);
  if (lo === pianoRange.lo && hi === pianoRange.hi) return;
  setPianoRange(lo, hi);
  buildPiano();
}

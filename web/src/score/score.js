// The song score in the staff panel: draws pages, moves the cursor, colours hits, shows wrong held notes.
//
// Whole pages are drawn only when the visible systems change or a redraw is
// asked for. The cursor is two boxes over the score, each on a compositing
// layer of its own, and a frame only moves them by a CSS transform: nothing is
// painted again, in Chromium or in WebKitGTK (which gives no element inside an
// SVG a layer of its own). Judged hits only recolour the elements that carry
// their mark.
import { S } from '../core/state.js';
import { SONG } from '../songs/songclock.js';
import {
  SCORE, layoutSong, finishLayout, layoutReaches, scoreGeometry, scoreReset, firstVisibleSystem, geometryChanged, placeOf, passesAt,
} from './scoreLayout.js';
import { pageDrawing, liveNotesSvg, resultColour } from './scoreSvg.js';
import { handOf, dimmedStaff } from '../songs/hands.js';

export { scoreReset, scoreGeometry, SCORE };

const byId = (id) => (typeof document !== 'undefined' ? document.getElementById(id) : null);
const n1 = (v) => Math.round(v * 10) / 10;

// Each bar's trouble lately while the score shades the hard bars, else null: the play-along hands it over.
let shading = null;

const displayOpts = () => ({
  view: S.song.view,
  colourNotes: !!S.settings.colourNotes,
  staffLetters: !!S.settings.staffLetters,
  dim: dimmedStaff(handOf(S.song.hands)), // the staff of the hand played for the player
  // a bar played more than once shows the hits of the pass at hand
  passOf: SCORE.layout && SCORE.layout.plays ? passesAt(SCORE.layout, SCORE.play) : null,
  trouble: shading,
});

/** The passes the bars of the page from `first` show at play index `play`, as a key that changes when one does. */
function passKey(layout, first, play) {
  if (!layout.plays) return '';
  const pass = passesAt(layout, play);
  let key = '';
  for (let k = 0; k < layout.geom.systems; k++) for (const bl of layout.systems[first + k]?.bars || []) key += pass(bl.index) + ',';
  return key;
}

/**
 * Shades each bar by its trouble lately (bar index → 0…1; bars left out were never played), or takes
 * the shading away (null); the page is drawn again when it changed.
 */
export function shadeBars(trouble) {
  const next = trouble || null;
  if (JSON.stringify(next) === JSON.stringify(shading)) return;
  shading = next;
  SCORE.dirty = true;
  drawScore(shownPos);
}

/** The beat chosen in the "From" list; 0 when it has none. */
function fromBeat() {
  const v = Number(byId('songFrom')?.value);
  return Number.isFinite(v) ? v : 0;
}

/** Draws the systems from `first` on into the staff panel. */
export function renderPage(first) {
  const svg = byId('staff');
  const { layout } = SCORE;
  if (!svg || !layout || !SONG.comp) return;
  const page = pageDrawing(layout, SONG.comp, first, displayOpts());
  svg.setAttribute('viewBox', `0 0 ${layout.geom.viewW} ${page.height}`);
  svg.setAttribute('preserveAspectRatio', 'xMidYMin meet');
  svg.innerHTML = page.markup;
  refitCursor();
  SCORE.page = first;
  SCORE.rowY = page.rowY;
  SCORE.rowGap = page.rowGap || [];
  SCORE.dirty = false;
  SCORE.passes = passKey(layout, first, SCORE.play);
}

// What the cursor's boxes were last given, in the score's viewBox units, so
// that a frame writes only what changed: the line's transform every frame, the
// band's when its column or system changes. `fit` maps viewBox units to the
// layer's CSS pixels as the SVG fits its viewBox into the panel; it is worked
// out again after a page drawing or a change of the panel's size, never per frame.
const CURSOR = { band: null, line: null, visible: false, x: NaN, y: NaN, w: NaN, lx: NaN, h: NaN, fit: null };
const BAND_H = 168; // both staves of a system, in viewBox units
const LINE_W = 1.6;
const BAND_RADIUS = 4;

/** The cursor's record, begun anew when its boxes are new (a test page may rebuild them). */
function cursorRecord() {
  const band = byId('cursorBand');
  const line = byId('cursorLine');
  if (band !== CURSOR.band || line !== CURSOR.line) {
    Object.assign(CURSOR, { band, line, visible: !!band && !band.hidden, x: NaN, y: NaN, w: NaN, lx: NaN, h: NaN, fit: null });
  }
  return CURSOR;
}

/** Makes the next placing measure the score's fit and write every box again. */
function refitCursor() {
  Object.assign(CURSOR, { x: NaN, y: NaN, w: NaN, lx: NaN, h: NaN, fit: null });
}

/**
 * How the score SVG shows its viewBox in the cursor layer: scale and offsets in
 * CSS pixels ("meet": the whole viewBox shows, centred across, from the top).
 */
function measureFit(c) {
  const svg = byId('staff');
  const layer = c.band?.parentElement;
  const vb = svg?.viewBox?.baseVal;
  if (!svg || !layer || !vb || !(vb.width > 0) || !(vb.height > 0)) return null;
  const box = svg.getBoundingClientRect();
  const base = layer.getBoundingClientRect();
  const scale = Math.min(box.width / vb.width, box.height / vb.height);
  if (!(scale > 0)) return null;
  const middle = svg.getAttribute('preserveAspectRatio')?.startsWith('xMidYMid');
  return {
    scale,
    left: box.left - base.left + (box.width - vb.width * scale) / 2,
    top: box.top - base.top + (middle ? (box.height - vb.height * scale) / 2 : 0),
  };
}

function showCursor(c, on) {
  if (c.visible === on) return;
  c.visible = on;
  if (c.band) c.band.hidden = !on;
  if (c.line) c.line.hidden = !on;
}

const px = (v) => Math.round(v * 100) / 100 + 'px';
/** The transform that puts a box's corner at (vx, vy) in viewBox units. */
const placedAt = ({ scale, left, top }, vx, vy) => `translate(${px(left + vx * scale)}, ${px(top + vy * scale)})`;

/**
 * Places the band at (x, y) with width w and height h and the line at lx, all
 * in viewBox units, drawn in pixels through the score's fit.
 */
function placeCursor(c, x, y, w, lx, h = BAND_H) {
  if (!c.fit) {
    c.fit = measureFit(c);
    if (!c.fit) return;
    const { scale } = c.fit;
    if (c.band) c.band.style.borderRadius = px(BAND_RADIUS * scale);
    if (c.line) c.line.style.width = px(LINE_W * scale);
  }
  if (h !== c.h) {
    // both staves of the system: taller where its staves stand further apart
    if (c.band) c.band.style.height = px(h * c.fit.scale);
    if (c.line) c.line.style.height = px(h * c.fit.scale);
    c.h = h;
  }
  if (c.band && (x !== c.x || y !== c.y)) c.band.style.transform = placedAt(c.fit, x, y);
  if (c.band && w !== c.w) c.band.style.width = px(w * c.fit.scale);
  if (c.line && (lx !== c.lx || y !== c.y)) c.line.style.transform = placedAt(c.fit, lx - LINE_W / 2, y);
  Object.assign(c, { x, y, w, lx });
  showCursor(c, true);
}

/** Where the cursor stands in viewBox units: its band's left edge and top, width, and the line's x; null while hidden. */
export function cursorAt() {
  const c = cursorRecord();
  return c.visible ? { x: c.x, y: c.y, width: c.w, lineX: c.lx } : null;
}

// The position last drawn: a layout made again draws the cursor where it was,
// with no frame to come while the song stands still.
let shownPos = null;

/** Lays the song out again and draws it at the position last drawn. */
export function redrawScore() {
  scoreReset();
  drawScore(shownPos);
}

// What wants to know when the whole score is laid out (its systems begin where they will stay).
const laidOutListeners = [];

/** Calls `fn` each time a score laid out a page first is laid out to its end. */
export function onScoreLaidOut(fn) {
  laidOutListeners.push(fn);
}

// The layout whose rest is laid out once its first page has shown.
let finishing = null;

/** Lays out the rest of the score after the page drawn now has been painted. */
function finishAfterPaint(layout) {
  if (finishing === layout) return;
  finishing = layout;
  const done = () => {
    if (finishing !== layout) return;
    finishing = null;
    if (SCORE.layout !== layout || layout.complete) return;
    finishLayout(layout);
    for (const fn of laidOutListeners) fn();
  };
  afterPaint(done);
}

/** Calls `fn` once, when what the page has drawn by now has been painted. */
export function afterPaint(fn) {
  let called = false;
  const once = () => {
    if (called) return;
    called = true;
    fn();
  };
  // a frame's callback runs before its paint, a task queued from it after
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => setTimeout(once, 0));
  setTimeout(once, 100); // a hidden page paints no frames
}

/** Makes sure the page holding `pos` (beats, or null for none) is drawn, then places the cursor. */
export function drawScore(pos) {
  if (S.mode !== 'song' || !SONG.comp) return;
  shownPos = pos ?? null;
  if (!SCORE.layout) {
    // note names take room beside their heads, so the layout knows whether they are shown;
    // the first page and the system after it at once, the rest once that page shows
    const geom = scoreGeometry();
    SCORE.layout = layoutSong(SONG.comp, geom, { ...S.song, staffLetters: !!S.settings.staffLetters }, { systems: geom.systems + 1 });
    SCORE.page = -1;
  }
  const layout = SCORE.layout;
  const at = pos ?? fromBeat();
  // a page further on than what is laid out waits for nothing: the rest is laid out now
  if (!layoutReaches(layout, at)) finishLayout(layout);
  const first = firstVisibleSystem(layout, at);
  if (layout.plays && layout.bars.length) {
    // going round a repeat: the page shows the pass at hand
    const { play } = placeOf(layout, at);
    if (play !== SCORE.play) {
      SCORE.play = play;
      if (first === SCORE.page && passKey(layout, first, play) !== SCORE.passes) SCORE.dirty = true;
    }
  }
  if (first !== SCORE.page || SCORE.dirty) renderPage(first);
  if (!layout.complete) finishAfterPaint(layout);
  const cursor = cursorRecord();
  if (pos == null || !(pos >= 0) || !layout.bars.length) {
    showCursor(cursor, false);
    return;
  }
  const place = placeOf(layout, pos);
  const bl = layout.bars[place.bar];
  const row = bl.system - SCORE.page;
  const y0 = SCORE.rowY[row] ?? SCORE.TOP + SCORE.SYS_H * row;
  const rel = place.rel;
  let c = 0;
  while (c + 1 < bl.cols.length && bl.cols[c + 1].beat <= rel + 1e-6) c++;
  const col = bl.cols[c];
  if (!col) return;
  const nextX = c + 1 < bl.cols.length ? bl.cols[c + 1].absX : bl.x0 + bl.width + 8;
  const span = col.next - col.beat;
  const frac = span > 0 ? Math.min(1, Math.max(0, (rel - col.beat) / span)) : 0;
  const x = col.absX - 9;
  const w = nextX - col.absX;
  placeCursor(cursor, n1(x), y0 + 44, n1(w), n1(x + w * frac), BAND_H + (SCORE.rowGap[row] || 0));
}

const hitOf = (h) => (typeof h === 'number' ? SONG.comp?.hits?.[h] : h);

function marked(i, extra = '') {
  const svg = byId('staff');
  return svg && Number.isInteger(i) ? svg.querySelectorAll(`[data-hit="${i}"]${extra}`) : [];
}

/** Colours every element of a hit with the colour of its result. */
export function paintHit(h) {
  const hit = hitOf(h);
  const colour = resultColour(hit);
  if (!colour) return;
  for (const el of marked(hit.i)) {
    el.setAttribute('fill', colour);
    if (el.hasAttribute('data-stem')) el.setAttribute('stroke', colour);
  }
}

/** Colours the noteheads of a hit that have pitch class `pc`. */
export function paintHitNote(h, pc, colour) {
  const hit = hitOf(h);
  if (!hit) return;
  for (const el of marked(hit.i, `[data-pc="${pc}"]`)) el.setAttribute('fill', colour);
}

/** Draws the wrong notes held now at the cursor's column, or nothing. */
export function drawLiveNotes() {
  const group = byId('liveNotes');
  if (!group || !SCORE.layout) return;
  const at = cursorAt();
  if (!at || !S.badHeld.size) {
    group.innerHTML = '';
    return;
  }
  const x = at.x + 9;
  const y0 = at.y - 44;
  const hit = SONG.comp?.hits?.[SONG.next];
  const prefer = hit && hit.chord ? hit.chord.prefer ?? null : null;
  const row = SCORE.rowY.indexOf(y0);
  group.innerHTML = liveNotesSvg([...S.badHeld], x, y0, SCORE.layout.key, prefer, row >= 0 ? SCORE.rowGap[row] || 0 : 0);
}

/**
 * Follows the staff panel's size: a change in bars per system or in the
 * number of systems lays the song out again; any other change only rescales
 * the drawing, and the cursor is placed again over it.
 */
export function watchScoreSize() {
  const wrap = byId('staffWrap');
  if (!wrap || typeof ResizeObserver === 'undefined') return null;
  const observer = new ResizeObserver(() => {
    if (S.mode !== 'song' || !SONG.comp) return;
    refitCursor();
    if (geometryChanged(SCORE.layout, scoreGeometry())) redrawScore();
    else drawScore(shownPos);
  });
  observer.observe(wrap);
  return observer;
}

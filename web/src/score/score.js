// The song score in the staff panel: draws pages, moves the cursor, colours hits, shows wrong held notes.
//
// Whole pages are drawn only when the visible systems change or a redraw is
// asked for. The cursor lies on a layer of its own and a frame only moves it
// by a CSS transform; its attributes change only when its column or system
// does. Judged hits only recolour the elements that carry their mark.
import { S } from '../core/state.js';
import { SONG } from '../songs/songclock.js';
import {
  SCORE, layoutSong, scoreGeometry, scoreReset, firstVisibleSystem, geometryChanged,
} from './scoreLayout.js';
import { pageDrawing, liveNotesSvg, resultColour } from './scoreSvg.js';
import { handOf, dimmedStaff } from '../songs/hands.js';

export { scoreReset, scoreGeometry, SCORE };

const byId = (id) => (typeof document !== 'undefined' ? document.getElementById(id) : null);
const n1 = (v) => Math.round(v * 10) / 10;

const displayOpts = () => ({
  view: S.song.view,
  colourNotes: !!S.settings.colourNotes,
  staffLetters: !!S.settings.staffLetters,
  dim: dimmedStaff(handOf(S.song.hands)), // the staff of the hand played for the player
});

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
  SCORE.page = first;
  SCORE.rowY = page.rowY;
  SCORE.dirty = false;
}

// What the cursor's elements were last given (viewBox units), so that a frame
// writes only what changed: moving the line every frame then touches its
// transform alone, which the browser composites without painting the score.
const CURSOR = { band: null, line: null, visible: false, x: NaN, y: NaN, w: NaN, lx: NaN };

/** The cursor's record, begun anew when a page drawing brought new elements. */
function cursorRecord() {
  const band = byId('cursorBand');
  const line = byId('cursorLine');
  if (band !== CURSOR.band || line !== CURSOR.line) {
    Object.assign(CURSOR, { band, line, visible: false, x: NaN, y: NaN, w: NaN, lx: NaN });
  }
  return CURSOR;
}

function showCursor(c, on) {
  if (c.visible === on) return;
  c.visible = on;
  const v = on ? 'visible' : 'hidden';
  if (c.band) c.band.setAttribute('visibility', v);
  if (c.line) c.line.setAttribute('visibility', v);
}

/**
 * Places the band at (x, y) with width w and the line at lx, all in viewBox
 * units; a CSS transform on an SVG element is in those units.
 */
function placeCursor(c, x, y, w, lx) {
  if (c.band && (x !== c.x || y !== c.y)) c.band.style.transform = `translate(${x}px, ${y}px)`;
  if (c.band && w !== c.w) c.band.setAttribute('width', w);
  if (c.line && Number.isNaN(c.lx)) c.line.setAttribute('y2', 168); // drawn as a point at the origin: it gets its length once
  if (c.line && (lx !== c.lx || y !== c.y)) c.line.style.transform = `translate(${lx}px, ${y}px)`;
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

/** Makes sure the page holding `pos` (beats, or null for none) is drawn, then places the cursor. */
export function drawScore(pos) {
  if (S.mode !== 'song' || !SONG.comp) return;
  shownPos = pos ?? null;
  if (!SCORE.layout) {
    // note names take room beside their heads, so the layout knows whether they are shown
    SCORE.layout = layoutSong(SONG.comp, scoreGeometry(), { ...S.song, staffLetters: !!S.settings.staffLetters });
    SCORE.page = -1;
  }
  const layout = SCORE.layout;
  const first = firstVisibleSystem(layout, pos ?? fromBeat());
  if (first !== SCORE.page || SCORE.dirty) renderPage(first);
  const cursor = cursorRecord();
  if (pos == null || !(pos >= 0) || !layout.bars.length) {
    showCursor(cursor, false);
    return;
  }
  const bi = Math.min(layout.bars.length - 1, Math.floor(pos / layout.bpb));
  const bl = layout.bars[bi];
  const row = bl.system - SCORE.page;
  const y0 = SCORE.rowY[row] ?? SCORE.TOP + SCORE.SYS_H * row;
  const rel = pos - bl.bar.beat;
  let c = 0;
  while (c + 1 < bl.cols.length && bl.cols[c + 1].beat <= rel + 1e-6) c++;
  const col = bl.cols[c];
  if (!col) return;
  const nextX = c + 1 < bl.cols.length ? bl.cols[c + 1].absX : bl.x0 + bl.width + 8;
  const span = col.next - col.beat;
  const frac = span > 0 ? Math.min(1, Math.max(0, (rel - col.beat) / span)) : 0;
  const x = col.absX - 9;
  const w = nextX - col.absX;
  placeCursor(cursor, n1(x), y0 + 44, n1(w), n1(x + w * frac));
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
  group.innerHTML = liveNotesSvg([...S.badHeld], x, y0, SCORE.layout.key, prefer);
}

/**
 * Follows the staff panel's size: a change in bars per system or in the
 * number of systems lays the song out again; any other change only rescales.
 */
export function watchScoreSize() {
  const wrap = byId('staffWrap');
  if (!wrap || typeof ResizeObserver === 'undefined') return null;
  const observer = new ResizeObserver(() => {
    if (S.mode !== 'song' || !SONG.comp) return;
    if (!geometryChanged(SCORE.layout, scoreGeometry())) return;
    redrawScore();
  });
  observer.observe(wrap);
  return observer;
}

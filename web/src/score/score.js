// The song score in the staff panel: draws pages, moves the cursor, colours hits, shows wrong held notes.
//
// Whole pages are drawn only when the visible systems change or a redraw is
// asked for; every frame only the cursor's attributes change, and judged hits
// only recolour the elements that carry their mark.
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

function hide(el) {
  if (el) el.setAttribute('visibility', 'hidden');
}

/** Makes sure the page holding `pos` (beats, or null for none) is drawn, then places the cursor. */
export function drawScore(pos) {
  if (S.mode !== 'song' || !SONG.comp) return;
  if (!SCORE.layout) {
    // note names take room beside their heads, so the layout knows whether they are shown
    SCORE.layout = layoutSong(SONG.comp, scoreGeometry(), { ...S.song, staffLetters: !!S.settings.staffLetters });
    SCORE.page = -1;
  }
  const layout = SCORE.layout;
  const first = firstVisibleSystem(layout, pos ?? fromBeat());
  if (first !== SCORE.page || SCORE.dirty) renderPage(first);
  const band = byId('cursorBand');
  const cursor = byId('cursorLine');
  if (pos == null || !(pos >= 0) || !layout.bars.length) {
    hide(band);
    hide(cursor);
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
  if (band) {
    band.setAttribute('x', n1(x));
    band.setAttribute('width', n1(w));
    band.setAttribute('y', y0 + 44);
    band.setAttribute('height', 168);
    band.setAttribute('visibility', 'visible');
  }
  if (cursor) {
    const lx = n1(x + w * frac);
    cursor.setAttribute('x1', lx);
    cursor.setAttribute('x2', lx);
    cursor.setAttribute('y1', y0 + 44);
    cursor.setAttribute('y2', y0 + 212);
    cursor.setAttribute('visibility', 'visible');
  }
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
  const band = byId('cursorBand');
  if (!band || band.getAttribute('visibility') !== 'visible' || !S.badHeld.size) {
    group.innerHTML = '';
    return;
  }
  const x = Number(band.getAttribute('x')) + 9;
  const y0 = Number(band.getAttribute('y')) - 44;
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
    scoreReset();
    drawScore(SONG.lastPos ?? null);
  });
  observer.observe(wrap);
  return observer;
}

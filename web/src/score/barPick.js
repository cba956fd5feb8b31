// Finding the bar under the pointer on the drawn page, and the score's one click listener that reports it.
//
// `barAtPoint` is pure: the layout's bar boxes (each bar's x0 and width in its system) and the
// tops of the systems drawn (`rowY`, from system `first` on) in, the written bar's index out.
import { SCORE } from './scoreLayout.js';

// A system's bars reach from this far above its top (the chord symbols, a volta) to as far above the next's.
const ABOVE = 40;

/**
 * The index (into `layout.bars`, the written bars) of the bar drawn at (x, y) of the page whose
 * systems from `first` stand at tops `rowY`; −1 where no bar is (the margins, the header, between systems).
 */
export function barAtPoint(layout, x, y, { first = 0, rowY = [] } = {}) {
  if (!layout || !Number.isFinite(x) || !Number.isFinite(y)) return -1;
  const row = rowY.findIndex((top, k) => y >= top - ABOVE && y < (rowY[k + 1] ?? top + SCORE.SYS_H) - ABOVE);
  const system = row < 0 ? null : layout.systems[first + row];
  if (!system) return -1;
  const at = system.bars.findIndex((b) => x >= b.x0 && x < b.x0 + b.width);
  return at < 0 ? -1 : system.first + at;
}

/** Calls `fn(bar, shift)` for a click on a bar of the score (#staff): the written bar's index, and whether shift was held. */
export function onBarClick(fn) {
  const svg = typeof document !== 'undefined' ? document.getElementById('staff') : null;
  if (!svg) return;
  svg.addEventListener('click', (e) => {
    const ctm = svg.getScreenCTM && svg.getScreenCTM();
    if (!ctm || !SCORE.layout) return;
    const p = new DOMPoint(e.clientX, e.clientY).matrixTransform(ctm.inverse());
    const bar = barAtPoint(SCORE.layout, p.x, p.y, { first: SCORE.page, rowY: SCORE.rowY });
    if (bar >= 0) fn(bar, e.shiftKey);
  });
}

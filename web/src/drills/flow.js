// Item flow: which item comes next, faded hints, misses and successes, what
// is recorded, and when the next item follows.
import { S, store, num } from '../core/state.js';
import { MODES, renderMirror, applyVerdict } from './modes.js';
import { setPrompt, setFeedback } from '../views/feedback.js';
import { drawStaff } from '../views/staff.js';
import { paintPiano } from '../views/piano.js';
import { spell } from '../core/theory.js';
import { updateStats, checkLevelUp, registerPractice } from '../practice/stats.js';
import { drawLiveNotes } from '../score/score.js';

export const NO_ITEMS_PROMPT = '<div class="big">No items</div><div class="sub">This level has nothing in range for your keyboard size — pick another level or change the keyboard size in Settings.</div>';
export const MSG_NEW = "New item — the answer is shown this time. Next time you'll recall it yourself.";
export const MSG_LEARN = 'Learn mode: answer shown.';
export const MSG_SHOWN = 'Answer shown — this one will come back soon.';

const RECENT_MAX = 10;
const RTS_MAX = 10;
const FLASH_MS = 700;

// The showing whose answer has been recorded: a second right press during the
// advance delay (Read mode) must not count the same answer twice.
let answerRecorded = false;

const byId = (id) => (typeof document === 'undefined' ? null : document.getElementById(id));

function emptySet(name) {
  if (S[name] instanceof Set) S[name].clear();
  else S[name] = new Set();
}

/** An answer has been accepted for the item on show. */
function accepted() {
  return !!(S.okKeys && S.okKeys.size > 0);
}

function heldCount() {
  const h = S.held;
  if (!h) return 0;
  return typeof h.size === 'number' ? h.size : Object.keys(h).length;
}

export function cancelHintTimer() {
  if (S.hintTimer != null) clearTimeout(S.hintTimer);
  S.hintTimer = null;
}

export function cancelAdvanceTimer() {
  if (S.advanceTimer != null) clearTimeout(S.advanceTimer);
  S.advanceTimer = null;
}

// The chord on the keys waits out the gather window before it is judged again
// (drills/modes.js GATHER_MS): each note struck with it starts the wait afresh.
let gatherTimer = null;

export function cancelGather() {
  if (gatherTimer != null) clearTimeout(gatherTimer);
  gatherTimer = null;
}

/** After `ms`, if the same item is still being answered, acts on settle()'s verdict. */
export function gather(ms, settle) {
  cancelGather();
  if (typeof settle !== 'function') return;
  const item = S.item;
  gatherTimer = setTimeout(() => {
    gatherTimer = null;
    if (S.item !== item || S.awaitingRelease) return;
    withOneRedraw(() => {
      takeVerdict(settle());
      refresh();
    });
  }, Math.max(0, num(ms)));
}

/** Starts (or restarts) the timer that shows the next item after the set delay. */
export function startAdvance() {
  cancelAdvanceTimer();
  S.advanceTimer = setTimeout(() => {
    S.advanceTimer = null;
    nextItem();
  }, Math.max(0, num(S.settings.nextDelay)));
}

// ---- display primitives ------------------------------------------------------

/** Shows the ring `cls` on the staff panel for a moment; a ring already showing lasts from now. */
export function flash(cls) {
  const el = byId('staffWrap');
  if (!el) return;
  const other = cls === 'flash-ok' ? 'flash-bad' : 'flash-ok';
  if (el.classList.contains(other)) el.classList.remove(other);
  if (!el.classList.contains(cls)) el.classList.add(cls);
  if (S.flashTimer != null) clearTimeout(S.flashTimer);
  S.flashTimer = setTimeout(() => {
    S.flashTimer = null;
    el.classList.remove(cls);
  }, FLASH_MS);
}

// ---- showing items -----------------------------------------------------------

export function nextItem() {
  cancelHintTimer();
  cancelAdvanceTimer();
  cancelGather();
  emptySet('okKeys');
  emptySet('badHeld');
  emptySet('hintKeys');
  S.wrongCount = 0;
  S.hintShown = false;
  S.awaitingRelease = false;
  S.lastWrong = null;
  S.guided = false;
  answerRecorded = false;

  if (S.mode === 'mirror') {
    S.item = null;
    setFeedback('', '');
    renderMirror();
    paintPiano();
    return;
  }
  if (S.mode === 'song') {
    S.item = null;
    return;
  }

  const item = S.queue.length ? S.queue.shift() : takeItem();
  S.item = item || null;
  if (!S.item) {
    setPrompt(NO_ITEMS_PROMPT);
    drawStaff('C', []);
    paintPiano();
    return;
  }

  fillQueue();
  S.shownAt = performance.now();
  const fb = byId('feedback');
  if (!(fb && fb.classList.contains('ok'))) setFeedback('', '');
  const mode = MODES[S.mode];
  if (mode) mode.render(S.item);

  const st = statOf(S.item.id);
  const seen = st ? num(st.seen) : 0;
  const guidedN = num(S.settings.guided);
  S.guided = !!S.settings.learnMode || seen < guidedN;
  if (S.guided) {
    showHint(false);
    setFeedback(seen < guidedN ? MSG_NEW : MSG_LEARN, 'hint');
  } else if (num(S.settings.hintAfterSec) > 0) {
    const shown = S.item;
    S.hintTimer = setTimeout(() => {
      S.hintTimer = null;
      if (S.item === shown && !accepted()) showHint(false);
    }, num(S.settings.hintAfterSec) * 1000);
  }
  refresh();
}

export function takeItem() {
  const item = pickItem();
  if (!item) return null;
  S.recent.push(item.id);
  if (S.recent.length > RECENT_MAX) S.recent.splice(0, S.recent.length - RECENT_MAX);
  S.lastId = item.id;
  return item;
}

export function fillQueue() {
  const want = S.mode === 'mirror' ? 0 : Math.max(0, Math.trunc(num(S.settings.preview)));
  while (S.queue.length < want) {
    const item = takeItem();
    if (!item) break;
    S.queue.push(item);
  }
  if (S.queue.length > want) S.queue.length = want;
}

export function pickItem() {
  const items = S.items || [];
  if (!items.length) return null;

  for (const d of S.due) d.left -= 1;
  const di = S.due.findIndex((d) => d.left <= 0 && d.id !== S.lastId);
  if (di >= 0) {
    const [d] = S.due.splice(di, 1);
    const back = items.find((it) => it.id === d.id);
    if (back) return back;
  }

  const lv = S.level;
  if (S.mode === 'hands' && lv && Array.isArray(lv.progression) && lv.progression.length) {
    const prog = lv.progression;
    const keys = lv.keys && lv.keys.length ? lv.keys : [items[0].key];
    const key = keys[S.seq.k % keys.length];
    const degree = prog[S.seq.i % prog.length];
    S.seq.i += 1;
    if (S.seq.i % prog.length === 0) S.seq.k += 1;
    return items.find((it) => it.key === key && it.degree === degree) || items[0];
  }

  const lastTwo = S.recent.slice(-2);
  const pool = items.length > 3 ? items.filter((it) => !lastTwo.includes(it.id)) : items;
  const weights = pool.map(weightOf);
  const total = weights.reduce((a, b) => a + b, 0);
  let r = Math.random() * total;
  for (let i = 0; i < pool.length; i++) {
    r -= weights[i];
    if (r <= 0) return pool[i];
  }
  return pool[pool.length - 1];
}

function statOf(id) {
  const st = S.stats && S.stats[id];
  return st && typeof st === 'object' ? st : null;
}

export function weightOf(item) {
  const st = statOf(item.id);
  if (!st || !num(st.seen)) return 1.6;
  const errRate = Math.min(1, (num(st.wrong) + 0.5 * num(st.hint)) / num(st.seen));
  const hours = (Date.now() - num(st.last)) / 3.6e6;
  return 0.6 + 3 * errRate + Math.min(1.5, hours / 24);
}

export function showHint(manual) {
  if (!S.item || accepted()) return;
  const mode = MODES[S.mode];
  if (!mode) return;
  const first = !S.hintShown;
  if (first) {
    S.hintShown = true;
    mode.hint(S.item);
  }
  if (manual && !S.guided) setFeedback(MSG_SHOWN, 'hint');
  // Staff and keys change only when the answer is first shown.
  if (first) refresh();
}

// ---- judging outcomes --------------------------------------------------------

export function fail(note, message) {
  S.wrongCount += 1;
  S.badHeld.add(note);
  S.lastWrong = note;
  setFeedback(message, 'bad');
  flash('flash-bad');
  const after = num(S.settings.hintAfterWrong);
  if (after > 0 && S.wrongCount >= after) showHint(false);
}

/** The note of a Read item spelled in its key, such as F♯4. */
function noteName(item) {
  const sp = spell(item.midi, item.key);
  return sp && sp.name ? sp.name : String(item.midi);
}

function spellingText(sp) {
  return Array.isArray(sp) ? sp.join(' ') : String(sp ?? '');
}

export function succeed(extra) {
  const item = S.item;
  if (!item || answerRecorded) return;
  answerRecorded = true;
  const rt = performance.now() - S.shownAt;
  const firstTry = S.wrongCount === 0 && !S.hintShown;
  const result = {
    id: item.id,
    level: S.level ? S.level.id : null,
    mode: S.mode,
    firstTry,
    wrong: S.wrongCount,
    hint: S.hintShown && !S.guided,
    guided: S.guided,
    rt,
    spread: extra && extra.spread != null ? extra.spread : null,
    name: item.name || (item.midi != null ? noteName(item) : item.id),
  };
  recordResult(item, result);
  cancelHintTimer();

  let text = '✓ ' + (item.midi != null ? noteName(item) : item.name + ' — ' + spellingText(item.spelling));
  if (S.mode === 'hands' && extra && extra.spread != null) {
    const s = Math.round(extra.spread);
    text += ' · hands together: ' + s + ' ms';
    if (s <= 30) text += ' (tight)';
    else if (s <= 80) text += ' (close)';
    else text += ' — ' + extra.first + ' landed first';
  }
  if (!firstTry && !S.guided) text += ' · will come back soon';
  setFeedback(text, 'ok');
  flash('flash-ok');

  if (S.mode === 'read') {
    startAdvance();
  } else {
    S.awaitingRelease = true;
    if (heldCount() === 0) startAdvance();
  }
  refresh();
}

export function recordResult(item, result) {
  const st = statOf(item.id) || (S.stats[item.id] = { seen: 0, wrong: 0, hint: 0, first: 0, rts: [], last: 0 });
  st.seen += 1;
  st.wrong += result.wrong;
  if (result.hint) st.hint += 1;
  if (result.firstTry && !result.guided) st.first += 1;
  st.rts.push(Math.round(result.rt));
  if (st.rts.length > RTS_MAX) st.rts.splice(0, st.rts.length - RTS_MAX);
  st.last = Date.now();
  store('stats');

  const ses = S.session;
  ses.results.push(result);
  if (!result.guided) {
    if (result.firstTry) {
      ses.streak += 1;
      if (ses.streak > ses.bestStreak) ses.bestStreak = ses.streak;
    } else {
      ses.streak = 0;
      S.due.push({ id: item.id, left: Math.max(1, 3 - num(S.settings.preview)) });
    }
  }
  updateStats();
  checkLevelUp();
}

export function skipItem() {
  if (!S.item || S.mode === 'mirror') return;
  S.due.push({ id: S.item.id, left: Math.max(1, 4 - num(S.settings.preview)) });
  nextItem();
}

// ---- redrawing -----------------------------------------------------------------
//
// A plug-in tick may bring many notes at once (a chord, a glissando under the
// pedal). Each note is judged as it comes, but the drawings follow the state
// once, after the last note of the batch: drawing is what costs.

let batchDepth = 0;
const heldBack = new Set();

/** Runs `handle`, holding back every redraw it asks for and doing each once at the end. */
export function withOneRedraw(handle) {
  if (batchDepth === 0) settleLayout();
  batchDepth += 1;
  try {
    handle();
  } finally {
    batchDepth -= 1;
    if (batchDepth === 0 && heldBack.size) {
      const draws = [...heldBack];
      heldBack.clear();
      settleLayout();
      for (const draw of draws) draw();
    }
  }
}

// A batch starts on a page laid out (the drawing of an earlier batch in the
// same frame may still wait for it), and what judging changed in the cards and
// the ring is laid out before the staff and keys are drawn. WebKit lays out one
// changed part of the page on its own, but two at once (a card's line and the
// staff, say) by laying out the whole window again, and then it repaints every
// panel.
function settleLayout() {
  const body = globalThis.document?.body;
  if (body) void body.offsetWidth;
}

/** Calls `draw` now, or once at the end of the batch being handled. */
export function redraw(draw) {
  if (batchDepth > 0) heldBack.add(draw);
  else draw();
}

export function refresh() {
  redraw(drawCurrent);
}

function drawCurrent() {
  if (S.mode === 'song') {
    drawLiveNotes();
  } else if (S.item && S.mode !== 'mirror') {
    const mode = MODES[S.mode];
    drawStaff(S.item.key, mode ? mode.staffNotes(S.item) : []);
  }
  paintPiano();
}

// ---- verdicts and the practice menus ---------------------------------------------

// Where the modes' verdicts land: the modes judge, the flow acts.
const VERDICTS = { fail, succeed, setFeedback, gather };

/** Acts on a mode's verdict for a note: a miss, a soft correction or an accepted answer. */
export function takeVerdict(v) {
  return applyVerdict(v, VERDICTS);
}

// The mode and level menus start the drills' next item, and quiet their timers
// when Songs takes over.
registerPractice('drill', {
  start: nextItem,
  pause() {
    cancelHintTimer();
    cancelAdvanceTimer();
    cancelGather();
  },
});

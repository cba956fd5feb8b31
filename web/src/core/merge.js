// How one page's changes to a stored key meet another page's: pure three-way merges.
//
// Two pages of the trainer (two plug-in windows, two browser tabs) share one
// storage. Each merge takes `mine` (this page's value now), `stored` (the value
// stored now, perhaps written by the other page) and `base` (the value as this
// page last read or wrote it). What this page did is mine against base; what
// the other did is stored against base; the result carries both. A page that
// stores after every change has only its latest change between base and mine.

const isMap = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const own = (m, k) => isMap(m) && Object.prototype.hasOwnProperty.call(m, k);
const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

/** Response times kept per item, oldest first. */
export const RTS_KEPT = 10;

const COUNTS = ['seen', 'wrong', 'hint', 'first'];
const ZERO = Object.freeze({ seen: 0, wrong: 0, hint: 0, first: 0, rts: Object.freeze([]), last: 0 });

// The response times an item gained between base and mine: the last ones, as many as answers were added.
function gained(rec, base) {
  const rts = Array.isArray(rec.rts) ? rec.rts : [];
  const n = Math.min(rts.length, num(rec.seen) - num(base.seen));
  return n > 0 ? rts.slice(rts.length - n) : [];
}

/**
 * Item statistics: counters are tallies, so each page's answers are added, never
 * taken as the larger: seen = mine + stored − base, and so for wrong, hint, first.
 * An item one page has dropped (Reset) keeps only what the other added since.
 * Response times: the stored ones, then this page's new ones, the last ten;
 * `last` the later of the two.
 */
export function mergeStats(mine, stored, base) {
  const out = {};
  const ids = new Set([...Object.keys(isMap(stored) ? stored : {}), ...Object.keys(isMap(mine) ? mine : {})]);
  for (const id of ids) {
    if (id === '__proto__') continue;
    const m = own(mine, id) ? mine[id] : ZERO;
    const s = own(stored, id) ? stored[id] : ZERO;
    const b = own(base, id) ? base[id] : ZERO;
    const rec = { ...s, ...m };
    for (const f of COUNTS) rec[f] = Math.max(0, num(m[f]) + num(s[f]) - num(b[f]));
    if (rec.seen <= 0) continue;
    const rts = m === ZERO ? gained(s, b) : [...(Array.isArray(s.rts) ? s.rts : []), ...gained(m, b)];
    rec.rts = rts.slice(-Math.min(RTS_KEPT, rec.seen));
    rec.last = Math.max(num(m.last), num(s.last));
    out[id] = rec;
  }
  return out;
}

/**
 * A log (the session summaries): entries are told apart by their content.
 * Entries this page added since base are appended to the stored list, entries
 * it removed (an ended session summarised again, Reset) leave it; the other
 * page's additions and removals stand. Where an entry of mine is in the result,
 * it is mine (the same object), so whoever holds it can still find it.
 */
export function mergeLog(mine, stored, base) {
  const key = (e) => JSON.stringify(e);
  const list = (v) => (Array.isArray(v) ? v : []);
  const count = (t, k, by) => t.set(k, (t.get(k) || 0) + by);
  // left: entries of base not matched in mine (this page removed them), then
  // whatever mine has beyond base (added: the latest of equal entries).
  const left = new Map();
  for (const e of list(base)) count(left, key(e), 1);
  const added = new Set();
  const kept = new Map(); // key → mine's entries that were already stored, to stand for stored ones
  const mineList = list(mine);
  mineList.forEach((e, i) => {
    const k = key(e);
    if ((left.get(k) || 0) > 0) {
      count(left, k, -1);
      if (!kept.has(k)) kept.set(k, []);
      kept.get(k).push(e);
    } else {
      added.add(i);
    }
  });
  const out = [];
  for (const e of list(stored)) {
    const k = key(e);
    if ((left.get(k) || 0) > 0) { count(left, k, -1); continue; }
    const same = kept.get(k);
    out.push(same && same.length ? same.shift() : e);
  }
  mineList.forEach((e, i) => { if (added.has(i)) out.push(e); });
  return out;
}

/**
 * Best runs, song level id → accuracy: a best is the larger of the two. A level
 * either page has removed since base (its chart deleted) stays removed.
 */
export function mergeBest(mine, stored, base) {
  const out = {};
  const keys = new Set([...Object.keys(isMap(stored) ? stored : {}), ...Object.keys(isMap(mine) ? mine : {})]);
  for (const k of keys) {
    if (k === '__proto__') continue;
    const gone = own(base, k) && (!own(mine, k) || !own(stored, k));
    if (gone) continue;
    const m = own(mine, k) ? mine[k] : -Infinity;
    const s = own(stored, k) ? stored[k] : -Infinity;
    out[k] = m >= s || typeof s !== 'number' ? m : s;
  }
  return out;
}

/**
 * A record of choices (settings, song settings, last level per mode): each
 * field this page changed since base is written, every other field is as
 * stored. So the last change of each field wins, whichever page made it.
 */
export function mergeFields(mine, stored, base) {
  const out = { ...(isMap(base) ? base : {}), ...(isMap(stored) ? stored : {}) };
  delete out.__proto__;
  for (const k of Object.keys(isMap(mine) ? mine : {})) {
    if (k === '__proto__') continue;
    if (!own(base, k) || JSON.stringify(mine[k]) !== JSON.stringify(base[k])) out[k] = mine[k];
  }
  return out;
}

// ---- whether a stored value holds a write ------------------------------------------
//
// A browser hands one tab's write to its other tabs a moment later: a tab that
// writes in that moment writes over a value that lacks the first tab's write.
// The tab whose write was lost sees the other's value come in; these tell
// whether that value holds what its own write added over `before`. An emptied
// value is a Reset, which holds everything.

export function statsHold(stored, written, before) {
  if (isMap(stored) && !Object.keys(stored).length) return true;
  for (const id of Object.keys(isMap(written) ? written : {})) {
    const w = written[id];
    const b = own(before, id) ? before[id] : ZERO;
    if (num(w.seen) <= num(b.seen)) continue;
    if (!own(stored, id)) return false;
    const s = stored[id];
    if (num(s.seen) < num(w.seen)) return false;
    // the same count may come from the other page's answers: the write's response times tell
    const mine = gained(w, b);
    if (num(s.seen) - num(w.seen) + mine.length <= RTS_KEPT && !within(mine, Array.isArray(s.rts) ? s.rts : [])) return false;
  }
  return true;
}

// Whether every value of `part` is in `list`, as many times.
function within(part, list) {
  const left = [...list];
  return part.every((v) => {
    const at = left.indexOf(v);
    if (at !== -1) left.splice(at, 1);
    return at !== -1;
  });
}

export function logHolds(stored, written, before) {
  if (Array.isArray(stored) && !stored.length) return true;
  const added = mergeLog(written, [], before); // what the write added over before
  const left = mergeLog(added, [], Array.isArray(stored) ? stored : []); // of that, what stored lacks
  return left.length === 0;
}

export function bestHolds(stored, written, before) {
  for (const k of Object.keys(isMap(written) ? written : {})) {
    if (own(before, k) && before[k] === written[k]) continue;
    if (!(own(stored, k) && stored[k] >= written[k])) return false;
  }
  return true;
}

// ---- the bars' record --------------------------------------------------------------
//
// Song level id → { bars: { [bar]: { runs, hits, right, …, recent } }, plan }.
// A bar's counters are tallies, added as for item statistics; its recent runs
// are the stored ones and then this page's new ones, the last ten; the plan is
// a choice, this page's when it changed it since base, else as stored.

/** Runs kept per bar in its recent list. */
export const BAR_RUNS_KEPT = 10;

const BAR_COUNTS = ['runs', 'hits', 'right', 'early', 'late', 'missed', 'wrong', 'waited'];
const NO_BAR = Object.freeze({ runs: 0, recent: Object.freeze([]) });
const NO_LEVEL = Object.freeze({ bars: Object.freeze({}) });
const recentOf = (b) => (Array.isArray(b.recent) ? b.recent : []);

// The recent runs a bar gained between base and mine: the last ones, as many as runs were added.
function barGained(b, base) {
  const recent = recentOf(b);
  const n = Math.min(recent.length, num(b.runs) - num(base.runs));
  return n > 0 ? recent.slice(recent.length - n) : [];
}

function mergeBar(m, s, b) {
  const rec = {};
  for (const f of BAR_COUNTS) rec[f] = Math.max(0, num(m[f]) + num(s[f]) - num(b[f]));
  if (rec.runs <= 0) return null;
  const recent = m === NO_BAR ? barGained(s, b) : [...recentOf(s), ...barGained(m, b)];
  rec.recent = recent.slice(-Math.min(BAR_RUNS_KEPT, rec.runs));
  return rec;
}

export function mergeBars(mine, stored, base) {
  const out = {};
  const ids = new Set([...Object.keys(isMap(stored) ? stored : {}), ...Object.keys(isMap(mine) ? mine : {})]);
  for (const id of ids) {
    if (id === '__proto__') continue;
    const m = own(mine, id) && isMap(mine[id]) ? mine[id] : NO_LEVEL;
    const s = own(stored, id) && isMap(stored[id]) ? stored[id] : NO_LEVEL;
    const b = own(base, id) && isMap(base[id]) ? base[id] : NO_LEVEL;
    const mb = isMap(m.bars) ? m.bars : {};
    const sb = isMap(s.bars) ? s.bars : {};
    const bb = isMap(b.bars) ? b.bars : {};
    const bars = {};
    for (const bar of new Set([...Object.keys(sb), ...Object.keys(mb)])) {
      if (bar === '__proto__') continue;
      const rec = mergeBar(own(mb, bar) ? mb[bar] : NO_BAR, own(sb, bar) ? sb[bar] : NO_BAR, own(bb, bar) ? bb[bar] : NO_BAR);
      if (rec) bars[bar] = rec;
    }
    const planChanged = JSON.stringify(m.plan) !== JSON.stringify(b.plan);
    const plan = planChanged ? m.plan : s.plan;
    if (!Object.keys(bars).length && !isMap(plan)) continue;
    out[id] = isMap(plan) ? { bars, plan } : { bars };
  }
  return out;
}

export function barsHold(stored, written, before) {
  if (isMap(stored) && !Object.keys(stored).length) return true;
  for (const id of Object.keys(isMap(written) ? written : {})) {
    const w = isMap(written[id]) ? written[id] : NO_LEVEL;
    const b = own(before, id) && isMap(before[id]) ? before[id] : NO_LEVEL;
    const s = own(stored, id) && isMap(stored[id]) ? stored[id] : NO_LEVEL;
    if (JSON.stringify(w.plan) !== JSON.stringify(b.plan) && JSON.stringify(s.plan) !== JSON.stringify(w.plan)) return false;
    const wb = isMap(w.bars) ? w.bars : {};
    const bb = isMap(b.bars) ? b.bars : {};
    const sb = isMap(s.bars) ? s.bars : {};
    for (const bar of Object.keys(wb)) {
      const wr = wb[bar];
      const br = own(bb, bar) ? bb[bar] : NO_BAR;
      if (num(wr.runs) <= num(br.runs)) continue;
      if (!own(sb, bar) || num(sb[bar].runs) < num(wr.runs)) return false;
      const mine = barGained(wr, br).map((l) => JSON.stringify(l));
      const there = recentOf(sb[bar]).map((l) => JSON.stringify(l));
      if (num(sb[bar].runs) - num(wr.runs) + mine.length <= BAR_RUNS_KEPT && !within(mine, there)) return false;
    }
  }
  return true;
}

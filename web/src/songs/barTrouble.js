// What each bar costs the player: per-bar counts of a run's judged hits, the record kept per song level across runs, and each bar's trouble.
//
// Pure functions. A run's counts are { [bar]: counts }, keyed by the written bar
// index; the record kept for a song level (per key and hand, as its best is:
// songKeys.js, hands.js) is { bars: { [bar]: { runs, …totals, recent } }, plan },
// where `recent` holds the counts of the last RECENT_RUNS runs that reached the
// bar, oldest first. Everything stored under "kvt.bars" is a map of such records.
import { isFull } from './hitjudge.js';

/** Runs kept per bar for how it has gone lately. */
export const RECENT_RUNS = 10;
/** A bar whose trouble lately is above this is a hard bar; at or below it, the bar holds. */
export const TROUBLE_THRESHOLD = 0.15;

/** The counts kept per bar, in the order a recent run's list holds them. */
export const COUNTS = Object.freeze(['hits', 'right', 'early', 'late', 'missed', 'wrong', 'waited']);

const isMap = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const isNum = (v) => typeof v === 'number' && Number.isFinite(v) && v >= 0;
const EDGE = 1e-9; // beats: a hit on a bar line belongs to the bar it opens

const zero = () => ({ hits: 0, right: 0, early: 0, late: 0, missed: 0, wrong: 0, waited: 0 });

/**
 * The written bar a hit belongs to: its own `bar` when the song gives one (a
 * piece's repeats play a bar more than once), else the bar its beat falls in.
 */
export function barOfHit(h, bars) {
  if (Number.isInteger(h.bar)) return h.bar;
  let lo = 0;
  let hi = bars.length - 1;
  if (hi < 0) return 0;
  while (lo < hi) { // the last bar starting at or before the beat
    const mid = (lo + hi + 1) >> 1;
    if (bars[mid].beat <= h.beat + EDGE) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

/** A run's per-bar counts, empty. */
export function newBarRun() {
  return {};
}

/**
 * Adds a judged hit to a run's counts. In wait mode (`waitedMs` a number) a hit is
 * right when no wrong note came before it, and the clock's wait is counted; timed,
 * full ratings are right, early or late, anything else is missed.
 */
export function countBarHit(run, bars, h, res, waitedMs = null) {
  const bar = barOfHit(h, bars);
  const c = (run[bar] ||= zero());
  c.hits += 1;
  c.wrong += Number(res.wrong) || 0;
  if (waitedMs != null) {
    if (!res.wrong) c.right += 1;
    c.waited += Math.max(0, Math.round(Number(waitedMs) || 0));
  } else if (res.r === 'early') c.early += 1;
  else if (res.r === 'late') c.late += 1;
  else if (isFull(res.r)) c.right += 1;
  else c.missed += 1;
  return bar;
}

/** Whether a bar's counts of one run (or pass) have every hit right. */
export function barClean(c) {
  return !!c && c.hits > 0 && c.right === c.hits && !c.wrong;
}

/** The counts of one run or pass as the list a bar's `recent` keeps. */
const asList = (c) => COUNTS.map((k) => c[k]);
const fromList = (l) => Object.fromEntries(COUNTS.map((k, i) => [k, isNum(l[i]) ? l[i] : 0]));

/**
 * A level's record with a run's counts added: each bar the run reached counts one
 * run more, its totals grow, its recent list gains the run (the last ten kept).
 * Returns a new record; the one given is left as it was.
 */
export function addRun(record, run) {
  const rec = cleanBarRecord(record) || { bars: {} };
  const bars = { ...rec.bars };
  for (const [bar, c] of Object.entries(run)) {
    if (!c || !c.hits) continue;
    const was = bars[bar] || { runs: 0, ...zero(), recent: [] };
    const next = { ...was, runs: was.runs + 1, recent: [...was.recent, asList(c)].slice(-RECENT_RUNS) };
    for (const k of COUNTS) next[k] = was[k] + c[k];
    bars[bar] = next;
  }
  return { ...rec, bars };
}

/**
 * One run's trouble at a bar, 0 (all right) to 1: a missed hit counts whole, an
 * early or late one half, each wrong note half a hit, and in wait mode every
 * second the clock waited beyond the first, per hit, a quarter (at most half).
 */
export function runTrouble(c) {
  if (!c || !c.hits) return 0;
  const slow = Math.min(0.5, Math.max(0, c.waited / c.hits - 1000) / 4000);
  const bad = c.missed + 0.5 * (c.early + c.late) + 0.5 * c.wrong;
  return Math.min(1, bad / c.hits + slow);
}

/**
 * A bar's trouble lately: its recent runs' trouble, the latest weighing most
 * (each run back weighs 0.7 of the one after it). Null for a bar never played.
 */
export function barTrouble(barRec) {
  const recent = barRec && Array.isArray(barRec.recent) ? barRec.recent : [];
  if (!recent.length) return null;
  let sum = 0;
  let weights = 0;
  recent.forEach((list, i) => {
    const w = 0.7 ** (recent.length - 1 - i);
    sum += w * runTrouble(fromList(list));
    weights += w;
  });
  return sum / weights;
}

/** Each bar's trouble lately, bar index → 0…1 (bars never played left out). */
export function troubleByBar(record) {
  const out = {};
  const rec = cleanBarRecord(record);
  if (!rec) return out;
  for (const [bar, b] of Object.entries(rec.bars)) {
    const t = barTrouble(b);
    if (t != null) out[bar] = t;
  }
  return out;
}

/** Of the bars played, the share whose trouble lately is at or below the threshold; null when none was played. */
export function shareHeld(record) {
  const ts = Object.values(troubleByBar(record));
  return ts.length ? ts.filter((t) => t <= TROUBLE_THRESHOLD).length / ts.length : null;
}

/** Whether a record holds at least one run with judged hits. */
export function hasRuns(record) {
  const rec = cleanBarRecord(record);
  return !!rec && Object.values(rec.bars).some((b) => b.runs > 0);
}

// ---- reading what is stored ---------------------------------------------------------

function cleanBar(b) {
  if (!isMap(b)) return null;
  const out = { runs: isNum(b.runs) ? Math.floor(b.runs) : 0 };
  for (const k of COUNTS) out[k] = isNum(b[k]) ? b[k] : 0;
  out.recent = Array.isArray(b.recent) ? b.recent.filter(Array.isArray).map((l) => asList(fromList(l))).slice(-RECENT_RUNS) : [];
  return out;
}

/** A level's record with every part usable (bad bars dropped, bad counts zeroed), or null when it is no record. */
export function cleanBarRecord(rec) {
  if (!isMap(rec)) return null;
  const bars = {};
  if (isMap(rec.bars)) {
    for (const [bar, b] of Object.entries(rec.bars)) {
      if (!/^\d+$/.test(bar)) continue;
      const c = cleanBar(b);
      if (c) bars[bar] = c;
    }
  }
  const out = { bars };
  if (isMap(rec.plan)) out.plan = rec.plan;
  return out;
}

/** Everything stored under "kvt.bars", usable: records that are none are dropped; null when the value is no map. */
export function cleanBarRecords(stored) {
  if (!isMap(stored)) return null;
  const out = {};
  for (const [id, rec] of Object.entries(stored)) {
    if (id === '__proto__') continue;
    const r = cleanBarRecord(rec);
    if (r) out[id] = r;
  }
  return out;
}

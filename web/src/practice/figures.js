// Session statistics and mastery as figures: medians, first-try accuracy,
// mastered items, whether the level is earned, the weakest items, the lines for
// play-along runs. Reads the state record; touches no page element.
import { S, num } from '../core/state.js';
import { LEVELS, THRESH, itemsFor } from '../core/levels.js';
import { waitRunLine } from '../songs/waitmode.js';
import { handNote } from '../songs/hitjudge.js';
import { levelRecordId, splitRecordId, keyLabelFor } from '../songs/songKeys.js';

export const pct = (f) => Math.round(f * 100) + '%';
export const secs = (ms) => (Math.round(ms / 100) / 10).toFixed(1) + ' s';

export function median(list) {
  if (!Array.isArray(list) || !list.length) return 0;
  const sorted = [...list].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function scoredResults() {
  return S.session.results.filter((r) => !r.guided);
}

export function sessionStats() {
  const scored = scoredResults();
  const n = scored.length;
  const firsts = scored.filter((r) => r.firstTry).length;
  return {
    n,
    acc: n ? firsts / n : 0,
    rt: median(scored.map((r) => r.rt)),
    spread: median(scored.map((r) => r.spread).filter((s) => s != null)),
  };
}

/** The statistics card's cells as [value, label] pairs. */
export function statCells() {
  const st = sessionStats();
  const ses = S.session;
  const cells = [
    [String(ses.streak), 'streak (best ' + ses.bestStreak + ')'],
    [st.n ? pct(st.acc) : '–', 'first-try accuracy'],
    [st.n ? secs(st.rt) : '–', 'median response'],
    [String(ses.results.length), 'items this session'],
  ];
  if (S.mode === 'hands' && st.n) cells.push([Math.round(st.spread) + ' ms', 'median hand spread']);
  return cells;
}

function statOf(id) {
  const st = S.stats && S.stats[id];
  return st && typeof st === 'object' ? st : null;
}

/** Long-term mastery of an item from its stored statistics. */
export function isMastered(st, threshold) {
  if (!st) return false;
  const seen = num(st.seen);
  if (seen < 3) return false;
  if ((num(st.wrong) + 0.5 * num(st.hint)) / seen >= 0.2) return false;
  return median(Array.isArray(st.rts) ? st.rts : []) <= threshold;
}

// Item lists by mode, level, keyboard size and octave naming: a list depends on
// nothing else, and the level menu measures every level of a mode on each visit.
const itemCache = new Map();

export function levelItems(mode, level) {
  const key = [mode, level.id, S.settings.keyboardSize, S.settings.octaveNaming].join('|');
  let items = itemCache.get(key);
  if (!items) {
    items = itemsFor(mode, level) || [];
    itemCache.set(key, items);
  }
  return items;
}

/** The fraction of these items that are mastered, by the mode's response threshold. */
export function masteryOfItems(mode, items) {
  if (!items || !items.length) return 0;
  const threshold = THRESH[mode] ? THRESH[mode].rt : 4000;
  return items.filter((it) => isMastered(statOf(it.id), threshold)).length / items.length;
}

export function masteryOf(mode, level) {
  if (!level) return 0;
  if (mode === 'song') return num(S.songBest && S.songBest[levelRecordId(level)]); // in the key chosen for the chart
  return masteryOfItems(mode, levelItems(mode, level));
}

export function isLastLevel() {
  const list = LEVELS[S.mode] || [];
  return !S.level || list.findIndex((l) => l.id === S.level.id) >= list.length - 1;
}

export function levelUpEarned() {
  const th = THRESH[S.mode];
  if (!th || !S.level) return false;
  const last = scoredResults().filter((r) => r.level === S.level.id).slice(-th.n);
  if (last.length < th.n) return false;
  const firsts = last.filter((r) => r.firstTry).length;
  return firsts / last.length >= th.acc && median(last.map((r) => r.rt)) <= th.rt;
}

/** Names of the missed items, most missed first, ties in order of first miss. */
export function weakest() {
  const counts = new Map();
  for (const r of scoredResults()) if (!r.firstTry) counts.set(r.name, (counts.get(r.name) || 0) + 1);
  return [...counts].sort((a, b) => b[1] - a[1]).slice(0, 5);
}

export function levelName(id) {
  for (const list of Object.values(LEVELS)) {
    if (!Array.isArray(list)) continue;
    const lv = list.find((l) => l.id === id);
    if (lv) return lv.name;
  }
  return String(id);
}

export function sessionLevelNames() {
  const ids = [];
  for (const r of S.session.results) if (!ids.includes(r.level)) ids.push(r.level);
  return ids.map(levelName);
}

export function runLine(played) {
  // a run in a key other than the chart's own says so after the title
  const run = played && played.key ? { ...played, song: played.song + ' in ' + played.key } : played;
  if (run.wait) return waitRunLine(run);
  let line = run.song + ' · ' + run.version + handNote(run) + ' @ ' + run.tempo + ' · ' + pct(num(run.acc)) + ' of ' + run.scored +
    ' hits right · timing ±' + Math.round(num(run.abs)) + ' ms';
  const bias = num(run.bias);
  if (Math.abs(bias) >= 25) line += bias < 0 ? ' (early)' : ' (late)';
  if (Array.isArray(run.worst) && run.worst.length) line += ' · missed ' + run.worst.map((w) => (Array.isArray(w) ? w[0] : w)).join(', ');
  return line;
}

/** A song level's name, with the key of runs kept for a key other than the chart's own; null when no such level exists (any more). */
export function songLevelName(id) {
  const { levelId, key } = splitRecordId(id);
  const lv = (LEVELS.song || []).find((l) => l.id === levelId);
  if (!lv) return null;
  return key && lv.song ? lv.name + ' in ' + keyLabelFor(lv.song, key) : lv.name;
}

/** Each drill mode's scored answers of the session: { mode: { n, acc, rt } }, modes without answers left out. */
export function modeFigures() {
  const out = {};
  for (const r of scoredResults()) (out[r.mode] ||= []).push(r);
  for (const [mode, rs] of Object.entries(out)) {
    out[mode] = { n: rs.length, acc: rs.filter((r) => r.firstTry).length / rs.length, rt: median(rs.map((r) => r.rt)) };
  }
  return out;
}

// The drill modes as the summary names them.
const KIND_NAMES = Object.freeze({ read: 'Reading', chord: 'Chords', hands: 'Two hands' });

/**
 * The session's figures for each drill mode that has results, in the order of
 * their first result: { mode, name, n (all results), scored, acc, rt } — the
 * summary says which figures are whose.
 */
export function drillKinds() {
  const kinds = new Map();
  for (const r of S.session.results) {
    if (!kinds.has(r.mode)) kinds.set(r.mode, { mode: r.mode, name: KIND_NAMES[r.mode] || String(r.mode), all: [] });
    kinds.get(r.mode).all.push(r);
  }
  return [...kinds.values()].map(({ mode, name, all }) => {
    const scored = all.filter((r) => !r.guided);
    return {
      mode, name, n: all.length, scored: scored.length,
      acc: scored.length ? scored.filter((r) => r.firstTry).length / scored.length : 0,
      rt: median(scored.map((r) => r.rt)),
    };
  });
}

/** A drill kind's figures in words: "8 items (6 scored) · first-try accuracy 83% · median response 1.4 s". */
export function kindLine(k) {
  return k.n + ' item' + (k.n === 1 ? '' : 's') + ' (' + k.scored + ' scored) · first-try accuracy ' + (k.scored ? pct(k.acc) : '–') +
    ' · median response ' + (k.scored ? secs(k.rt) : '–');
}

/** The timed play-along runs of a session as stored (both hands only: a level's trend): level id and fraction right. */
export function timedRuns(runs) {
  return (runs || []).filter((r) => r && !r.wait && !r.hand && typeof r.level === 'string' && Number.isFinite(r.acc))
    .map((r) => ({ level: r.level, acc: r.acc }));
}

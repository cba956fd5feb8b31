// Statistics, mastery, level-up, the level menu and the session summary.
// The drills and the play-along register their part here; this module imports
// neither.
import { S, save, num } from '../core/state.js';
import { LEVELS, THRESH, itemsFor } from '../core/levels.js';
import { progressData, progressSvg, trendLines } from '../views/progress.js';
import { waitRunLine } from '../songs/waitmode.js';

const byId = (id) => (typeof document === 'undefined' ? null : document.getElementById(id));

// The practice kinds' parts, by name: 'drill' (start: the next item; pause:
// quiet its timers) and 'song' (start: load a level; stop; silence: the guide;
// statsHtml: the statistics card). A kind not loaded has no part.
const KINDS = {};

/** A practice kind hands the menus and the summary its part when it loads. */
export function registerPractice(name, part) {
  KINDS[name] = part;
}

const kind = (name) => KINDS[name] || {};

const DRILL_MODES = ['read', 'chord', 'hands'];
const LEVEL_TITLES = { read: 'Reading level', chord: 'Chord level', hands: 'Two-hand level', song: 'Song', mirror: 'Mirror' };

export function esc(text) {
  return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

const pct = (f) => Math.round(f * 100) + '%';
const secs = (ms) => (Math.round(ms / 100) / 10).toFixed(1) + ' s';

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

export function updateStats() {
  const el = byId('stats');
  if (!el) return;
  if (S.mode === 'song') {
    el.innerHTML = kind('song').statsHtml?.() || '';
    return;
  }
  el.innerHTML = statCells().map(([v, l]) => `<div><b>${esc(v)}</b><span>${esc(l)}</span></div>`).join('');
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

function levelItems(mode, level) {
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
  if (mode === 'song') return num(S.songBest && S.songBest[level.id]);
  return masteryOfItems(mode, levelItems(mode, level));
}

function isLastLevel() {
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

export function checkLevelUp() {
  if (!THRESH[S.mode]) return;
  const banner = byId('levelUp');
  if (banner) banner.classList.toggle('show', levelUpEarned() && !isLastLevel());
}

/** The level-up banner's button: on to the next level of this mode. */
export function goNextLevel() {
  const list = LEVELS[S.mode] || [];
  const i = S.level ? list.findIndex((l) => l.id === S.level.id) : -1;
  if (i < 0 || i >= list.length - 1) return;
  setLevel(list[i + 1].id);
  setMode(S.mode);
}

// ---- level menu ----------------------------------------------------------------

export function levelOptions(mode) {
  const opts = (LEVELS[mode] || []).map((lv) => {
    let text = lv.name;
    if (DRILL_MODES.includes(mode)) text += ' · ' + pct(masteryOf(mode, lv));
    else if (mode === 'song') text += ' · best ' + pct(masteryOf(mode, lv));
    return { value: lv.id, text };
  });
  const sel = byId('levelSelect');
  if (sel) {
    sel.innerHTML = '';
    for (const o of opts) {
      const el = document.createElement('option');
      el.value = o.value;
      el.textContent = o.text;
      sel.appendChild(el);
    }
  }
  return opts;
}

function levelMastery() {
  if (S.mode === 'mirror') return 0;
  // a drill level's items were just built for the current keyboard
  return DRILL_MODES.includes(S.mode) ? masteryOfItems(S.mode, S.items) : masteryOf(S.mode, S.level);
}

function setMasteryBar(m) {
  const bar = byId('masteryBar');
  if (bar) bar.style.width = Math.round(m * 100) + '%';
}

export function refreshLevelOptions() {
  levelOptions(S.mode);
  const sel = byId('levelSelect');
  if (sel && S.level) sel.value = S.level.id;
  showMastery();
}

/** The mastery bar and the line under it, for the level on show. */
function showMastery() {
  const m = levelMastery();
  setMasteryBar(m);
  const text = byId('masteryText');
  if (text) text.textContent = masteryLine(m);
}

// ---- switching -----------------------------------------------------------------

export function setMode(mode) {
  if (S.mode === 'song' && mode !== 'song') {
    kind('song').stop?.();
    kind('song').silence?.();
    const staff = byId('staff');
    if (staff) {
      staff.setAttribute('viewBox', '0 0 600 300');
      staff.setAttribute('preserveAspectRatio', 'xMidYMid meet');
    }
  }
  S.mode = mode;
  const tabs = byId('tabs');
  if (tabs) for (const b of tabs.querySelectorAll('[data-mode]')) b.classList.toggle('active', b.dataset.mode === mode);
  levelOptions(mode);
  const title = byId('levelTitle');
  if (title) title.textContent = LEVEL_TITLES[mode] || 'Level';
  const actions = typeof document === 'undefined' ? null : document.querySelector('.actions');
  if (actions) actions.style.visibility = DRILL_MODES.includes(mode) ? '' : 'hidden';
  const card = byId('songCard');
  if (card) {
    card.hidden = mode !== 'song';
    card.style.display = mode === 'song' ? 'block' : 'none';
  }
  setLevel(S.lastLevels ? S.lastLevels[mode] : undefined);
}

/** The line under the mastery bar. */
export function masteryLine(m) {
  if (S.mode === 'mirror') return 'No scoring here — explore.';
  if (S.mode === 'song') {
    const best = S.level && S.songBest ? S.songBest[S.level.id] : undefined;
    return best != null ? 'Best run: ' + pct(num(best)) + ' of hits right' : 'No run recorded yet';
  }
  const th = THRESH[S.mode];
  let line = S.items.length + ' items · ' + pct(m) + ' mastered';
  if (th) line += ' · level up at ' + pct(th.acc) + ' over ' + th.n + ' in a row';
  return line;
}

export function setLevel(id) {
  const list = LEVELS[S.mode] || [];
  const lv = list.find((l) => l.id === id) || list[0] || null;
  S.level = lv;
  S.items = lv && S.mode !== 'song' ? [...levelItems(S.mode, lv)] : [];
  S.due = [];
  S.recent = [];
  S.queue = [];
  S.seq = { i: 0, k: 0 };
  if (lv) {
    if (!S.lastLevels || typeof S.lastLevels !== 'object' || Array.isArray(S.lastLevels)) S.lastLevels = {};
    S.lastLevels[S.mode] = lv.id;
    save('levels', S.lastLevels);
  }
  const sel = byId('levelSelect');
  if (sel && lv) sel.value = lv.id;
  showMastery();
  const banner = byId('levelUp');
  if (banner) banner.classList.remove('show');
  if (S.mode === 'song') {
    kind('drill').pause?.();
    S.item = null;
    kind('song').start?.(lv);
  } else {
    kind('drill').start?.();
  }
}

// ---- the session summary ---------------------------------------------------------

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

export function runLine(run) {
  if (run.wait) return waitRunLine(run);
  let line = run.song + ' · ' + run.version + ' @ ' + run.tempo + ' · ' + pct(num(run.acc)) + ' of ' + run.scored +
    ' hits right · timing ±' + Math.round(num(run.abs)) + ' ms';
  const bias = num(run.bias);
  if (Math.abs(bias) >= 25) line += bias < 0 ? ' (early)' : ' (late)';
  if (Array.isArray(run.worst) && run.worst.length) line += ' · missed ' + run.worst.map((w) => (Array.isArray(w) ? w[0] : w)).join(', ');
  return line;
}

/** A song level's name, or null when no such level exists (any more). */
function songLevelName(id) {
  const lv = (LEVELS.song || []).find((l) => l.id === id);
  return lv ? lv.name : null;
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

/** The timed play-along runs of a session as stored: level id and fraction right. */
export function timedRuns(runs) {
  return (runs || []).filter((r) => r && !r.wait && typeof r.level === 'string' && Number.isFinite(r.acc))
    .map((r) => ({ level: r.level, acc: r.acc }));
}

// The summary stored for each session that has been ended, so that ending it
// again after Continue updates that summary instead of adding a second one.
const storedSummary = new WeakMap();

// The stored summaries without the current session's own: it is counted once, as it is now.
function otherSessions() {
  const stored = Array.isArray(S.sessions) ? S.sessions : [];
  const own = storedSummary.get(S.session);
  return own ? stored.filter((s) => s !== own) : stored;
}

/**
 * The summary's table rows and Markdown lines for the session so far, the
 * session summary to store (`record`, null when the session has nothing to
 * store) and the progress of the stored sessions with this one (`progress`).
 */
export function sessionSummary(now = Date.now()) {
  const st = sessionStats();
  const ses = S.session;
  const minutes = Math.max(1, Math.round((now - ses.start) / 60000));
  const weak = weakest();
  const names = sessionLevelNames();
  const runs = ses.songRuns || [];
  const accText = st.n ? pct(st.acc) : '–';
  const rtText = st.n ? secs(st.rt) : '–';
  const rows = [
    ...runs.map((run) => ['Play-along', runLine(run)]),
    ['Items', ses.results.length + ' (' + st.n + ' scored)'],
    ['First-try accuracy', accText],
    ['Median response', rtText],
    ['Best streak', String(ses.bestStreak)],
    ['Weakest', weak.length ? weak.map(([n, c]) => n + ' ×' + c).join(', ') : '–'],
  ];
  const date = new Date(now).toISOString().slice(0, 10);
  const record = ses.results.length || runs.length
    ? { date, n: ses.results.length, acc: st.acc, rt: st.rt, levels: names, runs: timedRuns(runs), modes: modeFigures() }
    : null;
  const stored = otherSessions();
  const progress = progressData(record ? [...stored, record] : stored, songLevelName);
  const lines = [
    '### ' + date + ' — Trainer session (' + (names.length ? names.join('; ') : 'no items') + ')',
    '- ' + minutes + ' min · ' + ses.results.length + ' items · first-try accuracy ' + accText +
      ' · median response ' + rtText + ' · best streak ' + ses.bestStreak,
    '- Weakest: ' + (weak.length ? weak.map(([n, c]) => n + ' (' + c + ' miss' + (c > 1 ? 'es' : '') + ')').join(', ') : 'none'),
    ...runs.map((run) => '- Play-along: ' + runLine(run)),
    ...trendLines(progress),
  ];
  return { rows, markdown: lines.map((l) => l + '\n').join(''), date, stats: st, names, record, progress };
}

export function endSession() {
  if (S.mode === 'song') kind('song').stop?.();
  const sum = sessionSummary();
  const body = byId('summaryBody');
  if (body) {
    const chart = sum.progress.count ? '<div class="progress">' + progressSvg(sum.progress) + '</div>' : '';
    body.innerHTML = chart + '<table>' + sum.rows.map(([l, v]) => `<tr><td>${esc(l)}</td><td>${esc(v)}</td></tr>`).join('') + '</table>';
  }
  const md = byId('summaryMd');
  if (md) md.value = sum.markdown;
  if (sum.record) {
    if (!Array.isArray(S.sessions)) S.sessions = [];
    const at = S.sessions.indexOf(storedSummary.get(S.session));
    if (at === -1) S.sessions.push(sum.record);
    else S.sessions[at] = sum.record;
    storedSummary.set(S.session, sum.record);
    save('sessions', S.sessions);
  }
  const dlg = byId('summaryDlg');
  if (dlg && !dlg.open) {
    try { dlg.showModal(); } catch { /* no dialog support: the summary stays in place */ }
  }
}

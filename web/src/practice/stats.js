// The practice frame on the page: the statistics card, the mastery bar, the
// level-up banner, the mode and level menus and the session summary, from the
// figures of figures.js. The drills and the play-along register their part
// here; this module imports neither.
import { S, store, num } from '../core/state.js';
import { LEVELS, THRESH } from '../core/levels.js';
import { progressData, progressSvg, trendLines } from '../views/progress.js';
import { setStatsHtml } from '../views/feedback.js';
import {
  pct, secs, sessionStats, statCells, masteryOf, masteryOfItems, levelItems, isLastLevel, levelUpEarned, weakest,
  sessionLevelNames, runLine, songLevelName, modeFigures, timedRuns, drillKinds, kindLine,
} from './figures.js';
import { handBestsText } from '../songs/hands.js';
import { shareHeld } from '../songs/barTrouble.js';
import { chosenKey, keyLabelFor, levelRecordId } from '../songs/songKeys.js';

export {
  median, sessionStats, statCells, isMastered, masteryOfItems, masteryOf, levelUpEarned, weakest, levelName,
  sessionLevelNames, runLine, modeFigures, timedRuns,
} from './figures.js';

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
const PIECES_HEADING = 'Your pieces';
const LEVEL_TITLES = { read: 'Reading level', chord: 'Chord level', hands: 'Two-hand level', song: 'Song', mirror: 'Mirror' };

export function esc(text) {
  return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

export function updateStats() {
  const el = byId('stats');
  if (!el) return;
  if (S.mode === 'song') {
    setStatsHtml(kind('song').statsHtml?.() || '');
    return;
  }
  setStatsHtml(statCells().map(([v, l]) => `<div><b>${esc(v)}</b><span>${esc(l)}</span></div>`).join(''));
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
    else if (mode === 'song') text += keyNote(lv) + ' · best ' + pct(masteryOf(mode, lv));
    // a song's versions stand under a heading with its chart's title, the player's pieces under one of their own
    if (mode === 'song' && lv.song) return { value: lv.id, text, group: lv.song.title, chart: lv.song };
    if (mode === 'song' && lv.pieceId != null) return { value: lv.id, text, group: PIECES_HEADING, chart: PIECES_HEADING };
    return { value: lv.id, text };
  });
  const sel = byId('levelSelect');
  if (sel) {
    sel.innerHTML = '';
    let heading = null;
    let headingChart = null;
    for (const o of opts) {
      const el = document.createElement('option');
      el.value = o.value;
      el.textContent = o.text;
      if (o.chart && o.chart !== headingChart) {
        heading = document.createElement('optgroup');
        heading.label = o.group;
        headingChart = o.chart;
        sel.appendChild(heading);
      }
      (o.chart ? heading : sel).appendChild(el);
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
  showLevelChoice();
  showMastery();
}

/**
 * The level list's face: the chosen option's whole text, which wraps where the
 * list itself would cut it; the list's tooltip says it too.
 */
function showLevelChoice() {
  const sel = byId('levelSelect');
  const face = byId('levelShown');
  if (!sel) return;
  const chosen = sel.selectedOptions ? sel.selectedOptions[0] : null;
  const text = chosen ? chosen.textContent : '';
  if (face && face.textContent !== text) face.textContent = text;
  if (sel.title !== text) sel.title = text;
}

/** The mastery bar and the line under it, for the level on show. */
function showMastery() {
  const m = levelMastery();
  setMasteryBar(m);
  const text = byId('masteryText');
  if (text) text.title = text.textContent = masteryLine(m); // a short window shows one line of it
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
  // Mirror keeps no score: no streak or accuracy under "No scoring here — explore."
  const stats = byId('stats');
  if (stats) stats.style.display = mode === 'mirror' ? 'none' : '';
  // the style sheet lays the right column out for the mode (Songs has no Show me / Skip)
  if (typeof document !== 'undefined' && document.body) document.body.dataset.mode = mode;
  const card = byId('songCard');
  if (card) {
    card.hidden = mode !== 'song';
    card.style.display = mode === 'song' ? 'flex' : 'none';
  }
  setLevel(S.lastLevels ? S.lastLevels[mode] : undefined);
}

/** " in E♭ major" for a song level whose chart is played in a key not its own, else nothing. */
function keyIn(lv) {
  const key = lv && lv.song ? chosenKey(lv.song) : null;
  return key && key !== lv.song.key ? ' in ' + keyLabelFor(lv.song, key) : '';
}

const keyNote = (lv) => (keyIn(lv) ? ' ·' + keyIn(lv) : '');

/** The line under the mastery bar. */
export function masteryLine(m) {
  if (S.mode === 'mirror') return 'No scoring here — explore.';
  if (S.mode === 'song') {
    const id = S.level ? levelRecordId(S.level) : null; // in the key chosen for the chart
    const best = id && S.songBest ? S.songBest[id] : undefined;
    const where = keyIn(S.level);
    const hands = id ? handBestsText(S.songBest, id, pct) : ''; // one-hand bests, kept apart
    const line = best != null ? 'Best run' + where + ': ' + pct(num(best)) + ' of hits right' : 'No run recorded yet' + where;
    return hands ? line + ' · ' + hands : line;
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
    store('levels');
  }
  const sel = byId('levelSelect');
  if (sel && lv) sel.value = lv.id;
  showLevelChoice();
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
  // each practice kind's figures under its own name: a chord takes three times a note's answer
  const kinds = drillKinds();
  const spans = ses.hardBars || []; // the hard bars practised: { song, text }
  const rows = [
    ...runs.map((run) => ['Play-along', runLine(run)]),
    ...spans.map((sp) => ['Hard bars', sp.song + ' · ' + sp.text]),
    ...(kinds.length ? kinds.map((k) => [k.name, kindLine(k)]) : [['Drills', 'no items']]),
    ['Best streak', String(ses.bestStreak)],
    ['Weakest', weak.length ? weak.map(([n, c]) => n + ' ×' + c).join(', ') : '–'],
  ];
  const date = new Date(now).toISOString().slice(0, 10);
  const held = heldShares(ses);
  const anyHeld = Object.keys(held).length > 0;
  const record = ses.results.length || runs.length || anyHeld
    ? { date, n: ses.results.length, acc: st.acc, rt: st.rt, levels: names, runs: timedRuns(runs), modes: modeFigures(), ...(anyHeld ? { held } : {}) }
    : null;
  const stored = otherSessions();
  const progress = progressData(record ? [...stored, record] : stored, songLevelName);
  const lines = [
    '### ' + date + ' — Trainer session (' + (names.length ? names.join('; ') : 'no items') + ')',
    '- ' + minutes + ' min · best streak ' + ses.bestStreak,
    ...kinds.map((k) => '- ' + k.name + ': ' + kindLine(k)),
    '- Weakest: ' + (weak.length ? weak.map(([n, c]) => n + ' (' + c + ' miss' + (c > 1 ? 'es' : '') + ')').join(', ') : 'none'),
    ...runs.map((run) => '- Play-along: ' + runLine(run)),
    ...spans.map((sp) => '- Hard bars: ' + sp.song + ' · ' + sp.text),
    ...trendLines(progress),
  ];
  return { rows, markdown: lines.map((l) => l + '\n').join(''), date, stats: st, names, record, progress };
}

/** Per song level whose bars the session played (both hands), the share of its bars that held lately. */
function heldShares(ses) {
  const out = {};
  for (const id of ses.barLevels || []) {
    const share = shareHeld(S.songBars && S.songBars[id]);
    if (share != null) out[id] = share;
  }
  return out;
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
    store('sessions');
  }
  const dlg = byId('summaryDlg');
  if (dlg && !dlg.open) {
    try { dlg.showModal(); } catch { /* no dialog support: the summary stays in place */ }
  }
}

// The "Your songs" dialog: paste or drop a chord chart, see it checked as it is typed, store, rename, export and delete charts.
//
// Every text of the player's reaches the page as text content or a field's
// value, never as markup.
import { S } from './state.js';
import { keyLabel } from './theory.js';
import { CHART_LIMITS } from './chartText.js';
import {
  userCharts, checkChartText, storeChartText, renameChart, deleteChart, chartTextOf, rereadUserCharts, rebuildSongLevels,
} from './userSongs.js';
import { LEVELS } from './levels.js';
import { setLevel, refreshLevelOptions } from './stats.js';

const byId = (id) => (typeof document === 'undefined' ? null : document.getElementById(id));
const ERRORS_SHOWN = 8;

function element(tag, cls, text) {
  const el = document.createElement(tag);
  if (cls) el.className = cls;
  if (text !== undefined) el.textContent = text;
  return el;
}

/** Writes the check line: a list of errors (style "bad") or one line of another style. */
function showCheck(lines, cls) {
  const box = byId('userChartCheck');
  if (!box) return;
  box.textContent = '';
  box.className = 'chartCheck ' + cls;
  const list = Array.isArray(lines) ? lines : [lines];
  for (const line of list.slice(0, ERRORS_SHOWN)) box.appendChild(element('div', '', line));
  if (list.length > ERRORS_SHOWN) box.appendChild(element('div', '', `… and ${list.length - ERRORS_SHOWN} more`));
}

function setStoreEnabled(on) {
  const b = byId('btnUserStore');
  if (b) b.disabled = !on;
}

const barsOf = (chart) => chart.sections.reduce((n, s) => {
  const src = s.like === undefined ? s : chart.sections.find((o) => o.name === s.like);
  return n + (src && src.bars ? src.bars.length : 0);
}, 0);

/** One line about a chart that reads cleanly. */
export function chartAbout(chart) {
  const metre = chart.beats + '/4';
  return `${chart.title} · ${chart.keyName || keyLabel(chart.key)} · ${chart.bpm} bpm · ${metre} · ${barsOf(chart)} bars`;
}

/** Checks the text in the box and says what is wrong, or that it can be stored. */
export function checkBox() {
  const box = byId('userChartText');
  const text = box ? box.value : '';
  if (!text.trim()) {
    showCheck('Paste or drop a chart above, or type one.', 'hint');
    setStoreEnabled(false);
    return null;
  }
  const { chart, errors } = checkChartText(text);
  if (!chart) {
    showCheck(errors, 'bad');
    setStoreEnabled(false);
    return null;
  }
  showCheck('Ready to store: ' + chartAbout(chart), 'ok');
  setStoreEnabled(true);
  return chart;
}

// The song level list after a change of the player's charts; `goTo` is a level to load.
function levelsChanged(goTo) {
  if (S.mode !== 'song') return;
  const ids = (LEVELS.song || []).map((l) => l.id);
  refreshLevelOptions();
  if (goTo) setLevel(goTo);
  else if (!S.level || !ids.includes(S.level.id)) setLevel(ids[0]);
}

function storeBox() {
  const box = byId('userChartText');
  if (!box) return;
  const res = storeChartText(box.value);
  if (res.errors) {
    showCheck(res.errors, 'bad');
    return;
  }
  box.value = '';
  setStoreEnabled(false);
  renderList();
  levelsChanged('s:' + res.id + ':' + Object.keys(res.chart.versions)[0]);
  showCheck(`Stored “${res.chart.title}”: four song levels added.`, 'ok');
}

function rename(id, input) {
  const res = renameChart(id, input.value);
  if (res.errors) {
    showCheck(res.errors, 'bad');
    return;
  }
  renderList();
  const current = S.level && S.level.song && S.level.song.id === id;
  levelsChanged(current ? S.level.id : null);
  showCheck(`Renamed to “${res.chart.title}”.`, 'ok');
}

function exportChart(id, title) {
  const text = chartTextOf(id);
  const box = byId('userChartText');
  if (text === null || !box) return;
  box.value = text;
  checkBox();
  try { box.focus(); box.select(); } catch { /* nothing to select in */ }
  try {
    const clip = globalThis.navigator && globalThis.navigator.clipboard;
    if (clip && clip.writeText) clip.writeText(text).catch(() => {});
  } catch { /* no clipboard: the text stays selected in the box */ }
  showCheck(`The text of “${title}” is in the box, selected, ready to copy.`, 'ok');
  setStoreEnabled(false);
}

function remove(id, title) {
  let ok = false;
  try { ok = globalThis.confirm(`Delete “${title}” and its best runs?`); } catch { ok = false; }
  if (!ok) return;
  const res = deleteChart(id);
  if (res.errors) {
    showCheck(res.errors, 'bad');
    return;
  }
  renderList();
  levelsChanged(null);
  showCheck(`Deleted “${title}”.`, 'ok');
}

/** The list of stored charts, each with its title field and its buttons. */
export function renderList() {
  const list = byId('userSongList');
  if (!list) return;
  list.textContent = '';
  const charts = userCharts();
  if (!charts.length) {
    list.appendChild(element('div', 'levelName', 'No charts of your own yet.'));
    return;
  }
  for (const chart of charts) {
    const row = element('div', 'userSong');
    const title = element('input', 'userTitle');
    title.type = 'text';
    title.value = chart.title;
    title.maxLength = CHART_LIMITS.title;
    title.setAttribute('aria-label', 'Title');
    row.appendChild(title);
    row.appendChild(element('span', 'levelName', `${barsOf(chart)} bars`));
    const buttons = [
      ['Rename', () => rename(chart.id, title)],
      ['Export', () => exportChart(chart.id, chart.title)],
      ['Delete', () => remove(chart.id, chart.title)],
    ];
    for (const [label, act] of buttons) {
      const b = element('button', 'small', label);
      b.addEventListener('click', act);
      row.appendChild(b);
    }
    row.dataset.id = chart.id;
    list.appendChild(row);
  }
}

/**
 * Another page of the trainer stored its charts (the `storage` event): take
 * them in and show them. The level being played stays until the player picks
 * another, even when its chart went, so no run is cut short from elsewhere.
 */
export function storedChartsChanged(e) {
  if (e && e.key !== null && e.key !== undefined && e.key !== 'kvt.userSongs') return;
  if (!rereadUserCharts()) return;
  rebuildSongLevels();
  renderList();
  if (S.mode === 'song') refreshLevelOptions();
}

export function openUserSongs() {
  const dlg = byId('userSongsDlg');
  if (!dlg) return;
  renderList();
  checkBox();
  if (!dlg.open) {
    try { dlg.showModal(); } catch { /* no dialog support */ }
  }
}

// A dropped file is read only when it can be a chart; a dropped text is taken as it is.
function dropped(e) {
  e.preventDefault();
  const box = byId('userChartText');
  const dt = e.dataTransfer;
  if (!box || !dt) return;
  const file = dt.files && dt.files[0];
  if (file) {
    if (file.size > CHART_LIMITS.chars * 4) {
      showCheck(`The file is too big for a chart: ${Math.round(file.size / 1024).toLocaleString('en')} KB (a chart has at most ${Math.round(CHART_LIMITS.chars / 1024)} KB)`, 'bad');
      setStoreEnabled(false);
      return;
    }
    file.text().then((text) => { box.value = text; checkBox(); }, () => showCheck('The file could not be read.', 'bad'));
    return;
  }
  const text = dt.getData('text/plain');
  if (text) {
    box.value = text;
    checkBox();
  }
}

export function bindUserSongs() {
  const on = (id, type, fn) => {
    const el = byId(id);
    if (el) el.addEventListener(type, fn);
  };
  on('btnUserSongs', 'click', openUserSongs);
  on('userChartText', 'input', checkBox);
  on('userChartText', 'dragover', (e) => e.preventDefault());
  on('userChartText', 'drop', dropped);
  on('btnUserStore', 'click', storeBox);
  try { globalThis.addEventListener('storage', storedChartsChanged); } catch { /* no window to listen on */ }
  on('btnUserClose', 'click', () => {
    const dlg = byId('userSongsDlg');
    if (dlg && dlg.open) dlg.close();
  });
}

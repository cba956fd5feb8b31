// The "Your songs" dialog: paste or drop a chord chart, see it checked as it is typed, store, rename, edit, export and delete charts; rename and delete pieces.
//
// Every text of the player's reaches the page as text content or a field's
// value, never as markup.
import { S } from '../core/state.js';
import { keyLabel } from '../core/theory.js';
import { CHART_LIMITS } from '../songs/chartText.js';
import {
  userChartEntries, checkChartText, storeChartText, replaceChartText, renameChart, deleteChart, chartTextOf,
  rereadUserCharts, rebuildSongLevels,
} from '../songs/userSongs.js';
import { LEVELS } from '../core/levels.js';
import { pieceEntries, pieceLine, renamePieceEntry, deletePieceEntry, PIECE_NAME_MAX } from '../songs/userPieces.js';
import { isPieceFile } from './pieceReaders.js';
import { setLevel, refreshLevelOptions } from '../practice/stats.js';
import { SONG } from '../songs/songclock.js';
import { songStop } from '../playalong/songs.js';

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
  showCheck((editing ? 'Ready to save: ' : 'Ready to store: ') + chartAbout(chart), 'ok');
  setStoreEnabled(true);
  return chart;
}

// What the box holds besides the player's typing: the stored text that Edit or
// Export put there (so a changed box is a draft), and the chart being edited.
// This module is their only owner.
let boxFrom = '';
let editing = null; // { id, title } of the stored chart the box is editing

const boxText = () => { const box = byId('userChartText'); return box ? box.value : ''; };
/** The box holds text the player typed or pasted and has not stored. */
const isDraft = () => boxText().trim() !== '' && boxText() !== boxFrom;

function fillBox(text) {
  const box = byId('userChartText');
  if (!box) return;
  box.value = text;
  boxFrom = text;
}

function setEditing(entry) {
  editing = entry ? { id: entry.id, title: entry.title } : null;
  const bar = byId('userEditing');
  if (bar) bar.hidden = !editing;
  const text = byId('userEditingText');
  if (text) text.textContent = editing ? `Editing “${editing.title}”: Save changes keeps its levels and best runs.` : '';
  const store = byId('btnUserStore');
  if (store) store.textContent = editing ? 'Save changes' : 'Store chart';
}

// The page's own confirmation, inside the dialog: a row with the question and two buttons.
let confirmed = null;
function askConfirm(question, yes, no, onYes) {
  const row = byId('userConfirm');
  if (!row) return;
  byId('userConfirmText').textContent = question;
  byId('btnUserConfirmYes').textContent = yes;
  byId('btnUserConfirmNo').textContent = no;
  confirmed = onYes;
  row.hidden = false;
  try { byId('btnUserConfirmNo').focus(); } catch { /* nothing to focus */ }
}
function answerConfirm(yes) {
  const row = byId('userConfirm');
  if (row) row.hidden = true;
  const act = confirmed;
  confirmed = null;
  if (yes && act) act();
}

// A run in progress is finished (and so recorded) before the level under it changes.
function finishRun() {
  if (S.mode === 'song' && SONG.running) songStop();
}
const playingChart = (id) => !!(S.level && S.level.song && S.level.song.id === id);

// The song level list after a change of the player's charts; `goTo` is a level to load.
function levelsChanged(goTo) {
  if (S.mode !== 'song') return;
  const ids = (LEVELS.song || []).map((l) => l.id);
  refreshLevelOptions();
  if (goTo) {
    finishRun();
    setLevel(goTo);
  } else if (!S.level || !ids.includes(S.level.id)) {
    finishRun();
    setLevel(ids[0]);
  }
}

// A stored chart's level is loaded in a task of its own: storing and loading
// each keep within a frame's budget, where both in one click would not.
function loadAfter(id) {
  finishRun();
  setTimeout(() => levelsChanged(id), 0);
}

function storeBox() {
  const box = byId('userChartText');
  if (!box) return;
  if (editing) {
    const { id, title } = editing;
    const res = replaceChartText(id, box.value);
    if (res.errors) {
      showCheck(res.errors, 'bad');
      return;
    }
    fillBox('');
    setEditing(null);
    setStoreEnabled(false);
    renderList();
    if (playingChart(id)) loadAfter(S.level.id);
    else levelsChanged(null);
    showCheck(`Saved “${res.chart.title}”${res.chart.title === title ? '' : ` (was “${title}”)`}: its levels and best runs are kept.`, 'ok');
    return;
  }
  const res = storeChartText(box.value);
  if (res.errors) {
    showCheck(res.errors, 'bad');
    return;
  }
  fillBox('');
  setStoreEnabled(false);
  renderList();
  loadAfter('s:' + res.id + ':' + Object.keys(res.chart.versions)[0]);
  showCheck(`Stored “${res.chart.title}”: four song levels added.`, 'ok');
}

function rename(id, input) {
  const res = renameChart(id, input.value);
  if (res.errors) {
    showCheck(res.errors, 'bad');
    return;
  }
  if (editing && editing.id === id) setEditing({ id, title: res.chart.title });
  renderList();
  levelsChanged(null); // the level being played stays: only its name in the list changes
  showCheck(`Renamed to “${res.chart.title}”.`, 'ok');
}

function startEdit(entry) {
  const text = chartTextOf(entry.id);
  if (text === null) return;
  fillBox(text);
  setEditing(entry);
  checkBox();
  try { byId('userChartText').focus(); } catch { /* nothing to focus */ }
}

function edit(entry) {
  if (isDraft() && !(editing && editing.id === entry.id)) {
    askConfirm(`The box holds a chart you have not stored. Put “${entry.title}” there to edit instead?`,
      'Edit it', 'Keep my draft', () => startEdit(entry));
    return;
  }
  startEdit(entry);
}

function exportChart(entry) {
  const text = chartTextOf(entry.id);
  const box = byId('userChartText');
  if (text === null || !box) return;
  let clip = null;
  try { clip = globalThis.navigator && globalThis.navigator.clipboard; } catch { clip = null; }
  const copy = () => (clip && clip.writeText ? clip.writeText(text) : Promise.reject(new Error('no clipboard')));
  if (isDraft()) {
    // the draft is the player's work: it stays, and the text goes to the clipboard only
    copy().then(
      () => showCheck(`The text of “${entry.title}” is copied to the clipboard; your draft stays in the box.`, 'ok'),
      () => showCheck(`Your draft in the box is not stored: store or clear it, then Export “${entry.title}” again.`, 'hint'));
    return;
  }
  fillBox(text);
  setEditing(null);
  checkBox();
  try { box.focus(); box.select(); } catch { /* nothing to select in */ }
  copy().catch(() => {}); // without a clipboard the text stays selected in the box
  showCheck(`The text of “${entry.title}” is in the box, selected, ready to copy.`, 'ok');
  setStoreEnabled(false);
}

function remove(entry) {
  askConfirm(`Delete “${entry.title}” and its best runs?`, 'Delete', 'Keep it', () => {
    if (playingChart(entry.id)) finishRun();
    const res = deleteChart(entry.id);
    if (res.errors) {
      showCheck(res.errors, 'bad');
      return;
    }
    if (editing && editing.id === entry.id) {
      setEditing(null);
      boxFrom = ''; // what was being edited is now a draft of its own
    }
    renderList();
    levelsChanged(null);
    showCheck(`Deleted “${entry.title}”.`, 'ok');
  });
}

const playingPiece = (id) => !!(S.level && S.level.pieceId === id);

async function renamePiece(entry, input) {
  const res = await renamePieceEntry(entry.id, input.value);
  if (res.errors) {
    showCheck(res.errors, 'bad');
    return;
  }
  rebuildSongLevels();
  renderList();
  levelsChanged(null); // the piece being played stays: only its name in the list changes
  showCheck(`Renamed to “${res.entry.name}”.`, 'ok');
}

function removePiece(entry) {
  askConfirm(`Delete “${entry.name}” with its runs and best runs?`, 'Delete', 'Keep it', async () => {
    if (playingPiece(entry.id)) finishRun();
    const res = await deletePieceEntry(entry.id);
    if (res.errors) {
      showCheck(res.errors, 'bad');
      return;
    }
    rebuildSongLevels();
    renderList();
    levelsChanged(null);
    showCheck(`Deleted “${entry.name}”.`, 'ok');
  });
}

/** The list of the player's pieces, each with its name field, its line and its buttons. */
function renderPieces() {
  const list = byId('userPieceList');
  if (!list) return;
  list.textContent = '';
  const entries = pieceEntries();
  if (!entries.length) {
    list.appendChild(element('div', 'levelName', 'No pieces yet: open a score, or drop its file on the page.'));
    return;
  }
  for (const entry of entries) {
    const row = element('div', 'userSong');
    row.dataset.piece = String(entry.id);
    const name = element('input', 'userTitle');
    name.type = 'text';
    name.value = entry.name;
    name.maxLength = PIECE_NAME_MAX;
    name.setAttribute('aria-label', 'Name');
    row.appendChild(name);
    const about = element('span', 'levelName pieceAbout', pieceLine({ ...entry, name: '' }));
    about.title = entry.file;
    row.appendChild(about);
    rowButtons(row, [['Rename', () => renamePiece(entry, name)], ['Delete', () => removePiece(entry)]]);
    list.appendChild(row);
  }
}

/** Writes a line in the dialog's check line when the dialog is open; returns whether it did. */
export function sayInDialog(text, cls) {
  const dlg = byId('userSongsDlg');
  if (!dlg || !dlg.open) return false;
  showCheck(text, cls);
  return true;
}

function rowButtons(row, buttons) {
  for (const [label, act] of buttons) {
    const b = element('button', 'small', label);
    b.addEventListener('click', act);
    row.appendChild(b);
  }
}

/**
 * The lists of stored charts and pieces, each with its title field and its
 * buttons; a chart that no longer reads shows its first error and can be
 * edited or deleted.
 */
export function renderList() {
  renderPieces();
  const list = byId('userSongList');
  if (!list) return;
  list.textContent = '';
  const entries = userChartEntries();
  if (!entries.length) {
    list.appendChild(element('div', 'levelName', 'No charts of your own yet.'));
    return;
  }
  for (const entry of entries) {
    const { chart } = entry;
    const row = element('div', chart ? 'userSong' : 'userSong broken');
    row.dataset.id = entry.id;
    if (!chart) {
      row.appendChild(element('span', 'userTitle', entry.title));
      row.appendChild(element('span', 'levelName', 'does not read'));
      rowButtons(row, [['Edit', () => edit(entry)], ['Delete', () => remove(entry)]]);
      row.appendChild(element('div', 'chartError', entry.errors[0] || 'The chart does not read'));
      list.appendChild(row);
      continue;
    }
    const title = element('input', 'userTitle');
    title.type = 'text';
    title.value = chart.title;
    title.maxLength = CHART_LIMITS.title;
    title.setAttribute('aria-label', 'Title');
    row.appendChild(title);
    row.appendChild(element('span', 'levelName', `${barsOf(chart)} bars`));
    rowButtons(row, [
      ['Rename', () => rename(chart.id, title)],
      ['Edit', () => edit(entry)],
      ['Export', () => exportChart(entry)],
      ['Delete', () => remove(entry)],
    ]);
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
  answerConfirm(false); // a question left open when the dialog closed is not asked again
  renderList();
  checkBox();
  if (!dlg.open) {
    try { dlg.showModal(); } catch { /* no dialog support */ }
  }
}

// A dropped file is read only when it can be a chart; a dropped text is taken as it is.
// A score's file is left to the page, which opens it as a piece.
function dropped(e) {
  const box = byId('userChartText');
  const dt = e.dataTransfer;
  const file = dt && dt.files && dt.files[0];
  if (isPieceFile(file)) return;
  e.preventDefault();
  if (!box || !dt) return;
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
  on('btnUserConfirmYes', 'click', () => answerConfirm(true));
  on('btnUserConfirmNo', 'click', () => answerConfirm(false));
  on('btnUserEditStop', 'click', () => {
    // an unchanged box goes with the editing; a changed one stays as a draft
    if (!isDraft()) fillBox('');
    boxFrom = '';
    setEditing(null);
    checkBox();
  });
  try { globalThis.addEventListener('storage', storedChartsChanged); } catch { /* no window to listen on */ }
  on('btnUserClose', 'click', () => {
    const dlg = byId('userSongsDlg');
    if (dlg && dlg.open) dlg.close();
  });
}

// Settings dialog, header toggles, first-run card, Reset, the summary's
// buttons and the Maximise button of the plug-in window.
import { S, HOST, store, clearStored, sendUi } from '../core/state.js';
import { HOST_TEXT } from '../core/hostName.js';
import { kbRange } from '../core/levels.js';
import { MODES, renderMirror } from '../drills/modes.js';
import { buildPiano, setPianoRange } from '../views/piano.js';
import { synth } from '../core/sound.js';
import { fillQueue, refresh } from '../drills/flow.js';
import { setLevel } from '../practice/stats.js';
import { redrawScore } from '../score/score.js';

const byId = (id) => (typeof document === 'undefined' ? null : document.getElementById(id));

/** The dialog's controls and the settings they edit, in dialog order. */
export const SETTING_FIELDS = [
  { id: 'sKeys', key: 'keyboardSize', kind: 'number' },
  { id: 'sOct', key: 'octaveNaming', kind: 'text' },
  { id: 'sHintWrong', key: 'hintAfterWrong', kind: 'number' },
  { id: 'sHintSec', key: 'hintAfterSec', kind: 'number' },
  { id: 'sGuided', key: 'guided', kind: 'number' },
  { id: 'sDelay', key: 'nextDelay', kind: 'number' },
  { id: 'sPreview', key: 'preview', kind: 'number' },
  { id: 'sLetters', key: 'staffLetters', kind: 'flag' },
  { id: 'sColours', key: 'colourNotes', kind: 'flag' },
  { id: 'sLearn', key: 'learnMode', kind: 'flag' },
  { id: 'sAnyOct', key: 'anyOctave', kind: 'flag' },
  { id: 'sRoot', key: 'requireRoot', kind: 'flag' },
  { id: 'sSplit', key: 'split', kind: 'number' },
  { id: 'sCh10', key: 'ignoreCh10', kind: 'flag' },
  { id: 'sSound', key: 'sound', kind: 'flag' },
];

export const RESET_QUESTION = 'Reset all progress and statistics?';

/** Sets the drawn piano to the range of the keyboard size and rebuilds it. */
export function setPianoForSize(size) {
  const [lo, hi] = kbRange(size);
  setPianoRange(lo, hi);
  buildPiano();
}

/** Reads one control the way the dialog stores it: as entered, never clamped. */
export function readControl(field, el) {
  if (field.kind === 'flag') return !!el.checked;
  if (field.kind === 'number') {
    const text = String(el.value ?? '').trim();
    return text === '' ? 0 : Number(text);
  }
  return el.value;
}

export function openSettings() {
  for (const f of SETTING_FIELDS) {
    const el = byId(f.id);
    if (!el) continue;
    if (f.kind === 'flag') el.checked = S.settings[f.key] === true;
    else el.value = S.settings[f.key] ?? '';
  }
  const row = byId('rowSound');
  if (row) row.style.display = HOST === 'plugin' ? 'none' : '';
  const hint = row && row.querySelector('small');
  if (hint) hint.textContent = HOST_TEXT.soundHint;
  const dlg = byId('settingsDlg');
  if (dlg && !dlg.open) {
    try { dlg.showModal(); } catch { /* no dialog support */ }
  }
}

export function applySettings() {
  const before = { ...S.settings };
  for (const f of SETTING_FIELDS) {
    const el = byId(f.id);
    if (el) S.settings[f.key] = readControl(f, el);
  }
  store('settings');
  const sizeChanged = before.keyboardSize !== S.settings.keyboardSize;
  const namingChanged = before.octaveNaming !== S.settings.octaveNaming;
  if (sizeChanged || namingChanged) {
    if (sizeChanged) setPianoForSize(S.settings.keyboardSize);
    else buildPiano();
    // The toggles may have changed in the same visit to the dialog.
    syncToggles();
    setLevel(S.level ? S.level.id : undefined);
    return;
  }
  if (before.preview !== S.settings.preview) fillQueue();
  redrawAll();
}

export function redrawAll() {
  syncToggles();
  if (S.mode === 'mirror') {
    renderMirror();
  } else if (S.mode === 'song') {
    redrawScore();
  } else if (S.item && MODES[S.mode]) {
    MODES[S.mode].render(S.item);
    if (S.hintShown) MODES[S.mode].hint(S.item);
  }
  refresh();
}

export function syncToggles() {
  const letters = byId('btnLetters');
  if (letters) letters.classList.toggle('on', !!S.settings.staffLetters);
  const colours = byId('btnColours');
  if (colours) colours.classList.toggle('on', !!S.settings.colourNotes);
}

/** Header toggle: flips one flag, stores the settings and redraws everything. */
export function toggleSetting(key) {
  S.settings[key] = !S.settings[key];
  store('settings');
  redrawAll();
}

export function resetProgress() {
  let ok = false;
  try { ok = window.confirm(RESET_QUESTION); } catch { ok = false; }
  if (!ok) return false;
  clearStored('stats');
  clearStored('sessions');
  setLevel(S.level ? S.level.id : undefined);
  return true;
}

export function copyMarkdown() {
  const box = byId('summaryMd');
  if (!box) return;
  box.focus?.();
  box.select();
  const text = box.value;
  const clip = typeof navigator !== 'undefined' ? navigator.clipboard : null;
  if (clip && typeof clip.writeText === 'function') {
    try { Promise.resolve(clip.writeText(text)).catch(() => {}); } catch { /* ignored */ }
  } else {
    try { document.execCommand('copy'); } catch { /* ignored */ }
  }
}

export function toggleMaximise() {
  S.maximised = !S.maximised;
  // the word alone changes: a narrow header shows the sign without it
  const word = byId('btnMaxWord');
  if (word) word.textContent = S.maximised ? 'Restore' : 'Maximise';
  sendUi({ type: S.maximised ? 'maximise' : 'restore' });
}

/** The first-run card's "Start practising". */
export function startPractising() {
  const menu = byId('ovKeys');
  const size = Number(menu ? menu.value : S.settings.keyboardSize);
  S.settings.keyboardSize = size;
  store('settings');
  setPianoForSize(size);
  if (HOST === 'browser') {
    try { synth.ensure(); } catch { /* no audio: practice goes on silently */ }
  }
  const overlay = byId('overlay');
  if (overlay) overlay.remove();
  setLevel(S.level ? S.level.id : undefined);
}

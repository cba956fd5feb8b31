// Start-up: the entry point of the page's script.
import { S, HOST, log, newSession, save, loadStored, storedMode, takeStored } from '../core/state.js';
import { renderMirror } from '../drills/modes.js';
import { initMidi, kbdHint } from './midi.js';
import { showHint, skipItem, refresh } from '../drills/flow.js';
import { watchFeedbackRoom } from '../views/feedback.js';
import {
  setMode, setLevel, endSession, updateStats, goNextLevel, refreshLevelOptions, checkLevelUp,
} from '../practice/stats.js';
import {
  openSettings, applySettings, syncToggles, toggleSetting, resetProgress, copyMarkdown,
  toggleMaximise, startPractising, setPianoForSize,
} from './settings.js';
import { bindSongControls, SONG } from '../playalong/songs.js';
import { rebuildSongLevels } from '../songs/userSongs.js';
import { bindUserSongs } from './userSongsDialog.js';
import { bindPieceFiles } from './pieceFiles.js';
import { watchScoreSize, SCORE } from '../score/score.js';

const byId = (id) => document.getElementById(id);

// Each start-up step leaves a performance mark, so its cost can be read back
// from inside the plug-in as well as in a browser.
function mark(step) {
  try { performance.mark('boot: ' + step); } catch { /* no performance marks */ }
}

function on(id, type, fn) {
  const el = byId(id);
  if (el) el.addEventListener(type, fn);
}

/**
 * Another page of the trainer stored its records (the `storage` event comes
 * only from other pages): they are taken into S, and the level menu, mastery
 * bar and level-up banner show them.
 */
function storedElsewhere(e) {
  if (!takeStored(e ? e.key : null).length) return;
  refreshLevelOptions();
  checkLevelUp();
}

function closeDialog(id) {
  const dlg = byId(id);
  if (dlg && dlg.open) dlg.close();
}

export function boot() {
  mark('start');
  // 1. Stored state: settings and song settings merged over their defaults.
  const { firstRun } = loadStored();

  mark('stored state');
  // 2-3. Song levels (the built-in charts, then the player's) and the song card.
  rebuildSongLevels();
  bindSongControls();
  bindUserSongs();
  bindPieceFiles(); // the stored pieces join the song levels when the storage has read them
  try { window.addEventListener('storage', storedElsewhere); } catch { /* no window to listen on */ }
  watchScoreSize();
  watchFeedbackRoom();

  mark('song levels');
  // 4-5. (whether this is a first run came with the stored settings)
  newSession();

  mark('session');
  // 6. The piano for the keyboard size.
  setPianoForSize(S.settings.keyboardSize);

  mark('piano');
  // 7.
  const hint = byId('kbdHint');
  const hintText = kbdHint();
  if (hint && typeof hintText === 'string') hint.textContent = hintText;

  // 8. Element handlers.
  const tabs = byId('tabs');
  const tabButtons = tabs ? [...tabs.querySelectorAll('[data-mode]')] : [];
  for (const b of tabButtons) b.addEventListener('click', () => setMode(b.dataset.mode));
  on('levelSelect', 'change', (e) => setLevel(e.target.value));
  on('btnLevelUp', 'click', goNextLevel);
  on('btnHint', 'click', () => showHint(true));
  on('btnSkip', 'click', () => skipItem());
  on('btnEnd', 'click', () => endSession());
  on('btnSettings', 'click', openSettings);
  on('btnSettingsClose', 'click', () => { applySettings(); closeDialog('settingsDlg'); });
  on('btnReset', 'click', resetProgress);
  on('btnContinue', 'click', () => closeDialog('summaryDlg'));
  on('btnNewSession', 'click', () => {
    newSession();
    closeDialog('summaryDlg');
    updateStats();
    setLevel(S.level ? S.level.id : undefined);
  });
  on('btnCopyMd', 'click', copyMarkdown);
  on('midiReconnect', 'click', () => initMidi());
  on('btnLetters', 'click', () => toggleSetting('staffLetters'));
  on('btnColours', 'click', () => toggleSetting('colourNotes'));

  mark('handlers');
  // 9.
  syncToggles();

  // 10. Maximise only inside the plug-in.
  if (HOST === 'plugin') {
    const max = byId('btnMax');
    if (max) {
      max.hidden = false;
      max.style.display = 'inline-block';
      max.addEventListener('click', toggleMaximise);
    }
  }

  // 11-12. First-run card.
  const ovKeys = byId('ovKeys');
  if (ovKeys) ovKeys.value = String(S.settings.keyboardSize);
  on('btnStart', 'click', startPractising);
  if (HOST === 'plugin' && !firstRun) {
    const overlay = byId('overlay');
    if (overlay) overlay.remove();
  }

  mark('first-run card');
  // 13. The music font.
  try {
    document.fonts.load('40px Bravura').then((faces) => {
      S.useBravura = faces.length > 0;
      refresh();
      if (S.mode === 'mirror') renderMirror();
    }, () => { S.useBravura = false; });
  } catch { S.useBravura = false; }
  mark('font requested');

  // 14.
  initMidi();
  mark('note input');

  // 15-16. The stored mode; clicking a tab from now on also stores it.
  setMode(storedMode());
  for (const b of tabButtons) b.addEventListener('click', () => save('mode', b.dataset.mode));

  mark('first item');
  // 17-18.
  updateStats();
  log('Vantorel Trainer ready (' + HOST + ')');
  mark('ready');
}

window.S = S;
window.SONG = SONG; // read by the plug-in's end-to-end tests, as S is
window.SCORE = SCORE; // the score's layout, read by the tests that click its bars
boot();

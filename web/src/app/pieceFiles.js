// Opening pieces from files: the file chooser behind "Open a piece…", a file dropped anywhere on the page, the readers by kind of file, and the stored pieces read at start-up and when another page changed them.
//
// A file goes through one path however it came: its size and kind checked,
// its bytes read by the reader for its kind, its level loaded under the id the
// storage gives next, and the piece kept (core/pieceStore.js through
// songs/userPieces.js) once its first page has been painted. Whatever fails gives one
// line, "Could not open “{file}”: {reason}.", and changes nothing stored.
import { S, save } from '../core/state.js';
import { pieceLevelId, pieceIdOf, LEVELS } from '../core/levels.js';
import { watchStoredPieces } from '../core/pieceStore.js';
import { setFeedback } from '../views/feedback.js';
import { holdPiece, rereadPieces, couldNotOpen } from '../songs/userPieces.js';
import { rebuildSongLevels } from '../songs/userSongs.js';
import { SONG } from '../songs/songclock.js';
import { setMode, setLevel, refreshLevelOptions } from '../practice/stats.js';
import { songStop } from '../playalong/songs.js';
import { afterPaint } from '../score/score.js';
import { pieceAbout } from '../pieces/pieceAbout.js';
import { refusal, readerFor, acceptList, warmReaders } from './pieceReaders.js';
import { sayInDialog, renderList } from './userSongsDialog.js';

/** A line for the player: in the "Your songs" dialog while it is open, else on the feedback line. */
function say(text, cls) {
  if (!sayInDialog(text, cls)) setFeedback(text, cls);
}

// A run in progress is finished (and so recorded) before the level under it changes.
function finishRun() {
  if (S.mode === 'song' && SONG.running) songStop();
}

/** Shows a song level, in Songs mode: from another mode the level is the one the mode opens on. */
function showLevel(id) {
  finishRun();
  if (S.mode === 'song') {
    refreshLevelOptions();
    setLevel(id);
    return;
  }
  S.lastLevels = { ...(S.lastLevels || {}), song: id };
  setMode('song');
  save('mode', 'song');
}

let opening = Promise.resolve(); // files are opened one after another, in the order they came

/**
 * Opens a file as a piece: read, kept and loaded, or refused with one line.
 * Resolves to { entry, stored } or { error }.
 */
export function openPieceFile(file) {
  const next = opening.then(() => openOne(file));
  opening = next.catch(() => {}); // the next file waits for this one, however it went
  return next;
}

// A fault past the reader (in loading the level) is the page's own: it is reported as any uncaught error is.
function reportFault(e) {
  if (typeof globalThis.reportError === 'function') globalThis.reportError(e);
  else setTimeout(() => { throw e; }, 0);
}

async function openOne(file) {
  const name = file && typeof file.name === 'string' && file.name ? file.name : 'the file';
  const refused = refusal(name, file.size);
  if (refused) {
    say(refused, 'bad');
    return { error: refused };
  }
  let result;
  try {
    const bytes = new Uint8Array(await file.arrayBuffer());
    result = await readerFor(name).read(name, bytes); // the reader's own scanner: a big score's DOM would cost most of the time to open it
  } catch (e) {
    result = { error: couldNotOpen(name, e && e.message ? e.message : 'the file could not be read') };
  }
  if (!result || !result.piece) {
    const error = result && result.error ? result.error : couldNotOpen(name, 'the file holds no piece');
    say(error, 'bad');
    return { error };
  }
  // shown under the id the storage will give it, and stored once its first page has been painted:
  // copying a big piece into the storage takes as long as drawing that page
  const held = await holdPiece({ file: name, piece: result.piece, about: pieceAbout(result.piece) });
  rebuildSongLevels();
  renderList();
  showLevel(pieceLevelId(held.entry.id));
  await new Promise((painted) => afterPaint(painted));
  const { entry, stored } = await held.keep();
  if (entry.id !== held.entry.id) {
    // another page took the id meanwhile, or the storage would not keep the piece
    const shown = S.mode === 'song' && S.level && S.level.id === pieceLevelId(held.entry.id);
    rebuildSongLevels();
    renderList();
    if (shown) showLevel(pieceLevelId(entry.id));
  }
  say(stored
    ? `Opened “${entry.name}”: it is kept under Your pieces.`
    : `Opened “${entry.name}” for now: the page's storage would not keep it, so it goes when the page is closed.`, stored ? 'ok' : 'hint');
  return { entry, stored };
}

// ---- the chooser and dropped files -------------------------------------------------

const byId = (id) => (typeof document === 'undefined' ? null : document.getElementById(id));

const hasFiles = (e) => !!(e.dataTransfer && [...(e.dataTransfer.types || [])].includes('Files'));

/** A file dropped anywhere on the page opens as a piece; one the chart box took stays a chart. */
function dropped(e) {
  if (e.defaultPrevented || !hasFiles(e)) return;
  e.preventDefault(); // a file dropped on the page is never opened in its place
  const file = e.dataTransfer.files && e.dataTransfer.files[0];
  if (file) openPieceFile(file).catch(reportFault);
}

/**
 * A file dropped on the plug-in's window, as the plug-in hands it over
 * ("pieceFile": its name, its size, and its bytes in base64 when the file is
 * small enough to be a piece), in the shape the opener reads a File in; null
 * for a message that is no such thing.
 */
export function droppedFileFrom(message) {
  if (!message || typeof message !== 'object' || typeof message.name !== 'string') return null;
  const name = message.name.slice(0, 255) || 'the file';
  const bytes = typeof message.bytes === 'string' ? message.bytes : null;
  const size = Number.isFinite(message.size) && message.size >= 0 ? message.size : 0;
  return {
    name,
    size,
    async arrayBuffer() {
      let raw;
      try {
        raw = bytes == null ? null : atob(bytes);
      } catch {
        raw = null;
      }
      if (raw == null) throw new Error('the file could not be read');
      const out = new Uint8Array(raw.length);
      for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
      return out.buffer;
    },
  };
}

// ---- pieces stored by this page before, and by others ------------------------------

/**
 * Reads the stored pieces into the song levels. At start-up, the level the
 * player left in Songs mode may be a piece, which joins the list only now:
 * Songs mode opened on its first level for want of it, and the piece is
 * loaded in its place, unless the player has moved on or chosen a level meanwhile.
 */
async function takeStoredPieces(wanted = null, chosenMeanwhile = () => false) {
  if (!(await rereadPieces())) return;
  const first = (LEVELS.song || [])[0];
  const standIn = S.mode === 'song' && !!first && S.level === first && !SONG.running && !chosenMeanwhile();
  rebuildSongLevels();
  renderList();
  if (S.mode !== 'song') return;
  refreshLevelOptions();
  if (wanted != null && standIn && LEVELS.song.some((l) => l.id === wanted)) setLevel(wanted);
}

export function bindPieceFiles() {
  const input = byId('songFile');
  if (input) {
    input.accept = acceptList();
    input.addEventListener('change', () => {
      const file = input.files && input.files[0];
      input.value = ''; // the same file can be chosen again
      if (file) openPieceFile(file).catch(reportFault);
    });
  }
  for (const id of ['btnSongOpen', 'btnUserOpen']) {
    const b = byId(id);
    if (b && input) b.addEventListener('click', () => { input.click(); warmReaders(); });
  }
  try {
    globalThis.addEventListener('dragover', (e) => {
      if (!hasFiles(e)) return;
      warmReaders();
      e.preventDefault();
      e.dataTransfer.dropEffect = 'copy';
    });
    globalThis.addEventListener('drop', dropped);
  } catch { /* no window to listen on */ }
  try {
    // inside the plug-in, a file dropped on its window comes from the plug-in
    globalThis.__JUCE__.backend.addEventListener('pieceFile', (message) => {
      const file = droppedFileFrom(message);
      if (file) openPieceFile(file).catch(reportFault);
    });
  } catch { /* no plug-in to listen to */ }
  watchStoredPieces(() => takeStoredPieces());
  // the level stored for Songs mode, as it is before the mode opens on another for want of the piece
  const stored = S.lastLevels ? S.lastLevels.song : null;
  // a level the player chose while the pieces were read stays, even the first one
  let chosen = false;
  byId('levelSelect')?.addEventListener('change', () => { chosen = true; }, { once: true });
  takeStoredPieces(pieceIdOf(stored) != null ? stored : null, () => chosen);
}

// Note input: the plug-in bridge, Web MIDI and the computer keyboard.
//
// Every note, whatever its source, goes through noteOn/noteOff: it is put into
// (or taken out of) S.held first, then sounded, then the piano's range is
// checked, and only then does the current mode's consumer see it.
import { S, HOST } from '../core/state.js';
import { HOST_TEXT } from '../core/hostName.js';
import { synth } from '../core/sound.js';
import { ensurePianoRange, paintPiano } from '../views/piano.js';
import { MODES, renderMirror } from '../drills/modes.js';
import { refresh, redraw, withOneRedraw, nextItem, showHint, skipItem, takeVerdict } from '../drills/flow.js';
import { endSession } from '../practice/stats.js';
import { SONG, GUIDE, songNote, songPlay, songRestart, songTransport } from '../playalong/songs.js';
import { clockNow } from '../songs/songclock.js';

/** Physical key code → semitones above the computer keyboard's octave. */
export const PC_KEYS = Object.freeze({
  KeyA: 0, KeyW: 1, KeyS: 2, KeyE: 3, KeyD: 4, KeyF: 5, KeyT: 6, KeyG: 7, KeyY: 8,
  KeyH: 9, KeyU: 10, KeyJ: 11, KeyK: 12, KeyO: 13, KeyL: 14, KeyP: 15, Semicolon: 16,
});

export const MIDI_TEXT = Object.freeze({
  plugin: HOST_TEXT.midi,
  unavailable: 'Web MIDI not available — use Chrome/Edge, or use the computer keyboard',
  noPorts: HOST_TEXT.noPorts,
});

export const deniedText = (err) =>
  'MIDI permission denied (' + (err && err.message !== undefined ? err.message : String(err))
  + ') — allow MIDI in the address bar and Reconnect';

const KBD_HINT = {
  plugin: 'Space = show me (Songs: play/stop) · Enter = skip (Songs: restart) · Esc = end session',
  browser: 'Computer keyboard: A–K = C4–C5 (W E T Y U = black keys), Z/X = octave · '
    + 'Space = show me (Songs: play/stop) · Enter = skip (Songs: restart) · Esc = end session',
};

/** The keyboard hint line's text for the host; also written into the line "kbdHint" when it exists. */
export function kbdHint(host = HOST) {
  const text = KBD_HINT[host === 'plugin' ? 'plugin' : 'browser'];
  const el = typeof document !== 'undefined' ? document.getElementById('kbdHint') : null;
  if (el) el.textContent = text;
  return text;
}

const isNote = (n) => Number.isInteger(n) && n >= 0 && n <= 127;

function drawMirror() {
  renderMirror();
  paintPiano();
}
const now = () => performance.now();

// ---- the two entry points ----------------------------------------------------

export function noteOn(n, vel, tClock) {
  if (!isNote(n)) return;
  const tPerf = now();
  const rec = { tPerf, tClock: typeof tClock === 'number' && Number.isFinite(tClock) ? tClock : tPerf };
  S.held.set(n, rec);
  synth.on(n, vel);
  ensurePianoRange(n);
  if (S.mode === 'mirror') {
    redraw(drawMirror);
    return;
  }
  if (S.mode === 'song') {
    GUIDE.velEma = 0.6 * GUIDE.velEma + 0.4 * vel;
    GUIDE.lastUser = now();
    songNote(n, true, rec.tClock);
    refresh();
    return;
  }
  const mode = MODES[S.mode];
  if (S.item && !S.awaitingRelease && mode) takeVerdict(mode.onNote(n, true));
  refresh();
}

export function noteOff(n, tClock) { // the time is accepted for symmetry; nothing reads it
  if (!isNote(n)) return;
  S.held.delete(n);
  S.badHeld.delete(n);
  synth.off(n);
  if (S.mode === 'mirror') {
    redraw(drawMirror);
    return;
  }
  if (S.mode === 'song') {
    songNote(n, false);
    refresh();
    return;
  }
  if (S.awaitingRelease) {
    if (S.held.size === 0) {
      S.awaitingRelease = false;
      clearTimeout(S.advanceTimer);
      S.advanceTimer = setTimeout(nextItem, S.settings.nextDelay);
    }
    refresh();
    return;
  }
  const mode = MODES[S.mode];
  if (S.item && mode) takeVerdict(mode.onNote(n, false));
  refresh();
}

// ---- the plug-in -------------------------------------------------------------

/** One "midi" batch from the plug-in, judged note by note in order and drawn once. */
export function onPluginMidi(events) {
  if (!Array.isArray(events)) return;
  withOneRedraw(() => {
    for (const ev of events) {
      if (!ev || typeof ev !== 'object' || !isNote(ev.n)) continue;
      if (ev.ch === 10 && S.settings.ignoreCh10) continue;
      if (ev.on === true) {
        if (typeof ev.v === 'number' && ev.v > 0) noteOn(ev.n, ev.v, ev.t);
      } else {
        noteOff(ev.n, ev.t);
      }
    }
  });
}

/** One "transport" snapshot from the plug-in, kept for the song clock. */
export function onPluginTransport(snap) {
  if (!snap || typeof snap !== 'object' || Array.isArray(snap)) return;
  if (!SONG.transport || typeof SONG.transport !== 'object') SONG.transport = {};
  const tr = SONG.transport;
  const was = { playing: tr.playing, ppq: tr.ppq };
  Object.assign(tr, snap);
  tr.perfAt = now();
  tr.seen = true;
  if (S.mode === 'song') songTransport(was);
}

let pluginListening = false;

function listenToPlugin() {
  if (pluginListening) return;
  try {
    const backend = globalThis.__JUCE__.backend;
    backend.addEventListener('transport', onPluginTransport);
    backend.addEventListener('midi', onPluginMidi);
    pluginListening = true;
  } catch {
    // no bridge to listen to
  }
}

// ---- Web MIDI ----------------------------------------------------------------

/** The MIDI status in the header dot and text, and on the first-run card while it exists. */
export function setMidiStatus(ok, text) {
  if (typeof document === 'undefined') return;
  const dot = document.getElementById('midiDot');
  if (dot) dot.className = ok ? 'dot ok' : 'dot';
  const label = document.getElementById('midiText');
  if (label) label.textContent = text;
  if (dot?.parentElement) dot.parentElement.title = text; // a narrow header shows the dot alone
  const card = document.getElementById('overlayStatus');
  if (card) card.textContent = text;
  const btn = document.getElementById('midiReconnect');
  if (btn) btn.style.display = !ok && HOST === 'browser' ? 'inline-block' : 'none';
}

export function initMidi() {
  if (HOST === 'plugin') {
    listenToPlugin();
    setMidiStatus(true, MIDI_TEXT.plugin);
    return;
  }
  const nav = globalThis.navigator;
  if (!nav || typeof nav.requestMIDIAccess !== 'function') {
    setMidiStatus(false, MIDI_TEXT.unavailable);
    return;
  }
  const refused = (err) => setMidiStatus(false, deniedText(err));
  let request;
  try {
    request = nav.requestMIDIAccess({ sysex: false });
  } catch (err) {
    refused(err);
    return;
  }
  Promise.resolve(request).then((access) => {
    bindInputs(access);
    access.onstatechange = () => bindInputs(access);
  }).catch(refused);
}

/** Port names that belong to a keyboard's control surface or DAW port, not its keys. */
export const CONTROL_PORT = /incontrol|daw|control/i;

/** The input ports to listen to: all but control ports, or all when only control ports exist. */
export function choosePorts(ports) {
  const keys = ports.filter((p) => !CONTROL_PORT.test(String(p.name ?? '')));
  return keys.length ? keys : ports.slice();
}

export function bindInputs(access) {
  const all = [];
  access.inputs.forEach((port) => all.push(port));
  const kept = choosePorts(all);
  for (const p of S.midiInputs) p.onmidimessage = null;
  for (const p of all) p.onmidimessage = null;
  for (const p of kept) p.onmidimessage = onMidiMessage;
  S.midiInputs = kept;
  if (kept.length) setMidiStatus(true, 'MIDI: ' + kept.map((p) => p.name).join(', '));
  else setMidiStatus(false, MIDI_TEXT.noPorts);
}

/**
 * Decodes the first three bytes of a MIDI message: { on, n, vel, ch } for a
 * note-on or note-off, null for anything else (short messages, controllers,
 * system messages, channel 10 while it is ignored).
 */
export function decodeMidi(data, ignoreCh10) {
  if (!data || !(data.length >= 3)) return null;
  const status = data[0];
  const n = data[1];
  const vel = data[2];
  const cmd = status & 0xf0;
  const ch = (status & 0x0f) + 1;
  if (ignoreCh10 && ch === 10) return null;
  if (cmd === 0x90 && vel > 0) return { on: true, n, vel, ch };
  if (cmd === 0x80 || cmd === 0x90) return { on: false, n, vel, ch };
  return null;
}

export function onMidiMessage(event) {
  const msg = decodeMidi(event && event.data, S.settings.ignoreCh10);
  if (!msg) return;
  const t = event.timeStamp;
  if (msg.on) noteOn(msg.n, msg.vel, t);
  else noteOff(msg.n, t);
}

// ---- the computer keyboard ---------------------------------------------------

/** The computer keyboard's octave (the note of the A key) and the notes its keys started. */
export const pcKeys = { octave: 60, down: new Map() };

const FORM_TAGS = new Set(['INPUT', 'SELECT', 'TEXTAREA']);

function dialogOpen() {
  return typeof document !== 'undefined' && !!document.querySelector('dialog[open]');
}

export function onKeyDown(e) {
  const tag = e.target && e.target.tagName;
  if (tag && FORM_TAGS.has(String(tag).toUpperCase())) return;
  if (dialogOpen()) return;
  if (e.code === 'Space' || e.key === ' ') {
    e.preventDefault();
    if (S.mode === 'song') songPlay();
    else showHint(true);
    return;
  }
  if (e.key === 'Enter') {
    e.preventDefault();
    if (S.mode === 'song') songRestart();
    else skipItem();
    return;
  }
  if (e.key === 'Escape') {
    // Without this the same key press closes the summary dialog it just opened.
    e.preventDefault();
    endSession();
    return;
  }
  if (e.code === 'KeyZ') {
    pcKeys.octave = Math.max(24, pcKeys.octave - 12);
    return;
  }
  if (e.code === 'KeyX') {
    pcKeys.octave = Math.min(96, pcKeys.octave + 12);
    return;
  }
  if (e.repeat || !Object.prototype.hasOwnProperty.call(PC_KEYS, e.code)) return;
  const note = pcKeys.octave + PC_KEYS[e.code];
  pcKeys.down.set(e.code, note);
  // Stamped on the clock the song is judged on: inside the plug-in that is the plug-in's.
  noteOn(note, 90, clockNow());
}

export function onKeyUp(e) {
  if (!pcKeys.down.has(e.code)) return;
  const note = pcKeys.down.get(e.code);
  pcKeys.down.delete(e.code);
  noteOff(note, clockNow());
}

let keysInstalled = false;

/** Puts the key handlers on the window (once). */
export function installKeys(target = globalThis.window) {
  if (keysInstalled || !target || typeof target.addEventListener !== 'function') return;
  target.addEventListener('keydown', onKeyDown);
  target.addEventListener('keyup', onKeyUp);
  keysInstalled = true;
}

// The computer keyboard plays from the moment the script has loaded.
installKeys();

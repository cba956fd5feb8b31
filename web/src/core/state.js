// Practice state, settings and storage.
//
// One record, S, holds everything the page knows for as long as it is open.
// Settings and progress persist in local storage under "kvt." keys as JSON.

/**
 * Where the page runs: "plugin" inside the plug-in's web view, "browser" otherwise.
 * The plug-in puts { host: ["plugin"] } into the bridge's initialisation data
 * before any script runs; anything else, or any failure to read it, is a browser.
 */
export function detectHost(root = globalThis) {
  try {
    let v = root.__JUCE__.initialisationData.host;
    if (Array.isArray(v)) v = v[0];
    return v === 'plugin' ? 'plugin' : 'browser';
  } catch {
    return 'browser';
  }
}

export const HOST = detectHost();

const IN_PLUGIN = HOST === 'plugin';

/** The player's settings as they are before anything is stored. */
export const DEFAULT_SETTINGS = Object.freeze({
  keyboardSize: 49,
  octaveNaming: 'standard',
  hintAfterWrong: 2,
  hintAfterSec: 8,
  guided: 1,
  learnMode: false,
  anyOctave: false,
  requireRoot: false,
  split: 60,
  ignoreCh10: true,
  sound: !IN_PLUGIN,
  staffLetters: false,
  colourNotes: false,
  nextDelay: 250,
  preview: 4,
});

/** The play-along's settings as they are before anything is stored. */
export const DEFAULT_SONG = Object.freeze({
  tempo: 100,
  metronome: !IN_PLUGIN,
  follow: IN_PLUGIN,
  loop: false,
  view: 'full',
  barsPerLine: 0,
  fingering: true,
  keys: true,
  guide: false,
  guideVol: 60,
  guideDuck: true,
  wait: false, // wait mode: the page clock holds at each hit until it is played
  speedUp: 0, // percent the tempo rises after a clean loop pass: 0 (off), 2, 5 or 10
  hands: 'both', // the hand the player plays: "both", "right" or "left" (the other is played for them)
});

/** The modes a stored "kvt.mode" may name. */
export const MODE_NAMES = Object.freeze(['read', 'chord', 'hands', 'song', 'mirror']);

export const S = {
  settings: { ...DEFAULT_SETTINGS },
  stats: {},
  sessions: [],
  lastLevels: {},
  mode: 'read',
  level: null,
  items: [],
  item: null,
  held: new Map(),
  badHeld: new Set(),
  okKeys: new Set(),
  hintKeys: new Set(),
  shownAt: 0,
  wrongCount: 0,
  hintShown: false,
  guided: false,
  hintTimer: null,
  awaitingRelease: false,
  advanceTimer: null,
  recent: [],
  due: [],
  lastId: null,
  seq: { i: 0, k: 0 },
  queue: [],
  lastWrong: null,
  maximised: false,
  session: null,
  useBravura: false,
  midiInputs: [],
  flashTimer: null,
  song: { ...DEFAULT_SONG },
  songBest: {},
  userSongs: {},
  songKeys: {}, // chart id → the major key it is played in (songs/songKeys.js)
};

// ---- storage ---------------------------------------------------------------

const PREFIX = 'kvt.';

// Keys whose stored text could not be read. Writing one of them would replace
// progress we never saw, so their writes are held back until a read succeeds.
const unreadable = new Set();

function storage() {
  return globalThis.localStorage; // may itself throw when storage is blocked
}

/** The value stored under "kvt." + name, or the fallback when there is none or it cannot be had. */
export function load(name, fallback) {
  let text;
  try {
    text = storage().getItem(PREFIX + name);
    unreadable.delete(name);
  } catch {
    unreadable.add(name);
    return fallback;
  }
  if (text === null || text === undefined || text === '') return fallback;
  try {
    return JSON.parse(text);
  } catch {
    return fallback;
  }
}

/**
 * Stores the value as JSON under "kvt." + name. Returns whether it was stored;
 * most callers ignore a failure, and the practice goes on in memory.
 */
export function save(name, value) {
  if (unreadable.has(name)) return false;
  try {
    const text = JSON.stringify(value);
    if (text === undefined) return false;
    storage().setItem(PREFIX + name, text);
    return true;
  } catch {
    return false; // storage full or unavailable
  }
}

/** Sends one "ui" message to the plug-in; does nothing in a browser or when the bridge fails. */
export function sendUi(message) {
  if (HOST !== 'plugin') return;
  try {
    globalThis.__JUCE__.backend.emitEvent('ui', message);
  } catch {
    // the plug-in is gone or the bridge broke: nothing to do
  }
}

export function log(message) {
  console.log(message);
  sendUi({ type: 'log', msg: String(message) });
}

export function newSession() {
  S.session = { start: Date.now(), results: [], songRuns: [], streak: 0, bestStreak: 0 };
  return S.session;
}

/** A setting read as a number; anything unreadable counts as 0. */
export function num(v) {
  const n = Number(v);
  return Number.isFinite(n) ? n : 0;
}

// ---- reading stored data at start-up ---------------------------------------

const isMap = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const isNum = (v) => typeof v === 'number' && Number.isFinite(v);

/**
 * A stored record laid field by field over its defaults: a stored field of the
 * defaults' type replaces the default, a field of another type keeps the default,
 * fields the defaults do not know stay as stored (they are written back with it).
 * Anything that is not a map counts as nothing stored.
 */
export function mergeOver(defaults, stored) {
  const out = { ...defaults };
  if (!isMap(stored)) return out;
  for (const k of Object.keys(stored)) {
    if (k === '__proto__') continue;
    const v = stored[k];
    if (!Object.prototype.hasOwnProperty.call(defaults, k)) out[k] = v;
    else if (typeof v === typeof defaults[k] && (typeof v !== 'number' || isNum(v))) out[k] = v;
  }
  return out;
}

const STAT_NUMBERS = ['seen', 'wrong', 'hint', 'first', 'last'];

/** Item statistics with every entry usable: non-records dropped, bad fields zeroed. */
export function cleanStats(stored) {
  const out = {};
  if (!isMap(stored)) return out;
  for (const [id, rec] of Object.entries(stored)) {
    if (id === '__proto__' || !isMap(rec)) continue;
    const r = { ...rec };
    for (const f of STAT_NUMBERS) if (!isNum(r[f])) r[f] = 0;
    r.rts = Array.isArray(r.rts) ? r.rts.filter(isNum) : [];
    out[id] = r;
  }
  return out;
}

function cleanMapOf(stored, keep) {
  const out = {};
  if (!isMap(stored)) return out;
  for (const [k, v] of Object.entries(stored)) if (k !== '__proto__' && keep(v)) out[k] = v;
  return out;
}

/** The player's charts as stored now: chart id → chart text, other entries left out. */
export function storedUserSongs() {
  return cleanMapOf(load('userSongs', {}), (v) => typeof v === 'string');
}

/**
 * Start-up reading of everything stored, into S. Each key that holds the wrong
 * shape counts as absent; the others are kept. Returns whether this is a first run
 * (no usable settings record stored).
 */
export function loadStored() {
  const settings = load('settings', null);
  const firstRun = !isMap(settings);
  replaceContents(S.settings, mergeOver(DEFAULT_SETTINGS, settings));
  S.stats = cleanStats(load('stats', {}));
  const sessions = load('sessions', []);
  S.sessions = Array.isArray(sessions) ? sessions.filter(isMap) : [];
  S.lastLevels = cleanMapOf(load('levels', {}), (v) => typeof v === 'string');
  replaceContents(S.song, mergeOver(DEFAULT_SONG, load('song', null)));
  S.songBest = cleanMapOf(load('songs', {}), isNum);
  S.userSongs = storedUserSongs();
  S.songKeys = cleanMapOf(load('songKeys', {}), (v) => typeof v === 'string');
  return { firstRun };
}

/** The stored mode, "read" when none is stored or it names no mode. */
export function storedMode() {
  const m = load('mode', 'read');
  return MODE_NAMES.includes(m) ? m : 'read';
}

// Settings records keep their identity so that anything holding S.settings sees the change.
function replaceContents(target, source) {
  for (const k of Object.keys(target)) delete target[k];
  Object.assign(target, source);
}

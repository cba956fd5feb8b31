// Practice state, settings and storage.
//
// One record, S, holds everything the page knows for as long as it is open.
// Settings and progress persist in local storage under "kvt." keys as JSON.
import { mergeStats, mergeLog, mergeBest, mergeFields, mergeBars, statsHold, logHolds, bestHolds, barsHold } from './merge.js';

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
  hardBars: false, // the score shades each bar by how it has gone lately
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
  songBars: {}, // song level record id → how each bar has gone and the hard-bars plan (songs/barTrouble.js)
};

// ---- storage ---------------------------------------------------------------

const PREFIX = 'kvt.';

// Keys whose stored text could not be read. Writing one of them would replace
// progress we never saw, so their writes are held back until a read succeeds.
const unreadable = new Set();

function storage() {
  return globalThis.localStorage; // may itself throw when storage is blocked
}

// The text stored under "kvt." + name: null when there is none, undefined when storage cannot be read.
function storedText(name) {
  try {
    const text = storage().getItem(PREFIX + name);
    unreadable.delete(name);
    return text;
  } catch {
    unreadable.add(name);
    return undefined;
  }
}

function parsed(text, fallback) {
  if (text === null || text === undefined || text === '') return fallback;
  try {
    return JSON.parse(text);
  } catch {
    return fallback;
  }
}

/** The value stored under "kvt." + name, or the fallback when there is none or it cannot be had. */
export function load(name, fallback) {
  return parsed(storedText(name), fallback);
}

// Stores the value as JSON; the text stored, or null when nothing was.
function write(name, value) {
  if (unreadable.has(name)) return null;
  try {
    const text = JSON.stringify(value);
    if (text === undefined) return null;
    storage().setItem(PREFIX + name, text);
    return text;
  } catch {
    return null; // storage full or unavailable
  }
}

/**
 * Stores the value as JSON under "kvt." + name. Returns whether it was stored;
 * most callers ignore a failure, and the practice goes on in memory.
 */
export function save(name, value) {
  return write(name, value) !== null;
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
  S.songBars = cleanMapOf(load('bars', {}), isMap);
  startFromStored();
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

// ---- two pages, one storage ------------------------------------------------
//
// Two pages of the trainer may be open at once (two plug-in windows, two tabs)
// over one storage. The rule: a write never stores this page's value whole; it
// re-reads the stored value and stores it with this page's changes since it
// last read or wrote that key merged in (merge.js). Records are tallies and
// logs, so nobody's answers are lost: item statistics add each page's new
// answers, session summaries are a log, a best run is the larger. When another
// page stores a record (the `storage` event), it is merged into S the same
// way, so the screen and the next write see it. Choices (settings, song
// settings, the last level of each mode) are merged field by field in storage
// only: the last change of each field wins, and each page keeps the choices it
// has on screen until it is opened again. The mode is one choice and is simply
// stored (last writer wins). A stored value that cannot be read counts as
// unchanged since this page saw it: this page's value replaces it whole.

const mapOrNull = (v) => (isMap(v) ? v : null);

// Stored name → the field of S it mirrors, how a stored value is read (null:
// unreadable), how changes meet, and for a record (which S takes in) whether
// a stored value holds a write.
const SHARED = {
  stats: { field: 'stats', read: (v) => (isMap(v) ? cleanStats(v) : null), merge: mergeStats, holds: statsHold },
  sessions: { field: 'sessions', read: (v) => (Array.isArray(v) ? v.filter(isMap) : null), merge: mergeLog, holds: logHolds },
  songs: { field: 'songBest', read: (v) => (isMap(v) ? cleanMapOf(v, isNum) : null), merge: mergeBest, holds: bestHolds },
  bars: { field: 'songBars', read: (v) => (isMap(v) ? cleanMapOf(v, isMap) : null), merge: mergeBars, holds: barsHold },
  levels: { field: 'lastLevels', read: (v) => (isMap(v) ? cleanMapOf(v, (x) => typeof x === 'string') : null), merge: mergeFields },
  settings: { field: 'settings', read: mapOrNull, merge: mergeFields },
  song: { field: 'song', read: mapOrNull, merge: mergeFields },
};

// Stored name → the value as this page last read or wrote it (a copy: S's
// records change in place), the base its own changes are told from; and the
// text it was stored as, which tells whether anyone has stored since.
const seen = {};
const seenText = {};

// Record name → this page's recent writes, { at, before, written }, oldest
// first, until a value another page stored is seen to hold them. A browser
// hands a write to its other tabs a moment late, so a tab writing in that
// moment writes over it; the page whose writes were lost then counts its
// changes since the first lost one's `before` again. A write not contradicted
// within a few seconds has long reached every tab.
const unconfirmed = {};
const CONFIRM_MS = 5000;
const UNCONFIRMED_MAX = 16;

const copy = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));
const readText = (name, text) => SHARED[name].read(parsed(text, null));

// At start-up, the stored values just read into S are the base.
function startFromStored() {
  for (const name of Object.keys(SHARED)) {
    seen[name] = copy(S[SHARED[name].field]);
    seenText[name] = storedText(name);
  }
}

/**
 * Stores S's value for a shared key ("stats", "sessions", "songs", "bars", "levels",
 * "settings", "song") merged with what is stored now. A record's merged value
 * becomes S's. Returns whether it was stored; on a failure S and the storage
 * stay as they were, and the change is still this page's at the next write.
 */
export function store(name) {
  const k = SHARED[name];
  const text = storedText(name);
  if (text === undefined) return false;
  const mine = S[k.field];
  // what is stored now, as a value: when nobody has stored since this page read
  // or wrote it, or it cannot be read, the value this page last saw
  const unchanged = text === seenText[name];
  const stored = unchanged ? seen[name] : readText(name, text) ?? seen[name];
  // a record nobody has stored since this page did is this page's as it is
  const merged = k.holds && unchanged ? mine : k.merge(mine, stored, seen[name]);
  const written = write(name, merged);
  if (written === null) return false;
  seenText[name] = written;
  if (k.holds) {
    S[k.field] = merged;
    seen[name] = JSON.parse(written);
    const now = Date.now();
    const recent = (unconfirmed[name] || []).filter((w) => now - w.at < CONFIRM_MS).slice(1 - UNCONFIRMED_MAX);
    unconfirmed[name] = [...recent, { at: now, before: stored, written: seen[name] }];
  } else {
    seen[name] = copy(mine);
  }
  return true;
}

/**
 * Empties a record here and in storage (Reset): everything stored goes,
 * whichever page recorded it; another page takes the emptying in as it would
 * any change, keeping only answers it has not stored yet.
 */
export function clearStored(name) {
  const k = SHARED[name];
  S[k.field] = name === 'sessions' ? [] : {};
  const written = write(name, S[k.field]);
  if (written === null) return false;
  seen[name] = copy(S[k.field]);
  seenText[name] = written;
  delete unconfirmed[name];
  return true;
}

/**
 * Another page stored under this storage key (null: it cleared the storage):
 * its records are merged into S. Returns the names whose value in S changed.
 */
export function takeStored(storageKey) {
  const names = storageKey === null || storageKey === undefined
    ? Object.keys(SHARED)
    : [String(storageKey).startsWith(PREFIX) ? String(storageKey).slice(PREFIX.length) : ''];
  const changed = [];
  for (const name of names) {
    const k = Object.prototype.hasOwnProperty.call(SHARED, name) ? SHARED[name] : null;
    if (!k || !k.holds) continue;
    const text = storedText(name);
    if (text === undefined || text === seenText[name]) continue;
    const stored = readText(name, text);
    if (stored === null) continue; // nothing readable came: what this page has stays
    // this page's writes lost to one that never saw them: its changes since the first lost one count again
    const own = unconfirmed[name] || [];
    delete unconfirmed[name];
    let held = own.length - 1;
    while (held >= 0 && !k.holds(stored, own[held].written, own[held].before)) held--;
    const lost = held < own.length - 1;
    S[k.field] = k.merge(S[k.field], stored, lost ? own[held + 1].before : seen[name]);
    seen[name] = readText(name, text);
    seenText[name] = text;
    changed.push(name);
    if (lost) store(name);
  }
  return changed;
}

// The player's own chord charts: stored under "kvt.userSongs" as chart id → chart text, read into song levels.
//
// S.userSongs is the stored map and this module its only writer. Another page
// of the trainer (a second tab, another plug-in window) shares the storage, so
// every change starts from the map as stored now, not as read at start-up. A
// change is made on a copy, stored, and only then taken into S, so a failed
// write (a full or blocked storage) leaves both the page and the storage as they were.
import { S, save, store, takeStored, storedUserSongs } from '../core/state.js';
import { readChartText, withTitle, CHART_LIMITS } from './chartText.js';
import { compileSong } from './compile.js';
import { SONGS, frozen } from './charts.js';
import { buildSongLevels } from '../core/levels.js';
import { forgetKey } from './songKeys.js';
import { pieceEntries } from './userPieces.js';

export const MAX_USER_CHARTS = 100;

// Player chart ids: "u" and a few base-36 digits; anything else stored is left alone.
const ID_FORM = /^u[0-9a-z]{1,16}$/;

// Descriptions of the four versions written for any chart: no tempo, section or recording named.
const USER_DESCS = {
  easy: 'Easy: whole-note chords — LH root, RH root-position triad, one hit per chord change. A slower tempo, chord symbols shown, keys highlighted.',
  medium: 'Medium: RH quarter-note chords, LH half-note roots on 1 and 3. Full tempo. Read the staff — the keys are no longer highlighted.',
  hard: 'Hard: LH quarter notes root–5th–octave–5th; RH dotted-quarter / eighth chords with voice-led inversions (any inversion is accepted). Notes only, no chord symbols.',
  recorded: 'As recorded: RH continuous eighth-note broken chords (low note, then the upper two), LH whole-note roots. Beamed eighths at full tempo.',
};

/**
 * The four versions every player chart gets: the built-in chart's own versions
 * (patterns, simplification, voicing and starting settings), described for any chart.
 */
export const USER_VERSIONS = frozen(Object.fromEntries(
  Object.entries(SONGS[0].versions).map(([vid, v]) => [vid, Object.assign({}, v, { desc: USER_DESCS[vid] })])));

const FIRST_VERSION = Object.keys(USER_VERSIONS)[0];

// Stored texts read: { chart, errors } by id and text. A text is read once, and a record never changes.
const readCache = new Map();

function readStored(id, text) {
  const cacheKey = id + '\n' + text;
  let read = readCache.get(cacheKey);
  if (read === undefined) {
    const r = readChartText(text);
    read = { chart: r.chart ? frozen({ id, ...r.chart, versions: USER_VERSIONS }) : null, errors: r.errors };
    readCache.set(cacheKey, read);
  }
  return read;
}

const chartOf = (id, text) => readStored(id, text).chart;

function storedMap() {
  const map = S.userSongs;
  return map && typeof map === 'object' && !Array.isArray(map) ? map : {};
}

/**
 * Every stored chart in the order they were stored: { id, title, chart,
 * errors }, where `chart` is null and `errors` says why when the text no longer
 * reads (a chart stored by an older page, or by hand); `title` is the chart's,
 * or what its Title line says.
 */
export function userChartEntries() {
  const entries = [];
  for (const [id, text] of Object.entries(storedMap())) {
    if (!ID_FORM.test(id) || typeof text !== 'string') continue;
    const { chart, errors } = readStored(id, text);
    const titled = /^[ \t]*title[ \t]*:(.*)$/im.exec(text);
    const title = chart ? chart.title : (titled && titled[1].trim().slice(0, CHART_LIMITS.title)) || 'Untitled chart';
    entries.push({ id, title, chart, errors });
  }
  return entries;
}

/** The stored charts that read cleanly, in the order they were stored. */
export function userCharts() {
  return userChartEntries().filter((e) => e.chart).map((e) => e.chart);
}

/** The song levels again: the built-in charts, then the player's charts, then the player's pieces. */
export function rebuildSongLevels() {
  return buildSongLevels([...SONGS, ...userCharts()], pieceEntries());
}

/**
 * Checks a chart text while it is typed: the text read, then its first version
 * compiled. Returns { chart, errors }.
 */
export function checkChartText(text) {
  const read = readChartText(text);
  if (!read.chart) return read;
  const chart = { id: 'draft', ...read.chart, versions: USER_VERSIONS };
  try {
    compileSong(chart, USER_VERSIONS[FIRST_VERSION]);
  } catch (e) {
    return { chart: null, errors: ['Line 1: ' + (e && e.message ? e.message : 'The chart does not compile')] };
  }
  return { chart, errors: [] };
}

// A fresh id: not stored, and no stored best run belongs to it.
function newId() {
  const taken = (id) => id in storedMap() || Object.keys(S.songBest || {}).some((k) => k.startsWith('s:' + id + ':'));
  let n = Date.now();
  let id = 'u' + n.toString(36);
  while (taken(id)) id = 'u' + (++n).toString(36);
  return id;
}

const STORAGE_FAILED = 'Your songs could not be stored: the page\'s storage is full or cannot be written. Nothing was changed.';

/**
 * Takes the charts as stored now into S: before every change, and when another
 * page has stored its own. Returns whether they differ from those in S.
 */
export function rereadUserCharts() {
  const now = storedUserSongs();
  const before = storedMap();
  const same = Object.keys(now).length === Object.keys(before).length &&
    Object.entries(now).every(([id, text]) => before[id] === text);
  if (!same) S.userSongs = now;
  return !same;
}

// Stores a changed copy of the map; takes it into S only once it is stored.
function commit(next) {
  if (!save('userSongs', next)) return false;
  S.userSongs = next;
  return true;
}

// The chart of a text under an id, compiled in every version, stored as the
// text under that id and taken into the song levels. Returns { id, chart } or { errors }.
function storeUnder(id, read, text) {
  const chart = frozen({ id, ...read.chart, versions: USER_VERSIONS });
  try {
    for (const v of Object.values(USER_VERSIONS)) compileSong(chart, v);
  } catch (e) {
    return { errors: ['Line 1: ' + (e && e.message ? e.message : 'The chart does not compile')] };
  }
  if (!commit({ ...storedMap(), [id]: text })) return { errors: [STORAGE_FAILED] };
  readCache.set(id + '\n' + text, { chart, errors: [] });
  rebuildSongLevels();
  return { id, chart };
}

/**
 * Stores a chart text as a new chart once it reads cleanly and compiles in
 * every version. Returns { id, chart } or { errors }.
 */
export function storeChartText(text) {
  const read = readChartText(text);
  if (!read.chart) return { errors: read.errors };
  rereadUserCharts();
  if (Object.keys(storedMap()).length >= MAX_USER_CHARTS) {
    return { errors: [`You have ${MAX_USER_CHARTS} charts stored: delete one to make room`] };
  }
  return storeUnder(newId(), read, text);
}

/**
 * Replaces a stored chart's text with an edited one, once it reads cleanly and
 * compiles in every version. The id stays, and with it the chart's place in
 * the list, its song levels and their best runs. Returns { id, chart } or { errors }.
 */
export function replaceChartText(id, text) {
  const read = readChartText(text);
  if (!read.chart) return { errors: read.errors };
  rereadUserCharts();
  if (typeof storedMap()[id] !== 'string') {
    return { errors: ['This chart is no longer stored (it was deleted, perhaps in another window): store the text as a new chart'] };
  }
  return storeUnder(id, read, text);
}

/** Gives a stored chart a new title; its id, and so its best runs, stay. Returns { chart } or { errors }. */
export function renameChart(id, title) {
  rereadUserCharts();
  const text = storedMap()[id];
  if (typeof text !== 'string') return { errors: ['There is no such chart'] };
  const clean = String(title).replace(/[\r\n]+/g, ' ').trim();
  if (!clean) return { errors: ['A title cannot be empty'] };
  if (clean.length > CHART_LIMITS.title) return { errors: [`A title has at most ${CHART_LIMITS.title} characters`] };
  const next = withTitle(text, clean);
  const chart = chartOf(id, next);
  if (!chart) return { errors: ['The chart no longer reads cleanly, so its title was left as it was'] };
  if (!commit({ ...storedMap(), [id]: next })) return { errors: [STORAGE_FAILED] };
  rebuildSongLevels();
  return { chart };
}

/** The stored text of a chart, as it would be pasted back; null when there is none. */
export function chartTextOf(id) {
  const text = storedMap()[id];
  return typeof text === 'string' ? text : null;
}

/** Deletes a chart and then its best runs. Returns { ok } or { errors }. */
export function deleteChart(id) {
  rereadUserCharts();
  const map = storedMap();
  if (!(id in map)) return { errors: ['There is no such chart'] };
  const next = { ...map };
  delete next[id];
  if (!commit(next)) return { errors: [STORAGE_FAILED] };
  // the best runs as stored now too: another page may have recorded its own since start-up
  const prefix = 's:' + id + ':';
  takeStored('kvt.songs');
  const best = S.songBest || {};
  if (Object.keys(best).some((k) => k.startsWith(prefix))) {
    S.songBest = Object.fromEntries(Object.entries(best).filter(([k]) => !k.startsWith(prefix)));
    store('songs');
  }
  forgetKey(id);
  rebuildSongLevels();
  return { ok: true };
}

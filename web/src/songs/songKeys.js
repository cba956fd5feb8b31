// The key each chart is played in: the player's choice per chart (stored under "kvt.songKeys"), and the ids its runs are kept under.
//
// S.songKeys maps a chart id to the major key name it is moved to; this module
// is its only writer. A chart without an entry, or with one that names no key,
// is played as written. Runs and best runs in the chart's own key keep the
// song level's id; in any other key the id gains "@" and the key's name, so a
// run in another key never touches the best of the key the chart is written in.
// A piece from a MIDI file keeps its runs apart by its "Hands from" choice in the
// same way: under Automatic the level's id, under any other "~" and the choice
// (before the key), so a best with the hands split at one key says nothing of another.
import { S, save } from '../core/state.js';
import { KEYS } from '../core/theory.js';
import { writtenChart, transposeChart, keyModeLabel, isMinorChart } from './transpose.js';
import { pieceChoices } from './userPieces.js';

const KEY_MARK = '@';
const HANDS_MARK = '~';
const AUTOMATIC_HANDS = 'auto';
// a piece level's id with the "Hands from" choice its runs were played under
const HANDS_ID = /^(p:\d+)~((?:pair|split|key):[0-9a-z,]+)$/;

const isKey = (key) => typeof key === 'string' && Object.prototype.hasOwnProperty.call(KEYS, key);

function storedMap() {
  const map = S.songKeys;
  return map && typeof map === 'object' && !Array.isArray(map) ? map : {};
}

/** The major key name a chart is to be played in: the player's choice, else the chart's own. */
export function chosenKey(song) {
  const written = writtenChart(song);
  if (!written) return null;
  const key = Object.prototype.hasOwnProperty.call(storedMap(), written.id) ? storedMap()[written.id] : null;
  return isKey(key) ? key : written.key;
}

/** The chart as it is to be played: moved to the chosen key, or as written. */
export function chartInKey(song) {
  return transposeChart(song, chosenKey(song));
}

/**
 * Chooses the key a chart is played in and stores the choice; the chart's own
 * key clears it. Returns whether it was stored (the choice holds in the page either way).
 */
export function chooseKey(song, key) {
  const written = writtenChart(song);
  if (!written || !isKey(key)) return false;
  const next = { ...storedMap() };
  if (key === written.key) delete next[written.id];
  else next[written.id] = key;
  S.songKeys = next;
  return save('songKeys', next);
}

/** Forgets the key chosen for a chart that is no longer stored. */
export function forgetKey(chartId) {
  if (!Object.prototype.hasOwnProperty.call(storedMap(), chartId)) return;
  const next = { ...storedMap() };
  delete next[chartId];
  S.songKeys = next;
  save('songKeys', next);
}

/** The id a song level's runs in a key are kept under: the level's own in the chart's own key. */
export function keyedLevelId(levelId, song, key) {
  const written = writtenChart(song);
  return !written || !isKey(key) || key === written.key ? levelId : levelId + KEY_MARK + key;
}

/**
 * The id a piece level's runs are kept under when it is moved to `key` (null: its own key), as a
 * chart's are, and played with its hands from `hands` (a "Hands from" choice; Automatic, the default, adds nothing).
 */
export function pieceKeyedId(levelId, key, hands = AUTOMATIC_HANDS) {
  const handsId = hands && hands !== AUTOMATIC_HANDS ? levelId + HANDS_MARK + hands : levelId;
  return isKey(key) ? handsId + KEY_MARK + key : handsId;
}

/** The id the runs of a song level are kept under in the key chosen for its chart, or its piece, now. */
export function levelRecordId(level) {
  if (!level) return null;
  if (level.pieceId != null) {
    const choices = pieceChoices(level.pieceId);
    return pieceKeyedId(level.id, choices.key, choices.hands);
  }
  return level.song ? keyedLevelId(level.id, level.song, chosenKey(level.song)) : level.id;
}

/**
 * A record id split into the song level's id and the key (null for the chart's own); a piece's
 * runs under a "Hands from" choice other than Automatic also give the choice as `hands`.
 */
export function splitRecordId(id) {
  const text = String(id);
  const hand = text.indexOf('#', text.lastIndexOf(KEY_MARK)); // a one-hand best's "#right" or "#left" follows the key
  const at = text.lastIndexOf(KEY_MARK);
  const key = at > 0 ? text.slice(at + 1, hand > at ? hand : undefined) : null;
  const split = isKey(key) ? { levelId: text.slice(0, at), key } : { levelId: text, key: null };
  const handsFrom = HANDS_ID.exec(split.levelId);
  return handsFrom ? { levelId: handsFrom[1], key: split.key, hands: handsFrom[2] } : split;
}

/** How a key reads beside a chart's name: "E♭ major", "C minor", in the chart's mode. */
export function keyLabelFor(song, key) {
  return keyModeLabel(key, isMinorChart(song));
}

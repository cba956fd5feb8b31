// Moving a chord chart to another key: every chord root and slash bass by one interval, spelled in the new key.
//
// Pure functions on the chart record, before compilation: the compiler then
// voices, voice-leads and fingers the moved chords by its own rules, in the
// registers those rules keep, and the score draws the new key's signature.
// A moved chart remembers the chart as written (`origin`), so moving it again,
// or back, always starts from what the author wrote and never from a
// respelling: back in its own key a chart is the written record itself.
import { ALL_KEYS, KEYS, parseName, scaleOf, spell } from '../core/theory.js';

const SYMBOL = /^([A-G][#b]?)([^/]*)(?:\/([A-G][#b]?))?$/;
const ASCII_ACC = { '-1': 'b', 0: '', 1: '#' };

const mod12 = (n) => ((n % 12) + 12) % 12;
const isKey = (key) => typeof key === 'string' && Object.prototype.hasOwnProperty.call(KEYS, key);

/** The chart as its author wrote it: a moved chart's origin, else the chart itself. */
export function writtenChart(song) {
  return (song && song.origin) || song;
}

/** Whether a chart is in a minor key: its key is the relative major and its key name says minor. */
export function isMinorChart(song) {
  return /\bminor\b/i.test(String(writtenChart(song).keyName || ''));
}

/** A key's tonic as the player reads it: the major key's, or its relative minor's (the sixth degree). */
export function keyTonic(key, minor) {
  return scaleOf(key)[minor ? 5 : 0].name;
}

/** A key named in the chart's mode: "E♭ major", "C minor". */
export function keyModeLabel(key, minor) {
  return keyTonic(key, minor) + (minor ? ' minor' : ' major');
}

const COUNTS = ['no', 'one', 'two', 'three', 'four', 'five', 'six'];

/** A key signature in words: "no sharps or flats", "one sharp", "three flats". */
export function signatureText(key) {
  const n = KEYS[key] || 0;
  if (!n) return 'no sharps or flats';
  return COUNTS[Math.abs(n)] + (n > 0 ? ' sharp' : ' flat') + (Math.abs(n) > 1 ? 's' : '');
}

/** The label of the key a chart (moved or not) stands in, in its mode. */
export function chartKeyLabel(song) {
  return keyModeLabel(song.key, isMinorChart(song));
}

/**
 * The keys a chart can be played in, the chart's own mode throughout: all
 * thirteen signatures, by the tonic's pitch upwards from C (of an enharmonic
 * pair, the sharp key first). Each is { key, label, own }.
 */
export function keyChoices(song) {
  const written = writtenChart(song);
  const minor = isMinorChart(written);
  const tonicPc = (key) => parseName(key).pc + (minor ? 9 : 0);
  return ALL_KEYS
    .map((key) => ({ key, label: keyModeLabel(key, minor), own: key === written.key }))
    .sort((a, b) => mod12(tonicPc(a.key)) - mod12(tonicPc(b.key)) || KEYS[b.key] - KEYS[a.key]);
}

/**
 * A pitch class named in a key by the page's one spelling rule: a scale degree
 * as the key spells it, any other white key as its letter, any other black key
 * sharp in C and the sharp keys and flat in the flat keys. ASCII, as charts write it.
 */
export function noteNameIn(pc, key) {
  const sp = spell(60 + mod12(pc), key);
  return sp.letter + ASCII_ACC[sp.acc];
}

/**
 * One chord symbol moved by `semis` semitones into `key`: root and slash bass
 * moved and respelt, the suffix kept as written. A symbol that does not parse
 * is left as it is, so that compiling the moved chart names it as the written
 * chart's compilation would.
 */
export function moveSymbol(symbol, semis, key) {
  const m = SYMBOL.exec(symbol);
  if (!m) return symbol;
  const [, root, suffix, bass] = m;
  const moved = (name) => noteNameIn(parseName(name).pc + semis, key);
  return moved(root) + suffix + (bass === undefined ? '' : '/' + moved(bass));
}

/**
 * One bar text moved: each chord token's symbol moved, its length (":2") and
 * the text's spacing kept; "%" stays. A token splits at its last ":" unless
 * that is its first character, as the compiler reads it.
 */
export function moveBar(text, semis, key) {
  return String(text).replace(/\S+/g, (tok) => {
    if (tok === '%') return tok;
    const at = tok.lastIndexOf(':');
    return at > 0 ? moveSymbol(tok.slice(0, at), semis, key) + tok.slice(at) : moveSymbol(tok, semis, key);
  });
}

// Written chart → key → moved chart: a chart is moved once per key for the page's life.
const movedCache = new WeakMap();

/**
 * The chart moved to a major key name (a minor chart's relative major, as the
 * chart's `key` is): a new frozen record with the new `key`, a `keyName` that
 * names the new key and the one it was written in, its bars moved and
 * `origin` the written chart; its id, versions and everything else are the
 * written chart's. The written chart itself for its own key or a name that is
 * not a key.
 */
export function transposeChart(song, key) {
  const written = writtenChart(song);
  if (!isKey(key) || key === written.key || !isKey(written.key)) return written;
  let byKey = movedCache.get(written);
  if (!byKey) {
    byKey = new Map();
    movedCache.set(written, byKey);
  }
  let moved = byKey.get(key);
  if (!moved) {
    const semis = mod12(parseName(key).pc - parseName(written.key).pc);
    const minor = isMinorChart(written);
    // only what is new is frozen here: the written chart is the caller's
    const sections = written.sections.map((s) => Object.freeze(Array.isArray(s.bars)
      ? { ...s, bars: Object.freeze(s.bars.map((text) => moveBar(text, semis, key))) }
      : { ...s }));
    moved = Object.freeze({
      ...written,
      key,
      keyName: keyModeLabel(key, minor) + ', moved from ' + keyModeLabel(written.key, minor),
      sections: Object.freeze(sections),
      origin: written,
    });
    byKey.set(key, moved);
  }
  return moved;
}

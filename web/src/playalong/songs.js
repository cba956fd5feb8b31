// Song play-along: loading a song, play, stop, seek and the frame loop, the song card and the prompt.
//
// The song position comes from songclock.js, hit verdicts from hitjudge.js and the
// clicks and guide notes from guide.js; this module applies them to the page.
import { S, store, HOST } from '../core/state.js';
import { HOST_NAMING, HOST_TEXT } from '../core/hostName.js';
import { synth } from '../core/sound.js';
import { paintPiano } from '../views/piano.js';
import { keyLabel, pcNameIn, spell, ALL_KEYS, KEYS } from '../core/theory.js';
import { kbRange } from '../core/levels.js';
import { setFeedback, setPrompt, paceCards, feedbackText } from '../views/feedback.js';
import { updateStats, refreshLevelOptions, registerPractice } from '../practice/stats.js';
import { SCORE, drawScore, redrawScore, scoreReset, paintHit, paintHitNote, onScoreLaidOut } from '../score/score.js';
import { compileSong } from '../songs/compile.js';
import { cachedPiece, loadPiece, pieceEntry, pieceLine, couldNotOpen, pieceChoices, choosePieceOptions } from '../songs/userPieces.js';
import { songFromPiece } from '../pieces/pieceSong.js';
import { transposePiece, writtenKey } from '../pieces/transposePiece.js';
import { midiPieceWithHands } from '../pieces/midiFile.js';
import { handChoices, AUTOMATIC, keyName } from '../pieces/midiHands.js';
import { onBarClick } from '../score/barPick.js';
import {
  SONG, clockNow, songFollowing, songBpm, songActive, songBeatAt, songWindow, seekWindow, songLoopSpan, pageBpm, beatsToMs,
  pageBeatAt, pageTimeOf, pageMsBetween, anchorClock,
} from '../songs/songclock.js';
import {
  HIT_COLOURS, MIN_RUN, newTally, aimNote, chordAt, acceptsNote, noteVerdict, strayIsWrong, strayNoteWrong, strayHit, strayFeedback,
  judgeHit, tallyHit, hitFeedback, runRecord, beatsBest, runEndFeedback, tallyHtml, cellsHtml, noteRule, songTerms, pitchFit, hitPlayed,
  hitLabel, foldInto, CHART_RULE,
} from '../songs/hitjudge.js';
import {
  tempoMap, tempoRange, tempoChanges, countInLength, barRangeSpan, barLineAtOrAfter, barBeatAt, playsOf, meterAt,
  passesOf, writtenAt, playedBarAt, playedBarSpan,
} from '../songs/timeline.js';
import {
  heldCompletes, handHint, newWaitTally, tallyWaitHit, waitRunRecord, waitRunEndFeedback, waitHitFeedback, waitCells, toPlayText,
} from '../songs/waitmode.js';
import { passClean, rampedBpm, RAMP_MAX_BPM } from '../songs/tempoRamp.js';
import { chordPcName } from '../songs/chords.js';
import { GUIDE, guideSeek, guideSilence, scheduleClicks, scheduleGuide, guideRecover } from '../songs/guide.js';
import {
  handOf, handHit, handHits, indexFrom, asksHand, armedResult, bestKey, handName, otherHand,
} from '../songs/hands.js';
import { chartInKey, chooseKey, chosenKey, keyedLevelId, pieceKeyedId } from '../songs/songKeys.js';
import { keyChoices, chartKeyLabel, writtenChart, signatureText, keyModeLabel } from '../songs/transpose.js';
import { frameWanted, transportShows } from './frameGate.js';
import {
  useTransport, bindHardBars, hardBarsHit, hardBarsLoaded, hardBarsRunEnd, hardBarsLoop, hardBarsPass, showCard as showHardBars,
} from './hardBars.js';

export { SONG, GUIDE, guideSilence, newTally };

const COUNT_IN_LEAD_MS = 150;
const JUMP_BACK = 0.5; // beats: further back than this is a relocation
const JUMP_AHEAD = 2; // beats: further ahead than this skips hits
const TEMPO_MIN = 30;
const TEMPO_MAX = 220;
const PERCENT_MIN = 25; // a song whose tempo changes is set in percent of the written tempo
const PERCENT_MAX = 200;
const TEMPO_STEP = 5;
const RANGE_VALUE = 'bars'; // the "From" option of a chosen bar range
const PLAY_LABEL = '▶ Play <small>(Space)</small>';
const STOP_LABEL = '■ Stop <small>(Space)</small>';

const escHtml = (s) => String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
const byId = (id) => (typeof document === 'undefined' ? null : document.getElementById(id));
const perfNow = () => globalThis.performance.now();
/** The hand the player plays ("both", "right" or "left"); a run keeps it from its start (setHands ends a run). */
const runHand = () => handOf(S.song.hands);
/** A hit as the chosen hand is judged on it. */
const seenHit = (h) => handHit(h, runHand()) || h;

// ---- what the loaded song is and how its notes are judged ----------------------------------

const rules = new Map(); // "lo-hi" → a written piece's note rule for that keyboard

/** How the loaded song's hits take notes: by pitch class (a chart), or by exact pitch folded into the player's keyboard. */
function songRule() {
  if (!SONG.comp || !SONG.comp.exact) return CHART_RULE;
  const range = kbRange(S.settings.keyboardSize);
  const id = range.join('-');
  if (!rules.has(id)) rules.set(id, noteRule(true, range));
  return rules.get(id);
}

/** The major key (by name) a song's notes are named in: the chart's, or the signature of a piece's first bar. */
function songKey(comp) {
  if (comp.song && comp.song.key) return comp.song.key;
  const sig = comp.bars && comp.bars[0] && comp.bars[0].key;
  return (sig && ALL_KEYS.find((k) => KEYS[k] === sig.fifths)) || 'C';
}

/** What the texts about the loaded song's hits need (hitjudge.js). */
const terms = () => songTerms(songRule(), songKey(SONG.comp), SONG.comp.bars);

/** The song's title, who made it, and its key as the card names them. */
function songFacts(comp) {
  const song = comp.song || {};
  const sig = comp.bars && comp.bars[0] && comp.bars[0].key;
  return {
    title: comp.title || song.title || '',
    artist: comp.composer || song.artist || '',
    keyText: song.keyName || (song.key ? keyLabel(song.key) : keyModeLabel(songKey(comp), !!sig && sig.mode === 'minor')),
  };
}

/** The written tempo the field and the card start from: the first of the tempo map. */
const writtenBpm = (comp) => Number(tempoMap(comp)[0].bpm) || 0;

/** The written tempo as the card names it: "65", or "60–120" for a song whose tempo changes. */
function writtenBpmText(comp) {
  const [lo, hi] = tempoRange(comp);
  return tempoChanges(comp) ? Math.round(lo) + '–' + Math.round(hi) : String(tempoMap(comp)[0].bpm);
}

/** Whether the tempo field reads as a percentage of the written tempo (it changes during the song), not in bpm. */
const tempoInPercent = () => !!SONG.comp && tempoChanges(SONG.comp);

/** The page's tempo as the field shows it: whole bpm, or a whole percentage for a song whose tempo changes. */
const shownTempo = () => Math.round(tempoInPercent() ? Number(S.song.tempo) : pageBpm());

/** A tempo in the field's unit as a text: "72 bpm" or "80%". */
const tempoText = (value) => value + (tempoInPercent() ? '%' : ' bpm');

// ---- the frame request ---------------------------------------------------------

// The frame loop runs only while something on the page moves (frameGate.js); a
// hidden page asks for no frame at all. Whatever can set it moving again (play,
// seek, the card's controls, a note, a transport snapshot with news, a resize,
// the page shown again) asks for one frame, which goes on while it must.
function requestFrame() {
  if (SONG.raf || globalThis.document?.hidden === true) return;
  const raf = globalThis.requestAnimationFrame;
  if (typeof raf === 'function') SONG.raf = raf(songFrame) || 0;
}

/** A transport snapshot came; `was` holds the fields it replaced. */
export function songTransport(was) {
  const following = songFollowing();
  if (transportShows(SONG.transport, was, following, SONG.hostWasPlaying, following !== SONG.cardFollowing)) requestFrame();
}

function cancelFrame() {
  if (SONG.raf && typeof globalThis.cancelAnimationFrame === 'function') globalThis.cancelAnimationFrame(SONG.raf);
  SONG.raf = 0;
}

// ---- loading -------------------------------------------------------------------

/**
 * Loads a song level in the key chosen for its chart. `rekey` loads it again
 * after a change of key or of how a piece is played: the card's settings and
 * the place "From" names stay; a text given as `rekey` is the feedback line's news.
 */
export function songLoad(level, rekey = false) {
  SONG.running = false;
  cancelFrame();
  if (!level || !(level.song || level.compile || level.pieceId != null)) return;
  const was = rekey && SONG.comp ? SONG.comp : null;
  const fromWas = rekey ? songFromValue() : 0;
  // A level compiles itself when it knows how; a piece is compiled once it is read; a chart level is compiled in its key.
  const comp = typeof level.compile === 'function' ? level.compile()
    : level.pieceId != null ? pieceCompiled(level) : compileSong(chartInKey(level.song), level.v);
  SONG.comp = comp;
  loadedLevel = comp ? level : null;
  if (!comp) return; // nothing to play until the piece is read
  // the same place in the new song: the bar's first pass where the order of playing changed
  // (a chosen bar range is forgotten with the old song)
  const from = fromWas === RANGE_VALUE ? 0 : was ? samePlace(was, comp, fromWas) : fromWas;
  SONG.tally = newTally();
  SONG.lastPos = null;
  SONG.hostWasPlaying = false;
  SONG.promptHtml = '';
  SONG.shownHit = null;
  SONG.loop = null;
  SONG.wrapAt = null;
  SONG.rampFrom = null;
  SONG.range = null;

  const v = level.v || {};
  if (!rekey) {
    S.song.view = v.view || 'full';
    S.song.keys = v.keys === true;
    S.song.tempo = v.tempo ?? 100;
    store('song');
  }

  S.okKeys.clear();
  S.badHeld.clear();
  S.hintKeys.clear();

  fillFromList(from);
  fillKeyList();
  fillPieceRow(level);
  if (!rekey) setValue('songTo', '');
  syncSongControls();
  songSeek(songFromBeat());
  setFeedback(rekey === true ? keyNews(SONG.comp.song) : rekey || v.desc || '', 'hint');
  setPieceLine(level);
  scoreReset();
  drawScore(null);
  refillFromList(); // the first bars of the systems, now that the score is laid out
  hardBarsLoaded();
  requestFrame();
}

// The level whose song is loaded: a piece's runs go by the name the player gave it.
let loadedLevel = null;

/**
 * A piece level's song, compiled from the piece when this page has read it.
 * A piece not yet read from the storage is read first, and the level loaded
 * once it comes (if it is still the one chosen): null until then, and when
 * the piece cannot be had or compiled, which the feedback line says.
 */
function pieceCompiled(level) {
  const file = level.entry && level.entry.file ? level.entry.file : level.name;
  if (!cachedPiece(level.pieceId)) {
    setPieceLine(level, 'Opening “' + level.name + '”…');
    loadPiece(level.pieceId).then((read) => {
      if (S.level !== level || S.mode !== 'song') return;
      if (read) {
        songLoad(level);
        return;
      }
      setPieceLine(level, '');
      setFeedback(couldNotOpen(file, 'it is no longer stored on this computer'), 'bad');
    });
    return null;
  }
  try {
    const c = pieceChoices(level.pieceId);
    const piece = playedPiece(level.pieceId);
    const part = c.part != null && c.part < piece.parts.length ? c.part : undefined;
    const comp = songFromPiece(movedPiece(piece, c.key, part), { part, repeats: c.repeats, hand: c.hand, id: level.id });
    comp.song.writtenKey = writtenKey(piece, part); // the key the Key list calls "as written"
    return comp;
  } catch (e) {
    setPieceLine(level, '');
    setFeedback(couldNotOpen(file, e && e.message ? e.message : 'its music could not be made into a song'), 'bad');
    return null;
  }
}

// A MIDI piece as stored → "Hands from" choice → the piece with its hands read so: read once per choice for the page's life.
const handedPieces = new WeakMap();

/**
 * The piece stored under an id as it is played: a piece from a MIDI file with its hands read
 * from where the card's "Hands from" says (as stored, Automatic). A choice that cannot be
 * read leaves the piece as stored, and the feedback line says why.
 */
function playedPiece(id) {
  const piece = cachedPiece(id);
  const hands = pieceChoices(id).hands;
  if (!piece || piece.source !== 'midi' || !piece.midi || hands === (piece.midi.hands || AUTOMATIC)) return piece;
  let byHands = handedPieces.get(piece);
  if (!byHands) handedPieces.set(piece, (byHands = new Map()));
  if (!byHands.has(hands)) {
    const read = midiPieceWithHands(piece, hands);
    if (read.error) setFeedback(couldNotOpen(pieceEntry(id)?.file || piece.title, read.error), 'bad');
    byHands.set(hands, read.piece || piece);
  }
  return byHands.get(hands);
}

// Written piece → "key part" → the piece moved: moved once per key and part for the page's life.
const movedPieces = new WeakMap();

function movedPiece(piece, key, part) {
  if (!key) return piece;
  let byKey = movedPieces.get(piece);
  if (!byKey) movedPieces.set(piece, (byKey = new Map()));
  const id = key + ' ' + part;
  if (!byKey.has(id)) byKey.set(id, transposePiece(piece, key, { part }));
  return byKey.get(id);
}

/** Where a played beat of one compilation of a song stands in another: the same written bar and beat, at its first pass. */
function samePlace(was, comp, pos) {
  const at = writtenAt(was, pos);
  if (!at || !comp.bars[at.bar]) return 0;
  const k = passesOf(comp, at.bar)[0];
  return k == null ? 0 : playsOf(comp)[k].beat + (at.beat - comp.bars[at.bar].beat);
}

/** The piece loaded, when the level is a piece's and it has been read. */
const loadedPiece = () => (loadedLevel && loadedLevel.pieceId != null ? playedPiece(loadedLevel.pieceId) : null);

/**
 * The card's row for a piece: "Part" when it has several parts with notes, the hand for a
 * part on one staff, "Repeats" when it has repeats, endings or jumps, "Hands from" for a
 * piece from a MIDI file; hidden for a chart.
 */
function fillPieceRow(level) {
  const row = byId('songPieceRow');
  if (!row) return;
  const piece = level && level.pieceId != null ? playedPiece(level.pieceId) : null;
  row.hidden = !piece;
  if (!piece) return;
  const c = pieceChoices(level.pieceId);
  const partIndex = SONG.comp.v.part;
  const sel = byId('songPart');
  sel.innerHTML = '';
  piece.parts.forEach((p, k) => {
    const opt = document.createElement('option');
    opt.value = String(k);
    opt.textContent = (p.name || 'Part ' + (k + 1)) + (p.staves === 1 ? '' : ' (both hands)');
    sel.appendChild(opt);
  });
  sel.value = String(partIndex);
  byId('songPartBox').hidden = piece.parts.length < 2;
  const hand = byId('songPartHand');
  hand.hidden = piece.parts[partIndex].staves !== 1;
  hand.value = c.hand;
  const repeats = piece.parts[partIndex].measures.some((m) => m.repeatEnd || m.repeatStart || m.ending || Object.keys(m.jumps || {}).length);
  byId('songRepeatsBox').hidden = !repeats;
  byId('songRepeats').value = c.repeats;
  fillHandsFrom(piece, c.hands);
}

// "Split at" a key: the key the list shows before one is chosen
const SPLIT_KEY = 60;

/** "Hands from" for a piece from a MIDI file: its choices, the one in force, and the split key when it is "Split at". */
function fillHandsFrom(piece, hands) {
  const box = byId('songHandsFromBox');
  if (!box) return;
  const midi = piece.source === 'midi' && piece.midi ? piece.midi : null;
  box.hidden = !midi;
  if (!midi) return;
  const choices = midi.choices || handChoices(midi.recording.sources);
  const sel = byId('songHandsFrom');
  const keySel = byId('songSplitKey');
  sel.innerHTML = '';
  keySel.innerHTML = '';
  for (const choice of choices) {
    const opt = document.createElement('option');
    opt.value = choice.id;
    opt.textContent = choice.label;
    sel.appendChild(opt);
    if (!choice.keys) continue;
    choice.keys.forEach((k, i) => {
      const key = document.createElement('option');
      key.value = String(k);
      key.textContent = choice.names[i];
      keySel.appendChild(key);
    });
  }
  const split = /^key:(\d+)$/.exec(hands);
  const known = choices.some((x) => x.id === hands);
  sel.value = split ? 'key' : known ? hands : AUTOMATIC;
  keySel.value = String(split ? +split[1] : SPLIT_KEY);
  if (split && keySel.value !== split[1]) keySel.value = String(SPLIT_KEY);
  keySel.hidden = !split;
}

/** The "Hands from" choice the card shows, as an id of midiHands.js ("Split at" with its key). */
function handsFromValue() {
  const value = byId('songHandsFrom').value;
  return value === 'key' ? 'key:' + byId('songSplitKey').value : value;
}

/** The feedback line's news of a change of "Hands from". */
function handsFromNews(hands) {
  const split = /^key:(\d+)$/.exec(hands);
  if (split) return 'The hands split at ' + keyName(+split[1]) + ': it and the keys above it go to the right hand.';
  const sel = byId('songHandsFrom');
  return 'Hands from ' + (hands === AUTOMATIC ? 'the file, read automatically' : sel.selectedOptions[0].textContent) + '.';
}

/**
 * A choice of how the loaded piece is played (part, hand, repeats, key): kept with the piece,
 * and the piece compiled again at once, at the same place. A run under way ends first.
 */
function setPieceChoice(change, news = '') {
  const level = loadedLevel;
  if (!level || level.pieceId == null || !SONG.comp) return;
  if (!songStop() && songFollowing() && SONG.hostWasPlaying) songFinish('stopped');
  choosePieceOptions(level.pieceId, change); // the page holds it at once; the storage follows
  songLoad(level, news || true);
  refreshLevelOptions(); // a key's best figures are its own
}

/** The card's line about the piece loaded (its name, composer, key, meter, tempo and bars); empty for a chart. */
function setPieceLine(level, text = null) {
  const el = byId('songPiece');
  if (!el) return;
  const line = text ?? (level && level.entry ? pieceLine(level.entry) : '');
  el.textContent = line;
  el.hidden = !line;
}

/** Where the first pass of written bar i starts, in played beats (null when it is never played). */
function firstPassBeat(comp, i) {
  const k = passesOf(comp, i)[0];
  return k == null ? null : playsOf(comp)[k].beat;
}

const barName = (comp, i) => 'Bar ' + comp.bars[i].n;

let fromListLayout = null; // the score layout whose systems the "From" list names

/**
 * The "From" list: each section; for a piece also the first bar of every system of the
 * score as laid out, and a bar clicked in the score; and a chosen bar range (selected when
 * `from` is RANGE_VALUE). `from`: a played beat, or RANGE_VALUE.
 */
function fillFromList(from = 0) {
  const sel = byId('songFrom');
  if (!sel) return;
  const comp = SONG.comp;
  const places = [];
  for (const sec of comp.sections || []) {
    const beat = comp.exact ? firstPassBeat(comp, sec.bar - 1) : sec.beat;
    if (beat != null) places.push({ beat, text: sec.name ? sec.name + ' (bar ' + comp.bars[sec.bar - 1].n + ')' : 'Start (bar ' + comp.bars[sec.bar - 1].n + ')' });
  }
  if (!comp.exact) places.forEach((p, k) => { p.text = comp.sections[k].name + ' (bar ' + comp.sections[k].bar + ')'; });
  const near = (a, b) => Math.abs(a - b) < 1e-6;
  const layout = comp.exact && SCORE.layout && SCORE.layout.bars.length === comp.bars.length ? SCORE.layout : null;
  fromListLayout = layout;
  const add = (i) => {
    const beat = firstPassBeat(comp, i);
    if (beat != null && !places.some((p) => near(p.beat, beat))) places.push({ beat, text: barName(comp, i) });
  };
  for (const sys of layout ? layout.systems : []) add(sys.first);
  if (comp.exact && from !== RANGE_VALUE && !places.some((p) => near(p.beat, from))) {
    const at = writtenAt(comp, from);
    if (at) add(at.bar);
  }
  places.sort((a, b) => a.beat - b.beat);
  sel.innerHTML = '';
  const option = (value, text) => {
    const opt = document.createElement('option');
    opt.value = value;
    opt.textContent = text;
    sel.appendChild(opt);
  };
  for (const p of places) option(String(p.beat), p.text);
  if (SONG.range) option(RANGE_VALUE, SONG.range.label);
  const chosen = from === RANGE_VALUE ? null : places.find((p) => near(p.beat, from));
  sel.value = from === RANGE_VALUE && SONG.range ? RANGE_VALUE : chosen ? String(chosen.beat) : places.length ? String(places[0].beat) : '0';
}

/** What "From" names now: a played beat, or RANGE_VALUE. */
function songFromValue() {
  const sel = byId('songFrom');
  return sel && sel.value === RANGE_VALUE && SONG.range ? RANGE_VALUE : songFromBeat();
}

/** Fills the "From" list again when the score was laid out anew (its systems begin at other bars). */
function refillFromList() {
  if (SONG.comp && SONG.comp.exact && SCORE.layout && SCORE.layout !== fromListLayout) fillFromList(songFromValue());
}

/** A bar clicked in the score: "From" starts there; with shift, "to bar" ends there. */
function barClicked(i, shift) {
  const comp = SONG.comp;
  if (!comp || !comp.bars[i] || songFollowing()) return;
  if (shift) {
    setValue('songTo', comp.bars[i].n);
  } else {
    const beat = firstPassBeat(comp, i);
    if (beat == null) return;
    fillFromList(beat);
    if (!SONG.running) {
      songSeek(songFromBeat());
      SONG.shownHit = null;
      drawScore(null);
    }
  }
  if (SONG.running && S.song.loop) loopFromNow();
  requestFrame();
}

/**
 * The end of the loop "to bar" asks for, from a played beat: the end of the first pass at or
 * after it of the last written bar numbered so; null when the field is empty or no such bar follows.
 */
function toBarEnd(from) {
  const el = byId('songTo');
  const comp = SONG.comp;
  if (!el || el.value === '' || !comp) return null;
  const n = Number(el.value);
  const plays = playsOf(comp);
  let last = null;
  for (let k = Math.max(0, playedBarAt(comp, from)); k < plays.length; k++) {
    if (comp.bars[plays[k].bar].n === n) last = k;
    else if (last != null) break;
  }
  return last == null ? null : playedBarSpan(comp, last)[1];
}

/** The "Key" list: the chart's keys, or the piece's, in its own mode, the one it is played in chosen. */
function fillKeyList() {
  const sel = byId('songKey');
  if (!sel) return;
  sel.innerHTML = '';
  const song = SONG.comp.song;
  // a written song that names no key of its own plays as it is
  sel.disabled = !song || (SONG.comp.exact && !song.writtenKey);
  if (sel.disabled) return;
  const own = song.writtenKey ? { key: song.writtenKey, keyName: song.keyName } : song; // a piece's own key
  for (const k of keyChoices(own)) {
    const opt = document.createElement('option');
    opt.value = k.key;
    opt.textContent = k.label + (k.own ? ' (as written)' : '');
    sel.appendChild(opt);
  }
  sel.value = SONG.comp.song.key;
}

/** The feedback line after a piece's change of key. */
function pieceKeyNews(comp, key, own) {
  const minor = /\bminor\b/.test(comp.song.keyName || '');
  return key === own
    ? 'Back in ' + keyModeLabel(own, minor) + ', the key the piece is written in.'
    : 'Now in ' + keyModeLabel(key, minor) + ' (' + signatureText(key) + '), moved from ' + keyModeLabel(own, minor) +
      '. Runs and best runs are kept for each key.';
}

/** The feedback line after a change of key. */
function keyNews(song) {
  const label = chartKeyLabel(song) + ' (' + signatureText(song.key) + ')';
  return song.origin
    ? 'Now in ' + label + ', moved from ' + chartKeyLabel(writtenChart(song)) + '. Runs and best runs are kept for each key.'
    : 'Back in ' + label + ', the key the chart is written in.';
}

/**
 * A key chosen on the card: a run under way ends and is recorded in the key it
 * was played in; then the chart is loaded again in the new key.
 */
export function setSongKey(key) {
  if (loadedLevel && loadedLevel.pieceId != null && SONG.comp && SONG.comp.song.writtenKey) {
    const own = SONG.comp.song.writtenKey;
    if (key === (pieceChoices(loadedLevel.pieceId).key || own)) return;
    setPieceChoice({ key: key === own ? null : key }, pieceKeyNews(SONG.comp, key, own));
    return;
  }
  const level = S.level;
  if (!level || !level.song || !SONG.comp || key === chosenKey(level.song)) return;
  if (!songStop() && songFollowing() && SONG.hostWasPlaying) songFinish('stopped'); // a run with the host ends too
  chooseKey(level.song, key);
  songLoad(level, true);
  refreshLevelOptions(); // the level list's best figures are the new key's
}

export function songFromBeat() {
  const sel = byId('songFrom');
  if (sel && sel.value === RANGE_VALUE && SONG.range) return SONG.range.span[0];
  const v = sel ? Number(sel.value) : NaN;
  return sel && sel.value !== '' && Number.isFinite(v) ? v : 0;
}

/**
 * Chooses played bars a to b (indices into the order of playing, so a bar
 * repeated is chosen by its pass) as where Play starts and, with "loop it",
 * what it loops; a null `a` forgets the choice. Takes effect at the next Play,
 * as the "From" list does. Returns the span [start, end] in played beats, or null.
 */
export function songChooseBars(a, b = a) {
  const comp = SONG.comp;
  if (!comp) return null;
  const span = a == null ? null : barRangeSpan(comp, a, b);
  if (!span) {
    SONG.range = null;
    fillFromList(0);
  } else {
    const plays = playsOf(comp);
    const number = (k) => comp.bars[plays[Math.min(plays.length - 1, Math.max(0, k))].bar].n;
    const [first, last] = [Math.min(a, b), Math.max(a, b)];
    SONG.range = { span, label: first === last ? 'Bar ' + number(first) : 'Bars ' + number(first) + '–' + number(last) };
    fillFromList(RANGE_VALUE);
  }
  if (!SONG.running) {
    songSeek(songFromBeat());
    SONG.shownHit = null;
    drawScore(null);
  }
  requestFrame();
  return span;
}

// ---- the card in step with the state --------------------------------------------

function setChecked(id, on) {
  const el = byId(id);
  if (el) el.checked = !!on;
}

function setValue(id, value) {
  const el = byId(id);
  if (el) el.value = String(value);
}

function setText(id, text) {
  const el = byId(id);
  if (el) el.textContent = text;
}

export function syncSongControls() {
  const comp = SONG.comp;
  const ss = S.song;
  const following = songFollowing();
  SONG.cardFollowing = following;
  if (comp) {
    const hostBpm = SONG.transport.bpm;
    setValue('songBpm', following && hostBpm > 0 ? Math.round(hostBpm) : shownTempo());
    setText('songBpmInfo', following ? HOST_TEXT.tempo
      : tempoInPercent() ? '% of the song\'s ' + writtenBpmText(comp) + ' bpm' : 'song: ' + writtenBpmText(comp));
    const unit = tempoInPercent() ? '%' : ' bpm';
    byId('bpmDown')?.setAttribute('title', TEMPO_STEP + unit + ' slower');
    byId('bpmUp')?.setAttribute('title', TEMPO_STEP + unit + ' faster');
  }
  setChecked('songGuide', ss.guide);
  setValue('songGuideVol', ss.guideVol);
  setText('songGuideVolText', ss.guideVol + '%');
  setChecked('songGuideDuck', ss.guideDuck);
  setChecked('songMetro', ss.metronome);
  setValue('songView', ss.view || 'full');
  setValue('songBars', ss.barsPerLine != null ? String(ss.barsPerLine) : '0');
  setChecked('songFinger', ss.fingering);
  setChecked('songKeys', ss.keys);
  setChecked('songLoop', ss.loop);
  setChecked('songWait', ss.wait);
  setValue('songSpeedUp', ss.speedUp);
  setValue('songHands', runHand());
  setChecked('songFollow', ss.follow);
  const row = byId('songFollowRow');
  if (row) row.style.display = HOST_NAMING.follows ? '' : 'none';
  const play = byId('btnSongPlay');
  if (play) play.innerHTML = following ? escHtml(HOST_TEXT.play) : SONG.running ? STOP_LABEL : PLAY_LABEL;
  for (const id of ['btnSongPlay', 'songFrom', 'songLoop', 'songWait']) {
    const el = byId(id);
    if (el) el.disabled = following;
  }
  syncSpeedUp();
  if (comp) {
    setText('songInfo', following
      ? HOST_TEXT.followInfo(writtenBpmText(comp))
      : tempoText(shownTempo()) + ' (song ' + writtenBpmText(comp) + (tempoInPercent() ? ' bpm' : '') + ') · ' +
        comp.bars.length + ' bars · ' + comp.hits.length + ' hits' + rampText());
  }
  const back = byId('songTempoBack');
  if (back) {
    const from = SONG.rampFrom;
    back.hidden = following || SONG.running || from == null || from === shownTempo();
    back.textContent = from == null ? '' : 'Back to ' + tempoText(from);
  }
}

/** How far the speed-up has taken the run: it stays on the card while the feedback line moves on. */
function rampText() {
  const from = SONG.rampFrom;
  const now = shownTempo();
  if (from == null || now === from) return '';
  return ' · sped up from ' + tempoText(from) + (now >= rampCap() ? ', the song\'s tempo reached' : '');
}

/** How far the speed-up goes: the song's own tempo (100 % of it where it changes), and never past 220 bpm. */
const rampCap = () => (tempoInPercent() ? 100 : Math.min(writtenBpm(SONG.comp), RAMP_MAX_BPM));

/** Why a chosen speed-up will do nothing: the tempo is at or above where it stops. Null when it will work. */
export function speedUpIdle() {
  if (!SONG.comp || !Number(S.song.speedUp) || songFollowing()) return null;
  const cap = rampCap();
  if (shownTempo() < cap) return null;
  if (tempoInPercent()) return 'Speed-up starts below the written tempo (100 %).';
  return 'Speed-up starts below ' + (cap === writtenBpm(SONG.comp) ? "the song's " : '') + cap + ' bpm.';
}

/** The speed-up list works with the page clock's loop only. */
function syncSpeedUp() {
  const el = byId('songSpeedUp');
  if (el) el.disabled = songFollowing() || !S.song.loop;
}

// ---- play, stop, restart, seek ------------------------------------------------------

function sectionAt(beat) {
  return (SONG.comp.sections || []).find((s) => s.beat === beat) || null;
}

/** The bar range chosen in the "From" list as [start, end] in played beats, or null. */
function chosenRange() {
  return SONG.range && byId('songFrom')?.value === RANGE_VALUE ? SONG.range.span : null;
}

/** What a run from `from` loops with "loop it" on: the chosen bar range, else the section starting there; null for none. */
function loopFor(from) {
  if (!S.song.loop) return null;
  const range = chosenRange();
  if (range && Math.abs(range[0] - from) < 1e-9) return [range[0], range[1]];
  const to = toBarEnd(from);
  if (to != null && to > from) return [from, to];
  if (!SONG.comp.exact) {
    const sec = sectionAt(from);
    return sec ? [sec.beat, sec.end] : null;
  }
  // a piece: from a rehearsal mark to the next one's first pass, from any other bar to the end
  const comp = SONG.comp;
  const starts = (comp.sections || []).map((sec) => firstPassBeat(comp, sec.bar - 1)).filter((b) => b != null).sort((a, b) => a - b);
  const at = starts.findIndex((b) => Math.abs(b - from) < 1e-6);
  return [from, at >= 0 && at + 1 < starts.length ? starts[at + 1] : comp.total];
}

// The feedback line's count-in note, while it stands there: the count-in's end
// takes it away, so that a run, or wait mode holding at its first chord, never
// shows a count-in that is over.
let countInNote = null;

function endCountIn() {
  if (countInNote && feedbackText() === countInNote) setFeedback('', '');
  countInNote = null;
}

export function songPlay() {
  if (!SONG.comp || songFollowing()) return;
  if (SONG.running) {
    songStop();
    return;
  }
  const planned = hardBarsLoop(); // the hard bars' span while they are practised
  const from = planned ? planned[0] : songFromBeat();
  SONG.from = from;
  SONG.loop = planned || loopFor(from);
  SONG.wrapAt = null;
  SONG.rampFrom = SONG.loop && Number(S.song.speedUp) ? shownTempo() : null;
  // one bar of count-in, in the meter of the bar play starts in
  anchorClock(from - countInLength(SONG.comp, from), clockNow() + COUNT_IN_LEAD_MS);
  SONG.running = true;
  SONG.tally = S.song.wait ? newWaitTally() : newTally(); // a run keeps the kind it started with
  if (S.song.metronome) synth.ensure();
  songSeek(from);
  const idle = SONG.loop ? speedUpIdle() : null;
  countInNote = 'Count-in… ' + Math.round(SONG.bpm) + ' bpm' + (idle ? ' · ' + idle : '');
  setFeedback(countInNote, 'hint');
  syncSongControls();
  updateStats();
  requestFrame();
}

/** Stops the page clock and ends the run; the run's record, or null when none was recorded. */
export function songStop() {
  if (!SONG.running) return null;
  SONG.running = false;
  guideSilence();
  const rec = songFinish('stopped');
  syncSongControls();
  requestFrame(); // draws the page at rest
  return rec;
}

export function songRestart() {
  if (!SONG.comp || songFollowing()) return;
  if (SONG.running) {
    SONG.running = false;
    songFinish('restarted');
  }
  setValue('songFrom', '0');
  songPlay();
}

/**
 * Re-arms the hits from pos on (a seek window before it included: the hit the
 * seek lands on a moment late); unjudged hits before are skipped. A loop's wrap passes `carry`: notes struck just before it for
 * the next pass's first hit are handed to that hit once it is armed again.
 */
export function songSeek(pos, carry = false) {
  const comp = SONG.comp;
  if (!comp) return;
  const w = seekWindow();
  const hand = runHand();
  let next = 0;
  for (const h of comp.hits) {
    if (h.beat < pos - w) {
      if (h.res == null) h.res = { r: 'skip' };
      next = h.i + 1;
    } else {
      h.res = armedResult(h, hand); // a hit only for the hand played for the player is never open
      h.notes = [];
      if (h.stray != null) h.stray = null; // ms from its beat of the first of its tones struck outside its window
    }
  }
  const ahead = SONG.ahead;
  SONG.ahead = [];
  SONG.next = next;
  SONG.metroBeat = null;
  SONG.lastPos = null;
  SCORE.dirty = true; // the page is drawn again with the hits' colours as they now are
  guideSeek(pos);
  armWait();
  if (carry) handOn(ahead);
}

/** Gives notes kept for the next pass to their hits, when the seek armed them. */
function handOn(ahead) {
  const waited = [];
  for (const { hit, note, held } of ahead) {
    if (hit.res != null || hit.i < SONG.next) continue;
    hit.notes.push(note);
    if (hit === SONG.waitHit && held) waited.push(note.n);
  }
  if (!waited.length) return;
  for (const n of waited) SONG.waitHeld.add(n);
  waitCheck(clockNow());
}

// ---- wait mode --------------------------------------------------------------------------

/** In a wait-mode run, holds the page clock at the next open hit (inside the loop, when looping). */
function armWait() {
  SONG.waitHit = null;
  SONG.waitStart = null;
  SONG.waitHeld.clear();
  if (!SONG.running || !SONG.tally || !SONG.tally.wait || songFollowing()) return;
  const hits = SONG.comp.hits;
  const end = SONG.loop ? SONG.loop[1] : Infinity;
  for (let i = SONG.next; i < hits.length && hits[i].beat < end; i++) {
    if (hits[i].res == null) {
      SONG.waitHit = hits[i];
      return;
    }
  }
}

/** The clock has reached the held hit: it stops there, and the guide with it. */
function waitBegins(h) {
  SONG.waitStart = pageTimeOf(h.beat);
  guideSilence();
}

/**
 * The keys held at the held hit changed at note-clock time t: once they would rate
 * it full the hit is played. Completed before its beat, the clock runs on as it
 * was; completed after, the clock goes on from the hit's beat at once (not at t,
 * which inside the plug-in lies a tick or more back), so the guide notes held back
 * at the hit are due now rather than already late.
 */
function waitCheck(t) {
  const h = SONG.waitHit;
  const rule = songRule();
  if (!h || !heldCompletes(seenHit(h), SONG.waitHeld, rule)) return;
  const reached = pageTimeOf(h.beat);
  const resumed = t > reached;
  let waited = 0;
  if (resumed) {
    const resumeAt = Math.max(t, clockNow());
    waited = resumeAt - (SONG.waitStart ?? reached);
    anchorClock(h.beat, resumeAt, SONG.pct);
  }
  const res = judgeHit(seenHit(h), rule);
  h.res = res;
  tallyWaitHit(SONG.tally, h, res, waited, terms());
  const fb = waitHitFeedback(h, res, terms());
  hardBarsHit(h, res, waited);
  setFeedback(fb.text, fb.cls);
  paintHit(h);
  armWait();
  updateStats();
  // What was held back at the hit sounds from now, not a frame later: after a
  // wait it is due at once; played early, it is due at the beat, which the next
  // frame (or a chord that reached the page late) may already have passed.
  const now = clockNow();
  scheduleSounds(songBeatAt(now), now, h.beat);
}

/** "Wait for me": stored; a run under way ends, since a run is timed or waits from its start. */
export function setWaitMode(on) {
  S.song.wait = !!on;
  store('song');
  if (!SONG.running) return;
  const rec = songStop();
  setFeedback('Wait for me is ' + (on ? 'on' : 'off') + ' from the next Play: the run ' +
    (rec ? 'so far is recorded' : 'stopped here') + '.', 'hint');
}

/**
 * "Hands": stored; a run under way ends (recorded as far as it went), since a run
 * is played with one hand or both from its start. The hits are armed again for
 * the hand, the guide moves to its part and the other hand's staff is dimmed.
 */
export function setHands(value) {
  const hand = handOf(value);
  if (hand === runHand()) return;
  const hostRun = songFollowing() && SONG.hostWasPlaying;
  let rec = null;
  if (SONG.running) rec = songStop();
  else if (hostRun) rec = songFinish(HOST_TEXT.stopped);
  S.song.hands = hand;
  store('song');
  if (!SONG.comp) return;
  if (hostRun) hostStarted(songBeatAt(clockNow()) ?? 0);
  else songSeek(songFromBeat());
  SONG.shownHit = null;
  const other = otherHand(hand);
  setFeedback((other ? 'You play the ' + handName(hand) + '; the ' + handName(other) + ' is played for you' : 'Both hands') +
    (rec ? ' · the run so far is recorded.' : '.'), 'hint');
  syncSongControls();
  updateStats();
  drawScore(SONG.lastPos);
}

/** The host started playing: a new run, its hits armed from where the host stands. */
function hostStarted(pos) {
  SONG.tally = newTally();
  SONG.tally.host = true; // recorded with the host's tempo, whatever the follow box says by then
  songSeek(pos);
  updateStats();
  SONG.hostWasPlaying = true;
}

/** Passes over the hits of a forward jump: judged when their window was open at fromPos, else skipped. */
export function skipHits(fromPos, toPos) {
  const hits = SONG.comp.hits;
  const w = songWindow();
  while (SONG.next < hits.length && hits[SONG.next].beat + w < toPos) {
    const h = hits[SONG.next];
    if (h.res == null) {
      if (h.beat > fromPos + w) {
        h.res = { r: 'skip' };
        paintHit(h);
      } else {
        resolveHit(h);
      }
    }
    SONG.next += 1;
  }
}

// ---- judging --------------------------------------------------------------------------

export function songNote(n, on, tClock) {
  requestFrame(); // a note can set a held clock going again, or start the host's run
  if (!on) {
    S.okKeys.delete(n);
    for (const a of SONG.ahead) if (a.note.n === n) a.held = false;
    if (SONG.waitHit && SONG.waitHeld.delete(n)) waitCheck(clockNow());
    return;
  }
  const comp = SONG.comp;
  if (!comp || !songActive()) return;
  // The host can start, loop or jump between two frames: the run follows it
  // now, or the frame that first sees it would re-arm the hits and lose this note.
  if (songFollowing()) followHost(songBeatAt(clockNow()));
  const pos = songBeatAt(tClock);
  if (pos == null || !Number.isFinite(pos)) return;
  const pc = n % 12;
  const rule = songRule();
  const note = { n, pc, lh: n < S.settings.split, off: 0 };
  // With one hand chosen, notes aim only at the hits that ask for it. A written
  // piece's note aims at the nearest open hit that holds its pitch.
  const hits = handHits(comp.hits, runHand());
  const from = hits === comp.hits ? SONG.next : indexFrom(hits, SONG.next);
  const fit = rule.exact ? (h) => pitchFit(seenHit(h), note, rule) : null;
  const aim = aimNote(hits, from, pos, songWindow(), songLoopSpan(), fit);
  if (aim) {
    const target = aim.hit;
    note.off = beatsToMs(pos - aim.at, aim.at);
    if (aim.nextPass) SONG.ahead.push({ hit: target, note, held: true });
    else target.notes.push(note);
    const verdict = noteVerdict(seenHit(target), note, rule);
    if (verdict === 'asked') {
      note.good = true; // its head is drawn green until the hit is judged
      S.okKeys.add(n);
      if (!aim.nextPass) paintHitNote(target, pc, HIT_COLOURS.good);
    } else if (verdict === 'passes') {
      S.okKeys.add(n); // a note still held, struck again: no fault
    } else {
      wrongNote(n, pc, target.chord);
    }
    if (target === SONG.waitHit && !aim.nextPass) {
      SONG.waitHeld.add(n);
      waitCheck(tClock);
      // Every tone is there and the clock still waits: say which hand is on the wrong side.
      const hint = SONG.waitHit === target
        ? handHint(seenHit(target), SONG.waitHeld, spell(S.settings.split, 'C', 'sharp').name, rule) : null;
      if (hint) setFeedback(hint, 'hint');
    }
    return;
  }
  strayTiming(hits, from, pos, note, rule);
  // The count-in's bar lies before the start point: nothing sounds there to be wrong against.
  if (!songFollowing() && pos < SONG.from) return;
  const sounding = chordAt(comp.chords || [], pos);
  if (rule.exact ? strayNoteWrong(comp, pos, note, rule) : strayIsWrong(sounding, pc)) wrongNote(n, pc, sounding);
}

/**
 * A tone of a hit struck outside its window, in a timed run: the hit keeps how
 * far off the first such tone came, and once the hit is missed (now or when it
 * closes) the feedback line says so.
 */
function strayTiming(hits, from, pos, note, rule) {
  if (!SONG.tally || SONG.tally.wait) return;
  const h = strayHit(hits, from, pos, (hit) => acceptsNote(seenHit(hit), note, rule));
  if (!h) return;
  if (h.stray == null) h.stray = beatsToMs(pos - h.beat, h.beat);
  if (h.res && h.res.r === 'miss') {
    const fb = strayFeedback(h, h.stray, terms());
    setFeedback(fb.text, fb.cls);
  }
}

/** Brings the run up to the host's transport at `pos`: a start begins a run, a jump is followed. */
function followHost(pos) {
  if (!SONG.hostWasPlaying) hostStarted(pos);
  else followJumps(pos);
}

/**
 * A position far from the last frame's is a jump: back (a loop or a
 * relocation) re-arms the hits from there, ahead passes over the hits between.
 */
function followJumps(pos) {
  if (SONG.lastPos == null || pos == null) return;
  if (pos < SONG.lastPos - JUMP_BACK) {
    songSeek(pos, true);
  } else if (pos > SONG.lastPos + JUMP_AHEAD) {
    skipHits(SONG.lastPos, pos);
    SONG.lastPos = pos;
  }
}

/** A wrong note, named: not in the chord for a chart; for a piece, judged by its written notes, not written there. */
function wrongNote(n, pc, chord) {
  S.badHeld.add(n);
  // a chart's note named as the chord spells its notes, a note outside it by the song's key
  const key = songKey(SONG.comp);
  const byChord = chord && !SONG.comp.exact;
  const name = byChord ? chordPcName(chord, pc, key) : pcNameIn(pc, key, chord ? chord.prefer : null);
  setFeedback(name + (byChord ? " isn't in " + chord.display : " isn't written here") + '.', 'bad');
}

export function resolveHit(h) {
  const seen = seenHit(h);
  const res = judgeHit(seen, songRule());
  h.res = res;
  if (SONG.tally && !SONG.tally.wait) {
    tallyHit(SONG.tally, h, res, terms());
    hardBarsHit(h, res);
  }
  const fb = res.r === 'miss' && h.stray != null ? strayFeedback(h, h.stray, terms()) : hitFeedback(seen, res, terms());
  setFeedback(fb.text, fb.cls);
  paintHit(h);
  updateStats();
  return res;
}

// The level's id, with the key for a chart moved from its own: runs in each key are kept apart. A song
// that is no chart version (a piece) is kept under the id of the level it was loaded as, with its key
// and its "Hands from" choice.
function levelIdOf(comp) {
  const versions = (comp.song && comp.song.versions) || {};
  const vid = Object.keys(versions).find((k) => versions[k] === comp.v);
  if (vid == null) {
    const id = (loadedLevel && loadedLevel.id) || (S.level && S.level.id) || '';
    if (!loadedLevel || loadedLevel.pieceId == null) return id;
    const choices = pieceChoices(loadedLevel.pieceId);
    return pieceKeyedId(id, choices.key, choices.hands); // a key's and a "Hands from" choice's runs kept apart
  }
  return keyedLevelId('s:' + comp.song.id + ':' + vid, comp.song, comp.song.key);
}

export function songRunSummary() {
  const comp = SONG.comp;
  if (!comp) return null;
  const pieceLevel = loadedLevel && loadedLevel.pieceId != null ? loadedLevel : null;
  const about = {
    song: pieceLevel ? pieceLevel.name : songFacts(comp).title,
    version: comp.v ? comp.v.name : 'as written',
    level: levelIdOf(comp),
    tempo: SONG.tally && SONG.tally.host ? HOST_TEXT.runTempo(Math.round(songBpm())) : Math.round(Number(S.song.tempo)) + '%',
  };
  const rec = SONG.tally && SONG.tally.wait ? waitRunRecord(SONG.tally, about) : runRecord(SONG.tally, about);
  if (rec && otherHand(runHand())) rec.hand = runHand(); // a both-hands record stays as it always was
  if (rec && comp.song && comp.song.origin) rec.key = chartKeyLabel(comp.song); // the summary names a key not the chart's own
  return rec;
}

export function songFinish(reason) {
  paceCards(false); // what the run ends with shows at once
  endCountIn();
  const rec = songRunSummary();
  SONG.metroBeat = null;
  SONG.waitHit = null;
  SONG.waitStart = null;
  guideSilence();
  hardBarsRunEnd();
  // A tally is recorded once; it stays on the card until the next run starts.
  const tally = SONG.tally;
  if (!rec || rec.scored < MIN_RUN || (tally && tally.recorded)) {
    if (reason === 'finished') setFeedback('Run finished.', 'hint');
    return null;
  }
  tally.recorded = true;
  if (S.session) S.session.songRuns.push(rec);
  // each hand keeps its own best: a one-hand run never touches the level's (both hands)
  const best = bestKey(rec.level, rec.hand);
  if (beatsBest(rec, S.songBest[best])) {
    S.songBest[best] = rec.acc;
    store('songs');
  }
  const fb = rec.wait ? waitRunEndFeedback(rec, reason) : runEndFeedback(rec, reason);
  setFeedback(fb.text, fb.cls);
  refreshLevelOptions();
  return rec;
}

export function songStatsHtml() {
  return SONG.tally && SONG.tally.wait ? cellsHtml(waitCells(SONG.tally)) : tallyHtml(SONG.tally);
}

// ---- the frame loop ------------------------------------------------------------------------

export function songFrame() {
  SONG.raf = 0;
  const comp = SONG.comp;
  if (S.mode !== 'song' || !comp) {
    paceCards(false);
    return;
  }
  const now = clockNow();
  let pos = songBeatAt(now);
  const active = songActive();
  const following = songFollowing();
  // The host's first position, or its last, can come while the card stands still.
  if (following !== SONG.cardFollowing) syncSongControls();

  if (following) {
    if (active && !SONG.hostWasPlaying) hostStarted(pos);
    else if (!active && SONG.hostWasPlaying) songFinish(HOST_TEXT.stopped);
    SONG.hostWasPlaying = active;
  } else if (SONG.running) {
    const loop = songLoopSpan();
    if (loop && pos >= loop[1]) {
      const [start, wrap] = loop;
      closePassedHits(wrap); // a slow frame may come after the last hit's window closed: it is judged in this pass
      if (SONG.wrapAt == null && hardBarsPass()) return; // the hard bars' plan went on to its next step
      // A pass ends at the loop's own end; a wrap put off to a bar line was no pass.
      const faster = SONG.wrapAt == null ? rampAfterPass(start, wrap) : null; // read before the hits are re-armed
      SONG.startClock += pageMsBetween(start, wrap); // back by the loop's length in time, through its tempo changes
      SONG.wrapAt = null;
      songSeek(start, true);
      if (faster != null) rampTo(faster, now);
      pos = songBeatAt(now);
    }
    if (pos > comp.total + 1) {
      SONG.running = false;
      songFinish('finished');
      syncSongControls();
      drawScore(null);
      songPrompt(null);
      return;
    }
    if (countInNote && pos >= SONG.from) endCountIn();
    const held = SONG.waitHit;
    if (held && SONG.waitStart == null && pageBeatAt(now) >= held.beat) waitBegins(held);
  }

  paceCards(active && HOST === 'plugin'); // the plug-in's web view pays for every card change while music plays
  if (pos != null && active) {
    followJumps(pos);
    closePassedHits(pos);
    scheduleSounds(pos, now);
    SONG.lastPos = pos;
  } else {
    SONG.lastPos = null;
  }

  if (!active) refillFromList(); // a new layout (a resize) begins its systems at other bars
  recover();
  showNextKeys(active ? pos : null);
  drawScore(active ? pos : following ? SONG.transport.ppq : null);
  songPrompt(active ? pos : null);
  const held = !following && SONG.waitStart != null; // the clock waits at a hit: a note sets it going
  if (frameWanted(active, held)) requestFrame();
}

const FRAME_MS = 1000 / 60;
let lastFrameAt = null;

/** The player's strength fades frame by frame; after frames stood still, by as many as would have run. */
function recover() {
  const t = perfNow();
  const gap = lastFrameAt == null ? 0 : t - Math.max(lastFrameAt, GUIDE.lastUser + 1200);
  lastFrameAt = t;
  guideRecover(t, gap > 100 ? Math.round(gap / FRAME_MS) : 1);
}

/** Judges every hit whose attempt window has closed by `pos` and moves past it. */
function closePassedHits(pos) {
  const hits = SONG.comp.hits;
  const w = songWindow();
  while (SONG.next < hits.length && hits[SONG.next].beat + w < pos) {
    const h = hits[SONG.next];
    if (h.res == null) resolveHit(h);
    SONG.next += 1;
  }
}

/**
 * Metronome clicks (page clock only) and guide notes due within their look-ahead.
 * `released` is the beat of a wait-mode hit just played: what was held back at it
 * sounds now even when a slow frame or the bridge made it late.
 */
function scheduleSounds(pos, now, released = null) {
  if (!songFollowing() && S.song.metronome) scheduleClicks(pos, now, released);
  scheduleGuide(pos, now, released);
}

/**
 * The hit whose keys are lit: from the next hit on, the first of the chosen
 * hand's that is still to be played in full — unless the song has already
 * reached a later one of them, which then stands in its place. `pos` is the
 * song position while it moves, else null.
 */
function litHit(pos) {
  const hits = SONG.comp.hits;
  const hand = runHand();
  const rule = songRule();
  let lit = null;
  for (let i = SONG.next; i < hits.length; i++) {
    const h = hits[i];
    if (!asksHand(h, hand)) continue;
    const reached = pos != null && h.beat <= pos;
    if (lit && !reached) break;
    lit = h.res == null && !hitPlayed(seenHit(h), rule) ? h : null;
    if (lit && !reached) break;
  }
  return lit;
}

/** Lights the keys of the lit hit (the chosen hand's), each folded into the player's keyboard. */
function showNextKeys(pos) {
  const h = litHit(pos);
  if (h === SONG.shownHit) return;
  SONG.shownHit = h;
  S.hintKeys.clear();
  if (h && S.song.keys) {
    const seen = seenHit(h); // the chosen hand's keys only
    const [lo, hi] = kbRange(S.settings.keyboardSize);
    for (const n of [...seen.lhMidi, ...seen.rhMidi]) S.hintKeys.add(foldInto(n, lo, hi));
  }
  paintPiano();
}

// ---- the prompt --------------------------------------------------------------------------

const bpmText = (bpm) => String(Math.round(bpm * 10) / 10);
const line = (cls, html) => '<div class="' + cls + '">' + html + '</div>';

/** The section a beat stands in, when it has a name: a piece without rehearsal marks is one section with none. */
const namedSectionAt = (sections, beat) => sections.find((s) => s.name && s.beat <= beat && beat < s.end) || null;

/** The last hit at or before `pos` and the index after it (hits are in played order). */
function hitsUpTo(hits, pos) {
  let lo = 0;
  let hi = hits.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (hits[mid].beat <= pos + 1e-9) lo = mid + 1;
    else hi = mid;
  }
  return { at: lo ? hits[lo - 1] : null, after: lo };
}

/**
 * The prompt's content for a song position in beats, or the idle prompt for null;
 * `waitingAt` is the hit the stopped clock waits at in wait mode; `hand` the hand
 * played, the only one the prompt names. A song with chords names its chords; one
 * without (a piece) names the notes of its hits.
 */
export function songPromptHtml(comp, pos, bpm, following, waitingAt = null, hand = 'both',
  hitTerms = songTerms(CHART_RULE, songKey(comp), comp.bars)) {
  const played = handName(hand) ? ' · ' + handName(hand) : '';
  const chords = comp.chords || [];
  const sections = comp.sections || [];
  if (pos == null) {
    const facts = songFacts(comp);
    return line('big', escHtml(facts.title)) +
      line('sub', escHtml([facts.artist, facts.keyText, writtenBpmText(comp) + ' bpm', comp.bars.length + ' bars'].filter(Boolean).join(' · '))) +
      (following ? line('seq', escHtml(HOST_TEXT.pressPlay)) : line('seq keysHint', 'Space = play / stop · Enter = restart from the top'));
  }
  if (pos < 0) {
    const meter = meterAt(comp, 0);
    const unit = 4 / meter.beatType;
    const first = chords.length ? chords[0].display : comp.hits.length ? hitLabel(comp.hits[0], hitTerms) : '—';
    // The 150 ms before the count-in bar would read 0: it shows as the first count.
    return line('huge', String(Math.max(1, Math.floor((pos + countInLength(comp, 0)) / unit) + 1))) +
      line('sub', 'Count-in · ' + bpmText(bpm) + ' bpm' + played) +
      line('seq', (chords.length ? 'First chord: <b>' : 'First: <b>') + escHtml(first) + '</b>');
  }
  if (waitingAt) {
    const h = handHit(waitingAt, hand) || waitingAt;
    const sec = namedSectionAt(sections, h.beat);
    const at = barBeatAt(comp, h.beat);
    const sub = 'Bar ' + at.bar + ' · beat ' + at.beat + (sec ? ' · ' + sec.name : '') + ' · waiting for you';
    return line('huge', escHtml(h.chord ? h.chord.display : hitLabel(h, hitTerms))) + line('sub', escHtml(sub)) +
      line('seq', 'Play <b>' + escHtml(toPlayText(h, hitTerms)) + '</b>');
  }
  let now;
  const next = [];
  if (chords.length) {
    const chord = chordAt(chords, pos);
    now = chord ? chord.display : null;
    for (const c of chords) {
      if (c.beat > pos) next.push(c.display);
      if (next.length === 3) break;
    }
  } else {
    const { at, after } = hitsUpTo(comp.hits, pos);
    now = at ? hitLabel(at, hitTerms) : null;
    for (const h of comp.hits.slice(after, after + 3)) next.push(hitLabel(h, hitTerms));
  }
  const at = barBeatAt(comp, pos);
  const sec = namedSectionAt(sections, pos);
  let sub = 'Bar ' + at.bar + ' · beat ' + at.beat;
  if (sec) sub += ' · ' + sec.name;
  sub += ' · ' + bpmText(bpm) + ' bpm' + played;
  const seq = next.length ? 'Next: ' + next.join(' · ') : now ? (chords.length ? 'Last chord' : 'Last notes') : 'End';
  return line('huge', escHtml(now || '—')) + line('sub', escHtml(sub)) + line('seq', escHtml(seq));
}

export function songPrompt(pos) {
  if (!SONG.comp) return;
  const waitingAt = pos != null && SONG.waitStart != null ? SONG.waitHit : null;
  const html = songPromptHtml(SONG.comp, pos, songBpm(), songFollowing(), waitingAt, runHand(), terms());
  if (html === SONG.promptHtml) return;
  SONG.promptHtml = html;
  setPrompt(html);
}

// ---- the song card's controls ---------------------------------------------------------------

/** A requested tempo as the card accepts it: whole bpm from 30 to 220 (empty reads as 0). */
export function clampTempo(value) {
  const n = Math.round(Number(value));
  return Math.min(TEMPO_MAX, Math.max(TEMPO_MIN, Number.isFinite(n) ? n : 0));
}

/** A requested percentage of the written tempo as the card accepts it: whole percent from 25 to 200. */
export function clampPercent(value) {
  const n = Math.round(Number(value));
  return Math.min(PERCENT_MAX, Math.max(PERCENT_MIN, Number.isFinite(n) ? n : 0));
}

/**
 * Sets the tempo from the field's value: whole bpm for a song of one tempo, a
 * percentage of the written tempo for one whose tempo changes (it scales the whole map).
 */
export function setSongTempo(value) {
  const comp = SONG.comp;
  if (!comp) return;
  const pct = tempoInPercent() ? clampPercent(value) : clampTempo(value) / writtenBpm(comp) * 100;
  const handedBack = songFollowing();
  if (handedBack) {
    S.song.follow = false;
    SONG.hostWasPlaying = false;
    SONG.tally = newTally(); // the run under way with the host is dropped
    setFeedback(HOST_TEXT.handBack, 'hint');
  }
  S.song.tempo = pct;
  store('song');
  if (SONG.running) retime(clockNow());
  syncSongControls();
  const idle = handedBack ? null : speedUpIdle(); // the hand-back message says more
  if (idle) setFeedback(idle, 'hint');
}

/** Re-anchors the running page clock at `now` on the tempo setting, so that the position does not jump. */
function retime(now) {
  anchorClock(songBeatAt(now), now);
  SONG.metroBeat = null;
}

/**
 * The loop box ticked or unticked during a run. A run already past the end of
 * its section goes on to the next bar line and jumps back from there, so the
 * jump neither cuts a bar nor closes the hits it passes over as missed.
 */
function loopFromNow() {
  SONG.loop = loopFor(SONG.from);
  SONG.wrapAt = null;
  if (!SONG.loop) return;
  const pos = songBeatAt(clockNow());
  if (pos != null && pos > SONG.loop[1]) SONG.wrapAt = barLineAtOrAfter(SONG.comp, pos);
}

/** The tempo after a loop pass from start to end (in the field's unit: bpm, or percent), or null when it stays. */
function rampAfterPass(start, end) {
  const speedUp = Number(S.song.speedUp);
  if (!speedUp || !passClean(handHits(SONG.comp.hits, runHand()), start, end)) return null;
  const now = tempoInPercent() ? SONG.pct : SONG.bpm;
  const faster = rampedBpm(now, speedUp, tempoInPercent() ? 100 : writtenBpm(SONG.comp));
  return faster !== now ? faster : null;
}

/** A clean pass speeds the loop up, at the wrap, without moving the position. */
function rampTo(value, now) {
  S.song.tempo = tempoInPercent() ? value : value / writtenBpm(SONG.comp) * 100;
  store('song');
  retime(now);
  syncSongControls();
  setFeedback('Clean pass · ' + tempoText(value) + ' now' + (value >= rampCap() ? ' — the song\'s own tempo' : ''), 'ok');
  showHardBars();
}

function storeSong() {
  store('song');
}

function relayout() {
  redrawScore();
  refillFromList();
}

const fieldTempo = () => {
  const el = byId('songBpm');
  return el ? el.value : '';
};

const HANDLERS = [
  ['btnSongPlay', 'click', () => songPlay()],
  ['btnSongRestart', 'click', () => songRestart()],
  ['songBpm', 'change', () => setSongTempo(fieldTempo())],
  ['bpmDown', 'click', () => setSongTempo(Number(fieldTempo()) - TEMPO_STEP)],
  ['bpmUp', 'click', () => setSongTempo(Number(fieldTempo()) + TEMPO_STEP)],
  ['songTempoBack', 'click', () => {
    const from = SONG.rampFrom;
    SONG.rampFrom = null;
    if (from != null) setSongTempo(from);
  }],
  ['songGuide', 'change', (el) => {
    S.song.guide = el.checked;
    storeSong();
    // with one hand chosen the other hand goes on sounding: the guide only moves to its part
    if (el.checked || otherHand(runHand())) guideSeek(songActive() && SONG.lastPos != null ? SONG.lastPos : songFromBeat());
    else guideSilence();
  }],
  ['songGuideVol', 'input', (el) => {
    S.song.guideVol = Number(el.value);
    storeSong();
    setText('songGuideVolText', el.value + '%');
  }],
  ['songGuideDuck', 'change', (el) => { S.song.guideDuck = el.checked; storeSong(); }],
  ['songMetro', 'change', (el) => {
    S.song.metronome = el.checked;
    storeSong();
    SONG.metroBeat = null;
    if (el.checked) synth.ensure();
  }],
  ['songView', 'change', (el) => { S.song.view = el.value; storeSong(); relayout(); }],
  ['songBars', 'change', (el) => { S.song.barsPerLine = Number(el.value); storeSong(); relayout(); }],
  ['songFinger', 'change', (el) => { S.song.fingering = el.checked; storeSong(); relayout(); }],
  ['songKeys', 'change', (el) => { S.song.keys = el.checked; storeSong(); SONG.shownHit = null; }],
  ['songLoop', 'change', (el) => {
    S.song.loop = el.checked;
    storeSong();
    syncSpeedUp();
    if (!SONG.running) return;
    loopFromNow();
    if (!SONG.waitHit) armWait(); // the loop's end may have kept the hold from a hit past it
  }],
  ['songSpeedUp', 'change', (el) => {
    S.song.speedUp = Number(el.value);
    storeSong();
    const idle = speedUpIdle();
    if (idle) setFeedback(idle, 'hint');
  }],
  ['songWait', 'change', (el) => setWaitMode(el.checked)],
  ['songHands', 'change', (el) => setHands(el.value)],
  ['songKey', 'change', (el) => setSongKey(el.value)],
  ['songPart', 'change', (el) => setPieceChoice({ part: Number(el.value) }, 'Now playing ' + el.selectedOptions[0].textContent + '.')],
  ['songPartHand', 'change', (el) => setPieceChoice({ hand: el.value }, 'The part goes to the ' + el.value + ' hand.')],
  ['songRepeats', 'change', (el) => setPieceChoice({ repeats: el.value }, el.value === 'once'
    ? 'Once through: every bar once, the last ending only.' : 'Repeats as written.')],
  ['songHandsFrom', 'change', () => setPieceChoice({ hands: handsFromValue() }, handsFromNews(handsFromValue()))],
  ['songSplitKey', 'change', () => setPieceChoice({ hands: handsFromValue() }, handsFromNews(handsFromValue()))],
  ['songTo', 'change', () => { if (SONG.running && S.song.loop) loopFromNow(); }],
  ['songFollow', 'change', (el) => {
    const follow = el.checked;
    songStop(); // a run on the page clock ends as one, before following changes how it reads
    S.song.follow = follow;
    storeSong();
    SONG.hostWasPlaying = false;
    songSeek(0);
    SONG.tally = newTally();
    syncSongControls();
    updateStats();
  }],
  ['songFrom', 'change', () => {
    if (SONG.running) return;
    songSeek(songFromBeat());
    SONG.shownHit = null;
    drawScore(null);
  }],
];

export function bindSongControls() {
  // The follow box's label names the host: its text follows the box in the label.
  const label = byId('songFollowRow');
  const text = label && label.lastChild;
  if (text && text.nodeType === 3) text.nodeValue = ' ' + HOST_TEXT.follow;
  for (const [id, type, fn] of HANDLERS) {
    const el = byId(id);
    if (el) el.addEventListener(type, () => { fn(el); requestFrame(); });
  }
  bindHardBars(() => { redrawScore(); requestFrame(); });
  onBarClick(barClicked);
  onScoreLaidOut(refillFromList); // the first bars of all the systems, once the score is laid out to its end
  globalThis.document?.addEventListener?.('visibilitychange', requestFrame);
  globalThis.addEventListener?.('resize', requestFrame);
}

// The hard bars' plan drives the card through these.
useTransport({
  play: songPlay,
  stop: songStop,
  // the plan speaks in bpm; a song whose tempo changes takes its tempo as a share of the written one
  setTempo: (bpm) => setSongTempo(tempoInPercent() ? bpm / writtenBpm(SONG.comp) * 100 : bpm),
  // the card's tempo as it stood, kept as the share of the written tempo S.song.tempo holds
  setTempoShare: (pct) => setSongTempo(tempoInPercent() ? pct : pct * writtenBpm(SONG.comp) / 100),
  setWait: setWaitMode,
  sync: syncSongControls,
  following: songFollowing,
  recordId: () => bestKey(levelIdOf(SONG.comp), runHand()),
});

// The mode and level menus load, stop and silence the play-along, and the
// statistics card asks it for its figures.
registerPractice('song', {
  start: songLoad,
  stop: songStop,
  silence: guideSilence,
  statsHtml: songStatsHtml,
});

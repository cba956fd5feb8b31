// Song play-along: loading a song, play, stop, seek and the frame loop, the song card and the prompt.
//
// The song position comes from songclock.js, hit verdicts from hitjudge.js and the
// clicks and guide notes from guide.js; this module applies them to the page.
import { S, store } from '../core/state.js';
import { HOST_NAMING, HOST_TEXT } from '../core/hostName.js';
import { synth } from '../core/sound.js';
import { paintPiano } from '../views/piano.js';
import { keyLabel, pcNameIn, spell } from '../core/theory.js';
import { setFeedback, setPrompt } from '../views/feedback.js';
import { updateStats, refreshLevelOptions, registerPractice } from '../practice/stats.js';
import { SCORE, drawScore, redrawScore, scoreReset, paintHit, paintHitNote } from '../score/score.js';
import { compileSong } from '../songs/compile.js';
import {
  SONG, clockNow, songFollowing, songBpm, songActive, songBeatAt, songWindow, songLoopSpan, pageBpm, beatsToMs, pageBeatAt,
  pageTimeOf,
} from '../songs/songclock.js';
import {
  HIT_COLOURS, MIN_RUN, newTally, aimNote, chordAt, acceptsPc, strayIsWrong, strayHit, strayFeedback, judgeHit, tallyHit,
  hitFeedback, runRecord, beatsBest, runEndFeedback, tallyHtml, cellsHtml,
} from '../songs/hitjudge.js';
import {
  heldCompletes, handHint, newWaitTally, tallyWaitHit, waitRunRecord, waitRunEndFeedback, waitHitFeedback, waitCells, toPlayText,
} from '../songs/waitmode.js';
import { passClean, rampedBpm, RAMP_MAX_BPM } from '../songs/tempoRamp.js';
import { chordPcName } from '../songs/chords.js';
import { GUIDE, guideSeek, guideSilence, scheduleClicks, scheduleGuide, guideRecover } from '../songs/guide.js';
import {
  handOf, handHit, handHits, indexFrom, nextHitFor, armedResult, bestKey, handName, otherHand,
} from '../songs/hands.js';
import { chartInKey, chooseKey, chosenKey, keyedLevelId } from '../songs/songKeys.js';
import { keyChoices, chartKeyLabel, writtenChart, signatureText } from '../songs/transpose.js';
import { frameWanted, transportShows } from './frameGate.js';

export { SONG, GUIDE, guideSilence, newTally };

const COUNT_IN_LEAD_MS = 150;
const JUMP_BACK = 0.5; // beats: further back than this is a relocation
const JUMP_AHEAD = 2; // beats: further ahead than this skips hits
const TEMPO_MIN = 30;
const TEMPO_MAX = 220;
const TEMPO_STEP = 5;
const PLAY_LABEL = '▶ Play <small>(Space)</small>';
const STOP_LABEL = '■ Stop <small>(Space)</small>';

const escHtml = (s) => String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
const byId = (id) => (typeof document === 'undefined' ? null : document.getElementById(id));
const perfNow = () => globalThis.performance.now();
/** The hand the player plays ("both", "right" or "left"); a run keeps it from its start (setHands ends a run). */
const runHand = () => handOf(S.song.hands);
/** A hit as the chosen hand is judged on it. */
const seenHit = (h) => handHit(h, runHand()) || h;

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
 * after a change of key: the card's settings and the "From" section stay.
 */
export function songLoad(level, rekey = false) {
  SONG.running = false;
  cancelFrame();
  if (!level || !level.song) return;
  const from = rekey ? songFromBeat() : 0;
  SONG.comp = compileSong(chartInKey(level.song), level.v);
  SONG.tally = newTally();
  SONG.lastPos = null;
  SONG.hostWasPlaying = false;
  SONG.promptHtml = '';
  SONG.shownHit = null;
  SONG.loop = null;
  SONG.wrapAt = null;
  SONG.rampFrom = null;

  const v = level.v;
  if (!rekey) {
    S.song.view = v.view || 'full';
    S.song.keys = v.keys === true;
    S.song.tempo = v.tempo;
    store('song');
  }

  S.okKeys.clear();
  S.badHeld.clear();
  S.hintKeys.clear();

  fillFromList(from);
  fillKeyList();
  syncSongControls();
  songSeek(songFromBeat());
  setFeedback(rekey ? keyNews(SONG.comp.song) : v.desc || '', 'hint');
  scoreReset();
  drawScore(null);
  requestFrame();
}

function fillFromList(from = 0) {
  const sel = byId('songFrom');
  if (!sel) return;
  sel.innerHTML = '';
  for (const sec of SONG.comp.sections) {
    const opt = document.createElement('option');
    opt.value = String(sec.beat);
    opt.textContent = sec.name + ' (bar ' + sec.bar + ')';
    sel.appendChild(opt);
  }
  sel.value = SONG.comp.sections.some((sec) => sec.beat === from) ? String(from) : '0';
}

/** The "Key" list: the chart's keys in its own mode, the one it is played in chosen. */
function fillKeyList() {
  const sel = byId('songKey');
  if (!sel) return;
  sel.innerHTML = '';
  for (const k of keyChoices(SONG.comp.song)) {
    const opt = document.createElement('option');
    opt.value = k.key;
    opt.textContent = k.label + (k.own ? ' (as written)' : '');
    sel.appendChild(opt);
  }
  sel.value = SONG.comp.song.key;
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
  const level = S.level;
  if (!level || !level.song || !SONG.comp || key === chosenKey(level.song)) return;
  if (!songStop() && songFollowing() && SONG.hostWasPlaying) songFinish('stopped'); // a run with the host ends too
  chooseKey(level.song, key);
  songLoad(level, true);
  refreshLevelOptions(); // the level list's best figures are the new key's
}

export function songFromBeat() {
  const sel = byId('songFrom');
  const v = sel ? Number(sel.value) : NaN;
  return sel && sel.value !== '' && Number.isFinite(v) ? v : 0;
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
    setValue('songBpm', Math.round(following && hostBpm > 0 ? hostBpm : pageBpm()));
    setText('songBpmInfo', following ? HOST_TEXT.tempo : 'song: ' + comp.song.bpm);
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
      ? HOST_TEXT.followInfo(comp.song.bpm)
      : Math.round(pageBpm()) + ' bpm (song ' + comp.song.bpm + ') · ' + comp.bars.length + ' bars · ' +
        comp.hits.length + ' hits' + rampText());
  }
  const back = byId('songTempoBack');
  if (back) {
    const from = SONG.rampFrom;
    back.hidden = following || SONG.running || from == null || from === Math.round(pageBpm());
    back.textContent = from == null ? '' : 'Back to ' + from + ' bpm';
  }
}

/** How far the speed-up has taken the run: it stays on the card while the feedback line moves on. */
function rampText() {
  const from = SONG.rampFrom;
  const now = Math.round(pageBpm());
  if (from == null || now === from) return '';
  return ' · sped up from ' + from + ' bpm' + (now >= rampCap() ? ', the song\'s tempo reached' : '');
}

const rampCap = () => Math.min(SONG.comp.song.bpm, RAMP_MAX_BPM);

/** The speed-up list works with the page clock's loop only. */
function syncSpeedUp() {
  const el = byId('songSpeedUp');
  if (el) el.disabled = songFollowing() || !S.song.loop;
}

// ---- play, stop, restart, seek ------------------------------------------------------

function sectionAt(beat) {
  return SONG.comp.sections.find((s) => s.beat === beat) || null;
}

function loopFor(from) {
  const sec = sectionAt(from);
  return S.song.loop && sec ? [sec.beat, sec.end] : null;
}

export function songPlay() {
  if (!SONG.comp || songFollowing()) return;
  if (SONG.running) {
    songStop();
    return;
  }
  const from = songFromBeat();
  SONG.bpm = songBpm();
  SONG.from = from;
  SONG.loop = loopFor(from);
  SONG.wrapAt = null;
  SONG.rampFrom = SONG.loop && Number(S.song.speedUp) ? Math.round(SONG.bpm) : null;
  SONG.offsetBeat = from - SONG.comp.bpb;
  SONG.startClock = clockNow() + COUNT_IN_LEAD_MS;
  SONG.running = true;
  SONG.tally = S.song.wait ? newWaitTally() : newTally(); // a run keeps the kind it started with
  if (S.song.metronome) synth.ensure();
  songSeek(from);
  setFeedback('Count-in… ' + Math.round(SONG.bpm) + ' bpm', 'hint');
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
 * Re-arms the hits from pos on; unjudged hits whose window closed before pos
 * are skipped. A loop's wrap passes `carry`: notes struck just before it for
 * the next pass's first hit are handed to that hit once it is armed again.
 */
export function songSeek(pos, carry = false) {
  const comp = SONG.comp;
  if (!comp) return;
  const w = songWindow();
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
  if (!h || !heldCompletes(seenHit(h), SONG.waitHeld)) return;
  const reached = pageTimeOf(h.beat);
  const resumed = t > reached;
  let waited = 0;
  if (resumed) {
    const resumeAt = Math.max(t, clockNow());
    waited = resumeAt - (SONG.waitStart ?? reached);
    SONG.offsetBeat = h.beat;
    SONG.startClock = resumeAt;
  }
  const res = judgeHit(seenHit(h));
  h.res = res;
  tallyWaitHit(SONG.tally, h, res, waited);
  const fb = waitHitFeedback(h, res);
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
  // With one hand chosen, notes aim only at the hits that ask for it.
  const hits = handHits(comp.hits, runHand());
  const from = hits === comp.hits ? SONG.next : indexFrom(hits, SONG.next);
  const aim = aimNote(hits, from, pos, songWindow(), songLoopSpan());
  if (aim) {
    const target = aim.hit;
    const note = { n, pc, lh: n < S.settings.split, off: beatsToMs(pos - aim.at) };
    if (aim.nextPass) SONG.ahead.push({ hit: target, note, held: true });
    else target.notes.push(note);
    if (acceptsPc(seenHit(target), pc)) {
      note.good = true; // its head is drawn green until the hit is judged
      S.okKeys.add(n);
      if (!aim.nextPass) paintHitNote(target, pc, HIT_COLOURS.good);
    } else {
      wrongNote(n, pc, target.chord);
    }
    if (target === SONG.waitHit && !aim.nextPass) {
      SONG.waitHeld.add(n);
      waitCheck(tClock);
      // Every tone is there and the clock still waits: say which hand is on the wrong side.
      const hint = SONG.waitHit === target ? handHint(seenHit(target), SONG.waitHeld, spell(S.settings.split, 'C', 'sharp').name) : null;
      if (hint) setFeedback(hint, 'hint');
    }
    return;
  }
  strayTiming(hits, from, pos, pc);
  // The count-in's bar lies before the start point: nothing sounds there to be wrong against.
  if (!songFollowing() && pos < SONG.from) return;
  const sounding = chordAt(comp.chords, pos);
  if (strayIsWrong(sounding, pc)) wrongNote(n, pc, sounding);
}

/**
 * A tone of a hit struck outside its window, in a timed run: the hit keeps how
 * far off the first such tone came, and once the hit is missed (now or when it
 * closes) the feedback line says so.
 */
function strayTiming(hits, from, pos, pc) {
  if (!SONG.tally || SONG.tally.wait) return;
  const h = strayHit(hits, from, pos, pc, seenHit);
  if (!h) return;
  if (h.stray == null) h.stray = beatsToMs(pos - h.beat);
  if (h.res && h.res.r === 'miss') {
    const fb = strayFeedback(h, h.stray);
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

function wrongNote(n, pc, chord) {
  S.badHeld.add(n);
  // named as the chord spells its notes; a note outside it by the song's key
  const name = chord ? chordPcName(chord, pc, SONG.comp.song.key) : pcNameIn(pc, SONG.comp.song.key, null);
  setFeedback(name + " isn't in " + (chord ? chord.display : '?') + '.', 'bad');
}

export function resolveHit(h) {
  const seen = seenHit(h);
  const res = judgeHit(seen);
  h.res = res;
  if (SONG.tally && !SONG.tally.wait) tallyHit(SONG.tally, h, res);
  const fb = res.r === 'miss' && h.stray != null ? strayFeedback(h, h.stray) : hitFeedback(seen, res, SONG.comp.song.key);
  setFeedback(fb.text, fb.cls);
  paintHit(h);
  updateStats();
  return res;
}

// The level's id, with the key for a chart moved from its own: runs in each key are kept apart.
function levelIdOf(comp) {
  const versions = comp.song.versions || {};
  const vid = Object.keys(versions).find((k) => versions[k] === comp.v);
  return keyedLevelId('s:' + comp.song.id + ':' + vid, comp.song, comp.song.key);
}

export function songRunSummary() {
  const comp = SONG.comp;
  if (!comp) return null;
  const about = {
    song: comp.song.title,
    version: comp.v.name,
    level: levelIdOf(comp),
    tempo: SONG.tally && SONG.tally.host ? HOST_TEXT.runTempo(Math.round(songBpm())) : Math.round(Number(S.song.tempo)) + '%',
  };
  const rec = SONG.tally && SONG.tally.wait ? waitRunRecord(SONG.tally, about) : runRecord(SONG.tally, about);
  if (rec && otherHand(runHand())) rec.hand = runHand(); // a both-hands record stays as it always was
  if (rec && comp.song.origin) rec.key = chartKeyLabel(comp.song); // the summary names a key not the chart's own
  return rec;
}

export function songFinish(reason) {
  const rec = songRunSummary();
  SONG.metroBeat = null;
  SONG.waitHit = null;
  SONG.waitStart = null;
  guideSilence();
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
  if (S.mode !== 'song' || !comp) return;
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
      // A pass ends at the loop's own end; a wrap put off to a bar line was no pass.
      const faster = SONG.wrapAt == null ? rampAfterPass(start, wrap) : null; // read before the hits are re-armed
      SONG.startClock += (wrap - start) * 60000 / SONG.bpm;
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
    const held = SONG.waitHit;
    if (held && SONG.waitStart == null && pageBeatAt(now) >= held.beat) waitBegins(held);
  }

  if (pos != null && active) {
    followJumps(pos);
    closePassedHits(pos);
    scheduleSounds(pos, now);
    SONG.lastPos = pos;
  } else {
    SONG.lastPos = null;
  }

  recover();
  showNextKeys();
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

function showNextKeys() {
  const h = nextHitFor(SONG.comp.hits, SONG.next, runHand());
  if (h === SONG.shownHit) return;
  SONG.shownHit = h;
  S.hintKeys.clear();
  if (h && S.song.keys) {
    const seen = seenHit(h); // the chosen hand's keys only
    if (seen.lhMidi != null) S.hintKeys.add(seen.lhMidi);
    for (const n of seen.rhMidi) S.hintKeys.add(n);
  }
  paintPiano();
}

// ---- the prompt --------------------------------------------------------------------------

const bpmText = (bpm) => String(Math.round(bpm * 10) / 10);
const line = (cls, html) => '<div class="' + cls + '">' + html + '</div>';

/**
 * The prompt's content for a song position in beats, or the idle prompt for null;
 * `waitingAt` is the hit the stopped clock waits at in wait mode; `hand` the hand
 * played, the only one the prompt names.
 */
export function songPromptHtml(comp, pos, bpm, following, waitingAt = null, hand = 'both') {
  const song = comp.song;
  const played = handName(hand) ? ' · ' + handName(hand) : '';
  if (pos == null) {
    const key = song.keyName || keyLabel(song.key);
    return line('big', escHtml(song.title)) +
      line('sub', escHtml([song.artist, key, song.bpm + ' bpm', comp.bars.length + ' bars'].filter(Boolean).join(' · '))) +
      line('seq', following ? escHtml(HOST_TEXT.pressPlay) : 'Space = play / stop · Enter = restart from the top');
  }
  if (pos < 0) {
    const first = comp.chords[0];
    // The 150 ms before the count-in bar would read 0: it shows as the first count.
    return line('huge', String(Math.max(1, Math.floor(pos) + comp.bpb + 1))) +
      line('sub', 'Count-in · ' + bpmText(bpm) + ' bpm' + played) +
      line('seq', 'First chord: <b>' + escHtml(first ? first.display : '—') + '</b>');
  }
  if (waitingAt) {
    const h = handHit(waitingAt, hand) || waitingAt;
    const sec = comp.sections.find((s) => s.beat <= h.beat && h.beat < s.end);
    const sub = 'Bar ' + (Math.floor(h.beat / comp.bpb) + 1) + ' · beat ' + (Math.floor(h.beat % comp.bpb) + 1) +
      (sec ? ' · ' + sec.name : '') + ' · waiting for you';
    return line('huge', escHtml(h.chord ? h.chord.display : '—')) + line('sub', escHtml(sub)) +
      line('seq', 'Play <b>' + escHtml(toPlayText(h, song.key)) + '</b>');
  }
  const now = chordAt(comp.chords, pos);
  const next = [];
  for (const c of comp.chords) {
    if (c.beat > pos) next.push(c.display);
    if (next.length === 3) break;
  }
  const bar = Math.floor(pos / comp.bpb) + 1;
  const beat = Math.floor(pos % comp.bpb) + 1;
  const sec = comp.sections.find((s) => s.beat <= pos && pos < s.end);
  let sub = 'Bar ' + bar + ' · beat ' + beat;
  if (sec) sub += ' · ' + sec.name;
  sub += ' · ' + bpmText(bpm) + ' bpm' + played;
  const seq = next.length ? 'Next: ' + next.join(' · ') : now ? 'Last chord' : 'End';
  return line('huge', escHtml(now ? now.display : '—')) + line('sub', escHtml(sub)) + line('seq', escHtml(seq));
}

export function songPrompt(pos) {
  if (!SONG.comp) return;
  const waitingAt = pos != null && SONG.waitStart != null ? SONG.waitHit : null;
  const html = songPromptHtml(SONG.comp, pos, songBpm(), songFollowing(), waitingAt, runHand());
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

export function setSongTempo(value) {
  const comp = SONG.comp;
  if (!comp) return;
  const bpm = clampTempo(value);
  if (songFollowing()) {
    S.song.follow = false;
    SONG.hostWasPlaying = false;
    SONG.tally = newTally(); // the run under way with the host is dropped
    setFeedback(HOST_TEXT.handBack, 'hint');
  }
  S.song.tempo = bpm / comp.song.bpm * 100;
  store('song');
  if (SONG.running) retime(clockNow());
  syncSongControls();
}

/** Re-anchors the running page clock at `now` on the tempo in force, so that the position does not jump. */
function retime(now) {
  SONG.offsetBeat = songBeatAt(now);
  SONG.startClock = now;
  SONG.bpm = songBpm();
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
  const bpb = SONG.comp.bpb;
  if (pos != null && pos > SONG.loop[1]) SONG.wrapAt = Math.ceil(pos / bpb - 1e-9) * bpb;
}

/** The tempo after a loop pass from start to end, or null when it stays. */
function rampAfterPass(start, end) {
  const speedUp = Number(S.song.speedUp);
  if (!speedUp || !passClean(handHits(SONG.comp.hits, runHand()), start, end)) return null;
  const bpm = rampedBpm(SONG.bpm, speedUp, SONG.comp.song.bpm);
  return bpm !== SONG.bpm ? bpm : null;
}

/** A clean pass speeds the loop up, at the wrap, without moving the position. */
function rampTo(bpm, now) {
  S.song.tempo = bpm / SONG.comp.song.bpm * 100;
  store('song');
  retime(now);
  syncSongControls();
  setFeedback('Clean pass · ' + bpm + ' bpm now' + (bpm >= rampCap() ? ' — the song\'s own tempo' : ''), 'ok');
}

function storeSong() {
  store('song');
}

function relayout() {
  redrawScore();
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
  ['songSpeedUp', 'change', (el) => { S.song.speedUp = Number(el.value); storeSong(); }],
  ['songWait', 'change', (el) => setWaitMode(el.checked)],
  ['songHands', 'change', (el) => setHands(el.value)],
  ['songKey', 'change', (el) => setSongKey(el.value)],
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
  globalThis.document?.addEventListener?.('visibilitychange', requestFrame);
  globalThis.addEventListener?.('resize', requestFrame);
}

// The mode and level menus load, stop and silence the play-along, and the
// statistics card asks it for its figures.
registerPractice('song', {
  start: songLoad,
  stop: songStop,
  silence: guideSilence,
  statsHtml: songStatsHtml,
});

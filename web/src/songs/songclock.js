// Song position in beats, from the page's own clock or from the host's transport.
//
// SONG is the play-along's run-time record; this module only reads it to say
// where the song stands. The operations that change it live in songs.js.
import { S, HOST } from '../core/state.js';
import { HOST_NAMING } from '../core/hostName.js';
import { tempoMap, writtenBpmAt, segmentsOf, beatAfter, msBetween, durationMs } from './timeline.js';

export const SONG = {
  comp: null,
  running: false,
  startClock: 0, // note-clock ms at which the page clock stands at offsetBeat
  offsetBeat: 0,
  from: 0,
  loop: null, // [start, end] in beats while a section or a range of bars loops
  // A range of played bars chosen to play from and loop: { span: [start, end] in beats, label }, or null.
  range: null,
  // The beat at which a running loop jumps back to its start: its end, or the
  // next bar line when the loop was ticked after the run had passed its end.
  wrapAt: null,
  // Notes struck in the attempt window before a loop's wrap that aim at the
  // next pass's first hit: { hit, note, held } (held: its key is still down),
  // handed to the hit when the wrap re-arms it.
  ahead: [],
  rampFrom: null, // whole bpm a run with speed-up started at; null when the run has none
  // The page clock runs the song's tempo map at `pct` percent (fixed at Play and
  // at tempo changes); `bpm` is the tempo it ran at where it was last anchored.
  pct: 100,
  bpm: 0,
  next: 0, // first hit not yet passed
  raf: 0,
  lastPos: null,
  metroBeat: null,
  shownHit: null,
  promptHtml: '',
  tally: null,
  hostWasPlaying: false,
  cardFollowing: false, // whether the song card was last written for following the host
  // Wait mode: the hit the page clock holds at (it never runs past its beat while
  // the hit is open), the note-clock time at which the clock stopped there (null
  // while it has not reached it), and the keys struck at that hit and still held.
  waitHit: null,
  waitStart: null,
  waitHeld: new Set(),
  // The host's loop (`looping`, `loopStart`, `loopEnd`) comes with each snapshot where the host reports one.
  transport: { t: 0, ppq: 0, bpm: 0, num: 4, den: 4, playing: false, host: false, perfAt: 0, seen: false },
};

const MAX_WINDOW_MS = 300;
const HELD_EPS = 1e-9; // beats: an event written on the held hit's beat waits with it

const perfNow = () => globalThis.performance.now();
const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

// Inside the plug-in, once a snapshot has come, note times are on the plug-in's clock.
function onPluginClock() {
  return HOST === 'plugin' && !!SONG.transport && SONG.transport.seen === true;
}

/** The current time on the clock that stamps notes (ms). */
export function clockNow() {
  const tr = SONG.transport;
  return onPluginClock() ? num(tr.t) + (perfNow() - num(tr.perfAt)) : perfNow();
}

/** A note-clock time converted to the performance clock. */
export function clockToPerf(tClock) {
  const tr = SONG.transport;
  return onPluginClock() ? tClock - num(tr.t) + num(tr.perfAt) : tClock;
}

/** Following the host's transport: asked for, and a host whose transport can be followed has reported a position. */
export function songFollowing() {
  return HOST_NAMING.follows && !!S.song.follow && !!SONG.transport && SONG.transport.host === true;
}

// Where the song stands for its tempo in force: the last frame's position, else where the clock was anchored or play starts.
const here = () => SONG.lastPos ?? (SONG.running ? SONG.offsetBeat : SONG.from) ?? 0;

/** The written tempo at a beat (by default where the song stands) scaled by the tempo setting (percent). */
export function pageBpm(at = here()) {
  const comp = SONG.comp;
  return comp ? writtenBpmAt(comp, at) * num(S.song.tempo) / 100 : 0;
}

/** The tempo in force at a beat (by default where the song stands): the host's while following (when it gives one), else the page's. */
export function songBpm(at = undefined) {
  const hostBpm = num(SONG.transport.bpm);
  return songFollowing() && hostBpm > 0 ? hostBpm : pageBpm(at);
}

/** The page clock's tempo map: the song's, at the percentage it runs at (the setting's while it stands). */
function clockSegments() {
  return segmentsOf(tempoMap(SONG.comp), SONG.running ? SONG.pct : num(S.song.tempo));
}

/** Anchors the running page clock: at note-clock time `t` it stands at `beat`, at `pct` percent of the written tempo. */
export function anchorClock(beat, t, pct = num(S.song.tempo)) {
  SONG.offsetBeat = beat;
  SONG.startClock = t;
  SONG.pct = pct;
  SONG.bpm = SONG.comp ? writtenBpmAt(SONG.comp, beat) * pct / 100 : 0;
}

export function songActive() {
  return songFollowing() ? SONG.transport.playing === true : SONG.running;
}

/** The song position (beats) at note-clock time t; null while nothing keeps time. */
export function songBeatAt(tClock) {
  if (songFollowing()) {
    const tr = SONG.transport;
    const bpm = num(tr.bpm);
    return num(tr.ppq) + (tr.playing === true && bpm > 0 ? (tClock - num(tr.t)) * bpm / 60000 : 0);
  }
  if (!SONG.running) return null;
  const pos = pageBeatAt(tClock);
  return SONG.waitHit && pos > SONG.waitHit.beat ? SONG.waitHit.beat : pos;
}

/**
 * The loop in force as [start, wrap] in beats: play goes on from `start` once
 * it reaches `wrap`. The page clock's loop, or the host's cycle while
 * following a host that reports one; null when nothing loops.
 */
export function songLoopSpan() {
  if (songFollowing()) {
    const tr = SONG.transport;
    const start = num(tr.loopStart);
    const end = num(tr.loopEnd);
    // A host playing beyond its cycle's end is not cycling.
    return tr.looping === true && end > start && num(tr.ppq) < end ? [start, end] : null;
  }
  if (!SONG.running || !SONG.loop) return null;
  return [SONG.loop[0], SONG.wrapAt ?? SONG.loop[1]];
}

/** Where the running page clock's line stands at note-clock time t, ignoring any hold. */
export function pageBeatAt(tClock) {
  return beatAfter(clockSegments(), SONG.offsetBeat, tClock - SONG.startClock);
}

/** The note-clock time at which the page clock's line reaches a beat, ignoring any hold. */
export function pageTimeOf(beat) {
  return SONG.startClock + msBetween(clockSegments(), SONG.offsetBeat, beat);
}

/** Milliseconds the page clock takes from one beat to another. */
export function pageMsBetween(from, to) {
  return msBetween(clockSegments(), from, to);
}

/** How long `dur` beats from `beat` sound (ms): at the host's tempo while following, else through the page's tempo map. */
export function songDurationMs(beat, dur) {
  const hostBpm = num(SONG.transport.bpm);
  if (songFollowing() && hostBpm > 0) return dur * (60000 / hostBpm);
  return SONG.comp ? durationMs(clockSegments(), beat, dur) : 0;
}

/** Whether a beat lies at or after the hit the clock holds at: it has no time until the hit is played. */
export function beatHeld(beat) {
  return !!SONG.waitHit && beat >= SONG.waitHit.beat - HELD_EPS;
}

/**
 * How far either side of a hit (beats) a note counts as an attempt at it: 300 ms.
 * A chart's hits also keep half their smallest gap apart, since any chord tone
 * counts for a hit; a written piece's notes say by their pitch which hit they
 * are for, so its windows overlap and dense music keeps the whole 300 ms.
 */
export function songWindow() {
  const gap = SONG.comp ? num(SONG.comp.gap) || 1 : 1;
  const bpm = songBpm();
  const cap = bpm > 0 ? MAX_WINDOW_MS * bpm / 60000 : gap / 2;
  return SONG.comp && SONG.comp.exact ? cap : Math.min(gap / 2, cap);
}

/**
 * How far before a position a seek still re-arms a hit: half the smallest gap
 * between hits, at most 300 ms. The hit a seek lands on (a frame or a tick
 * late) is armed again; the one before it, however near in dense music, is passed.
 */
export function seekWindow() {
  const gap = SONG.comp ? num(SONG.comp.gap) || 1 : 1;
  const bpm = songBpm();
  return Math.min(gap / 2, bpm > 0 ? MAX_WINDOW_MS * bpm / 60000 : gap / 2);
}

/** Note-clock ms of a distance in beats at the tempo in force at `at`; negative is early. */
export function beatsToMs(beats, at = undefined) {
  const bpm = songBpm(at);
  return bpm > 0 ? beats * 60000 / bpm : 0;
}

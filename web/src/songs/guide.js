// Metronome clicks and the guide part, scheduled ahead of the song clock.
//
// Inside the plug-in the guide travels to the plug-in as "guide" batches (it plays
// them on channel 2 at their times) and "guideOff"; in a browser the practice
// synth sounds it from timers. Clicks always go through the practice synth.
// With one hand chosen and the guide part off, the guide plays the other hand.
import { S, HOST, sendUi } from '../core/state.js';
import { synth } from '../core/sound.js';
import { SONG, clockToPerf, songBpm, songFollowing, songLoopSpan, beatHeld, pageTimeOf, songDurationMs } from './songclock.js';
import { handOf, guidePart, handEvents } from './hands.js';
import { clickFrom, writtenBpmAt } from './timeline.js';

export const GUIDE = {
  idx: 0,
  timers: [],
  sounding: new Set(),
  velEma: 0,
  lastUser: 0,
  lookahead: 260,
};

const CLICK_AHEAD_MS = 150;
const CLICK_LATE_MS = 30;
const GUIDE_LATE_MS = 40;
const MIN_GATE_MS = 60;
const GATE = 0.9;
const GUIDE_CH = 2;
const TIMERS_MAX = 3000;
const TIMERS_KEEP = 1000;
const EPS = 0.000001;

const perfNow = () => globalThis.performance.now();

export const metro = {
  /** One click at performance time perfT, higher and louder when accented. */
  click(perfT, accent) {
    if (!synth.ensure()) return;
    try {
      const ctx = synth.ctx;
      const t = Math.max(ctx.currentTime, ctx.currentTime + (perfT - perfNow()) / 1000);
      const osc = ctx.createOscillator();
      const g = ctx.createGain();
      osc.type = 'square';
      osc.frequency.value = accent ? 1600 : 1050;
      g.gain.setValueAtTime(0.0001, t);
      g.gain.exponentialRampToValueAtTime(accent ? 0.6 : 0.35, t + 0.002);
      g.gain.exponentialRampToValueAtTime(0.0001, t + 0.045);
      osc.connect(g);
      g.connect(synth.master);
      osc.start(t);
      osc.stop(t + 0.06);
    } catch {
      // the audio engine went away: no click
    }
  },
};

/**
 * Schedules the metronome's clicks due within the next 150 ms (page clock only):
 * one on each beat of the meter in force (its dotted beat in 6/8 at a flowing
 * tempo), the first of each bar accented, timed through the tempo map. The click
 * on the `released` beat (a wait-mode hit just played) sounds even late.
 */
export function scheduleClicks(pos, now, released = null) {
  const comp = SONG.comp;
  if (!comp || !(SONG.bpm > 0)) return;
  const bpmAt = (beat) => writtenBpmAt(comp, beat) * SONG.pct / 100;
  if (SONG.metroBeat == null) SONG.metroBeat = clickFrom(comp, pos - EPS, bpmAt).beat;
  for (;;) {
    const click = clickFrom(comp, SONG.metroBeat - EPS, bpmAt);
    const beat = click.beat;
    SONG.metroBeat = beat;
    if (beatHeld(beat)) return; // clicks on from the held hit when it is played
    const t = pageTimeOf(beat);
    if (t > now + CLICK_AHEAD_MS) return;
    if (t >= now - CLICK_LATE_MS || beat === released) metro.click(clockToPerf(t), click.accent);
    SONG.metroBeat = clickFrom(comp, beat + EPS, bpmAt).beat;
  }
}

/** Which hands the guide sounds now: both, the one the player leaves to it, or null. */
export function guideHands() {
  return guidePart(!!S.song.guide, handOf(S.song.hands));
}

/**
 * The events the guide plays, as they sound in the order of playing: both hands'
 * in one list by beat, right hand first on equal beats, or only the hand the
 * player leaves to it (each made once per song).
 */
export function guideEvents() {
  const comp = SONG.comp;
  if (!comp) return [];
  const part = guideHands();
  if (part === 'right' || part === 'left') return handEvents(comp, part);
  if (!comp.guideList) {
    const list = [...handEvents(comp, 'right'), ...handEvents(comp, 'left')];
    list.sort((a, b) => a.beat - b.beat); // stable: the right hand stays first
    comp.guideList = list;
  }
  return comp.guideList;
}

/** The note-clock time at which a beat sounds, or null when no clock runs or it holds before the beat. */
export function guideTimeOf(beat) {
  if (songFollowing()) {
    const tr = SONG.transport;
    return tr.playing === true && tr.bpm > 0 ? tr.t + (beat - tr.ppq) * 60000 / tr.bpm : null;
  }
  if (SONG.running) return beatHeld(beat) ? null : pageTimeOf(beat);
  return null;
}

/**
 * Moves the guide to the first event at or after pos, silencing what sounds. A
 * seek to where the host stands comes a frame after the host got there (its
 * start, a loop, a relocation): an event begun less than the lateness the guide
 * allows before pos still sounds, late by that much, rather than being lost.
 */
export function guideSeek(pos) {
  if (!SONG.comp) return;
  const list = guideEvents();
  const bpm = songBpm();
  const back = bpm > 0 ? GUIDE_LATE_MS * bpm / 60000 : 0;
  let i = 0;
  while (i < list.length && list[i].beat < pos - back - EPS) i++;
  GUIDE.idx = i;
  guideSilence();
}

/** Cancels everything scheduled and ends every guide note. */
export function guideSilence() {
  for (const h of GUIDE.timers) clearTimeout(h);
  GUIDE.timers = [];
  if (HOST === 'plugin') sendUi({ type: 'guideOff' });
  else for (const n of GUIDE.sounding) synth.off(n);
  GUIDE.sounding.clear();
}

/** How much the guide gives way to the player: 0 not at all, 1 silent. */
export function guideDuck() {
  if (!S.song.guideDuck) return 0;
  return Math.min(1, Math.max(0, (GUIDE.velEma - 25) / 75));
}

/** The guide's note-on velocity for this frame. */
export function guideVelocity() {
  return Math.round(127 * Number(S.song.guideVol || 0) / 100 * (1 - guideDuck()));
}

/**
 * The guide entries that fall due within the look-ahead, advancing the guide past
 * them: note-on and note-off pairs { n, v, ch, on, t }. Events already more than
 * 40 ms late, or at a velocity below 1, are passed over and lost, except those on
 * the `released` beat (a wait-mode hit just played), which sound now. While a
 * section loops, nothing at or after its wrap is due: play goes back to the
 * loop's start there, and the seek at the wrap takes the guide with it.
 */
export function dueGuideNotes(now, released = null) {
  const list = guideEvents();
  const v = guideVelocity();
  const loop = songLoopSpan();
  const wrap = loop ? loop[1] : Infinity;
  const batch = [];
  while (GUIDE.idx < list.length) {
    const ev = list[GUIDE.idx];
    if (ev.beat >= wrap - EPS) break;
    const t = guideTimeOf(ev.beat);
    if (t == null || t > now + GUIDE.lookahead) break;
    GUIDE.idx += 1;
    const held = released != null && Math.abs(ev.beat - released) < EPS;
    if ((t < now - GUIDE_LATE_MS && !held) || v < 1) continue;
    const on = held ? Math.max(t, now) : t;
    const off = on + Math.max(MIN_GATE_MS, songDurationMs(ev.beat, ev.dur) * GATE);
    for (const n of ev.notes) {
      batch.push({ n, v, ch: GUIDE_CH, on: true, t: on });
      batch.push({ n, v: 0, ch: GUIDE_CH, on: false, t: off });
    }
  }
  return batch;
}

/** Sends or schedules the guide notes due now (every active frame). */
export function scheduleGuide(pos, now, released = null) {
  if (!guideHands() || !SONG.comp) return;
  const batch = dueGuideNotes(now, released);
  if (!batch.length) return;
  if (HOST === 'plugin') {
    sendUi({ type: 'guide', notes: batch });
    return;
  }
  for (const e of batch) {
    const delay = Math.max(0, clockToPerf(e.t) - perfNow());
    GUIDE.timers.push(setTimeout(() => sound(e), delay));
  }
  if (GUIDE.timers.length > TIMERS_MAX) GUIDE.timers = GUIDE.timers.slice(-TIMERS_KEEP);
}

function sound(e) {
  if (e.on) {
    synth.on(e.n, e.v, true);
    GUIDE.sounding.add(e.n);
  } else {
    synth.off(e.n);
    GUIDE.sounding.delete(e.n);
  }
}

/**
 * The player's strength fades back once they stop: called every frame of the song
 * loop, with the number of frames it stands for when frames stood still between.
 */
export function guideRecover(perfT, frames = 1) {
  if (perfT - GUIDE.lastUser > 1200) GUIDE.velEma *= 0.97 ** frames;
}

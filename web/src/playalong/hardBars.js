// The hard bars on the song card: each run's per-bar counts into the bars' record, and the plan that drills the hardest bars through the loop, wait mode, tempo and speed-up.
//
// songs.js tells this module of each judged hit, each loop pass and each run's
// end, and hands it its transport (play, stop, tempo, wait mode) once; the plan
// itself is songs/hardBarsPlan.js, the counts songs/barTrouble.js. The plan is
// kept in the level's bar record ("kvt.bars"), so it is resumed at the next visit.
import { S, store } from '../core/state.js';
import { shadeBars } from '../score/score.js';
import { SONG, pageBpm } from '../songs/songclock.js';
import { tempoMap } from '../songs/timeline.js';
import { handOf, otherHand } from '../songs/hands.js';
import { newBarRun, countBarHit, addRun, barClean, troubleByBar, hasRuns, cleanBarRecord } from '../songs/barTrouble.js';
import {
  barSections, newPlan, withCard, beginPlan, afterPass, skipStep, stepSettings, loopedBars, planStatus, resumeText, barsText, spanLine,
  cleanPlan,
} from '../songs/hardBarsPlan.js';

const byId = (id) => (typeof document === 'undefined' ? null : document.getElementById(id));

let transport = null; // { play, stop, setTempo, setTempoShare, setWait, sync, following, recordId }: songs.js's own functions
let barRun = newBarRun(); // the run under way, per bar
let passRun = newBarRun(); // the loop pass under way, per bar
let engaged = false; // a run the plan started is under way
let restarting = false; // the plan ends a run to start its next step
// The card's loop, wait mode, speed-up and tempo before the plan took them over: kept with the
// plan too, so that a plan resumed after a reload gives back the player's own and not its last step's.
let before = null;

/** songs.js hands over the functions the plan drives the card with. */
export function useTransport(fns) {
  transport = fns;
}

const comp = () => SONG.comp;
// the song's own tempo: where its tempo map starts
const writtenBpm = (c) => Number(tempoMap(c)[0].bpm) || 0;
const recordOf = (id) => cleanBarRecord(S.songBars[id]) || { bars: {} };

function songFacts() {
  const c = comp();
  const id = transport.recordId();
  return {
    bpm: writtenBpm(c),
    trouble: troubleByBar(recordOf(id)),
    sectionOf: barSections(c.bars, c.sections),
    barsPerLine: Number(S.song.barsPerLine) || 0,
  };
}

function storedPlan() {
  const c = comp();
  return c ? cleanPlan(recordOf(transport.recordId()).plan, c.bars.length) : null;
}

function keepPlan(plan) {
  const id = transport.recordId();
  const rec = recordOf(id);
  if (plan) rec.plan = plan;
  else delete rec.plan;
  S.songBars = { ...S.songBars, [id]: rec };
  store('bars');
}

/** A judged hit of the run under way (`waitedMs` in wait mode). */
export function hardBarsHit(h, res, waitedMs = null) {
  const bars = comp().bars;
  countBarHit(barRun, bars, h, res, waitedMs);
  countBarHit(passRun, bars, h, res, waitedMs);
}

/** A song level was loaded: a run of the last one is dropped, the card shows this one's bars. */
export function hardBarsLoaded() {
  barRun = newBarRun();
  passRun = newBarRun();
  engaged = false;
  showCard();
}

/** The run ended: its counts go into the level's record; a run the plan started ends the plan's hold on the card. */
export function hardBarsRunEnd() {
  if (Object.keys(barRun).length) {
    const id = transport.recordId();
    S.songBars = { ...S.songBars, [id]: addRun(S.songBars[id], barRun) };
    store('bars');
    // the session's progress names the share of bars held for each level played with both hands
    if (S.session && !otherHand(handOf(S.song.hands)) && !(S.session.barLevels ||= []).includes(id)) S.session.barLevels.push(id);
  }
  barRun = newBarRun();
  passRun = newBarRun();
  if (engaged && !restarting) release();
  showCard();
}

/** The loop in force while the plan drives it, [start, end] in beats, or null. */
export function hardBarsLoop() {
  const plan = engaged ? storedPlan() : null;
  return plan ? beatsOf(loopedBars(plan)) : null;
}

// The first beat a written bar is played at, and where the last bar ends.
function beatsOf({ first, last }) {
  const c = comp();
  const at = (i) => {
    const play = Array.isArray(c.plays) ? c.plays.find((p) => p.bar === i) : null;
    return play ? play.beat : c.bars[i].beat;
  };
  const end = at(last) + (c.bars[last].len ?? (last + 1 < c.bars.length ? c.bars[last + 1].beat - c.bars[last].beat : c.bpb));
  return [at(first), end];
}

/**
 * A loop pass ended (before its hits are armed again). Returns true when the plan
 * moved to a step played otherwise and started it: the frame stops there.
 */
export function hardBarsPass() {
  const pass = passRun;
  passRun = newBarRun();
  const plan = engaged ? storedPlan() : null;
  if (!plan) return false;
  const judged = plan.step === 4 ? plan.wide : plan.span;
  const looped = loopedBars(plan);
  let clean = false;
  const missed = [];
  for (let b = looped.first; b <= looped.last; b++) {
    const c = pass[b];
    if (c && c.hits && !barClean(c) && b >= judged.first && b <= judged.last) missed.push(b);
    if (c && c.hits && b >= judged.first && b <= judged.last) clean = true;
  }
  clean &&= !missed.length;
  const { plan: next, closed } = afterPass(plan, { clean, bpm: SONG.bpm, missed }, songFacts());
  return moveOn(plan, next, closed);
}

function moveOn(plan, next, closed) {
  if (closed) noteClosed(closed);
  keepPlan(next);
  if (!next) {
    finish('Hard bars done: every bar played holds.');
    return true;
  }
  if (sameRun(plan, next)) {
    showCard();
    return false;
  }
  startStep(next);
  return true;
}

// Whether the run under way plays the next step as it is: the same bars, wait mode and speed-up; within
// step 3 the tempo is the speed-up's own, so a faster pass goes on without a new count-in.
function sameRun(plan, next) {
  const bpm = writtenBpm(comp());
  const settings = (p) => ({ ...stepSettings(p, bpm), ...(plan.step === 3 && next.step === 3 ? { bpm: null } : {}) });
  return JSON.stringify(settings(plan)) === JSON.stringify(settings(next)) && JSON.stringify(plan.span) === JSON.stringify(next.span);
}

function noteClosed(closed) {
  if (!S.session) return;
  const c = comp();
  (S.session.hardBars ||= []).push({ song: c.song.title + ' · ' + c.v.name, text: spanLine({ ...closed, bars: barsText(closed.span, c.bars) }) });
}

// Sets the card for the plan's step and plays it.
function startStep(plan) {
  const s = stepSettings(plan, writtenBpm(comp()));
  restarting = true;
  if (SONG.running) transport.stop();
  restarting = false;
  S.song.loop = true;
  S.song.speedUp = s.speedUp;
  store('song');
  transport.setWait(s.wait);
  if (s.bpm != null) transport.setTempo(s.bpm);
  engaged = true;
  transport.play();
  showCard();
}

// The card's own loop, wait mode, speed-up and tempo back.
function release() {
  engaged = false;
  if (!before) return;
  const was = before;
  before = null;
  S.song.loop = was.loop;
  S.song.speedUp = was.speedUp;
  store('song');
  transport.setWait(was.wait);
  transport.setTempoShare(was.tempo);
  transport.sync();
}

function finish(text) {
  restarting = true;
  if (SONG.running) transport.stop();
  restarting = false;
  release();
  showCard(text);
}

/** "Practise the hard bars" / "Go on with bars …": the plan picks (or takes up) its span and plays. */
export function practiseHardBars() {
  if (!comp() || !transport || transport.following()) return;
  let plan = storedPlan();
  if (!plan) {
    const facts = songFacts();
    plan = newPlan(facts.trouble, facts.sectionOf);
    if (!plan) {
      showCard('No bar is above the trouble threshold: every bar played holds.');
      return;
    }
  }
  before ||= plan.card || { loop: !!S.song.loop, wait: !!S.song.wait, speedUp: Number(S.song.speedUp) || 0, tempo: Number(S.song.tempo) };
  plan = withCard(beginPlan(plan), before);
  keepPlan(plan);
  startStep(plan);
}

/** "Skip step": the plan's next step, played at once when the plan is playing. */
export function skipHardStep() {
  const plan = storedPlan();
  if (!plan) return;
  const { plan: next, closed } = skipStep(plan, songFacts());
  if (engaged) moveOn(plan, next, closed);
  else {
    if (closed) noteClosed(closed);
    keepPlan(next);
    showCard();
  }
}

/** "Stop" beside the plan: it ends, the span under way noted as stopped. */
export function stopHardBars() {
  const plan = storedPlan();
  if (plan) {
    before ||= plan.card; // a plan left under way before a reload gives the card back too
    noteClosed({ span: plan.span, from: plan.from, to: plan.to, end: 'stopped' });
    keepPlan(null);
  }
  finish('');
}

/** The card's hard-bars row as the level's record and plan stand. */
export function showCard(news = null) {
  const c = comp();
  const status = byId('hardBarsStatus');
  const button = byId('btnHardBars');
  if (!c || !transport || !button) return;
  const plan = storedPlan();
  const rec = recordOf(transport.recordId());
  button.disabled = !hasRuns(rec) || transport.following();
  button.textContent = plan && !engaged ? resumeText(plan, c.bars) : 'Practise the hard bars';
  button.hidden = engaged;
  for (const id of ['btnHardSkip', 'btnHardStop']) {
    const el = byId(id);
    if (el) el.hidden = !plan;
  }
  const box = byId('songHardBars');
  if (box) box.checked = S.song.hardBars === true;
  if (status) status.textContent = news ?? (plan ? planStatus(plan, c.bars, pageBpm()) : '');
  shadeBars(shadedTrouble());
}

/** The "Hard bars" box: the score's shading by how each bar has gone lately. */
export function setHardBarsShading(on) {
  S.song.hardBars = !!on;
  store('song');
  shadeBars(shadedTrouble());
}

/** Each bar's trouble lately for the level loaded (the score's shading), or null when the box is off. */
export function shadedTrouble() {
  return S.song.hardBars === true && comp() && transport ? troubleByBar(recordOf(transport.recordId())) : null;
}

export function bindHardBars(redraw) {
  const on = (id, type, fn) => byId(id)?.addEventListener(type, fn);
  on('btnHardBars', 'click', practiseHardBars);
  on('btnHardSkip', 'click', skipHardStep);
  on('btnHardStop', 'click', stopHardBars);
  on('songHardBars', 'change', (e) => { setHardBarsShading(e.target.checked); redraw(); });
}

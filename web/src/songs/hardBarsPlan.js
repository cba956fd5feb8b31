// Practising the hard bars: which span of bars to drill, the steps it goes through and the line that says where the plan stands.
//
// A pure state machine. A plan is a plain record (stored with the level's bar
// record, barTrouble.js) that each loop pass moves on:
//   step 1  the span chosen: two to four whole bars of one section, with the bar
//           before it as a lead-in;
//   step 2  looped in wait mode until two passes in a row have every hit right;
//   step 3  looped from 70 % of the song's tempo with the speed-up on, until a
//           clean pass at the song's own tempo;
//   step 4  widened by the bars either side (up to a system) and played once at
//           tempo: clean closes the span, a miss goes back to step 3 for the bars
//           that missed.
// Then the next hardest span, until none is above the trouble threshold.
import { TROUBLE_THRESHOLD } from './barTrouble.js';

export const STEPS = 4;
export const MIN_SPAN = 2;
export const MAX_SPAN = 4;
export const CLEAN_WAIT_PASSES = 2;
export const SLOW_SHARE = 0.7;
export const PLAN_SPEED_UP = 5; // percent a clean pass adds in step 3
const DEFAULT_SYSTEM = 4; // bars a system holds when the layout chooses its own number
const EPS = 1e-9;

const STEP_NAMES = { 1: 'chosen', 2: 'wait mode', 3: 'speed-up', 4: 'in context' };

/** Each bar's section (an index into `sections`), 0 for all when the song has none. */
export function barSections(bars, sections) {
  if (!sections || !sections.length) return bars.map(() => 0);
  return bars.map((b) => sections.findIndex((s) => s.beat <= b.beat + EPS && b.beat < s.end - EPS));
}

/**
 * The hardest span: of every run of two to four bars within one section, none
 * of them closed already (`done`), the one whose bars' trouble above the
 * threshold adds up highest (each bar scores its trouble less the threshold, so a
 * clean bar costs a span its place); ties go to the earlier span, then the shorter.
 * It must hold a bar above the threshold. { first, last, lead } (bar indices;
 * lead null for a span at the start), or null.
 */
export function pickSpan(trouble, sectionOf, done = []) {
  const closed = new Set(done);
  const t = (i) => (trouble[i] == null ? 0 : trouble[i]);
  let best = null;
  for (let first = 0; first < sectionOf.length; first++) {
    let score = 0;
    let hard = false;
    for (let last = first; last < Math.min(sectionOf.length, first + MAX_SPAN); last++) {
      if (closed.has(last) || sectionOf[last] !== sectionOf[first]) break;
      score += t(last) - TROUBLE_THRESHOLD;
      hard ||= t(last) > TROUBLE_THRESHOLD;
      if (last - first + 1 < MIN_SPAN || !hard) continue;
      if (!best || score > best.score + EPS) best = { first, last, score };
    }
  }
  return best ? { first: best.first, last: best.last, lead: best.first > 0 ? best.first - 1 : null } : null;
}

/**
 * A plan at step 1 for the hardest span, or null when no span is above the threshold.
 * `card`: the song card's own loop, wait mode, speed-up and tempo, given back when the plan ends.
 */
export function newPlan(trouble, sectionOf, done = [], card = null) {
  const span = pickSpan(trouble, sectionOf, done);
  return span ? { span, step: 1, clean: 0, from: null, to: null, wide: null, done: [...done], card } : null;
}

/** A plan that keeps the song card's own settings to give back (the first given stands). */
export const withCard = (plan, card) => (plan && !plan.card ? { ...plan, card } : plan);

/** The plan under way: step 1 moves to step 2 as its first pass begins. */
export function beginPlan(plan) {
  return plan && plan.step === 1 ? { ...plan, step: 2, clean: 0 } : plan;
}

/**
 * The bars step 4 plays: the span with the bars either side, widened a bar each
 * side, then on alternately (before first) until it fills a system; within the piece.
 */
export function widenSpan(span, barCount, barsPerLine) {
  const system = barsPerLine > 0 ? barsPerLine : DEFAULT_SYSTEM;
  const want = Math.max(span.last - span.first + 3, system);
  let first = span.first;
  let last = span.last;
  let before = true;
  let grown = true;
  while (last - first + 1 < want && grown) {
    grown = false;
    for (const side of before ? ['before', 'after'] : ['after', 'before']) {
      if (last - first + 1 >= want) break;
      if (side === 'before' && first > 0) { first--; grown = true; }
      if (side === 'after' && last < barCount - 1) { last++; grown = true; }
    }
    before = !before;
  }
  return { first, last };
}

/** A span over the bars that missed (bar indices), two to four bars, within the piece. */
export function spanOver(missed, barCount) {
  const sorted = [...missed].sort((a, b) => a - b);
  let first = sorted[0];
  let last = Math.min(sorted[sorted.length - 1], first + MAX_SPAN - 1);
  if (last === first) {
    if (last < barCount - 1) last++;
    else if (first > 0) first--;
  }
  return { first, last, lead: first > 0 ? first - 1 : null };
}

/** The bars a plan's step loops, { first, last } (bar indices, the lead-in included). */
export function loopedBars(plan) {
  if (plan.step === 4 && plan.wide) return { first: plan.wide.first, last: plan.wide.last };
  return { first: plan.span.lead ?? plan.span.first, last: plan.span.last };
}

/**
 * What the card's controls are set to for the plan's step: the bars looped, wait
 * mode, the tempo a run of the step starts at (null: as it stands) and the speed-up.
 */
export function stepSettings(plan, songBpm) {
  const bars = loopedBars(plan);
  if (plan.step <= 2) return { bars, wait: true, bpm: null, speedUp: 0 };
  if (plan.step === 3) return { bars, wait: false, bpm: plan.to ?? slowBpm(songBpm), speedUp: PLAN_SPEED_UP };
  return { bars, wait: false, bpm: songBpm, speedUp: 0 };
}

export const slowBpm = (songBpm) => Math.round(songBpm * SLOW_SHARE);

function toRamp(plan, span, songBpm) {
  const bpm = slowBpm(songBpm);
  return { ...plan, span, step: 3, clean: 0, wide: null, from: plan.from ?? bpm, to: bpm };
}

/**
 * A plan after a loop pass. `pass`: { clean (every hit of the span right), bpm
 * (the tempo it was played at), missed (bar indices of the looped bars with a hit
 * not right) }; `song`: { bpm, trouble, sectionOf, barsPerLine }. Returns
 * { plan, closed } — `closed` the span just closed ({ span, from, to, end }),
 * else null; `plan` null once no span is left.
 */
export function afterPass(plan, pass, song) {
  const p = beginPlan(plan);
  if (p.step === 2) {
    const clean = pass.clean ? p.clean + 1 : 0;
    return { plan: clean >= CLEAN_WAIT_PASSES ? toRamp(p, p.span, song.bpm) : { ...p, clean }, closed: null };
  }
  if (p.step === 3) {
    if (pass.clean && pass.bpm >= song.bpm - 0.5) {
      return { plan: { ...p, step: 4, to: Math.round(pass.bpm), wide: widenSpan(p.span, song.sectionOf.length, song.barsPerLine) }, closed: null };
    }
    return { plan: { ...p, to: Math.round(pass.bpm) }, closed: null };
  }
  if (pass.clean) return closeSpan(p, 'clean', song);
  const missed = pass.missed && pass.missed.length ? pass.missed : [p.span.first];
  return { plan: toRamp({ ...p, from: null }, spanOver(missed, song.sectionOf.length), song.bpm), closed: null };
}

function closeSpan(p, end, song) {
  const closed = { span: p.span, from: p.from, to: p.to, end };
  const done = [...p.done];
  for (let b = p.span.first; b <= p.span.last; b++) if (!done.includes(b)) done.push(b);
  return { plan: newPlan(song.trouble, song.sectionOf, done, p.card), closed };
}

/** The plan with its step skipped: step 4 skipped closes the span as skipped. */
export function skipStep(plan, song) {
  const p = beginPlan(plan);
  if (p.step === 2) return { plan: toRamp(p, p.span, song.bpm), closed: null };
  if (p.step === 3) return { plan: { ...p, step: 4, to: p.to ?? song.bpm, wide: widenSpan(p.span, song.sectionOf.length, song.barsPerLine) }, closed: null };
  return closeSpan(p, 'skipped', song);
}

/** "Bars 17–20" from bar indices, in the bars' written numbers. */
export function barsText(span, bars) {
  const n = (i) => (bars[i] && bars[i].n != null ? bars[i].n : i + 1);
  return span.first === span.last ? 'Bar ' + n(span.first) : 'Bars ' + n(span.first) + '–' + n(span.last);
}

/** The card's line for a plan: "Bars 17–20 · step 3 of 4: speed-up, now 84 bpm". */
export function planStatus(plan, bars, bpmNow) {
  if (!plan) return '';
  let detail = STEP_NAMES[plan.step];
  if (plan.step === 1) detail += plan.span.lead != null ? ', with bar ' + barsText({ first: plan.span.lead, last: plan.span.lead }, bars).slice(4) + ' as lead-in' : '';
  if (plan.step === 2) detail += ', ' + plan.clean + ' of ' + CLEAN_WAIT_PASSES + ' clean passes';
  if (plan.step === 3) detail += ', now ' + Math.round(bpmNow) + ' bpm';
  if (plan.step === 4) detail += ': ' + barsText(plan.wide, bars).toLowerCase() + ' once at tempo';
  return barsText(plan.span, bars) + ' · step ' + plan.step + ' of ' + STEPS + ': ' + detail;
}

/** The resume button's text for a plan left under way: "Go on with bars 17–20". */
export function resumeText(plan, bars) {
  return 'Go on with ' + barsText(plan.span, bars).toLowerCase();
}

/** A closed span as the session summary names it: "Bars 17–20: 62 → 100 bpm, clean". */
export function spanLine(closed) {
  const tempo = closed.from != null && closed.to != null ? ': ' + closed.from + ' → ' + closed.to + ' bpm, ' : ': ';
  return closed.bars + tempo + closed.end;
}

/** A stored plan, usable: null when it is none or damaged. */
export function cleanPlan(plan, barCount) {
  if (!plan || typeof plan !== 'object') return null;
  const ok = (i) => Number.isInteger(i) && i >= 0 && i < barCount;
  const s = plan.span;
  if (!s || !ok(s.first) || !ok(s.last) || s.last < s.first || !(s.lead == null || ok(s.lead))) return null;
  if (![1, 2, 3, 4].includes(plan.step)) return null;
  const wide = plan.wide && ok(plan.wide.first) && ok(plan.wide.last) ? plan.wide : null;
  const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
  return {
    span: { first: s.first, last: s.last, lead: s.lead ?? null },
    step: plan.step === 4 && !wide ? 3 : plan.step,
    clean: Number.isInteger(plan.clean) && plan.clean >= 0 ? plan.clean : 0,
    from: num(plan.from),
    to: num(plan.to),
    wide,
    done: Array.isArray(plan.done) ? plan.done.filter(ok) : [],
    card: cleanCard(plan.card),
  };
}

// The card's settings a plan keeps, or null when they are not whole.
function cleanCard(c) {
  if (!c || typeof c !== 'object') return null;
  const bool = (v) => typeof v === 'boolean';
  const num = (v) => typeof v === 'number' && Number.isFinite(v) && v >= 0;
  return bool(c.loop) && bool(c.wait) && num(c.speedUp) && num(c.tempo) && c.tempo > 0
    ? { loop: c.loop, wait: c.wait, speedUp: c.speedUp, tempo: c.tempo } : null;
}

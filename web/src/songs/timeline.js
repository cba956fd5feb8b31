// A compiled song's time: its tempo map as milliseconds (scaled by the tempo setting), its meter as the
// metronome's clicks, and its order of playing (played bars and beats ↔ written ones, bar ranges to loop).
//
// Pure functions of the song's `tempo`, `meter`, `plays` and `bars`. Positions are PLAYED beats unless
// a name says written; a chart has one tempo, one meter and plays every bar once, in order.

const EPS = 1e-9;
const MS_PER_MIN = 60000;
// Slower than this many dotted beats a minute, a compound meter (6/8, 9/8, 12/8) clicks its eighths.
const SLOWEST_DOTTED_CLICK = 40;

const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

/** The last index of a list sorted by `beat` whose entry starts at or before `beat` (−1 when none does). */
export function lastAtOrBefore(list, beat) {
  let lo = 0;
  let hi = list.length - 1;
  let found = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (list[mid].beat <= beat + EPS) {
      found = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return found;
}

// ---- the tempo map ----------------------------------------------------------------

const fallbackMaps = new WeakMap(); // compiled song without a tempo map → its one entry

/** The song's tempo map [{ beat, bpm }] in played beats: its own, or one entry of its chart's tempo. */
export function tempoMap(comp) {
  if (Array.isArray(comp.tempo) && comp.tempo.length) return comp.tempo;
  let map = fallbackMaps.get(comp);
  if (!map) fallbackMaps.set(comp, (map = [{ beat: 0, bpm: num(comp.song && comp.song.bpm) }]));
  return map;
}

/** The written tempo (bpm) in force at a played beat. */
export function writtenBpmAt(comp, beat) {
  const map = tempoMap(comp);
  return num(map[Math.max(0, lastAtOrBefore(map, beat))].bpm);
}

/** The slowest and fastest written tempo: [bpm, bpm]. */
export function tempoRange(comp) {
  const bpms = tempoMap(comp).map((t) => num(t.bpm));
  return [Math.min(...bpms), Math.max(...bpms)];
}

/** Whether the written tempo changes: the tempo field then reads as a percentage of it. */
export function tempoChanges(comp) {
  const [lo, hi] = tempoRange(comp);
  return hi - lo > EPS;
}

const timelines = new WeakMap(); // tempo map → Map(percent → segments)

/**
 * The tempo map at `pct` percent as segments { beat, bpm, ms }: `bpm` scaled,
 * `ms` the time from beat 0 to the segment's start (the first segment also
 * reaches back before beat 0, for a count-in).
 */
export function segmentsOf(map, pct) {
  let byPct = timelines.get(map);
  if (!byPct) timelines.set(map, (byPct = new Map()));
  let segs = byPct.get(pct);
  if (segs) return segs;
  segs = [];
  let ms = 0;
  for (let i = 0; i < map.length; i++) {
    const bpm = num(map[i].bpm) * pct / 100;
    const beat = i === 0 ? 0 : num(map[i].beat);
    if (i > 0) ms += (beat - segs[i - 1].beat) * MS_PER_MIN / segs[i - 1].bpm;
    segs.push({ beat, bpm, ms });
  }
  byPct.set(pct, segs);
  return segs;
}

const segmentAt = (segs, beat) => Math.max(0, lastAtOrBefore(segs, beat));

/** Milliseconds from beat 0 to a beat. */
export function msAt(segs, beat) {
  const s = segs[segmentAt(segs, beat)];
  return s.ms + (beat - s.beat) * MS_PER_MIN / s.bpm;
}

/** The beat reached `ms` milliseconds after beat 0. */
export function beatAtMs(segs, ms) {
  let i = segs.length - 1;
  while (i > 0 && segs[i].ms > ms) i--;
  const s = segs[i];
  return s.beat + (ms - s.ms) * s.bpm / MS_PER_MIN;
}

/** Whether `beat` lies in segment i (the first reaches back for ever, the last on for ever). */
function inSegment(segs, i, beat) {
  return (i === 0 || beat >= segs[i].beat - EPS) && (i === segs.length - 1 || beat < segs[i + 1].beat - EPS);
}

/**
 * The beat a clock standing at `anchor` reaches after `dt` milliseconds. Within
 * the anchor's tempo it is the anchor moved on at that tempo, as a clock of one
 * tempo reckons it; across a change, through the map.
 */
export function beatAfter(segs, anchor, dt) {
  const i = segmentAt(segs, anchor);
  const beat = anchor + dt * segs[i].bpm / MS_PER_MIN;
  return inSegment(segs, i, beat) ? beat : beatAtMs(segs, msAt(segs, anchor) + dt);
}

/** Milliseconds from the beat `anchor` to `beat` (negative before it). */
export function msBetween(segs, anchor, beat) {
  const i = segmentAt(segs, anchor);
  if (inSegment(segs, i, beat)) return (beat - anchor) * MS_PER_MIN / segs[i].bpm;
  return msAt(segs, beat) - msAt(segs, anchor);
}

/** How long `dur` beats from `beat` last (ms). */
export function durationMs(segs, beat, dur) {
  const i = segmentAt(segs, beat);
  if (inSegment(segs, i, beat + dur)) return dur * (MS_PER_MIN / segs[i].bpm);
  return msAt(segs, beat + dur) - msAt(segs, beat);
}

// ---- the order of playing ------------------------------------------------------------

const fallbackPlays = new WeakMap();

/** The order of playing [{ bar, beat }]: its own, or every bar once in the order written. */
export function playsOf(comp) {
  if (Array.isArray(comp.plays) && comp.plays.length) return comp.plays;
  let plays = fallbackPlays.get(comp);
  if (!plays) fallbackPlays.set(comp, (plays = (comp.bars || []).map((b, i) => ({ bar: i, beat: b.beat }))));
  return plays;
}

const bpbOf = (comp) => (comp.bpb > 0 ? comp.bpb : 4);

/** How many beats written bar i lasts. */
export function barLength(comp, i) {
  const bar = comp.bars && comp.bars[i];
  return bar && bar.len > 0 ? bar.len : bpbOf(comp);
}

/** Played bar k as [start, end] in played beats. */
export function playedBarSpan(comp, k) {
  const p = playsOf(comp)[k];
  return [p.beat, p.beat + barLength(comp, p.bar)];
}

/** The index of the played bar holding a played beat: −1 before the first, the last one after the end. */
export function playedBarAt(comp, pos) {
  return lastAtOrBefore(playsOf(comp), pos);
}

/** Played bars a to b (both included, indices into the order of playing) as [start, end] in played beats. */
export function barRangeSpan(comp, a, b) {
  const n = playsOf(comp).length;
  if (!n) return null;
  const first = Math.min(n - 1, Math.max(0, Math.min(a, b)));
  const last = Math.min(n - 1, Math.max(0, Math.max(a, b)));
  return [playedBarSpan(comp, first)[0], playedBarSpan(comp, last)[1]];
}

/**
 * The first bar line at or after a played beat: the end of the bar it lies in
 * (itself on a bar line); past the last bar, bars of the last bar's meter go on.
 */
export function barLineAtOrAfter(comp, pos) {
  const plays = playsOf(comp);
  const k = lastAtOrBefore(plays, pos);
  if (k < 0) return plays.length ? plays[0].beat : 0;
  const [start, end] = playedBarSpan(comp, k);
  if (pos - start < EPS) return start;
  if (pos <= end + EPS) return end;
  const len = meterLength(meterAt(comp, start));
  return end + Math.ceil((pos - end) / len - EPS) * len;
}

/** The passes of written bar i: the indices of the order of playing that play it. */
export function passesOf(comp, i) {
  const out = [];
  playsOf(comp).forEach((p, k) => { if (p.bar === i) out.push(k); });
  return out;
}

/** Where a played beat stands in the written score: { bar (written index), beat (written) }, or null before the first bar. */
export function writtenAt(comp, pos) {
  const k = playedBarAt(comp, pos);
  if (k < 0) return null;
  const p = playsOf(comp)[k];
  const bar = comp.bars[p.bar];
  return { bar: p.bar, beat: bar.beat + (pos - p.beat) };
}

// ---- what each staff sounds, in the order of playing ---------------------------------------

/** Whether the song plays every bar once, in the order written. */
export function playsAsWritten(comp) {
  const plays = playsOf(comp);
  const bars = comp.bars || [];
  return plays.length === bars.length && plays.every((p, k) => p.bar === k && Math.abs(p.beat - bars[k].beat) < EPS);
}

/** The first index of a list sorted by `beat` whose entry starts at or after `beat`. */
function firstAtOrAfter(list, beat) {
  let lo = 0;
  let hi = list.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (list[mid].beat < beat - EPS) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** Written events laid out in the order of playing: each pass of a bar brings its events, moved to the pass's beats. */
function inPlayingOrder(comp, written) {
  const sorted = [...written].sort((a, b) => a.beat - b.beat);
  if (playsAsWritten(comp)) return sorted;
  const out = [];
  for (const p of playsOf(comp)) {
    const start = comp.bars[p.bar].beat;
    const end = start + barLength(comp, p.bar);
    const shift = p.beat - start;
    for (let i = firstAtOrAfter(sorted, start); i < sorted.length && sorted[i].beat < end - EPS; i++) {
      const ev = sorted[i];
      out.push(shift === 0 ? ev : { ...ev, beat: ev.beat + shift });
    }
  }
  return out;
}

const tied = (flags, i) => Array.isArray(flags) && flags[i] === true;

/** Where a note tied on from an event stops sounding: the end of its last tied continuation. */
function tieEnd(list, from, note) {
  let end = list[from].beat + list[from].dur;
  for (let i = from + 1; i < list.length && list[i].beat < end + EPS; i++) {
    const ev = list[i];
    const at = (ev.notes || []).indexOf(note);
    if (at < 0 || !tied(ev.tieStop, at) || Math.abs(ev.beat - end) > EPS) continue;
    end = ev.beat + ev.dur;
    if (!tied(ev.tieStart, at)) break;
  }
  return end;
}

/**
 * A staff's events as struck: a tied continuation is not struck again, and a
 * note tied on sounds to the end of its last continuation (an entry of its own).
 * An event with no tie is kept as it is.
 */
function struckEvents(list) {
  const out = [];
  list.forEach((ev, idx) => {
    const notes = ev.notes || [];
    if (!notes.some((_, i) => tied(ev.tieStop, i) || tied(ev.tieStart, i))) {
      out.push(ev);
      return;
    }
    const plain = notes.filter((_, i) => !tied(ev.tieStop, i) && !tied(ev.tieStart, i));
    if (plain.length) out.push({ ...ev, notes: plain });
    notes.forEach((n, i) => {
      if (tied(ev.tieStart, i) && !tied(ev.tieStop, i)) out.push({ ...ev, notes: [n], dur: tieEnd(list, idx, n) - ev.beat });
    });
  });
  return out;
}

const soundLists = new WeakMap(); // compiled song → { treble, bass }

/** One staff's notes ("treble" or "bass") as they sound in the order of playing, in played beats; made once per song. */
export function soundingEvents(comp, staff) {
  let lists = soundLists.get(comp);
  if (!lists) soundLists.set(comp, (lists = {}));
  if (!lists[staff]) lists[staff] = struckEvents(inPlayingOrder(comp, (comp.events && comp.events[staff]) || []));
  return lists[staff];
}

// ---- meter and the metronome's clicks ---------------------------------------------------

const fallbackMeters = new WeakMap();

/** The meter map [{ beat, beats, beatType }] in played beats: its own, or the chart's beats per bar in quarters. */
export function meterMap(comp) {
  if (Array.isArray(comp.meter) && comp.meter.length) return comp.meter;
  let map = fallbackMeters.get(comp);
  if (!map) fallbackMeters.set(comp, (map = [{ beat: 0, beats: bpbOf(comp), beatType: 4 }]));
  return map;
}

/** The meter in force at a played beat. */
export function meterAt(comp, beat) {
  const map = meterMap(comp);
  return map[Math.max(0, lastAtOrBefore(map, beat))];
}

/** A meter's whole bar in beats (quarter notes: 6/8 is 3). */
export const meterLength = (m) => m.beats * 4 / m.beatType;

/**
 * The beats between two clicks of a meter at `bpm` (quarters a minute, as
 * played): its written beat (a quarter in 3/4, a half in 2/2), or in a compound
 * meter its dotted beat — unless that comes slower than 40 a minute, when the
 * eighths click, as a pianist counts a slow 6/8.
 */
export function clickStep(m, bpm) {
  const unit = 4 / m.beatType;
  const compound = m.beats > 3 && m.beats % 3 === 0 && m.beatType >= 8;
  if (compound && bpm / (3 * unit) >= SLOWEST_DOTTED_CLICK) return 3 * unit;
  return unit;
}

/**
 * A bar's clicks: where it starts, how long it is, its step, and the offset of
 * its first click. A pickup (implicit bar) counts back from its end and is never
 * accented: its downbeat lies in the bar it completes.
 */
function barClicks(start, len, step, pickup) {
  const phase = pickup ? ((len % step) + step) % step : 0;
  return { start, len, step, phase: phase > step - EPS ? 0 : phase, pickup };
}

// The bar a beat lies in for the metronome: a played bar, or, before the first
// and after the last, bars of the meter there (the count-in's, the run-out's).
function clickBarAt(comp, beat, bpmAt) {
  const plays = playsOf(comp);
  const k = lastAtOrBefore(plays, beat);
  if (k >= 0) {
    const [start, end] = playedBarSpan(comp, k);
    const m = meterAt(comp, start);
    if (beat < end - EPS || k < plays.length - 1) {
      return barClicks(start, end - start, clickStep(m, bpmAt(start)), !!comp.bars[plays[k].bar].implicit);
    }
    const len = meterLength(m);
    const s = end + Math.floor((beat - end) / len + EPS) * len;
    return barClicks(s, len, clickStep(m, bpmAt(s)), false);
  }
  const first = plays.length ? plays[0].beat : 0;
  const m = meterAt(comp, first);
  const len = meterLength(m);
  const s = first - len * Math.ceil((first - beat) / len - EPS);
  return barClicks(s, len, clickStep(m, bpmAt(s)), false);
}

/**
 * The first metronome click at or after `beat`: { beat, accent } (accent: a
 * bar's first beat). `bpmAt(beat)` gives the tempo as played, which chooses
 * the step of a compound meter.
 */
export function clickFrom(comp, beat, bpmAt) {
  for (let b = beat, guard = 0; guard < 4; guard++) {
    const bar = clickBarAt(comp, b, bpmAt);
    const j = Math.max(0, Math.ceil((b - bar.start - bar.phase) / bar.step - EPS));
    const at = bar.start + bar.phase + j * bar.step;
    if (at < bar.start + bar.len - EPS) return { beat: at, accent: j === 0 && bar.phase === 0 && !bar.pickup };
    b = bar.start + bar.len; // on to the next bar's first click
  }
  return { beat: Math.ceil(beat), accent: false };
}

/** The bar and the beat within it that a played position reads as: { bar (its number), beat (counted in the meter's beats, from 1) }. */
export function barBeatAt(comp, pos) {
  const plays = playsOf(comp);
  const k = lastAtOrBefore(plays, pos);
  if (k < 0 || !plays.length) return { bar: 1, beat: 1 };
  const [start, end] = playedBarSpan(comp, k);
  const m = meterAt(comp, start);
  const unit = 4 / m.beatType;
  const bar = comp.bars[plays[k].bar];
  if (k === plays.length - 1 && pos >= end && typeof bar.n === 'number') {
    // past the last bar the count goes on in bars of its meter
    const len = meterLength(m);
    const n = Math.floor((pos - end) / len);
    return { bar: bar.n + n + 1, beat: Math.floor((pos - end - n * len) / unit) + 1 };
  }
  return { bar: bar.n, beat: Math.floor((pos - start) / unit) + 1 };
}

/** How long a count-in before a played beat lasts: one whole bar of the meter there. */
export function countInLength(comp, beat) {
  return meterLength(meterAt(comp, beat));
}

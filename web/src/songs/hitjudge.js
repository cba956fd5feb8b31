// Hit judging: which hit a note aims at, a closed hit's rating, the run tally and its record.
//
// Everything here is a pure verdict on the records it is given; the play-along
// (songs.js) applies the verdicts to the page: feedback, colours, storage.
//
// One judge for every song: a note rule says how played notes meet a hit. A
// chart's voicing is a suggestion, so its hits take pitch classes (any octave,
// any tone of the chord) and the split point tells the hands apart; a written
// piece's hits take their exact pitches, a note beyond the player's keyboard
// counting in its nearest octave on it, and the pitch tells which hand's part it is.
import { pcNameIn, spell } from '../core/theory.js';
import { writtenAt, lastAtOrBefore } from './timeline.js';
import { chordPcName } from './chords.js';

export const HIT_COLOURS = Object.freeze({
  perfect: '#3ddc84',
  good: '#3ddc84',
  early: '#ffc857',
  late: '#ffc857',
  partial: '#ff9f2e',
  miss: '#ff5c5c',
  skip: '#596276',
});

const PERFECT_MS = 50;
const GOOD_MS = 120;
const EVEN_MS = 25;
const FULL = new Set(['perfect', 'good', 'early', 'late']);
const EDGE = 1e-9; // beats: a note exactly one window away still counts despite rounding
const STRAY_BEATS = 1; // beats: a tone further from a hit than this is no late or early attempt at it
export const MIN_RUN = 4; // judged hits a run needs to be recorded
export const MIN_BEST = 8; // judged hits a run needs to become the level's best

// A hit's pitch-class collections may be sets or lists.
const has = (coll, x) => (coll instanceof Set ? coll.has(x) : Array.isArray(coll) && coll.includes(x));
const mean = (list) => list.reduce((a, b) => a + b, 0) / list.length;
const mod12 = (n) => ((n % 12) + 12) % 12;
const distinct = (list) => [...new Set(list)];

// ---- how played notes meet a hit ------------------------------------------------------

/** A note moved by whole octaves into [lo, hi]: the nearest octave inside (unchanged when inside). */
export function foldInto(n, lo, hi) {
  if (!(hi - lo >= 11)) return n;
  let m = n;
  while (m < lo) m += 12;
  while (m > hi) m -= 12;
  return m;
}

/** A chart's hits: pitch classes, the hands told apart by the split point. */
export const CHART_RULE = Object.freeze({ exact: false, keyOf: mod12 });

/**
 * How a song's hits take played notes: a chart's by pitch class; a written
 * piece's (`exact`) by exact pitch, every note folded into the keyboard's
 * range [lo, hi], so that one beyond it counts when played in its nearest octave on it.
 */
export function noteRule(exact, range) {
  if (!exact) return CHART_RULE;
  const [lo, hi] = range;
  return Object.freeze({ exact: true, lo, hi, keyOf: (n) => foldInto(n, lo, hi) });
}

/** A played note as the rule compares it. */
const keyOfPlayed = (rule, p) => (rule.exact ? rule.keyOf(p.n) : p.pc);

/** What a hit asks of a hand ("rh" or "lh") in the rule's terms, each once. */
export function askedOf(h, hand, rule = CHART_RULE) {
  if (!rule.exact) return (hand === 'rh' ? h.rh : h.lh) || [];
  return distinct(((hand === 'rh' ? h.rhMidi : h.lhMidi) || []).map(rule.keyOf));
}

// A piece's notes that a hit lets pass without asking for them: notes still
// held from earlier onsets, and (played with one hand) the other hand's part.
function passedOf(h, rule) {
  const held = h.held || {};
  return [...(held.rh || []), ...(held.lh || []), ...(h.alsoMidi || [])].map(rule.keyOf);
}

/**
 * A played note { n, pc } at a hit: "asked" (it counts for the hit), "passes"
 * (a piece's note still held or of the other hand: no fault, but it plays
 * nothing of the hit) or "wrong". Any chord tone counts for a chart's hit.
 */
export function noteVerdict(h, p, rule = CHART_RULE) {
  if (!rule.exact) return acceptsPc(h, p.pc) ? 'asked' : 'wrong';
  const k = rule.keyOf(p.n);
  if (askedOf(h, 'rh', rule).includes(k) || askedOf(h, 'lh', rule).includes(k)) return 'asked';
  return passedOf(h, rule).includes(k) ? 'passes' : 'wrong';
}

/** Whether a played note is no wrong note at the hit. */
export function acceptsNote(h, p, rule = CHART_RULE) {
  return noteVerdict(h, p, rule) !== 'wrong';
}

/** Whether every note a hand's part asks for was played (by that hand, for a chart). */
function handPlayed(h, hand, notes, rule) {
  const left = hand === 'lh';
  return askedOf(h, hand, rule).every((k) => notes.some((p) => (rule.exact || p.lh === left) && keyOfPlayed(rule, p) === k));
}

/** Whether the notes aimed at a hit so far play everything it asks. */
export function hitPlayed(h, rule = CHART_RULE) {
  const notes = h.notes || [];
  return handPlayed(h, 'rh', notes, rule) && handPlayed(h, 'lh', notes, rule);
}

/**
 * How well a hit fits a played note, for aiming it (lower fits better): 0 the
 * hit asks for it and has not had it yet, 1 it asks for it or lets it pass, 2 neither.
 */
export function pitchFit(h, p, rule) {
  const k = rule.keyOf(p.n);
  if (askedOf(h, 'rh', rule).includes(k) || askedOf(h, 'lh', rule).includes(k)) {
    return (h.notes || []).some((q) => keyOfPlayed(rule, q) === k) ? 1 : 0;
  }
  return passedOf(h, rule).includes(k) ? 1 : 2;
}

/** Whether a rating counts the hit as played in full. */
export const isFull = (r) => FULL.has(r);

export function newTally() {
  return { scored: 0, full: 0, offs: [], ratings: {}, misses: [] };
}

/**
 * The hit nearest to `pos` within `w` beats, from index `from` on and before the
 * beat `before`; the earlier one on equal distance. `openOnly`: unjudged hits
 * only. With `fit` (hit → 0, 1, 2), the best fit first, then the nearest.
 * Returns { hit, fit, dist } or null.
 */
function nearestHit(hits, from, pos, w, before, openOnly, fit = null) {
  let best = null;
  let bestFit = Infinity;
  let bestDist = Infinity;
  for (let i = Math.max(0, from); i < hits.length; i++) {
    const h = hits[i];
    if (h.beat > pos + w + EDGE || h.beat >= before) break;
    const d = Math.abs(h.beat - pos);
    if ((openOnly && h.res != null) || d > w + EDGE) continue;
    const f = fit ? fit(h) : 0;
    if (f < bestFit || (f === bestFit && d < bestDist)) {
      best = h;
      bestFit = f;
      bestDist = d;
    }
  }
  return best ? { hit: best, fit: bestFit, dist: bestDist } : null;
}

/**
 * The open hit a note at `pos` aims at: from index `next` on, the unjudged hit
 * nearest to `pos` within `w` beats; the earlier one on equal distance. Hits at
 * or after `before` (a loop's wrap) are not candidates. With `fit`, the hit
 * that best fits the note's pitch wins before the nearer one.
 */
export function targetHit(hits, next, pos, w, before = Infinity, fit = null) {
  const found = nearestHit(hits, next, pos, w, before, true, fit);
  return found ? found.hit : null;
}

/**
 * Where a note at `pos` aims while `loop` = [start, wrap] loops (or null): the
 * song reads as if the next pass followed the wrap, so a note in the window
 * before the wrap aims at the next pass's first hit exactly as it would at a hit
 * in the middle of the song. Returns { hit, at, nextPass } — `at` is where the
 * hit stands in that reading (its offset is measured from there) — or null.
 * A next-pass hit still holding this pass's result is re-armed at the wrap, so
 * `nextPass` tells the caller to keep the note until then.
 */
export function aimNote(hits, next, pos, w, loop, fit = null) {
  const here = nearestHit(hits, next, pos, w, loop ? loop[1] : Infinity, true, fit);
  if (loop && pos >= loop[1] - w - EDGE) {
    const [start, wrap] = loop;
    const ahead = nearestHit(hits, 0, start + (pos - wrap), w, Infinity, false, fit);
    const better = ahead && (!here || ahead.fit < here.fit || (ahead.fit === here.fit && ahead.dist < here.dist));
    if (better) return { hit: ahead.hit, at: ahead.hit.beat + (wrap - start), nextPass: ahead.hit.res != null };
  }
  return here ? { hit: here.hit, at: here.hit.beat, nextPass: false } : null;
}

/** The chord sounding at `pos`, or null. */
export function chordAt(chords, pos) {
  for (const c of chords) {
    if (c.beat > pos) break;
    if (pos < c.beat + c.dur) return c;
  }
  return null;
}

/**
 * Whether a pitch class counts for the hit: part of it, any tone of its chord, or
 * (played with one hand) part of the other hand's (`also`).
 */
export function acceptsPc(h, pc) {
  return has(h.all, pc) || has(h.also, pc) || !!(h.chord && has(h.chord.pcs, pc));
}

/** A note's verdict between hits: wrong only when it is no tone of the sounding chord. */
export function strayIsWrong(chord, pc) {
  return !!chord && !has(chord.pcs, pc) && chord.bassPc !== pc;
}

/**
 * The hit a note struck outside every open window belongs to in time: of the
 * hits either side of `pos` (scanning `hits` from index `from` − 1), the nearer,
 * when `accepts` takes the note for it; else null. The one before may be closed
 * already, the one after must be open; a hit passed over by a seek is none, and
 * so is one more than a beat away. Such a note, struck too late for the hit
 * before or too early for the one after, says what became of a hit missed.
 */
export function strayHit(hits, from, pos, accepts) {
  let before = null;
  let after = null;
  for (let i = Math.max(0, from - 1); i < hits.length; i++) {
    if (hits[i].beat > pos) {
      after = hits[i];
      break;
    }
    before = hits[i];
  }
  if (before && before.res && before.res.r === 'skip') before = null;
  if (after && after.res != null) after = null;
  const near = before && (!after || pos - before.beat <= after.beat - pos) ? before : after;
  return near && Math.abs(pos - near.beat) <= STRAY_BEATS && accepts(near) ? near : null;
}

/** The feedback line for a hit missed whose notes came `offMs` from its beat, outside its window. */
export function strayFeedback(h, offMs, terms) {
  const ms = Math.round(Math.abs(offMs)) + ' ms ' + (offMs < 0 ? 'early' : 'late');
  return { text: hitLabel(h, terms) + ' came ' + ms + ' — counted as missed.', cls: 'bad' };
}

// How far back (beats) a written note may have begun and still sound at a position.
const LONGEST_NOTE = 16;

/**
 * A piece's note played between hits: wrong unless the score sounds it there
 * (a written note begun earlier and not yet over, in either hand).
 */
export function strayNoteWrong(comp, pos, p, rule) {
  const at = writtenAt(comp, pos);
  if (!at) return true;
  const k = rule.keyOf(p.n);
  for (const list of [comp.events.treble, comp.events.bass]) {
    for (let i = lastAtOrBefore(list, at.beat); i >= 0; i--) {
      const ev = list[i];
      if (ev.beat < at.beat - LONGEST_NOTE) break;
      if (at.beat < ev.beat + ev.dur && (ev.notes || []).some((n) => rule.keyOf(n) === k)) return false;
    }
  }
  return true;
}

/** The result of a closed hit from the notes aimed at it, under the song's note rule. */
export function judgeHit(h, rule = CHART_RULE) {
  const notes = h.notes || [];
  const verdicts = notes.map((p) => noteVerdict(h, p, rule));
  const ok = notes.filter((_, i) => verdicts[i] === 'asked');
  const wrong = verdicts.filter((v) => v === 'wrong').length;
  const rhOk = handPlayed(h, 'rh', notes, rule);
  const lhOk = handPlayed(h, 'lh', notes, rule);
  if (!ok.length) return { r: 'miss', off: null, rhOk, lhOk, wrong };
  const off = mean(ok.map((p) => p.off));
  let r;
  if (wrong > 0 || !rhOk || !lhOk) r = 'partial';
  else if (Math.abs(off) <= PERFECT_MS) r = 'perfect';
  else if (Math.abs(off) <= GOOD_MS) r = 'good';
  else r = off < 0 ? 'early' : 'late';
  return { r, off, rhOk, lhOk, wrong };
}

/**
 * What the texts about a song's hits need: its note rule, the key its notes are
 * named in and its bars (a hit without a chord names its bar from them).
 */
export function songTerms(rule = CHART_RULE, key = 'C', bars = null) {
  return { rule, key, bars };
}

const termsOf = (t) => t || songTerms();
const preferOf = (h) => (h.chord ? h.chord.prefer ?? null : null);

/** A note's name in a hit's texts: its pitch class for a chart, with its octave for a piece. */
// A chart's note named as the hit's chord spells it (B♭ in Gm), else in the
// song's key; a piece's note with its octave.
function noteName(n, h, terms) {
  if (terms.rule.exact) return spell(n, terms.key, preferOf(h)).name;
  return h.chord ? chordPcName(h.chord, mod12(n), terms.key) : pcNameIn(mod12(n), terms.key, null);
}

/** What a hit is called: its chord, or the notes it asks for from low to high. */
export function hitLabel(h, terms) {
  const t = termsOf(terms);
  if (h.chord) return h.chord.display;
  const notes = distinct([...(h.lhMidi || []), ...(h.rhMidi || [])]).sort((a, b) => a - b);
  return notes.length ? notes.map((n) => noteName(n, h, t)).join(' ') : '?';
}

function barOf(h, terms) {
  if (h.chord && h.chord.bar != null) return h.chord.bar;
  const bar = terms && terms.bars && Number.isInteger(h.bar) ? terms.bars[h.bar] : null;
  return bar ? bar.n : '?';
}

export const missText = (h, terms) => hitLabel(h, terms) + ' (bar ' + barOf(h, terms) + ')';

/** Adds a judged hit to the tally. */
export function tallyHit(tally, h, res, terms) {
  tally.scored += 1;
  tally.ratings[res.r] = (tally.ratings[res.r] || 0) + 1;
  if (res.off != null) tally.offs.push(res.off);
  if (FULL.has(res.r)) tally.full += 1;
  if (res.r === 'miss' || res.r === 'partial') tally.misses.push(missText(h, terms));
}

/** Why a hit with accepted notes is only partial. */
export function partialWhy(h, res, terms) {
  const t = termsOf(terms);
  const rule = t.rule;
  const notes = h.notes || [];
  if (res.wrong > 0) return res.wrong + ' wrong note' + (res.wrong > 1 ? 's' : '');
  const missing = (hand) => askedOf(h, hand, rule).filter((k) => !notes.some((p) => (rule.exact || p.lh === (hand === 'lh')) &&
    keyOfPlayed(rule, p) === k));
  const names = (keys) => keys.map((k) => noteName(k, h, t)).join(' ');
  if (!res.lhOk) {
    if (rule.exact) return 'left hand missing ' + names(missing('lh'));
    return notes.some((p) => p.lh) ? 'left hand should play ' + names(missing('lh')) : 'left hand missing';
  }
  return 'right hand missing ' + names(missing('rh'));
}

/** The feedback line for a judged hit: { text, cls }. */
export function hitFeedback(h, res, terms) {
  const chord = hitLabel(h, terms);
  const ms = res.off == null ? '' : Math.round(Math.abs(res.off)) + ' ms ' + (res.off < 0 ? 'early' : 'late');
  switch (res.r) {
    case 'perfect': return { text: '✓ ' + chord + ' · on the beat', cls: 'ok' };
    case 'good': return { text: '✓ ' + chord + ' · ' + ms, cls: 'ok' };
    case 'early': return { text: chord + ' · ' + ms + ' — rushing', cls: 'hint' };
    case 'late': return { text: chord + ' · ' + ms + ' — dragging', cls: 'hint' };
    case 'miss': return { text: 'Missed ' + chord + ' (bar ' + barOf(h, terms) + ').', cls: 'bad' };
    default: return { text: chord + ' · ' + partialWhy(h, res, terms) + '.', cls: 'bad' };
  }
}

/** The texts of the misses counted, most first (ties in order of first miss), the first three. */
export function worstOf(misses) {
  const counts = new Map();
  for (const m of misses) counts.set(m, (counts.get(m) || 0) + 1);
  return [...counts].sort((a, b) => b[1] - a[1]).slice(0, 3);
}

/**
 * The run record of a tally, or null when it has judged nothing.
 * `about` gives the song, version, level id and tempo text.
 */
export function runRecord(tally, about) {
  if (!tally || !tally.scored) return null;
  const offs = tally.offs;
  return {
    song: about.song,
    version: about.version,
    level: about.level,
    tempo: about.tempo,
    scored: tally.scored,
    full: tally.full,
    acc: tally.full / tally.scored,
    abs: offs.length ? mean(offs.map(Math.abs)) : 0,
    bias: offs.length ? mean(offs) : 0,
    ratings: { ...tally.ratings },
    worst: worstOf(tally.misses),
  };
}

/** Whether a run record replaces the level's best accuracy: only timed runs can. */
export function beatsBest(rec, best) {
  return !!rec && !rec.wait && rec.scored >= MIN_BEST && rec.acc > (typeof best === 'number' ? best : 0);
}

/** " (right hand)" for a run played with one hand, else ''. */
export function handNote(run) {
  return run && (run.hand === 'right' || run.hand === 'left') ? ' (' + run.hand + ' hand)' : '';
}

function tendency(bias) {
  if (Math.abs(bias) < EVEN_MS) return 'even timing';
  return bias < 0 ? 'tends early' : 'tends late';
}

/** The feedback line at the end of a recorded run: { text, cls }. */
export function runEndFeedback(rec, reason) {
  let text = 'Run ' + reason + handNote(rec) + ': ' + rec.full + ' of ' + rec.scored + ' hits right (' + Math.round(rec.acc * 100) +
    '%) · timing ±' + Math.round(rec.abs) + ' ms, ' + tendency(rec.bias);
  if (rec.worst.length) text += ' · missed: ' + rec.worst.map((w) => w[0]).join(', ');
  return { text, cls: rec.acc >= 0.8 ? 'ok' : 'hint' };
}

const escHtml = (s) => String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

/** The statistics card's cells for a tally, as [figure, caption] pairs. */
export function tallyCells(tally) {
  const t = tally || newTally();
  const offs = t.offs;
  let timing = 'timing';
  if (offs.length) {
    const bias = mean(offs);
    timing += Math.abs(bias) < EVEN_MS ? ' · even' : bias < 0 ? ' · early' : ' · late';
  }
  return [
    [t.scored ? Math.round(t.full / t.scored * 100) + '%' : '–', 'hits right (' + t.full + '/' + t.scored + ')'],
    [offs.length ? '±' + Math.round(mean(offs.map(Math.abs))) + ' ms' : '–', timing],
    [String(t.ratings.perfect || 0), 'on the beat'],
    [String((t.ratings.miss || 0) + (t.ratings.partial || 0)), 'missed / wrong'],
  ];
}

/** The statistics card's markup for [figure, caption] pairs. */
export function cellsHtml(cells) {
  return cells.map(([v, l]) => '<div><b>' + escHtml(v) + '</b><span>' + escHtml(l) + '</span></div>').join('');
}

export function tallyHtml(tally) {
  return cellsHtml(tallyCells(tally));
}

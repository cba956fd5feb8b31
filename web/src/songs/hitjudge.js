// Hit judging: which hit a note aims at, a closed hit's rating, the run tally and its record.
//
// Everything here is a pure verdict on the records it is given; the play-along
// (songs.js) applies the verdicts to the page: feedback, colours, storage.
import { pcNameIn } from '../core/theory.js';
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
const STRAY_BEATS = 1; // beats: a tone further from a hit than this is no late or early attempt at it
const EDGE = 1e-9; // beats: a note exactly one window away still counts despite rounding
export const MIN_RUN = 4; // judged hits a run needs to be recorded
export const MIN_BEST = 8; // judged hits a run needs to become the level's best

// A hit's pitch-class collections may be sets or lists.
const has = (coll, x) => (coll instanceof Set ? coll.has(x) : Array.isArray(coll) && coll.includes(x));
const mean = (list) => list.reduce((a, b) => a + b, 0) / list.length;

/** Whether a rating counts the hit as played in full. */
export const isFull = (r) => FULL.has(r);

export function newTally() {
  return { scored: 0, full: 0, offs: [], ratings: {}, misses: [] };
}

/**
 * The hit nearest to `pos` within `w` beats, from index `from` on and before the
 * beat `before`; the earlier one on equal distance. `openOnly`: unjudged hits only.
 */
function nearestHit(hits, from, pos, w, before, openOnly) {
  let best = null;
  let bestDist = Infinity;
  for (let i = Math.max(0, from); i < hits.length; i++) {
    const h = hits[i];
    if (h.beat > pos + w + EDGE || h.beat >= before) break;
    const d = Math.abs(h.beat - pos);
    if ((!openOnly || h.res == null) && d <= w + EDGE && d < bestDist) {
      best = h;
      bestDist = d;
    }
  }
  return best;
}

/**
 * The open hit a note at `pos` aims at: from index `next` on, the unjudged hit
 * nearest to `pos` within `w` beats; the earlier one on equal distance. Hits at
 * or after `before` (a loop's wrap) are not candidates.
 */
export function targetHit(hits, next, pos, w, before = Infinity) {
  return nearestHit(hits, next, pos, w, before, true);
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
export function aimNote(hits, next, pos, w, loop) {
  const here = targetHit(hits, next, pos, w, loop ? loop[1] : Infinity);
  if (loop && pos >= loop[1] - w - EDGE) {
    const [start, wrap] = loop;
    const ahead = nearestHit(hits, 0, start + (pos - wrap), w, Infinity, false);
    const aheadAt = ahead ? ahead.beat + (wrap - start) : Infinity;
    if (ahead && Math.abs(aheadAt - pos) < (here ? Math.abs(here.beat - pos) : Infinity)) {
      return { hit: ahead, at: aheadAt, nextPass: ahead.res != null };
    }
  }
  return here ? { hit: here, at: here.beat, nextPass: false } : null;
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
 * when the note is one of its tones (as `seen` gives the hit to judge); else
 * null. The one before may be closed already, the one after must be open; a
 * hit passed over by a seek is none, and so is one more than a beat away. Such
 * a note, struck too late for the hit before or too early for the one after,
 * says what became of a hit missed.
 */
export function strayHit(hits, from, pos, pc, seen = (h) => h) {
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
  return near && Math.abs(pos - near.beat) <= STRAY_BEATS && acceptsPc(seen(near), pc) ? near : null;
}

/** The feedback line for a hit missed whose chord came `offMs` from its beat, outside its window. */
export function strayFeedback(h, offMs) {
  const ms = Math.round(Math.abs(offMs)) + ' ms ' + (offMs < 0 ? 'early' : 'late');
  return { text: chordText(h) + ' came ' + ms + ' — counted as missed.', cls: 'bad' };
}

/** The result of a closed hit from the notes aimed at it. */
export function judgeHit(h) {
  const notes = h.notes || [];
  const ok = notes.filter((p) => acceptsPc(h, p.pc));
  const wrong = notes.length - ok.length;
  const rhOk = (h.rh || []).every((pc) => notes.some((p) => !p.lh && p.pc === pc));
  const lhOk = h.lh == null || notes.some((p) => p.lh && p.pc === h.lh);
  if (!ok.length) return { r: 'miss', off: null, rhOk, lhOk, wrong };
  const off = mean(ok.map((p) => p.off));
  let r;
  if (wrong > 0 || !rhOk || !lhOk) r = 'partial';
  else if (Math.abs(off) <= PERFECT_MS) r = 'perfect';
  else if (Math.abs(off) <= GOOD_MS) r = 'good';
  else r = off < 0 ? 'early' : 'late';
  return { r, off, rhOk, lhOk, wrong };
}

const chordText = (h) => (h.chord ? h.chord.display : '?');
const barOf = (h) => (h.chord ? h.chord.bar : '?');
export const missText = (h) => chordText(h) + ' (bar ' + barOf(h) + ')';

/** Adds a judged hit to the tally. */
export function tallyHit(tally, h, res) {
  tally.scored += 1;
  tally.ratings[res.r] = (tally.ratings[res.r] || 0) + 1;
  if (res.off != null) tally.offs.push(res.off);
  if (FULL.has(res.r)) tally.full += 1;
  if (res.r === 'miss' || res.r === 'partial') tally.misses.push(missText(h));
}

// A note named as the hit's chord spells it (B♭ in Gm), else in the song's key.
function noteName(pc, h, key) {
  return h.chord ? chordPcName(h.chord, pc, key) : pcNameIn(pc, key, null);
}

/** Why a hit with accepted notes is only partial. */
export function partialWhy(h, res, key) {
  if (res.wrong > 0) return res.wrong + ' wrong note' + (res.wrong > 1 ? 's' : '');
  if (!res.lhOk) {
    const anyLeft = (h.notes || []).some((p) => p.lh);
    return anyLeft ? 'left hand should play ' + noteName(h.lh, h, key) : 'left hand missing';
  }
  const missing = (h.rh || []).filter((pc) => !(h.notes || []).some((p) => !p.lh && p.pc === pc));
  return 'right hand missing ' + missing.map((pc) => noteName(pc, h, key)).join(' ');
}

/** The feedback line for a judged hit: { text, cls }. */
export function hitFeedback(h, res, key) {
  const chord = chordText(h);
  const ms = res.off == null ? '' : Math.round(Math.abs(res.off)) + ' ms ' + (res.off < 0 ? 'early' : 'late');
  switch (res.r) {
    case 'perfect': return { text: '✓ ' + chord + ' · on the beat', cls: 'ok' };
    case 'good': return { text: '✓ ' + chord + ' · ' + ms, cls: 'ok' };
    case 'early': return { text: chord + ' · ' + ms + ' — rushing', cls: 'hint' };
    case 'late': return { text: chord + ' · ' + ms + ' — dragging', cls: 'hint' };
    case 'miss': return { text: 'Missed ' + chord + ' (bar ' + barOf(h) + ').', cls: 'bad' };
    default: return { text: chord + ' · ' + partialWhy(h, res, key) + '.', cls: 'bad' };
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

// Wait mode: whether the keys held complete the hit the song waits at, and the wait-mode tally, record and texts.
//
// Pure verdicts on the records they are given; songs.js holds the page clock at
// the hit and applies them to the page.
import { judgeHit, isFull, worstOf, missText, handNote, hitLabel, CHART_RULE, askedOf } from './hitjudge.js';
import { pcNameIn, spell } from '../core/theory.js';
import { chordPcName } from './chords.js';

const sum = (list) => list.reduce((a, b) => a + b, 0);
const upperMedian = (list) => (list.length ? [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)] : 0);
const pct = (f) => Math.round(f * 100) + '%';
const secs = (ms) => (Math.round(ms / 100) / 10).toFixed(1) + ' s';
const plural = (n, word) => n + ' ' + word + (n === 1 ? '' : 's');
const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

/** The notes struck at a hit whose keys are still held, each key once (its latest strike). */
export function heldNotes(h, held) {
  const byKey = new Map();
  for (const p of h.notes || []) if (held.has(p.n)) byKey.set(p.n, p);
  return [...byKey.values()];
}

/**
 * Whether the keys held together would rate the hit full under the song's note
 * rule: every part played (a chart's pitch classes with the left hand below the
 * split, a piece's pitches) and no wrong key among them.
 */
export function heldCompletes(h, held, rule = CHART_RULE) {
  const notes = heldNotes(h, held);
  return notes.length > 0 && isFull(judgeHit({ ...h, notes }, rule).r);
}

/**
 * Why keys that hold every tone of a hit, and no wrong one, still do not play
 * it: a hand on the wrong side of the split point. The text, or null.
 */
export function handHint(h, held, splitName, rule = CHART_RULE) {
  const notes = heldNotes(h, held);
  const res = judgeHit({ ...h, notes }, rule);
  if (!notes.length || res.wrong || isFull(res.r)) return null;
  const pcs = new Set(notes.map((p) => p.pc));
  const all = h.all instanceof Set ? [...h.all] : h.all || [];
  if (!all.every((pc) => pcs.has(pc))) return null; // still building the chord
  if (!res.rhOk) return 'Right hand above ' + splitName + '.';
  if (!res.lhOk) return 'Left hand below ' + splitName + '.';
  return null;
}

/** A wait-mode tally: hits played, right at the first attempt, wrong notes, and the time waited at each hit (ms). */
export function newWaitTally() {
  return { wait: true, done: 0, first: 0, wrong: 0, waits: [], slips: [] };
}

/** Adds a hit played in wait mode: its result (from every note struck at it) and how long the clock waited. */
export function tallyWaitHit(tally, h, res, waitedMs, terms) {
  tally.done += 1;
  tally.wrong += res.wrong;
  if (res.wrong) tally.slips.push(missText(h, terms));
  else tally.first += 1;
  tally.waits.push(Math.max(0, waitedMs));
}

/** The run record of a wait-mode tally, or null when no hit was played. `about` as for a timed run. */
export function waitRunRecord(tally, about) {
  if (!tally || !tally.done) return null;
  return {
    song: about.song,
    version: about.version,
    level: about.level,
    tempo: about.tempo,
    wait: true,
    scored: tally.done,
    full: tally.first,
    acc: tally.first / tally.done,
    wrong: tally.wrong,
    waitMedian: upperMedian(tally.waits),
    waitWorst: Math.max(0, ...tally.waits),
    waited: sum(tally.waits),
    worst: worstOf(tally.slips),
  };
}

/** "2 wrong notes · waits: median 1.2 s, longest 3.4 s" */
export function waitFigures(rec) {
  return plural(num(rec.wrong), 'wrong note') + ' · waits: median ' + secs(num(rec.waitMedian)) + ', longest ' +
    secs(num(rec.waitWorst));
}

/** The feedback line at the end of a recorded wait-mode run: { text, cls }. */
export function waitRunEndFeedback(rec, reason) {
  const text = 'Run ' + reason + handNote(rec) + ' (wait mode): ' + rec.full + ' of ' + rec.scored + ' hits right at the first attempt (' +
    pct(rec.acc) + ') · ' + waitFigures(rec);
  return { text, cls: rec.acc >= 0.8 ? 'ok' : 'hint' };
}

/** A wait-mode run as one line of the session summary. */
export function waitRunLine(run) {
  let line = run.song + ' · ' + run.version + handNote(run) + ' @ ' + run.tempo + ' · wait mode · ' + pct(num(run.acc)) + ' of ' + run.scored +
    ' hits right at the first attempt · ' + waitFigures(run);
  if (Array.isArray(run.worst) && run.worst.length) line += ' · wrong notes at ' + run.worst.map((w) => w[0]).join(', ');
  return line;
}

/** The feedback line when a hit is played in wait mode: { text, cls }. */
export function waitHitFeedback(h, res, terms) {
  const chord = hitLabel(h, terms);
  if (!res.wrong) return { text: '✓ ' + chord, cls: 'ok' };
  return { text: chord + ' · right after ' + plural(res.wrong, 'wrong note') + '.', cls: 'hint' };
}

/** The statistics card's cells for a wait-mode tally, as [figure, caption] pairs. */
export function waitCells(t) {
  const waits = t.waits;
  return [
    [t.done ? pct(t.first / t.done) : '–', 'right first time (' + t.first + '/' + t.done + ')'],
    [String(t.wrong), 'wrong notes'],
    [waits.length ? secs(upperMedian(waits)) : '–', 'median wait'],
    [waits.length ? secs(Math.max(...waits)) : '–', 'longest wait'],
  ];
}

/**
 * What to play at a hit, e.g. "A C E · left hand A" for a chart, or a piece's
 * notes with their octaves (as the keyboard plays them), "E5 · left hand C3 G3".
 */
export function toPlayText(h, terms) {
  const { key, rule } = terms;
  const prefer = h.chord ? h.chord.prefer ?? null : null;
  // a chart's notes as the hit's chord spells them (B♭ D F in B♭), else in the song's key
  const name = rule.exact ? (k) => spell(k, key, prefer).name
    : (pc) => (h.chord ? chordPcName(h.chord, pc, key) : pcNameIn(pc, key, null));
  const parts = [];
  const rh = askedOf(h, 'rh', rule);
  const lh = askedOf(h, 'lh', rule);
  if (rh.length) parts.push(rh.map(name).join(' '));
  if (lh.length) parts.push('left hand ' + lh.map(name).join(' '));
  return parts.join(' · ');
}

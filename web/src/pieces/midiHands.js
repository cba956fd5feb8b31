// The hands of a MIDI file: which tracks (or channels) are the piano and which notes each hand plays, and the choices a player has.
//
// Pure. Automatic, in this order: two tracks named for the hands ("Right"/"Left", "RH"/"LH",
// "Treble"/"Bass", "R.H."/"L.H.", "Piano R"/"Piano L", any case); else two piano tracks, the
// higher on average the right hand; else the piano's one track (or, with no piano, every
// track together) split chord by chord by a cost over the whole piece (`splitByCost`). The
// player may choose instead: a pair of tracks, one track (or all) split by cost, or a fixed
// split key. Tracks the hands do not use stay parts of their own.

/** A choice's id: 'auto' | 'pair:R,L' | 'split:ID' | 'split:all' | 'key:MIDI' (sources by id). */
export const AUTOMATIC = 'auto';

const NAMES = ['C', 'C♯', 'D', 'E♭', 'E', 'F', 'F♯', 'G', 'A♭', 'A', 'B♭', 'B'];
export const keyName = (midi) => NAMES[midi % 12] + (Math.floor(midi / 12) - 1);

const words = (name) => String(name || '').toLowerCase().replace(/[._()\-:/]+/g, ' ').replace(/\s+/g, ' ').trim();

/** 'right' or 'left' when a track's name names a hand, else null. */
export function handNamed(name) {
  const w = words(name);
  if (!w) return null;
  const joined = w.replace(/ /g, '');
  if (/^(right|rh|treble|righthand|pianor|pianorh|pianoright|pianorighthand|pnor|pfr|r)$/.test(joined) || /\bright( hand)?\b/.test(w) || /\brh\b/.test(w)) return 'right';
  if (/^(left|lh|bass|lefthand|pianol|pianolh|pianoleft|pianolefthand|pnol|pfl|l)$/.test(joined) || /\bleft( hand)?\b/.test(w) || /\blh\b/.test(w)) return 'left';
  return null;
}

const PIANO_NAME = /piano|pno|klavier|flügel|flugel|keyboard|keys|clavier|cembalo|harpsichord|\bpf\b/i;
// General MIDI programs 1 to 8 are pianos (counted from 0 here); a channel given none plays a piano
const isPianoProgram = (p) => p === null || p === undefined || (p >= 0 && p <= 7);

const OTHER_NAME = /voice|vocal|sing|sopran|alto|tenor|bariton|violin|viola|cello|contrabass|flute|oboe|clarinet|bassoon|horn|trumpet|trombone|tuba|guitar|drum|string|choir|sax|organ|synth|melody|lead|pad/i;

/** Whether a source is a piano: by its name, else by its instrument (a piano program, or none given). */
export function isPiano(source) {
  const named = `${source.name || ''} ${source.instrument || ''}`;
  if (PIANO_NAME.test(named)) return true;
  if (OTHER_NAME.test(named)) return false;
  return isPianoProgram(source.program);
}

/** A source as the player knows it: "Track 2 “Piano”", "Channel 3", "Track 1, channel 4". */
export function sourceLabel(s) {
  const where = s.shared && s.track === 1 ? `Channel ${s.channel}` : s.shared ? `Track ${s.track}, channel ${s.channel}` : `Track ${s.track}`;
  return s.name ? `${where} “${s.name}”` : where;
}

/** The sources Automatic reads the hands from: { right, left } for a pair, else { split: [ids] }. */
export function automaticHands(sources) {
  const right = sources.filter((s) => handNamed(s.name) === 'right');
  const left = sources.filter((s) => handNamed(s.name) === 'left');
  if (right.length === 1 && left.length === 1) return { right: right[0].id, left: left[0].id };
  const pianos = sources.filter(isPiano);
  if (pianos.length === 2) {
    const [a, b] = pianos;
    return a.mean >= b.mean ? { right: a.id, left: b.id } : { right: b.id, left: a.id };
  }
  if (pianos.length >= 1) return { split: pianos.map((s) => s.id) };
  return { split: sources.map((s) => s.id) };
}

const MAX_PAIRED = 8;

/**
 * The choices of "Hands from" for a recording's sources, in order: Automatic, each pair of
 * tracks (the higher on average the right hand), each track split between the hands, all
 * tracks split (when there are several), and "Split at" a key.
 * Returns [{ id, label }], the last { id: 'key', label: 'Split at', keys: [midi…], names: ['C2'…], key }:
 * its choice's id is 'key:' and the key chosen ('key:60', middle C and up to the right hand).
 */
export function handChoices(sources) {
  const out = [{ id: AUTOMATIC, label: 'Automatic' }];
  const paired = [...sources].sort((a, b) => b.noteCount - a.noteCount).slice(0, MAX_PAIRED).sort((a, b) => a.id - b.id);
  for (let i = 0; i < paired.length; i++) {
    for (let j = i + 1; j < paired.length; j++) {
      const [r, l] = paired[i].mean >= paired[j].mean ? [paired[i], paired[j]] : [paired[j], paired[i]];
      out.push({ id: `pair:${r.id},${l.id}`, label: `${sourceLabel(r)} right, ${sourceLabel(l)} left` });
    }
  }
  for (const s of sources) out.push({ id: `split:${s.id}`, label: `${sourceLabel(s)}, split between the hands` });
  if (sources.length > 1) out.push({ id: 'split:all', label: 'All tracks, split between the hands' });
  const keys = [];
  for (let k = 36; k <= 84; k++) keys.push(k);
  out.push({ id: 'key', label: 'Split at', keys, names: keys.map(keyName), key: 60 });
  return out;
}

/**
 * A choice's id read: { right, left } | { split: [ids] } | { key, sources: [ids] }. An id that
 * names nothing there reads as Automatic.
 */
export function parseHandChoice(id, sources) {
  const auto = automaticHands(sources);
  const known = new Set(sources.map((s) => s.id));
  const text = String(id ?? AUTOMATIC);
  let m = /^pair:(\d+),(\d+)$/.exec(text);
  if (m && known.has(+m[1]) && known.has(+m[2]) && m[1] !== m[2]) return { right: +m[1], left: +m[2] };
  if (text === 'split:all') return { split: sources.map((s) => s.id) };
  m = /^split:(\d+)$/.exec(text);
  if (m && known.has(+m[1])) return { split: [+m[1]] };
  m = /^key:(\d+)$/.exec(text);
  if (m && +m[1] >= 0 && +m[1] <= 127) return { key: +m[1], sources: auto.split || [auto.right, auto.left] };
  return auto;
}

// ---- the split by cost ------------------------------------------------------------------------

const EPS = 1e-6;
const GIVE_UP = 20;

// A hand's stretch in semitones: free up to an octave, costly past a ninth, very costly past a tenth.
function spanCost(span) {
  if (span <= 12) return 0;
  if (span <= 14) return (span - 12) * 1.5;
  if (span <= 16) return 3 + (span - 14) * 5;
  return 13 + (span - 16) * 20;
}

const RH_HOME = 67; // G4
const LH_HOME = 48; // C3
/** The prices of the split, by what they weigh. */
export const SPLIT_COSTS = {
  move: 0.13, moveFree: 10, rhLow: 51, lhHigh: 67, register: 0.45, cross: 6, crossRecent: 1.6,
  share: 0.3, texture: 1.5, octave: 0.3, bottom: 1.5, line: 1,
};

// Where a path has left one hand: the notes of its last chord, when, and what it still holds.
const handAt = (lo, hi, at, count, sounding, held) => ({ lo, hi, at, count, sounding, held });
const NO_HAND = handAt(null, null, -Infinity, 0, 0, []);

// What a hand of a path holds at a time: how many notes, the lowest and the highest.
function holding(hand, at) {
  let count = 0;
  let lo = Infinity;
  let hi = -Infinity;
  for (const note of hand.held) {
    if (note[1] <= at + EPS) continue;
    const midi = note[0];
    count++;
    if (midi < lo) lo = midi;
    if (midi > hi) hi = midi;
  }
  return { count, lo, hi };
}

// What one hand costs playing pitches[from..to) (lowest first) at `at`, after `last`, holding `held`.
function handCost(C, hand, last, held, pitches, from, to, at) {
  const lo = Math.min(pitches[from], held.lo);
  const hi = Math.max(pitches[to - 1], held.hi);
  const count = to - from;
  let cost = spanCost(hi - lo);
  if (count > 5) cost += (count - 5) * 40;
  // a hand keeps its texture: as many notes sounding, struck and held, as in its chord before
  // (a hand holding a note while it plays on is the busier one)
  if (last.count) cost += Math.abs(count + held.count - last.sounding) * C.texture;
  // moving: from where the hand was to where it now is (holding notes, it spans both); free
  // within a fourth, dearer the faster it must go
  const gap = at - last.at;
  const home = hand === 'rh' ? RH_HOME : LH_HOME;
  const away = last.lo === null || gap > 8;
  const move = Math.max(0, lo - (away ? home : last.hi), (away ? home : last.lo) - hi);
  cost += (Math.max(0, move - C.moveFree) * C.move) / (1 + Math.min(gap, 8) * 0.5);
  // far from where the hand lives
  if (hand === 'rh' && pitches[from] < C.rhLow) cost += (C.rhLow - pitches[from]) * C.register;
  if (hand === 'lh' && pitches[to - 1] > C.lhHigh) cost += (pitches[to - 1] - C.lhHigh) * C.register;
  return cost;
}

/**
 * What each split of one chord costs after a path (`state`): [cost for s = 0…n], s the number of
 * its lowest notes the left hand plays. `pitches` lowest first; `nearest[k]`: the note of the
 * chord before a step or less from pitches[k] (its index there), else -1.
 */
function chordCosts(C, state, at, pitches, nearest) {
  const n = pitches.length;
  const heldL = holding(state.lh, at);
  const heldR = holding(state.rh, at);
  // the lines within: a note a step or less from one of the chord before goes on in its hand
  let rightBelow = 0; // of the notes below s, those whose line was the right hand's
  let leftAbove = 0; // at or above s, those whose line was the left hand's
  for (let k = 0; k < n; k++) if (nearest[k] >= 0 && nearest[k] < state.split) leftAbove++;
  const recentLeft = state.lh.lo !== null && at - state.lh.at < 2 + EPS;
  const recentRight = state.rh.lo !== null && at - state.rh.at < 2 + EPS;
  const costs = new Array(n + 1);
  for (let s = 0; s <= n; s++) {
    if (s > 0) {
      const line = nearest[s - 1];
      if (line >= 0 && line >= state.split) rightBelow++;
      if (line >= 0 && line < state.split) leftAbove--;
    }
    let cost = 0;
    if (s > 0) cost += handCost(C, 'lh', state.lh, heldL, pitches, 0, s, at);
    if (s < n) cost += handCost(C, 'rh', state.rh, heldR, pitches, s, n, at);
    // crossing: a right hand below the left hand's notes (held or just played)
    const lhNow = s > 0 ? pitches[s - 1] : null;
    const rhNow = s < n ? pitches[s] : null;
    if (rhNow !== null && heldL.count) cost += Math.max(0, heldL.hi - rhNow + 1) * C.cross;
    if (lhNow !== null && heldR.count) cost += Math.max(0, lhNow - heldR.lo + 1) * C.cross;
    if (rhNow !== null && s === 0 && recentLeft && rhNow < state.lh.hi) cost += (state.lh.hi - rhNow) * C.crossRecent;
    if (lhNow !== null && s === n && recentRight && lhNow > state.rh.lo) cost += (lhNow - state.rh.lo) * C.crossRecent;
    // a chord shared by both hands shares its notes out
    if (s > 0 && s < n) cost += Math.abs(2 * s - n) * C.share;
    // an octave doubling parted between the hands
    if (s > 0 && s < n && pitches[s] - pitches[s - 1] === 12) cost += C.octave;
    // the bottom line (a bass) stays in its hand
    const bottomHand = s > 0 ? 'lh' : 'rh';
    if (state.bottomHand && state.bottomHand !== bottomHand && Math.abs(pitches[0] - state.bottomPitch) <= 4 && n > 1) cost += C.bottom;
    cost += (rightBelow + leftAbove) * C.line;
    costs[s] = cost;
  }
  return costs;
}

// For each pitch of a chord, the nearest note a step or less away in the chord before (its index), else -1.
function nearestBefore(pitches, before) {
  return pitches.map((p) => {
    let near = -1;
    for (let j = 0; j < before.length; j++) {
      const d = Math.abs(before[j] - p);
      if (d <= 2 && (near < 0 || d < Math.abs(before[near] - p))) near = j;
    }
    return near;
  });
}

// The path after a chord split at s: where each hand now is and what it holds. `struck`: the
// chord's [pitch, end] pairs, shared by every path (no path changes one).
function nextState(state, cost, at, pitches, struck, s) {
  const n = pitches.length;
  const still = (hand) => hand.held.filter((note) => note[1] > at + EPS);
  const heldL = still(state.lh);
  const heldR = still(state.rh);
  for (let k = 0; k < s; k++) heldL.push(struck[k]);
  for (let k = s; k < n; k++) heldR.push(struck[k]);
  const lh = s > 0 ? handAt(pitches[0], pitches[s - 1], at, s, heldL.length, heldL) : { ...state.lh, held: heldL };
  const rh = s < n ? handAt(pitches[s], pitches[n - 1], at, n - s, heldR.length, heldR) : { ...state.rh, held: heldR };
  return { cost, lh, rh, split: s, bottomHand: s > 0 ? 'lh' : 'rh', bottomPitch: pitches[0] };
}

/**
 * Splits notes between the hands by the least cost over the whole piece: for each chord
 * (the notes struck at one place, lowest first) the point below which the left hand plays,
 * found by dynamic programming over the chords, each path carrying where its hands are and
 * what they hold, the cheapest two paths kept for each split (one alone forgets a path dearer
 * now that places the hands better for what follows) unless far dearer than the cheapest. A split costs by each hand's stretch with
 * what it holds (free to an octave, dear past a ninth, very dear past a tenth), a hand's
 * texture changing (the notes it strikes and holds), moving far and fast, playing far from its
 * own register, crossing the other hand, an octave or a line parted between the hands
 * (`SPLIT_COSTS`, weighed on real scores). `notes`: [{ on, off, midi }]; `costs` to weigh
 * otherwise. Returns a hand ('rh' | 'lh') per note, in order.
 */
export function splitByCost(notes, costs = SPLIT_COSTS) {
  const byTime = (a, b) => notes[a].on - notes[b].on || notes[a].midi - notes[b].midi;
  const order = notes.map((n, i) => i);
  let sorted = true;
  for (let k = 1; k < order.length && sorted; k++) sorted = byTime(k - 1, k) <= 0;
  if (!sorted) order.sort(byTime);
  const chords = [];
  for (const i of order) {
    const last = chords[chords.length - 1];
    if (last && Math.abs(notes[i].on - last.at) < EPS) last.members.push(i);
    else chords.push({ at: notes[i].on, members: [i] });
  }
  // only the last chord's paths are kept whole; before it, each path's path before (by index)
  // and the split it made
  let states = [{ cost: 0, lh: NO_HAND, rh: NO_HAND, split: 0, bottomHand: null, bottomPitch: null }];
  const back = new Array(chords.length);
  const splitOf = new Array(chords.length);
  let before = [];
  for (let k = 0; k < chords.length; k++) {
    const chord = chords[k];
    const pitches = chord.members.map((i) => notes[i].midi);
    const struck = chord.members.map((i) => [notes[i].midi, notes[i].off]);
    const n = pitches.length;
    const nearest = nearestBefore(pitches, before);
    // for split s: the cheapest path in slot 2s, the next in 2s + 1
    const keptCost = new Array(2 * (n + 1)).fill(Infinity);
    const keptFrom = new Array(2 * (n + 1)).fill(-1);
    for (let p = 0; p < states.length; p++) {
      const state = states[p];
      const each = chordCosts(costs, state, chord.at, pitches, nearest);
      for (let s = 0; s <= n; s++) {
        const c = state.cost + each[s];
        if (c < keptCost[2 * s]) {
          keptCost[2 * s + 1] = keptCost[2 * s]; keptFrom[2 * s + 1] = keptFrom[2 * s];
          keptCost[2 * s] = c; keptFrom[2 * s] = p;
        } else if (c < keptCost[2 * s + 1]) {
          keptCost[2 * s + 1] = c; keptFrom[2 * s + 1] = p;
        }
      }
    }
    // costs only grow: start each chord from zero at its cheapest, so they stay small
    let low = Infinity;
    for (let s = 0; s <= n; s++) low = Math.min(low, keptCost[2 * s]);
    const next = [];
    const from = [];
    const split = [];
    for (let slot = 0; slot < keptFrom.length; slot++) {
      // a path far dearer than the cheapest will not come back
      if (keptFrom[slot] < 0 || keptCost[slot] - low > GIVE_UP) continue;
      const s = slot >> 1;
      next.push(nextState(states[keptFrom[slot]], keptCost[slot] - low, chord.at, pitches, struck, s));
      from.push(keptFrom[slot]);
      split.push(s);
    }
    states = next;
    back[k] = from;
    splitOf[k] = split;
    before = pitches;
  }
  const hands = new Array(notes.length);
  let path = states.reduce((bi, x, k) => (x.cost < states[bi].cost ? k : bi), 0);
  for (let k = chords.length - 1; k >= 0; k--) {
    const s = splitOf[k][path];
    chords[k].members.forEach((i, j) => { hands[i] = j < s ? 'lh' : 'rh'; });
    path = back[k][path];
  }
  return hands;
}

/**
 * Each note's hand for a choice: 'rh' | 'lh', or null for a note of a track the hands do not
 * use. `notes`: [{ on, off, midi, source }]; `choice` as `parseHandChoice` reads it.
 */
export function assignHands(notes, choice) {
  const hands = new Array(notes.length).fill(null);
  if (choice.right !== undefined) {
    notes.forEach((n, i) => {
      if (n.source === choice.right) hands[i] = 'rh';
      else if (n.source === choice.left) hands[i] = 'lh';
    });
    return hands;
  }
  const used = new Set(choice.split || choice.sources);
  const mine = [];
  notes.forEach((n, i) => { if (used.has(n.source)) mine.push(i); });
  if (choice.key !== undefined) {
    for (const i of mine) hands[i] = notes[i].midi >= choice.key ? 'rh' : 'lh';
    return hands;
  }
  // grace notes go with the hand of the note they lead to
  const struck = mine.filter((i) => !notes[i].grace);
  const split = splitByCost(struck.map((i) => notes[i]));
  struck.forEach((i, k) => { hands[i] = split[k]; });
  for (const i of mine) {
    if (!notes[i].grace) continue;
    let lead = null;
    for (const j of struck) {
      if (Math.abs(notes[j].on - notes[i].on) > EPS) continue;
      if (lead === null || Math.abs(notes[j].midi - notes[i].midi) < Math.abs(notes[lead].midi - notes[i].midi)) lead = j;
    }
    hands[i] = lead !== null ? hands[lead] : notes[i].midi >= 60 ? 'rh' : 'lh';
  }
  return hands;
}

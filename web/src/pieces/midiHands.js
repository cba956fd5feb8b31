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
  held: 2.4, move: 0.13, moveFree: 10, rhLow: 51, lhHigh: 67, register: 0.45, cross: 6, crossRecent: 1.6,
  share: 0.6, texture: 1.5, octave: 0.75, bottom: 1.5, line: 1,
};

function newContext() {
  return {
    rh: { lo: null, hi: null, at: -Infinity, count: 0 }, lh: { lo: null, hi: null, at: -Infinity, count: 0 },
    held: { rh: [], lh: [] }, // [midi, off] still sounding along this path
    bottomHand: null, bottomPitch: null, last: null,
  };
}

// The notes a path's hands still hold at a time: { rh: [midi], lh: [midi] }.
const heldAt = (ctx, at) => ({
  rh: ctx.held.rh.filter(([, off]) => off > at + EPS).map(([m]) => m),
  lh: ctx.held.lh.filter(([, off]) => off > at + EPS).map(([m]) => m),
});

/**
 * What one chord costs split at `s` (its lowest s notes to the left hand), after the path `ctx`
 * whose hands hold `holding` (`heldAt`). `pitches` lowest first.
 */
function chordCost(ctx, holding, chord, pitches, s) {
  const C = SPLIT_COSTS;
  const at = chord.at;
  let cost = 0;
  const parts = { lh: pitches.slice(0, s), rh: pitches.slice(s) };
  for (const hand of ['rh', 'lh']) {
    const mine = parts[hand];
    if (!mine.length) continue;
    const held = holding[hand];
    const lo = Math.min(mine[0], ...held);
    const hi = Math.max(mine[mine.length - 1], ...held);
    cost += spanCost(hi - lo);
    if (mine.length > 5) cost += (mine.length - 5) * 40;
    cost += held.length * C.held; // a hand that holds a note is the busier one
    // a hand keeps its texture: as many notes as in its chord before
    if (ctx[hand].count) cost += Math.abs(mine.length - ctx[hand].count) * C.texture;
    // moving: from where the hand was to where it now is (holding notes, it spans both); free
    // within a fourth, dearer the faster it must go
    const last = ctx[hand];
    const gap = at - last.at;
    const home = hand === 'rh' ? RH_HOME : LH_HOME;
    const [pl, ph] = last.lo === null || gap > 8 ? [home, home] : [last.lo, last.hi];
    const move = Math.max(0, lo - ph, pl - hi);
    cost += (Math.max(0, move - C.moveFree) * C.move) / (1 + Math.min(gap, 8) * 0.5);
    // far from where the hand lives
    if (hand === 'rh' && mine[0] < C.rhLow) cost += (C.rhLow - mine[0]) * C.register;
    if (hand === 'lh' && mine[mine.length - 1] > C.lhHigh) cost += (mine[mine.length - 1] - C.lhHigh) * C.register;
  }
  // crossing: a right hand below the left hand's notes (held or just played)
  const lhNow = parts.lh.length ? parts.lh[parts.lh.length - 1] : null;
  const rhNow = parts.rh.length ? parts.rh[0] : null;
  const lhHeld = holding.lh;
  const rhHeld = holding.rh;
  if (rhNow !== null && lhHeld.length) cost += Math.max(0, Math.max(...lhHeld) - rhNow + 1) * C.cross;
  if (lhNow !== null && rhHeld.length) cost += Math.max(0, lhNow - Math.min(...rhHeld) + 1) * C.cross;
  const recent = (h) => at - ctx[h].at < 2 + EPS && ctx[h].lo !== null;
  if (rhNow !== null && !parts.lh.length && recent('lh') && rhNow < ctx.lh.hi) cost += (ctx.lh.hi - rhNow) * C.crossRecent;
  if (lhNow !== null && !parts.rh.length && recent('rh') && lhNow > ctx.rh.lo) cost += (lhNow - ctx.rh.lo) * C.crossRecent;
  // a chord shared by both hands shares its notes out
  if (parts.lh.length && parts.rh.length) cost += Math.abs(parts.lh.length - parts.rh.length) * C.share;
  // an octave doubling parted between the hands
  if (s > 0 && s < pitches.length && pitches[s] - pitches[s - 1] === 12) cost += C.octave;
  // the bottom line (a bass) stays in its hand
  const bottom = pitches[0];
  const bottomHand = s > 0 ? 'lh' : 'rh';
  if (ctx.bottomHand && ctx.bottomHand !== bottomHand && Math.abs(bottom - ctx.bottomPitch) <= 4 && pitches.length > 1) cost += C.bottom;
  // the lines within: a note a step or less from one of the chord before goes on in its hand
  if (ctx.last) {
    pitches.forEach((p, k) => {
      let near = null;
      for (const [q, h] of ctx.last) if (Math.abs(q - p) <= 2 && (near === null || Math.abs(q - p) < Math.abs(near[0] - p))) near = [q, h];
      if (near && near[1] !== (k < s ? 'lh' : 'rh')) cost += C.line;
    });
  }
  return cost;
}

function nextContext(ctx, chord, pitches, offs, s) {
  const at = chord.at;
  const next = {
    rh: ctx.rh, lh: ctx.lh,
    held: { rh: ctx.held.rh.filter(([, off]) => off > at + EPS), lh: ctx.held.lh.filter(([, off]) => off > at + EPS) },
    bottomHand: s > 0 ? 'lh' : 'rh', bottomPitch: pitches[0],
    last: pitches.map((p, k) => [p, k < s ? 'lh' : 'rh']),
  };
  if (s > 0) {
    next.lh = { lo: pitches[0], hi: pitches[s - 1], at, count: s };
    next.held.lh = [...next.held.lh, ...pitches.slice(0, s).map((m, k) => [m, offs[k]])];
  }
  if (s < pitches.length) {
    next.rh = { lo: pitches[s], hi: pitches[pitches.length - 1], at, count: pitches.length - s };
    next.held.rh = [...next.held.rh, ...pitches.slice(s).map((m, k) => [m, offs[s + k]])];
  }
  return next;
}

/**
 * Splits notes between the hands by the least cost over the whole piece: for each chord
 * (the notes struck at one place, lowest first) the point below which the left hand plays,
 * found by dynamic programming over the chords, each path carrying where its hands are and
 * what they hold. A split costs by each hand's stretch with what it holds (free to an octave,
 * dear past a ninth, very dear past a tenth), holding while playing on, moving far and fast,
 * playing far from its own register, crossing the other hand, a changed number of notes, an
 * octave or a line parted between the hands (`SPLIT_COSTS`, weighed on real scores).
 * `notes`: [{ on, off, midi }]. Returns a hand ('rh' | 'lh') per note, in order.
 */
export function splitByCost(notes) {
  const hands = new Array(notes.length);
  const order = notes.map((n, i) => i).sort((a, b) => notes[a].on - notes[b].on || notes[a].midi - notes[b].midi);
  const chords = [];
  for (const i of order) {
    const last = chords[chords.length - 1];
    if (last && Math.abs(notes[i].on - last.at) < EPS) last.members.push(i);
    else chords.push({ at: notes[i].on, members: [i] });
  }
  // states[k]: for each split s of chord k, { cost, ctx, from }
  let states = [{ cost: 0, ctx: newContext(), from: -1 }];
  const back = [];
  for (const chord of chords) {
    const pitches = chord.members.map((i) => notes[i].midi);
    const offs = chord.members.map((i) => notes[i].off);
    const next = [];
    const holding = states.map((st) => heldAt(st.ctx, chord.at));
    for (let s = 0; s <= pitches.length; s++) {
      let best = null;
      for (let p = 0; p < states.length; p++) {
        const st = states[p];
        const c = st.cost + chordCost(st.ctx, holding[p], chord, pitches, s);
        if (!best || c < best.cost) best = { cost: c, from: p };
      }
      best.ctx = nextContext(states[best.from].ctx, chord, pitches, offs, s);
      next.push(best);
    }
    // costs only grow: start each chord from zero at its cheapest, so they stay small
    const low = Math.min(...next.map((x) => x.cost));
    for (const x of next) x.cost -= low;
    back.push(next.map((x) => x.from));
    states = next;
  }
  let s = states.reduce((bi, x, k, all) => (x.cost < all[bi].cost ? k : bi), 0);
  for (let k = chords.length - 1; k >= 0; k--) {
    chords[k].members.forEach((i, j) => { hands[i] = j < s ? 'lh' : 'rh'; });
    s = back[k][s];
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

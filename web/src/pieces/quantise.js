// Quantising a recording: each note's onset and end onto the grid the music is written on, beat by beat along the meter.
//
// Pure. A file whose onsets sit on a grid of sixteenths or triplets (to a 32nd and a sixth of a
// quarter) within a few ticks was written, not played: it is read exactly, each time moved to the
// nearest point of that grid. A file played in is quantised beat by beat: onsets within 30 ms
// of one another are one chord; each beat takes the coarsest grid that explains its onsets
// among eighths, sixteenths, eighth-note triplets and thirty-seconds (a compound meter's beat:
// eighths, sixteenths, thirty-seconds), weighing each onset's distance from the grid in
// milliseconds along the tempo map against the cost of a finer grid. Triplets only where a
// beat's second and third thirds are both struck (three even notes fill it). Eighths played
// long-short all through (swung) are read straight. Ends go to the grid of the beat they fall
// in, never before one step after their onset. In a written file a very short note that the next
// note of its track waits for is a grace note, as notation programs play them.

const r9 = (x) => Math.round(x * 1e9) / 1e9;
const CHORD_MS = 30;
const JITTER_MS = 25;      // how far a player's onset strays from the grid, as a scale
const CAP = 16;            // an onset far off the grid costs no more than this
// grids of a beat as divisions of it, with what choosing each costs
const SIMPLE_GRIDS = [{ n: 2, cost: 0 }, { n: 4, cost: 1.5 }, { n: 3, cost: 3, triplet: true }, { n: 8, cost: 8 }];
const COMPOUND_GRIDS = [{ n: 3, cost: 0 }, { n: 6, cost: 1.5 }, { n: 12, cost: 8 }];
const SHORT_GRIDS = [{ n: 1, cost: 0 }, { n: 2, cost: 1.5 }, { n: 4, cost: 8 }];

/** The length of a meter's beat in quarters, and the grids its beats are read on. */
export function beatOf({ beats, beatType }) {
  if (beatType >= 8 && beats % 3 === 0 && beats >= 6) return { len: r9((3 * 4) / beatType), grids: COMPOUND_GRIDS };
  if (beatType >= 8) return { len: r9(4 / beatType), grids: SHORT_GRIDS };
  return { len: 1, grids: SIMPLE_GRIDS };
}

/** The beats from 0 to `end` along the time signatures: [{ at, len, grids }]. */
export function beatsAlong(times, end) {
  const beats = [];
  const segments = times.length && times[0].at <= 1e-9 ? times : [{ at: 0, beats: 4, beatType: 4 }, ...times];
  for (let k = 0; k < segments.length; k++) {
    const { len, grids } = beatOf(segments[k]);
    const stop = k + 1 < segments.length ? segments[k + 1].at : end + len;
    for (let at = segments[k].at; at < stop - 1e-9; at = r9(at + len)) beats.push({ at: r9(at), len: Math.min(len, r9(stop - at)), grids });
  }
  return beats;
}

/** Milliseconds a quarter lasts at each point of the tempo map: a function of the position. */
export function msPerQuarter(tempo) {
  return (at) => {
    let bpm = tempo[0].bpm;
    for (const t of tempo) {
      if (t.at > at + 1e-9) break;
      bpm = t.bpm;
    }
    return 60000 / bpm;
  };
}

const writtenTolerance = (ppq) => Math.max(2, Math.round(ppq / 100)) / ppq;

/**
 * Whether the onsets were written on a grid: nearly all within a few ticks of a 32nd or a sixth
 * of a quarter; `leads` the notes a grace note holds back, which count as on it.
 */
export function isWritten(notes, ppq, leads = new Map()) {
  if (!ppq || !notes.length) return false;
  const tolerance = writtenTolerance(ppq);
  let off = 0;
  for (const n of notes) if (gridDistance(n.on) > tolerance && !leads.has(n)) off++;
  return off <= notes.length * 0.02;
}

const gridDistance = (q) => Math.min(Math.abs(q * 8 - Math.round(q * 8)) / 8, Math.abs(q * 6 - Math.round(q * 6)) / 6);

// Shorter than this and on the grid, a note that the next note of its track waits for is a grace note.
const GRACE = 0.1;

/**
 * Grace notes as notation programs play them: a very short note on the grid, and the note it
 * leads to struck as it ends, off the grid. Returns the notes led to, each with its grace note.
 */
function graceLeads(notes, tolerance) {
  const endings = new Map(); // source → the short notes on the grid
  for (const g of notes) {
    if (g.off - g.on < GRACE && gridDistance(g.on) <= tolerance) (endings.get(g.source) || endings.set(g.source, []).get(g.source)).push(g);
  }
  const leads = new Map();
  for (const n of notes) {
    if (gridDistance(n.on) <= tolerance || n.off - n.on < GRACE) continue;
    const g = (endings.get(n.source) || []).find((x) => Math.abs(x.off - n.on) <= tolerance);
    if (g) leads.set(n, g);
  }
  return leads;
}

/** A written file's notes, each time moved to its grid: a triplet point only where the time is that close to one, else a 32nd. */
function snapWritten(notes, ppq, leads) {
  const tolerance = writtenTolerance(ppq);
  // a grace note is marked, and the note it leads to goes back to its place
  for (const [n, g] of leads) {
    g.grace = true;
    n.on = g.on;
  }
  const snap = (q) => {
    const third = Math.round(q * 6) / 6;
    return r9(Math.abs(q - third) <= tolerance && Math.abs(q * 8 - Math.round(q * 8)) / 8 > tolerance ? third : Math.round(q * 8) / 8);
  };
  for (const n of notes) {
    n.on = snap(n.on);
    n.off = snap(n.off);
    if (n.off <= n.on + 1e-9) n.off = r9(n.on + 0.125);
  }
}

// The beat an onset belongs to: from a 32nd before the beat (or an eighth of it) on.
function beatIndex(beats, q) {
  let lo = 0;
  let hi = beats.length - 1;
  const startOf = (b) => beats[b].at - beats[b].len / 8;
  if (q < startOf(0)) return 0;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (startOf(mid) <= q + 1e-12) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

/** Eighths played long-short: the share of a beat the first of two takes, when the piece swings, else null. */
function swingRatio(clusters, beats) {
  const seconds = [];
  let offBeats = 0;
  const byBeat = new Map();
  for (const c of clusters) {
    const b = beats[c.beat];
    if (b.grids !== SIMPLE_GRIDS) continue;
    (byBeat.get(c.beat) || byBeat.set(c.beat, []).get(c.beat)).push((c.at - b.at) / b.len);
  }
  for (const rels of byBeat.values()) {
    const inside = rels.filter((r) => r > 0.1 && r < 0.9);
    if (!inside.length) continue;
    offBeats++;
    if (inside.length === 1 && inside[0] > 0.55 && inside[0] < 0.8) seconds.push(inside[0]);
  }
  if (seconds.length < 4 || seconds.length < offBeats * 0.6) return null;
  seconds.sort((a, b) => a - b);
  return seconds[seconds.length >> 1];
}

/**
 * The grid a beat's onsets need: the division with the least cost, errors weighed in
 * milliseconds; `tripletsBeside` the neighbouring beats in triplets, which make triplets cheaper.
 */
function chooseGrid(rels, beat, msPerBeat, tripletsBeside = 0) {
  let best = null;
  for (const g of beat.grids) {
    if (g.triplet) {
      const struck = new Set(rels.map((r) => Math.round(r * 3)));
      if (!struck.has(1) || !struck.has(2)) continue;
    }
    let cost = g.cost - (g.triplet ? tripletsBeside * 1.5 : 0);
    for (const r of rels) {
      const ms = Math.abs(r - Math.round(r * g.n) / g.n) * msPerBeat;
      cost += Math.min((ms / JITTER_MS) ** 2, CAP);
    }
    if (!best || cost < best.cost - 1e-9) best = { n: g.n, cost };
  }
  return best ? best.n : beat.grids[0].n;
}

/** A played file's notes quantised beat by beat. */
function snapPlayed(notes, beats, msAt) {
  const order = [...notes].sort((a, b) => a.on - b.on);
  const clusters = [];
  for (let i = 0; i < order.length;) {
    const first = order[i];
    const limit = CHORD_MS / msAt(first.on);
    let j = i;
    let sum = 0;
    while (j < order.length && order[j].on - first.on <= limit + 1e-12) sum += order[j++].on;
    const members = order.slice(i, j);
    const at = sum / members.length;
    clusters.push({ at, members, beat: beatIndex(beats, at) });
    i = j;
  }
  const swing = swingRatio(clusters, beats);
  const byBeat = new Map();
  for (const c of clusters) (byBeat.get(c.beat) || byBeat.set(c.beat, []).get(c.beat)).push(c);
  // each beat's grid, chosen twice: the second time with its neighbours' triplets known
  const gridOf = new Map();
  const beatRels = new Map();
  for (const [bi, list] of byBeat) {
    const beat = beats[bi];
    let rels = list.map((c) => (c.at - beat.at) / beat.len);
    const tripletStruck = new Set(rels.map((r) => Math.round(r * 3)));
    const triplets = beat.grids === SIMPLE_GRIDS && tripletStruck.has(1) && tripletStruck.has(2);
    if (swing && beat.grids === SIMPLE_GRIDS && !(rels.some((r) => r > 0.2 && r < 0.45))) {
      // long-short eighths straightened: the swung offbeat goes to the middle of the beat
      rels = rels.map((r) => (r <= 0 ? r : r <= swing ? (r * 0.5) / swing : 0.5 + ((r - swing) * 0.5) / (1 - swing)));
    }
    beatRels.set(bi, { rels, grid: triplets ? beat : { ...beat, grids: beat.grids.filter((g) => !g.triplet) } });
  }
  for (let pass = 0; pass < 2; pass++) {
    const before = new Map(gridOf);
    for (const [bi, { rels, grid }] of beatRels) {
      const beside = pass ? [bi - 1, bi + 1].filter((k) => before.get(k) === 3 && beats[k].grids === SIMPLE_GRIDS).length : 0;
      gridOf.set(bi, chooseGrid(rels, grid, beats[bi].len * msAt(beats[bi].at), beside));
    }
  }
  for (const [bi, list] of byBeat) {
    const beat = beats[bi];
    const n = gridOf.get(bi);
    const { rels } = beatRels.get(bi);
    list.forEach((c, k) => {
      const at = r9(beat.at + (Math.round(rels[k] * n) / n) * beat.len);
      for (const m of c.members) m.on = at;
    });
  }
  for (const n of notes) {
    const bi = beatIndex(beats, n.off);
    const beat = beats[bi];
    const div = gridOf.get(bi) || beat.grids[1].n;
    n.off = r9(beat.at + (Math.round(((n.off - beat.at) / beat.len) * div) / div) * beat.len);
    const own = beats[beatIndex(beats, n.on)];
    const step = own.len / (gridOf.get(beatIndex(beats, n.on)) || own.grids[0].n);
    if (n.off < n.on + step - 1e-9) n.off = r9(n.on + step);
  }
}

/**
 * The notes of a recording on their grid: [{ on, off, midi, velocity, source, index, grace }]
 * (index: the note's place in `recording.notes`; grace: a grace note before the note struck
 * with it), and whether the file was read exactly.
 */
export function quantise(recording) {
  const notes = recording.notes.map(([on, off, midi, velocity, source], index) => ({ on, off, midi, velocity, source, index }));
  const leads = recording.ppq ? graceLeads(notes, writtenTolerance(recording.ppq)) : new Map();
  const exact = isWritten(notes, recording.ppq, leads);
  if (exact) snapWritten(notes, recording.ppq, leads);
  else {
    const end = notes.reduce((m, n) => Math.max(m, n.off), 0);
    snapPlayed(notes, beatsAlong(recording.times, end + 2), msPerQuarter(recording.tempo));
  }
  // one pitch struck twice at one place (after quantising) by one source: one note. In order of
  // place and pitch such notes stand together, so only the notes kept since the last new place
  // and pitch are looked at (no key made per note: a place's fraction is slow to write out)
  const out = [];
  let run = 0; // where in `out` the notes of the latest place and pitch begin
  for (const n of notes.sort((a, b) => a.on - b.on || a.midi - b.midi)) {
    if (run < out.length && (out[run].on !== n.on || out[run].midi !== n.midi)) run = out.length;
    let same = null;
    for (let k = run; k < out.length && !same; k++) if (out[k].source === n.source && !out[k].grace === !n.grace) same = out[k];
    if (same) { same.off = Math.max(same.off, n.off); continue; }
    out.push(n);
  }
  return { notes: out, exact };
}

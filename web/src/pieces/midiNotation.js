// A MIDI recording written as a score: bars, hands on two staves, voices, values and ties, keys and spelling, clefs, pedal and tempo — the piece the MusicXML reader would give.
//
// Pure. The steps, each in its own module where it is a question of its own:
//   quantise (quantise.js) → hands (midiHands.js) → bars from the time signatures, a pickup where
//   the music starts late in its first bar → per staff: chords, voices (a note held while the hand
//   moves on takes a second voice, above or below; at most two), written ends (legato to the next
//   onset when released a little early, staccato kept when clearly short) → each voice cut into
//   written values at bar lines and beats with ties (midiValues.js), rests filling it → keys
//   (the file's signatures, else found, keyFinding.js) → spelling by key and line, accidentals as
//   the bar prints them → clefs per bar → pedal marks under the bass staff.
// Tracks the hands do not use become parts of one staff each, written the same way.
import { PIECE_LIMITS } from './musicxml.js';
import { quantise } from './quantise.js';
import { handChoices, parseHandChoice, assignHands, sourceLabel, AUTOMATIC } from './midiHands.js';
import { findKeys, spellInKey } from './keyFinding.js';
import { meterOf, writtenPieces, tripletPieces, isTripletPoint } from './midiValues.js';

const EPS = 1e-6;
const r9 = (x) => Math.round(x * 1e9) / 1e9;
const thousands = (n) => n.toLocaleString('en-US');

// ---- bars ---------------------------------------------------------------------------------------

const sameTime = (a, b) => a && b && a.beats === b.beats && a.beatType === b.beatType;
const barLength = (t) => r9((t.beats * 4) / t.beatType);

/**
 * The bars from the time signatures (4/4 when none), in written quarters from the first bar:
 * { bars: [{ start, len, time, timeChanged, implicit, number, offset }], shift } — `shift` the
 * recording's position of the first bar's start, `offset` where in its full bar a bar's first
 * beat stands (a pickup's is the beats it lacks). A signature that lasts one short bar between
 * bars of one meter is that meter's bar cut short (as where a repeat splits a bar); at the start
 * it is a pickup. Empty bars before the music are left out, and a first bar whose music starts
 * past its middle is a pickup. Returns { error } past the bar limit.
 */
export function barsOf(times, firstOnset, lastEnd) {
  const segments = (times.length && times[0].at <= EPS ? times : [{ at: 0, beats: 4, beatType: 4 }, ...times])
    .filter((t, k, all) => k === 0 || (t.at > all[k - 1].at + EPS && t.at < lastEnd - EPS));
  const raw = [];
  let counted = 0; // bars from the one the music starts in
  for (let k = 0; k < segments.length; k++) {
    const seg = segments[k];
    const full = barLength(seg);
    const stop = k + 1 < segments.length ? segments[k + 1].at : Math.max(lastEnd, seg.at + EPS);
    let at = seg.at;
    // the empty bars before the music are not laid one by one
    if (firstOnset - at > 2 * full) at = r9(at + (Math.floor((firstOnset - at) / full) - 1) * full);
    seg.count = 0;
    for (; at < stop - EPS; at = r9(at + full)) {
      const len = k + 1 < segments.length ? Math.min(full, stop - at) : full;
      raw.push({ start: r9(at), len: r9(len), time: { beats: seg.beats, beatType: seg.beatType }, seg: k });
      seg.count++;
      if (at + full > firstOnset + EPS && ++counted > PIECE_LIMITS.bars + 1) return { error: `it has more than the ${thousands(PIECE_LIMITS.bars)} bars a piece may have` };
    }
  }
  // a one-bar signature shorter than the meter around it is a bar of that meter cut short
  for (let i = 0; i < raw.length; i++) {
    const b = raw[i];
    if (segments[b.seg].count !== 1) continue;
    const before = i > 0 ? raw[i - 1] : null;
    const after = i + 1 < raw.length ? raw[i + 1] : null;
    const around = before ? before.time : after ? after.time : null;
    if (!around || b.len >= barLength(around) - EPS) continue;
    if (before && after) {
      // inside the piece, only where the music goes on in that meter (after a second such bar, perhaps)
      const resume = raw.slice(i + 1).find((x) => segments[x.seg].count !== 1 || x.len >= barLength(around) - EPS);
      if (resume && !sameTime(resume.time, around)) continue;
    }
    b.time = { ...around };
    b.cut = true;
    b.implicit = i === 0 || (before.cut && !before.implicit && Math.abs(before.len + b.len - barLength(around)) < EPS);
  }
  // empty bars before the music go; a first bar begun past its middle is a pickup
  let first = raw.findIndex((b) => b.start + b.len > firstOnset + EPS);
  if (first < 0) first = raw.length - 1;
  let bars = raw.slice(first);
  const b0 = bars[0];
  if (!b0.implicit && firstOnset - b0.start >= b0.len / 2 - EPS && firstOnset - b0.start > EPS) {
    bars[0] = { ...b0, start: r9(firstOnset), len: r9(b0.start + b0.len - firstOnset), implicit: true, cut: true };
  }
  const last = bars.findIndex((b) => b.start + b.len >= lastEnd - EPS);
  if (last >= 0) bars = bars.slice(0, last + 1);
  if (bars.length > PIECE_LIMITS.bars) return { error: `it has ${thousands(bars.length)} bars, more than the ${thousands(PIECE_LIMITS.bars)} a piece may have` };
  const shift = bars[0].start;
  let number = 0;
  let time = null;
  return {
    shift,
    bars: bars.map((b) => {
      const full = barLength(b.time);
      const out = {
        start: r9(b.start - shift), len: b.len, time: b.time, timeChanged: !sameTime(time, b.time),
        implicit: !!b.implicit, number: b.implicit ? (number === 0 ? '0' : '') : String(++number),
        offset: b.implicit ? r9(full - b.len) : 0,
      };
      time = b.time;
      return out;
    }),
  };
}

/** The index of the bar a written position lies in. */
function barAt(bars, q) {
  let lo = 0;
  let hi = bars.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (bars[mid].start <= q + EPS) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

// ---- voices -------------------------------------------------------------------------------------

/**
 * One staff's notes in voices with their written ends: [{ at, end, notes: [midi], staccato,
 * voice: 1 | 2 }] (chords; voice 1 above). A note that rings past the next onset by more than
 * a little while other notes start is held: it goes to a voice of its own, above the notes
 * that move on if it is higher, else below; the moving notes take the other voice.
 */
export function staffVoices(notes, beatAt, written = false) {
  const chords = [];
  for (const n of [...notes].sort((a, b) => a.on - b.on || a.midi - b.midi)) {
    const last = chords[chords.length - 1];
    if (last && Math.abs(last.at - n.on) < EPS) last.notes.push(n);
    else chords.push({ at: n.on, notes: [n] });
  }
  const events = [];
  let hold = null; // { voice, end }: a held voice in progress
  for (let c = 0; c < chords.length; c++) {
    const chord = chords[c];
    const next = chords[c + 1] ? chords[c + 1].at : Infinity;
    if (hold && hold.end <= chord.at + EPS) hold = null;
    const ioi = next - chord.at;
    const isHeld = (n) => next < Infinity && n.off > next + Math.max(0.25, ioi / 2) - EPS;
    if (hold) {
      events.push({ at: chord.at, notes: chord.notes, voice: 3 - hold.voice });
      continue;
    }
    const held = chord.notes.filter(isHeld);
    if (!held.length) {
      events.push({ at: chord.at, notes: chord.notes, voice: 1 });
      continue;
    }
    const moving = chord.notes.filter((n) => !isHeld(n));
    const end = Math.max(...held.map((n) => n.off));
    // what sounds against the held notes: this chord's other notes and those that start before they end
    const against = [...moving];
    for (let k = c + 1; k < chords.length && chords[k].at < end - EPS; k++) against.push(...chords[k].notes);
    const mean = (list) => list.reduce((s, n) => s + n.midi, 0) / list.length;
    const voice = against.length && mean(held) < mean(against) ? 2 : 1;
    hold = { voice, end };
    events.push({ at: chord.at, notes: held, voice, held: true });
    if (moving.length) events.push({ at: chord.at, notes: moving, voice: 3 - voice });
  }
  // written ends, voice by voice: as read where the file was written; where it was played, to
  // the next onset of the voice when released a little early, and a note clearly short and
  // soon followed written to the next onset with a staccato
  for (const v of [1, 2]) {
    const list = events.filter((e) => e.voice === v);
    for (let k = 0; k < list.length; k++) {
      const e = list[k];
      const next = k + 1 < list.length ? list[k + 1].at : Infinity;
      const sounding = Math.max(...e.notes.map((n) => n.off));
      const ioi = next - e.at;
      const gap = next - sounding;
      e.staccato = false;
      if (gap <= EPS) e.end = next;
      else if (written) e.end = sounding;
      else if (gap <= Math.max(0.125, ioi / 4) + EPS) e.end = next;
      else if (sounding - e.at <= ioi / 2 + EPS && ioi <= beatAt(e.at) + EPS) { e.end = next; e.staccato = true; }
      else e.end = Math.min(next, e.at + heldValue(sounding - e.at));
      e.end = r9(e.end);
    }
  }
  return events.sort((a, b) => a.at - b.at || a.voice - b.voice).map((e) => ({
    at: e.at, end: e.end, voice: e.voice, staccato: e.staccato, notes: e.notes.map((n) => n.midi).sort((a, b) => a - b),
  }));
}

// Plain values a played note before a rest is written as, when it was held most of one.
const HELD_VALUES = [0.25, 0.5, 1, 1.5, 2, 3, 4];

/** A played note's length before a rest: the value it was held at least 70 % of, else as it sounded. */
function heldValue(len) {
  const value = HELD_VALUES.find((v) => v >= len - EPS);
  return value && len >= value * 0.7 - EPS ? value : len;
}

// ---- one staff's bars ---------------------------------------------------------------------------

function blankNote(staff, voice, at, dur) {
  return {
    staff, voice: String(voice), at: r9(at), dur: r9(dur), rest: false, measureRest: false, midi: null,
    step: null, alter: null, octave: null, restStep: null, restOctave: null, accidental: null,
    type: null, dots: 0, tuplet: null, chord: false, tieStart: false, tieStop: false, grace: null,
    stem: null, beams: null, fingering: null, staccato: false, accent: false, fermata: false, slurs: [],
  };
}

// The quarter beats of a bar that a voice writes in triplets: those with a boundary on a third.
function tripletBeats(spans, m, offset) {
  const beats = new Set();
  if (!m.triplets) return beats;
  for (const [s, e] of spans) {
    for (const x of [s, e]) {
      const pos = x + offset;
      if (isTripletPoint(pos - Math.floor(pos + EPS))) beats.add(Math.floor(pos + EPS));
    }
  }
  return beats;
}

/** Pieces of [s, e) (bar positions) for a voice: cut at triplet beats, triplets marked. */
function piecesOf(s, e, m, offset, triplets, rest) {
  const out = [];
  let a = s;
  while (a < e - EPS) {
    const pos = a + offset;
    const beat = Math.floor(pos + EPS);
    if (triplets.has(beat)) {
      const b = Math.min(e, beat + 1 - offset);
      for (const p of tripletPieces(pos, b + offset, beat, rest)) out.push({ at: r9(p.at - offset), dur: p.dur, type: p.type, dots: p.dots, tripletBeat: beat });
      a = b;
      continue;
    }
    // up to the next triplet beat, written by the meter
    let b = e;
    for (const t of triplets) if (t - offset > a + EPS && t - offset < b) b = t - offset;
    for (const p of writtenPieces(pos, b + offset, m, rest)) out.push({ at: r9(p.at - offset), dur: p.dur, type: p.type, dots: p.dots, tripletBeat: null });
    a = b;
  }
  return out;
}

/**
 * Triplet brackets on the pieces of each triplet beat: the first starts it, the last stops it.
 * `beatOf[k]` is the triplet beat of `notes[k]` (null off the triplets), kept beside the notes so
 * that every note keeps one shape.
 */
function markTuplets(notes, beatOf) {
  const byBeat = new Map();
  notes.forEach((n, k) => {
    const beat = beatOf[k];
    if (beat !== null && beat !== undefined) (byBeat.get(beat) || byBeat.set(beat, []).get(beat)).push(n);
  });
  for (const list of byBeat.values()) {
    const first = list.reduce((x, n) => Math.min(x, n.at), Infinity);
    const last = list.reduce((x, n) => Math.max(x, n.at), -Infinity);
    for (const n of list) {
      n.tuplet = { actual: 3, normal: 2, start: n.at === first, stop: n.at === last, bracket: null, showNumber: null };
    }
  }
}

/**
 * One staff written bar by bar: `events` from `staffVoices` in written quarters; returns per bar
 * its notes (the piece model's Note, pitches unspelled: `midi` set, `step` null).
 */
function writeStaff(events, bars, staff) {
  const perBar = bars.map(() => ({ 1: [], 2: [] }));
  for (const e of events) {
    for (let b = barAt(bars, e.at); b < bars.length && bars[b].start < e.end - EPS; b++) {
      const bar = bars[b];
      const s = Math.max(e.at, bar.start) - bar.start;
      const t = Math.min(e.end, bar.start + bar.len) - bar.start;
      if (t - s < EPS) continue;
      perBar[b][e.voice].push({ s: r9(s), e: r9(t), ev: e, tiedIn: e.at < bar.start - EPS, tiedOut: e.end > bar.start + bar.len + EPS });
    }
  }
  return bars.map((bar, b) => {
    const m = meterOf(bar.time);
    const out = [];
    const voices = perBar[b][2].length ? [1, 2] : [1];
    for (const v of voices) {
      const spans = perBar[b][v].sort((x, y) => x.s - y.s);
      // a voice cannot overlap itself: a held note ends where the next of its voice starts
      for (let k = 0; k + 1 < spans.length; k++) if (spans[k].e > spans[k + 1].s) { spans[k].e = spans[k + 1].s; spans[k].tiedOut = false; }
      const live = spans.filter((x) => x.e - x.s > EPS);
      if (!live.length) {
        const rest = blankNote(staff, v, 0, bar.len);
        Object.assign(rest, { rest: true, measureRest: !bar.implicit && bar.len >= barLength(bar.time) - EPS, ...(bar.len >= barLength(bar.time) - EPS ? { type: 'whole', dots: 0 } : {}) });
        if (!rest.measureRest) {
          for (const p of writtenPieces(bar.offset, bar.offset + bar.len, m, true)) out.push(Object.assign(blankNote(staff, v, p.at - bar.offset, p.dur), { rest: true, type: p.type, dots: p.dots }));
        } else out.push(rest);
        continue;
      }
      const triplets = tripletBeats(live.map((x) => [x.s, x.e]), m, bar.offset);
      const written = [];
      const tripletBeatOf = []; // beside `written`, one for each
      let cursor = 0;
      const restTo = (to) => {
        if (to - cursor < EPS) return;
        for (const p of piecesOf(cursor, to, m, bar.offset, triplets, true)) {
          const n = blankNote(staff, v, p.at, p.dur);
          n.rest = true;
          n.type = p.type;
          n.dots = p.dots;
          written.push(n);
          tripletBeatOf.push(p.tripletBeat);
        }
      };
      for (const x of live) {
        restTo(x.s);
        const pieces = piecesOf(x.s, x.e, m, bar.offset, triplets, false);
        pieces.forEach((p, k) => {
          x.ev.notes.forEach((midi, j) => {
            const n = blankNote(staff, v, p.at, p.dur);
            n.midi = midi;
            n.type = p.type;
            n.dots = p.dots;
            n.chord = j > 0;
            n.tieStop = k > 0 || x.tiedIn;
            n.tieStart = k < pieces.length - 1 || x.tiedOut;
            n.staccato = x.ev.staccato && k === 0 && !x.tiedIn;
            written.push(n);
            tripletBeatOf.push(p.tripletBeat);
          });
        });
        cursor = x.e;
      }
      restTo(bar.len);
      markTuplets(written, tripletBeatOf);
      out.push(...written);
    }
    return out.sort((x, y) => x.at - y.at || Number(x.voice) - Number(y.voice));
  });
}

// ---- spelling, accidentals, clefs ------------------------------------------------------------------

/** Each note spelled in its bar's key, a chromatic note by the way its voice goes on (or came). */
function spellStaff(barNotes, keys) {
  // the voice's line: its chords in order, across bars
  const lines = new Map();
  barNotes.forEach((notes, b) => {
    for (const n of notes) {
      if (n.rest) continue;
      const line = lines.get(n.voice) || lines.set(n.voice, []).get(n.voice);
      const last = line[line.length - 1];
      if (last && last.b === b && Math.abs(last.at - n.at) < EPS) last.notes.push(n);
      else line.push({ b, at: n.at, notes: [n] });
    }
  });
  // the nearest pitch a step or less away in the line, past chords that only repeat the note
  const nearest = (line, k, midi, way) => {
    for (let j = k + way; j >= 0 && j < line.length && Math.abs(j - k) <= 4; j += way) {
      let best = null;
      for (const n of line[j].notes) if (n.midi !== midi && (best === null || Math.abs(n.midi - midi) < Math.abs(best - midi))) best = n.midi;
      if (best !== null && Math.abs(best - midi) <= 2) return best;
      if (!line[j].notes.some((n) => n.midi === midi)) return null;
    }
    return null;
  };
  for (const line of lines.values()) {
    line.forEach((chord, k) => {
      for (const n of chord.notes) {
        const after = nearest(line, k, n.midi, 1);
        const before = nearest(line, k, n.midi, -1);
        const direction = after !== null ? Math.sign(after - n.midi) : before !== null ? Math.sign(n.midi - before) : 0;
        Object.assign(n, spellInKey(n.midi, keys[chord.b], direction));
      }
    });
  }
  // a tied note keeps the spelling it began with
  const open = new Map();
  barNotes.forEach((notes) => {
    for (const n of notes) {
      if (n.rest) continue;
      const key = `${n.voice}:${n.midi}`;
      if (n.tieStop && open.has(key)) Object.assign(n, open.get(key));
      if (n.tieStart) open.set(key, { step: n.step, alter: n.alter, octave: n.octave });
      else open.delete(key);
    }
  });
}

const SHARP_ORDER = ['F', 'C', 'G', 'D', 'A', 'E', 'B'];
function signatureAlter(fifths) {
  const sig = {};
  for (let k = 0; k < Math.abs(fifths); k++) sig[fifths > 0 ? SHARP_ORDER[k] : SHARP_ORDER[6 - k]] = Math.sign(fifths);
  return sig;
}
const ACCIDENTAL = { '-2': 'flat-flat', '-1': 'flat', 0: 'natural', 1: 'sharp', 2: 'double-sharp' };

/** The accidentals a bar prints: where a note's alteration differs from the key's or the bar's so far. */
function markAccidentals(barNotes, keys) {
  barNotes.forEach((notes, b) => {
    const sig = signatureAlter(keys[b].fifths);
    const inBar = new Map();
    for (const n of notes) {
      if (n.rest) continue;
      const place = n.step + n.octave;
      const now = inBar.has(place) ? inBar.get(place) : sig[n.step] || 0;
      if (n.tieStop) { inBar.set(place, n.alter); continue; }
      n.accidental = n.alter !== now ? ACCIDENTAL[n.alter] : null;
      inBar.set(place, n.alter);
    }
  });
}

/**
 * The clef of a staff bar by bar, 'G' or 'F': the right hand's treble, the left hand's bass,
 * each changing where its notes stay a while in the other's range (and back where they leave it).
 */
export function clefsOf(barNotes, home) {
  let clef = home;
  return barNotes.map((notes) => {
    const pitched = notes.filter((n) => !n.rest).map((n) => n.midi);
    if (!pitched.length) return clef;
    const lo = Math.min(...pitched);
    const hi = Math.max(...pitched);
    const mean = pitched.reduce((s, x) => s + x, 0) / pitched.length;
    if (clef === 'F' && lo >= 57 && mean >= 64) clef = 'G';
    else if (clef === 'G' && home === 'F' && lo < 55) clef = 'F';
    else if (clef === 'G' && home === 'G' && hi <= 60 && mean < 53) clef = 'F';
    else if (clef === 'F' && home === 'G' && hi > 64) clef = 'G';
    return clef;
  });
}

const CLEF = { G: { sign: 'G', line: 2 }, F: { sign: 'F', line: 4 } };

// ---- the piece ------------------------------------------------------------------------------------

/** The key each bar is written in: the file's signatures where it has them, else found from the notes. */
function keysOf(recording, bars, shift, notes) {
  const fromFile = recording.keys.map((k) => ({ at: k.at - shift, fifths: k.fifths === 7 ? -5 : k.fifths === -7 ? 5 : k.fifths, mode: k.mode }));
  if (fromFile.length) {
    let key = { fifths: fromFile[0].fifths, mode: fromFile[0].mode };
    return bars.map((bar) => {
      for (const k of fromFile) if (k.at <= bar.start + EPS) key = { fifths: k.fifths, mode: k.mode };
      return key;
    });
  }
  const perBar = bars.map(() => ({ notes: [] }));
  for (const n of notes) perBar[barAt(bars, n.on)].notes.push({ midi: n.midi, dur: n.off - n.on });
  return findKeys(perBar);
}

/** Pedal marks from the sustain pedal of the piano's channels, on the sixteenth grid. */
function pedalMarks(recording, channels, bars, shift) {
  const list = channels.map((c) => recording.pedals[c]).find((p) => p && p.length) || [];
  const snap = (q) => r9(Math.round((q - shift) * 4) / 4);
  const marks = [];
  for (let k = 0; k < list.length; k++) {
    if (!list[k].down) continue;
    const from = snap(list[k].at);
    const up = list[k + 1] && !list[k + 1].down ? snap(list[k + 1].at) : null;
    if (up !== null && up <= from + EPS) continue;
    const last = marks[marks.length - 1];
    if (last && last.type === 'stop' && Math.abs(last.at - from) < EPS) last.type = 'change';
    else marks.push({ at: Math.max(0, from), type: 'start' });
    if (up !== null) marks.push({ at: up, type: 'stop' });
  }
  const total = bars[bars.length - 1].start + bars[bars.length - 1].len;
  return marks.filter((m) => m.at >= 0 && m.at <= total + EPS);
}

/** The tempo map in written quarters, bar by bar: [{ at, bpm, text, mark }] per bar. */
function temposOf(tempo, bars, shift) {
  const perBar = bars.map(() => []);
  let inForce = tempo[0].bpm;
  for (const t of tempo) if (t.at <= shift + EPS) inForce = t.bpm;
  const list = [{ at: 0, bpm: inForce }, ...tempo.filter((t) => t.at > shift + EPS).map((t) => ({ at: r9(t.at - shift), bpm: t.bpm }))];
  let marked = null;
  list.forEach((t, k) => {
    const b = barAt(bars, t.at);
    if (t.at > bars[bars.length - 1].start + bars[bars.length - 1].len + EPS) return;
    const lasts = (k + 1 < list.length ? list[k + 1].at : Infinity) - t.at;
    const mark = marked === null || (lasts >= bars[b].len - EPS && Math.abs(t.bpm - marked) / marked > 0.04);
    if (mark) marked = t.bpm;
    perBar[b].push({ at: r9(t.at - bars[b].start), bpm: t.bpm, text: '', mark });
  });
  return perBar;
}

/**
 * Grace notes put before the note they lead to (the nearest in pitch struck at their place),
 * in its voice; a grace note with nothing struck after it is left out.
 */
function placeGraces(perBar, graces, bars, staff) {
  for (const g of [...graces].sort((a, b) => a.on - b.on || a.midi - b.midi)) {
    const b = barAt(bars, g.on);
    const notes = perBar[b];
    const at = r9(g.on - bars[b].start);
    let target = -1;
    notes.forEach((n, k) => {
      if (n.rest || n.grace || n.tieStop || Math.abs(n.at - at) > EPS) return;
      if (target < 0 || Math.abs(n.midi - g.midi) < Math.abs(notes[target].midi - g.midi)) target = k;
    });
    if (target < 0) continue;
    const lead = notes[target];
    // before the first note of its chord
    let first = target;
    while (first > 0 && notes[first].chord && notes[first - 1].voice === lead.voice && !notes[first - 1].grace) first--;
    const before = notes[first - 1];
    const grace = Object.assign(blankNote(staff, lead.voice, at, 0), {
      midi: g.midi, type: 'eighth', grace: { slash: true },
      chord: !!(before && before.grace && before.voice === lead.voice && Math.abs(before.at - at) < EPS),
    });
    notes.splice(first, 0, grace);
  }
}

/** A staff's notes written: voices, bars, grace notes, spelling, accidentals. Returns per bar its notes. */
function staffNotes(notes, bars, keys, staff, shift, exact) {
  const written = notes.map((n) => ({ ...n, on: r9(n.on - shift), off: r9(n.off - shift) }));
  const beatAt = (q) => meterOf(bars[barAt(bars, q)].time).beat;
  const perBar = writeStaff(staffVoices(written.filter((n) => !n.grace), beatAt, exact), bars, staff);
  placeGraces(perBar, written.filter((n) => n.grace), bars, staff);
  spellStaff(perBar, keys);
  markAccidentals(perBar, keys);
  return perBar;
}

function partOf({ id, name, staves, staffNotes: perStaff, bars, keys, tempos, clefs, pedals, noteCount }) {
  let key = null;
  const pedalsIn = bars.map(() => []);
  for (const p of pedals) pedalsIn[barAt(bars, p.at)].push(p);
  return {
    id, name, staves, noteCount,
    measures: bars.map((bar, b) => {
      const notes = perStaff.flatMap((list) => list[b]).sort((x, y) => x.at - y.at || x.staff - y.staff || Number(x.voice) - Number(y.voice));
      const keyHere = keys[b];
      const changed = !key || key.fifths !== keyHere.fifths || key.mode !== keyHere.mode;
      key = keyHere;
      const clefsHere = [];
      clefs.forEach((list, s) => {
        if (b === 0 || list[b] !== list[b - 1]) clefsHere.push({ staff: s + 1, ...CLEF[list[b]], octaveChange: 0, at: 0 });
      });
      return {
        index: b, number: bar.number, implicit: bar.implicit, start: bar.start, len: bar.len,
        time: { beats: bar.time.beats, beatType: bar.time.beatType, changed: bar.timeChanged },
        key: { fifths: keyHere.fifths, mode: keyHere.mode, changed },
        clefs: clefsHere, tempos: tempos[b].map((t) => ({ ...t })),
        repeatStart: false, repeatEnd: 0, ending: null, jumps: {}, rehearsal: null,
        barStyle: b === bars.length - 1 ? 'light-heavy' : null,
        notes, harmonies: [],
        directions: pedalsIn[b].map((p) => ({ at: r9(p.at - bar.start), staff: staves, kind: 'pedal', text: '', type: p.type })),
      };
    }),
  };
}

/**
 * The piece of a recording (`midiFile.js` `recordingOf`) with its hands read for `hands` (a
 * choice id from `handChoices`, default Automatic): `{ piece }` or `{ error }` (a reason).
 * The piece keeps the recording and the choices in `piece.midi`.
 */
export function notatedPiece(recording, { hands = AUTOMATIC, title = '' } = {}) {
  const { notes, exact } = quantise(recording);
  if (!notes.length) return { error: 'there are no notes to play in it' };
  const choice = parseHandChoice(hands, recording.sources);
  const handOf = assignHands(notes, choice);
  const firstOnset = Math.min(...notes.map((n) => n.on));
  const lastEnd = Math.max(...notes.map((n) => n.off));
  const laid = barsOf(recording.times, firstOnset, lastEnd);
  if (laid.error) return laid;
  const { bars, shift } = laid;
  const keys = keysOf(recording, bars, shift, notes.map((n) => ({ ...n, on: n.on - shift })));
  const tempos = temposOf(recording.tempo, bars, shift);

  const parts = [];
  const pianoNotes = { rh: [], lh: [] };
  const others = new Map();
  notes.forEach((n, i) => {
    if (handOf[i]) pianoNotes[handOf[i]].push(n);
    else (others.get(n.source) || others.set(n.source, []).get(n.source)).push(n);
  });
  const pianoSources = [...new Set(notes.filter((_, i) => handOf[i]).map((n) => n.source))];
  if (pianoSources.length) {
    const perStaff = [staffNotes(pianoNotes.rh, bars, keys, 1, shift, exact), staffNotes(pianoNotes.lh, bars, keys, 2, shift, exact)];
    const channels = [...new Set(pianoSources.map((id) => recording.sources.find((s) => s.id === id).channel))];
    parts.push(partOf({
      id: 'P1', name: 'Piano', staves: 2, staffNotes: perStaff, bars, keys, tempos,
      clefs: [clefsOf(perStaff[0], 'G'), clefsOf(perStaff[1], 'F')],
      pedals: pedalMarks(recording, channels, bars, shift), noteCount: pianoNotes.rh.length + pianoNotes.lh.length,
    }));
  }
  for (const source of recording.sources) {
    const list = others.get(source.id);
    if (!list) continue;
    const perStaff = [staffNotes(list, bars, keys, 1, shift, exact)];
    const mean = list.reduce((s, n) => s + n.midi, 0) / list.length;
    parts.push(partOf({
      id: `P${parts.length + 1}`, name: source.name || sourceLabel(source), staves: 1, staffNotes: perStaff, bars, keys, tempos,
      clefs: [bars.map(() => (mean >= 55 ? 'G' : 'F'))], pedals: [], noteCount: list.length,
    }));
  }
  return {
    piece: {
      source: 'midi', title, composer: '', parts,
      midi: { recording, hands: String(hands ?? AUTOMATIC), choices: handChoices(recording.sources), exact },
    },
  };
}

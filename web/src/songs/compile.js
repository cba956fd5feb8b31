// Song compilation: one chart version into bars, sections, chords, note events per hand and hits.
//
// A chart gives the same compiled form as a piece read from a score (tempo and
// meter maps, the order of playing, hits with each hand's notes as lists), so
// nothing that plays, judges or draws a song asks where it came from.
import {
  patternFor, LH_FINGER, parseChord, simplifyChord, rootPosition, voiceLead, chordFingering, bassNote,
} from './chords.js';

// Slot offsets within a hair of a chord's end count as at its end.
const EPS = 0.000000001;

/** Beats per bar of a chart: its `beats`, or 4 when absent or 0. */
export function beatsPerBar(song) {
  return song.beats || 4;
}

/**
 * One chord token: its symbol and its given length in beats (null when none is
 * written). The token splits at its last ":" unless that is its first character.
 */
export function chordToken(tok) {
  const at = tok.lastIndexOf(':');
  return at > 0 ? { sym: tok.slice(0, at), len: Number(tok.slice(at + 1)) } : { sym: tok, len: null };
}

/**
 * The chord tokens of one bar text with their lengths in beats: given lengths
 * as written ("Am:2"), the tokens without one sharing what is left of the bar.
 */
export function barTokens(text, bpb) {
  const tokens = String(text).trim().split(/\s+/).filter(Boolean).map(chordToken);
  const given = tokens.reduce((sum, t) => sum + (t.len === null ? 0 : t.len), 0);
  const open = tokens.filter((t) => t.len === null).length;
  for (const t of tokens) if (t.len === null) t.len = (bpb - given) / open;
  return tokens;
}

function chartError(song, section, what) {
  return new Error(`Chart "${song.id}", section "${section.name}": ${what}`);
}

// The bar texts a section plays: its own, or those of the first section named by its `like`.
function sourceBars(song, section) {
  if (section.like === undefined) return section.bars || [];
  const source = song.sections.find((s) => s.name === section.like);
  if (!source || !Array.isArray(source.bars)) {
    throw chartError(song, section, `"like" names no section with bars of its own: "${section.like}"`);
  }
  return source.bars;
}

// Pass 1: bars, chords and sections in reading order, "%" and `like` resolved.
// A section repeated by `like` sounds as it did where it stood: a "%" among its
// bars repeats what it repeated there. A `like` that names a section not yet
// played has nothing to sound like, so its "%" repeats the bar read before it.
function readChart(song, v, comp) {
  const { bpb } = comp;
  // a chart repeats a handful of symbols: each is parsed and simplified once
  const parsed = new Map();
  const chordOf = (sym) => {
    let chord = parsed.get(sym);
    if (!chord) {
      chord = simplifyChord(parseChord(sym), v.simplify);
      parsed.set(sym, chord);
    }
    return chord;
  };
  const played = new Map(); // section with bars of its own → its bar texts with "%" resolved
  let pos = 0;
  let lastText = null;
  for (const section of song.sections) {
    const start = pos;
    const firstBar = comp.bars.length + 1;
    const source = sourceBars(song, section);
    const heard = played.get(source);
    const texts = [];
    source.forEach((written, k) => {
      let text = heard ? heard[k] : written;
      if (String(text).trim() === '%') {
        if (lastText === null) throw chartError(song, section, '"%" has no bar before it to repeat');
        text = lastText;
      }
      lastText = text;
      texts.push(text);
      const n = comp.bars.length + 1;
      let at = pos;
      for (const { sym, len } of barTokens(text, bpb)) {
        if (!Number.isFinite(len)) throw chartError(song, section, `bar ${n} gives "${sym}" no usable length: "${text}"`);
        comp.chords.push(Object.assign({}, chordOf(sym), { beat: at, dur: len, bar: n, section: section.name }));
        at += len;
      }
      comp.bars.push({ beat: pos, n, section: n === firstBar ? section.name : null });
      pos += bpb;
    });
    if (section.like === undefined) played.set(source, texts);
    comp.sections.push({ name: section.name, beat: start, end: pos, bar: firstBar });
  }
  comp.total = pos;
}

// The slots of one hand that fit in a chord, each cut at the chord's end.
function eachSlot(slots, chord, make) {
  for (const s of slots) {
    if (s.off >= chord.dur - EPS) continue;
    make(s, chord.beat + s.off, Math.min(s.len, chord.dur - s.off));
  }
}

function trebleNotes(role, voicing, fingers) {
  if (role === 'low') return [voicing.slice(0, 1), [1]];
  if (role === 'upper') return [voicing.slice(1), fingers.slice(1)];
  return [voicing, fingers];
}

function bassOf(role, chord) {
  const bass = bassNote(chord);
  if (role === 'bass') return bass;
  if (role === 'fifth' && chord.bassPc === chord.rootPc) return bass + 7;
  return bass + 12;
}

// Pass 2: each hand's note events, chord by chord.
function writeEvents(v, comp) {
  const pattern = patternFor(v.pattern, comp.bpb);
  if (!pattern) throw new Error(`Unknown accompaniment pattern: ${v.pattern}`);
  const lead = v.voicing === 'lead';
  let previous = null;
  for (const chord of comp.chords) {
    const voicing = lead ? voiceLead(chord, previous) : rootPosition(chord);
    previous = voicing;
    const fingers = chordFingering(voicing);
    eachSlot(pattern.rh, chord, (s, beat, dur) => {
      const [notes, finger] = trebleNotes(s.role, voicing, fingers);
      comp.events.treble.push({ beat, dur, notes, finger, chord, prefer: chord.prefer, hit: null });
    });
    eachSlot(pattern.lh, chord, (s, beat, dur) => {
      comp.events.bass.push({
        beat, dur, notes: [bassOf(s.role, chord)], finger: [LH_FINGER[s.role]], chord, prefer: chord.prefer, hit: null,
      });
    });
  }
}

// Pass 3: hits, everything that starts on one beat (to a thousandth), both hands together.
function formHits(comp) {
  const byBeat = new Map();
  const hitAt = (ev) => {
    const key = Math.round(ev.beat * 1000);
    let hit = byBeat.get(key);
    if (!hit) {
      // a chart plays each bar once, in the order written: played and written beats agree
      hit = {
        beat: ev.beat, wbeat: ev.beat, bar: ev.chord.bar - 1,
        rh: [], rhMidi: [], lh: [], lhMidi: [], held: { rh: [], lh: [] }, chord: null,
      };
      byBeat.set(key, hit);
    }
    ev.hit = hit;
    return hit;
  };
  const pcsOf = (notes) => [...new Set(notes.map((n) => n % 12))];
  for (const ev of comp.events.treble) {
    const hit = hitAt(ev);
    hit.rh = pcsOf(ev.notes);
    hit.rhMidi = ev.notes;
    hit.chord = ev.chord;
  }
  for (const ev of comp.events.bass) {
    const hit = hitAt(ev);
    hit.lh = pcsOf(ev.notes);
    hit.lhMidi = ev.notes;
    if (!hit.chord) hit.chord = ev.chord;
  }
  comp.hits = [...byBeat.values()].sort((a, b) => a.beat - b.beat);
  comp.hits.forEach((hit, i) => {
    hit.i = i;
    hit.all = new Set([...hit.rh, ...hit.lh]);
    hit.res = null;
    hit.notes = [];
  });
  let gap = Infinity;
  for (let i = 1; i < comp.hits.length; i++) gap = Math.min(gap, comp.hits[i].beat - comp.hits[i - 1].beat);
  comp.gap = comp.hits.length < 2 ? 1 : gap;
}

/**
 * The timeline fields every compiled song has, as a chart gives them: one tempo,
 * one meter, every bar played once in the order written, hits judged by pitch
 * class (a chart's voicing is a suggestion, not the notes to play).
 */
function chartTimeline(song, comp) {
  comp.tempo = [{ beat: 0, bpm: song.bpm }];
  comp.meter = [{ beat: 0, beats: comp.bpb, beatType: 4 }];
  comp.plays = comp.bars.map((bar, i) => ({ bar: i, beat: bar.beat }));
  comp.writtenTotal = comp.total;
  comp.exact = false;
}

/**
 * Compiles one version of a chart into a new record. Throws "Unknown chord
 * symbol: …" for a token that does not parse, and a chart error naming the
 * chart and the section for a `like` without bars to borrow or a "%" with no
 * bar before it; nothing is half-built, since the record is returned only whole.
 */
export function compileSong(song, v) {
  const comp = {
    song, v,
    chords: [], bars: [], sections: [],
    events: { treble: [], bass: [] },
    hits: [], total: 0, bpb: beatsPerBar(song), gap: 1,
  };
  readChart(song, v, comp);
  writeEvents(v, comp);
  formHits(comp);
  chartTimeline(song, comp);
  return comp;
}

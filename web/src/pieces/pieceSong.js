// A piece as a song: one part of a piece into the compiled song the play-along, the judge and the score read.
//
// Pure: the piece in, a new record out, nothing shared with the piece but its strings. Written
// things stay in written order and written beats (bars, events, chords, sections); what is
// played is unrolled into played beats (plays, hits, tempo, meter). Beats are quarter notes.
//
// Where a field names a bar: `plays[].bar`, `hits[].bar` and `events[].bar` are indexes into
// `bars`; `chords[].bar` and `sections[].bar` count from 1 as a chart's do (bars[bar - 1]).
// `bars[].n` is the number shown: counted from 1, a pickup 0 and a bar split by a repeat
// keeping the number before it; `bars[].number` is the file's own.
import { parseChord } from '../songs/chords.js';
import { defaultPartIndex } from './musicxml.js';

const EPS = 1e-6;
const DEFAULT_BPM = 100;
const r9 = (x) => Math.round(x * 1e9) / 1e9;

// ---- keys -------------------------------------------------------------------------------

const MAJOR_TONIC = ['Cb', 'Gb', 'Db', 'Ab', 'Eb', 'Bb', 'F', 'C', 'G', 'D', 'A', 'E', 'B', 'F#', 'C#'];
const MINOR_TONIC = ['Ab', 'Eb', 'Bb', 'F', 'C', 'G', 'D', 'A', 'E', 'B', 'F#', 'C#', 'G#', 'D#', 'A#'];
// The song-level key (a major key the page knows): 7 sharps and 7 flats by their enharmonic twins.
const PAGE_KEY = { Cb: 'B', 'C#': 'Db' };
const COUNT = ['no', 'one', 'two', 'three', 'four', 'five', 'six', 'seven'];
const pretty = (name) => name.replace('#', '♯').replace('b', '♭');

/** "D minor (one flat)" for a key signature and mode. */
export function keyNameOf({ fifths, mode }) {
  const tonic = (mode === 'minor' ? MINOR_TONIC : MAJOR_TONIC)[fifths + 7];
  const n = Math.abs(fifths);
  const sig = n === 0 ? 'no sharps or flats' : `${COUNT[n]} ${fifths > 0 ? 'sharp' : 'flat'}${n > 1 ? 's' : ''}`;
  return `${pretty(tonic)} ${mode === 'minor' ? 'minor' : 'major'} (${sig})`;
}

function pageKey(fifths) {
  const major = MAJOR_TONIC[fifths + 7];
  return PAGE_KEY[major] || major;
}

// ---- the order of playing ------------------------------------------------------------------

// The measures under one volta bracket starting at i: up to the one that stops it.
function endingSpan(ms, i) {
  let j = i;
  while (j + 1 < ms.length && !ms[j].ending.stop && ms[j + 1].ending && !ms[j + 1].ending.start) j++;
  return { from: i, to: j, numbers: ms[i].ending.numbers };
}

// The brackets that follow one another from i: first ending, second ending, …
function endingGroup(ms, i) {
  const spans = [endingSpan(ms, i)];
  for (;;) {
    const next = spans[spans.length - 1].to + 1;
    if (next >= ms.length || !ms[next].ending || !ms[next].ending.start) break;
    spans.push(endingSpan(ms, next));
  }
  // brackets without a number count in order: first, second, …
  spans.forEach((span, k) => { if (!span.numbers.length) span.numbers = [k + 1]; });
  return spans;
}

function findMark(ms, kind, name, from) {
  const matches = (m) => m.jumps[kind] !== undefined && (name === true || m.jumps[kind] === name);
  for (let k = from; k < ms.length; k++) if (matches(ms[k])) return k;
  for (let k = 0; k < from; k++) if (matches(ms[k])) return k;
  // a name that no mark answers: the nearest mark of the kind
  for (let k = from; k < ms.length; k++) if (ms[k].jumps[kind] !== undefined) return k;
  for (let k = 0; k < from; k++) if (ms[k].jumps[kind] !== undefined) return k;
  return -1;
}

/**
 * The written measures in the order they are played. 'written': repeats as often as marked,
 * each pass taking the ending that bears its number, and D.C., D.S., To Coda and Fine followed
 * (after such a jump no repeat is taken again and the last ending is played). 'once': every
 * bar once in written order, of each set of endings only the last, no jumps.
 */
export function playOrder(ms, repeats = 'written') {
  const once = repeats === 'once';
  const order = [];
  const limit = 20 * ms.length + 100; // a malformed score's jumps cannot loop for ever
  let i = 0;
  let pass = 1;
  let sectionStart = 0;
  let byRepeat = false; // arrived at i by jumping back for a repeat
  let jumped = once;    // after a D.C. or D.S. (or once through): no repeats, last endings
  let group = null;     // the set of endings being played: { spanEnd, groupEnd }
  const jumpsTaken = new Set();
  while (i >= 0 && i < ms.length && order.length < limit) {
    const m = ms[i];
    if (m.repeatStart && !byRepeat) {
      sectionStart = i;
      pass = 1;
    }
    byRepeat = false;
    if (m.ending && m.ending.start && !group) {
      const spans = endingGroup(ms, i);
      const last = spans[spans.length - 1];
      const chosen = jumped ? last : spans.find((s) => s.numbers.includes(pass)) || last;
      group = { spanEnd: chosen.to, groupEnd: last.to, spans };
      if (chosen.from !== i) {
        i = chosen.from;
        continue;
      }
    }
    order.push(i);

    // the end of the bar: a jump, a repeat, the end of an ending, or on
    if (!once) {
      const j = m.jumps;
      if (jumped && j.fine) break;
      if (jumped && j.tocoda !== undefined && !jumpsTaken.has('tocoda' + i)) {
        jumpsTaken.add('tocoda' + i);
        const coda = findMark(ms, 'coda', j.tocoda, i + 1);
        if (coda >= 0) {
          i = coda;
          group = null;
          continue;
        }
      }
      if (j.dacapo && !jumpsTaken.has('dacapo' + i)) {
        jumpsTaken.add('dacapo' + i);
        jumped = true;
        i = 0;
        group = null;
        continue;
      }
      if (j.dalsegno !== undefined && !jumpsTaken.has('dalsegno' + i)) {
        jumpsTaken.add('dalsegno' + i);
        const segno = findMark(ms, 'segno', j.dalsegno, 0);
        jumped = true;
        i = segno >= 0 ? segno : 0;
        group = null;
        continue;
      }
    }
    if (m.repeatEnd && !jumped) {
      // under endings, go back while an ending waits for the next pass; else as often as marked
      const again = group ? group.spans.some((s) => s.numbers.includes(pass + 1)) : pass < m.repeatEnd;
      if (again) {
        pass++;
        i = sectionStart;
        byRepeat = true;
        group = null;
        continue;
      }
    }
    if (group && i === group.spanEnd) {
      // an ending played through: on after the last of its set, the repeated section done
      const after = group.groupEnd + 1;
      group = null;
      pass = 1;
      sectionStart = after;
      i = after;
      continue;
    }
    if (m.repeatEnd) {
      pass = 1;
      sectionStart = i + 1;
    }
    i++;
  }
  return order;
}

// ---- events ---------------------------------------------------------------------------------

const accOf = (alter) => Math.max(-2, Math.min(2, Math.round(alter || 0)));

// Voices numbered per staff, 1 for the first (stems up), 2 for the second: each voice by
// the staff that holds most of its notes, so notes crossing to the other staff keep the
// number they have at home.
function voiceNumbers(part) {
  const counts = new Map();
  for (const m of part.measures) {
    for (const n of m.notes) {
      const c = counts.get(n.voice) || [0, 0, 0];
      c[n.staff]++;
      counts.set(n.voice, c);
    }
  }
  const order = (a, b) => {
    const na = Number(a);
    const nb = Number(b);
    return Number.isFinite(na) && Number.isFinite(nb) ? na - nb : a < b ? -1 : a > b ? 1 : 0;
  };
  const home = new Map([...counts].map(([v, c]) => [v, c[2] > c[1] ? 2 : 1]));
  const numbers = new Map();
  for (const staff of [1, 2]) {
    [...home].filter(([, h]) => h === staff).map(([v]) => v).sort(order).forEach((v, k) => numbers.set(v, k + 1));
  }
  return numbers;
}

// One event per written chord (or note, or rest) of one voice; the notes lowest first.
function eventOf(group, m, staffName, voice) {
  const first = group[0];
  const notes = group.length === 1 ? (first.rest ? [] : group) : group.filter((n) => !n.rest).sort((a, b) => a.midi - b.midi);
  // every per-note list in one pass over the notes
  const count = notes.length;
  const midis = new Array(count), finger = new Array(count), spelled = new Array(count), accidentals = new Array(count);
  const tieStart = new Array(count), tieStop = new Array(count), fingering = new Array(count);
  for (let k = 0; k < count; k++) {
    const n = notes[k];
    midis[k] = n.midi;
    finger[k] = fingerOf(n.fingering);
    spelled[k] = { letter: n.step, acc: accOf(n.alter), oct: n.octave };
    accidentals[k] = n.accidental;
    tieStart[k] = n.tieStart;
    tieStop[k] = n.tieStop;
    fingering[k] = n.fingering;
  }
  let staccato = false, accent = false, fermata = false, arpeggio = null, ornament = null, slurs = [];
  for (const n of group) {
    staccato ||= !!n.staccato;
    accent ||= !!n.accent;
    fermata ||= !!n.fermata;
    arpeggio ??= n.arpeggio || null;
    ornament ??= n.ornament || null;
    for (const s of n.slurs) slurs.push({ ...s });
  }
  const ev = {
    beat: r9(m.start + first.at), dur: first.dur, notes: midis,
    finger,
    chord: null, prefer: null, hit: null, hits: [],
    staff: staffName, bar: m.index, voice, voiceId: first.voice,
    rest: count === 0, measureRest: first.measureRest,
    spelled,
    restStep: first.rest ? first.restStep : null, restOctave: first.rest ? first.restOctave : null,
    accidentals,
    type: first.type, dots: first.dots, tuplet: first.tuplet ? { ...first.tuplet } : null,
    tieStart, tieStop,
    grace: first.grace ? { slash: first.grace.slash } : null,
    stem: first.stem, beams: first.beams ? [...first.beams] : null,
    fingering,
    staccato, accent, fermata,
    slurs,
    arpeggio,
    ornament,
  };
  return ev;
}

// a written fingering of one digit as its number (a finger substitution or text is no finger)
function fingerOf(fingering) {
  const text = fingering ? String(fingering) : '';
  return text.length === 1 && text >= '0' && text <= '9' ? Number(text) : null;
}

function writeEvents(part, staffName, comp) {
  const voices = voiceNumbers(part);
  for (const m of part.measures) {
    const notes = m.notes;
    for (let k = 0; k < notes.length;) {
      const group = [notes[k]];
      let e = k + 1;
      while (e < notes.length && notes[e].chord) group.push(notes[e++]);
      const n = notes[k];
      const name = staffName(n.staff);
      comp.events[name].push(eventOf(group, m, name, voices.get(n.voice) || 1));
      k = e;
    }
  }
  markCrossBeams(comp, voices);
  const order = (a, b) => a.beat - b.beat || a.voice - b.voice || (b.grace ? 1 : 0) - (a.grace ? 1 : 0);
  // stable: grace notes stay before the note they lead to
  for (const list of Object.values(comp.events)) list.sort(order);
}

// Voices on a staff they visit within a beam stand apart from the staff's own, after them.
const VISITING = 100;

/**
 * Beams whose notes stand on both staves: each note of one gets `crossBeam`, the
 * group's name; its notes on the staff their voice visits get a voice number of
 * their own there, so they do not mix with that staff's voice of the same number.
 */
function markCrossBeams(comp, voices) {
  const home = new Map();
  for (const [id, n] of voices) home.set(id, n);
  const byVoice = new Map();
  for (const list of Object.values(comp.events)) {
    for (const ev of list) if (!ev.grace && !ev.rest) (byVoice.get(ev.voiceId) || byVoice.set(ev.voiceId, []).get(ev.voiceId)).push(ev);
  }
  let count = 0;
  for (const list of byVoice.values()) {
    list.sort((a, b) => a.beat - b.beat);
    // the voice's own staff: the one that holds most of its notes
    const own = list.filter((e) => e.staff === 'bass').length * 2 > list.length ? 'bass' : 'treble';
    let group = null;
    const close = () => {
      if (group && group.length > 1 && new Set(group.map((e) => e.staff)).size > 1) {
        const name = `x${count++}`;
        for (const e of group) {
          e.crossBeam = name;
          if (e.staff !== own) e.voice = VISITING + (home.get(e.voiceId) || 1);
        }
      }
      group = null;
    };
    for (const ev of list) {
      const level = Array.isArray(ev.beams) ? ev.beams[0] : null;
      if (level === 'begin') { close(); group = [ev]; } else if (group && level === 'continue') group.push(ev);
      else if (group && level === 'end') { group.push(ev); close(); } else close();
    }
    close();
  }
}

// ---- chords, bars, sections -----------------------------------------------------------------

function chordEntry(text, beat, dur, bar) {
  let parsed = null;
  try {
    parsed = parseChord(text);
  } catch {
    parsed = null; // shown as written, with no chord tones to offer
  }
  return {
    ...(parsed || { rootName: null, rootPc: null, type: null, bassName: null, bassPc: null, pcs: [], prefer: null }),
    display: parsed ? parsed.display : text, text, beat, dur, bar, section: null,
  };
}

function writeChords(part, comp) {
  const all = [];
  for (const m of part.measures) for (const h of m.harmonies) all.push({ beat: r9(m.start + h.at), text: h.text, bar: m.index + 1 });
  all.sort((a, b) => a.beat - b.beat);
  all.forEach((h, k) => {
    const end = k + 1 < all.length ? all[k + 1].beat : comp.writtenTotal;
    comp.chords.push(chordEntry(h.text, h.beat, r9(end - h.beat), h.bar));
  });
}

function chordAt(chords, beat) {
  let found = null;
  for (const c of chords) {
    if (c.beat > beat + EPS) break;
    found = c;
  }
  return found;
}

function writeBars(part, staffName, comp) {
  let counted = 0;
  for (const m of part.measures) {
    if (!m.implicit) counted++;
    const tempo = m.tempos[0];
    comp.bars.push({
      beat: m.start, n: counted, number: m.number, section: null, len: m.len, implicit: m.implicit,
      time: { beats: m.time.beats, beatType: m.time.beatType, symbol: m.time.symbol ?? null }, timeChanged: m.time.changed,
      multiRest: m.multiRest || 0,
      key: { fifths: m.key.fifths, mode: m.key.mode }, keyChanged: m.key.changed,
      clefs: m.clefs.map((c) => ({ staff: staffName(c.staff), sign: c.sign, line: c.line, octaveChange: c.octaveChange, at: c.at })),
      repeatStart: m.repeatStart, repeatEnd: m.repeatEnd,
      ending: m.ending ? { numbers: [...m.ending.numbers], text: m.ending.text, start: m.ending.start, stop: m.ending.stop } : null,
      rehearsal: m.rehearsal, jumps: { ...m.jumps }, barStyle: m.barStyle,
      tempoMark: tempo ? { bpm: tempo.bpm, text: tempo.text, mark: tempo.mark, at: tempo.at } : null,
      tempos: m.tempos.map((t) => ({ ...t })),
      directions: m.directions.map((d) => ({ ...d, staff: staffName(d.staff), beat: r9(m.start + d.at) })),
    });
  }
}

function writeSections(comp) {
  const marks = comp.bars.map((b, i) => ({ i, name: b.rehearsal })).filter((x) => x.name);
  if (!marks.length || marks[0].i !== 0) marks.unshift({ i: 0, name: '' });
  marks.forEach((mk, k) => {
    const endBar = k + 1 < marks.length ? marks[k + 1].i : comp.bars.length;
    const bar = comp.bars[mk.i];
    bar.section = mk.name;
    comp.sections.push({ name: mk.name, beat: bar.beat, end: endBar < comp.bars.length ? comp.bars[endBar].beat : comp.writtenTotal, bar: mk.i + 1 });
  });
}

// ---- hits -------------------------------------------------------------------------------------

// Each bar's onsets in written beats: the notes each hand strikes there, and those it holds.
function barOnsets(comp, barCount) {
  const perBar = Array.from({ length: barCount }, () => new Map());
  const sounding = Array.from({ length: barCount }, () => []); // each bar's events, and the hand of each beside
  const soundingHand = Array.from({ length: barCount }, () => []);
  for (const [hand, list] of [['rh', comp.events.treble], ['lh', comp.events.bass]]) {
    for (const ev of list) {
      if (ev.rest || ev.grace) continue;
      const onsets = perBar[ev.bar];
      sounding[ev.bar].push(ev);
      soundingHand[ev.bar].push(hand);
      let struck = 0;
      for (let k = 0; k < ev.notes.length; k++) if (!ev.tieStop[k]) struck++;
      if (!struck) continue;
      const key = Math.round(ev.beat * 1000);
      let onset = onsets.get(key);
      if (!onset) {
        onset = { wbeat: ev.beat, rh: new Set(), lh: new Set(), events: [] };
        onsets.set(key, onset);
      }
      for (let k = 0; k < ev.notes.length; k++) if (!ev.tieStop[k]) onset[hand].add(ev.notes[k]);
      onset.events.push(ev);
    }
  }
  const asc = (set) => (set ? [...set].sort((x, y) => x - y) : []);
  return perBar.map((onsets, b) => [...onsets.values()].sort((x, y) => x.wbeat - y.wbeat).map((o) => {
    const held = { rh: null, lh: null }; // made only for a hand that holds a note here
    const events = sounding[b];
    for (let j = 0; j < events.length; j++) {
      const ev = events[j];
      // sounding through the onset, or tied into a note struck with it
      const through = ev.beat < o.wbeat - EPS && ev.beat + ev.dur > o.wbeat + EPS;
      if (!through && !(Math.abs(ev.beat - o.wbeat) < EPS)) continue;
      const hand = soundingHand[b][j];
      for (let k = 0; k < ev.notes.length; k++) {
        if ((through || ev.tieStop[k]) && !o[hand].has(ev.notes[k])) (held[hand] ||= new Set()).add(ev.notes[k]);
      }
    }
    return { wbeat: o.wbeat, rhMidi: asc(o.rh), lhMidi: asc(o.lh), held: { rh: asc(held.rh), lh: asc(held.lh) }, events: o.events };
  }));
}

// The pitch classes of some notes, each once, in the order they first come.
function pitchClasses(midis) {
  const out = [];
  for (const n of midis) {
    const pc = n % 12;
    if (!out.includes(pc)) out.push(pc);
  }
  return out;
}

function formHits(comp) {
  const onsets = barOnsets(comp, comp.bars.length);
  const played = new Uint8Array(comp.bars.length); // a bar's onsets are handed to its first pass, copied for the others
  comp.plays.forEach((play, pass) => {
    const bar = comp.bars[play.bar];
    const again = played[play.bar] === 1;
    played[play.bar] = 1;
    for (const o of onsets[play.bar]) {
      const rh = pitchClasses(o.rhMidi);
      const lh = pitchClasses(o.lhMidi);
      const all = new Set(rh);
      for (const pc of lh) all.add(pc);
      const hit = {
        i: comp.hits.length, beat: r9(play.beat + (o.wbeat - bar.beat)), wbeat: o.wbeat, bar: play.bar, play: pass,
        rh, rhMidi: again ? [...o.rhMidi] : o.rhMidi, lh, lhMidi: again ? [...o.lhMidi] : o.lhMidi,
        held: again ? { rh: [...o.held.rh], lh: [...o.held.lh] } : o.held,
        chord: comp.chords.length ? chordAt(comp.chords, o.wbeat) : null, all, res: null, notes: [],
      };
      comp.hits.push(hit);
      for (const ev of o.events) {
        ev.hits.push(hit);
        ev.hit ||= hit;
      }
    }
  });
  let gap = Infinity;
  for (let i = 1; i < comp.hits.length; i++) gap = Math.min(gap, comp.hits[i].beat - comp.hits[i - 1].beat);
  comp.gap = comp.hits.length < 2 ? 1 : r9(gap);
}

// ---- tempo and meter in played beats -----------------------------------------------------------

/**
 * The tempo map: the first mark holds from the start when it stands in the first bar (or the
 * bar after a pickup), else the piece starts at 100; each pass of a bar starts at the tempo in
 * force where that bar is written, so a repeat or a jump goes back to the tempo it finds there.
 */
function tempoMap(part, plays) {
  const ms = part.measures;
  let bpm = DEFAULT_BPM;
  const firstMarked = ms.findIndex((m) => m.tempos.length);
  const opening = firstMarked >= 0 && ms[firstMarked].tempos[0];
  if ((firstMarked === 0 || (firstMarked === 1 && ms[0].implicit)) && opening.at < ms[firstMarked].len - EPS) bpm = opening.bpm;
  const atStart = [];
  for (const m of ms) {
    for (const t of m.tempos) if (t.at < EPS) bpm = t.bpm;
    atStart.push(bpm);
    for (const t of m.tempos) bpm = t.bpm;
  }
  const map = [];
  const add = (beat, value) => {
    const last = map[map.length - 1];
    if (last && Math.abs(last.beat - beat) < EPS) {
      last.bpm = value; // two tempos at one beat: the later holds
      if (map.length > 1 && map[map.length - 2].bpm === value) map.pop();
    } else if (!last || last.bpm !== value) {
      map.push({ beat: r9(beat), bpm: value });
    }
  };
  for (const play of plays) {
    const m = ms[play.bar];
    add(play.beat, atStart[play.bar]);
    // a mark at the bar line after the last note counts from the next bar
    for (const t of m.tempos) if (t.at >= EPS && t.at < m.len - EPS) add(play.beat + t.at, t.bpm);
  }
  if (!map.length) map.push({ beat: 0, bpm: DEFAULT_BPM });
  return map;
}

/**
 * The meter map: an entry where the time signature changes, at a pickup, and where a bar
 * follows one that was not a whole bar (its bar lines no longer fall on the count before).
 * `into`: the quarters of the bar already gone at the entry's beat (a one-beat pickup in 3/4: 2).
 */
function meterMap(part, plays) {
  const map = [];
  let carriesOn = false; // the bar before ended on a bar line of the last entry's count
  let time = null;
  for (const play of plays) {
    const m = part.measures[play.bar];
    const barLen = (m.time.beats * 4) / m.time.beatType;
    const pickup = m.implicit && m.len < barLen - EPS;
    const sameTime = time && time.beats === m.time.beats && time.beatType === m.time.beatType;
    if (!carriesOn || !sameTime || pickup) {
      map.push({ beat: play.beat, beats: m.time.beats, beatType: m.time.beatType, into: pickup ? r9(barLen - m.len) : 0, bar: play.bar });
    }
    time = m.time;
    carriesOn = pickup || Math.abs(m.len - barLen) < EPS;
  }
  return map;
}

// ---- the song --------------------------------------------------------------------------------

function partIndexOf(piece, part) {
  if (typeof part === 'number' && part >= 0 && part < piece.parts.length) return part;
  if (typeof part === 'string') {
    const k = piece.parts.findIndex((p) => p.id === part);
    if (k >= 0) return k;
  }
  return defaultPartIndex(piece);
}

/**
 * The compiled song of one part of a piece. `part`: its index in `piece.parts` or its id
 * (default: the part on two staves, else one named for a keyboard, else the first);
 * `repeats`: 'written' (as marked, default) or 'once' (once through, last endings only);
 * `hand`: the hand a part on one staff goes to ('right', default, or 'left'); `id`: the
 * song's id (the level's, given by whoever keeps the piece).
 */
export function songFromPiece(piece, { part, repeats = 'written', hand = 'right', id = null } = {}) {
  const index = partIndexOf(piece, part);
  const p = piece.parts[index];
  const staffName = (staff) => (p.staves === 1 ? (hand === 'left' ? 'bass' : 'treble') : staff === 1 ? 'treble' : 'bass');
  const first = p.measures.find((m) => !m.implicit) || p.measures[0];
  const writtenTotal = r9(p.measures.reduce((s, m) => s + m.len, 0));
  const comp = {
    song: null,
    v: { name: p.name || 'Piece', part: index, repeats, hand, tempo: 100, view: 'full', keys: false },
    title: piece.title, composer: piece.composer,
    chords: [], bars: [], sections: [],
    events: { treble: [], bass: [] },
    hits: [], plays: [], tempo: [], meter: [],
    total: 0, writtenTotal, bpb: r9((first.time.beats * 4) / first.time.beatType), gap: 1, exact: true,
  };
  writeBars(p, staffName, comp);
  writeSections(comp);
  writeChords(p, comp);
  writeEvents(p, staffName, comp);
  for (const list of Object.values(comp.events)) for (const ev of list) ev.chord = chordAt(comp.chords, ev.beat);

  let beat = 0;
  for (const bar of playOrder(p.measures, repeats)) {
    comp.plays.push({ bar, beat: r9(beat) });
    beat += p.measures[bar].len;
  }
  comp.total = r9(beat);
  formHits(comp);
  comp.tempo = tempoMap(p, comp.plays);
  comp.meter = meterMap(p, comp.plays);

  const tempoMark = p.measures.flatMap((m) => m.tempos)[0];
  comp.song = {
    id, title: piece.title, artist: piece.composer, composer: piece.composer, source: piece.source,
    key: pageKey(first.key.fifths), keyName: keyNameOf(first.key),
    bpm: comp.tempo[0].bpm, beats: first.time.beats, timeSig: [first.time.beats, first.time.beatType],
    tempoText: tempoMark ? tempoMark.text : '',
    part: { id: p.id, name: p.name, staves: p.staves },
  };
  return comp;
}

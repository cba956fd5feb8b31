// Reading MusicXML: the text of a score into a piece (notation in written order), or the reason it cannot be read.
//
// Pure: the text in, a record out; no page elements, nothing fetched. The XML is parsed by
// xmlScan.js unless another DOM parser is given (the browser's, xmldom's: they give the same
// piece). The result is `{ piece }` or `{ error: reason }`, the reason a phrase that completes
// "Could not open “{file}”: …" ("it is not well-formed XML"). Partwise and timewise scores of MusicXML
// 2.0 to 4.0; a timewise score is read measure by measure into the same parts. Elements this
// reader does not know are passed over; durations that do not add up are read as written.
//
// The piece (JSON-serialisable; it is stored as it is):
//
//   piece = { source: 'musicxml', title, composer, parts: [Part] }   // parts: those with notes, in score order
//   Part = { id, name, staves: 1 | 2, noteCount, measures: [Measure] } // noteCount: pitched notes, grace notes too
//   Measure = {
//     index,                 // 0-based, written order; the same index in every part
//     number: string,        // as written ('' when none)
//     implicit: boolean,     // a pickup or a bar split by a repeat: no bar number of its own
//     start, len,            // quarters: start from the piece's start (written order, the sum of the
//                            //   lens before); len as read: a pickup its notes' extent, an overfull bar
//                            //   its longest voice, an underfull bar the time signature's length.
//                            //   Every part has the same start and len at an index (the longest part's).
//     time: { beats, beatType, changed, symbol? },   // in force; changed: printed here; symbol 'common' (C, on 4/4)
//                            //   or 'cut' (¢, on 2/2), only where the file draws the meter so
//     multiRest: number,     // bars of rest drawn as one from this bar on (`multiple-rest`), 0 elsewhere
//     key: { fifths, mode, changed },       // in force (this part's written key); mode 'major' | 'minor'
//     clefs: [{ staff, sign, line, octaveChange, at }],   // clefs printed in this measure (sign 'G'|'F'|'C'|'percussion'|…)
//     tempos: [{ at, bpm, text, mark }],    // quarter notes a minute (a dotted-quarter mark converted); text:
//                            //   the words beside it ("Andante"); mark: a metronome mark is printed. Tempos,
//                            //   repeats, endings, jumps and rehearsal marks belong to the score: every
//                            //   part has those of all parts. A piece without a tempo plays at 100.
//     repeatStart: boolean, repeatEnd: number,   // repeatEnd: times the section is played in all (0: no sign; 2 when not given)
//     ending: null | { numbers: [1, 2], text, start: boolean, stop: 'stop' | 'discontinue' | null },
//                            //   on every measure under a volta bracket; start on its first, stop on its last
//     jumps: { segno, coda, fine, dacapo, dalsegno, tocoda },   // present only where written: segno/coda/
//                            //   dalsegno/tocoda the names the file gives ('segno', 'coda'), fine/dacapo true
//     rehearsal: string | null,
//     barStyle: string | null,               // the right bar line's style when written ('light-heavy', …)
//     notes: [Note],         // sorted by at, staff, voice; a chord's notes keep their written order
//     harmonies: [{ at, staff, text }],      // chord symbols as the file spells them ("Cmaj7", "F#m/A")
//     directions: [{ at, staff, kind, text, type }],   // kind 'dynamic' | 'words' | 'wedge' | 'pedal' | 'octave-shift'
//   }
//   Note = {
//     staff: 1 | 2, voice: string, at, dur,  // at: quarters from the measure's start; grace notes dur 0
//     rest: boolean, measureRest: boolean,
//     midi: number | null,   // the sounding pitch: transposing parts and 8va lines applied; null for rests
//     step, alter, octave,   // the written spelling, where it is printed (under an 8va line an octave below
//                            //   the sound); null for rests, whose display-step stays as restStep/restOctave
//     restStep, restOctave,
//     accidental: string | null,             // as printed ('sharp', 'flat', 'natural', 'double-sharp', 'flat-flat', …)
//     type: string | null, dots,             // 'whole', 'half', 'quarter', 'eighth', '16th', …
//     tuplet: null | { actual, normal, start, stop, bracket: boolean | null, showNumber: string | null },
//     chord: boolean,        // sounds with the note before it (same staff, voice and at)
//     tieStart, tieStop,     // a tieStop note continues the one before: it is not struck again
//     grace: null | { slash },
//     stem: 'up' | 'down' | null, beams: [string] | null,   // beams per level ('begin', 'continue', 'end', 'forward hook', 'backward hook')
//     fingering: string | null, staccato, accent, fermata,
//     slurs: [{ type: 'start' | 'stop', number }],
//     arpeggio: null | { number: string | null, direction: 'up' | 'down' | null },   // a rolled chord's wavy line
//     ornament: null | { kind, above, below },   // kind 'trill' | 'mordent' | 'inverted-mordent' | 'turn' |
//                            //   'inverted-turn'; above/below: an accidental over or under it ('sharp', …) or null
//   }
//
// Positions and durations are quarter notes, computed from the divisions in force and rounded
// to 1e-9; consumers compare them with a small epsilon. Staff 1 of a part on two staves is the
// right hand, staff 2 the left; further staves are read as staff 2. Cue notes are left out.

import { XmlScanner } from './xmlScan.js';

/** What a piece may hold; more is refused before it is read. */
export const PIECE_LIMITS = { bars: 3000, notes: 60000 };

const STEP_PC = { C: 0, D: 2, E: 4, F: 5, G: 7, A: 9, B: 11 };
const TYPE_QUARTERS = {
  maxima: 32, long: 16, breve: 8, whole: 4, half: 2, quarter: 1, eighth: 0.5, '16th': 0.25,
  '32nd': 0.125, '64th': 0.0625, '128th': 0.03125, '256th': 0.015625, '512th': 0.0078125, '1024th': 0.00390625,
};
const DYNAMIC_MARKS = new Set([
  'p', 'pp', 'ppp', 'pppp', 'ppppp', 'pppppp', 'f', 'ff', 'fff', 'ffff', 'fffff', 'ffffff', 'mp', 'mf',
  'sf', 'sfp', 'sfpp', 'fp', 'rf', 'rfz', 'sfz', 'sffz', 'fz', 'n', 'pf', 'sfzp',
]);
// A chord kind's suffix where the file gives no text of its own.
const KIND_SUFFIX = {
  major: '', minor: 'm', augmented: 'aug', diminished: 'dim', dominant: '7', 'major-seventh': 'maj7',
  'minor-seventh': 'm7', 'diminished-seventh': 'dim7', 'augmented-seventh': 'aug7', 'half-diminished': 'm7b5',
  'major-minor': 'm(maj7)', 'major-sixth': '6', 'minor-sixth': 'm6', 'dominant-ninth': '9', 'major-ninth': 'maj9',
  'minor-ninth': 'm9', 'dominant-11th': '11', 'major-11th': 'maj11', 'minor-11th': 'm11', 'dominant-13th': '13',
  'major-13th': 'maj13', 'minor-13th': 'm13', 'suspended-second': 'sus2', 'suspended-fourth': 'sus4', power: '5',
  Neapolitan: '', Italian: 'It+6', French: 'Fr+6', German: 'Ger+6', pedal: 'ped', Tristan: '', other: '',
};

const r9 = (x) => Math.round(x * 1e9) / 1e9;

// What no score writes, kept out so that nothing later meets a bar of a million beats: a note,
// a forward or backup, or an offset longer than this many quarters is cut to it; tempos
// outside these bounds are passed over; a time signature must be of this size.
const LONGEST = 128;
const TEMPO_RANGE = [5, 1000];
const goodTempo = (bpm) => Number.isFinite(bpm) && bpm >= TEMPO_RANGE[0] && bpm <= TEMPO_RANGE[1];
const BEAT_TYPES = new Set([1, 2, 4, 8, 16, 32, 64, 128]);

// ---- the DOM, read with the few calls every parser has ------------------------------

function child(el, name) {
  for (let c = el.firstChild; c; c = c.nextSibling) if (c.nodeType === 1 && c.nodeName === name) return c;
  return null;
}

function childText(el, name) {
  const c = child(el, name);
  return c ? c.textContent.trim() : null;
}

function childNumber(el, name) {
  const t = childText(el, name);
  if (t === null || t === '') return null;
  const n = Number(t);
  return Number.isFinite(n) ? n : null;
}

function children(el, name) {
  const out = [];
  for (let c = el.firstChild; c; c = c.nextSibling) if (c.nodeType === 1 && (!name || c.nodeName === name)) out.push(c);
  return out;
}

const words = (s) => String(s || '').replace(/\s+/g, ' ').trim();

// ---- safety and parsing ----------------------------------------------------------------

/**
 * The prolog before the root element, checked before anything is parsed: a DOCTYPE with an
 * internal subset (where entities are declared: "billion laughs", external entities) is
 * refused, never expanded or fetched. Returns { error } or { text } with the DOCTYPE taken out,
 * so no parser sees one at all.
 */
function withoutDoctype(text) {
  let i = 0;
  if (text.charCodeAt(0) === 0xfeff) i = 1;
  for (;;) {
    while (i < text.length && /\s/.test(text[i])) i++;
    if (text.startsWith('<?', i)) {
      const end = text.indexOf('?>', i);
      if (end < 0) return { text };
      i = end + 2;
    } else if (text.startsWith('<!--', i)) {
      const end = text.indexOf('-->', i);
      if (end < 0) return { text };
      i = end + 3;
    } else if (text.slice(i, i + 9).toUpperCase() === '<!DOCTYPE') {
      const start = i;
      let quote = null;
      for (i += 9; i < text.length; i++) {
        const ch = text[i];
        if (quote) { if (ch === quote) quote = null; } else if (ch === '"' || ch === "'") quote = ch;
        else if (ch === '[') return { error: 'it declares entities in its DOCTYPE, which are never expanded' };
        else if (ch === '>') break;
      }
      if (i >= text.length) return { error: 'it is not well-formed XML' };
      return { text: text.slice(0, start) + text.slice(i + 1) };
    } else {
      return { text };
    }
  }
}

/**
 * Parses XML text after the prolog check: `{ doc }`, or `{ error }` for entities declared
 * or text that is not well-formed.
 */
export function parseXml(text, Parser) {
  if (/<!ENTITY/i.test(text)) return { error: 'it declares entities in its DOCTYPE, which are never expanded' };
  const clean = withoutDoctype(text);
  if (clean.error) return clean;
  let doc = null;
  try {
    // xmldom reports through onError; a browser's parser ignores the option and marks the document
    const parser = new Parser({ onError(level, message) { if (level !== 'warning') throw new Error(message); } });
    doc = parser.parseFromString(clean.text, 'application/xml');
  } catch {
    return { error: 'it is not well-formed XML' };
  }
  if (!doc || !doc.documentElement || doc.getElementsByTagName('parsererror').length > 0) {
    return { error: 'it is not well-formed XML' };
  }
  return { doc };
}

// ---- the score's outline: parts and their measures, partwise or timewise --------------

/** Each part as { id, name, measures: [{ head, body }] }: head carries the measure's attributes, body its music. */
function outline(root) {
  const names = new Map();
  const list = child(root, 'part-list');
  if (list) {
    for (const sp of children(list, 'score-part')) {
      names.set(sp.getAttribute('id'), words(childText(sp, 'part-name') || childText(sp, 'part-abbreviation') || ''));
    }
  }
  const parts = [];
  const partFor = (id) => {
    let part = parts.find((p) => p.id === id);
    if (!part) {
      part = { id, name: names.get(id) || '', measures: [] };
      parts.push(part);
    }
    return part;
  };
  if (root.nodeName === 'score-timewise') {
    for (const m of children(root, 'measure')) {
      for (const p of children(m, 'part')) partFor(p.getAttribute('id') || '').measures.push({ head: m, body: p });
    }
  } else {
    for (const p of children(root, 'part')) {
      const part = partFor(p.getAttribute('id') || '');
      for (const m of children(p, 'measure')) part.measures.push({ head: m, body: m });
    }
  }
  // score order is the part list's
  const order = [...names.keys()];
  parts.sort((a, b) => (order.indexOf(a.id) + 1 || Infinity) - (order.indexOf(b.id) + 1 || Infinity));
  return parts;
}

function titleOf(root) {
  const credits = (type) => {
    for (const c of children(root, 'credit')) {
      if (children(c, 'credit-type').some((t) => t.textContent.trim() === type)) {
        const text = words(children(c, 'credit-words').map((w) => w.textContent).join(' '));
        if (text) return text;
      }
    }
    return '';
  };
  const work = child(root, 'work');
  const title = words(childText(root, 'movement-title')) || words(work && childText(work, 'work-title')) || credits('title');
  let composer = '';
  const ident = child(root, 'identification');
  if (ident) {
    const c = children(ident, 'creator').find((e) => e.getAttribute('type') === 'composer');
    if (c) composer = words(c.textContent);
  }
  return { title, composer: composer || credits('composer') };
}

// ---- one part's measures --------------------------------------------------------------

function endingNumbers(number, text) {
  const out = [];
  for (const piece of String(number || '').split(/[,\s]+/)) {
    const range = /^(\d+)-(\d+)$/.exec(piece);
    if (range) {
      for (let n = Number(range[1]); n <= Number(range[2]) && out.length < 100; n++) out.push(n);
    } else if (/^\d+$/.test(piece)) {
      out.push(Number(piece));
    }
  }
  if (!out.length) for (const d of String(text || '').match(/\d+/g) || []) out.push(Number(d));
  return [...new Set(out)].filter((n) => n > 0 && n < 100).sort((a, b) => a - b);
}

function harmonyText(h) {
  const root = child(h, 'root');
  const kindEl = child(h, 'kind');
  const kind = kindEl ? kindEl.textContent.trim() : '';
  if (kind === 'none') return 'N.C.';
  const alterSign = (a) => (a > 0 ? '#'.repeat(Math.min(2, Math.round(a))) : a < 0 ? 'b'.repeat(Math.min(2, -Math.round(a))) : '');
  let text = '';
  if (root) text = (childText(root, 'root-step') || '') + alterSign(childNumber(root, 'root-alter') || 0);
  else {
    const numeral = child(h, 'numeral') || child(h, 'function');
    if (numeral) text = words(numeral.textContent);
  }
  text += kindEl && kindEl.hasAttribute('text') ? kindEl.getAttribute('text') : (KIND_SUFFIX[kind] ?? '');
  for (const d of children(h, 'degree')) {
    const value = childNumber(d, 'degree-value');
    const alter = childNumber(d, 'degree-alter') || 0;
    const type = childText(d, 'degree-type');
    if (value === null) continue;
    if (type === 'add') text += alter ? alterSign(alter) + value : 'add' + value;
    else if (type === 'subtract') text += 'no' + value;
    else text += alterSign(alter) + value;
  }
  const bass = child(h, 'bass');
  if (bass) text += '/' + (childText(bass, 'bass-step') || '') + alterSign(childNumber(bass, 'bass-alter') || 0);
  return text;
}

function metronomeBpm(m) {
  const perMinute = childText(m, 'per-minute');
  const units = children(m, 'beat-unit');
  if (!perMinute || units.length !== 1) return null;
  const value = Number((/\d+(\.\d+)?/.exec(perMinute) || [])[0]);
  const quarters = TYPE_QUARTERS[units[0].textContent.trim()];
  if (!Number.isFinite(value) || value <= 0 || !quarters) return null;
  let dotted = quarters;
  let add = quarters;
  for (let c = units[0].nextSibling; c; c = c.nextSibling) {
    if (c.nodeType !== 1) continue;
    if (c.nodeName !== 'beat-unit-dot') break;
    add /= 2;
    dotted += add;
  }
  return value * dotted;
}

// A direction's place: where it stands, moved by its offset (in divisions), never before the bar.
function shifted(at, offset, divisions) {
  if (!offset) return at;
  return Math.max(0, r9(at + Math.max(-LONGEST, Math.min(LONGEST, offset / divisions))));
}

function typeQuarters(typeName, dots, timeMod) {
  let q = TYPE_QUARTERS[typeName] || 0;
  let add = q;
  for (let d = 0; d < dots; d++) { add /= 2; q += add; }
  if (timeMod) q = (q * timeMod.normal) / timeMod.actual;
  return q;
}

// One pass over a note's children: what decides its time, pitch and look.
function noteParts(el) {
  const n = {
    grace: null, cue: false, chord: false, pitch: null, restEl: null, duration: null, voice: '1', staff: 1,
    type: null, dots: 0, timeMod: null, accidental: null, stem: null, beams: null,
    tieStart: false, tieStop: false, notations: [],
  };
  for (let c = el.firstChild; c; c = c.nextSibling) {
    if (c.nodeType !== 1) continue;
    switch (c.nodeName) {
      case 'grace': n.grace = c; break;
      case 'cue': n.cue = true; break;
      case 'chord': n.chord = true; break;
      case 'pitch': n.pitch = c; break;
      case 'rest': n.restEl = c; break;
      case 'duration': {
        const d = Number(c.textContent.trim());
        if (Number.isFinite(d)) n.duration = d;
        break;
      }
      case 'voice': n.voice = c.textContent.trim() || '1'; break;
      case 'staff': n.staff = Math.round(Number(c.textContent.trim())) || 1; break;
      case 'type': n.type = c.textContent.trim(); break;
      case 'dot': n.dots++; break;
      case 'time-modification': {
        const actual = childNumber(c, 'actual-notes');
        const normal = childNumber(c, 'normal-notes');
        if (actual > 0 && normal > 0) n.timeMod = { actual, normal };
        break;
      }
      case 'accidental': n.accidental = c.textContent.trim() || null; break;
      case 'stem': n.stem = c.textContent.trim(); break;
      case 'beam': {
        const level = Math.round(Number(c.getAttribute('number') || 1)) - 1;
        if (level >= 0 && level < 8) (n.beams ||= [])[level] = c.textContent.trim();
        break;
      }
      case 'tie':
        if (c.getAttribute('type') === 'start') n.tieStart = true;
        if (c.getAttribute('type') === 'stop') n.tieStop = true;
        break;
      case 'notations': n.notations.push(c); break;
      default: break;
    }
  }
  if (n.beams) for (let k = 0; k < n.beams.length; k++) n.beams[k] ||= 'continue';
  return n;
}

const byStaffVoice = (a, b) => a.at - b.at || a.staff - b.staff || voiceOrder(a.voice, b.voice);

function voiceOrder(a, b) {
  const na = Number(a);
  const nb = Number(b);
  if (Number.isFinite(na) && Number.isFinite(nb)) return na - nb;
  return a < b ? -1 : a > b ? 1 : 0;
}

/**
 * Reads one part's measures into records of their own music and of what they hold for the whole
 * score (tempos, repeats, endings, jumps, rehearsal marks), with each measure's extent as read.
 */
function readPart(part) {
  let divisions = 1;
  let time = { beats: 4, beatType: 4, symbol: null };
  let key = { fifths: 0, mode: 'major' };
  let staves = 1;
  let transpose = 0;
  const shift = [0, 0, 0]; // per staff: octaves the print is moved from the sound (8va: -1)
  let openEnding = null;
  let repeatNext = false;
  const out = [];
  let noteCount = 0;

  for (const { head, body } of part.measures) {
    const m = {
      number: head.getAttribute('number') || '',
      implicit: head.getAttribute('implicit') === 'yes',
      extent: 0,
      time: null, timeChanged: false, key: null, keyChanged: false,
      clefs: [], tempos: [], repeatStart: repeatNext, repeatEnd: 0, ending: null,
      jumps: {}, rehearsal: null, barStyle: null, multiRest: 0,
      notes: [], harmonies: [], directions: [],
    };
    repeatNext = false;
    // the position: base (quarters) + ticks / divisions, so thirds add up exactly
    let base = 0;
    let ticks = 0;
    const now = () => r9(base + ticks / divisions);
    const move = (t) => {
      ticks += t;
      if (base + ticks / divisions < 0) ticks = -base * divisions;
      const at = now();
      if (at > m.extent) m.extent = at;
    };
    let lastStart = 0;
    let endingHere = null;
    const staffOf = (el) => {
      const n = Math.round(childNumber(el, 'staff') || 1);
      return n >= 2 ? 2 : 1;
    };

    for (let c = body.firstChild; c; c = c.nextSibling) {
      if (c.nodeType !== 1) continue;
      switch (c.nodeName) {
        case 'note': {
          const n = noteParts(c);
          let durTicks = 0;
          if (!n.grace) durTicks = n.duration !== null && n.duration >= 0 ? n.duration : typeQuarters(n.type, n.dots, n.timeMod) * divisions;
          durTicks = Math.min(durTicks, LONGEST * divisions);
          const at = n.chord ? lastStart : now();
          if (!n.chord) {
            lastStart = at;
            move(durTicks);
          }
          if (n.cue || (!n.pitch && !n.restEl)) break; // cue notes and unpitched notes: nothing for a keyboard
          const staff = n.staff >= 2 ? 2 : 1;
          if (staff > staves) staves = staff;
          const note = {
            staff, voice: n.voice, at,
            dur: n.grace ? 0 : r9(durTicks / divisions),
            rest: false, measureRest: false, midi: null, step: null, alter: null, octave: null,
            restStep: null, restOctave: null, accidental: n.accidental,
            type: n.type, dots: n.dots,
            tuplet: n.timeMod ? { actual: n.timeMod.actual, normal: n.timeMod.normal, start: false, stop: false, bracket: null, showNumber: null } : null,
            chord: n.chord, tieStart: n.tieStart, tieStop: n.tieStop,
            grace: n.grace ? { slash: n.grace.getAttribute('slash') === 'yes' } : null,
            stem: n.stem === 'up' || n.stem === 'down' ? n.stem : null,
            beams: n.beams, fingering: null, staccato: false, accent: false, fermata: false, slurs: [],
            arpeggio: null, ornament: null,
          };
          if (n.pitch) {
            const step = (childText(n.pitch, 'step') || '').toUpperCase();
            const alter = childNumber(n.pitch, 'alter') || 0;
            const octave = childNumber(n.pitch, 'octave');
            const midi = step in STEP_PC && octave !== null ? (octave + 1) * 12 + STEP_PC[step] + Math.round(alter) + transpose : NaN;
            if (Number.isInteger(midi) && midi >= 0 && midi <= 127) {
              note.midi = midi;
              note.step = step;
              note.alter = alter;
              note.octave = octave + shift[staff];
            } else {
              note.rest = true;
            }
          } else {
            note.rest = true;
            note.measureRest = n.restEl.getAttribute('measure') === 'yes';
            note.restStep = childText(n.restEl, 'display-step');
            note.restOctave = childNumber(n.restEl, 'display-octave');
          }
          for (const el of n.notations) readNotations(el, note);
          if (note.rest) {
            note.tieStart = false;
            note.tieStop = false;
          } else {
            noteCount++;
          }
          m.notes.push(note);
          break;
        }
        case 'backup': move(-Math.min(Math.abs(childNumber(c, 'duration') || 0), LONGEST * divisions)); break;
        case 'forward': move(Math.min(Math.abs(childNumber(c, 'duration') || 0), LONGEST * divisions)); break;
        case 'attributes': {
          const div = childNumber(c, 'divisions');
          if (div >= 1e-6 && div <= 1e7) { // beyond these, no score's: kept out of the arithmetic
            base = now();
            ticks = 0;
            divisions = div;
          }
          const k = child(c, 'key');
          if (k) {
            const fifths = Math.round(childNumber(k, 'fifths') || 0);
            key = { fifths: Math.max(-7, Math.min(7, fifths)), mode: childText(k, 'mode') === 'minor' ? 'minor' : 'major' };
            m.keyChanged = true;
          }
          const t = child(c, 'time');
          if (t) {
            const beats = String(childText(t, 'beats') || '').split('+').reduce((s, x) => s + (Number(x) || 0), 0);
            const beatType = childNumber(t, 'beat-type');
            if (beats > 0 && beats <= LONGEST && BEAT_TYPES.has(beatType)) {
              time = { beats, beatType, symbol: timeSymbol(t.getAttribute('symbol'), beats, beatType) };
              if (!m.time) m.time = time;
              m.timeChanged = true;
            }
          }
          for (const ms of children(c, 'measure-style')) {
            const bars = Math.round(childNumber(ms, 'multiple-rest') || 0);
            if (bars >= 2 && bars <= PIECE_LIMITS.bars) m.multiRest = bars;
          }
          const s = childNumber(c, 'staves');
          if (s >= 1) staves = Math.min(2, Math.round(s));
          for (const cl of children(c, 'clef')) {
            const n = Math.round(Number(cl.getAttribute('number') || 1));
            m.clefs.push({
              staff: n >= 2 ? 2 : 1, sign: childText(cl, 'sign') || 'G', line: childNumber(cl, 'line'),
              octaveChange: childNumber(cl, 'clef-octave-change') || 0, at: now(),
            });
          }
          const tr = child(c, 'transpose');
          if (tr) transpose = Math.round((childNumber(tr, 'chromatic') || 0) + 12 * (childNumber(tr, 'octave-change') || 0) - (child(tr, 'double') ? 12 : 0));
          break;
        }
        case 'direction': {
          const staff = staffOf(c);
          const offset = childNumber(c, 'offset');
          const at = shifted(now(), offset, divisions);
          let bpm = null;
          let mark = false;
          const said = [];
          for (const dt of children(c, 'direction-type')) {
            for (let e = dt.firstChild; e; e = e.nextSibling) {
              if (e.nodeType !== 1) continue;
              switch (e.nodeName) {
                case 'dynamics':
                  for (const d of children(e)) {
                    const text = d.nodeName === 'other-dynamics' ? words(d.textContent) : d.nodeName;
                    if (text && (DYNAMIC_MARKS.has(text) || d.nodeName === 'other-dynamics')) m.directions.push({ at, staff, kind: 'dynamic', text, type: null });
                  }
                  break;
                case 'words': {
                  const text = words(e.textContent);
                  if (text) said.push(text);
                  break;
                }
                case 'wedge': m.directions.push({ at, staff, kind: 'wedge', text: '', type: e.getAttribute('type') || null }); break;
                case 'pedal': m.directions.push({ at, staff, kind: 'pedal', text: '', type: e.getAttribute('type') || null }); break;
                case 'octave-shift': {
                  const type = e.getAttribute('type');
                  const size = Number(e.getAttribute('size') || 8);
                  const octaves = size === 15 ? 2 : size === 22 ? 3 : 1;
                  if (type === 'down' || type === 'up') {
                    shift[staff] = type === 'down' ? -octaves : octaves;
                    const text = ['', '8v', '15m', '22m'][octaves] + (type === 'down' ? 'a' : 'b');
                    m.directions.push({ at, staff, kind: 'octave-shift', text, type });
                  } else if (type === 'stop') {
                    shift[staff] = 0;
                    m.directions.push({ at, staff, kind: 'octave-shift', text: '', type });
                  }
                  break;
                }
                case 'metronome': {
                  const b = metronomeBpm(e);
                  if (goodTempo(b)) { bpm ??= b; mark = true; }
                  break;
                }
                case 'rehearsal': m.rehearsal ??= words(e.textContent) || null; break;
                case 'segno': m.jumps.segno ??= 'segno'; break;
                case 'coda': m.jumps.coda ??= 'coda'; break;
                default: break;
              }
            }
          }
          const sound = child(c, 'sound');
          if (sound) {
            const t = Number(sound.getAttribute('tempo'));
            if (sound.hasAttribute('tempo') && goodTempo(t)) bpm = t;
            readJumps(sound, m.jumps);
          }
          // words beside a tempo are its text ("Andante"), drawn with it; others stand alone
          if (bpm) m.tempos.push({ at, bpm: r9(bpm), text: said.join(' '), mark });
          else for (const text of said) m.directions.push({ at, staff, kind: 'words', text, type: null });
          break;
        }
        case 'sound': {
          const t = Number(c.getAttribute('tempo'));
          if (c.hasAttribute('tempo') && goodTempo(t)) m.tempos.push({ at: now(), bpm: r9(t), text: '', mark: false });
          readJumps(c, m.jumps);
          break;
        }
        case 'harmony': {
          const offset = childNumber(c, 'offset');
          const text = harmonyText(c);
          if (text) m.harmonies.push({ at: shifted(now(), offset, divisions), staff: staffOf(c), text });
          break;
        }
        case 'barline': {
          const right = (c.getAttribute('location') || 'right') === 'right';
          const style = childText(c, 'bar-style');
          if (right && style) m.barStyle = style;
          const rep = child(c, 'repeat');
          if (rep) {
            if (rep.getAttribute('direction') === 'forward') {
              if (right) repeatNext = true; else m.repeatStart = true;
            } else if (rep.getAttribute('direction') === 'backward') {
              const times = Math.round(Number(rep.getAttribute('times')));
              m.repeatEnd = times >= 1 && times < 100 ? times : 2;
            }
          }
          const end = child(c, 'ending');
          if (end) {
            const type = end.getAttribute('type');
            const text = words(end.textContent);
            const numbers = endingNumbers(end.getAttribute('number'), text);
            if (type === 'start') {
              openEnding = { numbers, text: text || (numbers.length ? numbers.join(', ') + '.' : '') };
              endingHere = { numbers: openEnding.numbers, text: openEnding.text, start: true, stop: null };
            } else if (type === 'stop' || type === 'discontinue') {
              const from = endingHere || (openEnding ? { numbers: openEnding.numbers, text: openEnding.text, start: false, stop: null }
                : { numbers, text: text || numbers.join(', ') + '.', start: true, stop: null });
              from.stop = type;
              endingHere = from;
              openEnding = null;
            }
          }
          if (c.hasAttribute('segno')) m.jumps.segno ??= c.getAttribute('segno');
          if (c.hasAttribute('coda')) m.jumps.coda ??= c.getAttribute('coda');
          break;
        }
        default: break; // print, figured-bass, listening, … : nothing to play or show here
      }
    }
    m.ending = endingHere || (openEnding ? { numbers: openEnding.numbers, text: openEnding.text, start: false, stop: null } : null);
    m.time ||= time;
    m.key = key;
    m.notes.sort(byStaffVoice);
    markChords(m.notes);
    out.push(m);
  }
  return { measures: out, staves, noteCount };
}

function readNotations(n, note) {
  for (let e = n.firstChild; e; e = e.nextSibling) {
    if (e.nodeType !== 1) continue;
    switch (e.nodeName) {
      case 'tied': {
        const type = e.getAttribute('type');
        if (type === 'start' || type === 'continue') note.tieStart = true;
        if (type === 'stop' || type === 'continue') note.tieStop = true;
        break;
      }
      case 'slur': {
        const type = e.getAttribute('type');
        if (type === 'start' || type === 'stop') note.slurs.push({ type, number: e.getAttribute('number') || '1' });
        break;
      }
      case 'tuplet': {
        if (!note.tuplet) break;
        const type = e.getAttribute('type');
        if (type === 'start') note.tuplet.start = true;
        if (type === 'stop') note.tuplet.stop = true;
        if (e.hasAttribute('bracket')) note.tuplet.bracket = e.getAttribute('bracket') === 'yes';
        if (e.hasAttribute('show-number')) note.tuplet.showNumber = e.getAttribute('show-number');
        break;
      }
      case 'technical': {
        const f = childText(e, 'fingering');
        if (f && note.fingering === null) note.fingering = f;
        break;
      }
      case 'articulations':
        for (const a of children(e)) {
          if (a.nodeName === 'staccato' || a.nodeName === 'staccatissimo' || a.nodeName === 'spiccato') note.staccato = true;
          if (a.nodeName === 'accent' || a.nodeName === 'strong-accent') note.accent = true;
        }
        break;
      case 'fermata': note.fermata = true; break;
      case 'arpeggiate':
        note.arpeggio ??= { number: e.getAttribute('number') || null, direction: ARPEGGIO_WAYS.has(e.getAttribute('direction')) ? e.getAttribute('direction') : null };
        break;
      case 'ornaments': note.ornament ??= ornamentOf(e); break;
      default: break;
    }
  }
}

const ARPEGGIO_WAYS = new Set(['up', 'down']);
const ORNAMENTS = { 'trill-mark': 'trill', mordent: 'mordent', 'inverted-mordent': 'inverted-mordent', turn: 'turn', 'inverted-turn': 'inverted-turn' };

// The first ornament of an `ornaments` element with the accidentals written over and under it; null when it has none drawn here.
function ornamentOf(el) {
  let kind = null;
  let above = null;
  let below = null;
  for (const c of children(el)) {
    if (ORNAMENTS[c.nodeName]) kind ??= ORNAMENTS[c.nodeName];
    else if (c.nodeName === 'accidental-mark') {
      const acc = c.textContent.trim() || null;
      if (c.getAttribute('placement') === 'below') below ??= acc;
      else above ??= acc;
    }
  }
  return kind ? { kind, above, below } : null;
}

// The meter drawn as a symbol: C only for 4/4, ¢ only for 2/2 (a symbol on another meter is read as its figures).
function timeSymbol(symbol, beats, beatType) {
  if (symbol === 'common' && beats === 4 && beatType === 4) return 'common';
  if (symbol === 'cut' && beats === 2 && beatType === 2) return 'cut';
  return null;
}

function readJumps(sound, jumps) {
  // the names a sound gives win over a sign's own ('segno'): jumps find their mark by them
  for (const name of ['segno', 'coda', 'dalsegno', 'tocoda']) {
    if (sound.hasAttribute(name)) jumps[name] = sound.getAttribute(name) || name;
  }
  if (sound.hasAttribute('fine')) jumps.fine = true;
  if (sound.getAttribute('dacapo') === 'yes') jumps.dacapo = true;
}

// A note is a chord note only behind a note of its own staff, voice, position and kind
// (a cross-staff chord leads again on its other staff).
function markChords(notes) {
  for (let i = 0; i < notes.length; i++) {
    const n = notes[i];
    if (!n.chord) continue;
    const p = notes[i - 1];
    n.chord = !!p && !n.rest && !p.rest && p.at === n.at && p.staff === n.staff && p.voice === n.voice && !p.grace === !n.grace;
  }
}

// ---- the whole piece ----------------------------------------------------------------

const thousands = (n) => n.toLocaleString('en-US');

/** The pitched notes in the text, counted before it is parsed (every one has a pitch element). */
function tooManyNotes(text) {
  let notes = 0;
  for (let at = text.indexOf('<pitch>'); at >= 0; at = text.indexOf('<pitch>', at + 7)) notes++;
  return notes > PIECE_LIMITS.notes
    ? `it has ${thousands(notes)} notes, more than the ${thousands(PIECE_LIMITS.notes)} a piece may have` : null;
}

/** The bars, counted from the parsed outline before any music is read. */
function tooManyBars(parts) {
  let bars = 0;
  for (const p of parts) bars = Math.max(bars, p.measures.length);
  return bars > PIECE_LIMITS.bars
    ? `it has ${thousands(bars)} bars, more than the ${thousands(PIECE_LIMITS.bars)} a piece may have` : null;
}

/**
 * Reads a MusicXML score. `DOMParser`: a DOM parser's constructor to parse with instead of
 * the scanner (the browser's, or @xmldom/xmldom's in Node). Returns `{ piece }`, or
 * `{ error }` with a reason that completes "Could not open “{file}”: …".
 */
export function readMusicXml(text, { DOMParser: Parser = XmlScanner } = {}) {
  if (typeof text !== 'string') return { error: 'it is not a text file' };
  if (typeof Parser !== 'function') return { error: 'there is no XML parser here' };
  const notes = tooManyNotes(text);
  if (notes) return { error: notes };
  const parsed = parseXml(text, Parser);
  if (parsed.error) return parsed;
  const root = parsed.doc.documentElement;
  if (root.nodeName !== 'score-partwise' && root.nodeName !== 'score-timewise') {
    return { error: 'it is XML but not a MusicXML score' };
  }
  const outlined = outline(root);
  const bars = tooManyBars(outlined);
  if (bars) return { error: bars };

  const read = outlined.map((p) => ({ part: p, ...readPart(p) }));
  const count = Math.max(0, ...read.map((r) => r.measures.length));

  // The score's own: one length per measure (the longest part's), and what any part marks for all.
  const shared = [];
  let start = 0;
  for (let i = 0; i < count; i++) {
    const here = read.map((r) => r.measures[i]).filter(Boolean);
    const first = here[0];
    const implicit = first.implicit || (i === 0 && first.number === '0' && count > 1);
    // a bar split in two (the second half unnumbered, as at a repeat inside a bar) is not padded
    const nextHalf = read.map((r) => r.measures[i + 1]).filter(Boolean);
    const splitBar = !implicit && nextHalf.length > 0 && nextHalf[0].implicit
      && here.every((m, k) => nextHalf[k] && m.extent > 0
        && Math.abs(m.extent + nextHalf[k].extent - (m.time.beats * 4) / m.time.beatType) < 1e-6);
    let len = 0;
    for (const m of here) {
      const full = r9((m.time.beats * 4) / m.time.beatType);
      len = Math.max(len, implicit || splitBar ? m.extent || full : Math.max(m.extent, full));
    }
    const tempos = [];
    const jumps = {};
    let repeatStart = false;
    let repeatEnd = 0;
    let ending = null;
    let rehearsal = null;
    for (const m of here) {
      for (const t of m.tempos) {
        const same = tempos.find((x) => Math.abs(x.at - t.at) < 1e-6);
        if (!same) tempos.push(t);
      }
      for (const [k, v] of Object.entries(m.jumps)) jumps[k] ??= v;
      repeatStart ||= m.repeatStart;
      repeatEnd = Math.max(repeatEnd, m.repeatEnd);
      ending ||= m.ending;
      rehearsal ??= m.rehearsal;
    }
    tempos.sort((a, b) => a.at - b.at);
    shared.push({ start: r9(start), len: r9(len), implicit, tempos, jumps, repeatStart, repeatEnd, ending, rehearsal });
    start += len;
  }

  const parts = [];
  for (const r of read) {
    if (!r.noteCount) continue;
    const measures = [];
    for (let i = 0; i < count; i++) {
      const m = r.measures[i];
      const s = shared[i];
      measures.push({
        index: i,
        number: m ? m.number : '',
        implicit: s.implicit,
        start: s.start,
        len: s.len,
        time: m ? { ...timeOf(m.time), changed: m.timeChanged } : { ...lastTime(measures), changed: false },
        key: m ? { fifths: m.key.fifths, mode: m.key.mode, changed: m.keyChanged } : { ...lastKey(measures), changed: false },
        clefs: m ? m.clefs : [],
        tempos: s.tempos,
        repeatStart: s.repeatStart,
        repeatEnd: s.repeatEnd,
        ending: s.ending,
        jumps: s.jumps,
        rehearsal: s.rehearsal,
        barStyle: m ? m.barStyle : null,
        multiRest: m ? m.multiRest : 0,
        notes: m ? m.notes : [],
        harmonies: m ? m.harmonies : [],
        directions: m ? m.directions : [],
      });
    }
    parts.push({ id: r.part.id, name: r.part.name, staves: r.staves, noteCount: r.noteCount, measures });
  }
  if (!parts.length) return { error: 'there are no notes to play in it' };
  return { piece: { source: 'musicxml', ...titleOf(root), parts } };
}

function lastTime(measures) {
  const m = measures[measures.length - 1];
  return m ? timeOf(m.time) : { beats: 4, beatType: 4 };
}

// A meter as the piece keeps it: its symbol only where it has one.
function timeOf(t) {
  return t.symbol ? { beats: t.beats, beatType: t.beatType, symbol: t.symbol } : { beats: t.beats, beatType: t.beatType };
}

function lastKey(measures) {
  const m = measures[measures.length - 1];
  return m ? { fifths: m.key.fifths, mode: m.key.mode } : { fifths: 0, mode: 'major' };
}

const KEYBOARD = /piano|klavier|keyboard|organ|orgel|harpsichord|cembalo|clavi|celest|pf\b|pno\b/i;

/** The part a player most likely means: the first on two staves, else the first named for a keyboard, else the first. */
export function defaultPartIndex(piece) {
  const two = piece.parts.findIndex((p) => p.staves === 2);
  if (two >= 0) return two;
  const named = piece.parts.findIndex((p) => KEYBOARD.test(p.name));
  return named >= 0 ? named : 0;
}

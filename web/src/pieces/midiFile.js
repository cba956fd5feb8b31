// Reading a Standard MIDI File: its bytes into a piece (the same notation a MusicXML score gives), or the reason it cannot be read.
//
// Pure: bytes in, a record out; never throws. Three steps:
//   1. the file's layout checked here, before any parser sees it: the header, its length, format
//      and track count against the chunks really there, every track walked event by event (a
//      track cut short, a variable-length number of more than four bytes, running status with no
//      status before it, a byte that starts no event), and the notes counted against the limit;
//   2. the events parsed by `midi-file` (raw events, no meaning);
//   3. the recording made from them (`recordingOf`): notes in quarter notes with their track and
//      channel (channel 10, the drums, left out; a note-on of velocity 0 is a note-off; a note
//      struck again while it sounds ends there; a note never ended ends with its track), the
//      tempo map, time and key signatures, the sustain pedal per channel, the tracks' names and
//      instruments. Ticks per quarter or SMPTE frames (then read at 120 quarters a minute).
// The recording is kept in the piece (`piece.midi`), so that the hands can be read again for
// another choice (`midiPieceWithHands`) without the file; `midiNotation.js` writes the score.
import { parseMidi } from 'midi-file';
import { PIECE_LIMITS } from './musicxml.js';
import { FILE_LIMITS } from './openPiece.js';
import { notatedPiece } from './midiNotation.js';

const MB = 1024 * 1024;
const thousands = (n) => n.toLocaleString('en-US');
const r6 = (x) => Math.round(x * 1e6) / 1e6;
const DRUMS = 9; // channel 10, counted from 0
const SMPTE_BPM = 120;

const tag = (b, i) => String.fromCharCode(b[i], b[i + 1], b[i + 2], b[i + 3]);
const u16 = (b, i) => (b[i] << 8) | b[i + 1];
const u32 = (b, i) => ((b[i] << 24) >>> 0) + (b[i + 1] << 16) + (b[i + 2] << 8) + b[i + 3];

/** The MIDI data of an RMID file (a RIFF wrapper), else the bytes as they are. */
function unwrapped(bytes) {
  if (bytes.length < 20 || tag(bytes, 0) !== 'RIFF' || tag(bytes, 8) !== 'RMID') return bytes;
  for (let at = 12; at + 8 <= bytes.length;) {
    const len = bytes[at + 4] | (bytes[at + 5] << 8) | (bytes[at + 6] << 16) | (bytes[at + 7] << 24);
    if (tag(bytes, at) === 'data') return bytes.subarray(at + 8, Math.min(bytes.length, at + 8 + (len >>> 0)));
    at += 8 + (len >>> 0) + (len & 1);
  }
  return bytes;
}

const FRAME_RATES = { 24: 24, 25: 25, 29: 29.97, 30: 30 };

/**
 * The header and the tracks' places in the file, every track walked: `{ layout }` or `{ error }`.
 * layout = { format, division: { ppq } | { ticksPerSecond }, tracks: [{ from, to }], notes }.
 */
function readLayout(bytes) {
  if (bytes.length < 8 || tag(bytes, 0) !== 'MThd') return { error: 'it is not a MIDI file' };
  const headLength = u32(bytes, 4);
  if (headLength < 6) return { error: `its header gives its own length as ${headLength} bytes, too short for a header` };
  if (8 + headLength > bytes.length) return { error: `its header gives its own length as ${thousands(headLength)} bytes, more than the file holds` };
  const format = u16(bytes, 8);
  const counted = u16(bytes, 10);
  const div = u16(bytes, 12);
  if (format === 2) return { error: 'it is a MIDI file of format 2 (separate patterns, not one piece), which cannot be opened' };
  if (format > 2) return { error: `its header names format ${format}, which no MIDI file has` };
  let division;
  if (div & 0x8000) {
    const fps = FRAME_RATES[256 - (div >> 8)];
    const perFrame = div & 0xff;
    if (!fps || !perFrame) return { error: 'its header gives a time division that means nothing' };
    division = { ticksPerSecond: fps * perFrame };
  } else {
    if (!div) return { error: 'its header gives a time division of 0 ticks a quarter note' };
    division = { ppq: div };
  }
  const tracks = [];
  let at = 8 + headLength;
  while (at + 8 <= bytes.length) {
    const id = tag(bytes, at);
    const len = u32(bytes, at + 4);
    if (at + 8 + len > bytes.length) {
      if (id === 'MTrk') return { error: `track ${tracks.length + 1} is cut short` };
      break; // a chunk of another kind cut short at the end: nothing of ours in it
    }
    if (id === 'MTrk') tracks.push({ from: at + 8, to: at + 8 + len });
    at += 8 + len;
  }
  if (tracks.length !== counted) {
    return { error: `its header counts ${thousands(counted)} track${counted === 1 ? '' : 's'}, but it holds ${thousands(tracks.length)}` };
  }
  if (format === 0 && counted !== 1) return { error: `it is of format 0, which has one track, but holds ${thousands(counted)}` };
  let notes = 0;
  for (let k = 0; k < tracks.length; k++) {
    const walked = walkTrack(bytes, tracks[k].from, tracks[k].to, k + 1);
    if (walked.error) return walked;
    notes += walked.notes;
    if (notes > PIECE_LIMITS.notes) {
      return { error: `it has more than the ${thousands(PIECE_LIMITS.notes)} notes a piece may have` };
    }
  }
  return { layout: { format, division, tracks, notes } };
}

/**
 * One track walked event by event without reading their meaning: `{ notes }` (its pitched
 * note-ons) or `{ error }`. Running status carries over meta and system events as the
 * parser reads it.
 */
function walkTrack(b, from, to, number) {
  let at = from;
  let status = 0;
  let notes = 0;
  const cut = { error: `track ${number} is cut short` };
  const tooLong = { error: `track ${number} has a variable-length number of more than four bytes` };
  // -1: the track ends inside the number; -2: more than four bytes
  const vlq = () => {
    let v = 0;
    for (let k = 0; k < 4; k++) {
      if (at >= to) return -1;
      const c = b[at++];
      v = v * 128 + (c & 0x7f);
      if (!(c & 0x80)) return v;
    }
    return -2;
  };
  while (at < to) {
    const delta = vlq();
    if (delta === -1) return cut;
    if (delta === -2) return tooLong;
    if (at >= to) return cut;
    let s = b[at];
    if (s & 0x80) at++;
    else if (status) s = status;
    else return { error: `track ${number} uses running status with no status byte before it` };
    if (s === 0xff || s === 0xf0 || s === 0xf7) {
      if (s === 0xff) {
        if (at >= to) return cut;
        at++;
      }
      const len = vlq();
      if (len === -1) return cut;
      if (len === -2) return tooLong;
      at += len;
      if (at > to) return cut;
      continue;
    }
    if (s >= 0xf0) return { error: `track ${number} holds a byte (0x${s.toString(16).toUpperCase()}) that starts no event` };
    status = s;
    const size = (s & 0xe0) === 0xc0 ? 1 : 2; // program change and channel pressure carry one byte
    if (at + size > to) return cut;
    for (let k = 0; k < size; k++) if (b[at + k] & 0x80) return { error: `track ${number} has an event cut off by another` };
    if ((s & 0xf0) === 0x90 && b[at + 1] > 0 && (s & 0x0f) !== DRUMS) notes++;
    at += size;
  }
  return { notes };
}

/** The file as the parser takes it: the header and the tracks alone (chunks of other kinds left out). */
function parserBytes(bytes, layout) {
  const headLength = u32(bytes, 4);
  const plain = layout.tracks.every((t, k) => t.from === (k ? layout.tracks[k - 1].to : 8 + headLength) + 8);
  if (headLength === 6 && plain) return bytes;
  const size = 14 + layout.tracks.reduce((s, t) => s + 8 + (t.to - t.from), 0);
  const out = new Uint8Array(size);
  out.set(bytes.subarray(0, 8));
  out.set([0, 0, 0, 6], 4);
  out.set(bytes.subarray(8, 14), 8);
  let at = 14;
  for (const t of layout.tracks) {
    out.set(bytes.subarray(t.from - 8, t.to), at);
    at += 8 + (t.to - t.from);
  }
  return out;
}

/** Text of a meta event as the parser gives it (a byte a character): UTF-8 where it is that, else Latin-1. */
function metaText(s) {
  const raw = Uint8Array.from(String(s || ''), (c) => c.charCodeAt(0) & 0xff);
  let text;
  try {
    text = new TextDecoder('utf-8', { fatal: true }).decode(raw);
  } catch {
    text = String(s || '');
  }
  return text.replace(/[\u0000-\u001f]+/g, ' ').replace(/\s+/g, ' ').trim();
}

// ---- the recording ------------------------------------------------------------------------------

/**
 * The music of the parsed file: notes in quarters, tempo map, signatures, pedal, tracks.
 *
 *   recording = {
 *     format, ppq,              // ppq null for SMPTE time (read at 120 quarters a minute)
 *     title,                    // the first track's name when it holds no notes
 *     sources: [{ id, track, channel, name, program, noteCount, mean }],   // a track, or a channel of
 *                               //   a track that holds several (format 0: every channel); counted from 1
 *     notes: [[on, off, midi, velocity, source]],   // quarters, by onset then pitch
 *     tempo: [{ at, bpm }], times: [{ at, beats, beatType }], keys: [{ at, fifths, mode }],
 *     pedals: { [channel]: [{ at, down }] },          // the sustain pedal (controller 64), channel from 1
 *     end,                      // the last event of any track
 *   }
 */
export function recordingOf(parsed, layout) {
  const { format, division } = layout;
  const ppq = division.ppq || null;
  const toQ = ppq ? (t) => t / ppq : (t) => (t / division.ticksPerSecond) * (SMPTE_BPM / 60);
  const tempos = [];
  const times = [];
  const keys = [];
  const programs = []; // { tick, channel, program }
  const pedalEvents = [];
  const perSource = new Map(); // `${track}:${channel}` → notes
  const trackInfo = [];
  let end = 0;

  parsed.tracks.forEach((events, t) => {
    let tick = 0;
    const open = new Map(); // channel * 128 + pitch → note
    const info = { name: '', instrument: '', channels: new Set(), notes: 0 };
    trackInfo.push(info);
    const finish = (n, at) => {
      n.off = at;
      const key = `${t}:${n.channel}`;
      (perSource.get(key) || perSource.set(key, []).get(key)).push(n);
    };
    for (const e of events) {
      tick += e.deltaTime;
      switch (e.type) {
        case 'noteOn':
        case 'noteOff': {
          if (e.channel === DRUMS || e.noteNumber > 127) break;
          const key = e.channel * 128 + e.noteNumber;
          const sounding = open.get(key);
          if (e.type === 'noteOn') {
            if (sounding && sounding.on === tick) break; // struck twice at once: one note
            if (sounding) finish(sounding, tick);        // struck again while it sounds: the first ends
            open.set(key, { on: tick, off: tick, midi: e.noteNumber, velocity: e.velocity, channel: e.channel });
            info.channels.add(e.channel);
            info.notes++;
          } else if (sounding) {
            finish(sounding, tick);
            open.delete(key);
          }
          break;
        }
        case 'controller':
          if (e.controllerType === 64) pedalEvents.push({ tick, channel: e.channel, down: e.value >= 64 });
          break;
        case 'programChange': programs.push({ tick, channel: e.channel, program: e.programNumber }); break;
        case 'setTempo':
          if (ppq && e.microsecondsPerBeat > 0) tempos.push({ tick, bpm: 60e6 / e.microsecondsPerBeat });
          break;
        case 'timeSignature':
          if (e.numerator >= 1 && e.denominator >= 1 && e.denominator <= 64) times.push({ tick, beats: e.numerator, beatType: e.denominator });
          break;
        case 'keySignature':
          if (e.key >= -7 && e.key <= 7 && (e.scale === 0 || e.scale === 1)) keys.push({ tick, fifths: e.key, mode: e.scale ? 'minor' : 'major' });
          break;
        case 'trackName': if (!info.name) info.name = metaText(e.text); break;
        case 'instrumentName': if (!info.instrument) info.instrument = metaText(e.text); break;
        default: break; // text, lyrics, markers, sysex, unknown meta: nothing to play or show
      }
    }
    // notes never ended end with their track
    for (const n of open.values()) finish(n, tick);
    end = Math.max(end, tick);
  });

  // a file-wide map: the later of two events at one tick holds
  const byTick = (list) => {
    const out = [];
    for (const x of list.sort((a, b) => a.tick - b.tick)) {
      if (out.length && out[out.length - 1].tick === x.tick) out[out.length - 1] = x;
      else out.push(x);
    }
    return out;
  };
  const programAt = (channel, tick) => {
    let p = null;
    for (const x of programs) if (x.channel === channel && x.tick <= tick) p = x.program;
    return p;
  };

  const sources = [];
  const notes = [];
  const sourceKeys = [...perSource.keys()].sort((a, b) => {
    const [ta, ca] = a.split(':').map(Number);
    const [tb, cb] = b.split(':').map(Number);
    return ta - tb || ca - cb;
  });
  for (const key of sourceKeys) {
    const list = perSource.get(key);
    const [t, channel] = key.split(':').map(Number);
    const info = trackInfo[t];
    const id = sources.length + 1;
    const first = list.reduce((m, n) => Math.min(m, n.on), Infinity);
    const mean = list.reduce((s, n) => s + n.midi, 0) / list.length;
    sources.push({
      id, track: t + 1, channel: channel + 1, name: info.name || info.instrument, instrument: info.instrument,
      program: programAt(channel, first), noteCount: list.length, mean: Math.round(mean * 100) / 100,
      shared: info.channels.size > 1 || format === 0,
    });
    for (const n of list) notes.push([r6(toQ(n.on)), r6(toQ(n.off)), n.midi, n.velocity, id]);
  }
  notes.sort((a, b) => a[0] - b[0] || a[2] - b[2]);

  const pedals = {};
  for (const p of pedalEvents.sort((a, b) => a.tick - b.tick)) {
    const list = (pedals[p.channel + 1] ||= []);
    if (list.length && list[list.length - 1].down === p.down) continue;
    if (!list.length && !p.down) continue;
    list.push({ at: r6(toQ(p.tick)), down: p.down });
  }

  const tempo = byTick(tempos).map((x) => ({ at: r6(toQ(x.tick)), bpm: Math.round(x.bpm * 1e4) / 1e4 }))
    .filter((x, k, all) => k === 0 || x.bpm !== all[k - 1].bpm);
  if (!tempo.length || tempo[0].at > 0) tempo.unshift({ at: 0, bpm: ppq ? 120 : SMPTE_BPM });

  const first = trackInfo[0];
  return {
    format, ppq,
    title: format === 1 && first && !first.notes ? first.name : '',
    sources, notes, tempo,
    times: byTick(times).map((x) => ({ at: r6(toQ(x.tick)), beats: x.beats, beatType: x.beatType })),
    keys: byTick(keys).map((x) => ({ at: r6(toQ(x.tick)), fifths: x.fifths, mode: x.mode })),
    pedals,
    end: r6(toQ(end)),
  };
}

// ---- opening -------------------------------------------------------------------------------------

/** The recording in a file's bytes: `{ recording }` or `{ error }` (a reason completing "Could not open “…”: "). */
export function readMidiRecording(bytes) {
  if (!(bytes instanceof Uint8Array)) return { error: 'it could not be read' };
  if (bytes.length > FILE_LIMITS.fileBytes) {
    return { error: `it is ${(Math.ceil((bytes.length / MB) * 10) / 10).toLocaleString('en-US')} MB, more than the ${FILE_LIMITS.fileBytes / MB} MB a piece may be` };
  }
  if (!bytes.length) return { error: 'it is empty' };
  const data = unwrapped(bytes);
  const read = readLayout(data);
  if (read.error) return read;
  let parsed;
  try {
    parsed = parseMidi(parserBytes(data, read.layout));
  } catch {
    return { error: 'it has a damaged event' };
  }
  return { recording: recordingOf(parsed, read.layout) };
}

const withoutEnding = (name) => String(name).replace(/^.*[\\/]/, '').replace(/\.(midi?|kar|rmi)$/i, '');

/**
 * Opens a MIDI file as a piece: `name` what the player calls it, `bytes` its contents;
 * `hands` a choice from `handChoices` (default 'auto'). Returns `{ piece }` or
 * `{ error: 'Could not open “{name}”: {reason}.' }` (or, for a file with nothing to play,
 * 'There are no notes to play in “{name}”.'); never throws.
 */
export function readMidiFile(name, bytes, { hands = 'auto' } = {}) {
  try {
    const read = readMidiRecording(bytes);
    if (read.error) return { error: `Could not open “${name}”: ${read.error}.` };
    if (!read.recording.notes.length) return { error: `There are no notes to play in “${name}”.` };
    const made = notatedPiece(read.recording, { hands, title: read.recording.title || withoutEnding(name) });
    if (made.error) return { error: `Could not open “${name}”: ${made.error}.` };
    return { piece: made.piece };
  } catch {
    return { error: `Could not open “${name}”: it could not be read.` };
  }
}

/**
 * The same piece with its hands read again for another choice (the recording kept in it is
 * written anew): `{ piece }` or `{ error }`. A piece that is not from a MIDI file is returned as it is.
 */
export function midiPieceWithHands(piece, hands) {
  if (!piece || piece.source !== 'midi' || !piece.midi || !piece.midi.recording) return { piece };
  try {
    return notatedPiece(piece.midi.recording, { hands, title: piece.title });
  } catch {
    return { error: 'its hands could not be read again' };
  }
}

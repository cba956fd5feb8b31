// What the song card says of a piece as it starts: its key, meter, tempo, bars and parts, from the piece as read.
import { pretty } from '../core/theory.js';
import { defaultPartIndex } from './musicxml.js';

/** The tempo of a piece that marks none, in quarter notes a minute. */
export const DEFAULT_PIECE_BPM = 100;

// The major and minor keys by the number of fifths in the signature, −7 to 7.
const MAJOR_BY_FIFTHS = ['Cb', 'Gb', 'Db', 'Ab', 'Eb', 'Bb', 'F', 'C', 'G', 'D', 'A', 'E', 'B', 'F#', 'C#'];
const MINOR_BY_FIFTHS = ['Ab', 'Eb', 'Bb', 'F', 'C', 'G', 'D', 'A', 'E', 'B', 'F#', 'C#', 'G#', 'D#', 'A#'];

/** "E♭ major", "C♯ minor": a key signature's name, short; '' when it names none. */
export function keyName(key) {
  const fifths = key && Number.isInteger(key.fifths) ? key.fifths : null;
  if (fifths === null || fifths < -7 || fifths > 7) return '';
  const minor = key.mode === 'minor';
  return pretty((minor ? MINOR_BY_FIFTHS : MAJOR_BY_FIFTHS)[fifths + 7]) + (minor ? ' minor' : ' major');
}

/**
 * { key, meter, bpm, bars, parts } of a piece, in the part played by default:
 * the key's name and the time signature it starts in, the tempo marked at its
 * start (a pickup's mark counts; the default when none is marked), its bars
 * (a pickup not counted) and how many parts have notes.
 */
export function pieceAbout(piece) {
  const parts = piece && Array.isArray(piece.parts) ? piece.parts : [];
  const part = parts.length ? parts[defaultPartIndex(piece)] : null;
  const measures = part && Array.isArray(part.measures) ? part.measures : [];
  const first = measures[0] || {};
  const opening = measures.slice(0, measures.findIndex((m) => !m.implicit) + 1);
  const mark = opening.flatMap((m) => (Array.isArray(m.tempos) ? m.tempos : []))[0];
  const bpm = mark ? Number(mark.bpm) : NaN;
  return {
    key: keyName(first.key),
    meter: first.time && first.time.beats ? first.time.beats + '/' + first.time.beatType : '',
    bpm: Number.isFinite(bpm) && bpm > 0 ? Math.round(bpm) : DEFAULT_PIECE_BPM,
    bars: measures.filter((m) => !m.implicit).length,
    parts: parts.length,
  };
}

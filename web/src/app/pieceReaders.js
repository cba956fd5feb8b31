// The kinds of file a piece is read from: the endings the file chooser offers, the reader for each, and what is refused before a file is read.
import { couldNotOpen } from '../songs/userPieces.js';
import { readPieceFile, FILE_LIMITS } from '../pieces/openPiece.js';
import { readMidiFile } from '../pieces/midiFile.js';

/** A file larger than this is refused before it is read: the reader's own limit. */
export const MAX_PIECE_FILE_BYTES = FILE_LIMITS.fileBytes;

/**
 * The kinds of file a piece is read from: the endings the chooser offers and
 * the reader for them, `read(name, bytes, { DOMParser })` → { piece } or { error }.
 */
export const PIECE_READERS = [
  { kind: 'MusicXML', endings: ['.musicxml', '.xml', '.mxl'], read: readPieceFile },
  { kind: 'MIDI', endings: ['.mid', '.midi'], read: readMidiFile },
];

/** The chooser's accept list: every ending a reader takes. */
export function acceptList(readers = PIECE_READERS) {
  return readers.flatMap((r) => r.endings).join(',');
}

/** The reader for a file's name, by its ending; null when no reader takes it. */
export function readerFor(name, readers = PIECE_READERS) {
  const lower = String(name).toLowerCase();
  return readers.find((r) => r.endings.some((e) => lower.endsWith(e))) || null;
}

// Megabytes to one decimal, rounded up: a file just over the limit never reads as at it.
const megabytes = (bytes) => (Math.ceil(bytes / 104857.6 - 1e-9) / 10).toLocaleString('en') + ' MB';

/** Why a file cannot be opened before its bytes are read, or null when it may be. */
export function refusal(name, size, readers = PIECE_READERS) {
  if (!readerFor(name, readers)) {
    const endings = readers.flatMap((r) => r.endings);
    const list = endings.length > 1 ? endings.slice(0, -1).join(', ') + ' or ' + endings.at(-1) : endings.join('');
    return couldNotOpen(name, 'a piece is opened from a ' + list + ' file');
  }
  if (size > MAX_PIECE_FILE_BYTES) {
    return couldNotOpen(name, 'it is ' + megabytes(size) + ', more than the ' + megabytes(MAX_PIECE_FILE_BYTES) + ' a piece may be');
  }
  return null;
}

/** Whether a file is one a reader takes (the chart box leaves those to the page). */
export function isPieceFile(file) {
  return !!(file && readerFor(file.name));
}

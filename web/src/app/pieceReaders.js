// The kinds of file a piece is read from: the endings the file chooser offers, the reader for each, what is refused before a file is read, and the readers warmed while a file is being picked.
import { couldNotOpen } from '../songs/userPieces.js';
import { readPieceFile, FILE_LIMITS } from '../pieces/openPiece.js';
import { readMidiFile } from '../pieces/midiFile.js';
import { songFromPiece } from '../pieces/pieceSong.js';
import { geometryFor, layoutSong } from '../score/scoreLayout.js';
import { pageSvg } from '../score/scoreSvg.js';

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

// ---- a head start while the player picks a file ------------------------------------------

// A variable-length number's bytes, as a MIDI file writes a time.
function vlq(n) {
  const out = [n & 0x7f];
  for (let v = n >> 7; v > 0; v >>= 7) out.unshift((v & 0x7f) | 0x80);
  return out;
}

/**
 * A short file as a keyboard records one: eight bars of broken chords under a tune with a
 * chord on every other beat, one track, no key, its onsets off the beat by up to 20 ms.
 */
export function warmingFile() {
  const ppq = 480;
  const events = []; // [tick, bytes]
  let seed = 7;
  const jitter = () => { seed = (seed * 16807) % 2147483647; return Math.round((seed / 2147483647 - 0.5) * 26); };
  const play = (at, midi, len) => {
    const on = Math.max(0, at + jitter());
    events.push([on, [0x90, midi, 70]], [on + len, [0x80, midi, 64]]);
  };
  const chords = [[48, 52, 55], [45, 48, 52], [41, 45, 48], [43, 47, 50]];
  for (let bar = 0; bar < 8; bar++) {
    const chord = chords[bar % 4];
    const at = bar * 4 * ppq;
    for (let i = 0; i < 8; i++) play(at + (i * ppq) / 2, chord[[0, 1, 2, 1][i % 4]], 216);
    for (let beat = 0; beat < 4; beat++) {
      play(at + beat * ppq, 72 + ((bar + beat) % 5) * 2, 432);
      if (beat % 2 === 0) play(at + beat * ppq, chord[2] + 12, 432);
    }
  }
  events.sort((a, b) => a[0] - b[0]);
  const body = [0x00, 0xff, 0x51, 0x03, 0x09, 0x89, 0x68]; // 96 a minute
  let last = 0;
  for (const [tick, bytes] of events) {
    body.push(...vlq(tick - last), ...bytes);
    last = tick;
  }
  body.push(0x00, 0xff, 0x2f, 0x00);
  const n = body.length;
  return Uint8Array.from([
    0x4d, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 0, 0, 1, ppq >> 8, ppq & 0xff,
    0x4d, 0x54, 0x72, 0x6b, (n >>> 24) & 0xff, (n >>> 16) & 0xff, (n >>> 8) & 0xff, n & 0xff, ...body,
  ]);
}

let warmed = false;

/**
 * Reads a short played-in MIDI file made here into a piece, its song and its first page, once
 * in the page's life, just after the player has asked for the file chooser or drags a file
 * over the page. The script engine compiles a path fully only once it has run: warmed so, the
 * first piece opened reads nearly as fast as those after it. Nothing is kept; whatever goes
 * wrong here only loses the head start.
 */
export function warmReaders() {
  if (warmed) return;
  warmed = true;
  setTimeout(() => {
    try {
      const read = readMidiFile('warming.mid', warmingFile());
      if (!read.piece) return;
      const comp = songFromPiece(read.piece);
      const geom = geometryFor(1100, 560, 0);
      const opts = { view: 'full', fingering: false, colourNotes: false, staffLetters: false };
      pageSvg(layoutSong(comp, geom, opts, { systems: geom.systems + 1 }), comp, 0, opts);
    } catch { /* only the head start is lost */ }
  }, 0);
}

// The player's pieces as song levels: the list of stored pieces as this page knows it, the pieces read, each one's card line, and the records a piece takes with it.
//
// The pieces themselves live in IndexedDB (core/pieceStore.js); this module
// holds their list records (everything but the piece) and the pieces this page
// has read, and is their only writer. A piece the storage would not take is
// still played for as long as the page is open, under an id of its own kind
// ("t…") that no stored piece can have. After a change the caller rebuilds the
// song levels (userSongs.js `rebuildSongLevels`), which list these pieces.
import { S, store, takeStored } from '../core/state.js';
import { pieceIdOf, pieceLevelId } from '../core/levels.js';
import { pieceRecord, indexRecord, listPieces, getPiece, addPiece, nextPieceId, renamePiece, deletePiece, setPieceChoices } from '../core/pieceStore.js';
import { KEYS } from '../core/theory.js';

/** A piece's name has at most this many characters, as a chart's title has. */
export const PIECE_NAME_MAX = 120;

/** The one line a file that cannot be opened as a piece gives: its name and why. */
export function couldNotOpen(file, reason) {
  return 'Could not open “' + file + '”: ' + String(reason).replace(/[.\s]+$/, '') + '.';
}

/** The card's line about a piece: name, composer, key, meter, tempo and bars. */
export function pieceLine(entry) {
  const a = entry.about || {};
  return [
    entry.name, entry.composer, a.key, a.meter, a.bpm ? a.bpm + ' bpm' : '', Number.isFinite(a.bars) ? a.bars + ' bars' : '',
  ].filter(Boolean).join(' · ');
}

// ---- the list and the pieces read -----------------------------------------------------

let entries = []; // list records, in the order the pieces were stored; pieces not stored last
const pieces = new Map(); // id → piece, for the pieces read this page
const storing = new Set(); // ids of pieces shown before the storage has answered for them

/** The player's pieces as this page knows them: list records { id, name, file, title, composer, about, added }. */
export function pieceEntries() {
  return entries;
}

/** The list record of a piece, or null. */
export function pieceEntry(id) {
  return entries.find((e) => e.id === id) || null;
}

/** The piece stored under an id when this page has read it; else null (`loadPiece` reads it). */
export function cachedPiece(id) {
  return pieces.get(id) || null;
}

/** The piece stored under an id: the one read, or read now. Resolves to null when it cannot be had. */
export async function loadPiece(id) {
  if (pieces.has(id)) return pieces.get(id);
  const rec = typeof id === 'number' ? await getPiece(id) : null;
  if (!rec) return null;
  pieces.set(id, rec.piece);
  return rec.piece;
}

const unstored = () => entries.filter((e) => typeof e.id !== 'number');

/**
 * Takes the list as stored now (at start-up, and when another page changed
 * it). Resolves to whether it differs from the one this page had; a list that
 * cannot be read leaves the page's as it was.
 */
export async function rereadPieces() {
  const list = await listPieces();
  if (!list) return false;
  // a piece still being stored stays, unless another page has taken its id meanwhile
  const next = [...list, ...entries.filter((e) => (typeof e.id !== 'number' || storing.has(e.id)) && !list.some((l) => l.id === e.id))];
  const same = next.length === entries.length && next.every((e, i) => JSON.stringify(e) === JSON.stringify(entries[i]));
  if (same) return false;
  for (const id of pieces.keys()) if (typeof id === 'number' && !next.some((e) => e.id === id)) pieces.delete(id);
  entries = next;
  return true;
}

// The highest piece id this page's records name: a new piece's id lies past it,
// so it never inherits the best runs of a piece deleted long ago.
function highestRecordedId() {
  let high = 0;
  const see = (levelId) => {
    const id = pieceIdOf(String(levelId).split(/[@#]/)[0]);
    if (typeof id === 'number' && id > high) high = id;
  };
  for (const k of Object.keys(S.songBest || {})) see(k);
  for (const ses of Array.isArray(S.sessions) ? S.sessions : []) for (const run of Array.isArray(ses.runs) ? ses.runs : []) see(run && run.level);
  for (const e of entries) if (typeof e.id === 'number' && e.id > high) high = e.id;
  return high;
}

/**
 * Keeps a piece read from a file, with what the card says of it (`about`):
 * stored under a new id, it joins the list.
 * When the storage will not take it, it is kept for this page alone. Resolves
 * to { entry, stored } (`stored` false for a piece kept in this page only).
 */
export async function keepPiece(what) {
  return (await holdPiece(what)).keep();
}

/**
 * A piece read from a file in the list at once, under the id the storage's counter gives next
 * (or an id of the page's own when the storage cannot be read), so that it can be shown while it
 * is stored: copying a big piece into the storage takes as long as drawing its first page.
 * Resolves to { entry, keep }: `keep()` stores it as keepPiece does and resolves to { entry,
 * stored } — the entry under the id the storage gave (another page may have taken the one held),
 * or under an id of the page's own when the storage would not take it.
 */
export async function holdPiece({ file, piece, about }) {
  const fields = {
    file,
    title: piece.title,
    composer: piece.composer,
    name: (String(piece.title || '').trim() || String(file).replace(/\.[^.]*$/, '') || 'Untitled piece').slice(0, PIECE_NAME_MAX),
    about,
    piece,
    added: Date.now(),
  };
  // the records as they are now: once shown, the piece's level has records of its own
  const above = highestRecordedId();
  const next = await nextPieceId(above);
  const held = indexRecord(pieceRecord({ ...fields, id: next ?? unstoredId() }));
  if (typeof held.id === 'number') storing.add(held.id);
  pieces.set(held.id, piece);
  entries = withEntry(held);
  return { entry: held, keep: () => storeHeld(held, fields, above) };
}

async function storeHeld(held, fields, above) {
  const rec = await addPiece(fields, above);
  storing.delete(held.id);
  const stored = !!rec;
  const id = rec ? rec.id : typeof held.id === 'number' ? unstoredId() : held.id;
  if (id === held.id) return { entry: pieceEntry(id) || held, stored };
  // under another id: the one the storage gave, or one of the page's own
  const entry = indexRecord(rec || pieceRecord({ ...fields, id }));
  entries = entries.filter((e) => !(e.id === held.id && e.added === held.added));
  if (pieces.get(held.id) === fields.piece) pieces.delete(held.id);
  pieces.set(entry.id, fields.piece);
  entries = withEntry(entry);
  return { entry, stored };
}

// The list with an entry added (or put in place of its id's): stored pieces by id, the page's own last.
function withEntry(entry) {
  if (typeof entry.id !== 'number') return [...entries.filter((e) => e.id !== entry.id), entry];
  return [...entries.filter((e) => typeof e.id === 'number' && e.id !== entry.id), entry].sort((a, b) => a.id - b.id).concat(unstored());
}

// ---- how each piece is played -------------------------------------------------------------

/**
 * How a piece is played, as the player chose on the card: `part` (an index into its parts,
 * null for the reader's default), `hand` (the hand a one-staff part goes to: 'right' or
 * 'left'), `repeats` ('written' or 'once'), `key` (the major key it is moved to, null for
 * its own) and, for a piece from a MIDI file, `hands` (where its hands are read from: a choice
 * id of pieces/midiHands.js, 'auto' for Automatic). Kept with the piece's record, so each
 * piece has its own and they go with it.
 */
export const PIECE_CHOICES = Object.freeze({ part: null, hand: 'right', repeats: 'written', key: null, hands: 'auto' });

// The form of a "Hands from" choice; one that names a track the file lacks reads as Automatic there.
const HANDS_CHOICE = /^(auto|pair:\d+,\d+|split:(\d+|all)|key:\d+)$/;

/** A record's choices made good: each field of its kind, else the default. */
export function cleanChoices(choices) {
  const c = choices && typeof choices === 'object' ? choices : {};
  return {
    part: Number.isInteger(c.part) && c.part >= 0 ? c.part : null,
    hand: c.hand === 'left' ? 'left' : 'right',
    repeats: c.repeats === 'once' ? 'once' : 'written',
    key: typeof c.key === 'string' && Object.prototype.hasOwnProperty.call(KEYS, c.key) ? c.key : null,
    hands: typeof c.hands === 'string' && HANDS_CHOICE.test(c.hands) ? c.hands : 'auto',
  };
}

/** How the piece stored under an id is played: its choices, or the defaults. */
export function pieceChoices(id) {
  const entry = pieceEntry(id);
  return cleanChoices(entry && entry.choices);
}

/**
 * Changes how a piece is played (`change`: some of its choices) and keeps it with the piece.
 * The page holds the change at once; resolves to whether the storage took it (a piece kept
 * in this page alone holds it for the page's life).
 */
export async function choosePieceOptions(id, change) {
  const at = entries.findIndex((e) => e.id === id);
  if (at < 0) return false;
  const choices = cleanChoices({ ...pieceChoices(id), ...change });
  entries = entries.map((e) => (e.id === id ? { ...e, choices } : e));
  if (typeof id !== 'number') return false;
  const stored = await setPieceChoices(id, choices);
  return !!stored;
}

// A piece kept in this page alone: "t" and a time in base 36, one past the last so that two
// kept in one millisecond never share an id (nor its choices and runs).
let lastUnstored = 0;
function unstoredId() {
  lastUnstored = Math.max(Date.now(), lastUnstored + 1);
  return 't' + lastUnstored.toString(36);
}

const STORAGE_FAILED = 'The pieces could not be changed: the page\'s storage cannot be written. Nothing was changed.';

/** A piece's name as the player typed it, tidied; or { errors }. */
function cleanName(name) {
  const clean = String(name).replace(/[\r\n]+/g, ' ').trim();
  if (!clean) return { errors: ['A name cannot be empty'] };
  if (clean.length > PIECE_NAME_MAX) return { errors: [`A name has at most ${PIECE_NAME_MAX} characters`] };
  return { name: clean };
}

/** Gives a piece a new name; its id, and so its runs, stay. Resolves to { entry } or { errors }. */
export async function renamePieceEntry(id, name) {
  const clean = cleanName(name);
  if (clean.errors) return clean;
  const at = entries.findIndex((e) => e.id === id);
  if (at < 0) return { errors: ['There is no such piece'] };
  let entry;
  if (typeof id === 'number') {
    entry = await renamePiece(id, clean.name);
    if (!entry) return { errors: [STORAGE_FAILED] };
  } else {
    entry = { ...entries[at], name: clean.name };
  }
  entries = entries.map((e) => (e.id === id ? entry : e));
  return { entry };
}

/** Deletes a piece and then its best runs and the runs the session summaries hold. Resolves to { ok } or { errors }. */
export async function deletePieceEntry(id) {
  if (!entries.some((e) => e.id === id)) return { errors: ['There is no such piece'] };
  if (typeof id === 'number' && !(await deletePiece(id))) return { errors: [STORAGE_FAILED] };
  entries = entries.filter((e) => e.id !== id);
  pieces.delete(id);
  forgetPieceRecords(id);
  return { ok: true };
}

/** Whether a record id (a best's key, a run's level) belongs to the piece's level, in any key, hand or "Hands from" choice. */
export function isPieceRecord(recordId, id) {
  const level = pieceLevelId(id);
  const text = String(recordId);
  return text === level || ('@#~'.includes(text[level.length]) && text.startsWith(level));
}

/** Removes a deleted piece's best runs and its runs from the session summaries, here and in storage. */
export function forgetPieceRecords(id) {
  // as stored now: another page may have recorded its own since start-up
  takeStored('kvt.songs');
  const best = S.songBest || {};
  if (Object.keys(best).some((k) => isPieceRecord(k, id))) {
    S.songBest = Object.fromEntries(Object.entries(best).filter(([k]) => !isPieceRecord(k, id)));
    store('songs');
  }
  takeStored('kvt.sessions');
  let changed = false;
  for (const ses of Array.isArray(S.sessions) ? S.sessions : []) {
    if (!Array.isArray(ses.runs) || !ses.runs.some((r) => r && isPieceRecord(r.level, id))) continue;
    ses.runs = ses.runs.filter((r) => !(r && isPieceRecord(r.level, id))); // in place: the open session's summary stays its own
    changed = true;
  }
  if (changed) store('sessions');
  if (S.session && Array.isArray(S.session.songRuns)) S.session.songRuns = S.session.songRuns.filter((r) => !isPieceRecord(r.level, id));
}

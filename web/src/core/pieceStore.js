// The player's pieces as kept in the browser's IndexedDB: database "vantorel", the pieces, their list and the id counter.
//
// A piece is far too big for local storage, which holds the progress: a
// library of hundreds goes in IndexedDB. Store "pieces" holds each whole
// record { id, name, file, title, composer, about, piece, added, choices }
// (`choices`: how the player plays it, songs/userPieces.js); store
// "pieceIndex" the same record without its piece, so that the list is read at
// start-up without reading every piece; store "counters" the next piece id,
// taken in the transaction that adds the piece, so that two pages never give
// out one id and an id is never given twice. Every access is guarded: without
// IndexedDB, or when it fails, a call resolves to null (or false) and the page
// goes on with what it has in memory. Other pages of the trainer hear of each
// change on the BroadcastChannel "vantorel-pieces".

export const DB_NAME = 'vantorel';
const DB_VERSION = 1;
const PIECES = 'pieces';
const INDEX = 'pieceIndex';
const COUNTERS = 'counters';
const PIECE_COUNTER = 'piece';
export const CHANNEL_NAME = 'vantorel-pieces';

/** The fields of a stored piece record, in order; the list keeps all but `piece`. */
export const RECORD_FIELDS = Object.freeze(['id', 'name', 'file', 'title', 'composer', 'about', 'piece', 'added', 'choices']);

const text = (v, fallback = '') => (typeof v === 'string' ? v : fallback);

/** A stored piece record from its fields: every field present and of its type. */
export function pieceRecord({ id, name, file, title, composer, about, piece, added, choices }) {
  return {
    id,
    name: text(name) || text(title) || text(file) || 'Untitled piece',
    file: text(file),
    title: text(title),
    composer: text(composer),
    about: about && typeof about === 'object' ? { ...about } : {},
    piece: piece ?? null,
    added: Number.isFinite(added) ? added : Date.now(),
    choices: choices && typeof choices === 'object' && !Array.isArray(choices) ? { ...choices } : {},
  };
}

/** The list's record of a piece: the stored record without the piece. */
export function indexRecord(record) {
  const { piece, ...rest } = record;
  return rest;
}

/** Whether a record read back from the list can stand for a piece: a whole-number id and a name. */
export function isIndexRecord(r) {
  return !!r && typeof r === 'object' && Number.isInteger(r.id) && r.id > 0 && typeof r.name === 'string';
}

// ---- the database ------------------------------------------------------------------

let opening = null; // the promise of the open database (null: not yet opened, or closed for an upgrade)

const factory = () => {
  try {
    return globalThis.indexedDB || null;
  } catch {
    return null; // reading it can throw where storage is blocked
  }
};

function openDb() {
  if (opening) return opening;
  opening = new Promise((resolve) => {
    const idb = factory();
    if (!idb) return resolve(null);
    let req;
    try {
      req = idb.open(DB_NAME, DB_VERSION);
    } catch {
      return resolve(null);
    }
    req.onupgradeneeded = () => {
      const db = req.result;
      if (!db.objectStoreNames.contains(PIECES)) db.createObjectStore(PIECES, { keyPath: 'id' });
      if (!db.objectStoreNames.contains(INDEX)) db.createObjectStore(INDEX, { keyPath: 'id' });
      if (!db.objectStoreNames.contains(COUNTERS)) db.createObjectStore(COUNTERS);
    };
    req.onsuccess = () => {
      const db = req.result;
      // a newer page wants to change the database: this one steps aside and opens it again when next asked
      db.onversionchange = () => { db.close(); opening = null; };
      resolve(db);
    };
    req.onerror = () => resolve(null);
    req.onblocked = () => resolve(null);
  }).then((db) => {
    if (!db) opening = null; // the next call tries again
    return db;
  });
  return opening;
}

/**
 * Runs `work(stores)` in one transaction over the named stores; resolves to
 * what it returned once the transaction completes, or to `failed` when
 * anything fails (no database, a quota, an aborted transaction).
 */
async function transact(names, mode, work, failed = null) {
  const db = await openDb();
  if (!db) return failed;
  return new Promise((resolve) => {
    let result;
    let tx;
    try {
      tx = db.transaction(names, mode);
      const stores = Object.fromEntries(names.map((n) => [n, tx.objectStore(n)]));
      result = work(stores, tx);
    } catch {
      try { tx?.abort(); } catch { /* already ended */ }
      return resolve(failed);
    }
    tx.oncomplete = () => resolve(typeof result === 'function' ? result() : result);
    tx.onerror = () => resolve(failed);
    tx.onabort = () => resolve(failed);
  });
}

// A request's result, read once the transaction completes.
function resultOf(req) {
  let value;
  req.onsuccess = () => { value = req.result; };
  return () => value;
}

/** The list of stored pieces, oldest first; null when it cannot be read. */
export async function listPieces() {
  const list = await transact([INDEX], 'readonly', (s) => resultOf(s[INDEX].getAll()));
  if (!Array.isArray(list)) return null;
  return list.filter(isIndexRecord).sort((a, b) => a.id - b.id);
}

/** The whole stored record of a piece; null when there is none or it cannot be read. */
export async function getPiece(id) {
  const rec = await transact([PIECES], 'readonly', (s) => resultOf(s[PIECES].get(id)));
  return rec && typeof rec === 'object' && rec.piece ? rec : null;
}

// The id a piece added now takes: the counter's, and past every id the page's records name.
const idAfter = (counter, above) => Math.max(Number.isInteger(counter) ? counter : 1, above + 1);

const NOT_READ = Symbol('not read');

/**
 * The id the next piece added will take (`above` as for addPiece), read without taking it, so
 * that a piece can be shown under it while it is being stored; null when the store cannot be read.
 * Another page may take it first: addPiece's answer is the id given.
 */
export async function nextPieceId(above = 0) {
  const counter = await transact([COUNTERS], 'readonly', (s) => resultOf(s[COUNTERS].get(PIECE_COUNTER)), NOT_READ);
  return counter === NOT_READ ? null : idAfter(counter, above);
}

/**
 * Stores a new piece under the next id, one past both the counter and `above`
 * (the highest id the page knows runs to have been kept under). Resolves to
 * the stored record, or null when nothing was stored.
 */
export async function addPiece(fields, above = 0) {
  let stored = null;
  const ok = await transact([PIECES, INDEX, COUNTERS], 'readwrite', (s) => {
    const req = s[COUNTERS].get(PIECE_COUNTER);
    req.onsuccess = () => {
      const next = idAfter(req.result, above);
      stored = pieceRecord({ ...fields, id: next });
      s[COUNTERS].put(next + 1, PIECE_COUNTER);
      s[PIECES].put(stored);
      s[INDEX].put(indexRecord(stored));
    };
    return true;
  }, false);
  if (!ok || !stored) return null;
  announce();
  return stored;
}

// Changes fields of a stored piece's record, in both stores. Resolves to its list record, or null.
async function changeRecord(id, fields) {
  let changed = null;
  const ok = await transact([PIECES, INDEX], 'readwrite', (s) => {
    const req = s[PIECES].get(id);
    req.onsuccess = () => {
      if (!req.result) return;
      const rec = { ...req.result, ...fields };
      s[PIECES].put(rec);
      changed = indexRecord(rec);
      s[INDEX].put(changed);
    };
    return true;
  }, false);
  if (!ok || !changed) return null;
  announce();
  return changed;
}

/** Gives a stored piece a new name. Resolves to its list record, or null when it is not stored or nothing was written. */
export function renamePiece(id, name) {
  return changeRecord(id, { name });
}

/** Stores how a piece is played (its `choices`). Resolves to its list record, or null when nothing was written. */
export function setPieceChoices(id, choices) {
  return changeRecord(id, { choices: { ...choices } });
}

/** Deletes a stored piece. Resolves to whether the store no longer holds it. */
export async function deletePiece(id) {
  const ok = await transact([PIECES, INDEX], 'readwrite', (s) => {
    s[PIECES].delete(id);
    s[INDEX].delete(id);
    return true;
  }, false);
  if (ok) announce();
  return ok;
}

// ---- other pages -----------------------------------------------------------------------

let channel = null;

function openChannel() {
  if (channel) return channel;
  try {
    channel = typeof BroadcastChannel === 'function' ? new BroadcastChannel(CHANNEL_NAME) : null;
  } catch {
    channel = null;
  }
  return channel;
}

/** Tells the other open pages that the stored pieces changed. */
function announce() {
  try { openChannel()?.postMessage({ kind: 'pieces changed' }); } catch { /* no one to tell */ }
}

/** Calls `fn` whenever another page has changed the stored pieces. */
export function watchStoredPieces(fn) {
  const ch = openChannel();
  if (ch) ch.addEventListener('message', (e) => { if (e && e.data && e.data.kind === 'pieces changed') fn(); });
}

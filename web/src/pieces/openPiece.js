// Opening a piece file: the bytes of a .musicxml, .xml or .mxl into a piece, or one line saying why not.
//
// Limits come first, before the work they guard: the file's size, then (for .mxl) what it
// unpacks to, inflated a slice at a time and stopped as soon as it passes the limit (an archive
// can claim any size for its entries, so nothing is inflated whole on its word), then the
// piece's bars and notes (counted by the reader from the parsed tree, before the music is read).
import { Unzip, UnzipInflate } from 'fflate';
import { readMusicXml, parseXml } from './musicxml.js';
import { XmlScanner } from './xmlScan.js';

const MB = 1024 * 1024;
/** The largest file opened, and the most an .mxl may unpack to (all the entries inflated, together). */
export const FILE_LIMITS = { fileBytes: 5 * MB, unpackedBytes: 30 * MB };

// Compressed bytes handed to the inflater at a time: one slice inflates to at most about a
// thousand times its size, so the unpacked limit is overshot by a few megabytes at most.
const SLICE = 4096;

const megabytes = (n) => (Math.round((n / MB) * 10) / 10).toLocaleString('en-US');
// a size over a limit is never rounded down onto it
const sizeOver = (n) => (Math.ceil((n / MB) * 10) / 10).toLocaleString('en-US');

function isZip(bytes) {
  return bytes.length >= 4 && bytes[0] === 0x50 && bytes[1] === 0x4b && (bytes[2] === 3 || bytes[2] === 5) && (bytes[3] === 4 || bytes[3] === 6);
}

/** Text from bytes: by the byte-order mark, else the XML declaration's encoding, else UTF-8. */
export function decodeText(bytes) {
  if (bytes[0] === 0xff && bytes[1] === 0xfe) return new TextDecoder('utf-16le').decode(bytes.subarray(2));
  if (bytes[0] === 0xfe && bytes[1] === 0xff) return new TextDecoder('utf-16be').decode(bytes.subarray(2));
  if (bytes[0] === 0xef && bytes[1] === 0xbb && bytes[2] === 0xbf) return new TextDecoder('utf-8').decode(bytes.subarray(3));
  const head = String.fromCharCode(...bytes.subarray(0, 200));
  const declared = /^<\?xml[^>]*encoding\s*=\s*["']([A-Za-z0-9._-]+)["']/.exec(head);
  let decoder;
  try {
    decoder = new TextDecoder(declared && !/^utf-?16/i.test(declared[1]) ? declared[1] : 'utf-8');
  } catch {
    decoder = new TextDecoder('utf-8');
  }
  return decoder.decode(bytes);
}

const entryName = (name) => String(name).replace(/\\/g, '/').replace(/^(\.\/|\/)+/, '');

/**
 * One entry of a zip archive, inflated slice by slice while the bytes unpacked so far stay
 * within `budget`. Returns { data, size } or { error }, or { missing: true }.
 */
function inflateEntry(bytes, wanted, budget) {
  const unzip = new Unzip();
  unzip.register(UnzipInflate);
  const chunks = [];
  let size = 0;
  let found = false;
  let done = false;
  let failed = false;
  let over = false;
  unzip.onfile = (file) => {
    if (found || entryName(file.name) !== wanted) return;
    found = true;
    file.ondata = (err, chunk, final) => {
      if (over || failed) return;
      if (err) { failed = true; return; }
      size += chunk.length;
      if (size > budget) { over = true; return; }
      chunks.push(chunk);
      if (final) done = true;
    };
    file.start();
  };
  try {
    for (let at = 0; at < bytes.length && !done && !over && !failed; at += SLICE) {
      unzip.push(bytes.subarray(at, at + SLICE), at + SLICE >= bytes.length);
    }
  } catch {
    failed = true;
  }
  if (over) return { error: `it unpacks to more than the ${megabytes(FILE_LIMITS.unpackedBytes)} MB a piece may take` };
  if (!found) return failed ? { error: 'the compressed file is damaged or incomplete' } : { missing: true };
  if (failed || !done) return { error: 'the compressed file is damaged or incomplete' };
  const data = new Uint8Array(size);
  let at = 0;
  for (const c of chunks) { data.set(c, at); at += c.length; }
  return { data, size };
}

const u16 = (b, i) => b[i] | (b[i + 1] << 8);
const u32 = (b, i) => (u16(b, i) | (u16(b, i + 2) << 16)) >>> 0;

let crcTable = null;
function crc32(data) {
  if (!crcTable) {
    crcTable = new Int32Array(256);
    for (let n = 0; n < 256; n++) {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
      crcTable[n] = c;
    }
  }
  let c = -1;
  for (let i = 0; i < data.length; i++) c = crcTable[(c ^ data[i]) & 255] ^ (c >>> 8);
  return (c ^ -1) >>> 0;
}

/**
 * The archive's directory: each entry's name and checksum, or null when it has none whole (an
 * archive ends with the directory's end record, after at most a 64 KB comment; one cut short
 * does not). It tells a score that is missing from one whose entry or data is damaged.
 */
function directory(bytes) {
  let end = -1;
  for (let i = bytes.length - 22; i >= 0 && i >= bytes.length - 22 - 65535; i--) {
    if (u32(bytes, i) === 0x06054b50) { end = i; break; }
  }
  if (end < 0) return null;
  const entries = new Map();
  let at = u32(bytes, end + 16);
  for (let k = u16(bytes, end + 10); k > 0 && at + 46 <= end && u32(bytes, at) === 0x02014b50; k--) {
    const nameLength = u16(bytes, at + 28);
    const name = entryName(new TextDecoder().decode(bytes.subarray(at + 46, at + 46 + nameLength)));
    if (!entries.has(name)) entries.set(name, { crc: u32(bytes, at + 16) });
    at += 46 + nameLength + u16(bytes, at + 30) + u16(bytes, at + 32);
  }
  return entries;
}

// An entry inflated whole and as the directory says (its checksum), or the reason it is not.
function checked(entry, listed, name) {
  if (entry.error || entry.missing) return entry;
  const listing = listed.get(name);
  return listing && crc32(entry.data) !== listing.crc ? { error: 'the compressed file is damaged or incomplete' } : entry;
}

/** The score inside an .mxl: META-INF/container.xml names it. Returns { text } or { error }. */
function unpackScore(bytes, Parser) {
  const damaged = { error: 'the compressed file is damaged or incomplete' };
  const listed = directory(bytes);
  if (!listed) return damaged;
  let budget = FILE_LIMITS.unpackedBytes;
  const container = checked(inflateEntry(bytes, 'META-INF/container.xml', budget), listed, 'META-INF/container.xml');
  if (container.error) return container;
  if (container.missing) return listed.has('META-INF/container.xml') ? damaged : { error: 'it has no META-INF/container.xml to name its score' };
  budget -= container.size;
  const parsed = parseXml(decodeText(container.data), Parser);
  if (parsed.error) return { error: 'its META-INF/container.xml is damaged' };
  const rootfiles = [...parsed.doc.getElementsByTagName('rootfile')].filter((r) => r.getAttribute('full-path'));
  const root = rootfiles.find((r) => !r.getAttribute('media-type') || /musicxml/.test(r.getAttribute('media-type'))) || rootfiles[0];
  if (!root) return { error: 'its META-INF/container.xml names no score' };
  const path = entryName(root.getAttribute('full-path'));
  const score = checked(inflateEntry(bytes, path, budget), listed, path);
  if (score.error) return score;
  if (score.missing) return listed.has(path) ? damaged : { error: `its container names “${path}”, which is not in the file` };
  return { text: decodeText(score.data) };
}

function readBytes(bytes, Parser) {
  if (bytes.length > FILE_LIMITS.fileBytes) {
    return { error: `it is ${sizeOver(bytes.length)} MB, more than the ${megabytes(FILE_LIMITS.fileBytes)} MB a piece may be` };
  }
  if (!bytes.length) return { error: 'it is empty' };
  let text;
  if (isZip(bytes)) {
    const unpacked = unpackScore(bytes, Parser);
    if (unpacked.error) return unpacked;
    text = unpacked.text;
  } else {
    text = decodeText(bytes);
  }
  return readMusicXml(text, { DOMParser: Parser });
}

/**
 * Opens a piece file: `bytes` its contents, `name` what the player calls it (named in the
 * message). Compressed or not is told by the bytes, not the name. `DOMParser`: as for
 * readMusicXml. Returns `{ piece }` or `{ error: 'Could not open “{name}”: {reason}.' }`;
 * never throws.
 */
export function readPieceFile(name, bytes, { DOMParser: Parser = XmlScanner } = {}) {
  let result;
  try {
    result = bytes instanceof Uint8Array ? readBytes(bytes, Parser) : { error: 'it could not be read' };
  } catch {
    result = { error: 'it could not be read' };
  }
  return result.error ? { error: `Could not open “${name}”: ${result.error}.` } : { piece: result.piece };
}

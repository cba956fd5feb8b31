// Opening a piece file: the bytes of a .musicxml, .xml or .mxl into a piece, or one line saying why not.
//
// Limits come first, before the work they guard: the file's size, then (for .mxl) what it
// unpacks to, inflated a slice at a time and stopped as soon as it passes the limit (an archive
// can claim any size for its entries, so nothing is inflated whole on its word), then the
// piece's bars and notes (counted by the reader from the parsed tree, before the music is read).
import { Unzip, UnzipInflate } from 'fflate';
import { readMusicXml, parseXml } from './musicxml.js';

const MB = 1024 * 1024;
/** The largest file opened, and the most an .mxl may unpack to (all the entries inflated, together). */
export const FILE_LIMITS = { fileBytes: 5 * MB, unpackedBytes: 30 * MB };

// Compressed bytes handed to the inflater at a time: one slice inflates to at most about a
// thousand times its size, so the unpacked limit is overshot by a few megabytes at most.
const SLICE = 4096;

const megabytes = (n) => (Math.round((n / MB) * 10) / 10).toLocaleString('en-US');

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

/** The score inside an .mxl: META-INF/container.xml names it. Returns { text } or { error }. */
function unpackScore(bytes, Parser) {
  let budget = FILE_LIMITS.unpackedBytes;
  const container = inflateEntry(bytes, 'META-INF/container.xml', budget);
  if (container.error) return container;
  if (container.missing) return { error: 'it has no META-INF/container.xml to name its score' };
  budget -= container.size;
  const parsed = parseXml(decodeText(container.data), Parser);
  if (parsed.error) return { error: 'its META-INF/container.xml is damaged' };
  const rootfiles = [...parsed.doc.getElementsByTagName('rootfile')].filter((r) => r.getAttribute('full-path'));
  const root = rootfiles.find((r) => !r.getAttribute('media-type') || /musicxml/.test(r.getAttribute('media-type'))) || rootfiles[0];
  if (!root) return { error: 'its META-INF/container.xml names no score' };
  const path = entryName(root.getAttribute('full-path'));
  const score = inflateEntry(bytes, path, budget);
  if (score.error) return score;
  if (score.missing) return { error: `its container names “${path}”, which is not in the file` };
  return { text: decodeText(score.data) };
}

function readBytes(bytes, Parser) {
  if (bytes.length > FILE_LIMITS.fileBytes) {
    return { error: `it is ${megabytes(bytes.length)} MB, more than the ${megabytes(FILE_LIMITS.fileBytes)} MB a piece may be` };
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
 * message). Compressed or not is told by the bytes, not the name. Returns `{ piece }` or
 * `{ error: 'Could not open “{name}”: {reason}.' }`; never throws.
 */
export function readPieceFile(name, bytes, { DOMParser: Parser = globalThis.DOMParser } = {}) {
  let result;
  try {
    result = bytes instanceof Uint8Array ? readBytes(bytes, Parser) : { error: 'it could not be read' };
  } catch {
    result = { error: 'it could not be read' };
  }
  return result.error ? { error: `Could not open “${name}”: ${result.error}.` } : { piece: result.piece };
}

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { zipSync, unzipSync, strToU8, strFromU8 } from 'fflate';
import { readPieceFile, FILE_LIMITS } from '../../src/pieces/openPiece.js';
import { DOMParser, FIXTURES, fixtureText, score, note } from './piece-kit.js';

const open = (name, bytes) => readPieceFile(name, bytes);
const CONTAINER = (path) => `<?xml version="1.0" encoding="UTF-8"?><container><rootfiles><rootfile full-path="${path}" media-type="application/vnd.recordare.musicxml+xml"/></rootfiles></container>`;
const mxl = (files, level = 6) => zipSync(Object.fromEntries(Object.entries(files).map(([k, v]) => [k, [typeof v === 'string' ? strToU8(v) : v, { level }]])));
const SHARED = join(FIXTURES, 'shared');

test('the real scores open without error, with their bars and every pitched note of each part, xmldom agreeing', () => {
  const bars = {
    'brahms-wiegenlied-op49-4.mxl': 19,
    'clara-schumann-der-mond-op13-4.mxl': 33,
    'hensel-schwanenlied-op1-1.mxl': 54,
    'mendelssohn-volkslied-op63-5.mxl': 25,
    'schubert-an-die-musik-d547.mxl': 23,
    'schubert-die-nebensonnen-d911-23.mxl': 33,
  };
  const files = readdirSync(SHARED).filter((f) => f.endsWith('.mxl'));
  assert.deepEqual(files.sort(), Object.keys(bars).sort());
  for (const file of files) {
    const bytes = new Uint8Array(readFileSync(join(SHARED, file)));
    const { piece, error } = open(file, bytes);
    assert.equal(error, undefined, file);
    assert.ok(piece.title && piece.composer, `${file}: title and composer`);
    // counted apart from the reader: each part's notes with a pitch, cue notes aside
    const xml = Object.entries(unzipSync(bytes)).find(([k]) => !k.startsWith('META-INF'))[1];
    const partTexts = strFromU8(xml).split(/<part id=/).slice(1);
    const counts = partTexts.map((t) => (t.match(/<note[\s>][\s\S]*?<\/note>/g) || []).filter((n) => n.includes('<pitch>') && !n.includes('<cue')).length);
    assert.deepEqual(piece.parts.map((p) => p.noteCount), counts.filter((c) => c > 0), file);
    for (const p of piece.parts) assert.equal(p.measures.length, bars[file], `${file} ${p.name}`);
    assert.ok(piece.parts.some((p) => p.staves === 2), `${file}: a piano part on two staves`);
    assert.deepEqual(readPieceFile(file, bytes, { DOMParser }), { piece }, `${file}: read through xmldom's DOM`);
  }
});

test('an .mxl opens through its container, wherever it puts the score; stored entries too', () => {
  const text = fixtureText('two-voices.musicxml');
  const plain = open('two-voices.musicxml', strToU8(text));
  const cases = [
    ['deflated, at the top', mxl({ 'META-INF/container.xml': CONTAINER('score.musicxml'), 'score.musicxml': text })],
    ['in a folder, container last', mxl({ 'music/score.xml': text, 'META-INF/container.xml': CONTAINER('music/score.xml') })],
    ['stored', mxl({ 'META-INF/container.xml': CONTAINER('score.xml'), 'score.xml': text }, 0)],
    ['with other rootfiles after it', mxl({
      'META-INF/container.xml': CONTAINER('a.xml').replace('</rootfiles>', '<rootfile full-path="b.pdf" media-type="application/pdf"/></rootfiles>'),
      'a.xml': text, 'b.pdf': 'not a score',
    })],
  ];
  for (const [what, bytes] of cases) assert.deepEqual(open('piece.mxl', bytes), plain, what);
  // the bytes tell what a file is, not its name
  assert.deepEqual(open('piece.mxl', strToU8(text)), plain, 'plain text named .mxl');
});

test('text in UTF-16 or a declared single-byte encoding is read as such', () => {
  const text = score([note('C5', 4)], { title: 'Für Élise' });
  const utf16 = new Uint8Array(2 + text.length * 2);
  utf16.set([0xff, 0xfe]);
  for (let i = 0; i < text.length; i++) { utf16[2 + 2 * i] = text.charCodeAt(i) & 255; utf16[3 + 2 * i] = text.charCodeAt(i) >> 8; }
  assert.equal(open('a.xml', utf16).piece.title, 'Für Élise');
  const latin = text.replace('encoding="UTF-8"', 'encoding="ISO-8859-1"');
  assert.equal(open('b.xml', Uint8Array.from(latin, (c) => c.charCodeAt(0))).piece.title, 'Für Élise');
});

test('bad files: one line naming the file and why', () => {
  const good = fixtureText('two-voices.musicxml');
  const packed = mxl({ 'META-INF/container.xml': CONTAINER('score.xml'), 'score.xml': good });
  const damage = (from, to) => {
    const copy = packed.slice();
    for (let i = from; i < to; i++) copy[i] ^= 0x5a;
    return copy;
  };
  const laughs = '<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol2 "&lol;&lol;&lol;&lol;&lol;">]><score-partwise>&lol2;</score-partwise>';
  const cases = [
    ['notes.txt', strToU8('not a score at all'), 'it is not well-formed XML'],
    ['empty.musicxml', new Uint8Array(0), 'it is empty'],
    ['cut.mxl', packed.subarray(0, Math.floor(packed.length / 2)), 'the compressed file is damaged or incomplete'],
    ['cut-early.mxl', packed.subarray(0, 40), 'the compressed file is damaged or incomplete'],
    ['damaged-entry.mxl', damage(200, 260), 'the compressed file is damaged or incomplete'],
    // still inflates, to other bytes than were packed: the checksum tells
    ['damaged-data.mxl', damage(300, 308), 'the compressed file is damaged or incomplete'],
    ['damaged-more.mxl', damage(900, 908), 'the compressed file is damaged or incomplete'],
    ['bare.mxl', mxl({ 'score.xml': good }), 'it has no META-INF/container.xml to name its score'],
    ['lost.mxl', mxl({ 'META-INF/container.xml': CONTAINER('lost.xml'), 'score.xml': good }), 'its container names “lost.xml”, which is not in the file'],
    ['nameless.mxl', mxl({ 'META-INF/container.xml': '<container><rootfiles/></container>', 'score.xml': good }), 'its META-INF/container.xml names no score'],
    ['broken.mxl', mxl({ 'META-INF/container.xml': '<container><rootfiles>', 'score.xml': good }), 'its META-INF/container.xml is damaged'],
    ['laughs.musicxml', strToU8(laughs), 'it declares entities in its DOCTYPE, which are never expanded'],
    ['laughs.mxl', mxl({ 'META-INF/container.xml': CONTAINER('s.xml'), 's.xml': laughs }), 'it declares entities in its DOCTYPE, which are never expanded'],
    ['rests.musicxml', strToU8(score(['<note><rest/><duration>4</duration><voice>1</voice></note>'])), 'there are no notes to play in it'],
  ];
  for (const [name, bytes, reason] of cases) {
    assert.deepEqual(open(name, bytes), { error: `Could not open “${name}”: ${reason}.` }, name);
  }
  assert.deepEqual(readPieceFile('x.xml', 'not bytes'), { error: 'Could not open “x.xml”: it could not be read.' });
});

test('size limits: a file over 5 MB, an .mxl that unpacks past 30 MB, stopped without unpacking it whole', () => {
  const big = new Uint8Array(FILE_LIMITS.fileBytes + 1).fill(32);
  assert.deepEqual(open('big.musicxml', big), { error: 'Could not open “big.musicxml”: it is 5.1 MB, more than the 5 MB a piece may be.' });
  const bigger = new Uint8Array(6.3 * 1024 * 1024).fill(32);
  assert.match(open('bigger.musicxml', bigger).error, /it is 6\.3 MB, more than the 5 MB/);
  // 40 MB of spaces squeeze into a few tens of kilobytes
  const spaces = new Uint8Array(40 * 1024 * 1024).fill(32);
  spaces.set(strToU8(score([note('C5', 4)])));
  const bomb = mxl({ 'META-INF/container.xml': CONTAINER('score.xml'), 'score.xml': spaces }, 9);
  assert.ok(bomb.length < FILE_LIMITS.fileBytes);
  assert.deepEqual(open('bomb.mxl', bomb), { error: 'Could not open “bomb.mxl”: it unpacks to more than the 30 MB a piece may take.' });
  // within the limit the same kind of file opens (trailing spaces after the score are no harm)
  const fine = mxl({ 'META-INF/container.xml': CONTAINER('score.xml'), 'score.xml': spaces.subarray(0, 20 * 1024 * 1024) }, 9);
  assert.ok(open('fine.mxl', fine).piece);
});

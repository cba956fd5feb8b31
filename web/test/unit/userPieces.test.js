import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installStorage } from './fake-dom.js';

const stored = installStorage();
const { S, loadStored } = await import('../../src/core/state.js');
const { LEVELS, buildSongLevels, pieceLevelId, pieceIdOf, PIECE_VERSION } = await import('../../src/core/levels.js');
const { pieceRecord, indexRecord, isIndexRecord, RECORD_FIELDS } = await import('../../src/core/pieceStore.js');
const {
  pieceLine, isPieceRecord, forgetPieceRecords, keepPiece, pieceEntries, renamePieceEntry,
  deletePieceEntry, cachedPiece, couldNotOpen, pieceChoices, choosePieceOptions, cleanChoices, PIECE_CHOICES,
} = await import('../../src/songs/userPieces.js');
const { keyName, pieceAbout } = await import('../../src/pieces/pieceAbout.js');
const { acceptList, readerFor, refusal, MAX_PIECE_FILE_BYTES } = await import('../../src/app/pieceReaders.js');

// A piece as the reader gives it, cut down to what the card reads: one part, its bars.
function piece({ title = 'Air', composer = 'A. Writer', staves = 2, measures = 3, pickup = false, fifths = 0, mode = 'major', bpm = null } = {}) {
  const ms = Array.from({ length: measures }, (_, i) => ({
    index: i, number: String(pickup ? i : i + 1), implicit: pickup && i === 0,
    time: { beats: 3, beatType: 4, changed: i === 0 }, key: { fifths, mode, changed: i === 0 },
    tempos: i === 0 && bpm ? [{ at: 0, bpm }] : [], notes: [],
  }));
  return { source: 'musicxml', title, composer, parts: [{ id: 'P1', name: 'Piano', staves, noteCount: 0, measures: ms }] };
}

test('a stored record has every field, of its type, in order; the list keeps all but the piece', () => {
  const rec = pieceRecord({ id: 3, file: 'air.mxl', title: 'Air', composer: 'A. Writer', about: { bars: 3 }, piece: { parts: [] }, added: 17 });
  assert.deepEqual(Object.keys(rec), RECORD_FIELDS);
  assert.deepEqual(rec, { id: 3, name: 'Air', file: 'air.mxl', title: 'Air', composer: 'A. Writer', about: { bars: 3 }, piece: { parts: [] }, added: 17, choices: {} });
  assert.deepEqual(indexRecord(rec), { id: 3, name: 'Air', file: 'air.mxl', title: 'Air', composer: 'A. Writer', about: { bars: 3 }, added: 17, choices: {} });
  // a name from what there is: the title, else the file; fields of the wrong type made good
  assert.equal(pieceRecord({ id: 1, file: 'x.xml' }).name, 'x.xml');
  assert.equal(pieceRecord({ id: 1 }).name, 'Untitled piece');
  const bare = pieceRecord({ id: 1, title: 7, composer: null, about: 'x', added: NaN });
  assert.deepEqual([bare.title, bare.composer, bare.about, bare.piece], ['', '', {}, null]);
  assert.ok(Number.isFinite(bare.added));
  for (const [r, ok] of [[{ id: 1, name: 'a' }, true], [{ id: 0, name: 'a' }, false], [{ id: '1', name: 'a' }, false],
    [{ id: 1.5, name: 'a' }, false], [{ id: 2 }, false], [null, false]]) {
    assert.equal(isIndexRecord(r), ok, JSON.stringify(r));
  }
});

test('piece level ids: "p:" and the stored id; nothing else reads as one', () => {
  assert.equal(pieceLevelId(12), 'p:12');
  const cases = { 'p:1': 1, 'p:12': 12, 'p:tk3x': 'tk3x', 'p:0': null, 'p:01': null, 'p:': null, 'p:1@Eb': null, 'p:1#left': null,
    's:weir:easy': null, 'p:-1': null, 'P:1': null, 'p:t': null };
  for (const [id, want] of Object.entries(cases)) assert.equal(pieceIdOf(id), want, id);

  const chart = { id: 'c', title: 'Chart', versions: { easy: { name: 'Easy' } } };
  const levels = buildSongLevels([chart], [{ id: 1, name: 'Air' }, { id: 4, name: 'Gigue' }]);
  assert.deepEqual(levels.map((l) => [l.id, l.name, l.pieceId ?? null]), [['s:c:easy', 'Chart — Easy', null], ['p:1', 'Air', 1], ['p:4', 'Gigue', 4]]);
  assert.equal(levels[1].v, PIECE_VERSION);
  assert.equal(levels[1].song, undefined, 'a piece level is no chart');
  assert.equal(LEVELS.song, levels);
});

test('the card\'s line about a piece: name, composer, key, meter, tempo and bars', () => {
  const keys = [[{ fifths: 0, mode: 'major' }, 'C major'], [{ fifths: -3, mode: 'major' }, 'E♭ major'], [{ fifths: 4, mode: 'minor' }, 'C♯ minor'],
    [{ fifths: -7, mode: 'major' }, 'C♭ major'], [{ fifths: 7, mode: 'minor' }, 'A♯ minor'], [{ fifths: 1 }, 'G major'], [{ fifths: 8 }, ''], [null, '']];
  for (const [key, name] of keys) assert.equal(keyName(key), name, JSON.stringify(key));

  assert.deepEqual(pieceAbout(piece({ fifths: -1, bpm: 72.4 })), { key: 'F major', meter: '3/4', bpm: 72, bars: 3, parts: 1 });
  assert.equal(pieceAbout(piece({ pickup: true, measures: 5 })).bars, 4, 'a pickup is no bar of its own');
  assert.equal(pieceAbout(piece()).bpm, 100, 'a piece without a tempo plays at 100');
  const marked = (pickup, at) => {
    const p = piece({ pickup, measures: 4 });
    p.parts[0].measures[at].tempos = [{ at: 0, bpm: 63 }];
    return pieceAbout(p).bpm;
  };
  assert.deepEqual([marked(false, 0), marked(true, 0), marked(true, 1), marked(false, 1), marked(true, 2)], [63, 63, 63, 100, 100],
    'the tempo at the start: in the first bar, or a pickup and the bar after it');
  // the part with two staves speaks for the piece, as it is the part played
  const voiceAndPiano = piece({ measures: 2 });
  voiceAndPiano.parts.unshift({ ...piece({ staves: 1, measures: 2, fifths: 2 }).parts[0], id: 'P0' });
  voiceAndPiano.parts[1] = { ...piece({ measures: 2, fifths: -2 }).parts[0] };
  assert.deepEqual(pieceAbout(voiceAndPiano), { key: 'B♭ major', meter: '3/4', bpm: 100, bars: 2, parts: 2 });
  // with no part on two staves, the one named for a keyboard
  const voiceAndKeys = piece({ staves: 1, measures: 2 });
  voiceAndKeys.parts[0].name = 'Voice';
  voiceAndKeys.parts.push({ ...piece({ staves: 1, measures: 2, fifths: 3 }).parts[0], id: 'P2', name: 'Harpsichord' });
  assert.equal(pieceAbout(voiceAndKeys).key, 'A major');
  assert.deepEqual(pieceAbout({ parts: [] }), { key: '', meter: '', bpm: 100, bars: 0, parts: 0 });

  const entry = { name: 'Air', composer: 'A. Writer', about: pieceAbout(piece({ bpm: 96 })) };
  assert.equal(pieceLine(entry), 'Air · A. Writer · C major · 3/4 · 96 bpm · 3 bars');
  assert.equal(pieceLine({ name: 'Air', composer: '', about: {} }), 'Air');
  assert.equal(couldNotOpen('a.xml', 'it is not XML.'), 'Could not open “a.xml”: it is not XML.');
});

test('the readers by ending: the chooser\'s list, case aside; a file over 5 MB is refused before it is read', () => {
  assert.equal(acceptList(), '.musicxml,.xml,.mxl,.mid,.midi');
  for (const [name, reads] of [['a.musicxml', true], ['A.MXL', true], ['b.Xml', true], ['c.xml.txt', false], ['mxl', false], ['d.mid', true], ['E.MIDI', true]]) {
    assert.equal(!!readerFor(name), reads, name);
  }
  assert.equal(refusal('a.mxl', MAX_PIECE_FILE_BYTES), null);
  assert.equal(refusal('a.mxl', MAX_PIECE_FILE_BYTES + 1), 'Could not open “a.mxl”: it is 5.1 MB, more than the 5 MB a piece may be.');
  assert.equal(refusal('song.txt', 10), 'Could not open “song.txt”: a piece is opened from a .musicxml, .xml, .mxl, .mid or .midi file.');
  const midi = [{ endings: ['.mid', '.midi'], read: () => null }];
  assert.equal(acceptList(midi), '.mid,.midi');
  assert.equal(refusal('a.xml', 1, midi), 'Could not open “a.xml”: a piece is opened from a .mid or .midi file.');
});

test('a deleted piece takes its best runs, in every key, hand and "Hands from" choice, and its runs in the summaries; nothing else', () => {
  for (const [id, yes] of [['p:3', true], ['p:3#right', true], ['p:3@Eb', true], ['p:3@Eb#left', true], ['p:3~key:60', true], ['p:3~pair:1,2@Eb#left', true], ['p:31', false], ['p:31~key:60', false], ['p:3x', false], ['s:p:3', false]]) {
    assert.equal(isPieceRecord(id, 3), yes, id);
  }
  stored.clear();
  stored.set('kvt.songs', JSON.stringify({ 'p:3': 0.9, 'p:3#left': 0.5, 'p:3~key:60': 0.8, 'p:31': 0.7, 's:weir:easy': 0.6 }));
  stored.set('kvt.sessions', JSON.stringify([
    { date: '2024-01-01', n: 0, runs: [{ level: 'p:3', acc: 0.9 }, { level: 'p:31', acc: 0.7 }] },
    { date: '2024-01-02', n: 2, runs: [{ level: 's:weir:easy', acc: 0.6 }] },
  ]));
  loadStored();
  S.session = { songRuns: [{ level: 'p:3', acc: 1 }, { level: 's:weir:easy', acc: 0.5 }] };
  forgetPieceRecords(3);
  assert.deepEqual(JSON.parse(stored.get('kvt.songs')), { 'p:31': 0.7, 's:weir:easy': 0.6 });
  assert.deepEqual(JSON.parse(stored.get('kvt.sessions')).map((s) => s.runs), [[{ level: 'p:31', acc: 0.7 }], [{ level: 's:weir:easy', acc: 0.6 }]]);
  assert.deepEqual(S.session.songRuns, [{ level: 's:weir:easy', acc: 0.5 }]);
});

test('without a storage for pieces a piece is kept for the page alone, and can be renamed and deleted there', async () => {
  stored.clear();
  loadStored();
  const air = piece({ title: '  ', bpm: 80 });
  const { entry, stored: kept } = await keepPiece({ file: 'Air on a String.musicxml', piece: air, about: pieceAbout(air) });
  assert.equal(kept, false);
  assert.match(String(entry.id), /^t[0-9a-z]+$/);
  assert.equal(pieceIdOf(pieceLevelId(entry.id)), entry.id);
  assert.equal(entry.name, 'Air on a String', 'a piece without a title is named by its file');
  assert.equal(entry.piece, undefined);
  assert.equal(cachedPiece(entry.id), air);
  assert.deepEqual(pieceEntries(), [entry]);
  assert.deepEqual(await renamePieceEntry(entry.id, ' \n '), { errors: ['A name cannot be empty'] });
  assert.deepEqual(await renamePieceEntry(entry.id, 'x'.repeat(121)), { errors: ['A name has at most 120 characters'] });
  assert.equal((await renamePieceEntry(entry.id, 'Air\nin D')).entry.name, 'Air in D');
  assert.deepEqual(await deletePieceEntry(entry.id), { ok: true });
  assert.deepEqual(pieceEntries(), []);
  assert.equal(cachedPiece(entry.id), null);
  assert.deepEqual(await deletePieceEntry(entry.id), { errors: ['There is no such piece'] });
});

test('how a piece is played: each piece its own choices, made good, kept through a rename', async () => {
  const a = (await keepPiece({ file: 'a.xml', piece: piece({ title: 'A' }), about: {} })).entry;
  const b = (await keepPiece({ file: 'b.xml', piece: piece({ title: 'B' }), about: {} })).entry;
  assert.deepEqual(pieceChoices(a.id), PIECE_CHOICES);
  await choosePieceOptions(a.id, { part: 1, repeats: 'once' });
  await choosePieceOptions(a.id, { hand: 'left', key: 'Eb' });
  await choosePieceOptions(a.id, { hands: 'key:55' });
  assert.deepEqual(pieceChoices(a.id), { part: 1, hand: 'left', repeats: 'once', key: 'Eb', hands: 'key:55' });
  assert.deepEqual(pieceChoices(b.id), PIECE_CHOICES, 'a choice is never another piece\'s');
  await renamePieceEntry(a.id, 'A again');
  assert.equal(pieceChoices(a.id).key, 'Eb');
  assert.equal(await choosePieceOptions('t-none', { key: 'D' }), false);
  // what a record holds, made good field by field
  for (const [given, want] of [
    [null, PIECE_CHOICES],
    [{ part: -1, hand: 'both', repeats: 'twice', key: 'H', hands: 'both' }, PIECE_CHOICES],
    [{ part: 2.5, key: 7, hands: 60 }, PIECE_CHOICES],
    [{ hands: 'key:' }, PIECE_CHOICES],
    [{ part: 0, hand: 'left', repeats: 'once', key: 'F#', hands: 'pair:2,1' }, { part: 0, hand: 'left', repeats: 'once', key: 'F#', hands: 'pair:2,1' }],
    [{ hands: 'split:all' }, { ...PIECE_CHOICES, hands: 'split:all' }],
  ]) assert.deepEqual(cleanChoices(given), want, JSON.stringify(given));
  await deletePieceEntry(a.id);
  await deletePieceEntry(b.id);
});

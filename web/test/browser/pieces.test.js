// Opening pieces in the built page: through the file chooser and by a drop, kept in IndexedDB across a reload,
// listed, renamed and deleted in "Your songs", refused with one line when the file is bad, seen by a second page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { zipSync, strToU8 } from 'fflate';
import { startSession, screenshot } from './harness.js';
import { openSongPage, pauseClock, runToBeat, strike, storedPieces } from './song-kit.js';

const fixtures = join(dirname(fileURLToPath(import.meta.url)), '..', 'fixtures', 'pieces');
const MINUET = join(fixtures, 'small-minuet.musicxml');
const MINUET_TEXT = readFileSync(MINUET, 'utf8');
const MINUET_LINE = 'Small Minuet · Anna Testa · G major · 3/4 · 96 bpm · 4 bars';

let t;
before(async () => { t = await startSession(); });
after(async () => { await t.close(); });

const faults = (page) => page.errors.filter((e) => !/Failed to load resource/.test(String(e))).map(String);

/** The page in Songs mode on the first built-in chart, the first-run card gone. */
async function openSongs(options = {}) {
  const page = await t.open({ ...options, storage: { 'kvt.mode': '"song"', 'kvt.settings': { sound: false }, 'kvt.song': { metronome: false }, ...options.storage } });
  await page.evaluate(() => document.getElementById('overlay')?.remove());
  return page;
}

/** The "Your pieces" heading of the level menu: its options' values and texts. */
const pieceOptions = (page) => page.$$eval('#levelSelect optgroup[label="Your pieces"] option', (os) => os.map((o) => [o.value, o.textContent]));

/** A file dropped on an element of the page, as a file manager drops it. */
const dropFile = (page, selector, name, text) => page.evaluate(([selector, name, text]) => {
  const dt = new DataTransfer();
  dt.items.add(new File([text], name));
  const target = document.querySelector(selector);
  for (const type of ['dragenter', 'dragover', 'drop']) {
    target.dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true }));
  }
}, [selector, name, text]);

/** The line an opening ends with, said once the storage has answered (the piece is shown before that). */
const openedLine = (page, selector) => page.waitForFunction((sel) => /^Opened /.test(document.querySelector(sel).textContent), selector)
  .then(() => page.textContent(selector));

const waitForPiece = (page, id) => page.waitForFunction((id) => window.S.level && window.S.level.id === id && window.SONG.comp, id);

test('a piece opened through the chooser loads at once, joins "Your pieces" and is kept across a reload', async () => {
  const page = await openSongs({ width: 1400, height: 900 });
  assert.equal(await page.getAttribute('#songFile', 'accept'), '.musicxml,.xml,.mxl,.mid,.midi');
  assert.equal(await page.isHidden('#songPiece'), true, 'a chart has no piece line');
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#btnSongOpen')]);
  await chooser.setFiles(MINUET);
  await waitForPiece(page, 'p:1');
  assert.deepEqual(await pieceOptions(page), [['p:1', 'Small Minuet · best 0%']]);
  assert.equal(await page.inputValue('#levelSelect'), 'p:1');
  assert.equal(await page.textContent('#songPiece'), MINUET_LINE);
  assert.equal(await openedLine(page, '#feedback'), 'Opened “Small Minuet”: it is kept under Your pieces.');

  const stored = await storedPieces(page);
  assert.equal(stored.next, 2);
  assert.equal(stored.pieces.length, 1);
  const [rec] = stored.pieces;
  assert.deepEqual(Object.keys(rec).sort(), ['about', 'added', 'choices', 'composer', 'file', 'id', 'name', 'piece', 'title']);
  assert.deepEqual({ ...rec, piece: undefined, added: undefined }, {
    id: 1, name: 'Small Minuet', file: 'small-minuet.musicxml', title: 'Small Minuet', composer: 'Anna Testa',
    about: { key: 'G major', meter: '3/4', bpm: 96, bars: 4, parts: 1 }, piece: undefined, added: undefined, choices: {},
  });
  assert.equal(rec.piece.title, 'Small Minuet');
  assert.ok(Math.abs(rec.added - Date.now()) < 60000);
  const { piece, ...listed } = rec;
  assert.deepEqual(stored.list, [listed], 'the list holds the record without its piece');
  await screenshot(page, 'piece-song-card');

  // a reload opens on the piece again, read back from the storage
  await page.reload();
  await page.waitForFunction(() => window.S !== undefined);
  await page.evaluate(() => document.getElementById('overlay')?.remove());
  await waitForPiece(page, 'p:1');
  assert.deepEqual(await pieceOptions(page), [['p:1', 'Small Minuet · best 0%']]);
  assert.equal(await page.textContent('#songPiece'), MINUET_LINE);

  // the same file opened again is a second piece, under an id of its own
  await page.setInputFiles('#songFile', MINUET);
  await waitForPiece(page, 'p:2');
  assert.deepEqual((await pieceOptions(page)).map((o) => o[0]), ['p:1', 'p:2']);
  assert.deepEqual(faults(page), []);
});

test('a score dropped anywhere on the page opens as a piece, from another mode too; a text chart dropped on the chart box stays a chart', async () => {
  const page = await t.open({ storage: { 'kvt.settings': { sound: false } } });
  await page.click('#btnStart');
  assert.equal(await page.evaluate(() => window.S.mode), 'read');
  await dropFile(page, '#staffWrap', 'Minuet.MusicXML', MINUET_TEXT);
  await waitForPiece(page, 'p:1');
  assert.equal(await page.evaluate(() => window.S.mode), 'song');
  assert.equal(await page.evaluate(() => localStorage.getItem('kvt.mode')), '"song"');
  assert.deepEqual(await pieceOptions(page), [['p:1', 'Small Minuet · best 0%']]);

  await page.click('#btnUserSongs');
  await dropFile(page, '#userChartText', 'waltz.txt', 'Title: Dropped Waltz\nKey: G\nTempo: 120\nBeats per bar: 3\n[A]\nG | C | D | G\n');
  await page.waitForFunction(() => document.getElementById('userChartText').value.startsWith('Title: Dropped Waltz'));
  assert.match(await page.textContent('#userChartCheck'), /^Ready to store: Dropped Waltz/);
  assert.equal((await storedPieces(page)).pieces.length, 1, 'a chart is not a piece');
  // a score dropped on the chart box is a piece all the same; the dialog says so
  await dropFile(page, '#userChartText', 'again.xml', MINUET_TEXT);
  await waitForPiece(page, 'p:2');
  assert.equal(await openedLine(page, '#userChartCheck'), 'Opened “Small Minuet”: it is kept under Your pieces.');
  assert.match(await page.inputValue('#userChartText'), /^Title: Dropped Waltz/, 'the chart in the box stays');
  assert.deepEqual(await page.$$eval('#userPieceList .userTitle', (els) => els.map((e) => e.value)), ['Small Minuet', 'Small Minuet']);
  assert.deepEqual(faults(page), []);
});

test('"Your songs" lists the pieces; rename keeps the id, delete asks and takes the runs and best runs with it', async () => {
  const context = await t.browser.newContext({ viewport: { width: 1280, height: 800 } });
  try {
    const page = await context.newPage();
    page.errors = [];
    page.on('pageerror', (e) => page.errors.push(e));
    await page.goto(t.url);
    await page.waitForFunction(() => window.S !== undefined);
    // runs of a piece deleted long ago: its id is never given out again
    await page.evaluate(() => {
      localStorage.setItem('kvt.mode', '"song"');
      localStorage.setItem('kvt.songs', JSON.stringify({ 'p:1': 0.4 }));
    });
    await page.reload();
    await page.waitForFunction(() => window.S !== undefined);
    await page.evaluate(() => document.getElementById('overlay')?.remove());
    await page.setInputFiles('#songFile', MINUET);
    await waitForPiece(page, 'p:2');
    await page.setInputFiles('#songFile', { name: 'other.musicxml', mimeType: 'application/xml', buffer: Buffer.from(MINUET_TEXT.replace('Small Minuet', 'Other Air')) });
    await waitForPiece(page, 'p:3');

    // runs of the pieces, as a few sessions would have kept them
    const bests = { 'p:1': 0.4, 'p:2': 0.9, 'p:2#right': 0.7, 'p:3': 0.5, 's:weir:easy': 0.6 };
    const sessions = [{ date: '2024-05-01', n: 0, acc: 0, rt: 0, levels: [], runs: [{ level: 'p:2', acc: 0.9 }, { level: 'p:3', acc: 0.5 }, { level: 's:weir:easy', acc: 0.6 }] }];
    await page.evaluate(([bests, sessions]) => {
      localStorage.setItem('kvt.songs', JSON.stringify(bests));
      localStorage.setItem('kvt.sessions', JSON.stringify(sessions));
    }, [bests, sessions]);
    await page.reload();
    await page.waitForFunction(() => window.S !== undefined);
    await page.evaluate(() => document.getElementById('overlay')?.remove());
    await waitForPiece(page, 'p:3');

    await page.click('#btnUserSongs');
    await page.waitForSelector('#userSongsDlg[open]');
    await page.waitForFunction(() => document.querySelectorAll('#userPieceList .userSong').length === 2);
    assert.deepEqual(await page.$$eval('#userPieceList .userSong', (rows) => rows.map((r) => [r.dataset.piece, r.querySelector('.userTitle').value, r.querySelector('.pieceAbout').textContent])), [
      ['2', 'Small Minuet', 'Anna Testa · G major · 3/4 · 96 bpm · 4 bars'],
      ['3', 'Other Air', 'Anna Testa · G major · 3/4 · 96 bpm · 4 bars'],
    ]);
    await screenshot(page, 'piece-dialog');

    const first = page.locator('#userPieceList .userSong[data-piece="2"]');
    await first.locator('.userTitle').fill('Minuet <b>in G</b>');
    await first.locator('button:text("Rename")').click();
    await page.waitForFunction(() => document.getElementById('userChartCheck').textContent.startsWith('Renamed'));
    assert.equal(await page.textContent('#userChartCheck'), 'Renamed to “Minuet <b>in G</b>”.');
    assert.deepEqual(await pieceOptions(page), [['p:2', 'Minuet <b>in G</b> · best 90%'], ['p:3', 'Other Air · best 50%']]);
    assert.deepEqual((await storedPieces(page)).list.map((r) => [r.id, r.name]), [[2, 'Minuet <b>in G</b>'], [3, 'Other Air']]);
    assert.equal(await page.inputValue('#levelSelect'), 'p:3', 'the piece being played stays');

    // the page asks in its own row; Keep it keeps it
    await first.locator('button:text("Delete")').click();
    assert.equal(await page.textContent('#userConfirmText'), 'Delete “Minuet <b>in G</b>” with its runs and best runs?');
    await page.click('#btnUserConfirmNo');
    assert.equal((await storedPieces(page)).pieces.length, 2);
    await first.locator('button:text("Delete")').click();
    await page.click('#btnUserConfirmYes');
    await page.waitForFunction(() => document.getElementById('userChartCheck').textContent.startsWith('Deleted'));
    assert.deepEqual((await storedPieces(page)).pieces.map((r) => r.id), [3]);
    assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('kvt.songs'))), { 'p:1': 0.4, 'p:3': 0.5, 's:weir:easy': 0.6 });
    assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('kvt.sessions')).map((s) => s.runs)),
      [[{ level: 'p:3', acc: 0.5 }, { level: 's:weir:easy', acc: 0.6 }]]);
    assert.deepEqual(await pieceOptions(page), [['p:3', 'Other Air · best 50%']]);
    assert.deepEqual(await page.$$eval('#userPieceList .userTitle', (els) => els.map((e) => e.value)), ['Other Air']);

    // deleting the piece being played moves to the first level; the next piece opened is p:4
    await page.locator('#userPieceList .userSong button:text("Delete")').click();
    await page.click('#btnUserConfirmYes');
    await page.waitForFunction(() => window.S.level.id === 's:weir:easy');
    assert.equal(await page.textContent('#userPieceList'), 'No pieces yet: open a score, or drop its file on the page.');
    assert.equal(await page.isHidden('#songPiece'), true);
    await page.setInputFiles('#songFile', MINUET);
    await waitForPiece(page, 'p:4');
    assert.deepEqual(faults(page), []);
  } finally {
    await context.close();
  }
});

test('a piece opened from a file plays: each hit struck right is right, and the run is kept under its level', async () => {
  const page = await openSongPage(t, { settings: { keyboardSize: 88 } });
  await page.setInputFiles('#songFile', MINUET);
  await waitForPiece(page, 'p:1');
  await pauseClock(page);
  await page.click('#btnSongPlay');
  const beats = await page.evaluate(() => SONG.comp.hits.map((h) => h.beat));
  assert.equal(beats.length, 8);
  for (const [i, beat] of beats.entries()) {
    await runToBeat(page, beat);
    await strike(page, i);
  }
  await runToBeat(page, await page.evaluate(() => SONG.comp.total + 2)); // the run ends a beat after the piece
  assert.deepEqual(await page.evaluate(() => SONG.comp.hits.map((h) => h.res && h.res.r)), Array(8).fill('perfect'));
  assert.equal(await page.evaluate(() => SONG.running), false, 'the run finished');
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('kvt.songs'))), { 'p:1': 1 });
  assert.deepEqual(await page.evaluate(() => S.session.songRuns.map((r) => [r.level, r.song])), [['p:1', 'Small Minuet']]);
  assert.deepEqual(await pieceOptions(page), [['p:1', 'Small Minuet · best 100%']]);
  assert.deepEqual(faults(page), []);
});

test('a compressed score (.mxl) opens by a drop, its root file found through the container', async () => {
  const page = await openSongs();
  const container = '<?xml version="1.0"?><container><rootfiles><rootfile full-path="score/minuet.musicxml"/></rootfiles></container>';
  const mxl = zipSync({ 'META-INF/container.xml': strToU8(container), 'score/minuet.musicxml': strToU8(MINUET_TEXT) });
  await page.evaluate(([bytes, name]) => {
    const dt = new DataTransfer();
    dt.items.add(new File([new Uint8Array(bytes)], name));
    document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, [[...mxl], 'Minuet.mxl']);
  await waitForPiece(page, 'p:1');
  const [rec] = (await storedPieces(page)).list;
  assert.deepEqual([rec.file, rec.name, rec.composer], ['Minuet.mxl', 'Small Minuet', 'Anna Testa']);
  assert.equal(await page.textContent('#songPiece'), MINUET_LINE);
  assert.deepEqual(faults(page), []);
});

test('a bad file gives one line naming it and why, the page goes on and nothing stored changes', async () => {
  const page = await openSongs();
  await page.setInputFiles('#songFile', MINUET);
  await waitForPiece(page, 'p:1');
  const storedBefore = await storedPieces(page);
  const localBefore = await page.evaluate(() => ({ ...localStorage }));
  const cases = [
    [{ name: 'notes.musicxml', mimeType: 'application/xml', buffer: Buffer.from('these are not notes') }, /^Could not open “notes\.musicxml”: .+\.$/],
    [{ name: 'huge.mxl', mimeType: 'application/octet-stream', buffer: Buffer.alloc(5 * 1024 * 1024 + 1) },
      /^Could not open “huge\.mxl”: it is 5\.1 MB, more than the 5 MB a piece may be\.$/],
  ];
  for (const [file, message] of cases) {
    await page.evaluate(() => { document.getElementById('feedback').textContent = ''; });
    await page.setInputFiles('#songFile', file);
    await page.waitForFunction(() => document.getElementById('feedback').textContent !== '');
    const line = await page.textContent('#feedback');
    assert.match(line, message);
    assert.equal(line.split('\n').length, 1, 'one line');
  }
  // a file of another kind dropped on the page is refused the same way, and not opened in the page's place
  await dropFile(page, 'body', 'letter.pdf', '%PDF-1.4');
  await page.waitForFunction(() => document.getElementById('feedback').textContent.includes('letter.pdf'));
  assert.equal(await page.textContent('#feedback'), 'Could not open “letter.pdf”: a piece is opened from a .musicxml, .xml, .mxl, .mid or .midi file.');
  assert.equal(new URL(page.url()).pathname, '/');
  // in the dialog, whose own button opens the chooser, the line is the dialog's
  await page.click('#btnUserSongs');
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.click('#btnUserOpen')]);
  await chooser.setFiles({ name: 'broken.xml', mimeType: 'application/xml', buffer: Buffer.from('<score-partwise><part') });
  await page.waitForFunction(() => document.getElementById('userChartCheck').textContent.includes('broken.xml'));
  assert.match(await page.textContent('#userChartCheck'), /^Could not open “broken\.xml”: .+\.$/);
  await page.click('#btnUserClose');

  assert.deepEqual(await storedPieces(page), storedBefore);
  assert.deepEqual(await page.evaluate(() => ({ ...localStorage })), localBefore);
  assert.equal(await page.evaluate(() => window.S.level.id), 'p:1', 'the piece loaded stays');
  await page.selectOption('#levelSelect', 's:weir:easy');
  await page.waitForFunction(() => window.SONG.comp && window.SONG.comp.song.id === 'weir');
  // Chromium's XML parser marks a parse error with an element styled inline,
  // which the page's policy refuses, and says so on the console: nothing else may.
  assert.deepEqual(faults(page).filter((e) => !/Applying inline style violates/.test(e)), []);
});

test('without IndexedDB a piece still opens, for as long as the page is open', async () => {
  const page = await openSongs({ init: () => { Object.defineProperty(window, 'indexedDB', { get() { throw new DOMException('blocked', 'SecurityError'); } }); } });
  await page.setInputFiles('#songFile', MINUET);
  await page.waitForFunction(() => window.S.level && /^p:t[0-9a-z]+$/.test(window.S.level.id) && window.SONG.comp);
  assert.equal(await openedLine(page, '#feedback'), 'Opened “Small Minuet” for now: the page\'s storage would not keep it, so it goes when the page is closed.');
  assert.equal(await page.textContent('#songPiece'), MINUET_LINE);
  assert.deepEqual(faults(page), []);
});

test('a piece is shown before it is stored, under the id the storage gives it; one the storage refuses moves to the page alone', async () => {
  // each whole piece put in the storage notes what the page showed by then; the second is refused, as a full storage refuses it
  const page = await openSongs({ init: () => {
    const put = IDBObjectStore.prototype.put;
    window.__puts = [];
    IDBObjectStore.prototype.put = function (...args) {
      if (this.name === 'pieces') window.__puts.push({ level: window.S.level && window.S.level.id, heads: document.querySelectorAll('#staff [data-hit]').length });
      const req = put.apply(this, args);
      if (this.name === 'pieceIndex' && window.__puts.length === 2) this.transaction.abort(); // the last of the piece's writes
      return req;
    };
  } });
  await page.setInputFiles('#songFile', MINUET);
  assert.equal(await openedLine(page, '#feedback'), 'Opened “Small Minuet”: it is kept under Your pieces.');
  await page.evaluate(() => { document.getElementById('feedback').textContent = ''; });
  await page.setInputFiles('#songFile', MINUET);
  assert.equal(await openedLine(page, '#feedback'), 'Opened “Small Minuet” for now: the page\'s storage would not keep it, so it goes when the page is closed.');
  const puts = await page.evaluate(() => window.__puts);
  assert.deepEqual(puts.map((p) => p.level), ['p:1', 'p:2'], 'each shown under the id the storage gives next');
  assert.ok(puts.every((p) => p.heads > 0), 'its score drawn before it is stored');
  await page.waitForFunction(() => /^p:t[0-9a-z]+$/.test(window.S.level.id) && window.SONG.comp);
  const options = await pieceOptions(page);
  assert.deepEqual(options.map(([id]) => id.replace(/^p:t[0-9a-z]+$/, 'p:t…')), ['p:1', 'p:t…']);
  const stored = await storedPieces(page);
  assert.equal(stored.pieces.length, 1);
  assert.equal(stored.next, 2, 'the refused piece took no id');
  assert.deepEqual(faults(page), []);
});

test('a second open page sees a piece stored by the first, and its new name', async () => {
  const context = await t.browser.newContext({ viewport: { width: 1280, height: 800 } });
  try {
    const open = async () => {
      const page = await context.newPage();
      page.errors = [];
      page.on('pageerror', (e) => page.errors.push(e));
      await page.goto(t.url);
      await page.waitForFunction(() => window.S !== undefined);
      await page.evaluate(() => document.getElementById('overlay')?.remove());
      await page.click('#tabs [data-mode="song"]');
      return page;
    };
    const a = await open();
    const b = await open();
    await b.click('#btnUserSongs');
    await a.setInputFiles('#songFile', MINUET);
    await waitForPiece(a, 'p:1');
    await b.waitForFunction(() => document.querySelectorAll('#levelSelect optgroup[label="Your pieces"] option').length === 1);
    assert.deepEqual(await pieceOptions(b), [['p:1', 'Small Minuet · best 0%']]);
    assert.deepEqual(await b.$$eval('#userPieceList .userTitle', (els) => els.map((e) => e.value)), ['Small Minuet']);
    assert.equal(await b.evaluate(() => window.S.level.id), 's:weir:easy', 'the other page stays where it was');
    // b plays it, read from the storage
    await b.click('#btnUserClose');
    await b.selectOption('#levelSelect', 'p:1');
    await waitForPiece(b, 'p:1');
    assert.equal(await b.textContent('#songPiece'), MINUET_LINE);

    await a.click('#btnUserSongs');
    await a.locator('#userPieceList .userTitle').fill('Minuet for two');
    await a.locator('#userPieceList button:text("Rename")').click();
    await b.waitForFunction(() => document.querySelector('#levelSelect optgroup[label="Your pieces"] option').textContent.startsWith('Minuet for two'));
    assert.deepEqual([...faults(a), ...faults(b)], []);
  } finally {
    await context.close();
  }
});

test('a MIDI file opens through the same chooser: its hands found, its notes judged as written', async () => {
  const page = await openSongs({ width: 1280, height: 800 });
  await page.setInputFiles('#songFile', join(fixtures, 'midi', 'schubert-an-die-musik-d547.mid'));
  await waitForPiece(page, 'p:1');
  const song = await page.evaluate(() => ({
    exact: window.SONG.comp.exact,
    hits: window.SONG.comp.hits.length,
    hands: [window.SONG.comp.events.treble.length > 0, window.SONG.comp.events.bass.length > 0],
    line: document.getElementById('songPiece').textContent,
  }));
  assert.equal(song.exact, true);
  assert.ok(song.hits > 100, 'the song has its hits: ' + song.hits);
  assert.deepEqual(song.hands, [true, true], 'both staves have notes');
  assert.match(song.line, /bars$/);
  assert.deepEqual((await pieceOptions(page)).map(([v]) => v), ['p:1']);
  await screenshot(page, 'piece-midi-1280x800');
  assert.deepEqual(faults(page), []);
  await page.close();
});

// MIDI files as pieces on the built page, through the stand-in Web MIDI on a page clock the test moves: a small
// file written here opened through the chooser and by a drop, played right and wrong; "Hands from" read again at a
// split key, kept with the piece, a best run kept per "Hands from" choice; bad files refused with one line; a file a notation program exported drawn.
import test, { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startSession, screenshot } from './harness.js';
import { openSongPage, pageFaults as faults, pauseClock, runToBeat, timeOfBeat, strike, ratings, storedPieces } from './song-kit.js';
import { midiFile, track, note, tempo, timeSig, trackName, MIDI_FIXTURES } from '../unit/midi-kit.js';

const fixtures = join(dirname(fileURLToPath(import.meta.url)), '..', 'fixtures', 'pieces');

let t;
before(async () => { t = await startSession(); });
after(async () => { await t.close(); });

// Two bars of 4/4 on one piano track: a melody from C5 in quarters over a bass in halves.
const MELODY = [72, 74, 76, 77, 79, 77, 76, 74];
const BASS = [48, 55, 43, 48];
const SMALL = midiFile({},
  track(tempo(0, 120), timeSig(0, 4, 4)),
  track(trackName('Piano'), MELODY.map((p, i) => note(i * 480, p, 480)), BASS.map((p, i) => note(i * 960, p, 960))));
const smallFile = (name = 'Small Tune.mid') => ({ name, mimeType: 'audio/midi', buffer: Buffer.from(SMALL) });

const waitForPiece = (page, id = 'p:1') => page.waitForFunction((id) => window.S.level && window.S.level.id === id && window.SONG.comp, id);

/** A file dropped on the page's score, as a file manager drops it. */
const dropFile = (page, name, bytes) => page.evaluate(([name, bytes]) => {
  const dt = new DataTransfer();
  dt.items.add(new File([new Uint8Array(bytes)], name));
  const target = document.getElementById('staffWrap');
  for (const type of ['dragenter', 'dragover', 'drop']) {
    target.dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true }));
  }
}, [name, [...bytes]]);

/** Every feedback line the page shows from now on, in window.__feedback. */
const recordFeedback = (page) => page.evaluate(() => {
  window.__feedback = [];
  const el = document.getElementById('feedback');
  new MutationObserver(() => window.__feedback.push(el.textContent)).observe(el, { childList: true, characterData: true, subtree: true });
});

const hitList = (page) => page.evaluate(() => SONG.comp.hits.map((h) => ({ i: h.i, beat: h.beat, rh: h.rhMidi, lh: h.lhMidi })));
/** The notes the drawn score puts on each staff, in order. */
const staffNotes = (page) => page.evaluate(() => {
  const of = (staff) => SCORE.layout.bars.flatMap((b) => b.staves[staff].filter((p) => !p.rest).flatMap((p) => p.notes));
  return { treble: of('treble'), bass: of('bass') };
});
const handsFrom = (page) => page.evaluate(() => ({
  shown: !document.getElementById('songHandsFromBox').hidden && document.getElementById('songPieceRow').hidden === false,
  value: document.getElementById('songHandsFrom').value,
  options: [...document.getElementById('songHandsFrom').options].map((o) => o.textContent),
  splitShown: !document.getElementById('songSplitKey').hidden,
  split: document.getElementById('songSplitKey').value,
}));

/** Clicks the middle of written bar i of the score as drawn: From starts there. */
async function clickBar(page, i) {
  const at = await page.evaluate((i) => {
    const b = SCORE.layout.bars[i];
    const p = new DOMPoint(b.x0 + b.width / 2, SCORE.rowY[b.system - SCORE.page] + 60).matrixTransform(document.getElementById('staff').getScreenCTM());
    return { x: p.x, y: p.y };
  }, i);
  await page.mouse.click(at.x, at.y);
}
const fromText = (page) => page.$eval('#songFrom', (s) => s.selectedOptions[0].textContent);

/** Plays the run through to its end, each hit struck right except where `play(hit)` strikes it itself. */
async function playThrough(page, play = () => false) {
  await page.click('#btnSongPlay');
  for (const h of await hitList(page)) {
    await runToBeat(page, h.beat);
    if (!(await play(h))) await strike(page, h.i);
  }
  await runToBeat(page, await page.evaluate(() => SONG.comp.total + 2));
}

test('a MIDI file written here, opened through the chooser: "Hands from" Automatic, both hands found, played right', async () => {
  const page = await openSongPage(t, { size: { width: 900, height: 600 } });
  await page.setInputFiles('#songFile', smallFile());
  await waitForPiece(page);
  await pauseClock(page);
  assert.deepEqual(await handsFrom(page), {
    shown: true, value: 'auto', splitShown: false, split: '60',
    options: ['Automatic', 'Track 2 “Piano”, split between the hands', 'Split at'],
  });
  assert.deepEqual(await staffNotes(page), { treble: MELODY, bass: BASS }, 'the melody in the right hand, the bass in the left');
  await screenshot(page, 'midi-play-hands-from-900x600');
  const hits = await hitList(page);
  assert.equal(hits.length, 8);
  await playThrough(page);
  assert.deepEqual(await ratings(page), Array(8).fill('perfect'));
  assert.match(await page.textContent('#feedback'), /8 of 8 hits right \(100%\)/);
  assert.deepEqual(faults(page), []);
  await page.close();
});

test('a MIDI file dropped on the score, played wrong: the wrong note named, the run short of its best', async () => {
  const page = await openSongPage(t);
  await dropFile(page, 'Small Tune.mid', SMALL);
  await waitForPiece(page);
  await pauseClock(page);
  await recordFeedback(page);
  await playThrough(page, async (h) => {
    if (h.i !== 1) return false;
    // the D5 of the second beat struck as D♯5
    await page.evaluate((at) => { window.__midi.send(0, [0x90, 75, 80], at); window.__midi.send(0, [0x80, 75, 0], at + 100); }, await timeOfBeat(page, h.beat));
    return true;
  });
  const lines = await page.evaluate(() => window.__feedback);
  assert.ok(lines.includes('D♯ isn\'t written here.'), lines.join(' | '));
  const r = await ratings(page);
  assert.equal(r[1], 'miss');
  assert.deepEqual(r.filter((x, i) => i !== 1), Array(7).fill('perfect'));
  assert.ok(JSON.parse(await page.evaluate(() => localStorage.getItem('kvt.songs')))['p:1'] < 1);
  assert.deepEqual(faults(page), []);
  await page.close();
});

test('"Hands from" split at a key: the notes below it go to the bass staff, the judge and one hand follow, the bar stays, kept with the piece', async () => {
  const page = await openSongPage(t, { song: { hands: 'right' }, size: { width: 900, height: 600 } });
  await page.setInputFiles('#songFile', smallFile());
  await waitForPiece(page);
  await page.waitForFunction(() => SCORE.layout);
  await clickBar(page, 1);
  assert.equal(await fromText(page), 'Bar 2');
  assert.deepEqual((await hitList(page))[0], { i: 0, beat: 0, rh: [72], lh: [48] });

  await page.selectOption('#songHandsFrom', 'key');
  assert.equal((await handsFrom(page)).splitShown, true);
  assert.equal(await page.textContent('#feedback'), 'The hands split at C4: it and the keys above it go to the right hand.');
  assert.deepEqual(await staffNotes(page), { treble: MELODY, bass: BASS }, 'at middle C the melody stays where it was');
  await page.selectOption('#songSplitKey', '74');
  assert.equal(await page.textContent('#feedback'), 'The hands split at D5: it and the keys above it go to the right hand.');
  const notes = await staffNotes(page);
  assert.deepEqual(notes.treble, MELODY.filter((p) => p >= 74));
  assert.deepEqual(notes.bass, [48, 72, 55, 43, 48], 'the first C5 on the bass staff, beside the bass');
  await screenshot(page, 'midi-play-split-at-900x600');
  const first = (await hitList(page))[0];
  assert.deepEqual([first.rh, first.lh], [[], [48, 72]], 'the judge asks C5 of the left hand');
  assert.equal(await page.evaluate(() => SONG.comp.hits.filter((h) => h.rhMidi.length).length), 7, 'the right hand plays from the second beat');
  assert.equal(await page.inputValue('#songHands'), 'right');
  assert.equal(await fromText(page), 'Bar 2', 'the place stays');

  const [rec] = (await storedPieces(page)).list;
  assert.equal(rec.choices.hands, 'key:74');
  await page.reload();
  await page.evaluate(() => document.getElementById('overlay')?.remove());
  await waitForPiece(page);
  await page.waitForFunction(() => SCORE.layout);
  assert.deepEqual(await handsFrom(page).then(({ value, split, splitShown }) => ({ value, split, splitShown })), { value: 'key', split: '74', splitShown: true });
  assert.deepEqual((await staffNotes(page)).bass, [48, 72, 55, 43, 48], 'read again at the split after a reload');
  await page.selectOption('#songHandsFrom', 'auto');
  assert.deepEqual(await staffNotes(page), { treble: MELODY, bass: BASS });
  assert.equal((await handsFrom(page)).splitShown, false);
  assert.equal((await storedPieces(page)).list[0].choices.hands, 'auto');
  assert.deepEqual(faults(page), []);
  await page.close();
});

test('a best run under "Split at" is its own: not shown under Automatic, and back when that split is chosen again', async () => {
  const page = await openSongPage(t, { size: { width: 900, height: 600 } });
  await page.setInputFiles('#songFile', smallFile());
  await waitForPiece(page);
  await pauseClock(page);
  const mastery = () => page.textContent('#masteryText');
  const bests = async () => JSON.parse(await page.evaluate(() => localStorage.getItem('kvt.songs')) || '{}');
  await page.selectOption('#songHandsFrom', 'key');
  await page.selectOption('#songSplitKey', '74');
  await playThrough(page);
  assert.match(await mastery(), /^Best run: 100% of hits right/);
  assert.deepEqual(await bests(), { 'p:1~key:74': 1 }, 'kept under the split, not under Automatic');

  await page.selectOption('#songHandsFrom', 'auto');
  assert.match(await mastery(), /^No run recorded yet/);
  await page.selectOption('#songHandsFrom', 'key');
  await page.selectOption('#songSplitKey', '74');
  assert.match(await mastery(), /^Best run: 100% of hits right/);
  assert.deepEqual(faults(page), []);
  await page.close();
});

test('a bad MIDI file gives one line naming it and why; the piece loaded and everything stored stay', async () => {
  const page = await openSongPage(t);
  await page.setInputFiles('#songFile', smallFile());
  await waitForPiece(page);
  const storedBefore = await storedPieces(page);
  const localBefore = await page.evaluate(() => ({ ...localStorage }));
  const cut = SMALL.slice(0, SMALL.length - 10);
  for (const [name, bytes, line, drop] of [
    ['notes.mid', Buffer.from('these are not notes'), 'Could not open “notes.mid”: it is not a MIDI file.', false],
    ['cut.midi', cut, 'Could not open “cut.midi”: track 2 is cut short.', false],
    ['cut.mid', cut, 'Could not open “cut.mid”: track 2 is cut short.', true],
  ]) {
    await page.evaluate(() => { document.getElementById('feedback').textContent = ''; });
    if (drop) await dropFile(page, name, bytes);
    else await page.setInputFiles('#songFile', { name, mimeType: 'audio/midi', buffer: Buffer.from(bytes) });
    await page.waitForFunction(() => document.getElementById('feedback').textContent !== '');
    assert.equal(await page.textContent('#feedback'), line);
  }
  assert.deepEqual(await storedPieces(page), storedBefore);
  assert.deepEqual(await page.evaluate(() => ({ ...localStorage })), localBefore);
  assert.equal(await page.evaluate(() => S.level.id), 'p:1', 'the piece loaded stays');
  assert.equal(await page.evaluate(() => SONG.comp.hits.length), 8);
  assert.deepEqual(faults(page), []);
  await page.close();
});

test('a file a notation program exported opens and draws; "Hands from" lists its tracks; a MusicXML piece has none', async () => {
  const page = await openSongPage(t, { size: { width: 900, height: 600 } });
  await page.setInputFiles('#songFile', join(fixtures, 'small-minuet.musicxml'));
  await waitForPiece(page);
  assert.equal(await page.isHidden('#songHandsFromBox'), true, 'no "Hands from" for a MusicXML piece');
  await page.setInputFiles('#songFile', join(MIDI_FIXTURES, 'brahms-wiegenlied-op49-4.mid'));
  await waitForPiece(page, 'p:2');
  await page.waitForFunction(() => SCORE.layout);
  const from = await handsFrom(page);
  assert.equal(from.shown, true);
  assert.equal(from.value, 'auto');
  assert.ok(from.options.some((o) => /^Track 3.* right, Track 4.* left$/.test(o)), from.options.join(' | '));
  const notes = await staffNotes(page);
  assert.ok(notes.treble.length > 50 && notes.bass.length > 50, `${notes.treble.length} and ${notes.bass.length} notes on the staves`);
  const drawn = await page.evaluate(() => document.querySelectorAll('#staff [data-pc]').length);
  assert.ok(drawn > 20, `the notes are drawn: ${drawn} noteheads`);
  await screenshot(page, 'midi-play-brahms-900x600');
  await page.selectOption('#levelSelect', 's:weir:easy');
  await page.waitForFunction(() => window.SONG.comp && window.SONG.comp.song.id === 'weir');
  assert.equal(await page.isHidden('#songPieceRow'), true, 'a chart has no piece row');
  assert.deepEqual(faults(page), []);
  await page.close();
});

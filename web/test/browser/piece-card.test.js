// The song card for a piece: the part, the hand and the repeats chosen and kept per piece, From and "to bar" set by
// clicking bars of the score and looped, the piece moved to another key and judged in it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startSession, screenshot } from './harness.js';
import { openSongPage, pauseClock, runToBeat, strike } from './song-kit.js';

const fixtures = join(dirname(fileURLToPath(import.meta.url)), '..', 'fixtures', 'pieces');

let t;
before(async () => { t = await startSession(); });
after(async () => { await t.close(); });

const faults = (page) => page.errors.filter((e) => !/Failed to load resource/.test(String(e))).map(String);
const waitForPiece = (page, id) => page.waitForFunction((id) => window.S.level && window.S.level.id === id && window.SONG.comp, id);
const openPiece = async (page, file, id = 'p:1') => {
  await page.setInputFiles('#songFile', join(fixtures, file));
  await waitForPiece(page, id);
};

/** Clicks the middle of written bar i of the score as drawn, with shift when asked. */
async function clickBar(page, i, shift = false) {
  const at = await page.evaluate((i) => {
    const svg = document.getElementById('staff');
    const b = SCORE.layout.bars[i];
    const row = SCORE.rowY[b.system - SCORE.page];
    const p = new DOMPoint(b.x0 + b.width / 2, row + 60).matrixTransform(svg.getScreenCTM());
    return { x: p.x, y: p.y };
  }, i);
  if (shift) await page.keyboard.down('Shift');
  await page.mouse.click(at.x, at.y);
  if (shift) await page.keyboard.up('Shift');
}

test('a piece of several parts: Part, the hand of a one-staff part, each kept with the piece across a reload', async () => {
  const page = await openSongPage(t, { size: { width: 900, height: 600 } });
  assert.equal(await page.isHidden('#songPieceRow'), true, 'a chart has no piece row');
  await openPiece(page, 'voice-and-piano.musicxml');
  assert.equal(await page.isVisible('#songPieceRow'), true);
  const parts = await page.$$eval('#songPart option', (os) => os.map((o) => o.textContent));
  assert.ok(parts.length >= 2 && parts.some((p) => /^Piano/.test(p)) && parts.includes('Voice'), parts.join());
  assert.match(await page.$eval('#songPart', (s) => s.selectedOptions[0].textContent), /^Piano/, 'the piano part by default');
  assert.equal(await page.isHidden('#songPartHand'), true, 'a part on two staves is both hands');
  assert.equal(await page.isHidden('#songRepeatsBox'), true, 'no repeats to choose');
  await screenshot(page, 'piece-card-900x600');

  const voice = parts.indexOf('Voice');
  await page.selectOption('#songPart', String(voice));
  await page.waitForFunction(() => SONG.comp.song.part.name === 'Voice');
  assert.equal(await page.isVisible('#songPartHand'), true);
  assert.equal(await page.inputValue('#songPartHand'), 'right');
  const staves = () => page.evaluate(() => [SONG.comp.events.treble.filter((e) => !e.rest).length > 0, SONG.comp.events.bass.filter((e) => !e.rest).length > 0]);
  assert.deepEqual(await staves(), [true, false]);
  await page.selectOption('#songPartHand', 'left');
  assert.deepEqual(await staves(), [false, true], 'the voice goes to the left hand');
  assert.ok((await page.evaluate(() => SONG.comp.hits.every((h) => h.rhMidi.length === 0 && h.lhMidi.length > 0))));

  await page.waitForFunction(async () => true);
  await page.reload();
  await page.waitForFunction(() => window.S && window.SONG.comp && window.S.level.id === 'p:1');
  await page.evaluate(() => document.getElementById('overlay')?.remove());
  assert.equal(await page.evaluate(() => [SONG.comp.song.part.name, SONG.comp.v.hand].join()), 'Voice,left', 'kept with the piece');
  assert.equal(await page.inputValue('#songPart'), String(voice));
  assert.deepEqual(faults(page), []);
});

test('Repeats once through plays every bar once, no jumps; From and "to bar" by clicking bars, looped', async () => {
  const page = await openSongPage(t, { size: { width: 1400, height: 900 } });
  await openPiece(page, 'dacapo-fine.musicxml');
  assert.equal(await page.isVisible('#songRepeatsBox'), true);
  assert.equal(await page.inputValue('#songRepeats'), 'written');
  const written = await page.evaluate(() => [SONG.comp.plays.length, SONG.comp.bars.length]);
  assert.ok(written[0] > written[1], 'the repeat plays bars twice');
  await page.selectOption('#songRepeats', 'once');
  const once = await page.evaluate(() => SONG.comp.plays.map((p) => p.bar));
  assert.ok(once.length < written[0], 'fewer bars played once through');
  assert.equal(new Set(once).size, once.length, 'each bar once');
  
  assert.match(await page.textContent('#feedback'), /Once through/);

  // the From list names the first bar of every system
  await page.waitForFunction(() => SCORE.layout);
  const systems = await page.evaluate(() => SCORE.layout.systems.map((s) => String(SONG.comp.plays.find((p) => p.bar === s.first)?.beat)));
  const values = await page.$$eval('#songFrom option', (os) => os.map((o) => o.value));
  for (const v of systems.filter((v) => v !== 'undefined')) assert.ok(values.includes(v), `system start ${v} in ${values}`);

  await clickBar(page, 1);
  const from = await page.evaluate(() => SONG.comp.plays.find((p) => p.bar === 1).beat);
  assert.equal(Number(await page.inputValue('#songFrom')), from, 'a click sets From');
  assert.equal(await page.$eval('#songFrom', (s) => s.selectedOptions[0].textContent), await page.evaluate(() => 'Bar ' + SONG.comp.bars[1].n));
  await clickBar(page, 2, true);
  assert.equal(await page.inputValue('#songTo'), await page.evaluate(() => String(SONG.comp.bars[2].n)), 'shift-click sets the last bar');

  await page.check('#songLoop');
  await pauseClock(page);
  await page.click('#btnSongPlay');
  const [loop, end] = await page.evaluate(() => [SONG.loop, SONG.comp.plays.find((p) => p.bar === 2)]);
  assert.deepEqual(loop, [from, end.beat + (await page.evaluate(() => SONG.comp.bars[2].len))]);
  await runToBeat(page, loop[1] + 0.25);
  const pos = await page.evaluate(() => SONG.offsetBeat + (performance.now() - SONG.startClock) * SONG.bpm / 60000);
  assert.ok(pos < loop[1], 'the loop wrapped at its end');
  await page.click('#btnSongPlay');
  assert.deepEqual(faults(page), []);
});

test('a piece moved to another key: the score shows the new signature, the judge takes the moved pitches, runs kept per key', async () => {
  const page = await openSongPage(t, { size: { width: 1400, height: 900 } });
  await openPiece(page, 'small-minuet.musicxml');
  assert.equal(await page.isDisabled('#songKey'), false);
  assert.equal(await page.$eval('#songKey', (s) => s.selectedOptions[0].textContent), 'G major (as written)');
  const before = await page.evaluate(() => SONG.comp.hits.map((h) => [...h.rhMidi, ...h.lhMidi]));
  await page.selectOption('#songKey', 'A');
  await page.waitForFunction(() => SONG.comp.song.key === 'A');
  assert.match(await page.textContent('#feedback'), /^Now in A major \(three sharps\), moved from G major/);
  assert.equal(await page.evaluate(() => SCORE.layout && SCORE.layout.nSig), 3, 'three sharps in the signature');
  const after = await page.evaluate(() => SONG.comp.hits.map((h) => [...h.rhMidi, ...h.lhMidi]));
  assert.deepEqual(after, before.map((ns) => ns.map((n) => n + 2)));

  await pauseClock(page);
  await page.click('#btnSongPlay');
  const beats = await page.evaluate(() => SONG.comp.hits.map((h) => h.beat));
  for (const [i, beat] of beats.entries()) {
    await runToBeat(page, beat);
    await strike(page, i);
  }
  await runToBeat(page, await page.evaluate(() => SONG.comp.total + 2));
  assert.deepEqual(await page.evaluate(() => SONG.comp.hits.map((h) => h.res && h.res.r)), Array(beats.length).fill('perfect'));
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('kvt.songs'))), { 'p:1@A': 1 });
  await screenshot(page, 'piece-in-a');

  // back in its own key, the notes as written and its own runs
  await page.selectOption('#songKey', 'G');
  assert.deepEqual(await page.evaluate(() => SONG.comp.hits.map((h) => [...h.rhMidi, ...h.lhMidi])), before);
  assert.match(await page.textContent('#feedback'), /^Back in G major/);
  assert.deepEqual(faults(page), []);
});

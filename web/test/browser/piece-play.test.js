// Playing pieces opened from files on the built page, through the stand-in Web MIDI on a page clock the test moves:
// a piece played right and wrong, notes out of a small keyboard's range folded in, a bar range looped, wait mode
// holding at each hit, and one hand played while the other sounds from the synth.
import test, { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startSession, screenshot } from './harness.js';
import { openSongPage, pageFaults as faults, pauseClock, runToBeat, timeOfBeat, strike, ratings, recordStarts } from './song-kit.js';

const fixtures = join(dirname(fileURLToPath(import.meta.url)), '..', 'fixtures', 'pieces');
const fixture = (name) => join(fixtures, name + '.musicxml');

let t;
before(async () => { t = await startSession(); });
after(async () => { await t.close(); });

const waitForPiece = (page, id = 'p:1') => page.waitForFunction((id) => window.S.level && window.S.level.id === id && window.SONG.comp, id);

/** The page in Songs mode with a fixture piece opened through the file chooser and its clock paused. */
async function openPiece(name, { settings = {}, song = {}, size = {}, init = null } = {}) {
  const page = await openSongPage(t, { settings, song, size, init });
  await page.setInputFiles('#songFile', typeof name === 'string' ? fixture(name) : name);
  await waitForPiece(page);
  await pauseClock(page);
  return page;
}

/** A file dropped on the page's score, as a file manager drops it. */
const dropFile = (page, name, text) => page.evaluate(([name, text]) => {
  const dt = new DataTransfer();
  dt.items.add(new File([text], name));
  const target = document.getElementById('staffWrap');
  for (const type of ['dragenter', 'dragover', 'drop']) {
    target.dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true }));
  }
}, [name, text]);

/** Strikes `notes` stamped when the page clock's line reaches `beat`, letting them go 100 ms later. */
const strikeNotes = async (page, notes, beat) => page.evaluate(([notes, at]) => {
  for (const n of notes) window.__midi.send(0, [0x90, n, 80], at);
  for (const n of notes) window.__midi.send(0, [0x80, n, 0], at + 100);
}, [notes, await timeOfBeat(page, beat)]);

/** Where the page clock's line stood at the last frame. */
const linePos = (page) => page.evaluate(() => SONG.lastPos);

const hitList = (page) => page.evaluate(() => SONG.comp.hits.map((h) => ({ i: h.i, beat: h.beat, bar: h.bar, rh: h.rhMidi, lh: h.lhMidi })));
const feedback = (page) => page.$eval('#feedback', (e) => e.textContent);
const bests = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('kvt.songs')));

test('two staves with two voices played right: every hit on the beat, the run kept as the piece\'s best; drawn at two window sizes', async () => {
  for (const [width, height] of [[1280, 800], [900, 600]]) {
    const page = await openPiece('two-voices', { size: { width, height } });
    await page.click('#btnSongPlay');
    const hits = await hitList(page);
    assert.equal(hits.length, 11);
    for (const h of hits) {
      await runToBeat(page, h.beat);
      await strike(page, h.i);
      if (h.beat === 4.5) await screenshot(page, `piece-play-two-voices-${width}x${height}`);
    }
    // notes held from an earlier onset (the half note over the quarters) are not struck again, and need not be
    assert.deepEqual(await page.evaluate(() => SONG.comp.hits[1].held.rh), [74]);
    await runToBeat(page, await page.evaluate(() => SONG.comp.total + 2));
    assert.deepEqual(await ratings(page), Array(hits.length).fill('perfect'));
    assert.equal(await page.evaluate(() => SONG.running), false, 'the run finished');
    assert.match(await feedback(page), /11 of 11 hits right \(100%\)/);
    assert.deepEqual(await bests(page), { 'p:1': 1 });
    assert.deepEqual(await page.evaluate(() => S.session.songRuns.map((r) => [r.level, r.song, r.acc])), [['p:1', 'Two Voices', 1]]);
    assert.deepEqual(await page.$$eval('#levelSelect optgroup[label="Your pieces"] option', (os) => os.map((o) => o.textContent)), ['Two Voices · best 100%']);
    assert.deepEqual(faults(page), []);
  }
});

test('a piece dropped on the page, played wrong: a wrong pitch named, a hit missed, one late; the best is the run\'s share', async () => {
  const page = await openSongPage(t);
  await dropFile(page, 'Tuplets.musicxml', readFileSync(fixture('tuplets-ties-grace'), 'utf8'));
  await waitForPiece(page);
  await pauseClock(page);
  await page.evaluate(() => { // every feedback line the page shows
    window.__feedback = [];
    const el = document.getElementById('feedback');
    new MutationObserver(() => window.__feedback.push(el.textContent)).observe(el, { childList: true, characterData: true, subtree: true });
  });
  await page.click('#btnSongPlay');
  const hits = await hitList(page);
  for (const h of hits) {
    await runToBeat(page, h.beat, h.i === 5 ? 150 : 0);
    if (h.i === 1) await strikeNotes(page, [75], h.beat); // the triplet's D5 struck as D♯5
    else if (h.i !== 3) await strike(page, h.i); // the F5 after the triplet left out; G5 (hit 5) 150 ms late
  }
  await runToBeat(page, await page.evaluate(() => SONG.comp.total + 2));
  const lines = await page.evaluate(() => window.__feedback);
  assert.ok(lines.includes('D♯ isn\'t written here.'), lines.join(' | '));
  assert.ok(lines.includes('Missed F5 (bar 1).'), lines.join(' | '));
  assert.ok(lines.some((x) => /^G5 · 1[45]\d ms late — dragging$/.test(x)), lines.join(' | '));
  const r = await ratings(page);
  assert.deepEqual([r[1], r[3], r[5]], ['miss', 'miss', 'late']);
  for (const i of hits.keys()) if (![1, 3, 5].includes(i)) assert.equal(r[i], 'perfect', 'hit ' + i);
  assert.deepEqual(await bests(page), { 'p:1': await page.evaluate(() => S.session.songRuns[0].acc) });
  assert.ok((await bests(page))['p:1'] < 1);
  assert.deepEqual(faults(page), []);
});

test('on a 49-key keyboard the notes above its top count an octave down; inside its range the octave still matters', async () => {
  const page = await openPiece('changes', { settings: { keyboardSize: 49 } });
  await page.click('#btnSongPlay');
  const hits = await hitList(page);
  // bar 3 under an 8va line sounds D♯6 and G6, above the 49 keys' C6
  assert.deepEqual(hits.filter((h) => h.bar === 2).map((h) => h.rh), [[84], [87], [91]]);
  for (const h of hits) {
    await runToBeat(page, h.beat);
    if (h.i === 0) await strikeNotes(page, [60, 48], h.beat); // C4 for the written C5: a wrong octave
    else await strikeNotes(page, [...h.rh, ...h.lh].map((n) => (n > 84 ? n - 12 : n)), h.beat);
  }
  await runToBeat(page, await page.evaluate(() => SONG.comp.total + 2));
  const r = await ratings(page);
  assert.notEqual(r[0], 'perfect', 'C4 is not the C5 written');
  assert.deepEqual(r.slice(1), Array(hits.length - 1).fill('perfect'));
  assert.deepEqual(faults(page), []);
});

test('a bar range looped: from the rehearsal mark at bar 2 to the end, each pass struck right, bar 1 never reached', async () => {
  const text = readFileSync(fixture('two-voices'), 'utf8').replace('<measure number="2">',
    '<measure number="2"><direction placement="above"><direction-type><rehearsal>B</rehearsal></direction-type></direction>');
  const page = await openPiece({ name: 'marked.musicxml', mimeType: 'application/xml', buffer: Buffer.from(text) });
  assert.deepEqual(await page.$$eval('#songFrom option', (os) => os.map((o) => o.textContent)), ['Start (bar 1)', 'B (bar 2)']);
  await page.selectOption('#songFrom', { label: 'B (bar 2)' });
  await page.check('#songLoop');
  await page.click('#btnSongPlay');
  const hits = (await hitList(page)).filter((h) => h.bar >= 1);
  const passes = [];
  for (let pass = 0; pass < 2; pass++) {
    for (const h of hits) {
      await runToBeat(page, h.beat);
      await strike(page, h.i);
    }
    const total = await page.evaluate(() => SONG.comp.total);
    await runToBeat(page, total, 60); // past the wrap
    const pos = await linePos(page);
    passes.push([await page.evaluate(() => SONG.running), pos > 3 && pos < 4.5]);
  }
  // each pass came back to the range's start (its count-in over, just before bar 2) and went on
  assert.deepEqual(passes, [[true, true], [true, true]]);
  const r = await ratings(page);
  assert.deepEqual(r.slice(0, 4), Array(4).fill('skip'), 'bar 1 is outside the loop: passed over, never judged');
  assert.deepEqual(await page.evaluate(() => SONG.loop), [4, 12]);
  await page.click('#btnSongPlay');
  assert.deepEqual(faults(page), []);
});

test('wait mode: the clock holds at each hit of a triplet run until it is played, then goes on', async () => {
  const page = await openPiece('tuplets-ties-grace', { song: { wait: true } });
  await page.click('#btnSongPlay');
  const hits = (await hitList(page)).slice(0, 6);
  for (const h of hits) {
    await runToBeat(page, h.beat, 300);
    const held = await linePos(page);
    await page.clock.runFor(700);
    assert.deepEqual([await page.evaluate(() => SONG.waitHit?.i), await linePos(page)], [h.i, held], 'holding at hit ' + h.i);
    assert.ok(Math.abs(held - h.beat) < 0.05, `held at beat ${held}, the hit at ${h.beat}`);
    await strike(page, h.i);
    await page.clock.runFor(50);
    assert.ok((await linePos(page)) > held, 'going on after hit ' + h.i);
  }
  assert.deepEqual((await ratings(page)).slice(0, 6), Array(6).fill('perfect'));
  await page.click('#btnSongPlay');
  assert.match(await feedback(page), /^Run stopped \(wait mode\): 6 of 6 hits right at the first attempt/);
  assert.deepEqual(faults(page), []);
});

test('one hand: the right hand played, the left sounding from the synth with its chords at their beats', async () => {
  const page = await openPiece('two-voices', { init: recordStarts });
  await page.selectOption('#songHands', 'right');
  await page.click('#btnSongPlay');
  const hits = await hitList(page);
  const beatTimes = {};
  for (const h of hits) {
    await runToBeat(page, h.beat);
    beatTimes[h.beat] = await page.evaluate(() => performance.now());
    await strikeNotes(page, h.rh, h.beat);
  }
  await runToBeat(page, await page.evaluate(() => SONG.comp.total + 2));
  const heard = await page.evaluate(() => window.__starts.filter((o) => o.type === 'triangle')
    .map((o) => ({ n: Math.round(69 + 12 * Math.log2(o.freq / 440)), perf: o.perf })));
  const bass = hits.filter((h) => h.lh.length);
  assert.deepEqual(heard.map((v) => v.n), bass.flatMap((h) => h.lh), 'every left-hand note and no right-hand one');
  let k = 0;
  for (const h of bass) {
    for (const n of h.lh) {
      assert.ok(Math.abs(heard[k].perf - beatTimes[h.beat]) <= 20, `${n} at beat ${h.beat} off by ${heard[k].perf - beatTimes[h.beat]} ms`);
      k++;
    }
  }
  assert.deepEqual(await ratings(page), Array(hits.length).fill('perfect'));
  assert.deepEqual(await bests(page), { 'p:1#right': 1 }, 'the right hand\'s best, the piece\'s untouched');
  assert.deepEqual(faults(page), []);
});

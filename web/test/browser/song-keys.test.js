// The song card's "Key" list in Chromium: a player's chart moved from C to E♭
// major, drawn with three flats and flat chord names, played through the
// stand-in MIDI keyboard, its best kept apart from the best in C; the choice
// outlives a reload.
import test, { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { startSession, screenshot } from './harness.js';
import { webMidi } from './midi-standin.js';
import { pageFaults as faults, pauseClock, runToBeat, strike, ratings } from './song-kit.js';

let t;
before(async () => { t = await startSession(); });
after(async () => { await t.close(); });

// In C major, with a seventh, a slash chord, a sus chord and a root outside the key.
const CHART = [
  'Title: Harbour Lights',
  'Artist: Practice chart (original)',
  'Key: C',
  'Tempo: 100',
  'Beats per bar: 4',
  '[Verse]',
  'C | Am | F | G7',
  '[Turn]',
  'C/E | Fmaj7 | Bb | Dm7:2 G7sus:2',
  '[Outro]',
  'like Verse',
].join('\n');

async function openChart() {
  const page = await t.open({
    storage: {
      'kvt.mode': '"song"', 'kvt.levels': { song: 's:u1:hard' }, 'kvt.settings': { keyboardSize: 88, sound: false },
      'kvt.song': { metronome: false, guide: false }, 'kvt.userSongs': { u1: CHART }, 'kvt.songs': { 's:u1:hard': 0.5 },
    },
    init: webMidi({ ports: ['Keys'] }),
  });
  await page.evaluate(() => document.getElementById('overlay')?.remove());
  await page.waitForFunction(() => window.__midi && window.S.midiInputs.length === 1);
  return page;
}

// The key signature's glyphs at the head of each system drawn: [sharps, flats] per system.
const signatures = (page) => page.evaluate(() => {
  const heads = [...document.querySelectorAll('#staff text.bravura')].filter((e) => Number(e.getAttribute('x')) < 58 + 10.5 * 7);
  const count = (g) => heads.filter((e) => e.textContent === g).length;
  return [count('\uE262'), count('\uE260')];
});

test('a chart moved to E♭: three flats, chords spelled with flats, played through MIDI, its best apart from C\'s', async () => {
  const page = await openChart(); // the hard version: chords as written, voice-led
  const options = await page.$$eval('#songKey option', (os) => os.map((o) => [o.value, o.textContent]));
  assert.equal(options.length, 13);
  assert.deepEqual(options.slice(0, 4), [['C', 'C major (as written)'], ['Db', 'D♭ major'], ['D', 'D major'], ['Eb', 'E♭ major']]);
  assert.equal(await page.$eval('#songKey', (e) => e.value), 'C');
  assert.deepEqual(await signatures(page), [0, 0]);
  assert.equal(await page.textContent('#masteryText'), 'Best run: 50% of hits right');

  await page.selectOption('#songView', 'full'); // the hard version starts with notes only: the chord symbols too
  await page.selectOption('#songKey', 'Eb');
  assert.deepEqual(await page.evaluate(() => [SONG.comp.song.key, SONG.comp.chords.map((c) => c.display).join(' ')]),
    ['Eb', 'E♭ Cm A♭ B♭7 E♭/G A♭maj7 D♭ Fm7 B♭7sus4 E♭ Cm A♭ B♭7']);
  assert.equal(await page.evaluate(() => localStorage.getItem('kvt.songKeys')), '{"u1":"Eb"}');
  const [sharps, flats] = await signatures(page);
  assert.ok(sharps === 0 && flats > 0 && flats % 6 === 0, `three flats on each staff of each system: ${sharps} sharps, ${flats} flats`);
  const symbols = await page.$$eval('#staff text', (ts) => ts.map((e) => e.textContent).filter((s) => /^[A-G]/.test(s)));
  assert.deepEqual(symbols.slice(0, 6), ['E♭', 'Cm', 'A♭', 'B♭7', 'E♭/G', 'A♭maj7'], 'the chord symbols of the first page');
  assert.ok(!symbols.some((s) => s.includes('♯')), 'no sharp names in E♭');
  assert.match(await page.textContent('#prompt'), /E♭ major, moved from C major/);
  assert.equal(await page.textContent('#masteryText'), 'No run recorded yet in E♭ major');
  await screenshot(page, 'song-key-eb');

  // the whole chart played right through the stand-in keyboard
  await pauseClock(page);
  await page.click('#btnSongPlay');
  const hits = await page.evaluate(() => SONG.comp.hits.map((h) => h.beat));
  assert.deepEqual(await page.evaluate(() => SONG.comp.hits[0].rhMidi), [63, 67, 70], 'E♭ major in root position above middle C');
  for (let i = 0; i < hits.length; i++) {
    await runToBeat(page, hits[i]);
    await strike(page, i);
  }
  await runToBeat(page, hits[hits.length - 1] + 6);
  assert.deepEqual(await ratings(page), hits.map(() => 'perfect'));
  const best = JSON.parse(await page.evaluate(() => localStorage.getItem('kvt.songs')));
  assert.deepEqual(best, { 's:u1:hard': 0.5, 's:u1:hard@Eb': 1 }, 'the best in C stays as it was');
  assert.equal(await page.textContent('#masteryText'), 'Best run in E♭ major: 100% of hits right');
  assert.match(await page.evaluate(() => S.session.songRuns[0].key), /^E♭ major$/);

  // the choice outlives a reload; back in C the chart is as written, with its own best
  await page.reload();
  await page.waitForFunction(() => window.SONG && SONG.comp);
  assert.equal(await page.evaluate(() => SONG.comp.song.key), 'Eb');
  assert.match(await page.$eval('#levelSelect', (s) => s.options[s.selectedIndex].textContent), /Harbour Lights — Hard · in E♭ major · best 100%/);
  await page.selectOption('#songKey', 'C');
  assert.deepEqual(await page.evaluate(() => [SONG.comp.song.key, SONG.comp.chords.slice(0, 8).map((c) => c.display).join(' ')]),
    ['C', 'C Am F G7 C/E Fmaj7 B♭ Dm7']);
  assert.equal(await page.textContent('#masteryText'), 'Best run: 50% of hits right');
  assert.deepEqual(await signatures(page), [0, 0]);
  assert.deepEqual(faults(page), []);
});

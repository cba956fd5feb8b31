// The score during a real play-along: the built-in chart in each view, the
// cursor while playing, hits coloured as they are judged, an early correct
// note, and a wrong held note at the cursor.
import test, { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { mkdirSync } from 'node:fs';
import { startSession, outputDir } from './harness.js';
import { openSongPage, pageFaults as faults, cursorDrawn } from './song-kit.js';

let t;
before(async () => { t = await startSession(); mkdirSync(outputDir, { recursive: true }); });
after(async () => { await t.close(); });

async function openSong(song = {}) {
  const page = await openSongPage(t, { song, size: { width: 1280, height: 800 } });
  await page.waitForFunction(() => window.S.useBravura, null, { timeout: 5000 }).catch(() => {});
  return page;
}

const shown = (page, id) => page.$eval('#' + id, (e) => (e.hidden ? 'hidden' : 'visible'));

test('the built-in chart in each view', async () => {
  const page = await openSong();
  for (const view of ['full', 'notes', 'slashes']) {
    await page.selectOption('#songView', view);
    await page.waitForTimeout(100);
    const got = await page.evaluate(() => {
      const svg = document.getElementById('staff');
      return {
        viewBox: svg.getAttribute('viewBox'),
        title: [...svg.querySelectorAll('text')].some((e) => e.textContent === 'Lanterns on the Weir'),
        chords: svg.querySelectorAll('text[font-size="15"]').length,
        heads: svg.querySelectorAll('text[data-pc]').length,
        slashes: svg.querySelectorAll('text[data-hit]:not([data-pc])').length,
        band: document.getElementById('cursorBand').hidden ? 'hidden' : 'visible',
      };
    });
    assert.match(got.viewBox, /^0 0 \d+ (312|562)$/, view);
    assert.ok(got.title, `${view}: title`);
    assert.equal(got.chords > 0, view !== 'notes', `${view}: chord symbols`);
    assert.equal(got.heads > 0, view !== 'slashes', `${view}: noteheads`);
    assert.equal(got.band, 'hidden', `${view}: no cursor while stopped`);
    if (view === 'slashes') assert.ok(got.slashes > 0);
    await (await page.$('#staffWrap')).screenshot({ path: join(outputDir, `score-weir-${view}.png`) });
  }
  assert.deepEqual(faults(page), []);
});

test('while playing: the cursor moves, judged hits take their colours, early and wrong notes show at once', async () => {
  const page = await openSong({ view: 'full' });
  await page.fill('#songBpm', '60');
  await page.$eval('#songBpm', (e) => e.dispatchEvent(new Event('change')));
  // the song clock's start of the count-in bar, on the performance clock in a browser
  const t0 = await page.evaluate(() => { document.getElementById('btnSongPlay').click(); return window.SONG.startClock; });
  const beat = 1000;
  const at = (b) => t0 + (b + 4) * beat; // one bar of count-in
  const waitUntil = (time) => page.waitForFunction((time) => performance.now() >= time, time, { polling: 10 });
  const send = (events) => page.evaluate((events) => { for (const [bytes, time] of events) window.__midi.send(0, bytes, time); }, events);

  // count-in: no cursor
  assert.equal(await shown(page, 'cursorBand'), 'hidden');

  // Bar 1 is Am: the first hit wants an A in the left hand and A C E in the right.
  // Its E comes 100 ms early (delivered now, with its stamp): that head turns green at once.
  await send([[[0x90, 64, 80], at(-0.1)]]);
  const early = await page.evaluate(() => [...document.querySelectorAll('#staff text[data-hit="0"]')].map((e) => [e.getAttribute('data-pc'), e.getAttribute('fill')]));
  assert.deepEqual(early.filter(([pc]) => pc === '4').map(([, f]) => f), ['#3ddc84'], 'the E turns green at once');
  assert.ok(early.filter(([pc]) => pc !== '4').every(([, f]) => f === '#e8eaf0'), 'the others wait');
  assert.equal(await shown(page, 'cursorBand'), 'hidden', 'still counting in');
  await send([45, 60, 69].map((n) => [[0x90, n, 80], at(0)]).concat([45, 60, 64, 69].map((n) => [[0x80, n, 0], at(2)])));

  // the cursor runs through bar 1
  await waitUntil(at(1));
  const { band: { x: band1, visibility }, line: { x1: line1 } } = await cursorDrawn(page);
  assert.equal(visibility, 'visible');
  await waitUntil(at(3));
  const line2 = (await cursorDrawn(page)).line.x1;
  assert.ok(line2 > line1, `the line moves on: ${line1} → ${line2}`);
  assert.ok(line1 >= band1, 'the line lies in the band');

  // hit 0 was played and is judged once its window has passed; bar 2 (F) is not played: a miss
  await waitUntil(at(5.5));
  const fills = await page.evaluate(() => ({
    h0: [...document.querySelectorAll('#staff [data-hit="0"]')].map((e) => e.getAttribute('fill')),
    h1: [...document.querySelectorAll('#staff [data-hit="1"]')].map((e) => e.getAttribute('fill')),
  }));
  assert.ok(fills.h0.length >= 4 && fills.h0.every((f) => f === '#3ddc84'), JSON.stringify(fills.h0));
  assert.ok(fills.h1.length >= 4 && fills.h1.every((f) => f === '#ff5c5c'), JSON.stringify(fills.h1));

  // a wrong note held: drawn in red at the cursor, removed on release
  await page.evaluate(() => window.__midi.send(0, [0x90, 61, 80]));
  await page.waitForFunction(() => document.getElementById('liveNotes').children.length > 0, null, { timeout: 2000 });
  const live = await page.evaluate(() => [...document.getElementById('liveNotes').children].map((e) => [e.getAttribute('fill'), e.textContent]));
  assert.equal(live.length, 3, 'sign, head and name');
  assert.ok(live.every(([f]) => f === 'var(--bad)'));
  assert.equal(live[2][1], 'C♯4');
  await (await page.$('#staffWrap')).screenshot({ path: join(outputDir, 'score-weir-playing.png') });
  await page.evaluate(() => window.__midi.send(0, [0x80, 61, 0]));
  await page.waitForFunction(() => document.getElementById('liveNotes').children.length === 0, null, { timeout: 2000 });
  await page.click('#btnSongPlay'); // stop
  assert.deepEqual(faults(page), []);
});

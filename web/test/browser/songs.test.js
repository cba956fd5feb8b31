// The play-along on the built page: a stand-in Web MIDI access plays the chords
// with timestamps placed exactly on (or off) the song clock.
import test, { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { startSession, screenshot } from './harness.js';
import { openSongPage, pageFaults as faults } from './song-kit.js';

let t;
before(async () => { t = await startSession(); });
after(async () => { await t.close(); });

const EASY = 's:weir:easy';
const openSong = (level = EASY, song = {}) => openSongPage(t, { level, song });

const text = (page, id) => page.$eval('#' + id, (e) => e.textContent);
const promptParts = (page) => page.evaluate(() => ({
  huge: document.querySelector('#prompt .huge')?.textContent ?? null,
  sub: document.querySelector('#prompt .sub')?.textContent ?? null,
  seq: document.querySelector('#prompt .seq')?.textContent ?? null,
}));

/** Sets the tempo field and presses Play; returns the note-clock time at which the count-in bar begins. */
async function play(page, { bpm = null, from = null } = {}) {
  if (bpm != null) await page.fill('#songBpm', String(bpm)).then(() => page.$eval('#songBpm', (e) => e.dispatchEvent(new Event('change'))));
  if (from != null) await page.selectOption('#songFrom', String(from));
  return page.evaluate(() => {
    document.getElementById('btnSongPlay').click();
    return window.SONG.startClock;
  });
}

/** Text equal to `want`, where each {n} in `want` may be any whole number within 1 of n. */
function assertNear(actual, want) {
  const figures = [];
  const re = new RegExp('^' + want.replace(/[.*+?^$()|[\]\\]/g, '\\$&').replace(/\{(\d+)\}/g, (_, n) => {
    figures.push(Number(n));
    return '(\\d+)';
  }) + '$');
  const m = re.exec(actual);
  assert.ok(m, actual + ' ≠ ' + want);
  figures.forEach((n, i) => assert.ok(Math.abs(Number(m[i + 1]) - n) <= 1, actual + ' ≠ ' + want));
}

const waitUntil = (page, at) => page.waitForFunction((at) => performance.now() >= at, at, { polling: 10 });
const TRIADS = { C: [0, 4, 7], Dm: [2, 5, 9], E: [4, 8, 11], F: [5, 9, 0], G: [7, 11, 2], Am: [9, 0, 4] };
const chordNotes = (name) => [48 + TRIADS[name][0], ...TRIADS[name].map((pc) => 60 + pc)];
const hintedKeys = (page) => page.evaluate(() => [...S.hintKeys].sort((a, b) => a - b));

test('a run with a count-in, chords in and out of time, and its record at the end', async () => {
  const page = await openSong();
  assert.equal(await page.$eval('#levelSelect', (e) => e.value), EASY);
  assert.match(await text(page, 'feedback'), /^Easy: whole-note chords/);
  let p = await promptParts(page);
  assert.equal(p.sub, 'Vantorel house band (chart written for the trainer, 2026) · A minor (no sharps or flats) · 65 bpm · 53 bars');
  assert.equal(await page.$eval('#songBpm', (e) => e.value), '55', '85 % of 65 bpm');

  // the outro: F G Am | Dm E Am | Dm Am | F C | Dm E | Am, at 120 bpm
  assert.equal((await hintedKeys(page)).length, 4, 'the first hit\'s bass and triad are highlighted');
  await page.evaluate(() => {
    window.__feedback = [];
    const el = document.getElementById('feedback');
    new MutationObserver(() => window.__feedback.push(el.textContent)).observe(el, { childList: true, characterData: true, subtree: true });
  });
  const outro = await page.$$eval('#songFrom option', (os) => os.find((o) => o.textContent.startsWith('Outro')).value);
  const t0 = await play(page, { bpm: 120, from: outro });
  const beat = 500;
  const at = (b) => t0 + (b - Number(outro) + 4) * beat;
  // counting in to a later section, the prompt plays the bar before it
  await page.waitForFunction(() => /^Bar 47 · beat [1-4] · Final chorus · 120 bpm$/.test(document.querySelector('#prompt .sub')?.textContent));
  assert.equal((await promptParts(page)).huge, 'E');

  // The chords of the outro, played in any octave: the bass below the split point, the triad above.
  const hits = [['F', 0], ['G', 1], ['Am', 2], ['Dm', 4], ['E', 5], ['Am', 6]];
  // [offset ms, extra wrong note]
  const plays = [[10], [-30], [90], [200], [-150], [0, 61]];
  const strikes = hits.map(([name, b], i) => [at(Number(outro) + b) + plays[i][0], [...chordNotes(name), ...plays[i].slice(1)]]);
  // The judge places each note by its stamp, not by when it arrives: the stand-in delivers
  // the whole performance at once, so that a busy machine's late timers cannot let a hit close first.
  await page.evaluate((strikes) => {
    for (const [time, notes] of strikes) {
      for (const n of notes) window.__midi.send(0, [0x90, n, 80], time);
      for (const n of notes) window.__midi.send(0, [0x80, n, 0], time + 120);
    }
  }, strikes);
  // the rest are not played; the run ends one beat after the last bar
  await page.waitForFunction(() => /^Run finished/.test(document.getElementById('feedback').textContent), null, { timeout: 60000 });
  const said = await page.evaluate(() => window.__feedback);
  const judged = said.filter((x) => x.includes(' · ') && !x.startsWith('Run') && !x.startsWith('Count'));
  // {ms}: a figure within 1 ms of the one given (the page rounds offsets to whole ms).
  const expected = ['✓ F · on the beat', '✓ G · on the beat', '✓ Am · {90} ms late', 'Dm · {200} ms late — dragging',
    'E · {150} ms early — rushing', 'Am · 1 wrong note.'];
  expected.forEach((want, i) => assertNear(judged[i], want));
  assert.ok(said.includes('C♯ isn\'t in Am.'), 'the wrong note is named as it is struck');
  assert.deepEqual(said.filter((x) => x.startsWith('Missed')), ['Missed Dm (bar 50).', 'Missed Am (bar 50).', 'Missed F (bar 51).',
    'Missed C (bar 51).', 'Missed Dm (bar 52).', 'Missed E (bar 52).', 'Missed Am (bar 53).']);
  assertNear(await text(page, 'feedback'), 'Run finished: 5 of 13 hits right (38%) · timing ±{80} ms, even timing · missed: Am (bar 49), Dm (bar 50), Am (bar 50)');
  const cells = await page.$$eval('#stats div', (ds) => ds.map((d) => [d.querySelector('b').textContent, d.querySelector('span').textContent]));
  assert.deepEqual(cells.map((c) => c[1]), ['hits right (5/13)', 'timing · even', 'on the beat', 'missed / wrong']);
  assert.deepEqual(cells.map((c) => c[0]).filter((_, i) => i !== 1), ['38%', '2', '8']);
  assertNear(cells[1][0], '±{80} ms');
  assert.match(await page.$eval(`#levelSelect option[value="${EASY}"]`, (o) => o.textContent), /best 38%$/);
  assert.equal(await page.evaluate(() => localStorage.getItem('kvt.songs')), JSON.stringify({ [EASY]: 5 / 13 }));
  assert.equal((await promptParts(page)).seq, 'Space = play / stop · Enter = restart from the top');
  await screenshot(page, 'songs-run-finished');

  // End session: the run in the table and in the Markdown
  await page.click('#btnEnd');
  const rows = await page.$$eval('#summaryBody tr', (rs) => rs.map((r) => r.textContent));
  assert.ok(rows.some((r) => /^Play-along.*Lanterns on the Weir · Easy @ 185% · 38% of 13 hits right/.test(r)), rows.join('\n'));
  assert.match(await page.$eval('#summaryMd', (e) => e.value), /\n- Play-along: Lanterns on the Weir · Easy @ 185% · 38% of 13 hits right/);
  assert.deepEqual(faults(page), []);
});

test('loop a section, change the tempo during play, restart with Enter', async () => {
  const page = await openSong(EASY, { loop: true });
  // At 60 bpm from the top the count-in bar counts 1 to 4 (each frame's prompt recorded in the page).
  await page.evaluate(() => {
    window.__counts = [];
    const step = () => {
      const h = document.querySelector('#prompt .huge')?.textContent;
      const seq = document.querySelector('#prompt .seq')?.textContent;
      if (h && window.__counts.at(-1)?.[0] !== h) window.__counts.push([h, seq]);
      if (window.__counts.length < 5) requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  });
  await play(page, { bpm: 60 });
  await page.waitForFunction(() => window.__counts.length >= 5, null, { timeout: 20000 });
  assert.deepEqual(await page.evaluate(() => window.__counts), [['1', 'First chord: Am'], ['2', 'First chord: Am'],
    ['3', 'First chord: Am'], ['4', 'First chord: Am'], ['Am', 'Next: F · Am · G']]);
  // Faster during play: the intro (2 bars, 2 hits) loops, its hits judged again on every pass
  await page.fill('#songBpm', '220');
  await page.$eval('#songBpm', (e) => e.dispatchEvent(new Event('change')));
  await page.waitForFunction(() => document.querySelector('#stats div:first-child span').textContent === 'hits right (0/5)', null, { timeout: 30000 });
  assert.equal(await page.evaluate(() => SONG.comp.hits[2].res), null, 'nothing after the intro was judged');
  assert.match((await promptParts(page)).sub, /^Bar [12] · beat \d · Intro · 220 bpm$/);
  // −5 during play: the run goes on at 215 from where it was
  await page.click('#bpmDown');
  assert.equal(await page.$eval('#songBpm', (e) => e.value), '215');
  await page.waitForFunction(() => /^Bar [12] · beat \d · Intro · 215 bpm$/.test(document.querySelector('#prompt .sub').textContent));
  // Enter: the run so far is recorded as restarted, and a new count-in begins from the top
  await page.keyboard.press('Enter');
  assert.match(await text(page, 'feedback'), /^Count-in… 215 bpm$/);
  assert.equal(await page.evaluate(() => S.session.songRuns.length), 1);
  assert.equal(await page.evaluate(() => S.session.songRuns[0].tempo), '331%');
  // Space stops
  await page.keyboard.press('Space');
  assert.match(await page.$eval('#btnSongPlay', (e) => e.textContent), /^▶ Play/);
  assert.deepEqual(faults(page), []);
});

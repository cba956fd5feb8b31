// The drills played end to end in headless Chromium: the first-run card,
// Read, Chords and Two hands through the computer keyboard and a stand-in
// MIDI keyboard, the statistics card, level-up, the session summary and what
// survives a reload.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSession, screenshot } from './harness.js';
import { open, start, seed, on, off, show, text, feedback, stored, watchFlash, flashes, QUIET } from './drill-kit.js';

let t;
before(async () => { t = await startSession(); });
after(async () => { await t.close(); });

const noErrors = (page) => assert.deepEqual(page.errors.filter((e) => !/Failed to load resource/.test(String(e))).map(String), []);

/** Plays the item on show right (held and released) and waits for the next showing. */
async function playRight(page, n = 1) {
  await page.evaluate(async (n) => {
    for (let i = 0; i < n; i++) {
      const at = S.shownAt;
      const m = S.item.midi;
      window.__midi([0x90, m, 100]);
      window.__midi([0x80, m, 0]);
      await new Promise((resolve) => {
        const iv = setInterval(() => { if (S.shownAt !== at) { clearInterval(iv); resolve(); } }, 2);
      });
    }
  }, n);
}

test('first-run card in a browser: the chosen keyboard size is stored and the card removed', async () => {
  const page = await open(t);
  assert.ok(await page.isVisible('#overlay'));
  assert.equal(await page.$eval('#ovKeys', (el) => el.value), '49');
  assert.equal(await text(page, '#overlayStatus'), 'MIDI: Test Keys');
  // The drill already runs behind the card.
  assert.ok(await page.evaluate(() => S.item && S.item.id.startsWith('read:')));
  await page.selectOption('#ovKeys', '61');
  await page.click('#btnStart');
  assert.equal(await page.$('#overlay'), null);
  assert.equal((await stored(page, 'settings')).keyboardSize, 61);
  assert.ok(await page.$('#k96'));
  assert.equal(await page.$('#k97'), null);
  // In a browser the card comes back at every start, showing the stored size.
  await page.reload();
  await page.waitForFunction(() => window.S && S.session);
  assert.ok(await page.isVisible('#overlay'));
  assert.equal(await page.$eval('#ovKeys', (el) => el.value), '61');
  noErrors(page);
});

test('Read: a right answer ticks and the next item follows after the delay', async () => {
  const page = await open(t, { storage: seed({ settings: { ...QUIET, nextDelay: 150 } }) });
  await start(page);
  await show(page, 'read:C:62:treble');
  await watchFlash(page);
  const right = await page.evaluate(() => {
    const at = S.shownAt;
    window.__midi([0x90, 62, 100]);
    return { sameItem: S.shownAt === at && S.item.id === 'read:C:62:treble', ok: [...S.okKeys] };
  });
  assert.deepEqual(right, { sameItem: true, ok: [62] });
  assert.deepEqual(await feedback(page), { text: '✓ D4', cls: 'feedback ok' });
  assert.deepEqual(await flashes(page), ['flash-ok']);
  await page.waitForFunction(() => S.okKeys.size === 0 && S.item);
  // The tick stays while the next item is shown, even with the key still held.
  assert.equal((await feedback(page)).text, '✓ D4');
  await off(page, 62);
  const cells = await page.$$eval('#stats > div', (ds) => ds.map((d) => [d.querySelector('b').textContent, d.querySelector('span').textContent]));
  assert.deepEqual(cells, [['1', 'streak (best 1)'], ['100%', 'first-try accuracy'], [cells[2][0], 'median response'], ['1', 'items this session']]);
  assert.match(cells[2][0], /^\d+\.\d s$/);
  assert.equal(await page.$eval('#levelUp', (el) => getComputedStyle(el).display), 'none');
  noErrors(page);
});

test('Read: wrong notes get their message, a red flash, and the answer after two misses', async () => {
  const page = await open(t, { storage: seed() });
  await start(page);
  await show(page, 'read:C:62:treble');
  await watchFlash(page);
  // computer keyboard: W is C♯4, D is E4 (A is middle C)
  await page.keyboard.down('KeyW');
  assert.deepEqual(await feedback(page), { text: 'C♯4 — one step too low. Asked for D4.', cls: 'feedback bad' });
  assert.deepEqual(await flashes(page), ['flash-bad']);
  assert.equal(await page.$('#prompt .answer'), null);
  await page.keyboard.up('KeyW');
  await page.keyboard.down('KeyD');
  assert.deepEqual(await feedback(page), { text: 'E4 — one step too high. Asked for D4.', cls: 'feedback bad' });
  assert.equal(await text(page, '#prompt .answer'), 'D4');
  assert.deepEqual(await page.evaluate(() => [...S.hintKeys]), [62]);
  await page.keyboard.up('KeyD');
  await screenshot(page, 'drills-read-wrong');
  await page.keyboard.down('KeyS');
  assert.deepEqual(await feedback(page), { text: '✓ D4 · will come back soon', cls: 'feedback ok' });
  await page.keyboard.up('KeyS');
  const r = await page.evaluate(() => S.session.results[0]);
  assert.deepEqual([r.firstTry, r.wrong, r.hint, r.guided, r.name], [false, 2, true, false, 'D4']);
  noErrors(page);
});

test('Show me and Skip', async () => {
  const page = await open(t, { storage: seed() });
  await start(page);
  await show(page, 'read:C:64:treble');
  await page.click('#btnHint');
  assert.deepEqual(await feedback(page), { text: 'Answer shown — this one will come back soon.', cls: 'feedback hint' });
  assert.equal(await text(page, '#prompt .answer'), 'E4');
  const at = await page.evaluate(() => S.shownAt);
  await page.keyboard.press('Enter');
  const after = await page.evaluate(() => ({ moved: S.shownAt, due: S.due.map((d) => d.id), results: S.session.results.length, hint: S.hintShown }));
  assert.notEqual(after.moved, at);
  assert.equal(after.due.at(-1), 'read:C:64:treble');
  assert.equal(after.results, 0, 'a skip records nothing');
  assert.equal(after.hint, false);
  // Space asks for the answer too.
  await page.keyboard.press('Space');
  assert.equal(await page.evaluate(() => S.hintShown), true);
  assert.equal((await feedback(page)).text, 'Answer shown — this one will come back soon.');
  noErrors(page);
});

test('Chords: any inversion is accepted; a wrong note must be released first', async () => {
  const page = await open(t, { storage: seed({ mode: 'chord', levels: { chord: 'c1' } }) });
  await start(page);
  await show(page, 'chord:0:maj');
  for (const n of [52, 55, 60]) await on(page, n);
  await page.waitForFunction(() => S.okKeys.size === 3);
  assert.deepEqual(await feedback(page), { text: '✓ C — C E G', cls: 'feedback ok' });
  // Waits for every key to be released.
  await page.waitForTimeout(300);
  assert.equal(await page.evaluate(() => S.item.id), 'chord:0:maj');
  for (const n of [52, 55]) await off(page, n);
  assert.equal(await page.evaluate(() => S.awaitingRelease), true);
  await off(page, 60);
  await page.waitForFunction(() => S.okKeys.size === 0);

  await show(page, 'chord:0:maj');
  await on(page, 60);
  await on(page, 64);
  await on(page, 70);
  assert.deepEqual(await feedback(page), { text: "B♭ isn't in C.", cls: 'feedback bad' });
  await on(page, 67);
  await page.waitForTimeout(120);
  assert.equal((await feedback(page)).cls, 'feedback bad', 'nothing completes while a wrong key is down');
  await screenshot(page, 'drills-chord-wrong-held');
  await off(page, 70);
  await page.waitForFunction(() => S.okKeys.size === 3);
  assert.deepEqual(await feedback(page), { text: '✓ C — C E G · will come back soon', cls: 'feedback ok' });
  noErrors(page);
});

test('Chords: a note outside the chord struck with it, a few ms after the chord is complete, makes the attempt wrong', async () => {
  const page = await open(t, { storage: seed({ mode: 'chord', levels: { chord: 'c1' } }) });
  await start(page);
  await show(page, 'chord:9:maj');
  // as a keyboard sends a struck chord: A C♯ E, then B♭ 4 ms later, in one go
  await page.evaluate(() => {
    const t = performance.now();
    [[57, 0], [64, 1], [61, 3], [70, 7]].forEach(([n, dt]) => window.__midi([0x90, n, 100], t + dt));
  });
  assert.deepEqual(await feedback(page), { text: "B♭ isn't in A.", cls: 'feedback bad' });
  await page.waitForTimeout(200);
  assert.deepEqual(await page.evaluate(() => [S.okKeys.size, S.session.results.length, S.wrongCount]), [0, 0, 1]);
  await screenshot(page, 'drills-chord-extra-note');
  for (const n of [57, 61, 64, 70]) await off(page, n);
  // the same chord without it, its notes in another order: accepted once they are all in
  await page.evaluate(() => [64, 57, 61].forEach((n) => window.__midi([0x90, n, 100])));
  await page.waitForFunction(() => S.okKeys.size === 3);
  assert.match((await feedback(page)).text, /^✓ A — /);
  noErrors(page);
});

test('Two hands: the spread of the hands and the left-hand rule', async () => {
  const page = await open(t, { storage: seed({ mode: 'hands', levels: { hands: 'h1' } }) });
  await start(page);
  assert.equal(await page.evaluate(() => S.item.id), 'hands:C:1:3');
  assert.match(await text(page, '#prompt'), /I–V–vi–IV: C G Am F/);
  await on(page, 48, 100, 1000);
  await on(page, 60, 100, 1010);
  await on(page, 64, 100, 1020);
  await on(page, 67, 100, 1045);
  await page.waitForFunction(() => S.okKeys.size === 4);
  assert.deepEqual(await feedback(page), { text: '✓ C — C E G · hands together: 45 ms (close)', cls: 'feedback ok' });
  const cells = await page.$$eval('#stats > div', (ds) => ds.map((d) => d.textContent));
  assert.equal(cells.at(-1), '45 msmedian hand spread');
  for (const n of [48, 60, 64, 67]) await off(page, n);
  await page.waitForFunction(() => S.item.id === 'hands:C:5:3');
  await on(page, 47);
  assert.deepEqual(await feedback(page), {
    text: 'Left hand plays the root (G), alone or with its fifth or octave — B belongs to the right hand.', cls: 'feedback bad',
  });
  await off(page, 47);
  // root and fifth in the left hand
  await on(page, 43, 100, 2000);
  await on(page, 50, 100, 2000);
  await on(page, 67, 100, 1900);
  await on(page, 71, 100, 1950);
  await on(page, 74, 100, 2020);
  await page.waitForFunction(() => S.okKeys.size === 5);
  assert.equal((await feedback(page)).text, '✓ G — G B D · hands together: 120 ms — RH landed first · will come back soon');
  await screenshot(page, 'drills-hands');
  noErrors(page);
});

test('level-up banner after 20 good answers, and the button moves on', async () => {
  const page = await open(t, { storage: seed({ settings: { ...QUIET, nextDelay: 0 } }) });
  await start(page);
  await playRight(page, 19);
  assert.equal(await page.$eval('#levelUp', (el) => el.classList.contains('show')), false);
  await playRight(page, 1);
  assert.equal(await page.$eval('#levelUp', (el) => el.classList.contains('show')), true);
  assert.ok(await page.isVisible('#btnLevelUp'));
  const cells = await page.$$eval('#stats b', (bs) => bs.map((b) => b.textContent));
  assert.deepEqual([cells[0], cells[1], cells[3]], ['20', '100%', '20']);
  await screenshot(page, 'drills-level-up');
  await page.click('#btnLevelUp');
  assert.equal(await page.evaluate(() => S.level.id), 'r2');
  assert.equal(await page.$eval('#levelSelect', (el) => el.value), 'r2');
  assert.equal(await page.$eval('#levelUp', (el) => el.classList.contains('show')), false);
  assert.match(await page.$eval('#levelSelect option[value="r1"]', (o) => o.textContent), / · \d+%$/);
  noErrors(page);
});

test('End session: summary table and Markdown; Continue and New session', async () => {
  const page = await open(t, { storage: seed() });
  await start(page);
  await playRight(page, 3);
  await show(page, 'read:C:65:treble');
  await on(page, 64);
  await off(page, 64);
  await on(page, 65);
  await off(page, 65);
  await page.click('#btnEnd');
  assert.ok(await page.$eval('#summaryDlg', (d) => d.open));
  const rows = await page.$$eval('#summaryBody tr', (trs) => trs.map((tr) => [...tr.cells].map((c) => c.textContent)));
  assert.deepEqual(rows.map((r) => r[0]), ['Items', 'First-try accuracy', 'Median response', 'Best streak', 'Weakest']);
  assert.deepEqual([rows[0][1], rows[1][1], rows[3][1], rows[4][1]], ['4 (4 scored)', '75%', '3', 'F4 ×1']);
  const md = await page.$eval('#summaryMd', (el) => el.value);
  const date = new Date().toISOString().slice(0, 10);
  const lines = md.split('\n');
  assert.equal(lines[0], `### ${date} — Trainer session (Treble clef · C major (C4–G5))`);
  assert.match(lines[1], /^- 1 min · 4 items · first-try accuracy 75% · median response \d+\.\d s · best streak 3$/);
  assert.equal(lines[2], '- Weakest: F4 (1 miss)');
  // the first stored session: the chart shows it alone and there is no trend yet
  assert.equal(lines[3], '- Trend: not enough sessions yet (two with answers in one drill mode, or with runs of one song level, are needed)');
  assert.equal(lines[4], '');
  assert.equal(lines.length, 5);
  await screenshot(page, 'drills-summary');
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  await page.click('#btnCopyMd');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), md);
  // Escape closes the dialog, it does not end the session again; after Continue,
  // Escape ends it again, which updates its stored summary instead of adding one
  await page.click('#btnContinue');
  assert.equal(await page.$eval('#summaryDlg', (d) => d.open), false);
  assert.equal(await page.evaluate(() => S.session.results.length), 4);
  await page.keyboard.press('Escape');
  assert.ok(await page.$eval('#summaryDlg', (d) => d.open));
  await page.click('#btnNewSession');
  assert.equal(await page.$eval('#summaryDlg', (d) => d.open), false);
  assert.equal(await page.evaluate(() => S.session.results.length), 0);
  assert.deepEqual(await page.$$eval('#stats b', (bs) => bs.map((b) => b.textContent)), ['0', '–', '–', '0']);
  const sessions = await stored(page, 'sessions');
  assert.equal(sessions.length, 1, 'one session, stored once');
  assert.deepEqual({ ...sessions[0], rt: 0, modes: { read: { ...sessions[0].modes.read, rt: 0 } } },
    { date, n: 4, acc: 0.75, rt: 0, levels: ['Treble clef · C major (C4–G5)'], runs: [], modes: { read: { n: 4, acc: 0.75, rt: 0 } } });
  noErrors(page);
});

test('progress, settings, mode and level survive a reload', async () => {
  const page = await open(t, { storage: seed() });
  await start(page);
  await playRight(page, 2);
  await page.click('#tabs [data-mode="chord"]');
  await page.selectOption('#levelSelect', 'c2');
  await page.click('#btnColours');
  const before = await page.evaluate(() => JSON.stringify(S.stats));
  await page.reload();
  await page.waitForFunction(() => window.S && S.level);
  const after = await page.evaluate(() => ({ mode: S.mode, level: S.level.id, colours: S.settings.colourNotes, stats: JSON.stringify(S.stats), preview: S.settings.preview }));
  assert.deepEqual(after, { mode: 'chord', level: 'c2', colours: true, stats: before, preview: 0 });
  assert.ok(await page.$eval('#btnColours', (b) => b.classList.contains('on')));
  assert.ok(await page.$eval('#tabs [data-mode="chord"]', (b) => b.classList.contains('active')));
  assert.equal(await page.$eval('#levelSelect', (el) => el.value), 'c2');
  noErrors(page);
});

test('Mirror and Songs tabs work alongside the drills', async () => {
  const page = await open(t, { storage: seed() });
  await start(page);
  await page.click('#tabs [data-mode="mirror"]');
  assert.equal(await page.$eval('.actions', (el) => getComputedStyle(el).visibility), 'hidden');
  for (const n of [64, 67, 72]) await on(page, n);
  assert.match(await text(page, '#prompt'), /^C\/E/);
  assert.equal(await page.isVisible('#stats'), false, 'no streak or accuracy in Mirror');
  assert.equal(await text(page, '#masteryText'), 'No scoring here — explore.');
  for (const n of [64, 67, 72]) await off(page, n);
  await page.click('#tabs [data-mode="song"]');
  assert.equal(await page.isVisible('#stats'), true);
  assert.equal(await text(page, '#levelTitle'), 'Song');
  assert.ok(await page.isVisible('#songCard'));
  await on(page, 60);
  await off(page, 60);
  await page.click('#tabs [data-mode="read"]');
  assert.ok(await page.evaluate(() => S.item && S.item.id.startsWith('read:')));
  assert.equal(await page.isVisible('#songCard'), false);
  assert.equal(await page.$eval('#staff', (s) => s.getAttribute('viewBox')), '0 0 600 300');
  assert.equal(await stored(page, 'mode'), 'read');
  noErrors(page);
});

// The settings dialog, Reset and bad input, on the built page in headless Chromium.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSession, screenshot } from './harness.js';
import { open, start, seed, on, off, show, feedback, stored, QUIET } from './drill-kit.js';

let t;
before(async () => { t = await startSession(); });
after(async () => { await t.close(); });

const noErrors = (page) => assert.deepEqual(page.errors.filter((e) => !/Failed to load resource/.test(String(e))).map(String), []);

async function setFields(page, values) {
  await page.click('#btnSettings');
  assert.ok(await page.$eval('#settingsDlg', (d) => d.open));
  for (const [id, v] of Object.entries(values)) {
    if (typeof v === 'boolean') await page.setChecked('#' + id, v);
    else if (await page.$eval('#' + id, (el) => el.tagName === 'SELECT')) await page.selectOption('#' + id, v);
    else await page.fill('#' + id, v);
  }
  await page.click('#btnSettingsClose');
  assert.equal(await page.$eval('#settingsDlg', (d) => d.open), false);
}

test('the dialog shows the settings; a preview change keeps the item on show', async () => {
  const page = await open(t, { storage: seed({ settings: { ...QUIET, preview: 4 } }) });
  await start(page);
  await page.click('#btnSettings');
  const shown = await page.$$eval('#settingsDlg input, #settingsDlg select', (els) =>
    Object.fromEntries(els.map((e) => [e.id, e.type === 'checkbox' ? e.checked : e.value])));
  assert.deepEqual(shown, {
    sKeys: '49', sOct: 'standard', sHintWrong: '2', sHintSec: '0', sGuided: '0', sDelay: '150', sPreview: '4',
    sLetters: false, sColours: false, sLearn: false, sAnyOct: false, sRoot: false, sSplit: '60', sCh10: true, sSound: true,
  });
  assert.ok(await page.isVisible('#rowSound'));
  await screenshot(page, 'settings-dialog');
  await page.keyboard.press('Escape');
  assert.equal(await page.$eval('#settingsDlg', (d) => d.open), false);
  assert.equal(await page.$eval('#summaryDlg', (d) => d.open), false, 'Escape in the dialog ends no session');

  await on(page, (await page.evaluate(() => S.item.midi)) + 1);
  const before = await page.evaluate(() => ({ id: S.item.id, at: S.shownAt, queue: S.queue.map((i) => i.id), wrong: S.wrongCount }));
  await setFields(page, { sPreview: '2' });
  const after = await page.evaluate(() => ({ id: S.item.id, at: S.shownAt, queue: S.queue.map((i) => i.id), wrong: S.wrongCount }));
  assert.deepEqual(after, { ...before, queue: before.queue.slice(0, 2) });
  assert.equal((await stored(page, 'settings')).preview, 2);
  // The staff preview shows two upcoming notes now.
  assert.equal(await page.evaluate(() => S.queue.length), 2);

  // Only the split: same item, same state.
  await setFields(page, { sSplit: '55' });
  assert.deepEqual(await page.evaluate(() => ({ id: S.item.id, at: S.shownAt, wrong: S.wrongCount })), { id: before.id, at: before.at, wrong: 1 });
  noErrors(page);
});

test('octave naming renames the items and the piano labels and shows a fresh item', async () => {
  const page = await open(t, { storage: seed() });
  await start(page);
  const at = await page.evaluate(() => S.shownAt);
  assert.equal(await page.$eval('#piano', (svg) => [...svg.querySelectorAll('text')].map((x) => x.textContent).join(' ')), 'C2 C3 C4 C5 C6');
  await setFields(page, { sOct: 'ableton' });
  assert.equal(await page.$eval('#piano', (svg) => [...svg.querySelectorAll('text')].map((x) => x.textContent).join(' ')), 'C1 C2 C3 C4 C5');
  assert.notEqual(await page.evaluate(() => S.shownAt), at);
  assert.equal(await page.evaluate(() => S.items.find((i) => i.midi === 60).name), 'C3');
  await show(page, 'read:C:62:treble');
  await on(page, 62);
  assert.equal((await feedback(page)).text, '✓ D3');
  noErrors(page);
});

test('keyboard size in the dialog rebuilds the piano and the items', async () => {
  const page = await open(t, { storage: seed() });
  await start(page);
  await setFields(page, { sKeys: '25' });
  assert.equal(await page.evaluate(() => S.items.length), 8);
  assert.ok(await page.$('#k48'));
  assert.equal(await page.$('#k47'), null);
  assert.equal(await page.$('#k73'), null);
  noErrors(page);
});

test('an emptied delay stores 0 and the next item follows at once', async () => {
  const page = await open(t, { storage: seed({ settings: { ...QUIET, nextDelay: 5000 } }) });
  await start(page);
  await setFields(page, { sDelay: '' });
  assert.equal((await stored(page, 'settings')).nextDelay, 0);
  const at = await page.evaluate(() => S.shownAt);
  await on(page, await page.evaluate(() => S.item.midi));
  await page.waitForFunction((at) => S.shownAt !== at, at, { timeout: 2000 });
  noErrors(page);
});

test('out-of-range settings are stored as typed and the drills go on', async () => {
  const cases = [
    { sPreview: '99', sDelay: '-100', sSplit: '200', sHintWrong: '9' },
    { sPreview: '-3', sDelay: '0', sSplit: '60', sHintWrong: '0' },
  ];
  for (const c of cases) {
    const page = await open(t, { storage: seed({ mode: 'hands', levels: { hands: 'h1' } }) });
    await start(page);
    await setFields(page, c);
    const s = await stored(page, 'settings');
    assert.deepEqual([s.preview, s.nextDelay, s.split, s.hintAfterWrong], Object.values(c).map(Number));
    // With the split at 200 every note is a left-hand note: only roots are accepted on the left.
    const item = await page.evaluate(() => S.item.id);
    await on(page, 62);
    assert.equal((await feedback(page)).cls, 'feedback bad');
    await off(page, 62);
    await page.click('#btnSkip');
    assert.notEqual(await page.evaluate(() => S.item && S.item.id), undefined);
    await page.click('#tabs [data-mode="read"]');
    const at = await page.evaluate(() => S.shownAt);
    await on(page, await page.evaluate(() => S.item.midi));
    await page.waitForFunction((at) => S.shownAt !== at, at, { timeout: 2000 });
    assert.equal(await page.evaluate(() => S.queue.length), Math.max(0, Number(c.sPreview)));
    assert.ok(item);
    noErrors(page);
  }
});

test('a level with nothing in range shows "No items"; Show me and Skip do nothing', async () => {
  const page = await open(t, { storage: seed() });
  await start(page);
  await page.evaluate(() => { S.items = []; S.queue = []; });
  await page.click('#btnSkip');
  assert.equal(await page.$eval('#prompt', (p) => p.innerText),
    'No items\nThis level has nothing in range for your keyboard size — pick another level or change the keyboard size in Settings.');
  assert.equal(await page.$eval('#staff', (s) => s.querySelectorAll('ellipse').length), 0);
  await page.click('#btnHint');
  await page.click('#btnSkip');
  await page.keyboard.press('Space');
  const st = await page.evaluate(() => ({ item: S.item, hint: S.hintShown, due: S.due.length }));
  assert.deepEqual(st, { item: null, hint: false, due: 1 });
  await on(page, 60);
  await off(page, 60);
  noErrors(page);
});

test('Reset, cancelled and confirmed', async () => {
  const page = await open(t, { storage: seed() });
  await start(page);
  await page.evaluate(async () => {
    for (let i = 0; i < 3; i++) {
      const at = S.shownAt;
      window.__midi([0x90, S.item.midi, 100]);
      window.__midi([0x80, S.item.midi, 0]);
      await new Promise((r) => { const iv = setInterval(() => { if (S.shownAt !== at) { clearInterval(iv); r(); } }, 2); });
    }
  });
  await page.click('#btnEnd');
  await page.click('#btnContinue');
  const storedStats = await stored(page, 'stats');
  assert.equal(Object.keys(storedStats).length > 0, true);

  let question = null;
  page.once('dialog', (d) => { question = d.message(); d.dismiss(); });
  await page.click('#btnSettings');
  await page.click('#btnReset');
  assert.equal(question, 'Reset all progress and statistics?');
  assert.deepEqual(await stored(page, 'stats'), storedStats);
  assert.equal((await stored(page, 'sessions')).length, 1);

  page.once('dialog', (d) => d.accept());
  await page.click('#btnReset');
  assert.deepEqual(await stored(page, 'stats'), {});
  assert.deepEqual(await stored(page, 'sessions'), []);
  assert.equal(await page.evaluate(() => S.session.results.length), 3, 'the running session stays');
  assert.equal(await page.$eval('#masteryBar', (b) => b.style.width), '0%');
  await page.click('#btnSettingsClose');
  noErrors(page);
});

test('the header toggles flip, store and redraw', async () => {
  const page = await open(t, { storage: seed() });
  await start(page);
  await show(page, 'read:C:62:treble');
  await page.click('#btnLetters');
  assert.ok(await page.$eval('#btnLetters', (b) => b.classList.contains('on')));
  assert.equal((await stored(page, 'settings')).staffLetters, true);
  await page.click('#btnLetters');
  assert.equal(await page.$eval('#btnLetters', (b) => b.classList.contains('on')), false);
  await page.click('#btnColours');
  assert.equal((await stored(page, 'settings')).colourNotes, true);
  assert.ok(await page.$eval('#btnColours', (b) => b.classList.contains('on')));
  noErrors(page);
});

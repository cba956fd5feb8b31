// The page inside the plug-in's web view, with a stand-in bridge: the
// first-run card, the Maximise button, the start-up log line and notes from
// the plug-in driving a drill.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSession, screenshot } from './harness.js';
import { seed, QUIET, feedback, stored } from './drill-kit.js';

let t;
before(async () => { t = await startSession(); });
after(async () => { await t.close(); });

const noErrors = (page) => assert.deepEqual(page.errors.filter((e) => !/Failed to load resource/.test(String(e))).map(String), []);
const logLines = (page) => page.evaluate(() => window.__sentUi.filter((m) => m.type === 'log'));

test('first start inside the plug-in: card shown, size stored, removed at the next start', async () => {
  const page = await t.open({ plugin: true });
  assert.ok(await page.isVisible('#overlay'));
  assert.equal(await page.$eval('#overlayStatus', (p) => p.textContent), 'MIDI from Ableton');
  assert.equal(await page.isVisible('#rowSound'), false);
  await page.selectOption('#ovKeys', '61');
  await page.click('#btnStart');
  assert.equal(await page.$('#overlay'), null);
  assert.equal((await stored(page, 'settings')).keyboardSize, 61);
  assert.equal((await stored(page, 'settings')).sound, false);
  await page.reload();
  await page.waitForFunction(() => window.S && S.level);
  assert.equal(await page.$('#overlay'), null, 'removed at once when settings exist');
  assert.ok(await page.$('#k96'));
  assert.equal(await page.$('#k97'), null);
  noErrors(page);
});

test('with stored settings the card is removed at start; the log line names the plug-in', async () => {
  const page = await t.open({ plugin: true, storage: seed() });
  assert.equal(await page.$('#overlay'), null);
  await page.waitForFunction(() => window.__sentUi.some((m) => m.type === 'log'));
  assert.deepEqual(await logLines(page), [{ type: 'log', msg: 'Vantorel Trainer ready (plugin)' }]);
  assert.equal(await page.$eval('#kbdHint', (el) => el.textContent),
    'Space = show me (Songs: play/stop) · Enter = skip (Songs: restart) · Esc = end session');
  noErrors(page);
});

test('Maximise sends "maximise", then "restore", and relabels itself', async () => {
  const page = await t.open({ plugin: true, storage: seed() });
  assert.ok(await page.isVisible('#btnMax'));
  assert.equal(await page.$eval('#btnMax', (b) => b.textContent), '⛶ Maximise');
  await page.click('#btnMax');
  assert.equal(await page.$eval('#btnMax', (b) => b.textContent), '⛶ Restore');
  await page.click('#btnMax');
  assert.equal(await page.$eval('#btnMax', (b) => b.textContent), '⛶ Maximise');
  const sent = await page.evaluate(() => window.__sentUi.filter((m) => m.type !== 'log'));
  assert.deepEqual(sent, [{ type: 'maximise' }, { type: 'restore' }]);
  await screenshot(page, 'plugin-drill');
  noErrors(page);
});

test('a failing bridge loses neither the button nor the drill', async () => {
  const page = await t.open({ plugin: true, storage: seed() });
  await page.evaluate(() => { window.__JUCE__.backend.emitEvent = () => { throw new Error('bridge gone'); }; });
  await page.click('#btnMax');
  assert.equal(await page.$eval('#btnMax', (b) => b.textContent), '⛶ Restore');
  await page.keyboard.press('Enter');
  assert.ok(await page.evaluate(() => S.item && S.item.id.startsWith('read:')));
  noErrors(page);
});

test('notes from the plug-in answer a Read item', async () => {
  const page = await t.open({ plugin: true, storage: seed({ settings: { ...QUIET, nextDelay: 50 } }) });
  const m = await page.evaluate(() => S.item.midi);
  await page.evaluate((m) => window.__emit('midi', [{ n: m, v: 90, ch: 10, on: true, t: 5 }]), m);
  assert.equal((await feedback(page)).text, '', 'channel 10 is ignored');
  await page.evaluate((m) => window.__emit('midi', [{ n: m, v: 90, ch: 1, on: true, t: 10 }, { n: m, v: 0, ch: 1, on: false, t: 20 }]), m);
  assert.match((await feedback(page)).text, /^✓ /);
  noErrors(page);
});

test('in a browser there is no Maximise button and the log goes to the console only', async () => {
  const page = await t.open({ waitReady: false, storage: seed(), init: () => {
    window.__logs = [];
    const orig = console.log;
    console.log = (...a) => { window.__logs.push(a.join(' ')); orig(...a); };
  } });
  await page.waitForFunction(() => window.__logs && window.__logs.length > 0);
  assert.deepEqual(await page.evaluate(() => window.__logs), ['Vantorel Trainer ready (browser)']);
  assert.equal(await page.isVisible('#btnMax'), false);
  assert.ok(await page.isVisible('#overlay'), 'the card is shown at every start in a browser');
  noErrors(page);
});

// Every change the page makes to the staff and the keys during one batch.
function watchDrawing(page) {
  return page.evaluate(() => {
    window.__drawn = [];
    if (window.__watching) return;
    window.__watching = true;
    const note = (recs) => {
      for (const r of recs) window.__drawn.push(r.type === 'attributes' ? r.target.id + ' ' + r.attributeName : 'staff');
    };
    new MutationObserver(note).observe(document.getElementById('staff'), { childList: true, subtree: true });
    new MutationObserver(note).observe(document.getElementById('piano'), { attributes: true, subtree: true });
  });
}
const drawn = (page) => page.evaluate(() => {
  const list = window.__drawn;
  window.__drawn = [];
  // a key repainted twice; widening the piano's range builds new keys, which is not a repaint
  const keys = list.filter((d) => /^k\d/.test(d));
  return { staff: list.filter((d) => d === 'staff').length, keysTwice: keys.length - new Set(keys).size };
});

test('a note that leaves the staff as it was redraws nothing; one that changes it is drawn', async () => {
  const page = await t.open({ plugin: true, storage: seed({ settings: { ...QUIET, nextDelay: 100000, hintAfterWrong: 0 } }) });
  const m = await page.evaluate(() => S.item.midi);
  const [wrong, other] = [60, 62, 64].filter((n) => n !== m);
  const staff = () => page.$eval('#staff', (e) => e.innerHTML);
  const tap = (n, t) => page.evaluate(([n, t]) => window.__emit('midi', [{ n, v: 80, ch: 1, on: true, t }, { n, v: 0, ch: 1, on: false, t: t + 1 }]), [n, t]);
  await watchDrawing(page);
  // pressed and let go within one tick: the last wrong note shows until the next
  await tap(wrong, 1);
  assert.equal((await drawn(page)).staff, 1);
  const shown = await staff();
  await tap(wrong, 10);
  assert.deepEqual(await drawn(page), { staff: 0, keysTwice: 0 });
  assert.equal(await page.evaluate(() => S.wrongCount), 2, 'the same wrong note is judged again');
  await tap(other, 20);
  assert.equal((await drawn(page)).staff, 1);
  assert.notEqual(await staff(), shown, 'the other wrong note shows');
  noErrors(page);
});

test('a flood of notes in one tick is judged note by note and drawn once', async () => {
  const page = await t.open({ plugin: true, storage: seed({ settings: { ...QUIET, nextDelay: 100000 } }) });
  const m = await page.evaluate(() => S.item.midi);
  await watchDrawing(page);
  // a glissando under the pedal: two hundred note-ons, the right note last
  const flood = [];
  for (let i = 0; i < 199; i++) flood.push({ n: 21 + (i % 88) === m ? 20 : 21 + (i % 88), v: 80, ch: 1, on: true, t: i });
  flood.push({ n: m, v: 80, ch: 1, on: true, t: 199 });
  await page.evaluate((batch) => window.__emit('midi', batch), flood);
  assert.deepEqual(await drawn(page), { staff: 1, keysTwice: 0 });
  const judged = await page.evaluate(() => ({
    held: S.held.size, wrong: S.session.results.at(-1)?.wrong, results: S.session.results.length,
  }));
  assert.equal(judged.held, 89, 'every note is held');
  assert.equal(judged.results, 1, 'the right note at the end is accepted');
  assert.ok(judged.wrong > 0, 'the wrong ones before it were judged');
  assert.match((await feedback(page)).text, /^✓ /);

  // Mirror draws what is held once per batch as well
  await page.evaluate(() => window.__emit('midi', [...S.held.keys()].map((n, i) => ({ n, v: 0, ch: 1, on: false, t: 200 + i }))));
  await page.click('[data-mode="mirror"]');
  await watchDrawing(page);
  await page.evaluate(() => window.__emit('midi', [60, 64, 67, 70, 74].map((n, i) => ({ n, v: 80, ch: 1, on: true, t: 300 + i }))));
  assert.deepEqual(await drawn(page), { staff: 1, keysTwice: 0 });
  noErrors(page);
});

// Two pages of the trainer open at once over one storage (two tabs of one
// browser profile): drills answered in both, sessions ended in both, a setting
// changed in each; a page opened after both are closed has every record.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSession, screenshot } from './harness.js';
import { fakeMidi, seed, show, text, QUIET } from './drill-kit.js';

let t;
before(async () => { t = await startSession(); });
after(async () => { await t.close(); });

const faults = (page) => page.errors.filter((e) => !/Failed to load resource/.test(String(e))).map(String);

/** A tab of the context: the stand-in MIDI keyboard, the first-run card taken away. */
async function openTab(context) {
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e));
  await page.goto(t.url);
  await page.waitForFunction(() => window.S && S.session && S.item && S.midiInputs.length === 1);
  await page.evaluate(() => document.getElementById('overlay')?.remove());
  return page;
}

/** Plays the item on show right n times, each time waiting for the next showing; returns the ids answered. */
const playRight = (page, n) => page.evaluate(async (n) => {
  const ids = [];
  for (let i = 0; i < n; i++) {
    const at = S.shownAt;
    const { id, midi } = S.item;
    window.__midi([0x90, midi, 100]);
    window.__midi([0x80, midi, 0]);
    ids.push(id);
    await new Promise((resolve) => {
      const iv = setInterval(() => { if (S.shownAt !== at) { clearInterval(iv); resolve(); } }, 2);
    });
  }
  return ids;
}, n);

const tally = (ids) => ids.reduce((m, id) => ({ ...m, [id]: (m[id] || 0) + 1 }), {});
const seenOf = (page) => page.evaluate(() => Object.fromEntries(Object.entries(S.stats).map(([id, r]) => [id, r.seen])));

test('two tabs answering in turn keep every answer, summary and setting of both', async () => {
  const context = await t.browser.newContext({ viewport: { width: 1280, height: 800 } });
  try {
    await context.addInitScript(fakeMidi);
    // stored once, before either tab opens: a few items answered long ago
    const seeded = await context.newPage();
    await seeded.route('**/seed', (r) => r.fulfill({ body: '<!doctype html>', contentType: 'text/html' }));
    await seeded.goto(t.url + 'seed');
    const old = {
      'read:C:60:treble': { seen: 3, wrong: 1, hint: 0, first: 2, rts: [900, 800, 700], last: 1 },
      'read:C:62:treble': { seen: 2, wrong: 0, hint: 0, first: 2, rts: [600, 700], last: 1 }, // one answer short of mastered
    };
    await seeded.evaluate((entries) => { for (const [k, v] of entries) localStorage.setItem(k, v); },
      Object.entries(seed({ settings: { ...QUIET, nextDelay: 0, sound: false }, extra: { 'kvt.stats': old } }))
        .map(([k, v]) => [k, typeof v === 'string' ? v : JSON.stringify(v)]));
    await seeded.close();

    const a = await openTab(context);
    const b = await openTab(context);
    const answered = [];
    // an item mastered in one tab shows on the other tab's mastery bar
    const before = await text(b, '#masteryText');
    assert.match(before, / 0% mastered/);
    await show(a, 'read:C:62:treble');
    answered.push(...await playRight(a, 1));
    await b.waitForFunction((was) => document.getElementById('masteryText').textContent !== was, before);
    assert.match(await text(b, '#masteryText'), / [1-9]\d*% mastered/);
    // in turn, a few at a time, as a player moving between two windows would
    for (const [page, n] of [[a, 3], [b, 2], [a, 1], [b, 4], [a, 2], [b, 1]]) answered.push(...await playRight(page, n));
    const perTab = await Promise.all([a, b].map((p) => p.evaluate(() => S.session.results.length)));
    assert.deepEqual(perTab, [7, 7]);
    const want = tally(answered);
    for (const [id, n] of Object.entries(old)) want[id] = (want[id] || 0) + n.seen;

    // each tab has taken in the other's answers from its storage events
    const total = Object.values(want).reduce((s, n) => s + n, 0);
    for (const page of [a, b]) await page.waitForFunction((n) => Object.values(S.stats).reduce((s, r) => s + r.seen, 0) === n, total);
    assert.deepEqual(await seenOf(a), want);
    assert.deepEqual(await seenOf(b), want);

    // a setting in each tab, then a session ended in each
    await a.click('#btnLetters');
    await b.click('#btnColours');
    await a.click('#btnEnd');
    await b.click('#btnEnd');
    await screenshot(b, 'two-pages-second-tab-summary');
    assert.deepEqual([faults(a), faults(b)], [[], []]);
    await a.close();
    await b.close();

    const c = await openTab(context);
    assert.deepEqual(await seenOf(c), want);
    const rts = await c.evaluate(() => S.stats['read:C:60:treble'].rts);
    assert.equal(rts.length, Math.min(10, want['read:C:60:treble']));
    assert.deepEqual(await c.evaluate(() => S.sessions.map((s) => s.n)), perTab);
    assert.deepEqual(await c.evaluate(() => [S.settings.staffLetters, S.settings.colourNotes, S.settings.nextDelay]), [true, true, 0]);
    assert.deepEqual(faults(c), []);
  } finally {
    await context.close();
  }
});

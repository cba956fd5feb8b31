// The "Your songs" dialog in the built page: paste a chart, store it, play its levels; export, rename, delete; bad input.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSession, screenshot } from './harness.js';
import { webMidi } from './midi-standin.js';
import { SONGS } from '../../src/songs/charts.js';

// The song levels of the built-in charts, listed before the player's.
const BUILT_IN = SONGS.reduce((n, c) => n + Object.keys(c.versions).length, 0);

let t;
before(async () => { t = await startSession(); });
after(async () => { await t.close(); });

// Sixteen bars in G, three beats to the bar.
export const WALTZ = [
  'Title: Garden Waltz',
  'Artist: Practice chart (original)',
  'Key: G',
  'Tempo: 120',
  'Beats per bar: 3',
  '[Verse]',
  'G | C | D | G',
  '[Chorus]',
  'Em | C:2 D:1 | Am:2 D:1 | G',
  '[Verse 2]',
  'like Verse',
  '[Outro]',
  'C | G | D | G',
].join('\n');

async function openSongs(page) {
  await page.click('#btnStart');
  await page.click('#tabs [data-mode="song"]');
  await page.click('#btnUserSongs');
  await page.waitForSelector('#userSongsDlg[open]');
}

async function paste(page, text) {
  await page.fill('#userChartText', text);
}

const check = (page) => page.textContent('#userChartCheck');

test('paste a 16-bar chart in G in 3/4, store it, and its Easy level is loaded and engraved', async () => {
  const page = await t.open();
  await openSongs(page);
  assert.equal(await check(page), 'Paste or drop a chart above, or type one.');
  assert.equal(await page.isDisabled('#btnUserStore'), true);
  await paste(page, WALTZ.replace('C:2 D:1', 'C:2 D:2'));
  assert.equal(await check(page), 'Line 9: Bar 6 (Chorus) has too many beats: 4 in a bar of 3: C:2 D:2');
  assert.equal(await page.isDisabled('#btnUserStore'), true);
  await paste(page, WALTZ);
  assert.equal(await check(page), 'Ready to store: Garden Waltz · G major · 120 bpm · 3/4 · 16 bars');
  await page.click('#btnUserStore');
  assert.equal(await check(page), 'Stored “Garden Waltz”: four song levels added.');
  const id = await page.evaluate(() => Object.keys(JSON.parse(localStorage.getItem('kvt.userSongs')))[0]);
  assert.match(id, /^u[0-9a-z]+$/);
  assert.deepEqual(await page.$$eval('#userSongList .userTitle', (els) => els.map((e) => e.value)), ['Garden Waltz']);
  await screenshot(page, 'user-songs-dialog');
  await page.click('#btnUserClose');

  // the stored chart's levels join the list, and its first loads, in the task after the store
  await page.waitForFunction((id) => window.S.level.id === `s:${id}:easy`, id);
  const options = await page.$$eval('#levelSelect option', (os) => os.map((o) => o.textContent));
  assert.deepEqual(options.slice(BUILT_IN), ['Garden Waltz — Easy · best 0%', 'Garden Waltz — Medium · best 0%',
    'Garden Waltz — Hard · best 0%', 'Garden Waltz — As recorded · best 0%']);
  assert.equal(await page.evaluate(() => window.S.level.id), `s:${id}:easy`);
  assert.equal(await page.evaluate(() => document.getElementById('levelSelect').value), `s:${id}:easy`);

  // after a reload the chart is still there
  await page.reload();
  await page.waitForFunction(() => window.S !== undefined);
  const after = await page.evaluate(() => window.S.lastLevels.song);
  assert.equal(after, `s:${id}:easy`);
  assert.deepEqual(page.errors, []);
});

test('export gives back the text, which imports to the same chart; rename keeps the id; delete takes the levels and best runs', async () => {
  const page = await t.open({ storage: { 'kvt.userSongs': { u1: WALTZ }, 'kvt.songs': { 's:u1:easy': 0.9, 's:weir:easy': 0.5 } } });
  await openSongs(page);
  await page.click('#userSongList button:text("Export")');
  assert.equal(await page.inputValue('#userChartText'), WALTZ);
  assert.match(await check(page), /^The text of “Garden Waltz” is in the box, selected, ready to copy\.$/);
  assert.equal(await page.isDisabled('#btnUserStore'), true, 'an export is not stored again by accident');
  await page.fill('#userChartText', '');
  await paste(page, WALTZ);
  await page.click('#btnUserStore');
  const charts = await page.evaluate(() => {
    const stored = JSON.parse(localStorage.getItem('kvt.userSongs'));
    return Object.values(stored);
  });
  assert.deepEqual(charts, [WALTZ, WALTZ]);
  // the new chart's levels join the list in the task after the store
  await page.waitForFunction((n) => document.getElementById('levelSelect').options.length === n, BUILT_IN + 8);
  const same = await page.evaluate((from) => {
    const levels = window.S && document.getElementById('levelSelect');
    return [...levels.options].map((o) => o.textContent).slice(from);
  }, BUILT_IN);
  assert.deepEqual(same.slice(0, 4).map((n) => n.replace(/ · best \d+%$/, '')), same.slice(4).map((n) => n.replace(/ · best \d+%$/, '')));

  const firstRow = page.locator('#userSongList .userSong').first();
  await firstRow.locator('.userTitle').fill('Waltz <i>renamed</i>');
  await firstRow.locator('button:text("Rename")').click();
  assert.match(await page.evaluate(() => localStorage.getItem('kvt.userSongs')), /Title: Waltz <i>renamed<\/i>\\n/);
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('kvt.songs'))), { 's:u1:easy': 0.9, 's:weir:easy': 0.5 });

  let browserDialogs = 0;
  page.on('dialog', (d) => { browserDialogs++; d.dismiss(); });
  // the page asks in its own row; Keep it keeps it
  await firstRow.locator('button:text("Delete")').click();
  assert.equal(await page.textContent('#userConfirmText'), 'Delete “Waltz <i>renamed</i>” and its best runs?');
  await page.click('#btnUserConfirmNo');
  assert.equal(await page.isHidden('#userConfirm'), true);
  assert.equal(await page.$$eval('#userSongList .userSong', (rows) => rows.length), 2);
  await firstRow.locator('button:text("Delete")').click();
  await page.click('#btnUserConfirmYes');
  assert.equal(browserDialogs, 0, 'no window.confirm, which the plug-in\'s web view may not show');
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('kvt.songs'))), { 's:weir:easy': 0.5 });
  assert.deepEqual(await page.evaluate(() => Object.keys(JSON.parse(localStorage.getItem('kvt.userSongs'))).length), 1);
  assert.equal(await page.$$eval('#levelSelect option', (os) => os.length), BUILT_IN + 4);
  assert.deepEqual(page.errors, []);
});

test('bad input: markup stays text, a 1 MB paste and binary junk are refused at once, a full storage stores nothing', async () => {
  const page = await t.open();
  await openSongs(page);
  const markup = WALTZ.replace('Garden Waltz', '<img src=x onerror="window.__pwned=1">').replace('[Chorus]', '[<b id=boom>Chorus</b>]');
  await paste(page, markup.replace('C | G | D | G', 'C | G | <svg onload="window.__pwned=2"> | G'));
  assert.match(await check(page), /^Line 13: Unknown chord symbol: <svg in bar 15 \(Outro\)/);
  await paste(page, markup);
  await page.click('#btnUserStore');
  await page.click('#btnUserClose');
  await page.waitForTimeout(200);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.$('#boom'), null);
  assert.equal(await page.$('img'), null);
  assert.match(await page.$eval('#levelSelect', (s) => s.options[s.selectedIndex].textContent), /^<img src=x onerror="window.__pwned=1"> — Easy/);
  await page.click('#btnUserSongs');

  // 1 MB, then binary junk: one message each
  await page.evaluate(() => {
    const box = document.getElementById('userChartText');
    box.value = 'Title: x\n[A]\n' + 'C | '.repeat(262144);
    box.dispatchEvent(new Event('input'));
  });
  assert.match(await check(page), /^Line 1: The text is too long for a chart: 1,048,5\d\d characters \(at most 20,000\)$/);
  await page.evaluate(() => {
    const box = document.getElementById('userChartText');
    box.value = String.fromCharCode(...Array.from({ length: 4096 }, (_, i) => (i * 37) % 256));
    box.dispatchEvent(new Event('input'));
  });
  assert.match(await check(page), /^Line 1: This is not a plain-text chart: it holds the character U\+0000$/);

  // a full storage: nothing stored, the dialog says so, the level list unchanged
  const before = await page.evaluate(() => [localStorage.getItem('kvt.userSongs'), window.S.level.id]);
  await page.evaluate(() => {
    const real = Storage.prototype.setItem;
    Storage.prototype.setItem = function (k, v) {
      if (k === 'kvt.userSongs') throw new DOMException('full', 'QuotaExceededError');
      return real.call(this, k, v);
    };
  });
  await paste(page, WALTZ);
  await page.click('#btnUserStore');
  assert.equal(await check(page), 'Your songs could not be stored: the page\'s storage is full or cannot be written. Nothing was changed.');
  assert.deepEqual(await page.evaluate(() => [localStorage.getItem('kvt.userSongs'), window.S.level.id]), before);
  assert.equal(await page.$$eval('#levelSelect option', (os) => os.length), BUILT_IN + 4);
  assert.equal(await page.inputValue('#userChartText'), WALTZ, 'the text is kept for another try');
  await screenshot(page, 'user-songs-full-storage');
  assert.deepEqual(page.errors, []);
});

test('a stored chart in G in 3/4 plays in Easy through the stand-in MIDI: judged, engraved, its best run stored', async () => {
  const page = await t.open({
    storage: {
      'kvt.userSongs': { u1: WALTZ },
      'kvt.mode': '"song"', 'kvt.levels': { song: 's:u1:easy' }, 'kvt.settings': { keyboardSize: 88, sound: false },
      'kvt.song': { metronome: false, guide: false },
    },
    init: webMidi({ ports: ['Keys'] }),
  });
  await page.evaluate(() => document.getElementById('overlay')?.remove());
  await page.waitForFunction(() => window.__midi && window.S.midiInputs.length === 1);
  assert.equal(await page.$eval('#levelSelect', (e) => e.value), 's:u1:easy');
  assert.match(await page.textContent('#feedback'), /^Easy: whole-note chords/);
  // the score: the chart's title, one sharp, three beats to the bar
  const score = await page.innerHTML('#staff');
  assert.ok(score.includes('>Garden Waltz<'));
  assert.equal((score.match(/\uE262/g) || []).length >= 2, true, 'a sharp in each staff\'s key signature');
  assert.ok(score.includes('\uE083'), 'the time signature\'s 3');
  await page.evaluate(() => {
    window.__feedback = [];
    const el = document.getElementById('feedback');
    new MutationObserver(() => window.__feedback.push(el.textContent)).observe(el, { childList: true, characterData: true, subtree: true });
  });
  await page.fill('#songBpm', '120');
  await page.$eval('#songBpm', (e) => e.dispatchEvent(new Event('change')));
  const t0 = await page.evaluate(() => { document.getElementById('btnSongPlay').click(); return window.SONG.startClock; });
  const beat = 500;
  const at = (b) => t0 + (b + 3) * beat; // one count-in bar of three beats
  // G C D G, then Em: bass below the split point, the triad above, each on its beat
  const TRIADS = { G: [7, 11, 2], C: [0, 4, 7], D: [2, 6, 9], Em: [4, 7, 11] };
  const strikes = [['G', 0], ['C', 3], ['D', 6], ['G', 9], ['Em', 12]]
    .map(([name, b]) => [at(b), [36 + TRIADS[name][0], ...TRIADS[name].map((pc) => 60 + pc)]]);
  await page.evaluate((strikes) => {
    for (const [time, notes] of strikes) {
      for (const n of notes) window.__midi.send(0, [0x90, n, 80], time);
      for (const n of notes) window.__midi.send(0, [0x80, n, 0], time + 300);
    }
  }, strikes);
  await page.waitForFunction(() => window.SONG.comp.hits[4].res !== null, null, { timeout: 60000 });
  await screenshot(page, 'user-song-playing');
  await page.waitForFunction(() => /^Run finished/.test(document.getElementById('feedback').textContent), null, { timeout: 90000 });
  const said = await page.evaluate(() => window.__feedback);
  assert.deepEqual(said.filter((x) => x.startsWith('✓')).slice(0, 5),
    ['✓ G · on the beat', '✓ C · on the beat', '✓ D · on the beat', '✓ G · on the beat', '✓ Em · on the beat']);
  assert.match(await page.textContent('#feedback'), /^Run finished: 5 of 18 hits right \(28%\)/);
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('kvt.songs'))), { 's:u1:easy': 5 / 18 });
  const colours = await page.evaluate(() => [...document.querySelectorAll('#staff [fill="#3ddc84"]')].length);
  assert.ok(colours > 0, 'the judged hits are painted on the score');
  // the run reaches the summary's chart and its stored session
  await page.click('#btnEnd');
  // and the share of its bars that hold: those whose chords were all played right
  assert.match(await page.$eval('#summaryDlg desc', (e) => e.textContent),
    /Play-along, Garden Waltz — Easy: 28% of hits right \(1 session\); 31% of bars held lately \(1 session\)\. Higher is better/);
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('kvt.sessions')).at(-1).runs), [{ level: 's:u1:easy', acc: 5 / 18 }]);
  assert.deepEqual(page.errors.filter((e) => !/Failed to load resource/.test(e.message)), []);
});

test('two tabs store charts without losing each other\'s, and each lists the other\'s at once', async () => {
  const first = await t.open();
  const second = await first.context().newPage();
  second.errors = [];
  second.on('pageerror', (e) => second.errors.push(e));
  await second.goto(t.url);
  await second.waitForFunction(() => window.S !== undefined);
  for (const page of [first, second]) await openSongs(page);
  await paste(first, WALTZ);
  await first.click('#btnUserStore');
  await paste(second, WALTZ.replace('Garden Waltz', 'Second Tab Waltz'));
  await second.click('#btnUserStore');
  const titles = (page) => page.$$eval('#userSongList .userTitle', (els) => els.map((e) => e.value));
  const stored = await first.evaluate(() => Object.values(JSON.parse(localStorage.getItem('kvt.userSongs'))).map((x) => x.split('\n')[0]));
  assert.deepEqual(stored, ['Title: Garden Waltz', 'Title: Second Tab Waltz']);
  await first.waitForFunction(() => document.querySelectorAll('#userSongList .userTitle').length === 2);
  assert.deepEqual(await titles(first), ['Garden Waltz', 'Second Tab Waltz']);
  assert.deepEqual(await titles(second), ['Garden Waltz', 'Second Tab Waltz']);
  assert.equal(await first.$$eval('#levelSelect option', (os) => os.length), BUILT_IN + 8);
  assert.equal(await first.evaluate(() => window.S.level.name), 'Garden Waltz — Easy', 'the level being played stays');
  assert.deepEqual([...first.errors, ...second.errors], []);
});

test('Edit keeps the id, the place and the best runs; Export and Edit never overwrite a draft', async () => {
  const page = await t.open({ storage: { 'kvt.userSongs': { u1: WALTZ, u2: WALTZ.replace('Garden Waltz', 'Other') }, 'kvt.songs': { 's:u1:hard': 0.7 } } });
  await openSongs(page);
  await page.locator('#userSongList .userSong').first().locator('button:text("Edit")').click();
  assert.equal(await page.inputValue('#userChartText'), WALTZ);
  assert.equal(await page.textContent('#userEditingText'), 'Editing “Garden Waltz”: Save changes keeps its levels and best runs.');
  assert.equal(await page.textContent('#btnUserStore'), 'Save changes');
  const edited = WALTZ.replace('Garden Waltz', 'Garden Waltz in E minor').replace('Key: G', 'Key: Em').replace('C | G | D | G', 'C | G | D | B♭');
  await paste(page, edited);
  assert.equal(await check(page), 'Ready to save: Garden Waltz in E minor · E minor · 120 bpm · 3/4 · 16 bars');
  await screenshot(page, 'user-songs-edit');
  await page.click('#btnUserStore');
  assert.equal(await check(page), 'Saved “Garden Waltz in E minor” (was “Garden Waltz”): its levels and best runs are kept.');
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('kvt.userSongs')));
  assert.deepEqual(Object.keys(stored), ['u1', 'u2'], 'the same id, in its place: no duplicate');
  assert.equal(stored.u1, edited);
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('kvt.songs'))), { 's:u1:hard': 0.7 });
  assert.equal(await page.isHidden('#userEditing'), true);
  assert.equal(await page.textContent('#btnUserStore'), 'Store chart');

  // a draft in the box: Export leaves it there, Edit asks first
  const draft = 'Title: My draft\nKey: C\n';
  await paste(page, draft);
  await page.locator('#userSongList .userSong').nth(1).locator('button:text("Export")').click();
  await page.waitForFunction(() => /draft/.test(document.getElementById('userChartCheck').textContent));
  assert.equal(await page.inputValue('#userChartText'), draft);
  assert.match(await check(page), /^(The text of “Other” is copied to the clipboard; your draft stays in the box\.|Your draft in the box is not stored: store or clear it, then Export “Other” again\.)$/);
  await page.locator('#userSongList .userSong').nth(1).locator('button:text("Edit")').click();
  assert.equal(await page.textContent('#userConfirmText'), 'The box holds a chart you have not stored. Put “Other” there to edit instead?');
  await page.click('#btnUserConfirmNo');
  assert.equal(await page.inputValue('#userChartText'), draft);
  await page.locator('#userSongList .userSong').nth(1).locator('button:text("Edit")').click();
  await page.click('#btnUserConfirmYes');
  assert.match(await page.inputValue('#userChartText'), /^Title: Other\n/);
  assert.deepEqual(page.errors, []);
});

test('a chart that no longer reads is listed with its error and can be deleted', async () => {
  const broken = WALTZ.replace('Garden Waltz', 'Old Waltz').replace('C:2 D:1', 'C:2 D:2');
  const page = await t.open({ storage: { 'kvt.userSongs': { u1: WALTZ, u2: broken } } });
  await openSongs(page);
  const rows = page.locator('#userSongList .userSong');
  assert.equal(await rows.count(), 2);
  assert.equal(await rows.nth(1).getAttribute('class'), 'userSong broken');
  assert.equal(await rows.nth(1).locator('.userTitle').textContent(), 'Old Waltz');
  assert.equal(await rows.nth(1).locator('.chartError').textContent(), 'Line 9: Bar 6 (Chorus) has too many beats: 4 in a bar of 3: C:2 D:2');
  await paste(page, WALTZ.replace('G | C | D | G', 'G | C | Dx | G'));
  await screenshot(page, 'user-songs-unreadable');
  await paste(page, '');
  // Edit it to mend it, or delete it
  await rows.nth(1).locator('button:text("Edit")').click();
  assert.equal(await page.inputValue('#userChartText'), broken);
  assert.match(await check(page), /^Line 9: Bar 6 \(Chorus\) has too many beats/);
  await page.click('#btnUserEditStop');
  await rows.nth(1).locator('button:text("Delete")').click();
  await screenshot(page, 'user-songs-confirm-delete');
  await page.click('#btnUserConfirmYes');
  assert.deepEqual(await page.evaluate(() => Object.keys(JSON.parse(localStorage.getItem('kvt.userSongs')))), ['u1']);
  assert.equal(await rows.count(), 1);
  assert.deepEqual(page.errors, []);
});

test('storing a chart or renaming the one being played records the run in progress', async () => {
  const page = await t.open({
    storage: {
      'kvt.userSongs': { u1: WALTZ }, 'kvt.mode': '"song"', 'kvt.levels': { song: 's:u1:medium' },
      'kvt.settings': { sound: false }, 'kvt.song': { metronome: false, guide: false },
    },
  });
  await page.evaluate(() => document.getElementById('overlay')?.remove());
  await page.fill('#songBpm', '220');
  await page.$eval('#songBpm', (e) => e.dispatchEvent(new Event('change')));
  const runs = () => page.evaluate(() => window.S.session.songRuns.length);
  await page.evaluate(() => document.getElementById('btnSongPlay').click());
  // a few hits go by unplayed: misses, enough for a run to be recorded
  await page.waitForFunction(() => window.SONG.running && window.SONG.tally.scored >= 5, null, { timeout: 20000 });
  await page.click('#btnUserSongs');
  const row = page.locator('#userSongList .userSong').first();
  await row.locator('.userTitle').fill('Garden Waltz, renamed');
  await row.locator('button:text("Rename")').click();
  assert.equal(await page.evaluate(() => window.SONG.running), true, 'renaming leaves the run playing');
  assert.equal(await page.$eval('#levelSelect', (s) => s.options[s.selectedIndex].textContent), 'Garden Waltz, renamed — Medium · best 0%');
  await paste(page, WALTZ.replace('Garden Waltz', 'Second'));
  await page.click('#btnUserStore');
  assert.equal(await runs(), 1, 'the run was finished and recorded before the new chart loaded');
  await page.waitForFunction(() => window.S.level.name === 'Second — Easy');
  assert.deepEqual(page.errors, []);
});

test('a bare progression stores as Untitled; in a small window every error of a chart is listed and scrolls inside the dialog', async () => {
  const page = await t.open({ width: 720, height: 480 });
  await openSongs(page);
  await paste(page, 'Am | F | C | G');
  assert.equal(await check(page), 'Ready to store: Untitled · A minor · 100 bpm · 4/4 · 4 bars');
  await page.click('#btnUserStore');
  assert.equal(await check(page), 'Stored “Untitled”: four song levels added.');
  await paste(page, 'Dm G | C');
  assert.equal(await check(page), 'Ready to store: Untitled 2 · D minor · 100 bpm · 4/4 · 2 bars', 'numbered: the title is taken');
  // a chart with nineteen errors, in a window 480 px high
  const bad = ['Title: Bad', 'Key: H', 'Tempo: 500', 'Beats per bar: 9', '[A]', ...Array.from({ length: 16 }, (_, i) => `Cx${i} | G`)].join('\n');
  await paste(page, bad);
  const got = await page.evaluate(() => {
    const list = document.getElementById('userChartCheck');
    const dlg = document.getElementById('userSongsDlg');
    const box = (e) => e.getBoundingClientRect();
    const inDialog = (e) => box(e).top >= box(dlg).top && box(e).bottom <= box(dlg).bottom;
    const lines = [...list.children].map((e) => e.textContent);
    list.scrollTop = list.scrollHeight;
    const last = list.lastElementChild;
    const lastShown = box(last).bottom <= box(list).bottom + 0.5 && box(last).top >= box(list).top - 0.5;
    return {
      lines, scrolls: list.scrollHeight > list.clientHeight, lastShown, dialog: [box(dlg).top, box(dlg).bottom, innerHeight],
      inDialog: [inDialog(list), inDialog(document.getElementById('btnUserStore')), inDialog(document.getElementById('btnUserClose'))],
    };
  });
  assert.equal(got.lines.length, 19, 'every error listed');
  assert.ok(!got.lines.some((l) => /more$/.test(l)), 'none left out');
  assert.equal(got.lines.at(-1), 'Line 21: Unknown chord symbol: Cx15 in bar 31 (A)');
  assert.ok(got.scrolls && got.lastShown, 'the list scrolls to its last error');
  assert.ok(got.dialog[0] >= 0 && got.dialog[1] <= got.dialog[2], `the dialog inside the window: ${got.dialog}`);
  assert.deepEqual(got.inDialog, [true, true, true], 'the list and the buttons in the dialog');
  await screenshot(page, 'user-songs-errors-small');
  assert.deepEqual(page.errors, []);
});

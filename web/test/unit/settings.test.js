import { test, mock, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, installStorage, PAGE_IDS } from './fake-dom.js';

const els = installDom([...PAGE_IDS, 'overlay', 'ovKeys']);
const stored = installStorage();
globalThis.window = globalThis;
const { S, DEFAULT_SETTINGS, newSession } = await import('../../src/core/state.js');
const flow = await import('../../src/drills/flow.js');
const { setMode } = await import('../../src/practice/stats.js');
const settings = await import('../../src/app/settings.js');
const { SETTING_FIELDS, openSettings, applySettings, syncToggles, readControl, resetProgress } = settings;

afterEach(() => {
  flow.cancelHintTimer();
  flow.cancelAdvanceTimer();
  mock.restoreAll();
});

function fresh(over = {}, mode = 'read') {
  Object.assign(S.settings, DEFAULT_SETTINGS, { hintAfterSec: 0, guided: 0 }, over);
  S.stats = {};
  S.sessions = [];
  S.lastLevels = {};
  stored.clear();
  newSession();
  S.mode = 'read';
  setMode(mode);
}

test('the dialog shows the settings and Done stores what was typed, unclamped', () => {
  fresh();
  openSettings();
  assert.ok(els.settingsDlg.open);
  assert.equal(els.sPreview.value, 4);
  assert.equal(els.sCh10.checked, true);
  assert.equal(els.sLearn.checked, false);
  const typed = { sPreview: '99', sDelay: '', sHintWrong: '9', sSplit: '200', sHintSec: '-3', sGuided: '0' };
  for (const [id, v] of Object.entries(typed)) els[id].value = v;
  els.sLetters.checked = true;
  els.sOct.value = 'standard';
  applySettings();
  const want = { preview: 99, nextDelay: 0, hintAfterWrong: 9, split: 200, hintAfterSec: -3, guided: 0, staffLetters: true };
  for (const [k, v] of Object.entries(want)) assert.equal(S.settings[k], v, k);
  assert.deepEqual(JSON.parse(stored.get('kvt.settings')), S.settings);
  assert.ok(els.btnLetters.classList.contains('on'));
  assert.equal(S.queue.length, 99);
});

test('reading the controls', () => {
  const f = (kind) => SETTING_FIELDS.find((x) => x.kind === kind);
  const cases = [
    [f('number'), { value: '' }, 0],
    [f('number'), { value: '  ' }, 0],
    [f('number'), { value: '-100' }, -100],
    [f('number'), { value: '2.5' }, 2.5],
    [f('text'), { value: 'ableton' }, 'ableton'],
    [f('flag'), { checked: true }, true],
    [f('flag'), { checked: false }, false],
  ];
  for (const [field, el, want] of cases) assert.equal(readControl(field, el), want, JSON.stringify(el));
  assert.deepEqual(SETTING_FIELDS.map((x) => x.id), ['sKeys', 'sOct', 'sHintWrong', 'sHintSec', 'sGuided', 'sDelay',
    'sPreview', 'sLetters', 'sColours', 'sLearn', 'sAnyOct', 'sRoot', 'sSplit', 'sCh10', 'sSound']);
});

test('what each change rebuilds', () => {
  // Only the split: the same item, in the same state.
  fresh();
  flow.fail(S.item.midi + 1, 'miss');
  const item = S.item;
  const queue = [...S.queue];
  openSettings();
  els.sSplit.value = '55';
  applySettings();
  assert.equal(S.item, item);
  assert.equal(S.wrongCount, 1);
  assert.deepEqual(S.queue, queue);

  // Preview 4 → 2: two queued items dropped, the item kept.
  openSettings();
  els.sPreview.value = '2';
  applySettings();
  assert.equal(S.item, item);
  assert.deepEqual(S.queue, queue.slice(0, 2));

  // Octave naming: items renamed, a fresh item shown.
  openSettings();
  els.sOct.value = 'ableton';
  applySettings();
  assert.equal(S.wrongCount, 0);
  const c4 = S.items.find((it) => it.midi === 60);
  assert.equal(c4.name, 'C3');

  // Keyboard size: the level's items follow the new range.
  fresh({ keyboardSize: 49 });
  const before = S.items.length;
  openSettings();
  els.sKeys.value = '25';
  applySettings();
  assert.equal(S.settings.keyboardSize, 25);
  assert.ok(S.items.length < before);
});

test('header toggles follow the settings', () => {
  for (const [letters, colours] of [[true, false], [false, true], [true, true], [false, false]]) {
    S.settings.staffLetters = letters;
    S.settings.colourNotes = colours;
    syncToggles();
    assert.equal(els.btnLetters.classList.contains('on'), letters);
    assert.equal(els.btnColours.classList.contains('on'), colours);
  }
  fresh();
  settings.toggleSetting('colourNotes');
  assert.equal(S.settings.colourNotes, true);
  assert.equal(JSON.parse(stored.get('kvt.settings')).colourNotes, true);
  assert.ok(els.btnColours.classList.contains('on'));
});

test('Reset asks first and empties statistics and summaries only', () => {
  for (const confirmed of [false, true]) {
    fresh();
    S.stats = { a: { seen: 3, wrong: 0, hint: 0, first: 3, rts: [1], last: 1 } };
    S.sessions = [{ date: '2025-01-01', n: 1, acc: 1, rt: 1, levels: [] }];
    S.songBest = { 's:x:easy': 0.9 };
    S.session.results.push({ guided: false, firstTry: true, rt: 1 });
    stored.set('kvt.stats', JSON.stringify(S.stats));
    stored.set('kvt.songs', JSON.stringify(S.songBest));
    let asked = null;
    globalThis.confirm = (q) => { asked = q; return confirmed; };
    resetProgress();
    assert.equal(asked, 'Reset all progress and statistics?');
    assert.equal(Object.keys(S.stats).length, confirmed ? 0 : 1);
    assert.equal(S.sessions.length, confirmed ? 0 : 1);
    assert.equal(stored.get('kvt.stats'), confirmed ? '{}' : JSON.stringify({ a: S.stats.a }));
    assert.equal(S.session.results.length, 1, 'the running session stays');
    assert.deepEqual(S.songBest, { 's:x:easy': 0.9 });
    assert.equal(stored.get('kvt.songs'), JSON.stringify(S.songBest));
  }
});

test('Start practising stores the size, rebuilds and removes the card', () => {
  fresh();
  els.ovKeys.value = '61';
  settings.startPractising();
  assert.equal(S.settings.keyboardSize, 61);
  assert.equal(JSON.parse(stored.get('kvt.settings')).keyboardSize, 61);
  assert.ok(els.overlay.removed);
  assert.ok(S.item);
});

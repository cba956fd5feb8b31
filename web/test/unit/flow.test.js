import { test, mock, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, PAGE_IDS } from './fake-dom.js';
import { fakeClock } from './fake-clock.js';

const els = installDom(PAGE_IDS);
const { S, DEFAULT_SETTINGS, newSession } = await import('../../src/core/state.js');
const { LEVELS, itemsFor } = await import('../../src/core/levels.js');
const flow = await import('../../src/drills/flow.js');
const { setMode, setLevel } = await import('../../src/practice/stats.js');
const { nextItem, fillQueue, pickItem, weightOf, showHint, fail, succeed, skipItem } = flow;

function fresh(settings = {}, mode = 'read', levelId = 'r3') {
  Object.assign(S.settings, DEFAULT_SETTINGS, { guided: 0, hintAfterSec: 0 }, settings);
  S.stats = {};
  S.lastLevels = {};
  S.held = new Map();
  newSession();
  S.mode = mode;
  S.level = LEVELS[mode].find((l) => l.id === levelId);
  S.items = itemsFor(mode, S.level);
  S.queue = [];
  S.recent = [];
  S.due = [];
  S.lastId = null;
  S.seq = { i: 0, k: 0 };
  els.feedback.textContent = '';
  els.feedback.className = 'feedback';
}

let clock;
beforeEach(() => { clock = fakeClock(); });
afterEach(() => {
  flow.cancelHintTimer();
  flow.cancelAdvanceTimer();
  clearTimeout(S.flashTimer);
  S.flashTimer = null;
  mock.restoreAll();
});

// Answers the item on show: `misses` wrong presses first, then the right note.
function answer(misses = 0) {
  for (let i = 0; i < misses; i++) fail(S.item.midi + 1, 'miss');
  S.okKeys = new Set([S.item.midi]);
  succeed();
}

test('a missed or skipped item comes back after the number of items its preview gives', () => {
  // With the draw always taking the first of its pool, the level's first three items
  // take turns, so the item put first (X, from further along) only returns as a re-test.
  const cases = [
    { action: 'miss', preview: 0, after: 3 },
    { action: 'miss', preview: 2, after: 3 },
    { action: 'miss', preview: 4, after: 5 },
    { action: 'skip', preview: 0, after: 4 },
    { action: 'skip', preview: 3, after: 4 },
    { action: 'skip', preview: 4, after: 5 },
  ];
  mock.method(Math, 'random', () => 0);
  for (const c of cases) {
    fresh({ preview: c.preview });
    const x = S.items[10];
    S.queue = [x];
    nextItem();
    assert.equal(S.item, x);
    if (c.action === 'miss') {
      answer(1);
      nextItem();
    } else {
      skipItem();
    }
    let n = 1;
    while (S.item !== x && n < 12) { nextItem(); n++; }
    assert.equal(n, c.after, `${c.action} with preview ${c.preview}`);
  }
});

test('a re-test is never the item picked just before it', () => {
  fresh({ preview: 0 });
  const x = S.items[5];
  S.due = [{ id: x.id, left: 1 }];
  S.lastId = x.id;
  S.recent = [x.id];
  const next = pickItem();
  assert.notEqual(next.id, x.id);
  assert.deepEqual(S.due, [{ id: x.id, left: 0 }]);
  S.lastId = next.id;
  assert.equal(pickItem().id, x.id);
  assert.deepEqual(S.due, []);
});

test('progression levels ask their chords in order, one pass per key', () => {
  const cases = [
    { level: 'h1', want: ['C1', 'C5', 'C6', 'C4', 'C1', 'C5', 'C6', 'C4', 'C1'] },
    { level: 'h3', want: ['G1', 'G5', 'G6', 'G4', 'F1', 'F5', 'F6', 'F4', 'D1', 'D5', 'D6', 'D4', 'G1'] },
  ];
  for (const c of cases) {
    fresh({ preview: 0 }, 'hands', c.level);
    const got = [];
    for (let i = 0; i < c.want.length; i++) {
      nextItem();
      got.push(S.item.key + S.item.degree);
    }
    assert.deepEqual(got, c.want, c.level);
  }
});

test('on h1 a re-test slots in without moving the progression on', () => {
  fresh({ preview: 0 }, 'hands', 'h1');
  nextItem(); // I
  S.okKeys = new Set([60]);
  fail(62, 'miss');
  succeed({ spread: 10, first: 'LH' });
  const got = [];
  for (let i = 0; i < 5; i++) { nextItem(); got.push(S.item.degree); }
  assert.deepEqual(got, [5, 6, 1, 4, 1]);
});

test('weight of an item from its statistics', () => {
  fresh();
  const h = 3.6e6;
  const now = Date.now();
  const cases = [
    { st: undefined, w: 1.6 },
    { st: { seen: 0, wrong: 3, hint: 0, last: now }, w: 1.6 },
    { st: { seen: 5, wrong: 0, hint: 0, last: now }, w: 0.6 },
    { st: { seen: 4, wrong: 1, hint: 2, last: now }, w: 0.6 + 3 * 0.5 },
    { st: { seen: 2, wrong: 9, hint: 0, last: now }, w: 3.6 },
    { st: { seen: 5, wrong: 0, hint: 0, last: now - 12 * h }, w: 1.1 },
    { st: { seen: 5, wrong: 0, hint: 0, last: now - 72 * h }, w: 2.1 },
    { st: { seen: 1, wrong: 5, hint: 0 }, w: 5.1 },
  ];
  const item = S.items[0];
  for (const c of cases) {
    S.stats = c.st ? { [item.id]: c.st } : {};
    assert.ok(Math.abs(weightOf(item) - c.w) < 1e-6, `${JSON.stringify(c.st)} → ${weightOf(item)}`);
  }
});

test('the weighted draw avoids the last two picks on levels of four or more items', () => {
  fresh({ preview: 0 }, 'chord', 'c1');
  S.items = S.items.slice(0, 4);
  for (let i = 0; i < 300; i++) {
    const before = S.recent.slice(-2);
    const it = flow.takeItem();
    assert.ok(!before.includes(it.id), `pick ${i} repeated one of ${before}`);
  }
  // Three items: the same item may come twice in a row.
  fresh({ preview: 0 }, 'chord', 'c1');
  S.items = S.items.slice(0, 3);
  mock.method(Math, 'random', () => 0);
  assert.equal(flow.takeItem().id, flow.takeItem().id);
});

test('weighted draw follows the weights', () => {
  fresh({ preview: 0 }, 'chord', 'c1');
  S.items = S.items.slice(0, 3);
  // weights 1.6 (unseen), 0.6 (clean now), 3.6 (all wrong, now): total 5.8
  S.stats = {
    [S.items[1].id]: { seen: 4, wrong: 0, hint: 0, last: Date.now() },
    [S.items[2].id]: { seen: 4, wrong: 8, hint: 0, last: Date.now() },
  };
  const at = (u) => { mock.method(Math, 'random', () => u); const r = pickItem(); mock.restoreAll(); return S.items.indexOf(r); };
  assert.deepEqual([0, 1.5 / 5.8, 1.7 / 5.8, 2.3 / 5.8, 0.999].map(at), [0, 0, 1, 2, 2]);
});

test('streak, re-test and guided rules of a recorded answer', () => {
  const cases = [
    { name: 'first try', guided: 0, misses: 0, streak: 4, best: 4, due: 0, first: 1 },
    { name: 'after a miss', guided: 0, misses: 1, streak: 0, best: 3, due: 1, first: 0 },
    { name: 'guided new item', guided: 1, misses: 0, streak: 3, best: 3, due: 0, first: 0 },
    { name: 'guided with a miss', guided: 1, misses: 2, streak: 3, best: 3, due: 0, first: 0 },
    { name: 'learn mode', learn: true, guided: 0, misses: 0, streak: 3, best: 3, due: 0, first: 0 },
  ];
  for (const c of cases) {
    fresh({ preview: 0, guided: c.guided, learnMode: !!c.learn, hintAfterWrong: 0 });
    S.session.streak = 3;
    S.session.bestStreak = 3;
    nextItem();
    const id = S.item.id;
    answer(c.misses);
    assert.equal(S.session.streak, c.streak, c.name);
    assert.equal(S.session.bestStreak, c.best, c.name);
    assert.equal(S.due.length, c.due, c.name);
    if (c.due) assert.deepEqual(S.due[0], { id, left: 3 }, c.name);
    const st = S.stats[id];
    assert.equal(st.seen, 1, c.name);
    assert.equal(st.wrong, c.misses, c.name);
    assert.equal(st.first, c.first, c.name);
    assert.equal(st.rts.length, 1, c.name);
    const r = S.session.results.at(-1);
    assert.equal(r.guided, c.guided > 0 || !!c.learn, c.name);
    assert.equal(r.hint, false, c.name);
  }
});

test('a new item is guided once, with its message; the next showing is not', () => {
  fresh({ preview: 0, guided: 1 });
  const x = S.items[3];
  S.queue = [x];
  nextItem();
  assert.equal(S.guided, true);
  assert.equal(S.hintShown, true);
  assert.equal(els.feedback.textContent, flow.MSG_NEW);
  assert.equal(els.feedback.className, 'feedback hint');
  // Show me on a guided item changes no text.
  showHint(true);
  assert.equal(els.feedback.textContent, flow.MSG_NEW);
  answer(0);
  assert.equal(S.session.results[0].firstTry, false);
  assert.equal(els.feedback.textContent, '✓ ' + x.name, 'a guided answer does not come back');
  S.queue = [x];
  nextItem();
  assert.equal(S.guided, false);
  assert.equal(S.hintShown, false);
  // Learn mode shows the answer with its own message once the item is no longer new.
  S.settings.learnMode = true;
  S.queue = [x];
  nextItem();
  assert.equal(S.guided, true);
  assert.equal(els.feedback.textContent, flow.MSG_LEARN);
});

test('misses bring the hint after the set number of wrong presses', () => {
  for (const [after, showsAt] of [[2, 2], [1, 1], [0, null], [9, 9]]) {
    fresh({ preview: 0, hintAfterWrong: after });
    nextItem();
    const target = S.item.midi;
    let shown = null;
    for (let i = 1; i <= 10 && shown === null; i++) {
      fail(target + 1, 'wrong');
      if (S.hintShown) shown = i;
    }
    assert.equal(shown, showsAt, `hint after ${after}`);
    assert.equal(els.feedback.className, 'feedback bad');
    assert.ok(S.badHeld.has(target + 1));
    assert.equal(S.lastWrong, target + 1);
    assert.ok(els.staffWrap.classList.contains('flash-bad'));
  }
});

test('Show me on an ordinary item writes its message and the success says it comes back', () => {
  fresh({ preview: 0 });
  nextItem();
  showHint(true);
  assert.equal(els.feedback.textContent, flow.MSG_SHOWN);
  answer(0);
  assert.match(els.feedback.textContent, /^✓ .+ · will come back soon$/);
  assert.equal(S.session.results[0].hint, true);
  assert.equal(S.stats[S.item.id].hint, 1);
});

test('idle hint after the set seconds, never for another item, cancelled by success', () => {
  fresh({ preview: 0, hintAfterSec: 8 });
  nextItem();
  clock.tick(7999);
  assert.equal(S.hintShown, false);
  clock.tick(1);
  assert.equal(S.hintShown, true);
  assert.equal(els.feedback.textContent, '');

  nextItem();
  clock.tick(5000);
  skipItem(); // a fresh showing restarts the wait
  clock.tick(5000);
  assert.equal(S.hintShown, false);

  answer(0); // the answered item's wait would have ended 3 s on; the next item's ends 8.25 s on
  clock.tick(8000);
  assert.equal(S.hintShown, false);

  fresh({ preview: 0, hintAfterSec: 0 });
  nextItem();
  clock.tick(600000);
  assert.equal(S.hintShown, false);
});

test('Read advances after the delay without waiting; chord modes wait for release', () => {
  fresh({ preview: 0, nextDelay: 250 });
  nextItem();
  const first = S.item;
  S.held.set(first.midi, { tPerf: 0, tClock: 0 });
  answer(0);
  assert.equal(S.awaitingRelease, false);
  clock.tick(249);
  assert.equal(S.item, first);
  clock.tick(1);
  assert.equal(S.okKeys.size, 0, 'next item shown');
  assert.equal(S.advanceTimer, null);

  fresh({ preview: 0, nextDelay: 250 }, 'chord', 'c1');
  nextItem();
  const chord = S.item;
  S.held.set(60, { tPerf: 0, tClock: 0 });
  S.okKeys = new Set([60]);
  succeed();
  assert.equal(S.awaitingRelease, true);
  clock.tick(5000);
  assert.equal(S.item, chord);
  // Nothing held: the advance starts at once.
  fresh({ preview: 0, nextDelay: 0 }, 'chord', 'c1');
  nextItem();
  S.okKeys = new Set([60]);
  succeed();
  assert.equal(S.okKeys.size, 1);
  clock.tick(0);
  assert.equal(S.okKeys.size, 0, 'next item shown');
  assert.equal(S.awaitingRelease, false);
});

test('a second right press during the delay does not record the answer twice', () => {
  fresh({ preview: 0 });
  nextItem();
  answer(0);
  S.okKeys = new Set([S.item.midi]);
  succeed();
  assert.equal(S.session.results.length, 1);
  assert.equal(S.stats[S.item.id].seen, 1);
});

test('success feedback texts', () => {
  fresh({ preview: 0 }, 'hands', 'h1');
  const cases = [
    { extra: { spread: 45, first: 'LH' }, text: '✓ C — C E G · hands together: 45 ms (close)' },
    { extra: { spread: 120.4, first: 'RH' }, text: '✓ C — C E G · hands together: 120 ms — RH landed first' },
    { extra: { spread: 30.4, first: 'RH' }, text: '✓ C — C E G · hands together: 30 ms (tight)' },
    { extra: { spread: 80, first: 'LH' }, text: '✓ C — C E G · hands together: 80 ms (close)' },
  ];
  for (const c of cases) {
    S.seq = { i: 0, k: 0 };
    nextItem();
    S.okKeys = new Set([48, 60, 64, 67]);
    succeed(c.extra);
    assert.equal(els.feedback.textContent, c.text);
    assert.equal(els.feedback.className, 'feedback ok');
    assert.equal(S.session.results.at(-1).spread, c.extra.spread);
  }
  fresh({ preview: 0 }, 'read', 'r5');
  S.queue = [S.items.find((it) => it.key === 'G' && it.midi === 66)];
  nextItem();
  answer(1);
  assert.equal(els.feedback.textContent, '✓ F♯4 · will come back soon');
});

test('the tick of a success stays while the next item is shown', () => {
  fresh({ preview: 0 });
  nextItem();
  answer(0);
  const tick = els.feedback.textContent;
  nextItem();
  assert.equal(els.feedback.textContent, tick);
  fail(1, 'x');
  nextItem();
  assert.equal(els.feedback.textContent, '');
});

test('the queue follows the preview setting, whatever is typed', () => {
  const cases = [[4, 4], [1, 1], [0, 0], [-3, 0], [2.7, 2], [99, 99], ['abc', 0]];
  for (const [preview, len] of cases) {
    fresh({ preview: 4 });
    nextItem();
    assert.equal(S.queue.length, 4);
    const kept = S.queue.slice(0, len);
    S.settings.preview = preview;
    fillQueue();
    assert.equal(S.queue.length, len, `preview ${preview}`);
    assert.deepEqual(S.queue.slice(0, Math.min(4, len)), kept.slice(0, Math.min(4, len)));
  }
  fresh({ preview: 4 });
  setMode('mirror');
  fillQueue();
  assert.equal(S.queue.length, 0);
});

test('a level with nothing in range shows "No items"; Show me and Skip do nothing', () => {
  fresh({ preview: 4 });
  S.items = [];
  nextItem();
  assert.equal(S.item, null);
  assert.equal(els.prompt.innerHTML, flow.NO_ITEMS_PROMPT);
  const due = S.due.length;
  showHint(true);
  skipItem();
  assert.equal(S.item, null);
  assert.equal(S.due.length, due);
  assert.equal(S.hintShown, false);
});

test('out-of-range settings keep the drill going', () => {
  fresh({ preview: -3, nextDelay: -100, split: 200, hintAfterWrong: 9 }, 'hands', 'h2');
  nextItem();
  assert.ok(S.item);
  assert.equal(S.queue.length, 0);
  S.okKeys = new Set([60]);
  fail(61, 'x');
  succeed({ spread: 10, first: 'LH' });
  assert.deepEqual(S.due.at(-1).left, 6);
  clock.tick(0);
  assert.equal(S.okKeys.size, 0);
  assert.ok(S.item);
  fresh({ preview: 99 }, 'read', 'r1');
  nextItem();
  assert.equal(S.queue.length, 99);
});

test('Mirror mode shows no item and keeps no queue', () => {
  fresh({ preview: 4 });
  setMode('mirror');
  assert.equal(S.item, null);
  assert.equal(S.queue.length, 0);
  assert.equal(els.feedback.textContent, '');
  skipItem();
  showHint(true);
  assert.equal(S.item, null);
  setLevel('m1');
  assert.equal(els.masteryText.textContent, 'No scoring here — explore.');
});

test('a flash rings the staff for 700 ms; the next flash starts its own 700 ms', () => {
  const ring = els.staffWrap.classList;
  flow.flash('flash-bad');
  clock.tick(500);
  flow.flash('flash-ok');
  assert.equal(ring.contains('flash-bad'), false);
  assert.equal(ring.contains('flash-ok'), true);
  clock.tick(699);
  assert.equal(ring.contains('flash-ok'), true);
  clock.tick(1);
  assert.equal(ring.contains('flash-ok'), false);
  assert.equal(S.flashTimer, null);
});

test('a chord is judged with the notes struck together: an extra note a few ms after it is named and makes it wrong', async () => {
  const { noteOn, noteOff } = await import('../../src/app/midi.js');
  const { GATHER_MS } = await import('../../src/drills/modes.js');
  const playA = (notes) => {
    fresh({ preview: 0, nextDelay: 0 }, 'chord', 'c1');
    S.queue = [S.items.find((it) => it.id === 'chord:9:maj')];
    nextItem();
    for (const [n, after] of notes) {
      clock.tick(after);
      noteOn(n, 90, 0);
    }
  };
  // A C♯ E complete, then B♭ 4 ms later: no tick in between, the B♭ is named
  playA([[57, 0], [61, 3], [64, 2], [70, 4]]);
  assert.equal(els.feedback.textContent, 'B♭ isn\'t in A.');
  clock.tick(GATHER_MS * 4);
  assert.equal(S.session.results.length, 0, 'not accepted while B♭ is down');
  assert.equal(S.okKeys.size, 0);
  noteOff(70);
  assert.equal(S.okKeys.size, 0, 'the chord left is judged after the window');
  clock.tick(GATHER_MS);
  assert.equal(els.feedback.textContent, '✓ A — ' + S.item.spelling + ' · will come back soon');
  assert.deepEqual([S.session.results[0].firstTry, S.session.results[0].wrong], [false, 1]);
  for (const n of [57, 61, 64]) noteOff(n);

  // the same chord alone: accepted once the window has passed, as a first try
  playA([[64, 0], [57, 5], [61, 5]]);
  clock.tick(GATHER_MS - 1);
  assert.equal(S.session.results.length, 0);
  clock.tick(1);
  assert.equal(S.session.results[0].firstTry, true);
  for (const n of [57, 61, 64]) noteOff(n);
  // each note struck within the window starts it afresh
  playA([[57, 0], [61, 0], [64, 0], [69, GATHER_MS - 10]]);
  clock.tick(GATHER_MS - 1);
  assert.equal(S.session.results.length, 0);
  clock.tick(1);
  assert.deepEqual([...S.okKeys], [57, 61, 64, 69]);
  for (const n of [57, 61, 64, 69]) noteOff(n);
  S.held.clear();
});

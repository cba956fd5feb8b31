// Two pages of the trainer over one storage: the merges of merge.js, and two
// state owners (two instances of state.js, as two open pages) keeping each
// other's records.
import test from 'node:test';
import assert from 'node:assert/strict';
import {
  mergeStats, mergeLog, mergeBest, mergeFields, mergeBars, statsHold, logHolds, bestHolds, barsHold,
} from '../../src/core/merge.js';

const rec = (seen, wrong, hint, first, rts, last) => ({ seen, wrong, hint, first, rts, last });

test('item statistics: each page\'s answers are added onto what is stored, never taken as the larger', () => {
  const base = { a: rec(2, 1, 0, 1, [500, 600], 10) };
  const cases = [
    // [name, mine, stored, want]
    ['only this page answered', { a: rec(3, 1, 0, 2, [500, 600, 700], 30) }, base, { a: rec(3, 1, 0, 2, [500, 600, 700], 30) }],
    ['only the other page answered', base, { a: rec(4, 2, 1, 1, [500, 600, 800, 900], 40) }, { a: rec(4, 2, 1, 1, [500, 600, 800, 900], 40) }],
    ['both answered the same item', { a: rec(3, 1, 0, 2, [500, 600, 700], 30) }, { a: rec(4, 3, 1, 1, [500, 600, 800, 900], 40) },
      { a: rec(5, 3, 1, 2, [500, 600, 800, 900, 700], 40) }],
    ['each a new item', { ...base, b: rec(1, 0, 0, 1, [300], 50) }, { ...base, c: rec(1, 2, 1, 0, [400], 60) },
      { ...base, b: rec(1, 0, 0, 1, [300], 50), c: rec(1, 2, 1, 0, [400], 60) }],
    ['both a new item of the same id', { ...base, b: rec(1, 0, 0, 1, [300], 50) }, { ...base, b: rec(1, 1, 0, 0, [400], 60) },
      { ...base, b: rec(2, 1, 0, 1, [400, 300], 60) }],
    ['this page reset, the other answered since', {}, { a: rec(3, 1, 0, 2, [500, 600, 900], 70) }, { a: rec(1, 0, 0, 1, [900], 70) }],
    ['the other page reset, this page answered since', { a: rec(3, 2, 1, 1, [500, 600, 700], 30) }, {}, { a: rec(1, 1, 1, 0, [700], 30) }],
    ['both reset', {}, {}, {}],
  ];
  for (const [name, mine, stored, want] of cases) assert.deepEqual(mergeStats(mine, stored, base), want, name);

  // Ten response times are kept: the stored ones first, then this page's new ones.
  const ten = Array.from({ length: 10 }, (_, i) => 100 + i);
  const merged = mergeStats({ x: rec(12, 0, 0, 12, [...ten.slice(2), 901, 902], 1) }, { x: rec(11, 0, 0, 11, [...ten.slice(1), 800], 2) },
    { x: rec(10, 0, 0, 10, ten, 0) });
  assert.deepEqual(merged.x, rec(13, 0, 0, 13, [103, 104, 105, 106, 107, 108, 109, 800, 901, 902], 2));
});

test('session summaries are a log: both pages\' additions kept, this page\'s own summary replaced in place of the old', () => {
  const s = (n) => ({ date: '2026-01-0' + n, n, acc: 1, rt: 900, levels: ['L'] });
  const [one, two, three] = [s(1), s(2), s(3)];
  const again = { ...s(1), n: 5 }; // the same session ended again after Continue
  const cases = [
    ['both appended', [one, two], [one, three], [one], [one, three, two]],
    ['this page ended its session again', [again], [one, three], [one], [three, again]],
    ['the other page ended its session again', [one, two], [again], [one], [again, two]],
    ['this page reset', [], [one, three], [one], [three]],
    ['equal summaries from both pages are two sessions', [one, two], [one, two], [one], [one, two, two]],
    ['nothing readable stored: this page\'s own stand', [one, two], [one], [one], [one, two]],
  ];
  for (const [name, mine, stored, base, want] of cases) {
    assert.deepEqual(mergeLog(mine, JSON.parse(JSON.stringify(stored)), base), want, name);
  }
  // The page's summary objects are the ones in the result, so it can still find its own.
  const mine = [one, two];
  const out = mergeLog(mine, JSON.parse(JSON.stringify([one, three])), [one]);
  assert.equal(out[0], one);
  assert.equal(out[2], two);
});

test('best runs: the larger stands, and a deleted chart\'s levels stay deleted', () => {
  const cases = [
    [{ a: 0.8 }, { a: 0.6 }, { a: 0.5 }, { a: 0.8 }],
    [{ a: 0.6 }, { a: 0.9 }, { a: 0.5 }, { a: 0.9 }],
    [{ a: 0.5, b: 0.7 }, { a: 0.5, c: 0.4 }, { a: 0.5 }, { a: 0.5, b: 0.7, c: 0.4 }],
    [{}, { a: 0.9 }, { a: 0.5 }, {}], // deleted here, though improved elsewhere: the chart is gone
    [{ a: 0.9 }, {}, { a: 0.5 }, {}], // deleted elsewhere
  ];
  for (const [mine, stored, base, want] of cases) assert.deepEqual(mergeBest(mine, stored, base), want, JSON.stringify([mine, stored]));
});

test('choices: the last change of each field wins, whichever page made it', () => {
  const base = { keyboardSize: 49, colourNotes: false, split: 60 };
  const cases = [
    [{ ...base, colourNotes: true }, { ...base, keyboardSize: 61 }, { keyboardSize: 61, colourNotes: true, split: 60 }],
    [{ ...base, split: 55 }, { ...base, split: 64 }, { ...base, split: 55 }], // the same field: this write is the later
    [base, { ...base, keyboardSize: 88, newer: 'x' }, { ...base, keyboardSize: 88, newer: 'x' }],
    [{ ...base, split: 55 }, { keyboardSize: 61 }, { keyboardSize: 61, colourNotes: false, split: 55 }], // an older stored record is filled
  ];
  for (const [mine, stored, want] of cases) assert.deepEqual(mergeFields(mine, stored, base), want, JSON.stringify(mine));
});

test('whether a stored value holds a write: what the write added over its base is there, or the value was emptied', () => {
  const before = { a: rec(2, 0, 0, 2, [1, 2], 1) };
  const written = { a: rec(3, 0, 0, 3, [1, 2, 3], 2), b: rec(1, 0, 0, 1, [4], 2) };
  const cases = [
    [{ a: rec(3, 0, 0, 3, [1, 2, 3], 2), b: rec(2, 0, 0, 1, [4, 9], 2) }, true],
    [{ a: rec(2, 0, 0, 2, [1, 2], 1), b: rec(1, 0, 0, 1, [4], 2) }, false], // a's new answer is missing
    [{ a: rec(3, 0, 0, 3, [1, 2, 8], 2), b: rec(1, 0, 0, 1, [4], 2) }, false], // as many answers of a, but another page's
    [{ a: rec(4, 0, 0, 4, [1, 2, 3, 5], 2) }, false], // b is missing
    [{}, true], // Reset
  ];
  for (const [stored, want] of cases) assert.equal(statsHold(stored, written, before), want, JSON.stringify(stored));
  const [x, y, z] = [{ n: 1 }, { n: 2 }, { n: 3 }];
  assert.deepEqual([[x, y, z], [x, z], [y], []].map((st) => logHolds(st, [x, y], [x])), [true, false, true, true]);
  assert.deepEqual([{ L: 0.8 }, { L: 0.9 }, { L: 0.7 }, {}].map((st) => bestHolds(st, { L: 0.8, M: 0.5 }, { M: 0.5 })),
    [true, true, false, false]);
});

// ---- two state owners over one storage ------------------------------------------------------

function sharedStorage(entries = {}) {
  const data = new Map(Object.entries(entries));
  return {
    data,
    getItem: (k) => (data.has(k) ? data.get(k) : null),
    setItem: (k, v) => data.set(k, String(v)),
  };
}

let pageCount = 0;
/** One open page: its own state.js (its own S), read from the shared storage as at start-up. */
async function openPage() {
  const page = await import('../../src/core/state.js?page' + ++pageCount);
  page.loadStored();
  page.newSession();
  return page;
}

/** Records one answer as the item flow does: counts, a response time, then a store. */
function answer(page, id, { wrong = 0, rt = 700 } = {}) {
  const st = page.S.stats[id] || (page.S.stats[id] = { seen: 0, wrong: 0, hint: 0, first: 0, rts: [], last: 0 });
  st.seen += 1;
  st.wrong += wrong;
  if (!wrong) st.first += 1;
  st.rts.push(rt);
  st.last = Date.now();
  return page.store('stats');
}

const storedStats = (storage) => JSON.parse(storage.data.get('kvt.stats'));
const seenOf = (stats) => Object.fromEntries(Object.entries(stats).map(([id, r]) => [id, r.seen]));

/**
 * A storage as a browser keeps it for its tabs: each tab reads its own copy,
 * and its writes reach the others only when `deliver` hands them on, in order,
 * with a storage event; a tab with a write of its own still on the way keeps
 * its copy (a browser's tab holds its own write until it is through).
 */
function lateStorage(entries = {}) {
  const data = new Map(Object.entries(entries));
  const queue = [];
  const tabs = [];
  function tab() {
    const v = {
      copy: new Map(data),
      pending: new Map(),
      getItem: (k) => (v.copy.has(k) ? v.copy.get(k) : null),
      setItem: (k, val) => {
        v.copy.set(k, String(val));
        v.pending.set(k, (v.pending.get(k) || 0) + 1);
        queue.push([v, k, String(val)]);
      },
    };
    tabs.push(v);
    return v;
  }
  function deliver(onEvent) {
    while (queue.length) {
      const [from, k, val] = queue.shift();
      data.set(k, val);
      from.pending.set(k, from.pending.get(k) - 1);
      if (!from.pending.get(k)) from.pending.delete(k);
      for (const v of tabs) {
        if (v === from) continue;
        if (!v.pending.has(k)) v.copy.set(k, val);
        onEvent(v, k);
      }
    }
  }
  return { data, tab, deliver };
}

test('writes that cross on their way between tabs: the page whose write was lost stores its answers again', async () => {
  // a, b: an answer in that tab; '|': the browser hands on what was written so far
  const schedules = ['a b |', 'a b a b |', 'a | b a b | a', 'a a b | b a |', 'b a | a b | b | a'];
  for (const schedule of schedules) {
    const storage = lateStorage({ 'kvt.stats': JSON.stringify({ x: rec(2, 0, 0, 2, [400, 500], 1) }) });
    const tabs = [];
    const as = (t, fn) => { globalThis.localStorage = t.view; return fn(); };
    for (const name of ['a', 'b']) {
      const view = storage.tab();
      globalThis.localStorage = view;
      tabs.push({ name, view, page: await openPage() });
    }
    const hear = (view, key) => { const t = tabs.find((x) => x.view === view); as(t, () => t.page.takeStored(key)); };
    // the tabs answer the same items too, so crossing writes may add as many answers to one item
    const count = { a: 0, b: 0 };
    for (const step of schedule.split(' ')) {
      if (step === '|') { storage.deliver(hear); continue; }
      const t = tabs.find((x) => x.name === step);
      count[step]++;
      as(t, () => answer(t.page, count[step] % 2 ? 'x' : 'y', { rt: (step === 'a' ? 100 : 200) + count[step] }));
    }
    storage.deliver(hear);
    const y = Math.floor(count.a / 2) + Math.floor(count.b / 2);
    const want = { x: 2 + Math.ceil(count.a / 2) + Math.ceil(count.b / 2), ...(y ? { y } : {}) };
    assert.deepEqual(seenOf(JSON.parse(storage.data.get('kvt.stats'))), want, schedule);
    for (const t of tabs) assert.deepEqual(seenOf(t.page.S.stats), want, `${schedule}: tab ${t.name}`);
  }
});

test('two pages answering in turn, with and without hearing of each other, keep every answer', async () => {
  for (const hear of [false, true]) {
    const storage = sharedStorage({ 'kvt.stats': JSON.stringify({ x: rec(2, 0, 0, 2, [400, 500], 1) }) });
    globalThis.localStorage = storage;
    const a = await openPage();
    const b = await openPage();
    const order = [[a, 'x'], [b, 'x'], [b, 'y'], [a, 'y'], [a, 'z'], [b, 'x', 2], [a, 'x']];
    for (const [page, id, wrong = 0] of order) {
      assert.equal(answer(page, id, { wrong, rt: page === a ? 111 : 222 }), true);
      if (hear) (page === a ? b : a).takeStored('kvt.stats'); // the storage event the other page gets
    }
    const label = hear ? 'with storage events' : 'without';
    assert.deepEqual(seenOf(storedStats(storage)), { x: 6, y: 2, z: 1 }, label);
    assert.equal(storedStats(storage).x.wrong, 2, label);
    assert.equal(storedStats(storage).x.first, 5, label);
    assert.deepEqual(storedStats(storage).x.rts.slice(2).sort(), [111, 111, 222, 222].sort(), label);
    // A page opened afterwards reads every answer of both.
    const c = await openPage();
    assert.deepEqual(seenOf(c.S.stats), { x: 6, y: 2, z: 1 }, label);
  }
});

test('a record stored by the other page shows in this page\'s memory when its storage event comes', async () => {
  globalThis.localStorage = sharedStorage();
  const a = await openPage();
  const b = await openPage();
  answer(a, 'read:C:60:treble');
  assert.equal(b.S.stats['read:C:60:treble'], undefined);
  assert.deepEqual(b.takeStored('kvt.stats'), ['stats']);
  assert.equal(b.S.stats['read:C:60:treble'].seen, 1);
  assert.deepEqual(b.takeStored('kvt.stats'), [], 'nothing new the second time');
  // Session summaries and best runs come the same way; choices stay with each page.
  a.S.sessions.push({ date: '2026-12-14', n: 4, acc: 0.75, rt: 800, levels: ['r1'] });
  a.store('sessions');
  a.S.songBest['s:x:easy'] = 0.9;
  a.store('songs');
  a.S.settings.keyboardSize = 88;
  a.store('settings');
  assert.deepEqual(b.takeStored(null).sort(), ['sessions', 'songs']);
  assert.equal(b.S.sessions.length, 1);
  assert.deepEqual(b.S.songBest, { 's:x:easy': 0.9 });
  assert.equal(b.S.settings.keyboardSize, 49);
  assert.deepEqual(b.takeStored('kvt.mode'), []);
  assert.deepEqual(b.takeStored('other.key'), []);
});

test('session summaries, best runs and settings from two pages all reach the next start', async () => {
  const storage = sharedStorage();
  globalThis.localStorage = storage;
  const a = await openPage();
  const b = await openPage();
  const sum = (n) => ({ date: '2026-12-14', n, acc: 1, rt: 900, levels: ['r1'] });
  a.S.sessions.push(sum(1));
  a.store('sessions');
  b.S.sessions.push(sum(2));
  b.store('sessions');
  a.S.sessions[0] = sum(3); // a ends its session again
  a.store('sessions');
  b.S.songBest.L = 0.6;
  b.store('songs');
  a.S.songBest.L = 0.8;
  a.store('songs');
  b.S.songBest.L = 0.7; // not a best any more once a's is stored
  b.store('songs');
  a.S.settings.keyboardSize = 61;
  a.store('settings');
  b.S.settings.colourNotes = true;
  b.store('settings');
  b.S.lastLevels.read = 'r3';
  b.store('levels');
  a.S.lastLevels.chord = 'c2';
  a.store('levels');
  const c = await openPage();
  assert.deepEqual(c.S.sessions.map((s) => s.n), [2, 3]);
  assert.deepEqual(c.S.songBest, { L: 0.8 });
  assert.deepEqual([c.S.settings.keyboardSize, c.S.settings.colourNotes], [61, true]);
  assert.deepEqual(c.S.lastLevels, { read: 'r3', chord: 'c2' });
});

test('Reset in one page empties the storage; the other keeps only what it had not stored', async () => {
  globalThis.localStorage = sharedStorage();
  const a = await openPage();
  const b = await openPage();
  answer(a, 'x');
  b.takeStored('kvt.stats');
  a.clearStored('stats');
  b.takeStored('kvt.stats');
  assert.deepEqual(b.S.stats, {});
  answer(b, 'y');
  const c = await openPage();
  assert.deepEqual(seenOf(c.S.stats), { y: 1 });
});

test('a corrupt stored value met while merging: nothing readable is lost, and the next write mends it', async () => {
  for (const bad of ['{oops', '[1,2]', '"text"', '']) {
    const storage = sharedStorage({ 'kvt.stats': JSON.stringify({ x: rec(2, 0, 0, 2, [400, 500], 1) }) });
    globalThis.localStorage = storage;
    const a = await openPage();
    const b = await openPage();
    answer(b, 'x');
    storage.data.set('kvt.stats', bad);
    assert.deepEqual(a.takeStored('kvt.stats'), [], `${bad}: the event brings nothing readable`);
    assert.equal(a.S.stats.x.seen, 2, bad);
    answer(a, 'y'); // stored text unreadable: this page's records are stored whole
    assert.deepEqual(seenOf(storedStats(storage)), { x: 2, y: 1 }, bad);
    // b's earlier answer went with the corrupt text; its answers since are added onto what is stored
    answer(b, 'x');
    assert.deepEqual(seenOf(storedStats(storage)), { x: 3, y: 1 }, bad);
  }
});

test('a failed write keeps the change for the next one; unreadable storage is never written', async () => {
  const storage = sharedStorage();
  globalThis.localStorage = storage;
  const a = await openPage();
  const b = await openPage();
  const setItem = storage.setItem;
  storage.setItem = () => { throw new Error('QuotaExceededError'); };
  assert.equal(answer(a, 'x'), false);
  storage.setItem = setItem;
  answer(b, 'x');
  assert.deepEqual(a.takeStored('kvt.stats'), ['stats']);
  assert.equal(a.S.stats.x.seen, 2, 'its own unstored answer and the other page\'s');
  answer(a, 'y');
  assert.deepEqual(seenOf(storedStats(storage)), { x: 2, y: 1 });

  storage.getItem = () => { throw new Error('blocked'); };
  assert.equal(answer(a, 'z'), false);
  assert.deepEqual(seenOf(storedStats(storage)), { x: 2, y: 1 });
});

// A bar's record after runs: counts added up, each run's counts in `recent`.
const barRec = (...runs) => ({
  runs: runs.length,
  hits: runs.reduce((a, r) => a + r[0], 0),
  right: runs.reduce((a, r) => a + r[1], 0),
  recent: runs,
});

test('the bars\' record: each page\'s runs are added and its recent runs kept, the plan as last changed', () => {
  const [r1, r2, r3, r4] = [[4, 4], [4, 2], [4, 1], [4, 3]];
  const plan = { span: { first: 4, last: 5, lead: 3 }, step: 2 };
  const base = { L: { bars: { 4: barRec(r1) } } };
  const planned = { L: { ...base.L, plan } };
  const cases = [
    // [name, mine, stored, base, want]
    ['only this page played', { L: { bars: { 4: barRec(r1, r2) } } }, base, base, { L: { bars: { 4: barRec(r1, r2) } } }],
    ['both played the bar', { L: { bars: { 4: barRec(r1, r2) } } }, { L: { bars: { 4: barRec(r1, r3) } } }, base,
      { L: { bars: { 4: barRec(r1, r3, r2) } } }],
    ['each another level', { ...base, M: { bars: { 0: barRec(r4) } } }, { ...base, N: { bars: { 1: barRec(r3) } } }, base,
      { ...base, M: { bars: { 0: barRec(r4) } }, N: { bars: { 1: barRec(r3) } } }],
    ['the other page reset, this page played since', { L: { bars: { 4: barRec(r1, r2) } } }, {}, base, { L: { bars: { 4: barRec(r2) } } }],
    ['this page began a plan, the other played', planned, { L: { bars: { 4: barRec(r1, r3) } } }, base,
      { L: { bars: { 4: barRec(r1, r3) }, plan } }],
    ['the other page moved the plan on', planned, { L: { ...base.L, plan: { ...plan, step: 3 } } }, planned,
      { L: { ...base.L, plan: { ...plan, step: 3 } } }],
  ];
  const zeroed = (v) => { // counts a fixture leaves out are zero after the merge
    for (const lv of Object.values(v)) for (const b of Object.values(lv.bars)) for (const k of ['early', 'late', 'missed', 'wrong', 'waited']) b[k] ??= 0;
    return v;
  };
  for (const [name, mine, stored, was, want] of cases) assert.deepEqual(mergeBars(mine, stored, was), zeroed(structuredClone(want)), name);
  // ten recent runs kept, the stored ones first
  const runs = Array.from({ length: 10 }, (_, i) => [1, i]);
  const after = (more) => ({ ...barRec(...runs.slice(1), more), runs: 11 });
  const merged = mergeBars({ L: { bars: { 0: after([1, 91]) } } }, { L: { bars: { 0: after([1, 80]) } } }, { L: { bars: { 0: barRec(...runs) } } });
  assert.equal(merged.L.bars[0].runs, 12);
  assert.equal(merged.L.bars[0].recent.length, 10);
  assert.deepEqual(merged.L.bars[0].recent.slice(-2), [[1, 80], [1, 91]]);
  // whether a stored value holds a write
  const written = { L: { bars: { 4: barRec(r1, r2) } } };
  assert.equal(barsHold(written, written, base), true);
  assert.equal(barsHold(base, written, base), false, 'the write\'s run is missing');
  assert.equal(barsHold({ L: { bars: { 4: barRec(r1, r3) } } }, written, base), false, 'another run in its place');
  assert.equal(barsHold({}, written, base), true, 'emptied: a Reset');
});

test('"kvt.bars" from two pages meets in storage and in memory; a damaged value counts as none', async () => {
  const run = (page, id, bar, counts) => {
    const lv = (page.S.songBars[id] ||= { bars: {} });
    const b = lv.bars[bar] || { runs: 0, hits: 0, right: 0, recent: [] };
    lv.bars[bar] = { ...b, runs: b.runs + 1, hits: b.hits + counts[0], right: b.right + counts[1], recent: [...b.recent, counts] };
    return page.store('bars');
  };
  const storage = sharedStorage();
  globalThis.localStorage = storage;
  const a = await openPage();
  const b = await openPage();
  run(a, 'L', 2, [3, 1]);
  run(b, 'L', 2, [3, 3]);
  assert.equal(JSON.parse(storage.data.get('kvt.bars')).L.bars[2].runs, 2);
  assert.deepEqual(a.takeStored('kvt.bars'), ['bars']);
  assert.deepEqual(a.S.songBars.L.bars[2].recent, [[3, 1], [3, 3]]);
  for (const bad of ['{oops', '[1]', '"x"']) {
    storage.data.set('kvt.bars', bad);
    assert.deepEqual(a.takeStored('kvt.bars'), [], bad);
    assert.ok(run(a, 'L', 3, [2, 2]), bad);
    assert.equal(JSON.parse(storage.data.get('kvt.bars')).L.bars[2].runs, 2, bad + ': this page\'s records replace it');
  }
  const c = await openPage();
  assert.equal(c.S.songBars.L.bars[3].runs, 3);
  storage.data.set('kvt.bars', '{oops');
  const d = await openPage();
  assert.deepEqual(d.S.songBars, {}, 'read at start-up as none');
});

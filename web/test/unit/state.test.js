import test from 'node:test';
import assert from 'node:assert/strict';
import {
  detectHost, HOST, DEFAULT_SETTINGS, DEFAULT_SONG, S, load, save, log, newSession,
  mergeOver, cleanStats, loadStored, storedMode,
} from '../../src/core/state.js';

// A local-storage stand-in. `failRead` / `failWrite` make the calls throw.
function fakeStorage(entries = {}, { failRead = false, failWrite = false } = {}) {
  const data = new Map(Object.entries(entries));
  return {
    data,
    failRead,
    failWrite,
    getItem(k) {
      if (this.failRead) throw new Error('storage blocked');
      return data.has(k) ? data.get(k) : null;
    },
    setItem(k, v) {
      if (this.failWrite) throw new Error('quota exceeded');
      data.set(k, String(v));
    },
  };
}

function useStorage(entries, opts) {
  const st = fakeStorage(entries, opts);
  globalThis.localStorage = st;
  return st;
}

test('host detection from the bridge initialisation data', () => {
  const throwing = { get __JUCE__() { throw new Error('no access'); } };
  const cases = [
    [{}, 'browser'],
    [{ __JUCE__: {} }, 'browser'],
    [{ __JUCE__: { initialisationData: {} } }, 'browser'],
    [{ __JUCE__: { initialisationData: { host: ['plugin'] } } }, 'plugin'],
    [{ __JUCE__: { initialisationData: { host: 'plugin' } } }, 'plugin'],
    [{ __JUCE__: { initialisationData: { host: ['browser', 'plugin'] } } }, 'browser'],
    [{ __JUCE__: { initialisationData: { host: ['Plugin'] } } }, 'browser'],
    [{ __JUCE__: { initialisationData: { host: [] } } }, 'browser'],
    [throwing, 'browser'],
  ];
  cases.forEach(([root, want], i) => assert.equal(detectHost(root), want, `case ${i}`));
  assert.equal(HOST, 'browser');
});

test('host-dependent defaults: browser here, reversed inside the plug-in', async () => {
  assert.deepEqual([DEFAULT_SETTINGS.sound, DEFAULT_SONG.metronome, DEFAULT_SONG.follow], [true, true, false]);
  globalThis.__JUCE__ = { initialisationData: { host: ['plugin'] }, backend: { emitEvent() {} } };
  try {
    const plug = await import('../../src/core/state.js?inside-plugin');
    assert.equal(plug.HOST, 'plugin');
    assert.deepEqual([plug.DEFAULT_SETTINGS.sound, plug.DEFAULT_SONG.metronome, plug.DEFAULT_SONG.follow],
      [false, false, true]);
  } finally {
    delete globalThis.__JUCE__;
  }
});

test('the state record starts with every field at its initial value', () => {
  assert.deepEqual(Object.keys(S).sort(), [
    'advanceTimer', 'awaitingRelease', 'badHeld', 'due', 'flashTimer', 'guided', 'held', 'hintKeys',
    'hintShown', 'hintTimer', 'item', 'items', 'lastId', 'lastLevels', 'lastWrong', 'level', 'maximised',
    'midiInputs', 'mode', 'okKeys', 'queue', 'recent', 'seq', 'session', 'sessions', 'settings', 'shownAt',
    'song', 'songBars', 'songBest', 'songKeys', 'stats', 'useBravura', 'userSongs', 'wrongCount'].sort());
  assert.ok(S.held instanceof Map && S.badHeld instanceof Set && S.okKeys instanceof Set && S.hintKeys instanceof Set);
  assert.equal(S.mode, 'read');
  assert.deepEqual(S.seq, { i: 0, k: 0 });
  assert.deepEqual(S.settings, { ...DEFAULT_SETTINGS });
  assert.deepEqual(S.song, { ...DEFAULT_SONG });
  assert.equal(S.held.size + S.badHeld.size + S.okKeys.size + S.hintKeys.size, 0);
  assert.equal(S.session, null);
});

test('load: the fallback for nothing, empty text, broken JSON or unreadable storage', () => {
  const cases = [
    [{}, {}, 'fb'],
    [{ 'kvt.x': '' }, {}, 'fb'],
    [{ 'kvt.x': '{oops' }, {}, 'fb'],
    [{ 'kvt.x': '[1,2]' }, {}, [1, 2]],
    [{ 'kvt.x': '"mirror"' }, {}, 'mirror'],
    [{ 'kvt.x': '0' }, {}, 0],
    [{ 'kvt.x': '[1,2]' }, { failRead: true }, 'fb'],
  ];
  for (const [entries, opts, want] of cases) {
    useStorage(entries, opts);
    assert.deepEqual(load('x', 'fb'), want, JSON.stringify(entries));
  }
  delete globalThis.localStorage;
  assert.equal(load('x', 'fb'), 'fb'); // no storage at all
});

test('save: JSON under the kvt. prefix; a failing write throws nothing and changes nothing', () => {
  const st = useStorage({ 'kvt.stats': '{"a":1}' });
  assert.equal(save('stats', { b: 2 }), true);
  assert.equal(st.data.get('kvt.stats'), '{"b":2}');
  st.failWrite = true;
  assert.equal(save('stats', { c: 3 }), false);
  assert.equal(st.data.get('kvt.stats'), '{"b":2}');
  const cyclic = {};
  cyclic.self = cyclic;
  st.failWrite = false;
  assert.doesNotThrow(() => save('stats', cyclic));
  assert.equal(st.data.get('kvt.stats'), '{"b":2}');
});

test('a key that could not be read is not overwritten until it can be', () => {
  const st = useStorage({ 'kvt.stats': '{"read:C:60:treble":{"seen":5}}' }, { failRead: true });
  loadStored();
  assert.deepEqual(S.stats, {});
  assert.equal(save('stats', { fresh: { seen: 1 } }), false); // would otherwise wipe the stored progress
  assert.equal(st.data.get('kvt.stats'), '{"read:C:60:treble":{"seen":5}}');
  st.failRead = false;
  assert.equal(load('stats', {})['read:C:60:treble'].seen, 5);
  save('stats', { fresh: { seen: 1 } }); // read back fine: writes go through again
  assert.equal(st.data.get('kvt.stats'), '{"fresh":{"seen":1}}');
});

test('merging over the defaults goes field by field', () => {
  const D = { a: 1, b: 'x', c: true };
  const cases = [
    [{ a: 5 }, { a: 5, b: 'x', c: true }],
    [{ b: 'y', c: false, extra: [1] }, { a: 1, b: 'y', c: false, extra: [1] }],
    [{ a: '61', b: 3, c: 'yes' }, D], // wrong types keep the defaults
    [{ a: null }, D],
    [[1, 2, 3], D],
    ['text', D],
    [7, D],
    [null, D],
    [JSON.parse('{"__proto__": {"a": 9}, "a": 2}'), { a: 2, b: 'x', c: true }],
  ];
  for (const [stored, want] of cases) {
    const got = mergeOver(D, stored);
    assert.deepEqual(got, want, JSON.stringify(stored));
    assert.equal(Object.getPrototypeOf(got), Object.prototype);
  }
});

test('start-up reading: every kvt. key with foreign content falls back alone', () => {
  const good = {
    'kvt.settings': JSON.stringify({ keyboardSize: 61, split: 55, newerField: 'kept' }),
    'kvt.stats': JSON.stringify({ 'chord:0:maj': { seen: 3, wrong: 1, hint: 0, first: 2, rts: [900, 800], last: 5 } }),
    'kvt.sessions': JSON.stringify([{ date: '2024-05-01', n: 3, acc: 1, rt: 900, levels: ['x'] }]),
    'kvt.levels': JSON.stringify({ read: 'r2', chord: 'c1' }),
    'kvt.mode': JSON.stringify('hands'),
    'kvt.song': JSON.stringify({ tempo: 80, view: 'notes' }),
    'kvt.songs': JSON.stringify({ 's:a:b': 0.75 }),
    'kvt.songKeys': JSON.stringify({ weir: 'Eb' }),
  };
  const bad = {
    'kvt.settings': ['[1,2]', '"49"', '12', 'null', '{not json'],
    'kvt.stats': ['[]', '"x"', '5'],
    'kvt.sessions': ['{"a":1}', '"x"', 'true'],
    'kvt.levels': ['[]', '3'],
    'kvt.mode': ['"bogus"', '4', '{}', '["read"]'],
    'kvt.song': ['[]', '"x"'],
    'kvt.songs': ['[0.5]', '"x"'],
    'kvt.songKeys': ['["Eb"]', '"Eb"', '{"weir":', '7', 'null'],
  };
  for (const [key, values] of Object.entries(bad)) {
    for (const value of values) {
      useStorage({ ...good, [key]: value });
      const { firstRun } = loadStored();
      const label = `${key} = ${value}`;
      assert.equal(firstRun, key === 'kvt.settings', label);
      assert.equal(S.settings.keyboardSize, key === 'kvt.settings' ? 49 : 61, label);
      assert.equal(S.settings.ignoreCh10, true, label);
      assert.deepEqual(Object.keys(S.stats), key === 'kvt.stats' ? [] : ['chord:0:maj'], label);
      assert.equal(S.sessions.length, key === 'kvt.sessions' ? 0 : 1, label);
      assert.deepEqual(S.lastLevels, key === 'kvt.levels' ? {} : { read: 'r2', chord: 'c1' }, label);
      assert.equal(storedMode(), key === 'kvt.mode' ? 'read' : 'hands', label);
      assert.equal(S.song.tempo, key === 'kvt.song' ? 100 : 80, label);
      assert.equal(S.song.fingering, true, label);
      assert.deepEqual(S.songBest, key === 'kvt.songs' ? {} : { 's:a:b': 0.75 }, label);
      assert.deepEqual(S.songKeys, key === 'kvt.songKeys' ? {} : { weir: 'Eb' }, label);
    }
  }
  useStorage(good);
  loadStored();
  assert.equal(S.settings.newerField, 'kept');
  assert.equal(S.settings.split, 55);
  assert.equal(S.song.view, 'notes');
});

test('start-up reading keeps usable entries of a map and drops the rest', () => {
  useStorage({
    'kvt.levels': JSON.stringify({ read: 'r3', chord: 7, hands: null }),
    'kvt.songs': JSON.stringify({ a: 0.5, b: '0.9', c: null }),
    'kvt.sessions': JSON.stringify([{ n: 1 }, 'junk', null, [2]]),
    'kvt.settings': JSON.stringify({ keyboardSize: '61', octaveNaming: 3, sound: 'no', preview: 2 }),
  });
  const { firstRun } = loadStored();
  assert.equal(firstRun, false);
  assert.deepEqual(S.lastLevels, { read: 'r3' });
  assert.deepEqual(S.songBest, { a: 0.5 });
  assert.deepEqual(S.sessions, [{ n: 1 }]);
  assert.deepEqual([S.settings.keyboardSize, S.settings.octaveNaming, S.settings.sound, S.settings.preview],
    [49, 'standard', true, 2]);
});

test('stat records of the wrong shape are made usable or dropped', () => {
  const got = cleanStats({
    good: { seen: 2, wrong: 0, hint: 1, first: 1, rts: [500, 'x', 700], last: 10, more: 'kept' },
    partial: { seen: '2', rts: 'none' },
    list: [1, 2],
    text: 'x',
    nothing: null,
  });
  assert.deepEqual(got, {
    good: { seen: 2, wrong: 0, hint: 1, first: 1, rts: [500, 700], last: 10, more: 'kept' },
    partial: { seen: 0, wrong: 0, hint: 0, first: 0, last: 0, rts: [] },
  });
});

test('settings keep their identity when read at start-up', () => {
  const before = S.settings;
  useStorage({ 'kvt.settings': '{"colourNotes":true}' });
  loadStored();
  assert.equal(S.settings, before);
  assert.equal(S.settings.colourNotes, true);
});

test('storage that cannot be read at all: defaults everywhere, a first run', () => {
  useStorage({ 'kvt.settings': '{"keyboardSize":88}', 'kvt.mode': '"chord"' }, { failRead: true });
  assert.equal(loadStored().firstRun, true);
  assert.equal(S.settings.keyboardSize, 49);
  assert.equal(storedMode(), 'read');
});

test('newSession starts an empty session now', () => {
  const before = Date.now();
  const s = newSession();
  assert.equal(S.session, s);
  assert.deepEqual({ ...s, start: 0 }, { start: 0, results: [], songRuns: [], streak: 0, bestStreak: 0 });
  assert.ok(s.start >= before && s.start <= Date.now());
});

test('log inside the plug-in also sends a "log" message; a broken bridge is ignored', async () => {
  const sent = [];
  globalThis.__JUCE__ = { initialisationData: { host: ['plugin'] }, backend: { emitEvent: (id, p) => sent.push([id, p]) } };
  const origLog = console.log;
  console.log = () => {};
  try {
    const plug = await import('../../src/core/state.js?log-inside-plugin');
    plug.log('ready');
    assert.deepEqual(sent, [['ui', { type: 'log', msg: 'ready' }]]);
    globalThis.__JUCE__.backend.emitEvent = () => { throw new Error('gone'); };
    assert.doesNotThrow(() => plug.log('again'));
    sent.length = 0;
    log('browser only'); // this instance runs as in a browser
    assert.deepEqual(sent, []);
  } finally {
    console.log = origLog;
    delete globalThis.__JUCE__;
  }
});

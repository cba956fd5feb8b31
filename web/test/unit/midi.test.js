import test from 'node:test';
import assert from 'node:assert/strict';
import { S } from '../../src/core/state.js';
import { MODES } from '../../src/drills/modes.js';
import { SONG } from '../../src/playalong/songs.js';
import {
  PC_KEYS, kbdHint, noteOn, noteOff, onPluginMidi, onPluginTransport, decodeMidi, onMidiMessage,
  choosePorts, bindInputs, onKeyDown, onKeyUp, pcKeys, deniedText, MIDI_TEXT,
} from '../../src/app/midi.js';

// A drill mode that records what it is asked to judge, and what was held at that moment.
function recorder() {
  const calls = [];
  const saved = MODES.read;
  MODES.read = {
    render() {}, hint() {}, staffNotes: () => [],
    onNote(n, on) { calls.push([n, on, S.held.has(n)]); },
  };
  S.mode = 'read';
  S.item = { id: 'read:C:60:treble', key: 'C', midi: 60 };
  S.awaitingRelease = false;
  return { calls, restore() { MODES.read = saved; S.item = null; } };
}

function clearHeld() {
  S.held.clear();
  S.badHeld.clear();
  pcKeys.down.clear();
  pcKeys.octave = 60;
}

const key = (code, extra = {}) => ({
  code, key: extra.key ?? code, repeat: false, target: { tagName: 'BODY' }, defaultPrevented: false,
  preventDefault() { this.defaultPrevented = true; }, ...extra,
});

test('the computer keyboard layout', () => {
  assert.deepEqual(Object.entries(PC_KEYS), [
    ['KeyA', 0], ['KeyW', 1], ['KeyS', 2], ['KeyE', 3], ['KeyD', 4], ['KeyF', 5], ['KeyT', 6], ['KeyG', 7],
    ['KeyY', 8], ['KeyH', 9], ['KeyU', 10], ['KeyJ', 11], ['KeyK', 12], ['KeyO', 13], ['KeyL', 14],
    ['KeyP', 15], ['Semicolon', 16]]);
  assert.equal(kbdHint('plugin'), 'Space = show me (Songs: play/stop) · Enter = skip (Songs: restart) · Esc = end session');
  assert.equal(kbdHint('browser'), 'Computer keyboard: A–K = C4–C5 (W E T Y U = black keys), Z/X = octave · Space = show me (Songs: play/stop) · Enter = skip (Songs: restart) · Esc = end session');
  assert.equal(deniedText(new Error('nope')), 'MIDI permission denied (nope) — allow MIDI in the address bar and Reconnect');
});

test('a note is held with both times before the mode judges it', () => {
  const r = recorder();
  clearHeld();
  try {
    noteOn(64, 100, 1234.5);
    noteOn(67, 100);
    assert.deepEqual([...S.held.keys()], [64, 67]);
    assert.equal(S.held.get(64).tClock, 1234.5);
    assert.equal(S.held.get(67).tClock, S.held.get(67).tPerf);
    S.badHeld.add(64);
    noteOff(64, 2000);
    noteOff(50); // not held: nothing removed, the mode still hears it
    assert.deepEqual(r.calls, [[64, true, true], [67, true, true], [64, false, false], [50, false, false]]);
    assert.deepEqual([...S.held.keys()], [67]);
    assert.equal(S.badHeld.size, 0);
  } finally { r.restore(); clearHeld(); }
});

test('notes outside 0–127 or not whole numbers are ignored by every entry', () => {
  const r = recorder();
  clearHeld();
  try {
    for (const n of [-1, 128, 60.5, '60', NaN, null, undefined, 1e9]) {
      noteOn(n, 100, 0);
      noteOff(n, 0);
    }
    onPluginMidi([{ n: 200, v: 100, ch: 1, on: true, t: 0 }, { n: -5, v: 0, ch: 1, on: false, t: 0 }]);
    assert.equal(S.held.size, 0);
    assert.deepEqual(r.calls, []);
  } finally { r.restore(); clearHeld(); }
});

test('while waiting for release, notes are held but not judged; the last release schedules the next item', () => {
  const r = recorder();
  clearHeld();
  const delay = S.settings.nextDelay;
  S.settings.nextDelay = 60000;
  try {
    S.awaitingRelease = true;
    noteOn(60, 90);
    noteOn(64, 90);
    noteOff(60);
    assert.equal(S.awaitingRelease, true);
    noteOff(64);
    assert.equal(S.awaitingRelease, false);
    assert.ok(S.advanceTimer);
    assert.deepEqual(r.calls, []);
  } finally {
    clearTimeout(S.advanceTimer);
    S.advanceTimer = null;
    S.settings.nextDelay = delay;
    r.restore();
    clearHeld();
  }
});

test('plug-in batches: in order, channel 10 filtered while set, malformed entries skipped', () => {
  const r = recorder();
  clearHeld();
  const batch = [
    { n: 60, v: 100, ch: 1, on: true, t: 10 },
    { n: 36, v: 120, ch: 10, on: true, t: 11 },
    { n: 64, v: 90, ch: 2, on: true, t: 12 },
    { n: 60, v: 0, ch: 1, on: false, t: 20 },
    null, 'x', { v: 1, on: true }, { n: 62, on: true, ch: 1 },
  ];
  try {
    onPluginMidi(batch);
    assert.deepEqual(r.calls, [[60, true, true], [64, true, true], [60, false, false]]);
    assert.deepEqual([...S.held.entries()].map(([n, h]) => [n, h.tClock]), [[64, 12]]);
    clearHeld();
    r.calls.length = 0;
    S.settings.ignoreCh10 = false;
    onPluginMidi(batch);
    assert.deepEqual(r.calls.map((c) => c[0]), [60, 36, 64, 60]);
    for (const bad of [undefined, null, {}, 'midi', 5]) assert.doesNotThrow(() => onPluginMidi(bad));
  } finally { S.settings.ignoreCh10 = true; r.restore(); clearHeld(); }
});

test('transport snapshots are copied into the song transport with the time they arrived', () => {
  onPluginTransport({ t: 500, ppq: 4.5, bpm: 120, num: 3, den: 4, playing: true, host: true });
  const tr = SONG.transport;
  assert.deepEqual([tr.t, tr.ppq, tr.bpm, tr.num, tr.den, tr.playing, tr.host, tr.seen], [500, 4.5, 120, 3, 4, true, true, true]);
  assert.equal(typeof tr.perfAt, 'number');
  for (const bad of [null, 'x', [1], undefined]) assert.doesNotThrow(() => onPluginTransport(bad));
  assert.equal(SONG.transport.t, 500);
});

test('decoding browser MIDI messages', () => {
  const cases = [
    [[0x90, 60, 100], true, { on: true, n: 60, vel: 100, ch: 1 }],
    [[0x9f, 61, 1], true, { on: true, n: 61, vel: 1, ch: 16 }],
    [[0x90, 60, 0], true, { on: false, n: 60, vel: 0, ch: 1 }],
    [[0x80, 60, 64], true, { on: false, n: 60, vel: 64, ch: 1 }],
    [[0x99, 36, 100], true, null],
    [[0x89, 36, 0], true, null],
    [[0x99, 36, 100], false, { on: true, n: 36, vel: 100, ch: 10 }],
    [[0xb0, 64, 127], true, null], // sustain pedal
    [[0xe0, 0, 64], true, null], // pitch bend
    [[0xc0, 5], true, null],
    [[0xd0, 40], true, null],
    [[0x90, 60], true, null],
    [[0xf8], true, null],
    [[0xf0, 0x7e, 0x7f, 0xf7], true, null],
    [[], true, null],
    [null, true, null],
    [[0x40, 60, 100], true, null], // a data byte where the status belongs
  ];
  for (const [bytes, ignore, want] of cases) {
    assert.deepEqual(decodeMidi(bytes && Uint8Array.from(bytes), ignore), want, JSON.stringify(bytes));
  }
});

test('browser messages reach the held notes with their own timestamps', () => {
  const r = recorder();
  clearHeld();
  try {
    onMidiMessage({ data: Uint8Array.from([0x90, 62, 80]), timeStamp: 777 });
    assert.equal(S.held.get(62).tClock, 777);
    onMidiMessage({ data: Uint8Array.from([0x90, 62, 0]), timeStamp: 800 });
    assert.equal(S.held.size, 0);
    for (const bad of [undefined, {}, { data: null }, { data: Uint8Array.from([0xfe]) }]) {
      assert.doesNotThrow(() => onMidiMessage(bad));
    }
  } finally { r.restore(); clearHeld(); }
});

test('choosing ports: control and DAW ports left out unless nothing else is there', () => {
  const names = (list) => list.map((p) => p.name);
  const ports = (...n) => n.map((name) => ({ name }));
  const cases = [
    [['Keystation 49', 'Launchkey MIDI', 'Launchkey InControl'], ['Keystation 49', 'Launchkey MIDI']],
    [['MiniLab DAW', 'MiniLab MIDI'], ['MiniLab MIDI']],
    [['Remote CONTROL', 'X'], ['X']],
    [['Launchkey InControl', 'Something DAW'], ['Launchkey InControl', 'Something DAW']],
    [['Piano', null], ['Piano', null]],
    [[], []],
  ];
  for (const [given, kept] of cases) assert.deepEqual(names(choosePorts(ports(...given))), kept, given.join(', '));
});

test('binding ports moves the handler to the kept ports only', () => {
  const a = { name: 'Keys' };
  const b = { name: 'Keys Control', onmidimessage: () => 'old' };
  const gone = { name: 'Unplugged', onmidimessage: () => 'old' };
  S.midiInputs = [gone];
  bindInputs({ inputs: new Map([['a', a], ['b', b]]) });
  assert.equal(a.onmidimessage, onMidiMessage);
  assert.equal(b.onmidimessage, null);
  assert.equal(gone.onmidimessage, null);
  assert.deepEqual(S.midiInputs, [a]);
  bindInputs({ inputs: new Map() });
  assert.deepEqual(S.midiInputs, []);
  assert.equal(a.onmidimessage, null);
  assert.ok(MIDI_TEXT.noPorts.startsWith('No MIDI input found.'));
});

test('computer keyboard: octaves, repeats, form fields and the key that started a note', () => {
  const r = recorder();
  clearHeld();
  try {
    onKeyDown(key('KeyA'));
    onKeyDown(key('KeyX'));
    onKeyDown(key('KeyA', { repeat: true }));
    onKeyUp(key('KeyA'));
    assert.deepEqual(r.calls.map((c) => c.slice(0, 2)), [[60, true], [60, false]]);
    assert.equal(pcKeys.octave, 72);
    r.calls.length = 0;
    for (let i = 0; i < 6; i++) onKeyDown(key('KeyX'));
    assert.equal(pcKeys.octave, 96);
    onKeyDown(key('Semicolon'));
    onKeyUp(key('Semicolon'));
    for (let i = 0; i < 10; i++) onKeyDown(key('KeyZ', { repeat: i > 0 }));
    assert.equal(pcKeys.octave, 24);
    onKeyDown(key('KeyA'));
    onKeyUp(key('KeyA'));
    assert.deepEqual(r.calls.map((c) => c.slice(0, 2)), [[112, true], [112, false], [24, true], [24, false]]);
    r.calls.length = 0;
    for (const tagName of ['INPUT', 'SELECT', 'TEXTAREA', 'input']) {
      const e = key('Space', { key: ' ', target: { tagName } });
      onKeyDown(key('KeyS', { target: { tagName } }));
      onKeyDown(e);
      assert.equal(e.defaultPrevented, false, tagName);
    }
    onKeyDown(key('KeyQ'));
    onKeyUp(key('KeyS')); // never started
    assert.deepEqual(r.calls, []);
    const space = key('Space', { key: ' ' });
    const enter = key('Enter', { key: 'Enter' });
    onKeyDown(space);
    onKeyDown(enter);
    assert.equal(space.defaultPrevented && enter.defaultPrevented, true);
    assert.equal(S.held.size, 0);
  } finally { r.restore(); clearHeld(); }
});

// Note input on the built page: the computer keyboard, a stand-in Web MIDI
// access, the MIDI status line and the guards of the shortcuts.
import test, { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { startSession } from './harness.js';
import { webMidi } from './midi-standin.js';

let t;
before(async () => { t = await startSession(); });
after(async () => { await t.close(); });

const MIRROR = { 'kvt.mode': '"mirror"', 'kvt.settings': { keyboardSize: 49 } };

const faults = (page) => page.errors.filter((e) => !/Failed to load resource/.test(e.message));

function status(page) {
  return page.evaluate(() => ({
    text: document.getElementById('midiText').textContent,
    card: document.getElementById('overlayStatus')?.textContent,
    ok: document.getElementById('midiDot').classList.contains('ok'),
    reconnect: getComputedStyle(document.getElementById('midiReconnect')).display !== 'none',
  }));
}

function drawn(page) {
  return page.evaluate(() => ({
    held: [...S.held.keys()],
    heads: document.querySelectorAll('#staff ellipse').length / 2,
    names: [...document.querySelectorAll('#staff text.note-name')].map((e) => e.textContent),
    keys: Object.fromEntries([...document.querySelectorAll('#piano rect')]
      .filter((r) => r.getAttribute('fill') === 'var(--accent)').map((r) => [r.id, true])),
  }));
}

test('computer keys reach the held notes, the staff and the piano, and leave them on release', async () => {
  const page = await t.open({ storage: MIRROR, init: webMidi({ ports: [] }) });
  for (const k of ['KeyD', 'KeyG', 'KeyK']) await page.keyboard.down(k);
  let d = await drawn(page);
  assert.deepEqual(d.held, [64, 67, 72]);
  assert.equal(d.heads, 3);
  assert.deepEqual(d.names.sort(), ['C5', 'E4', 'G4']);
  assert.deepEqual(d.keys, { k64: true, k67: true, k72: true });
  // the computer keyboard stamps its notes on the performance clock just before they are held
  const times = await page.evaluate(() => [...S.held.values()].map((h) => [typeof h.tPerf, h.tClock <= h.tPerf]));
  assert.deepEqual(times, [['number', true], ['number', true], ['number', true]]);
  await page.keyboard.up('KeyG');
  d = await drawn(page);
  assert.deepEqual(d.held, [64, 72]);
  assert.deepEqual(d.keys, { k64: true, k72: true });
  assert.equal(await page.$eval('#k67', (e) => e.getAttribute('fill')), 'var(--white-key)');
  // holding a key does not repeat the note; X then releasing ends the note the key started
  await page.keyboard.down('KeyA');
  await page.keyboard.down('KeyA'); // auto-repeat
  await page.keyboard.press('KeyX');
  await page.keyboard.up('KeyA');
  await page.keyboard.up('KeyD');
  await page.keyboard.up('KeyK');
  assert.deepEqual((await drawn(page)).held, []);
  await page.keyboard.down('KeyA');
  assert.deepEqual((await drawn(page)).held, [72]);
  await page.keyboard.up('KeyA');
  assert.deepEqual(faults(page), []);
});

test('typing in a form field or with a dialog open plays nothing and triggers no shortcut', async () => {
  const page = await t.open({ storage: MIRROR, init: webMidi({ ports: [] }) });
  // the first-run card's keyboard-size menu
  await page.focus('#ovKeys');
  await page.keyboard.press('KeyA');
  await page.keyboard.press('KeyS');
  assert.deepEqual(await page.evaluate(() => [...S.held.keys()]), []);
  await page.evaluate(() => document.getElementById('overlay').remove());
  // a number field of the settings dialog: digits and letters go to the field
  await page.click('#btnSettings');
  await page.focus('#sHintWrong');
  await page.keyboard.press('Backspace');
  await page.keyboard.type('9a');
  assert.deepEqual(await page.evaluate(() => [...S.held.keys()]), []);
  // focus outside any field but the dialog still open: notes stay silent, Escape closes the dialog only
  await page.evaluate(() => document.activeElement.blur());
  await page.keyboard.press('KeyD');
  const before = await page.evaluate(() => S.session.start);
  await page.keyboard.press('Escape');
  const after = await page.evaluate(() => ({
    held: [...S.held.keys()],
    settingsOpen: document.getElementById('settingsDlg').open,
    summaryOpen: document.getElementById('summaryDlg').open,
    start: S.session.start,
  }));
  assert.deepEqual(after, { held: [], settingsOpen: false, summaryOpen: false, start: before });
  // with the dialog closed the same key plays
  await page.keyboard.down('KeyD');
  assert.deepEqual(await page.evaluate(() => [...S.held.keys()]), [64]);
  await page.keyboard.up('KeyD');
  // Space on a focused checkbox of the song card toggles the checkbox
  await page.click('[data-mode="song"]');
  await page.focus('#songLoop');
  const was = await page.$eval('#songLoop', (e) => e.checked);
  await page.keyboard.press('Space');
  await page.focus('#songBpm');
  await page.keyboard.type('85');
  assert.deepEqual(await page.evaluate(() => [document.getElementById('songLoop').checked, [...S.held.keys()]]), [!was, []]);
  assert.deepEqual(faults(page), []);
});

test('Web MIDI messages: note-ons, velocity-0 note-offs, channel 10, odd messages', async () => {
  const page = await t.open({ storage: MIRROR, init: webMidi({ ports: ['Keys'] }) });
  await page.waitForFunction(() => S.midiInputs.length === 1);
  await page.evaluate(() => {
    __midi.send(0, [0x90, 64, 100], 1000);
    __midi.send(0, [0x91, 67, 90], 1001.5);
    __midi.send(0, [0x99, 36, 120]); // drum pad on channel 10
    __midi.send(0, [0x90, 72, 80]);
  });
  let d = await drawn(page);
  assert.deepEqual(d.held, [64, 67, 72]);
  assert.deepEqual(await page.evaluate(() => [S.held.get(64).tClock, S.held.get(67).tClock]), [1000, 1001.5]);
  assert.deepEqual(d.keys, { k64: true, k67: true, k72: true });
  assert.equal(d.heads, 3);
  await page.evaluate(() => {
    __midi.send(0, [0x90, 67, 0]); // velocity 0 ends the note
    __midi.send(0, [0x80, 72, 40]);
    __midi.send(0, [0xb0, 64, 127]); // sustain pedal
    __midi.send(0, [0xe0, 0, 64]);
    __midi.send(0, [0x90, 60]); // too short
    __midi.send(0, [0xf8]);
    __midi.send(0, [0xf0, 0x7e, 0x7f, 0x06, 0x01, 0xf7]);
  });
  d = await drawn(page);
  assert.deepEqual(d.held, [64]);
  assert.equal(d.heads, 1);
  assert.deepEqual(d.keys, { k64: true });
  assert.deepEqual(faults(page), []);
});

test('channel 10 plays when the filter is off', async () => {
  const page = await t.open({
    storage: { ...MIRROR, 'kvt.settings': { keyboardSize: 49, ignoreCh10: false } },
    init: webMidi({ ports: ['Keys'] }),
  });
  await page.waitForFunction(() => S.midiInputs.length === 1);
  await page.evaluate(() => __midi.send(0, [0x99, 38, 100]));
  assert.deepEqual((await drawn(page)).held, [38]);
});

test('MIDI status: bound ports, control ports left out, a port plugged in later', async () => {
  const page = await t.open({ storage: MIRROR, init: webMidi({ ports: ['Launchkey 49 MIDI', 'Launchkey 49 InControl', 'Keystation'] }) });
  await page.waitForFunction(() => S.midiInputs.length > 0);
  assert.deepEqual(await status(page), { text: 'MIDI: Launchkey 49 MIDI, Keystation', card: 'MIDI: Launchkey 49 MIDI, Keystation', ok: true, reconnect: false });
  assert.deepEqual(await page.evaluate(() => __midi.requests), [{ sysex: false }]);
  // the control port hears nothing
  await page.evaluate(() => __midi.send(1, [0x90, 60, 100]));
  assert.deepEqual((await drawn(page)).held, []);
  await page.evaluate(() => __midi.addPort('Piano'));
  assert.equal((await status(page)).text, 'MIDI: Launchkey 49 MIDI, Keystation, Piano');
  await page.evaluate(() => __midi.send(3, [0x90, 60, 100]));
  assert.deepEqual((await drawn(page)).held, [60]);
});

test('MIDI status: no Web MIDI, refused access with Reconnect, no ports', async () => {
  const cases = [
    [webMidi({ mode: 'none' }), 'Web MIDI not available — use Chrome/Edge, or use the computer keyboard'],
    [webMidi({ mode: 'refuse' }), 'MIDI permission denied (Permission denied by the stand-in) — allow MIDI in the address bar and Reconnect'],
    [webMidi({ ports: [] }), 'No MIDI input found. If your DAW is open it is holding the keyboard — close it, or use the computer keyboard'],
  ];
  for (const [init, text] of cases) {
    const page = await t.open({ storage: MIRROR, init });
    await page.waitForFunction((want) => document.getElementById('midiText').textContent === want, text);
    assert.deepEqual(await status(page), { text, card: text, ok: false, reconnect: true });
    // the computer keyboard still plays
    await page.keyboard.down('KeyF');
    assert.deepEqual((await drawn(page)).held, [65]);
    assert.deepEqual(faults(page), []);
  }
});

test('Reconnect runs the whole start of note input again', async () => {
  const page = await t.open({ storage: MIRROR, init: webMidi({ mode: 'refuse', refuseOnce: true, ports: ['Keys'] }) });
  await page.waitForFunction(() => document.getElementById('midiText').textContent.startsWith('MIDI permission denied'));
  await page.evaluate(() => document.getElementById('overlay').remove());
  await page.click('#midiReconnect');
  await page.waitForFunction(() => S.midiInputs.length === 1);
  const s = await status(page);
  assert.deepEqual([s.text, s.ok, s.reconnect], ['MIDI: Keys', true, false]);
});

test('inside the plug-in: its status, hint line and no Reconnect', async () => {
  const page = await t.open({ plugin: true, storage: MIRROR });
  assert.deepEqual(await status(page), { text: 'MIDI from Ableton', card: undefined, ok: true, reconnect: false });
  assert.equal(await page.$eval('#kbdHint', (e) => e.textContent),
    'Space = show me (Songs: play/stop) · Enter = skip (Songs: restart) · Esc = end session');
});

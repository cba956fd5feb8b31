// Mirror mode end to end: notes from every source are drawn, painted and named;
// the page also starts and keeps working on corrupt or unusable storage.
import test, { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { startSession, screenshot } from './harness.js';
import { webMidi } from './midi-standin.js';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { G } from '../../src/views/staff.js';

let t;
before(async () => { t = await startSession(); });
after(async () => { await t.close(); });

const MIRROR = { 'kvt.mode': '"mirror"', 'kvt.settings': { keyboardSize: 49 } };
const faults = (page) => page.errors.filter((e) => !/Failed to load resource/.test(e.message));

const view = (page) => page.evaluate(() => ({
  name: document.querySelector('#prompt .huge')?.textContent ?? null,
  sub: document.querySelector('#prompt .sub')?.textContent ?? null,
  held: [...S.held.keys()],
  names: [...document.querySelectorAll('#staff text.note-name')].map((e) => e.textContent),
  painted: [...document.querySelectorAll('#piano rect')].filter((r) => r.getAttribute('fill') === 'var(--accent)').map((r) => r.id),
}));

test('Mirror names what is held, from MIDI and from the computer keyboard', async () => {
  const page = await t.open({ storage: MIRROR, init: webMidi({ ports: ['Keys'] }) });
  await page.waitForFunction(() => S.midiInputs.length === 1);
  assert.deepEqual(await view(page), {
    name: '', sub: 'Play anything — it is drawn on the staff and named', held: [], names: [], painted: [],
  });
  const cases = [
    [[64, 67, 72], 'C/E', 'E4 · G4 · C5'],
    [[72, 64, 67], 'C/E', 'E4 · G4 · C5'],
    [[66], 'F♯4', 'F♯4'],
    [[60, 64], 'Major 3rd', 'C4 · E4'],
    [[62, 66, 69, 72], 'D7', 'D4 · F♯4 · A4 · C5'],
    [[60, 61, 62], '', 'C4 · C♯4 · D4'],
  ];
  for (const [notes, name, sub] of cases) {
    await page.evaluate((ns) => ns.forEach((n) => __midi.send(0, [0x90, n, 90])), notes);
    const v = await view(page);
    assert.deepEqual([v.name, v.sub, v.held], [name, sub, notes], notes.join(' '));
    assert.deepEqual(v.painted.sort(), notes.map((n) => 'k' + n).sort());
    assert.equal(v.names.length, notes.length);
    await page.evaluate((ns) => ns.forEach((n) => __midi.send(0, [0x80, n, 0])), notes);
  }
  for (const k of ['KeyD', 'KeyG', 'KeyK']) await page.keyboard.down(k);
  const v = await view(page);
  assert.deepEqual([v.name, v.sub], ['C/E', 'E4 · G4 · C5']);
  assert.deepEqual(v.names.sort(), ['C5', 'E4', 'G4']);
  assert.deepEqual(faults(page), []);
});

test('a chord with accidentals on the staff, as the player sees it', async () => {
  const page = await t.open({ storage: MIRROR, init: webMidi({ ports: ['Keys'] }) });
  await page.waitForFunction(() => S.midiInputs.length === 1 && S.useBravura);
  await page.evaluate(() => document.getElementById('overlay').remove());
  // C♯4 D♯4 F♯4 A♯4 (a second at the bottom, three sharps) and a bass B2
  await page.evaluate(() => [47, 61, 63, 66, 70].forEach((n) => __midi.send(0, [0x90, n, 90])));
  const v = await view(page);
  assert.deepEqual(v.sub, 'B2 · C♯4 · D♯4 · F♯4 · A♯4');
  const heads = await page.$$eval('#staff ellipse', (els) => els.map((e) => +e.getAttribute('cx')));
  assert.ok(heads.includes(212), 'the upper note of the second is moved right');
  await screenshot(page, 'mirror-chord');
});

// Held low to high → the name on the card and the notes under it, spelled from the root.
const VOICINGS = [
  [[48, 64, 67, 69], 'C6', 'C3 · E4 · G4 · A4'],
  [[60, 62, 67], 'Csus2', 'C4 · D4 · G4'],
  [[60, 65, 67], 'Csus4', 'C4 · F4 · G4'],
  [[59, 62, 65, 68], 'Bdim7', 'B3 · D4 · F4 · A♭4'],
  [[48, 64, 67, 74], 'Cadd9', 'C3 · E4 · G4 · D5'],
  [[48, 64, 70, 74], 'C9', 'C3 · E4 · B♭4 · D5'],
  [[48, 64, 70, 75], 'C7♯9', 'C3 · E4 · B♭4 · D♯5'],
  [[43, 53, 59, 64], 'G13', 'G2 · F3 · B3 · E4'],
  [[39, 51, 55, 58], 'E♭', 'E♭2 · E♭3 · G3 · B♭3'],
  [[55, 58, 62], 'Gm', 'G3 · B♭3 · D4'],
  [[47, 62, 65, 67], 'G7/B', 'B2 · D4 · F4 · G4'],
  [[42, 57, 62], 'D/F♯', 'F♯2 · A3 · D4'],
  [[48, 55], 'C5', 'C3 · G3'],
  [[50, 65, 69, 72, 76], 'Dm9', 'D3 · F4 · A4 · C5 · E5'],
  [[44, 60, 63, 66], 'A♭7', 'A♭2 · C4 · E♭4 · G♭4'],
  [[45, 53, 60, 64], 'Fmaj7/A', 'A2 · F3 · C4 · E4'],
  [[51, 55, 59, 60], 'Cm(maj7)/E♭', 'E♭3 · G3 · B3 · C4'],
];

test('the voicings a teacher plays are named as musicians name them, on one line of the card at every window size', async () => {
  for (const [width, height] of [[900, 600], [720, 480], [1100, 700], [1280, 800]]) {
    const page = await t.open({ width, height, storage: MIRROR, init: webMidi({ ports: ['Keys'] }) });
    await page.waitForFunction(() => S.midiInputs.length === 1 && S.useBravura);
    await page.evaluate(() => document.getElementById('overlay').remove());
    assert.equal(await page.isVisible('#stats'), false, 'no streak or accuracy card in Mirror');
    assert.equal(await page.textContent('#masteryText'), 'No scoring here — explore.');
    for (const [notes, name, sub] of VOICINGS) {
      await page.evaluate((ns) => ns.forEach((n) => __midi.send(0, [0x90, n, 90])), [...notes].reverse());
      const v = await view(page);
      assert.deepEqual([v.name, v.sub], [name, sub], `${notes.join(' ')} at ${width}×${height}`);
      assert.deepEqual(v.names.sort(), sub.split(' · ').sort(), 'the staff labels the notes as the card spells them');
      const fit = await page.$eval('#prompt .nameFit .huge', (el) => {
        const box = el.getBoundingClientRect();
        const card = document.getElementById('prompt').getBoundingClientRect();
        return { overflow: el.scrollWidth - el.clientWidth, lines: Math.round(box.height / parseFloat(getComputedStyle(el).lineHeight)), inside: box.left >= card.left - 0.5 && box.right <= card.right + 0.5 };
      });
      assert.deepEqual(fit, { overflow: 0, lines: 1, inside: true }, `${name} at ${width}×${height}`);
      if (width === 900 && ['C7♯9', 'G13', 'Cm(maj7)/E♭'].includes(name)) await screenshot(page, `mirror-${name.replace(/[^A-Za-z0-9]/g, '_')}-900x600`);
      await page.evaluate((ns) => ns.forEach((n) => __midi.send(0, [0x80, n, 0])), notes);
    }
    assert.deepEqual(faults(page), []);
    await page.context().close();
  }
});

test('the music glyphs are the clefs and accidentals of the font', async () => {
  // Each code point must draw the glyph whose advance width the font's metadata gives (in
  // staff spaces; the font's em is four staff spaces).
  const meta = JSON.parse(readFileSync(createRequire(import.meta.url).resolve('@vexflow-fonts/bravura/metadata.json'), 'utf8'));
  const names = { trebleClef: 'gClef', bassClef: 'fClef', sharp: 'accidentalSharp', flat: 'accidentalFlat', natural: 'accidentalNatural' };
  const page = await t.open({ storage: MIRROR });
  await page.waitForFunction(() => S.useBravura);
  const widths = await page.evaluate((glyphs) => {
    const c = document.createElement('canvas').getContext('2d');
    c.font = '40px Bravura';
    return Object.fromEntries(Object.entries(glyphs).map(([k, ch]) => [k, c.measureText(ch).width]));
  }, G);
  for (const [sym, glyph] of Object.entries(names)) {
    assert.ok(Math.abs(widths[sym] - meta.glyphAdvanceWidths[glyph] * 10) < 0.05, `${sym}: ${widths[sym]}`);
  }
});

test('inside the plug-in: "midi" batches and "transport" snapshots reach the page', async () => {
  const page = await t.open({ plugin: true, storage: MIRROR });
  assert.deepEqual(await page.evaluate(() => [__listenerCount('midi'), __listenerCount('transport')]), [1, 1]);
  await page.evaluate(() => {
    __emit('transport', { t: 10, ppq: 0, bpm: 120, num: 4, den: 4, playing: false, host: true });
    __emit('midi', [
      { n: 64, v: 100, ch: 1, on: true, t: 100.25 },
      { n: 36, v: 110, ch: 10, on: true, t: 101 },
      { n: 67, v: 100, ch: 1, on: true, t: 102 },
      { n: 72, v: 100, ch: 1, on: true, t: 103 },
    ]);
  });
  let v = await view(page);
  assert.deepEqual([v.name, v.held], ['C/E', [64, 67, 72]]);
  assert.deepEqual(await page.evaluate(() => S.held.get(64).tClock), 100.25);
  await page.evaluate(() => __emit('midi', [{ n: 67, v: 0, ch: 1, on: false, t: 200 }]));
  v = await view(page);
  assert.deepEqual([v.name, v.held], ['Minor 6th', [64, 72]]);
  // malformed payloads change nothing and raise nothing
  await page.evaluate(() => {
    __emit('midi', null);
    __emit('midi', { n: 60 });
    __emit('midi', [null, 5, { n: 300, v: 1, ch: 1, on: true, t: 0 }, { n: -1, on: false }]);
    __emit('transport', null);
    __emit('transport', 'playing');
  });
  assert.deepEqual((await view(page)).held, [64, 72]);
  assert.deepEqual(await page.evaluate(() => __sentUi.filter((m) => m.type === 'log')),
    [{ type: 'log', msg: 'Vantorel Trainer ready (plugin)' }]);
  assert.deepEqual(faults(page), []);
});

test('foreign values under every kvt. key: the page starts and Mirror still works', async () => {
  const junk = [
    { 'kvt.settings': '[1,2,3]', 'kvt.stats': '"x"', 'kvt.sessions': '{"a":1}', 'kvt.levels': '[]', 'kvt.song': '7', 'kvt.songs': '[0.5]' },
    { 'kvt.settings': '{"keyboardSize":"61","colourNotes":"yes","octaveNaming":4,"staffLetters":1}', 'kvt.stats': '{"read:C:60:treble":"x","chord:0:maj":{"rts":"x"}}', 'kvt.levels': '{"mirror":5}', 'kvt.song': '{"view":[]}' },
    { 'kvt.settings': '{broken', 'kvt.stats': 'null', 'kvt.sessions': 'null', 'kvt.songs': '{"a":"b"}', 'kvt.levels': '{"mirror":"gone","read":"r99"}' },
  ];
  for (const storage of junk) {
    const page = await t.open({ storage: { ...storage, 'kvt.mode': '"mirror"' }, init: webMidi({ ports: [] }) });
    for (const k of ['KeyD', 'KeyG', 'KeyK']) await page.keyboard.down(k);
    const v = await view(page);
    assert.deepEqual([v.name, v.sub], ['C/E', 'E4 · G4 · C5'], JSON.stringify(storage));
    assert.equal(await page.$$eval('#piano rect', (r) => r.length), 49);
    assert.deepEqual(faults(page), [], JSON.stringify(storage));
  }
});

test('storage that cannot be read: the page runs on defaults and overwrites nothing stored', async () => {
  const init = () => {
    const realGet = Storage.prototype.getItem;
    window.__readStored = (k) => realGet.call(localStorage, k);
    Storage.prototype.getItem = function getItem() { throw new DOMException('blocked', 'SecurityError'); };
  };
  const stored = { 'kvt.settings': '{"keyboardSize":88,"staffLetters":false}', 'kvt.stats': '{"read:C:60:treble":{"seen":4}}', 'kvt.mode': '"mirror"' };
  const page = await t.open({ storage: stored, init });
  assert.deepEqual(await page.evaluate(() => [S.mode, S.settings.keyboardSize]), ['read', 49]);
  await page.evaluate(() => document.getElementById('overlay').remove());
  await page.click('#btnLetters'); // stores the settings
  await page.click('[data-mode="mirror"]'); // stores the mode
  for (const k of ['KeyD', 'KeyG']) await page.keyboard.down(k);
  assert.deepEqual((await view(page)).held, [64, 67]);
  assert.deepEqual(await page.evaluate(() => ['kvt.settings', 'kvt.stats', 'kvt.mode'].map((k) => __readStored(k))),
    [stored['kvt.settings'], stored['kvt.stats'], stored['kvt.mode']]);
  assert.deepEqual(faults(page), []);
});

test('storage that refuses every write: the practice goes on and what was stored stays', async () => {
  const init = () => {
    Storage.prototype.setItem = function setItem() { throw new DOMException('full', 'QuotaExceededError'); };
  };
  const stored = { 'kvt.settings': '{"keyboardSize":61}', 'kvt.mode': '"mirror"' };
  const page = await t.open({ storage: stored, init });
  await page.evaluate(() => document.getElementById('overlay').remove());
  await page.click('#btnColours');
  for (const k of ['KeyD', 'KeyG', 'KeyK']) await page.keyboard.down(k);
  const v = await view(page);
  assert.equal(v.name, 'C/E');
  assert.deepEqual(await page.evaluate(() => [S.settings.colourNotes, localStorage.getItem('kvt.settings')]), [true, '{"keyboardSize":61}']);
  assert.deepEqual(faults(page), []);
});

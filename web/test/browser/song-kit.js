// Helpers shared by the play-along page tests: the built page opened in Songs mode
// on a chosen level, with a stand-in Web MIDI keyboard ready to play (or inside
// the plug-in's stand-in bridge), and a page clock the test moves itself.
import { webMidi } from './midi-standin.js';

/** Errors the page raised, leaving out resources a test page does not serve. */
export const pageFaults = (page) => page.errors.filter((e) => !/Failed to load resource/.test(e.message));

/**
 * Opens the page in Songs mode on `level` with metronome and guide off unless `song`
 * says otherwise, the first-run card taken away, and the MIDI keyboard connected.
 * With `plugin` the page runs inside the stand-in plug-in bridge instead: notes come
 * as "midi" batches and transport snapshots through window.__emit.
 */
export async function openSongPage(t, { level = 's:weir:easy', song = {}, settings = {}, size = {}, plugin = false, init = null } = {}) {
  const page = await t.open({
    ...size,
    plugin,
    storage: {
      'kvt.mode': '"song"', 'kvt.levels': { song: level }, 'kvt.settings': { keyboardSize: 88, sound: false, ...settings },
      'kvt.song': { metronome: false, guide: false, ...song },
    },
    init: plugin ? init : [webMidi({ ports: ['Keys'] }), init ? `(${init})();` : ''].join('\n'),
  });
  await page.evaluate(() => document.getElementById('overlay')?.remove());
  if (!plugin) await page.waitForFunction(() => window.__midi && window.S.midiInputs.length === 1);
  return page;
}

/** Stops the page's time: from here it moves only where the test moves it on (frames every 16 ms). */
export async function pauseClock(page) {
  await page.clock.install();
  // the installed clock runs on until it is paused: on a busy machine the time read may have passed already
  for (let margin = 100; ; margin *= 4) {
    try {
      await page.clock.pauseAt(await page.evaluate(() => Date.now()) + margin);
      return;
    } catch (e) {
      if (!/past/.test(e.message) || margin > 10000) throw e;
    }
  }
}

/**
 * In the page: the note-clock time at which the page clock's line reaches `beat`, as the page runs it
 * (through the song's tempo map, at the percentage it was anchored at, when the tempo changes).
 */
function pageTimeOfBeat(beat) {
  const map = SONG.comp && Array.isArray(SONG.comp.tempo) ? SONG.comp.tempo : [];
  if (map.length < 2) return SONG.startClock + (beat - SONG.offsetBeat) * 60000 / SONG.bpm;
  const msPerBeat = (i) => 60000 / (map[i].bpm * SONG.pct / 100);
  const msAt = (x) => {
    if (x < 0) return x * msPerBeat(0); // the count-in, at the first tempo
    let ms = 0;
    for (let i = 0; i < map.length; i++) {
      const start = i === 0 ? 0 : map[i].beat;
      if (x <= start) break;
      ms += (Math.min(x, i + 1 < map.length ? map[i + 1].beat : Infinity) - start) * msPerBeat(i);
    }
    return ms;
  };
  return SONG.startClock + msAt(beat) - msAt(SONG.offsetBeat);
}

// A call evaluated as text, so that a function run in the page can be handed another one of this module's.
const inPage = (fn, ...args) => `(${fn})(${args.map((a) => (typeof a === 'function' ? String(a) : JSON.stringify(a))).join(', ')})`;

/** Moves the paused clock on to `ms` after the time at which the page clock's line reaches `beat`. */
export async function runToBeat(page, beat, ms = 0) {
  const wait = await page.evaluate(inPage((timeOf, beat, ms) => {
    // the note clock: inside the plug-in, once a snapshot has come, the plug-in's
    const now = window.__JUCE__ && SONG.transport.seen ? SONG.transport.t + performance.now() - SONG.transport.perfAt : performance.now();
    return timeOf(beat) + ms - now;
  }, pageTimeOfBeat, beat, ms));
  if (wait > 0) await page.clock.runFor(Math.ceil(wait));
}

/** The note-clock time at which the page clock's line reaches `beat` (its current pass, when looping). */
export const timeOfBeat = (page, beat) => page.evaluate(inPage(pageTimeOfBeat, beat));

/**
 * Strikes the notes of the hit at index i, stamped `at` on the note clock (now when null), and lets them go
 * 100 ms later: through the stand-in MIDI in a browser, as one "midi" batch inside the plug-in.
 */
export const strike = (page, i, at = null) => page.evaluate(([i, at]) => {
  const h = SONG.comp.hits[i];
  const plugin = !!window.__JUCE__;
  const time = at ?? (plugin && SONG.transport.seen ? SONG.transport.t + performance.now() - SONG.transport.perfAt : performance.now());
  const notes = [...h.rhMidi, ...h.lhMidi];
  if (plugin) {
    window.__emit('midi', [...notes.map((n) => ({ n, v: 80, ch: 1, on: true, t: time })), ...notes.map((n) => ({ n, v: 0, ch: 1, on: false, t: time + 100 }))]);
    return;
  }
  for (const n of notes) window.__midi.send(0, [0x90, n, 80], time);
  for (const n of notes) window.__midi.send(0, [0x80, n, 0], time + 100);
}, [i, at]);

/** The song position now, or null while nothing plays. */
export const songPos = (page) => page.evaluate(() => {
  if (!SONG.running) return null;
  const now = window.__JUCE__ && SONG.transport.seen ? SONG.transport.t + performance.now() - SONG.transport.perfAt : performance.now();
  return SONG.offsetBeat + (now - SONG.startClock) * SONG.bpm / 60000;
});

/** Each hit's rating, null while open. */
export const ratings = (page) => page.evaluate(() => SONG.comp.hits.map((h) => (h.res ? h.res.r : null)));

/**
 * Init script: every oscillator the page starts goes into window.__oscs, with its waveform and frequency
 * at the start and, once it is told to stop, when and at what audio time.
 */
export function recordOscillators() {
  window.__oscs = [];
  const start = OscillatorNode.prototype.start;
  const stop = OscillatorNode.prototype.stop;
  OscillatorNode.prototype.start = function (when) {
    window.__oscs.push(this);
    this.__at = { type: this.type, freq: this.frequency.value, start: when, stop: null };
    return start.call(this, when);
  };
  OscillatorNode.prototype.stop = function (when) {
    this.__at.stop = when;
    this.__at.stoppedAt = this.context.currentTime;
    return stop.call(this, when);
  };
}

/**
 * The cursor as drawn, in the score's viewBox units (to a tenth): where its
 * boxes stand on screen, taken back through the score SVG's own mapping.
 */
export const cursorDrawn = (page) => page.evaluate(() => {
  const toScore = document.getElementById('staff').getScreenCTM().inverse();
  const n1 = (v) => Math.round(v * 10) / 10;
  const drawn = (id) => {
    const el = document.getElementById(id);
    const r = el.getBoundingClientRect();
    const a = new DOMPoint(r.left, r.top).matrixTransform(toScore);
    const b = new DOMPoint(r.right, r.bottom).matrixTransform(toScore);
    return { x: n1(a.x), y: n1(a.y), width: n1(b.x - a.x), height: n1(b.y - a.y), middle: n1((a.x + b.x) / 2), bottom: n1(b.y), visibility: el.hidden ? 'hidden' : 'visible' };
  };
  const b = drawn('cursorBand');
  const l = drawn('cursorLine');
  return {
    band: { x: b.x, y: b.y, width: b.width, height: b.height, visibility: b.visibility },
    line: { x1: l.middle, x2: l.middle, y1: l.y, y2: l.bottom, visibility: l.visibility },
  };
});

/** Init script: every oscillator started, with its waveform, frequency and the performance time it started at. */
export function recordStarts() {
  window.__starts = [];
  const start = OscillatorNode.prototype.start;
  OscillatorNode.prototype.start = function (when) {
    window.__starts.push({ type: this.type, freq: this.frequency.value, perf: performance.now() });
    return start.call(this, when);
  };
}

/** The stored records in IndexedDB: the whole records and the list, or null when the database is not there. */
export const storedPieces = (page) => page.evaluate(() => new Promise((resolve) => {
  const req = indexedDB.open('vantorel');
  req.onupgradeneeded = () => { req.transaction.abort(); resolve(null); };
  req.onerror = () => resolve(null);
  req.onsuccess = () => {
    const db = req.result;
    const tx = db.transaction(['pieces', 'pieceIndex', 'counters'], 'readonly');
    const out = {};
    tx.objectStore('pieces').getAll().onsuccess = (e) => { out.pieces = e.target.result; };
    tx.objectStore('pieceIndex').getAll().onsuccess = (e) => { out.list = e.target.result; };
    tx.objectStore('counters').get('piece').onsuccess = (e) => { out.next = e.target.result; };
    tx.oncomplete = () => { db.close(); resolve(out); };
  };
}));

// The drill staff under the score's ink-collision check: every item of every
// drill level as a player can see it (asked, answered, with the answer shown,
// with wrong notes held, with upcoming items), and Mirror over a table of
// close voicings, seconds and clusters.
import test from 'node:test';
import assert from 'node:assert/strict';
import { S } from '../../src/core/state.js';
import { LEVELS, itemsFor } from '../../src/core/levels.js';
import { MODES, chordHint, handsHint, mirrorView } from '../../src/drills/modes.js';
import { staffLayout, staffMarks } from '../../src/views/staff.js';
import { collisions, describe } from './collisions.js';

const VIEW = [0, 0, 600, 300];

// Runs fn with some fields of S replaced, then puts them back.
function withS(patch, fn) {
  const saved = {};
  for (const k of Object.keys(patch)) saved[k] = S[k];
  Object.assign(S, patch);
  try { return fn(); } finally { Object.assign(S, saved); }
}

const heldMap = (notes) => new Map(notes.map((n, i) => [n, { tPerf: i, tClock: i }]));
const SETTINGS = [
  { octaveNaming: 'standard', keyboardSize: 88, staffLetters: false, colourNotes: false },
  { octaveNaming: 'standard', keyboardSize: 88, staffLetters: true, colourNotes: true },
];

/** What is wrong with one drawing of the staff: collisions, and marks outside the drawing. */
function problems(key, notes) {
  const marks = staffMarks(staffLayout(key, notes));
  const found = collisions(marks).map(describe);
  for (const m of marks) {
    const b = m.box;
    if (b[0] < VIEW[0] || b[1] < VIEW[1] || b[2] > VIEW[2] || b[3] > VIEW[3]) found.push(`${describe({ a: m, b: m }).split(' × ')[0]} outside the drawing`);
  }
  return found;
}

// The states a player sees an item in: [name, patch of S].
function readViews(item, items, i, range) {
  const queue = [1, 2, 3, 4].map((k) => items[(i + k * 37) % items.length]);
  const base = { held: new Map(), badHeld: new Set(), okKeys: new Set(), hintKeys: new Set(), hintShown: false, lastWrong: null, queue };
  const views = [
    ['asked', base],
    ['answer shown', { ...base, hintShown: true }],
    ['answered', { ...base, held: heldMap([item.midi]), okKeys: new Set([item.midi]), queue: queue.slice(0, 2) }],
  ];
  // wrong notes near the target and an octave off, within the notes the level's staff shows
  for (const d of [-2, -1, 1, 2, 12, -13]) {
    const wrong = item.midi + d;
    if (wrong < range[0] || wrong > range[1]) continue;
    views.push([`wrong ${wrong} held`, { ...base, held: heldMap([wrong]), badHeld: new Set([wrong]), lastWrong: wrong, hintShown: d > 0 }]);
  }
  views.push(['two wrong held', { ...base, held: heldMap([item.midi + 1, item.midi + 3]), badHeld: new Set([item.midi + 1, item.midi + 3]), lastWrong: item.midi + 3 }]);
  return views;
}

function chordViews(mode, item) {
  const keys = (mode === 'hands' ? handsHint : chordHint)(item).keys;
  const base = { held: new Map(), badHeld: new Set(), okKeys: new Set(), hintKeys: new Set(keys), hintShown: false, lastWrong: null, queue: [] };
  // the chord's other positions: each inversion in the right hand, close and open
  const rh = keys.filter((n) => n >= 60);
  const inversions = rh.map((_, r) => [...rh.slice(r), ...rh.slice(0, r).map((n) => n + 12)]);
  const wrong = rh[0] + 1;
  const views = [
    ['answer shown', { ...base, hintShown: true }],
    ['half held with the answer shown', { ...base, hintShown: true, held: heldMap(keys.slice(0, 2)) }],
    ['wrong note with the answer shown', { ...base, hintShown: true, held: heldMap([keys[0], wrong]), badHeld: new Set([wrong]) }],
  ];
  for (const [k, inv] of inversions.entries()) {
    const held = mode === 'hands' ? [keys[0], ...inv] : inv;
    views.push([`answered, inversion ${k}`, { ...base, held: heldMap(held), okKeys: new Set(held) }]);
    views.push([`inversion ${k} with a wrong note`, { ...base, held: heldMap([...held, inv[0] - 1]), badHeld: new Set([inv[0] - 1]) }]);
  }
  return views;
}

test('every item of every drill level draws without collisions, inside the staff', () => {
  S.useBravura = true;
  const found = [];
  let drawings = 0;
  for (const settings of SETTINGS) {
    withS({ settings: { ...S.settings, ...settings } }, () => {
      for (const mode of ['read', 'chord', 'hands']) {
        for (const level of LEVELS[mode]) {
          const items = itemsFor(mode, level);
          assert.ok(items.length, `${level.id} has items`);
          items.forEach((item, i) => {
            const views = mode === 'read' ? readViews(item, items, i, level.range) : chordViews(mode, item);
            for (const [view, patch] of views) {
              withS(patch, () => {
                drawings += 1;
                for (const p of problems(item.key, MODES[mode].staffNotes(item))) {
                  found.push(`${level.id} ${item.name} ${view}${settings.staffLetters ? ' with letters' : ''}: ${p}`);
                }
              });
            }
          });
        }
      }
    });
  }
  assert.ok(drawings > 10000, `${drawings} drawings`);
  assert.equal(found.length, 0, `${found.length} problems:\n${found.slice(0, 30).join('\n')}`);
});

const NOTE = { C: 0, D: 2, E: 4, F: 5, G: 7, A: 9, B: 11 };
const midi = (name) => {
  const m = /^([A-G])(#|b)?(-?\d)$/.exec(name);
  return NOTE[m[1]] + (m[2] === '#' ? 1 : m[2] === 'b' ? -1 : 0) + (Number(m[3]) + 1) * 12;
};
// Held in Mirror, low to high: chords a musician names, close voicings, seconds and clusters.
const MIRROR_VOICINGS = [
  'C3 E4 G4 A4', 'C4 D4 G4', 'C4 F4 G4', 'B3 D4 F4 Ab4', 'C3 E4 G4 D5', 'C3 E4 Bb4 D5', 'C3 E4 Bb4 D#5',
  'G2 F3 B3 E4', 'Eb2 Eb3 G3 Bb3', 'G3 Bb3 D4', 'B2 D4 F4 G4', 'F#2 A3 D4', 'C3 G3',
  'C4 E4 G4 B4 D5 F5 A5', 'A3 C4 E4 G4 B4', 'C4 D4 E4', 'C4 C#4 D4 D#4 E4', 'B3 C4 D4 E4 F4 G4',
  'F#4 G#4 A#4 C#5 D#5', 'C#4 D#4 F#4 G#4 A#4', 'E3 F3 G3 A3 B3', 'C2 D2 E2', 'G5 A5 B5 C6 D6',
  'C4 Db4', 'C4 C5', 'C4 E4 G4 C5 E5 G5', 'Db4 F4 Ab4 Cb5', 'A1 E2 C#3 G#3 B3 E4',
];

test('Mirror voicings draw without collisions, inside the staff', () => {
  S.useBravura = true;
  const found = [];
  for (const settings of SETTINGS) {
    withS({ settings: { ...S.settings, ...settings } }, () => {
      for (const voicing of MIRROR_VOICINGS) {
        const held = voicing.split(' ').map(midi);
        // in the order the notes arrived, and the other way round
        for (const order of [held, [...held].reverse()]) {
          for (const p of problems('C', mirrorView(order).notes)) found.push(`${voicing}${settings.staffLetters ? ' with letters' : ''}: ${p}`);
        }
      }
    });
  }
  assert.equal(found.length, 0, `${found.length} problems:\n${found.slice(0, 30).join('\n')}`);
});

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { KB_RANGE, LEVELS, THRESH, itemsFor, kbRange } from '../../src/core/levels.js';
import { S } from '../../src/core/state.js';

function withSettings(patch, fn) {
  const saved = S.settings;
  S.settings = { ...(saved || {}), octaveNaming: 'standard', keyboardSize: 49, ...patch };
  try { return fn(); } finally { S.settings = saved; }
}
const level = (mode, id) => LEVELS[mode].find((l) => l.id === id);
const items = (mode, id, size = 49, naming = 'standard') =>
  withSettings({ keyboardSize: size, octaveNaming: naming }, () => itemsFor(mode, level(mode, id)));

test('keyboard ranges', () => {
  assert.deepEqual(KB_RANGE, { 25: [48, 72], 37: [36, 72], 49: [36, 84], 61: [36, 96], 88: [21, 108] });
  assert.deepEqual(kbRange(76), [36, 84]);
  assert.deepEqual(kbRange(undefined), [36, 84]);
  assert.deepEqual(kbRange('61'), [36, 96]);
});

test('item counts per level and keyboard size', () => {
  const SIZES = [25, 37, 49, 61, 88];
  const READ = {
    r1: [8, 8, 12, 12, 12],
    r2: [8, 15, 15, 15, 15],
    r3: [15, 22, 29, 29, 29],
    r4: [25, 25, 32, 32, 32],
    r5: [59, 71, 92, 92, 92],
    r6: [58, 70, 92, 92, 92],
    r7: [189, 280, 371, 424, 478],
  };
  const CHORD = { c1: 14, c2: 24, c3: 48, c4: 28, c5: 48, c6: 28, c7: 91 };
  const HANDS = { h1: 7, h2: 7, h3: 21, h4: 21, h5: 21, h6: 91 };
  assert.deepEqual(LEVELS.read.map((l) => l.id), Object.keys(READ));
  assert.deepEqual(LEVELS.chord.map((l) => l.id), Object.keys(CHORD));
  assert.deepEqual(LEVELS.hands.map((l) => l.id), Object.keys(HANDS));
  SIZES.forEach((size, i) => {
    for (const [id, counts] of Object.entries(READ)) assert.equal(items('read', id, size).length, counts[i], `${id} on ${size}`);
    for (const [id, n] of Object.entries(CHORD)) assert.equal(items('chord', id, size).length, n, `${id} on ${size}`);
    for (const [id, n] of Object.entries(HANDS)) assert.equal(items('hands', id, size).length, n, `${id} on ${size}`);
  });
  // an unknown size counts as 49 keys
  assert.equal(items('read', 'r7', 50).length, 371);
});

test('item ids are unique within each level and carry no level', () => {
  for (const mode of ['read', 'chord', 'hands']) {
    for (const l of LEVELS[mode]) {
      const list = items(mode, l.id, 88);
      assert.equal(new Set(list.map((it) => it.id)).size, list.length, l.id);
      for (const it of list) {
        assert.equal(it.mode, mode);
        // a chord type over a root is in no key
        if (l.roots) assert.equal(it.key, null, it.id);
        else assert.equal(typeof it.key, 'string');
      }
    }
  }
  const ids = (id) => new Set(items('read', id).map((it) => it.id));
  const r1 = ids('r1');
  assert.ok([...r1].every((id) => ids('r3').has(id) && ids('r4').has(id)));
  // middle C is a bass item in r2 and a treble item in r3
  assert.ok(ids('r2').has('read:C:60:bass'));
  assert.ok(ids('r3').has('read:C:60:treble'));
  assert.ok(!ids('r3').has('read:C:60:bass'));
});

test('read items', () => {
  assert.deepEqual(items('read', 'r1', 25).map((it) => it.midi), [60, 62, 64, 65, 67, 69, 71, 72]);
  const r4 = items('read', 'r4');
  const cs = r4.find((it) => it.midi === 61);
  assert.deepEqual(cs, { id: 'read:C:61:treble', mode: 'read', key: 'C', midi: 61, clef: 'treble', name: 'C♯4' });
  assert.ok(r4.every((it) => !it.name.includes('♭')));
  assert.equal(r4.find((it) => it.midi === 59).clef, 'bass');

  const gb = items('read', 'r7').filter((it) => it.key === 'Gb');
  assert.equal(gb.find((it) => it.midi === 71).name, 'C♭5');
  assert.ok(!gb.some((it) => it.midi === 60));
  assert.ok(!gb.some((it) => it.midi === 72));

  assert.equal(items('read', 'r1')[0].name, 'C4');
  assert.equal(items('read', 'r1', 49, 'ableton')[0].name, 'C3');
  assert.equal(items('read', 'r1', 49, 'ableton')[0].id, 'read:C:60:treble');
});

test('chord items', () => {
  const c5 = items('chord', 'c5');
  assert.deepEqual(c5.find((it) => it.id === 'chord:10:m7'), {
    id: 'chord:10:m7', mode: 'chord', key: null, rootPc: 10, root: 'Bb', type: 'm7', pcs: [10, 1, 5, 8],
    name: 'B♭m7', spelling: 'B♭ D♭ F A♭', prompt: 'B♭m7', sub: 'B♭ minor seventh · any inversion',
  });
  assert.deepEqual(items('chord', 'c1').slice(0, 5).map((it) => it.name), ['C', 'Cm', 'D', 'Dm', 'E']);
  const c3aug = items('chord', 'c3').find((it) => it.id === 'chord:8:aug');
  assert.equal(c3aug.name, 'A♭aug');
  assert.deepEqual(c3aug.pcs, [8, 0, 4]);
  // spelled in thirds from the root the level names: a black-key root takes the plainer of its two names
  const byId = (lv, id) => items('chord', lv).find((it) => it.id === id);
  const named = [
    ['c1', 'chord:7:min', 'Gm', 'G B♭ D'], ['c1', 'chord:9:min', 'Am', 'A C E'], ['c2', 'chord:1:min', 'C♯m', 'C♯ E G♯'],
    ['c2', 'chord:8:maj', 'A♭', 'A♭ C E♭'], ['c3', 'chord:2:dim', 'Ddim', 'D F A♭'], ['c3', 'chord:9:aug', 'Aaug', 'A C♯ E♯'],
    ['c3', 'chord:3:dim', 'D♯dim', 'D♯ F♯ A'], ['c5', 'chord:7:m7b5', 'Gm7♭5', 'G B♭ D♭ F'], ['c5', 'chord:3:7', 'E♭7', 'E♭ G B♭ D♭'],
  ];
  for (const [lv, id, name, spelling] of named) {
    const it = byId(lv, id);
    assert.deepEqual([it.name, it.spelling, it.prompt], [name, spelling, name], id);
  }

  const roman = items('chord', 'c4').find((it) => it.id === 'roman:G:7:3');
  assert.deepEqual(roman, {
    id: 'roman:G:7:3', mode: 'chord', key: 'G', degree: 7, rootPc: 6, root: 'F#', type: 'dim', pcs: [6, 9, 0],
    name: 'F♯dim', roman: 'vii°', spelling: 'F♯ A C', prompt: 'vii°', sub: 'in G major',
  });
  assert.equal(items('chord', 'c6')[4].id, 'roman:C:5:7');
  assert.equal(items('chord', 'c6')[4].prompt, 'V7');
  const c7 = items('chord', 'c7');
  assert.deepEqual([...new Set(c7.map((it) => it.key))], LEVELS.chord[6].keys);
});

test('two-hand items', () => {
  const f4 = items('hands', 'h5').find((it) => it.id === 'hands:F:4:7');
  assert.deepEqual(f4, {
    id: 'hands:F:4:7', mode: 'hands', key: 'F', degree: 4, rootPc: 10, root: 'Bb', type: 'maj7', pcs: [10, 2, 5, 9],
    name: 'B♭maj7', roman: 'IVmaj7', spelling: 'B♭ D F A', prompt: 'B♭maj7', sub: 'LH: root · RH: seventh chord',
  });
  const h1 = items('hands', 'h1');
  assert.deepEqual(h1.map((it) => it.degree), [1, 2, 3, 4, 5, 6, 7]);
  assert.equal(h1[0].sub, 'LH: root · RH: triad');
  assert.deepEqual(h1.map((it) => it.id), items('hands', 'h2').map((it) => it.id));
  assert.deepEqual(level('hands', 'h3').progression, [1, 5, 6, 4]);
});

test('mirror, songs and unknown modes have no items; thresholds', () => {
  assert.deepEqual(LEVELS.mirror, [{ id: 'm1', name: 'Free play — shows what you play' }]);
  assert.deepEqual(itemsFor('mirror', LEVELS.mirror[0]), []);
  assert.deepEqual(LEVELS.song, []);
  assert.deepEqual(itemsFor('song', { id: 's:x:y', name: 'x — y' }), []);
  assert.deepEqual(itemsFor('read', undefined), []);
  assert.deepEqual(THRESH, {
    read: { n: 20, acc: 0.9, rt: 2500 },
    chord: { n: 16, acc: 0.9, rt: 4000 },
    hands: { n: 16, acc: 0.9, rt: 5000 },
  });
});

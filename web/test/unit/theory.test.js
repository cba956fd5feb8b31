import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  KEYS, ALL_KEYS, PC_CHORD, CHORD_TYPES, ID_ORDER, INTERVALS,
  pretty, keyLabel, keySig, parseName, scaleOf, spell, dispOct, pcNameIn,
  diatonicChord, chordSpelling, identify,
} from '../../src/core/theory.js';
import { S } from '../../src/core/state.js';

function withNaming(naming, fn) {
  const saved = S.settings;
  S.settings = { ...(saved || {}), octaveNaming: naming };
  try { return fn(); } finally { S.settings = saved; }
}

const NOTE = { C: 0, D: 2, E: 4, F: 5, G: 7, A: 9, B: 11 };
// "F#4" → 66, "Eb4" → 63 (standard octave numbering)
function midi(name) {
  const m = /^([A-G])([#b]?)(-?\d+)$/.exec(name);
  return NOTE[m[1]] + (m[2] === '#' ? 1 : m[2] === 'b' ? -1 : 0) + (Number(m[3]) + 1) * 12;
}

test('pretty and keyLabel write the display signs', () => {
  for (const [ascii, shown] of [['Bb', 'B♭'], ['F#', 'F♯'], ['C', 'C'], ['Eb4', 'E♭4'], ['b', 'b'], ['m7b5', 'm7b5']]) {
    assert.equal(pretty(ascii), shown, ascii);
  }
  assert.equal(keyLabel('Bb'), 'B♭ major');
  assert.equal(keyLabel('F#'), 'F♯ major');
  assert.equal(keyLabel('C'), 'C major');
});

test('thirteen keys: signature letters and scales', () => {
  const table = [
    ['C', 0, '', 'C D E F G A B'],
    ['G', 1, 'F', 'G A B C D E F♯'],
    ['D', 2, 'F C', 'D E F♯ G A B C♯'],
    ['A', 3, 'F C G', 'A B C♯ D E F♯ G♯'],
    ['E', 4, 'F C G D', 'E F♯ G♯ A B C♯ D♯'],
    ['B', 5, 'F C G D A', 'B C♯ D♯ E F♯ G♯ A♯'],
    ['F#', 6, 'F C G D A E', 'F♯ G♯ A♯ B C♯ D♯ E♯'],
    ['F', -1, 'B', 'F G A B♭ C D E'],
    ['Bb', -2, 'B E', 'B♭ C D E♭ F G A'],
    ['Eb', -3, 'B E A', 'E♭ F G A♭ B♭ C D'],
    ['Ab', -4, 'B E A D', 'A♭ B♭ C D♭ E♭ F G'],
    ['Db', -5, 'B E A D G', 'D♭ E♭ F G♭ A♭ B♭ C'],
    ['Gb', -6, 'B E A D G C', 'G♭ A♭ B♭ C♭ D♭ E♭ F'],
  ];
  assert.deepEqual(ALL_KEYS, table.map((r) => r[0]));
  for (const [key, count, letters, scale] of table) {
    assert.equal(KEYS[key], count, key);
    const sig = keySig(key);
    assert.deepEqual(Object.keys(sig).sort(), letters.split(' ').filter(Boolean).sort(), key);
    for (const v of Object.values(sig)) assert.equal(v, Math.sign(count), key);
    const degrees = scaleOf(key);
    assert.equal(degrees.map((d) => d.name).join(' '), scale, key);
    for (const d of degrees) assert.equal(d.pc, parseName(d.name.replace('♯', '#').replace('♭', 'b')).pc, key);
  }
  assert.deepEqual(keySig('H'), {});
});

test('parseName', () => {
  assert.deepEqual(parseName('C'), { letter: 'C', acc: 0, pc: 0 });
  assert.deepEqual(parseName('F#'), { letter: 'F', acc: 1, pc: 6 });
  assert.deepEqual(parseName('Cb'), { letter: 'C', acc: -1, pc: 11 });
  assert.deepEqual(parseName('Bb'), { letter: 'B', acc: -1, pc: 10 });
});

test('spell: letters, signs, octaves and steps', () => {
  // midi, key, prefer → name, show, step, oct
  const cases = [
    [61, 'C', undefined, 'C♯4', 'sharp', 28, 4],
    [61, 'F', undefined, 'D♭4', 'flat', 29, 4],
    [61, 'F', 'sharp', 'C♯4', 'sharp', 28, 4],
    [61, 'D', 'flat', 'C♯4', null, 28, 4],
    [61, 'C', 'flat', 'D♭4', 'flat', 29, 4],
    [65, 'G', undefined, 'F4', 'natural', 31, 4],
    [66, 'G', undefined, 'F♯4', null, 31, 4],
    [65, 'F#', undefined, 'E♯4', null, 30, 4],
    [71, 'Gb', undefined, 'C♭5', null, 35, 5],
    [59, 'Gb', undefined, 'C♭4', null, 28, 4],
    [60, 'Gb', undefined, 'C4', 'natural', 28, 4],
    [70, 'C', undefined, 'A♯4', 'sharp', 33, 4],
    [70, 'Bb', undefined, 'B♭4', null, 34, 4],
    [64, 'E', undefined, 'E4', null, 30, 4],
    [43, 'C', undefined, 'G2', null, 18, 2],
    [0, 'C', undefined, 'C-1', null, -7, -1],
    [21, 'C', undefined, 'A0', null, 5, 0],
  ];
  for (const [n, key, prefer, name, show, step, oct] of cases) {
    const sp = spell(n, key, prefer);
    const label = `${n} in ${key}${prefer ? ' ' + prefer : ''}`;
    assert.equal(sp.name, name, label);
    assert.equal(sp.show, show, label);
    assert.equal(sp.step, step, label);
    assert.equal(sp.oct, oct, label);
    assert.equal(sp.midi, n, label);
    assert.equal(sp.pc, n % 12, label);
    assert.equal(sp.pcName, name.replace(/-?\d+$/, ''), label);
  }
});

test('spell: B sharp and F flat never arise, C major black keys are sharps', () => {
  for (const key of ALL_KEYS) {
    for (let n = 21; n <= 108; n++) {
      const { pcName } = spell(n, key);
      assert.ok(pcName !== 'B♯' && pcName !== 'F♭', `${n} in ${key}`);
    }
  }
  for (const n of [61, 63, 66, 68, 70]) assert.equal(spell(n, 'C').acc, 1);
});

test('ableton octave naming changes names only', () => {
  withNaming('ableton', () => {
    const sp = spell(60, 'C');
    assert.equal(sp.name, 'C3');
    assert.equal(sp.pcName, 'C');
    assert.equal(sp.oct, 4);
    assert.equal(sp.step, 28);
    assert.equal(spell(71, 'Gb').name, 'C♭4');
    assert.equal(spell(12, 'C').name, 'C-1');
    assert.equal(dispOct(4), 3);
  });
  withNaming('something else', () => assert.equal(spell(60, 'C').name, 'C4'));
  withNaming('standard', () => assert.equal(dispOct(4), 4));
});

test('pcNameIn', () => {
  assert.equal(pcNameIn(1, 'C'), 'C♯');
  assert.equal(pcNameIn(1, 'F'), 'D♭');
  assert.equal(pcNameIn(11, 'Gb'), 'C♭');
  assert.equal(pcNameIn(6, 'Bb', 'sharp'), 'F♯');
});

test('diatonicChord', () => {
  const cases = [
    ['F#', 7, false, 'E♯dim', 'E♯ G♯ B', 'vii°', 'dim', [5, 8, 11]],
    ['Gb', 4, true, 'C♭maj7', 'C♭ E♭ G♭ B♭', 'IVmaj7', 'maj7', [11, 3, 6, 10]],
    ['C', 5, true, 'G7', 'G B D F', 'V7', '7', [7, 11, 2, 5]],
    ['C', 1, false, 'C', 'C E G', 'I', 'maj', [0, 4, 7]],
    ['Bb', 2, true, 'Cm7', 'C E♭ G B♭', 'ii7', 'm7', [0, 3, 7, 10]],
    ['G', 7, true, 'F♯m7♭5', 'F♯ A C E', 'viiø7', 'm7b5', [6, 9, 0, 4]],
    ['D', 6, false, 'Bm', 'B D F♯', 'vi', 'min', [11, 2, 6]],
  ];
  for (const [key, deg, seventh, name, spelling, roman, type, pcs] of cases) {
    const c = diatonicChord(key, deg, seventh);
    assert.deepEqual(c, { rootPc: pcs[0], type, pcs, name, roman, spelling }, `${key} ${deg} ${seventh}`);
  }
});

test('diatonic chords are spelled in thirds from the scale in every key', () => {
  for (const key of ALL_KEYS) {
    const scale = scaleOf(key).map((d) => d.name);
    for (let deg = 1; deg <= 7; deg++) {
      for (const seventh of [false, true]) {
        const want = [0, 2, 4, 6].slice(0, seventh ? 4 : 3).map((k) => scale[(deg - 1 + k) % 7]);
        assert.equal(diatonicChord(key, deg, seventh).spelling, want.join(' '), `${key} ${deg} ${seventh}`);
      }
    }
  }
});

test('chordSpelling', () => {
  const cases = [
    [1, 'maj', 'D♭ F A♭'],
    [0, 'aug', 'C E G♯'],
    [5, 'aug', 'F A D♭'],
    [11, 'm7b5', 'B D F A'],
    [0, 'min', 'C D♯ G'],
    [7, 'min', 'G A♯ D'],
    [0, '7', 'C E G A♯'],
    [5, '7', 'F A C E♭'],
    [10, 'min', 'B♭ D♭ F'],
    [1, 'min', 'D♭ E A♭'],
    [8, 'min', 'A♭ B E♭'],
    [2, 'add9', 'D F♯ A E'],
    [6, 'maj', 'F♯ A♯ C♯'],
  ];
  for (const [root, type, want] of cases) assert.equal(chordSpelling(root, type), want, `${PC_CHORD[root]} ${type}`);
  for (const type of Object.keys(CHORD_TYPES)) {
    for (let r = 0; r < 12; r++) {
      assert.equal(chordSpelling(r, type).split(' ').length, CHORD_TYPES[type].iv.length);
    }
  }
});

test('identify names what is held', () => {
  const cases = [
    [[], null],
    [['C4'], null],
    [['C4', 'C5'], 'Octaves'],
    [['C4', 'E4'], 'Major 3rd'],
    [['C4', 'E5'], 'Major 3rd (+ octave)'],
    [['C4', 'E6'], 'Major 3rd (+ octave)'],
    [['C4', 'G4', 'C5'], 'Octave'],
    [['C4', 'G4', 'C6'], 'Unison (+ octave)'],
    [['C4', 'F#4'], 'Tritone'],
    [['C4', 'E4', 'G4'], 'C'],
    [['E4', 'G4', 'C5'], 'C / E'],
    [['C4', 'Eb4', 'G4'], 'Cm'],
    [['C4', 'D4', 'G4'], 'Gsus4 / C'],
    [['E4', 'G#4', 'C5'], 'Caug / E'],
    [['Eb4', 'Gb4', 'A4', 'C5'], 'Cdim7 / E♭'],
    [['C4', 'E4', 'G4', 'A4'], 'Am7 / C'],
    [['Db4', 'F4', 'Ab4'], 'D♭'],
    [['B3', 'D4', 'F4'], 'Bdim'],
    [['C4', 'E4', 'G4', 'Bb4', 'D5'], null],
    [['C4', 'C#4', 'D4'], null],
    // beyond the listed cases: order of input, doublings, slash bass on black keys
    [['G4', 'C4', 'E4'], 'C'],
    [['C3', 'E4', 'G4', 'C5', 'E5'], 'C'],
    [['F#3', 'A3', 'D4'], 'D / F♯'],
    [['G3', 'B3', 'D4', 'F4'], 'G7'],
    [['D4', 'F4', 'Ab4', 'C5'], 'Dm7♭5'],
    [['C4', 'D4', 'E4', 'G4'], null],
  ];
  for (const [names, want] of cases) assert.equal(identify(names.map(midi)), want, names.join(' '));
  assert.equal(identify(undefined), null);
  assert.equal(ID_ORDER.length, 11);
  assert.equal(INTERVALS.length, 13);
});

import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  KEYS, ALL_KEYS, PC_CHORD, CHORD_TYPES, ID_ORDER, INTERVALS,
  pretty, keyLabel, keySig, parseName, scaleOf, spell, dispOct, pcNameIn,
  diatonicChord, chordSpelling, identify, spellChord, chordToneNames, chordRootName, parseSpelling, LETTERS, LETTER_PC,
} from '../../src/core/theory.js';
import { CHORD_SYMBOLS } from '../../src/songs/chords.js';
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
    const root = spelling.split(' ')[0].replace('♯', '#').replace('♭', 'b');
    assert.deepEqual(c, { rootPc: pcs[0], root, type, pcs, name, roman, spelling }, `${key} ${deg} ${seventh}`);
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

// The spellings a musician writes: thirds on successive letters, whatever accidentals they take.
const SPELLED_IN_THIRDS = [
  ['G', 'min', 'G B♭ D'],
  ['D', 'dim', 'D F A♭'],
  ['A', 'aug', 'A C♯ E♯'],
  ['Ab', 'min', 'A♭ C♭ E♭'],
  ['Db', 'm7', 'D♭ F♭ A♭ C♭'],
  ['F', 'm7b5', 'F A♭ C♭ E♭'],
  ['G', 'm7b5', 'G B♭ D♭ F'],
  ['Eb', '7', 'E♭ G B♭ D♭'],
  ['F#', 'dim7', 'F♯ A C E♭'],
  ['Bb', 'dim7', 'B♭ D♭ F♭ A♭♭'],
  ['C', 'min', 'C E♭ G'],
  ['C', '7', 'C E G B♭'],
  ['F', 'aug', 'F A C♯'],
  ['B', 'aug', 'B D♯ F♯♯'],
  ['E', 'dim7', 'E G B♭ D♭'],
  ['Cb', 'maj7', 'C♭ E♭ G♭ B♭'],
  ['E#', 'min', 'E♯ G♯ B♯'],
  ['D', 'add9', 'D F♯ A E'],
  ['Bb', '9', 'B♭ D F A♭ C'],
  ['F#', 'm9', 'F♯ A C♯ E G♯'],
  ['Eb', 'maj9', 'E♭ G B♭ D F'],
  ['A', 'sus2', 'A B E'],
  ['Db', 'sus4', 'D♭ G♭ A♭'],
  ['B', '7sus4', 'B E F♯ A'],
  ['C', '6', 'C E G A'],
  ['Eb', 'm6', 'E♭ G♭ B♭ C'],
  ['Gb', 'dim', 'G♭ B♭♭ D♭♭'],
];

test('a chord is spelled in thirds from its root as written', () => {
  for (const [root, type, want] of SPELLED_IN_THIRDS) {
    assert.equal(chordToneNames(root, type), want, `${pretty(root)}${CHORD_TYPES[type].sym} = ${want}`);
    assert.equal(chordToneNames(pretty(root), type), want, `${pretty(root)} written with its sign`);
  }
});

const ROOTS_21 = LETTERS.flatMap((l) => [l, l + '#', l + 'b']);
const SIGNS = { '-3': '♭♭♭', '-2': '♭♭', '-1': '♭', 0: '', 1: '♯', 2: '♯♯', 3: '♯♯♯' };

test('every chord type over all 21 root spellings: each tone on its degree\'s letter, sounding its interval', () => {
  // the types the song charts' chord symbols name are among them
  for (const type of new Set(Object.values(CHORD_SYMBOLS))) assert.ok(CHORD_TYPES[type], `chart type ${type}`);
  for (const [id, t] of Object.entries(CHORD_TYPES)) {
    assert.equal(t.deg.length, t.iv.length, id);
    for (const root of ROOTS_21) {
      const r = parseSpelling(root);
      const midis = t.iv.map((i) => 48 + r.pc + i);
      const notes = spellChord(root, id, midis);
      notes.forEach((n, k) => {
        const what = `${pretty(root)}${t.sym}, tone ${t.deg[k]}`;
        assert.equal(n.letter, LETTERS[(r.li + t.deg[k] - 1) % 7], `${what}: letter`);
        assert.equal(n.midi, midis[k], `${what}: midi`);
        assert.equal(((LETTER_PC[LETTERS.indexOf(n.letter)] + n.acc) % 12 + 12) % 12, n.pc, `${what}: accidental ${n.acc}`);
        assert.ok(Math.abs(n.acc) <= 3, `${what}: at most a triple`);
        assert.equal(n.pcName, n.letter + SIGNS[n.acc], `${what}: name`);
        assert.equal(n.step, n.oct * 7 + LETTERS.indexOf(n.letter), `${what}: step`);
        // the written note sounds the MIDI note: letter, accidental and octave agree
        assert.equal(LETTER_PC[LETTERS.indexOf(n.letter)] + n.acc + 12 * (n.oct + 1), n.midi, `${what}: octave ${n.oct}`);
        assert.equal(n.show, n.acc === 0 ? null : { 1: 'sharp', 2: 'doubleSharp', 3: 'tripleSharp', '-1': 'flat', '-2': 'doubleFlat', '-3': 'tripleFlat' }[n.acc], `${what}: sign shown without a key`);
      });
      // the root keeps its spelling
      assert.equal(notes[0].pcName, pretty(root), `${pretty(root)}${t.sym}: root`);
    }
  }
});

test('spellChord: voicings, signs under a key, notes outside the chord, the slash bass', () => {
  const names = (list) => list.map((n) => n.name).join(' ');
  // any voicing, any octave, the order given
  assert.equal(names(spellChord('G', 'min', [62, 55, 70, 43])), 'D4 G3 B♭4 G2');
  // C♭ and B♯ sit in the octave of the letter written
  assert.deepEqual(spellChord('Ab', 'min', [71]).map((n) => [n.name, n.oct, n.step]), [['C♭5', 5, 35]]);
  assert.deepEqual(spellChord('E', 'aug', [72]).map((n) => [n.name, n.oct, n.step]), [['B♯4', 4, 34]]);
  assert.deepEqual(spellChord('Bb', 'dim7', [67]).map((n) => [n.name, n.step, n.show]), [['A♭♭4', 33, 'doubleFlat']]);
  // under a key's signature only what the signature does not give is shown
  assert.deepEqual(spellChord('D', '7', [62, 66, 69, 72], { key: 'D' }).map((n) => n.show), [null, null, null, 'natural']);
  assert.deepEqual(spellChord('Bb', 'maj', [70, 74, 77], { key: 'F' }).map((n) => n.show), [null, null, null]);
  assert.deepEqual(spellChord('Bb', 'maj', [70, 74, 77]).map((n) => n.show), ['flat', null, null]);
  // outside the chord and in no key: its interval above the root, one sign at most
  const outside = [['A', 70, 'B♭'], ['C', 70, 'B♭'], ['C', 63, 'E♭'], ['C', 66, 'F♯'], ['C', 68, 'A♭'], ['Ab', 69, 'A'], ['E', 73, 'C♯']];
  for (const [root, midi, want] of outside) assert.equal(spellChord(root, 'maj', [midi])[0].pcName, want, `${midi} over ${root}`);
  // outside the chord in a key: the key's spelling, with the preference given
  assert.equal(spellChord('A', 'maj', [70], { key: 'A' })[0].pcName, 'A♯');
  assert.equal(spellChord('C', 'maj', [70], { key: 'C', prefer: 'flat' })[0].pcName, 'B♭');
  // a slash bass as written; a type given by its intervals (♯9 from the 15)
  assert.equal(spellChord('C', 'maj', [46], { bass: 'Bb' })[0].name, 'B♭2');
  assert.equal(names(spellChord('C', [0, 4, 10, 15], [48, 64, 70, 75])), 'C3 E4 B♭4 D♯5');
  assert.equal(names(spellChord('G', { iv: [0, 4, 10, 21], deg: [1, 3, 7, 13] }, [43, 53, 59, 64])), 'G2 F3 B3 E4');
  // not a note name: the key's spelling
  assert.equal(spellChord('H', 'maj', [61])[0].name, 'C♯4');
  withNaming('ableton', () => assert.equal(spellChord('G', 'min', [70])[0].name, 'B♭3'));
});

test('chordRootName: the usual root, or its enharmonic when that writes the chord more plainly', () => {
  const cases = [
    [0, 'maj', 'C'], [1, 'maj', 'Db'], [1, 'min', 'C#'], [1, 'dim', 'C#'], [3, 'min', 'Eb'], [3, 'dim', 'D#'],
    [6, 'maj', 'F#'], [6, 'aug', 'Gb'], [8, 'min', 'G#'], [8, 'aug', 'Ab'], [10, 'min', 'Bb'], [1, 'm7', 'C#'],
    [11, 'aug', 'B'], [4, 'dim7', 'E'],
  ];
  for (const [pc, type, want] of cases) assert.equal(chordRootName(pc, type), want, `${pc} ${type}`);
  // the plainer spelling never needs a double sign when a root on a black key can avoid it
  for (const type of Object.keys(CHORD_TYPES)) {
    for (let pc = 0; pc < 12; pc++) {
      const names = chordSpelling(pc, type);
      if (names.includes('♭♭') || names.includes('♯♯')) assert.ok(['B', 'E', 'A'].includes(PC_CHORD[pc]) || type === 'dim7', `${PC_CHORD[pc]} ${type}: ${names}`);
    }
  }
});

test('chordSpelling', () => {
  const cases = [
    [1, 'maj', 'D♭ F A♭'],
    [0, 'aug', 'C E G♯'],
    [5, 'aug', 'F A C♯'],
    [11, 'm7b5', 'B D F A'],
    [0, 'min', 'C E♭ G'],
    [7, 'min', 'G B♭ D'],
    [0, '7', 'C E G B♭'],
    [5, '7', 'F A C E♭'],
    [10, 'min', 'B♭ D♭ F'],
    [1, 'min', 'C♯ E G♯'],
    [8, 'min', 'G♯ B D♯'],
    [2, 'add9', 'D F♯ A E'],
    [6, 'maj', 'F♯ A♯ C♯'],
  ];
  for (const [root, type, want] of cases) assert.equal(chordSpelling(root, type), want, `${PC_CHORD[root]} ${type}`);
  assert.equal(chordSpelling('Db', 'min'), 'D♭ F♭ A♭');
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

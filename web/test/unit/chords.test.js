import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  CHORD_SYMBOLS, SIMPLE_TRIAD, SONG_PATTERNS, LH_FINGER,
  makeChord, parseChord, simplifyChord, rootPosition, voiceLead, leadCandidates, chordFingering,
} from '../../src/songs/chords.js';
import { CHORD_TYPES } from '../../src/core/theory.js';

const UNKNOWN = 'Unknown chord symbol: ';

test('every suffix names its chord type and displays the type\'s own suffix', () => {
  // suffix, type, display of the symbol on root C
  const table = [
    ['', 'maj', 'C'], ['m', 'min', 'Cm'], ['min', 'min', 'Cm'], ['-', 'min', 'Cm'],
    ['dim', 'dim', 'Cdim'], ['°', 'dim', 'Cdim'], ['aug', 'aug', 'Caug'], ['+', 'aug', 'Caug'],
    ['maj7', 'maj7', 'Cmaj7'], ['M7', 'maj7', 'Cmaj7'], ['7', '7', 'C7'],
    ['m7', 'm7', 'Cm7'], ['min7', 'm7', 'Cm7'], ['-7', 'm7', 'Cm7'],
    ['m7b5', 'm7b5', 'Cm7♭5'], ['ø', 'm7b5', 'Cm7♭5'], ['ø7', 'm7b5', 'Cm7♭5'],
    ['dim7', 'dim7', 'Cdim7'], ['°7', 'dim7', 'Cdim7'], ['sus2', 'sus2', 'Csus2'],
    ['sus4', 'sus4', 'Csus4'], ['sus', 'sus4', 'Csus4'], ['7sus4', '7sus4', 'C7sus4'], ['7sus', '7sus4', 'C7sus4'],
    ['add9', 'add9', 'Cadd9'], ['2', 'add9', 'Cadd9'], ['6', '6', 'C6'], ['m6', 'm6', 'Cm6'],
    ['9', '9', 'C9'], ['m9', 'm9', 'Cm9'], ['maj9', 'maj9', 'Cmaj9'],
  ];
  assert.equal(Object.keys(CHORD_SYMBOLS).length, 31);
  assert.deepEqual(Object.keys(CHORD_SYMBOLS).sort(), table.map((r) => r[0]).sort());
  for (const [suffix, type, display] of table) {
    const c = parseChord('C' + suffix);
    assert.equal(CHORD_SYMBOLS[suffix], type, suffix);
    assert.equal(c.type, type, suffix);
    assert.equal(c.display, display, suffix);
    assert.deepEqual(c.pcs, CHORD_TYPES[type].iv.map((iv) => iv % 12), suffix);
  }
});

test('parsed chords: roots, basses, preferences and display names', () => {
  // symbol, rootName, rootPc, type, bassName, bassPc, pcs, prefer, display
  const table = [
    ['Bb', 'Bb', 10, 'maj', null, 10, [10, 2, 5], 'flat', 'B♭'],
    ['Bbm', 'Bb', 10, 'min', null, 10, [10, 1, 5], 'flat', 'B♭m'],
    ['F#m', 'F#', 6, 'min', null, 6, [6, 9, 1], 'sharp', 'F♯m'],
    ['C/E', 'C', 0, 'maj', 'E', 4, [0, 4, 7], null, 'C/E'],
    ['F#/Bb', 'F#', 6, 'maj', 'Bb', 10, [6, 10, 1], 'flat', 'F♯/B♭'],
    ['D/F#', 'D', 2, 'maj', 'F#', 6, [2, 6, 9], 'sharp', 'D/F♯'],
    ['Cb', 'Cb', 11, 'maj', null, 11, [11, 3, 6], 'flat', 'C♭'],
    ['B#', 'B#', 0, 'maj', null, 0, [0, 4, 7], 'sharp', 'B♯'],
    ['Bbm7b5', 'Bb', 10, 'm7b5', null, 10, [10, 1, 4, 8], 'flat', 'B♭m7♭5'],
    ['C2', 'C', 0, 'add9', null, 0, [0, 4, 7, 2], null, 'Cadd9'],
    ['C°7', 'C', 0, 'dim7', null, 0, [0, 3, 6, 9], null, 'Cdim7'],
    ['E+', 'E', 4, 'aug', null, 4, [4, 8, 0], null, 'Eaug'],
    ['  Am7  ', 'A', 9, 'm7', null, 9, [9, 0, 4, 7], null, 'Am7'],
    ['Ebmaj9/G', 'Eb', 3, 'maj9', 'G', 7, [3, 7, 10, 2, 5], 'flat', 'E♭maj9/G'],
  ];
  for (const [sym, rootName, rootPc, type, bassName, bassPc, pcs, prefer, display] of table) {
    assert.deepEqual(parseChord(sym), { rootName, rootPc, type, bassName, bassPc, pcs, prefer, display }, sym);
  }
  assert.deepEqual(makeChord('C', 'maj'), parseChord('C'), 'no bass when none is given');
});

test('symbols outside the grammar fail with the symbol as written', () => {
  for (const sym of ['H', 'Cmaj13', 'C/E7', 'c', 'cm', 'C#b', 'Cm/', '/E', 'C/e', 'C/H', '', ' ', 'Bbb', 'CM', 'Csus9', 'C m', 'C7/G/B']) {
    assert.throws(() => parseChord(sym), { message: UNKNOWN + sym }, JSON.stringify(sym));
  }
});

test('simplification at levels 0, 1 and 2', () => {
  // symbol, display at level 1, display at level 2
  const table = [
    ['Cmaj7/B', 'C/B', 'C'],
    ['Csus', 'Csus4', 'C'],
    ['C7sus', 'Csus4', 'C'],
    ['Csus2/G', 'Csus2/G', 'C'],
    ['Cø7', 'Cdim', 'Cdim'],
    ['Bbm7b5', 'B♭dim', 'B♭dim'],
    ['Am9', 'Am', 'Am'],
    ['G9', 'G', 'G'],
    ['Eaug', 'Eaug', 'Eaug'],
    ['F#m6/A', 'F♯m/A', 'F♯m'],
    ['Db6', 'D♭', 'D♭'],
  ];
  for (const [sym, one, two] of table) {
    const c = parseChord(sym);
    assert.equal(simplifyChord(c, 0), c, sym + ' level 0 is the chord itself');
    assert.equal(simplifyChord(c), c, sym + ' no level is the chord itself');
    assert.equal(simplifyChord(c, 1).display, one, sym + ' level 1');
    assert.equal(simplifyChord(c, 2).display, two, sym + ' level 2');
    assert.equal(simplifyChord(c, 2).bassPc, c.rootPc, sym + ' level 2 plays the root in the bass');
  }
  assert.equal(simplifyChord(parseChord('C/E'), 1).bassPc, 4, 'level 1 keeps the written bass');
  const fs = simplifyChord(parseChord('F#/Bb'), 2);
  assert.equal(fs.display, 'F♯');
  assert.equal(fs.prefer, 'sharp', 'preference worked out again from what is left');
  assert.equal(Object.keys(SIMPLE_TRIAD).length, 18);
  for (const type of Object.keys(CHORD_TYPES)) assert.ok(CHORD_TYPES[SIMPLE_TRIAD[type]], type);
});

test('root positions start on the root above middle C', () => {
  const table = [
    ['C', [60, 64, 67]], ['Cadd9', [60, 64, 67, 74]], ['Bb9', [70, 74, 77, 80, 84]],
    ['B9', [71, 75, 78, 81, 85]], ['Am', [69, 72, 76]], ['C/E', [60, 64, 67]], ['F#m7', [66, 69, 73, 76]],
  ];
  for (const [sym, notes] of table) assert.deepEqual(rootPosition(parseChord(sym)), notes, sym);
});

test('voice-leading: the worked examples with their costs', () => {
  // previous voicing, chord, candidates that fit as [rotation, notes, cost], result
  const table = [
    [[60, 64, 67], 'F', [[0, [65, 69, 72], 8.2], [1, [69, 72, 77], 17.6], [2, [60, 65, 69], 3.3]], [60, 65, 69]],
    [[60, 65, 69], 'G7', [[0, [67, 71, 74, 77], 17.4], [1, [71, 74, 77, 79], 25.8], [2, [62, 65, 67, 71], 6.1],
      [3, [65, 67, 71, 74], 9.2]], [62, 65, 67, 71]],
    [[62, 65, 67, 71], 'Am', [[0, [69, 72, 76], 8.6], [1, [60, 64, 69], 5.3], [2, [64, 69, 72], 4.1]], [64, 69, 72]],
    // B♭9: the first four rotations reach above 81, only the one starting on the ninth fits
    [[60, 64, 67], 'Bb9', [[4, [60, 70, 74, 77, 80], null]], [60, 70, 74, 77, 80]],
  ];
  for (const [prev, sym, candidates, result] of table) {
    const chord = parseChord(sym);
    const got = leadCandidates(chord, prev);
    assert.deepEqual(got.map((c) => [c.r, c.notes]), candidates.map(([r, notes]) => [r, notes]), sym);
    candidates.forEach(([, , cost], k) => {
      if (cost !== null) assert.ok(Math.abs(got[k].cost - cost) < 1e-9, `${sym} rotation ${k}: ${got[k].cost}`);
    });
    assert.deepEqual(voiceLead(chord, prev), result, sym);
  }
  assert.deepEqual(voiceLead(parseChord('C'), null), [60, 64, 67], 'no previous voicing: root position');
});

test('voice-leading: equal costs go to the earlier rotation', () => {
  // from 55 and 80, C diminished costs 5 + 0.3 both as 60 63 66 and as 66 72 75
  const got = leadCandidates(parseChord('Cdim'), [55, 80]);
  assert.equal(got[0].cost, got[2].cost);
  assert.ok(got[1].cost > got[0].cost);
  assert.deepEqual(voiceLead(parseChord('Cdim'), [55, 80]), [60, 63, 66]);
});

test('voice-leading: a ninth chord where no rotation fits falls back to root position', () => {
  // A♭m9: every rotation's stack of its five pitch classes ends above 81
  const chord = parseChord('Abm9');
  assert.deepEqual(voiceLead(chord, [60, 64, 67]), [68, 71, 75, 78, 82]);
  // B9 has one rotation that fits, starting on its ninth
  assert.deepEqual(voiceLead(parseChord('B9'), [60, 64, 67]), [61, 71, 75, 78, 81]);
});

test('voice-leading stays in its register from any previous voicing', () => {
  const syms = ['C', 'Dm', 'Em', 'F', 'G', 'Am', 'Bdim', 'Cmaj7', 'G7', 'F#m7b5', 'Ebadd9', 'Absus4', 'Db6', 'Em9', 'C/G'];
  for (const from of syms) {
    for (const to of syms) {
      const prev = rootPosition(parseChord(from));
      const notes = voiceLead(parseChord(to), prev);
      assert.ok(notes[0] >= 60 && notes[0] <= 71, `${from} → ${to} starts ${notes[0]}`);
      assert.ok(notes[notes.length - 1] <= 81, `${from} → ${to} ends ${notes[notes.length - 1]}`);
      assert.deepEqual(notes.map((n) => n % 12).sort(), [...parseChord(to).pcs].sort(), `${from} → ${to}`);
    }
  }
});

test('right-hand fingering', () => {
  const table = [
    [[60], [1]], [[60, 67], [1, 5]], [[60, 64], [1, 3]], [[60, 65], [1, 5]],
    [[60, 64, 67], [1, 3, 5]], [[64, 67, 72], [1, 2, 5]], [[60, 65, 69], [1, 3, 5]],
    [[62, 65, 67, 71], [1, 2, 3, 5]], [[70, 74, 77, 80, 84], [1, 2, 3, 5]],
  ];
  for (const [notes, fingers] of table) assert.deepEqual(chordFingering(notes), fingers, notes.join(' '));
});

test('patterns are written for four beats, slots in order of offset', () => {
  const shape = (slots) => slots.map((s) => [s.off, s.len, s.role]);
  assert.deepEqual(Object.keys(SONG_PATTERNS), ['block', 'pulse', 'ballad', 'eighths']);
  assert.deepEqual(shape(SONG_PATTERNS.ballad.rh), [[0, 1.5, 'chord'], [1.5, 0.5, 'chord'], [2, 1.5, 'chord'], [3.5, 0.5, 'chord']]);
  assert.deepEqual(shape(SONG_PATTERNS.ballad.lh), [[0, 1, 'bass'], [1, 1, 'fifth'], [2, 1, 'octave'], [3, 1, 'fifth']]);
  assert.deepEqual(shape(SONG_PATTERNS.eighths.rh).map((s) => s.join(',')).join(' '),
    '0,0.5,low 0.5,0.5,upper 1,0.5,low 1.5,0.5,upper 2,0.5,low 2.5,0.5,upper 3,0.5,low 3.5,0.5,upper');
  assert.deepEqual(shape(SONG_PATTERNS.pulse.lh), [[0, 2, 'bass'], [2, 2, 'bass']]);
  for (const [name, p] of Object.entries(SONG_PATTERNS)) {
    for (const hand of ['rh', 'lh']) {
      const ends = p[hand].map((s) => s.off + s.len);
      assert.equal(Math.max(...ends), 4, `${name} ${hand} fills four beats`);
      for (let k = 1; k < p[hand].length; k++) assert.ok(p[hand][k].off > p[hand][k - 1].off, `${name} ${hand}`);
    }
  }
  assert.deepEqual(LH_FINGER, { bass: 5, fifth: 2, octave: 1 });
  assert.ok(Object.isFrozen(SONG_PATTERNS.block.rh[0]));
});

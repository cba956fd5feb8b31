// A chart's chords named and engraved as their symbols spell them: the score's
// heads, the note names of a partial hit and of wait mode's prompt.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { compileSong } from '../../src/songs/compile.js';
import { parseChord, spellChordNotes, chordPcName } from '../../src/songs/chords.js';
import { partialWhy, songTerms, CHART_RULE } from '../../src/songs/hitjudge.js';
import { toPlayText } from '../../src/songs/waitmode.js';
import { geometryFor, layoutSong } from '../../src/score/scoreLayout.js';

const version = { name: 'V', pattern: 'block', simplify: 0, voicing: 'root', tempo: 100, desc: '' };
const chart = (bars, key = 'C') => ({ id: 't', title: 'T', artist: 'A', key, bpm: 60, sections: [{ name: 'A', bars }], versions: { v: version } });

test('a chord symbol spells its notes in thirds from its root, a slash bass as written', () => {
  const names = (sym, midis, key = 'C') => spellChordNotes(parseChord(sym), midis, key).map((n) => n.name).join(' ');
  assert.equal(names('Gm', [67, 70, 74]), 'G4 B♭4 D5');
  assert.equal(names('Bbdim7', [58, 61, 64, 67]), 'B♭3 D♭4 F♭4 A♭♭4');
  assert.equal(names('D7/F#', [42, 62, 66, 69, 72]), 'F♯2 D4 F♯4 A4 C5');
  assert.equal(names('C/Bb', [46]), 'B♭2');
  assert.equal(names('A#m', [70, 73, 77]), 'A♯4 C♯5 E♯5');
  // a note outside the chord is named in the song's key
  assert.equal(chordPcName(parseChord('G'), 1, 'C'), 'C♯');
  assert.equal(chordPcName(parseChord('Gm'), 10, 'C'), 'B♭');
});

test('the score writes a chart\'s chords as their symbols spell them, under the song\'s signature', () => {
  const comp = compileSong(chart(['Gm', 'Ab', 'Bbdim7', 'D7/F#'], 'G'), version);
  const layout = layoutSong(comp, geometryFor(1400, 900, 4), { view: 'full', fingering: false, staffLetters: true });
  const heads = (bar, staff) => layout.systems.flatMap((s) => s.bars).find((b) => b.bar.n === bar).staves[staff]
    .filter((p) => !p.rest && p.first).flatMap((p) => p.heads.map((h) => [h.sp.name, h.acc]));
  // Gm in G: B♭ carries its flat, the rest the signature's
  assert.deepEqual(heads(1, 'treble'), [['G4', null], ['B♭4', -1], ['D5', null]]);
  assert.deepEqual(heads(2, 'treble'), [['A♭4', -1], ['C5', null], ['E♭5', -1]]);
  assert.deepEqual(heads(3, 'treble'), [['B♭4', -1], ['D♭5', -1], ['F♭5', -1], ['A♭♭5', -2]]);
  assert.deepEqual(heads(4, 'bass'), [['F♯2', null]]);
  assert.deepEqual(heads(4, 'treble'), [['D4', null], ['F♯4', null], ['A4', null], ['C5', null]]);
});

test('a partial hit and wait mode\'s prompt name the chord\'s notes as it spells them', () => {
  const comp = compileSong(chart(['Gm', 'Ebm7', 'F#', 'D/F#']), version);
  const [gm, ebm7, fsharp, slash] = comp.hits;
  const played = (h, midis) => ({ ...h, notes: midis.map((n) => ({ n, pc: n % 12, lh: n < 60 })) });
  const inC = songTerms(CHART_RULE, 'C');
  const res = { r: 'partial', wrong: 0, lhOk: true, rhOk: false };
  assert.equal(partialWhy(played(gm, [67, 43]), res, inC), 'right hand missing B♭ D');
  assert.equal(partialWhy(played(ebm7, [63, 39]), res, inC), 'right hand missing G♭ B♭ D♭');
  assert.equal(partialWhy(played(fsharp, [54]), { ...res, lhOk: true }, inC), 'right hand missing F♯ A♯ C♯');
  assert.equal(partialWhy(played(slash, [62, 66, 69, 43]), { ...res, lhOk: false }, inC), 'left hand should play F♯');
  assert.equal(toPlayText(gm, inC), 'G B♭ D · left hand G');
  assert.equal(toPlayText(ebm7, inC), 'E♭ G♭ B♭ D♭ · left hand E♭');
});

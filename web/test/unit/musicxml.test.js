import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PIECE_LIMITS, defaultPartIndex } from '../../src/pieces/musicxml.js';
import {
  DOMParser, read, readFixture, fixtureText, note, backup, forward, score, direction, barline, measuresOf, attributes,
} from './piece-kit.js';

// Notes of one measure as [staff, voice, at, dur, midi] rows (rests: midi null).
const rows = (m) => m.notes.map((n) => [n.staff, n.voice, n.at, n.dur, n.midi]);

test('the fixtures read with their titles, composers, parts and bars', () => {
  const cases = [
    ['two-voices.musicxml', 'Two Voices', 'Fixture Composer', ['Piano/2'], 3],
    ['tuplets-ties-grace.musicxml', 'Tuplets, Ties and Grace Notes', '', ['Piano/2'], 3],
    ['repeats-endings.musicxml', 'Repeats and Endings', 'Fixture Composer', ['Piano/2'], 5],
    ['dacapo-fine.musicxml', 'Da Capo al Fine', '', ['Flute/1'], 4],
    ['changes.musicxml', 'Changes', 'Fixture Composer', ['Piano/2'], 4],
    // the violin only rests: left out
    ['voice-and-piano.musicxml', 'Voice and Piano', 'Credit Composer', ['Voice/1', 'Clarinet in B♭/1', 'Piano/2'], 2],
  ];
  for (const [file, title, composer, parts, bars] of cases) {
    const piece = readFixture(file);
    assert.equal(piece.source, 'musicxml', file);
    assert.equal(piece.title, title, file);
    assert.equal(piece.composer, composer, file);
    assert.deepEqual(piece.parts.map((p) => `${p.name}/${p.staves}`), parts, file);
    for (const p of piece.parts) assert.equal(p.measures.length, bars, `${file} ${p.name}`);
    assert.deepEqual(JSON.parse(JSON.stringify(piece)), piece, `${file}: a piece is plain data`);
  }
});

test('a full DOM parser (xmldom) reads every fixture into the same piece as the scanner', () => {
  for (const file of ['two-voices', 'tuplets-ties-grace', 'repeats-endings', 'dacapo-fine', 'changes', 'voice-and-piano', 'timewise', 'ornaments-arpeggios', 'cross-staff']) {
    assert.deepEqual(read(fixtureText(`${file}.musicxml`), { parser: DOMParser }), read(fixtureText(`${file}.musicxml`)), file);
  }
});

test('a timewise score reads as the same piece as its partwise twin', () => {
  assert.deepEqual(readFixture('timewise.musicxml'), readFixture('voice-and-piano.musicxml'));
});

test('positions come out the same whatever the divisions, and a change of divisions mid-piece holds', () => {
  const music = (d) => note('C5', 2 * d) + note('D5', d) + note('E5', d / 2) + note('F5', d / 2);
  const expected = [[1, '1', 0, 2, 72], [1, '1', 2, 1, 74], [1, '1', 3, 0.5, 76], [1, '1', 3.5, 0.5, 77]];
  for (const d of [2, 4, 480]) {
    assert.deepEqual(rows(measuresOf(score([music(d)], { first: { divisions: d } }))[0]), expected, `divisions ${d}`);
  }
  const m = readFixture('tuplets-ties-grace.musicxml').parts[0].measures[2];
  assert.deepEqual(m.notes.filter((n) => n.staff === 1).map((n) => [n.at, n.dur]),
    [[0, 0.25], [0.25, 0.25], [0.5, 0.25], [0.75, 0.25], [1, 0.75], [1.75, 0.25], [2, 2]], 'divisions 4 from bar 3');
});

test('backup and forward move the position; voices sort by position, staff and voice', () => {
  const text = score([
    note('C5', 4, { voice: 1 }) + backup(4) + forward(2) + note('E4', 2, { voice: 2 })
    + backup(9) + note('C3', 2, { voice: 5, staff: 2 }) + note('G2', 2, { voice: 5, staff: 2 }),
  ], { first: { staves: 2 } });
  // a backup past the bar's start stops at its start
  assert.deepEqual(rows(measuresOf(text)[0]), [
    [1, '1', 0, 4, 72], [2, '5', 0, 2, 48], [1, '2', 2, 2, 64], [2, '5', 2, 2, 43],
  ]);
  const two = readFixture('two-voices.musicxml').parts[0].measures[0];
  assert.deepEqual(rows(two).slice(0, 5), [[1, '1', 0, 2, 74], [1, '2', 0, 1, 67], [2, '5', 0, 4, 43], [2, '5', 0, 4, 50], [1, '2', 1, 1, 67]]);
  assert.deepEqual(two.notes.map((n) => n.stem).filter(Boolean), ['up', 'down', 'down', 'up', 'down', 'up'], 'stems as written');
});

test('chord notes sound with the note before them and keep their written order', () => {
  const m = measuresOf(score([note('G4', 4) + note('C5', 4, { chord: true }) + note('E4', 4, { chord: true })]))[0];
  assert.deepEqual(m.notes.map((n) => [n.at, n.midi, n.chord]), [[0, 67, false], [0, 72, true], [0, 64, true]]);
  // a chord note on another staff than the note it follows leads there
  const cross = measuresOf(score([note('C5', 4, { staff: 1 }) + note('C3', 4, { chord: true, staff: 2 })], { first: { staves: 2 } }))[0];
  assert.deepEqual(cross.notes.map((n) => [n.staff, n.chord]), [[1, false], [2, false]]);
});

test('tuplets: exact thirds, the ratio and the bracket as written', () => {
  const m = readFixture('tuplets-ties-grace.musicxml').parts[0].measures[0];
  const rh = m.notes.filter((n) => n.staff === 1);
  assert.deepEqual(rh.slice(0, 4).map((n) => n.at), [0, 0.333333333, 0.666666667, 1]);
  assert.deepEqual(rh[0].tuplet, { actual: 3, normal: 2, start: true, stop: false, bracket: true, showNumber: 'actual' });
  assert.equal(rh[2].tuplet.stop, true);
  assert.equal(rh[3].tuplet, null);
  // five in the time of four sixteenths, no duration given: from the type and the ratio
  const five = Array.from({ length: 5 }, () => note('C5', 0, { type: '16th', timeMod: [5, 4] }).replace('<duration>0</duration>', '')).join('');
  const fm = measuresOf(score([five + note('D5', 3)]))[0];
  assert.deepEqual(fm.notes.map((n) => n.at), [0, 0.2, 0.4, 0.6, 0.8, 1]);
});

test('ties: from tie and tied, inside a bar, across the bar line and in a chord', () => {
  const ms = readFixture('tuplets-ties-grace.musicxml').parts[0].measures;
  const tie = (n) => (n.tieStart ? '>' : '') + (n.tieStop ? '<' : '') || '-';
  assert.deepEqual(ms[0].notes.filter((n) => n.staff === 1).map(tie), ['-', '-', '-', '>', '<', '>']);
  assert.deepEqual(ms[1].notes.filter((n) => n.staff === 1 && !n.grace).map(tie), ['<', '-', '-']);
  assert.deepEqual(ms[0].notes.filter((n) => n.staff === 2).map((n) => `${n.midi}${tie(n)}`), ['48-', '55>', '52-', '55<']);
  // tied alone (no tie element) counts, and a middle note both stops and starts
  const m = measuresOf(score([note('C5', 1, { notations: '<tied type="start"/>' }) + note('C5', 1, { tie: 'both' }) + note('C5', 2, { tie: 'stop' })]))[0];
  assert.deepEqual(m.notes.map(tie), ['>', '><', '<']);
});

test('grace notes take no time, keep their slash, and cue notes are left out but keep their time', () => {
  const m = readFixture('tuplets-ties-grace.musicxml').parts[0].measures[1];
  const rh = m.notes.filter((n) => n.staff === 1);
  assert.deepEqual(rh.map((n) => [n.at, n.dur, n.midi, n.grace && n.grace.slash]),
    [[0, 1, 79, null], [1, 0, 83, true], [1, 1, 81, null], [2, 0, 84, false], [2, 0, 81, false], [2, 2, 83, null]]);
  const cue = measuresOf(score([note('C5', 2, { cue: true }) + note('D5', 2) + backup(4) + note('E4', 4, { voice: 2 })]))[0];
  assert.deepEqual(rows(cue), [[1, '2', 0, 4, 64], [1, '1', 2, 2, 74]]);
});

test('a pickup lasts as long as its notes; a bar cut by a repeat is not padded; bars start where the last ended', () => {
  const ms = readFixture('repeats-endings.musicxml').parts[0].measures;
  assert.deepEqual(ms.map((m) => [m.number, m.implicit, m.start, m.len]),
    [['0', true, 0, 1], ['1', false, 1, 3], ['2', false, 4, 3], ['3', false, 7, 3], ['4', false, 10, 3]]);
  // numbered 0 but not marked implicit: a pickup all the same
  const zero = score([note('G4', 1), note('C5', 4)]).replace('<measure number="1" >', '<measure number="0">');
  assert.deepEqual(measuresOf(zero).map((m) => [m.implicit, m.len]), [[true, 1], [false, 4]]);
  const split = measuresOf(score([note('C5', 4), note('D5', 3), { attrs: 'implicit="yes"', music: note('E5', 1) }, note('F5', 2)]));
  assert.deepEqual(split.map((m) => [m.implicit, m.start, m.len]), [[false, 0, 4], [false, 4, 3], [true, 7, 1], [false, 8, 4]]);
});

test('overfull and underfull bars are read as written: the longest voice, or padded to the time signature', () => {
  const ms = measuresOf(score([note('C5', 4) + note('D5', 2), note('E5', 1), note('F5', 4)]));
  assert.deepEqual(ms.map((m) => [m.start, m.len]), [[0, 6], [6, 4], [10, 4]]);
  assert.deepEqual(rows(ms[0]), [[1, '1', 0, 4, 72], [1, '1', 4, 2, 74]]);
  // every part shares the longest part's length
  const parts = read(score(null, {
    parts: [
      { id: 'P1', name: 'A', measures: [note('C5', 5), note('C5', 4)] },
      { id: 'P2', name: 'B', measures: [note('C4', 4), note('C4', 4)] },
    ],
  })).piece.parts;
  for (const p of parts) assert.deepEqual(p.measures.map((m) => [m.start, m.len]), [[0, 5], [5, 4]], p.name);
});

test('key, time and clef changes: in force on every bar, marked where printed, a clef at its place in the bar', () => {
  const ms = readFixture('changes.musicxml').parts[0].measures;
  assert.deepEqual(ms.map((m) => [m.key.fifths, m.key.mode, m.key.changed]),
    [[0, 'major', true], [2, 'major', true], [-3, 'minor', true], [-3, 'minor', false]]);
  assert.deepEqual(ms.map((m) => [m.time.beats, m.time.beatType, m.time.changed, m.len]),
    [[4, 4, true, 4], [4, 4, false, 4], [3, 4, true, 3], [6, 8, true, 3]]);
  assert.deepEqual(ms[1].clefs, [{ staff: 2, sign: 'G', line: 2, octaveChange: 0, at: 2 }]);
  assert.deepEqual(ms[2].clefs.map((c) => [c.staff, c.sign, c.at]), [[2, 'F', 0]]);
  assert.deepEqual(ms[3].notes.find((n) => n.step === 'B'), { ...ms[3].notes.find((n) => n.step === 'B'), accidental: 'natural', dots: 1 });
  // composite meters add up
  const composite = measuresOf(score([note('C5', 5)], { first: { beats: '3+2' } }))[0];
  assert.deepEqual([composite.time.beats, composite.len], [5, 5]);
});

test('octave lines move the print, not the sound; a transposing part sounds at concert pitch', () => {
  const m = readFixture('changes.musicxml').parts[0].measures[2];
  assert.deepEqual(m.notes.filter((n) => n.staff === 1).map((n) => [n.midi, n.step, n.alter, n.octave]),
    [[84, 'C', 0, 5], [87, 'E', -1, 5], [91, 'G', 0, 5]]);
  const shifts = [
    ['<octave-shift type="down" size="8"/>', 72, 4],
    ['<octave-shift type="up" size="8"/>', 48, 4],
    ['<octave-shift type="down" size="15"/>', 84, 4],
    ['<octave-shift type="up" size="15"/>', 36, 4],
  ];
  for (const [shift, midi, octave] of shifts) {
    const pitch = { 72: 'C5', 48: 'C3', 84: 'C6', 36: 'C2' }[midi];
    const [n, after] = measuresOf(score([direction(shift) + note(pitch, 2) + direction('<octave-shift type="stop"/>') + note('C4', 2)]))[0].notes;
    assert.deepEqual([n.midi, n.octave], [midi, octave], shift);
    assert.deepEqual([after.midi, after.octave], [60, 4], `${shift}: after the stop`);
  }
  const clarinet = readFixture('voice-and-piano.musicxml').parts[1];
  assert.deepEqual(clarinet.measures.map((m) => [m.notes[0].midi, m.notes[0].step, m.notes[0].octave, m.key.fifths]),
    [[72, 'D', 5, 2], [74, 'E', 5, 2]]);
});

test('tempos: sound tempo, metronome marks (a dotted quarter converted), the words beside them, shared by every part', () => {
  const ms = readFixture('changes.musicxml').parts[0].measures;
  assert.deepEqual(ms.map((m) => m.tempos), [
    [{ at: 0, bpm: 100, text: '', mark: true }], [],
    [{ at: 0, bpm: 72, text: 'Poco meno mosso', mark: true }],
    [{ at: 0, bpm: 90, text: '', mark: true }],
  ]);
  assert.equal(ms[2].directions.some((d) => d.kind === 'words'), false, 'the tempo words are the tempo\'s text');
  const piece = readFixture('voice-and-piano.musicxml');
  for (const p of piece.parts) assert.deepEqual(p.measures[0].tempos, [{ at: 0, bpm: 60, text: 'Lento', mark: false }], p.name);
  const cases = [
    ['<metronome><beat-unit>half</beat-unit><per-minute>50</per-minute></metronome>', '', 100],
    ['<metronome><beat-unit>eighth</beat-unit><per-minute>c. 120</per-minute></metronome>', '', 60],
    ['<metronome><beat-unit>quarter</beat-unit><per-minute>96</per-minute></metronome>', 'tempo="90"', 90],
    ['<words>Allegro</words>', 'tempo="132.5"', 132.5],
  ];
  for (const [type, sound, bpm] of cases) {
    const m = measuresOf(score([direction(type, { sound }) + note('C5', 4)]))[0];
    assert.equal(m.tempos[0].bpm, bpm, type);
  }
  assert.deepEqual(readFixture('dacapo-fine.musicxml').parts[0].measures.flatMap((m) => m.tempos), [], 'no mark: none made up');
});

test('repeats and endings: both signs, times, numbers such as "1, 2", and brackets over several bars', () => {
  const ms = readFixture('repeats-endings.musicxml').parts[0].measures;
  assert.deepEqual(ms.map((m) => [m.repeatStart, m.repeatEnd, m.ending]), [
    [false, 0, null], [true, 0, null], [false, 0, null],
    [false, 2, { numbers: [1], text: '1.', start: true, stop: 'stop' }],
    [false, 0, { numbers: [2], text: '2.', start: true, stop: 'discontinue' }],
  ]);
  const text = score([
    barline('<repeat direction="forward"/>', 'left') + note('C5', 4),
    barline('<ending number="1, 2" type="start">1., 2.</ending>', 'left') + note('D5', 4),
    note('E5', 4) + barline('<ending number="1, 2" type="stop"/><repeat direction="backward" times="3"/>'),
    barline('<ending number="3" type="start"/>', 'left') + note('F5', 4) + barline('<ending number="3" type="discontinue"/>'),
  ]);
  assert.deepEqual(measuresOf(text).map((m) => [m.repeatStart, m.repeatEnd, m.ending && [m.ending.numbers, m.ending.text, m.ending.start, m.ending.stop]]), [
    [true, 0, null],
    [false, 0, [[1, 2], '1., 2.', true, null]],
    [false, 3, [[1, 2], '1., 2.', false, 'stop']],
    [false, 0, [[3], '3.', true, 'discontinue']],
  ]);
});

test('jumps and marks from sound attributes and signs: segno, coda, D.S., To Coda, D.C., Fine, rehearsal', () => {
  const ms = measuresOf(score([
    direction('<rehearsal>A</rehearsal>') + note('C5', 4),
    direction('<segno/>', { sound: 'segno="s1"' }) + note('D5', 4),
    note('E5', 4) + direction('<words>To Coda</words>', { sound: 'tocoda="c1"' }),
    note('F5', 4) + direction('<words>D.S. al Coda</words>', { sound: 'dalsegno="s1"' }),
    direction('<coda/>', { sound: 'coda="c1"' }) + note('G5', 4) + direction('<words>Fine</words>', { sound: 'fine="yes"' }),
    note('A5', 4) + direction('<words>D.C.</words>', { sound: 'dacapo="yes"' }),
  ]));
  assert.deepEqual(ms.map((m) => m.jumps), [{}, { segno: 's1' }, { tocoda: 'c1' }, { dalsegno: 's1' }, { coda: 'c1', fine: true }, { dacapo: true }]);
  assert.deepEqual(ms.map((m) => m.rehearsal), ['A', null, null, null, null, null]);
});

test('chord symbols are spelt as the file gives them', () => {
  const harmony = (inner) => `<harmony>${inner}</harmony>`;
  const root = (step, alter) => `<root><root-step>${step}</root-step>${alter ? `<root-alter>${alter}</root-alter>` : ''}</root>`;
  const cases = [
    [root('C') + '<kind>major-seventh</kind>', 'Cmaj7'],
    [root('F', 1) + '<kind>minor</kind><bass><bass-step>A</bass-step></bass>', 'F#m/A'],
    [root('B', -1) + '<kind text="7">dominant</kind>', 'Bb7'],
    [root('E', -1) + '<kind text="">major</kind>', 'Eb'],
    [root('G') + '<kind>dominant</kind><degree><degree-value>9</degree-value><degree-alter>-1</degree-alter><degree-type>add</degree-type></degree>', 'G7b9'],
    [root('D') + '<kind>major</kind><degree><degree-value>9</degree-value><degree-alter>0</degree-alter><degree-type>add</degree-type></degree>', 'Dadd9'],
    [root('A') + '<kind>half-diminished</kind>', 'Am7b5'],
    [root('C') + '<kind>suspended-fourth</kind>', 'Csus4'],
    ['<kind>none</kind>', 'N.C.'],
  ];
  for (const [inner, text] of cases) {
    const m = measuresOf(score([harmony(inner) + note('C5', 4)]))[0];
    assert.deepEqual(m.harmonies, [{ at: 0, staff: 1, text }], text);
  }
  const offset = measuresOf(score([note('C5', 2) + `<harmony>${root('G')}<kind>major</kind><offset>1</offset></harmony>` + note('D5', 2)]))[0];
  assert.equal(offset.harmonies[0].at, 3);
});

test('what is shown as well: fingering, slurs, staccato, accents, fermatas, dynamics, wedges, pedal, beams', () => {
  const ms = readFixture('two-voices.musicxml').parts[0].measures;
  const rh1 = ms[0].notes.filter((n) => n.voice === '1');
  assert.deepEqual(rh1.map((n) => [n.fingering, n.accent]), [['5', false], ['3', false], ['4', true]]);
  const run = ms[1].notes.filter((n) => n.voice === '1');
  assert.deepEqual(run.map((n) => n.slurs), [[{ type: 'start', number: '1' }], [], [], [{ type: 'stop', number: '1' }], []]);
  assert.deepEqual(run.map((n) => n.staccato), [false, false, false, true, false]);
  assert.deepEqual(run.map((n) => n.beams), [['begin'], ['continue'], ['continue'], ['end'], null]);
  assert.equal(ms[2].notes[0].fermata, true);
  assert.deepEqual(ms[0].directions, [{ at: 0, staff: 2, kind: 'dynamic', text: 'p', type: null }]);
  assert.deepEqual(ms[2].directions.map((d) => [d.at, d.kind, d.type]), [[0, 'pedal', 'start'], [4, 'pedal', 'stop']]);
  assert.deepEqual(ms.map((m) => m.harmonies.map((h) => h.text)), [['G'], ['D7'], ['G']]);
  const wedge = measuresOf(score([direction('<wedge type="crescendo"/>') + note('C5', 2) + direction('<wedge type="stop"/>') + note('D5', 2)]))[0];
  assert.deepEqual(wedge.directions.map((d) => [d.at, d.kind, d.type]), [[0, 'wedge', 'crescendo'], [2, 'wedge', 'stop']]);
  const sixteenths = readFixture('tuplets-ties-grace.musicxml').parts[0].measures[2].notes;
  assert.deepEqual(sixteenths[6].beams, ['end', 'backward hook']);
});

test('the marks read for the engraving: C and ¢, rolled chords, ornaments with their accidentals, bars of rest drawn as one', () => {
  const timed = (symbol, beats, beatType) => `<attributes><divisions>1</divisions><time${symbol ? ` symbol="${symbol}"` : ''}><beats>${beats}</beats><beat-type>${beatType}</beat-type></time></attributes>`;
  const meters = [
    ['common on 4/4', timed('common', 4, 4), { beats: 4, beatType: 4, changed: true, symbol: 'common' }],
    ['cut on 2/2', timed('cut', 2, 2), { beats: 2, beatType: 2, changed: true, symbol: 'cut' }],
    ['common on 3/4: the figures', timed('common', 3, 4), { beats: 3, beatType: 4, changed: true }],
    ['cut on 4/4: the figures', timed('cut', 4, 4), { beats: 4, beatType: 4, changed: true }],
    ['no symbol', timed(null, 4, 4), { beats: 4, beatType: 4, changed: true }],
  ];
  for (const [name, attrs, time] of meters) {
    const ms = measuresOf(score([attrs + note('C5', 4), note('D5', 4)], { first: false }));
    assert.deepEqual(ms[0].time, time, name);
    assert.equal(ms[1].time.symbol, time.symbol, `${name}: in force after`);
  }
  const marked = (notations) => measuresOf(score([note('C5', 4, { notations })]))[0].notes[0];
  const marks = [
    ['an arpeggio', '<arpeggiate/>', { arpeggio: { number: null, direction: null }, ornament: null }],
    ['numbered, upwards', '<arpeggiate number="2" direction="up"/>', { arpeggio: { number: '2', direction: 'up' }, ornament: null }],
    ['a way no one writes', '<arpeggiate direction="sideways"/>', { arpeggio: { number: null, direction: null }, ornament: null }],
    ['a trill', '<ornaments><trill-mark/></ornaments>', { arpeggio: null, ornament: { kind: 'trill', above: null, below: null } }],
    ['a mordent', '<ornaments><mordent/></ornaments>', { arpeggio: null, ornament: { kind: 'mordent', above: null, below: null } }],
    ['an inverted mordent with a sharp', '<ornaments><inverted-mordent/><accidental-mark>sharp</accidental-mark></ornaments>',
      { arpeggio: null, ornament: { kind: 'inverted-mordent', above: 'sharp', below: null } }],
    ['a turn between two signs', '<ornaments><turn/><accidental-mark placement="below">flat</accidental-mark><accidental-mark placement="above">natural</accidental-mark></ornaments>',
      { arpeggio: null, ornament: { kind: 'turn', above: 'natural', below: 'flat' } }],
    ['an inverted turn', '<ornaments><inverted-turn/></ornaments>', { arpeggio: null, ornament: { kind: 'inverted-turn', above: null, below: null } }],
    ['an ornament not drawn (a wavy line alone)', '<ornaments><wavy-line type="start"/></ornaments>', { arpeggio: null, ornament: null }],
  ];
  for (const [name, notations, want] of marks) {
    const n = marked(notations);
    assert.deepEqual({ arpeggio: n.arpeggio, ornament: n.ornament }, want, name);
  }
  const rests = measuresOf(score([
    '<attributes><measure-style><multiple-rest>3</multiple-rest></measure-style></attributes>' + note('r', 4), note('r', 4), note('r', 4), note('C5', 4),
  ]));
  assert.deepEqual(rests.map((m) => m.multiRest), [3, 0, 0, 0], 'the count on the bar that starts them');
  assert.deepEqual(readFixture('ornaments-arpeggios.musicxml').parts[0].measures.map((m) => m.multiRest), [0, 0, 4, 0, 0, 0, 0]);
});

test('rests keep their place and display step; a measure rest is marked', () => {
  const m = measuresOf(score([note('r', 2, { more: '' }).replace('<rest/>', '<rest><display-step>E</display-step><display-octave>5</display-octave></rest>') + note('C5', 2)]))[0];
  assert.deepEqual(m.notes.map((n) => [n.rest, n.midi, n.restStep, n.restOctave, n.step]), [[true, null, 'E', 5, null], [false, 72, null, null, 'C']]);
  const whole = measuresOf(score([note('C5', 4), '<note><rest measure="yes"/><duration>4</duration><voice>1</voice></note>']))[1];
  assert.deepEqual(whole.notes.map((n) => [n.rest, n.measureRest, n.dur]), [[true, true, 4]]);
});

test('unknown elements and attributes are passed over', () => {
  const text = score([
    '<foo bar="1"><baz/></foo>' + note('C5', 2, { more: '<lyric><text>la</text></lyric><unknown-thing/>' })
    + '<print new-system="yes"/><figured-bass><figure><figure-number>6</figure-number></figure></figured-bass>' + note('D5', 2),
  ]).replace('<score-partwise version="4.0">', '<score-partwise version="9.9" xmlns:x="urn:x"><x:extra/>');
  assert.deepEqual(rows(measuresOf(text)[0]), [[1, '1', 0, 2, 72], [1, '1', 2, 2, 74]]);
});

test('the part a player most likely means: two staves, else a keyboard by name, else the first', () => {
  const part = (name, staves) => ({ name, staves });
  assert.equal(defaultPartIndex({ parts: [part('Voice', 1), part('Piano', 2)] }), 1);
  assert.equal(defaultPartIndex({ parts: [part('Voice', 1), part('Pianoforte', 1)] }), 1);
  assert.equal(defaultPartIndex({ parts: [part('Flute', 1), part('Violin', 1)] }), 0);
  assert.equal(defaultPartIndex(readFixture('voice-and-piano.musicxml')), 2);
});

test('bad text: each refused with its reason, nothing expanded or fetched', () => {
  const laughs = '<?xml version="1.0"?><!DOCTYPE score-partwise [<!ENTITY a "ha"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">'
    + '<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">]><score-partwise><work><work-title>&c;</work-title></work></score-partwise>';
  const external = '<?xml version="1.0"?><!DOCTYPE score-partwise [<!ENTITY x SYSTEM "file:///etc/passwd">]>'
    + '<score-partwise><work><work-title>&x;</work-title></work></score-partwise>';
  const noNotes = score(['<note><rest measure="yes"/><duration>4</duration><voice>1</voice></note>']);
  const cases = [
    ['', 'it is not well-formed XML'],
    ['just some words', 'it is not well-formed XML'],
    ['<score-partwise><part id="P1"><measure>', 'it is not well-formed XML'],
    [score([note('C5', 4)]).replace('</part>', ''), 'it is not well-formed XML'],
    ['<html><body>hello</body></html>', 'it is XML but not a MusicXML score'],
    [laughs, 'it declares entities in its DOCTYPE, which are never expanded'],
    [external, 'it declares entities in its DOCTYPE, which are never expanded'],
    [score([note('C5', 4)], { header: '<!DOCTYPE score-partwise [ ]>' }), 'it declares entities in its DOCTYPE, which are never expanded'],
    [noNotes, 'there are no notes to play in it'],
    ['<?xml version="1.0"?><score-partwise version="3.1"><part-list/></score-partwise>', 'there are no notes to play in it'],
  ];
  for (const parser of [undefined, DOMParser]) {
    for (const [text, reason] of cases) {
      assert.deepEqual(read(text, { allowError: true, parser }), { error: reason }, `${parser ? 'xmldom' : 'scanner'}: ${text.slice(0, 60)}`);
    }
  }
  // the usual public DOCTYPE is fine: it is taken out, never fetched
  assert.ok(read(fixtureText('two-voices.musicxml')).piece);
});

test('limits: more bars or notes than a piece may have are refused before the music is read', () => {
  const bars = (n) => score(Array.from({ length: n }, (_, i) => (i === 0 ? note('C5', 4) : '<note><rest/><duration>4</duration><voice>1</voice></note>')));
  assert.ok(read(bars(PIECE_LIMITS.bars)).piece);
  assert.deepEqual(read(bars(PIECE_LIMITS.bars + 1), { allowError: true }), { error: 'it has 3,001 bars, more than the 3,000 a piece may have' });
  const notes = (n) => score([attributes() + '<note><pitch><step>C</step><octave>5</octave></pitch><duration>1</duration></note>'.repeat(n)], { first: false });
  assert.equal(read(notes(PIECE_LIMITS.notes)).piece.parts[0].noteCount, PIECE_LIMITS.notes);
  assert.deepEqual(read(notes(PIECE_LIMITS.notes + 1), { allowError: true }), { error: 'it has 60,001 notes, more than the 60,000 a piece may have' });
});

test('what no score writes is kept in bounds: endless notes, tempos and bars cannot reach the song', () => {
  const text = score([
    direction('<words>x</words>', { sound: 'tempo="1e9"' }) + note('C5', 1e12) + `<forward><duration>1e300</duration></forward>`,
    '<attributes><time><beats>1000000</beats><beat-type>3</beat-type></time></attributes>' + note('D5', 4)
    + direction('<dynamics><f/></dynamics>', { offset: -1e9 }),
  ]);
  const ms = measuresOf(text);
  assert.deepEqual(ms.map((m) => [m.start, m.len, m.time.beats, m.time.beatType]), [[0, 256, 4, 4], [256, 4, 4, 4]]);
  assert.deepEqual(ms[0].notes.map((n) => n.dur), [128]);
  assert.deepEqual(ms[0].tempos, []);
  assert.equal(ms[1].directions[0].at, 0);
  // divisions no score uses are passed over: the ones before hold
  const odd = measuresOf(score(['<attributes><divisions>1e308</divisions></attributes>' + note('C5', 2, { type: 'half' }) + note('D5', 2)]))[0];
  assert.deepEqual(odd.notes.map((n) => [n.at, n.dur]), [[0, 2], [2, 2]]);
  const numbers = [];
  JSON.stringify([ms, odd], (k, v) => { if (typeof v === 'number') numbers.push(v); return v; });
  assert.ok(numbers.every(Number.isFinite), 'every number finite');
});

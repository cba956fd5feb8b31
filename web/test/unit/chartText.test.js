import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readChartText, withBareHeaders, withTitle, CHART_LIMITS } from '../../src/songs/chartText.js';
import { compileSong } from '../../src/songs/compile.js';

const HEADER = 'Title: Night Ferry\nArtist: Practice chart (original)\nKey: D\nTempo: 92\nBeats per bar: 4\n';
const FERRY = HEADER + '[Intro]\nD | A:2 Bm:2 | G | %\n[Verse]\nBm | G | D | A\n[Verse 2]\nlike Verse\n';

const errorsOf = (text) => readChartText(text).errors;

test('the example chart reads into a chart record', () => {
  const { chart, errors } = readChartText(FERRY);
  assert.deepEqual(errors, []);
  assert.deepEqual(chart, {
    title: 'Night Ferry', artist: 'Practice chart (original)', key: 'D', bpm: 92, beats: 4,
    sections: [
      { name: 'Intro', bars: ['D', 'A:2 Bm:2', 'G', '%'] },
      { name: 'Verse', bars: ['Bm', 'G', 'D', 'A'] },
      { name: 'Verse 2', like: 'Verse' },
    ],
  });
});

test('one bar per line and "|"-separated lines read to equal records', () => {
  const oneByOne = HEADER + '\n[Intro]\nD\nA:2 Bm:2\n\nG\n%\n[Verse]\n  Bm  \nG\nD\nA\n[Verse 2]\nlike Verse\n';
  const withPipes = HEADER + '[Intro]\n| D | A:2 Bm:2 |\nG|%\n[Verse]\nBm | G | D | A |\n[Verse 2]\nlike Verse';
  const crlf = FERRY.replace(/\n/g, '\r\n');
  const expected = readChartText(FERRY).chart;
  for (const [name, text] of [['one per line', oneByOne], ['pipes', withPipes], ['CRLF', crlf]]) {
    assert.deepEqual(readChartText(text), { chart: expected, errors: [] }, name);
  }
});

test('headers: names in any case, optional artist, key signs, three beats', () => {
  const { chart } = readChartText('title: Waltz\nKEY: F♯\ntempo: 96.5\nbeats  per bar: 3\n[A]\nF#:2 C#:1\n');
  assert.deepEqual([chart.title, chart.artist, chart.key, chart.bpm, chart.beats], ['Waltz', '', 'F#', 96.5, 3]);
});

test('the spellings players write: a tempo in bpm, a time signature, a minor key, the signs in chords, like in any case', () => {
  const cases = [
    // header lines → [key, keyName, bpm, beats]
    ['Key: Am\nTempo: 92 bpm\nBeats per bar: 3/4', ['C', 'A minor', 92, 3]],
    ['Key: F♯m\nTempo: 80BPM\nBeats per bar: 6 / 4', ['A', 'F♯ minor', 80, 6]],
    ['Key: D#m\nTempo: 100\nBeats per bar: 4', ['F#', 'D♯ minor', 100, 4]],
    ['Key: Ebm\nTempo: 100\nBeats per bar: 4', ['Gb', 'E♭ minor', 100, 4]],
    ['Key: C minor\nTempo: 100\nBeats per bar: 2/4', ['Eb', 'C minor', 100, 2]],
    ['Key: Bb major\nTempo: 100\nBeats per bar: 5/4', ['Bb', undefined, 100, 5]],
    ['Key: DM\nTempo: 100\nBeats per bar: 4', ['D', undefined, 100, 4]],
    ['Key: B MINOR\nTempo: 100\nBeats per bar: 4', ['D', 'B minor', 100, 4]],
  ];
  for (const [head, want] of cases) {
    const { chart, errors } = readChartText(`Title: T\n${head}\n[A]\nC\n`);
    assert.deepEqual(errors, [], head);
    assert.deepEqual([chart.key, chart.keyName, chart.bpm, chart.beats], want, head);
  }
  const { chart, errors } = readChartText(HEADER + '[Verse]\nB♭ | F♯m7:2 E♭maj7/G:2\n[Verse 2]\nLIKE verse\n[Coda]\nLike Verse\n');
  assert.deepEqual(errors, []);
  assert.deepEqual(chart.sections, [
    { name: 'Verse', bars: ['Bb', 'F#m7:2 Ebmaj7/G:2'] }, { name: 'Verse 2', like: 'Verse' }, { name: 'Coda', like: 'Verse' },
  ]);
  assert.deepEqual(compileSong({ id: 't', ...chart, versions: {} }, { pattern: 'block', simplify: 0, voicing: 'root' }).chords.map((c) => c.display).slice(0, 3),
    ['B♭', 'F♯m7', 'E♭maj7/G']);
});

test('the usual mistakes are named by line, bar and symbol', () => {
  const cases = [
    ['unknown symbol', HEADER + '[Intro]\nD | G\n[Chorus]\nC | C/E7\n',
      ['Line 9: Unknown chord symbol: C/E7 in bar 4 (Chorus)']],
    ['too many beats', HEADER + '[A]\nD\nG:3 A:2\n',
      ['Line 8: Bar 2 (A) has too many beats: 5 in a bar of 4: G:3 A:2']],
    ['too few beats', HEADER + '[A]\nG:1 A:2\n',
      ['Line 7: Bar 1 (A) has too few beats: 3 in a bar of 4: G:1 A:2']],
    ['no beats left', HEADER + '[A]\nG:4 A\n',
      ['Line 7: Bar 1 (A) leaves no beats for A: the given lengths fill the bar of 4']],
    ['bad length', HEADER + '[A]\nG:x\n',
      ['Line 7: Bad length in G:x in bar 1 (A): write a number of beats after “:”, as in Am:2']],
    ['off the half beat', HEADER + '[A]\nC F G\n',
      ['Line 7: Bar 1 (A) changes chord off the half beat (1.333 beats for C): give the chords lengths in whole or half beats, as in F:1.5 G:2.5']],
    ['like to nowhere', HEADER + '[A]\nD\n[B]\nlike Chorus\n',
      ['Line 9: like Chorus: there is no section named Chorus']],
    ['like to a like', HEADER + '[A]\nD\n[B]\nlike A\n[C]\nlike B\n',
      ['Line 11: like B: that section repeats another one itself; name the section whose bars it plays']],
    ['like with bars', HEADER + '[A]\nD\n[B]\nlike A\nG\n',
      ['Line 10: A “like” line must be the only line of its section (B)']],
    ['empty section', HEADER + '[A]\nD\n[Bridge]\n\n[C]\nG\n',
      ['Line 8: Section Bridge has no bars']],
    ['missing title', HEADER.replace('Title: Night Ferry\n', '') + '[A]\nD\n',
      ['Line 1: The chart needs a title: add a line “Title: …” above the first section']],
    ['first bar repeats', HEADER + '[A]\n% | D\n',
      ['Line 7: “%” in bar 1 (A) has no bar before it to repeat']],
    ['bad header values', 'Title: T\nKey: A#m\nTempo: 500 bpm\nBeats per bar: 9\n[A]\nC\n', [
      'Line 2: Unknown key: A#m (use one of C, G, D, A, E, B, F#, F, Bb, Eb, Ab, Db, Gb, or a minor key such as Am, whose relative major is one of them)',
      'Line 3: Tempo must be a number of beats per minute from 30 to 220: 500 bpm',
      'Line 4: Beats per bar must be one of 2, 3, 4, 5, 6: 9',
    ]],
    ['a time signature not in quarter notes', HEADER.replace('Beats per bar: 4', 'Beats per bar: 6/8') + '[A]\nC\n',
      ['Line 5: Beats per bar are counted in quarter notes: write one of 2/4, 3/4, 4/4, 5/4, 6/4: 6/8']],
    ['unknown and repeated headers', 'Title: T\nComposer: Me\nTitle: U\nKey: C\nTempo: 90\nBeats per bar: 4\n[A]\nC\n', [
      'Line 2: Unknown header: Composer (use Title, Artist, Key, Tempo or Beats per bar)',
      'Line 3: Title is given twice (first on line 1)',
    ]],
    ['header among the bars', HEADER + '[A]\nC\nTempo: 80\n',
      ['Line 8: Header lines go above the first section: Tempo: 80']],
    ['no sections (0 bars)', HEADER,
      ['Line 1: The chart has no sections: start one with its name in square brackets, as in [Verse], and write its bars under it']],
  ];
  for (const [name, text, expected] of cases) {
    const { chart, errors } = readChartText(text);
    assert.equal(chart, null, name);
    assert.deepEqual(errors, expected, name);
  }
});

test('bad input is refused with one message before any of it is worked through', () => {
  const huge = HEADER + '[A]\n' + 'C | '.repeat(262144);
  const cases = [
    ['1 MB paste', huge, /^Line 1: The text is too long for a chart: 1,048,6\d\d characters \(at most 20,000\)$/],
    ['binary junk', HEADER + '[A]\nC\n\u0000\u0001\u00ff\ufffd', /^Line 8: This is not a plain-text chart: it holds the character U\+0000$/],
    ['1,000 sections', HEADER + Array.from({ length: 1000 }, (_, i) => `[S${i}]\nC`).join('\n'),
      /^Line 206: Too many sections: a chart holds at most 100$/],
    ['bars beyond the limit', HEADER + '[A]\n' + 'C | '.repeat(600), /^Line 7: Too many bars: a chart plays at most 200$/],
    ['repeats beyond the limit', HEADER + '[A]\n' + 'C | '.repeat(200) + '\n[B]\nlike A\n',
      /^Line 1: Too many bars: the chart plays 400 with its repeats, at most 200$/],
    // five changes in each of 80 bars, the section again, and a "%" that plays the last bar's five again
    ['chord changes beyond the limit', HEADER + '[A]\n' + 'C:1 F:1 G:1 Am:0.5 E:0.5 | '.repeat(80) + '\n[B]\nlike A\n[C]\n%\n',
      /^Line 1: Too many chords: the chart plays 805 chord changes with its repeats, at most 800$/],
    ['a long artist', HEADER.replace('Practice chart (original)', 'x'.repeat(121)) + '[A]\nC\n', /^Line 2: The artist is longer than 120 characters$/],
    ['a long section name', HEADER + `[${'Verse '.repeat(11)}]\nC\n`, /^Line 6: A section name has at most 60 characters: Verse Verse/],
  ];
  for (const [name, text, expected] of cases) {
    const { chart, errors } = readChartText(text);
    assert.equal(chart, null, name);
    assert.equal(errors.length, 1, name);
    assert.match(errors[0], expected, name);
  }
  assert.deepEqual(readChartText(null).errors, ['Line 1: A chart is plain text']);
  assert.equal(CHART_LIMITS.chars, 20000);
});

test('markup in a chart stays text: symbols are refused, names are kept as written', () => {
  const errors = errorsOf(HEADER + '[A]\n<img src=x onerror=alert(1)>\n');
  assert.deepEqual(errors, [
    'Line 7: Unknown chord symbol: <img in bar 1 (A)',
    'Line 7: Unknown chord symbol: src=x in bar 1 (A)',
    'Line 7: Unknown chord symbol: onerror=alert(1)> in bar 1 (A)',
  ]);
  const { chart } = readChartText(HEADER.replace('Night Ferry', '<b>Ferry</b> & "co"') + '[<i>Verse</i>]\nD\n');
  assert.equal(chart.title, '<b>Ferry</b> & "co"');
  assert.equal(chart.sections[0].name, '<i>Verse</i>');
});

test('a chart in G in 3/4 compiles with its own metre: three beats a bar', () => {
  const { chart } = readChartText('Title: Waltz\nKey: G\nTempo: 120\nBeats per bar: 3\n[A]\nG | C:2 D:1 | Em D | %\n');
  const comp = compileSong(chart, { pattern: 'pulse', simplify: 0, voicing: 'root' });
  assert.equal(comp.bpb, 3);
  assert.equal(comp.total, 12);
  assert.deepEqual(comp.chords.map((c) => [c.display, c.beat, c.dur]),
    [['G', 0, 3], ['C', 3, 2], ['D', 5, 1], ['Em', 6, 1.5], ['D', 7.5, 1.5], ['Em', 9, 1.5], ['D', 10.5, 1.5]]);
});

test('renaming rewrites the title line only', () => {
  assert.equal(withTitle(FERRY, ' Night\nBoat '), FERRY.replace('Title: Night Ferry', 'Title: Night Boat'));
  assert.equal(withTitle('title : x\n[A]\nC', 'y'), 'Title: y\n[A]\nC');
  assert.equal(withTitle('Key: C\n[A]\nTitle: C', 'y'), 'Title: y\nKey: C\n[A]\nTitle: C');
});

test('a bare progression is a chart: Untitled, in its first chord\'s key, at 100 bpm in 4/4', () => {
  const cases = [
    // text, key, key name, sections
    ['C | G | Am | F', 'C', undefined, [{ name: 'A', bars: ['C', 'G', 'Am', 'F'] }]],
    ['Am F C G', 'C', 'A minor', [{ name: 'A', bars: ['Am F C G'] }]],
    ['Bbmaj7:2 Gm7:2 | Cm7 F7\nBb', 'Bb', undefined, [{ name: 'A', bars: ['Bbmaj7:2 Gm7:2', 'Cm7 F7', 'Bb'] }]],
    ['F#m | D | A | E', 'A', 'F♯ minor', [{ name: 'A', bars: ['F#m', 'D', 'A', 'E'] }]],
    ['G♯ | C♯m', 'Ab', undefined, [{ name: 'A', bars: ['G#', 'C#m'] }]], // no key of G♯ major: A♭
    ['Dbm | A', 'E', 'C♯ minor', [{ name: 'A', bars: ['Dbm', 'A'] }]], // D♭ minor is written as C♯ minor
    ['C/E | F', 'C', undefined, [{ name: 'A', bars: ['C/E', 'F'] }]], // the symbol's root, not its bass
    ['D | G\n[Chorus]\nA | D\n[Again]\nlike A', 'D', undefined,
      [{ name: 'A', bars: ['D', 'G'] }, { name: 'Chorus', bars: ['A', 'D'] }, { name: 'Again', like: 'A' }]],
  ];
  for (const [text, key, keyName, sections] of cases) {
    const { chart, errors, bare } = readChartText(text);
    assert.deepEqual(errors, [], text);
    assert.equal(bare, true, text);
    assert.deepEqual({ ...chart }, { title: 'Untitled', artist: '', key, bpm: 100, beats: 4, sections, ...(keyName ? { keyName } : {}) }, text);
  }
  // a wrong symbol in it is named with its bar; a chart with headers keeps them required
  assert.deepEqual(readChartText('C | Gx | Am').errors, ['Line 1: Unknown chord symbol: Gx in bar 2 (A)']);
  assert.deepEqual(readChartText('Title: Mine\nC | G').errors.map((e) => e.replace(/:.*/, '')), ['Line 1', 'Line 1', 'Line 1']);
  assert.equal(readChartText('Title: Mine\nKey: C\nTempo: 90\nBeats per bar: 4\nC | G').bare, undefined, 'bars before a section in a whole chart');
  assert.match(readChartText('hello there').errors[0], /^Line 1: Expected a header line such as “Title: …”, a section name in square brackets, or bars such as C \| G \| Am \| F: hello there$/);
});

test('a bare progression written out whole reads to the same chart under its title', () => {
  for (const text of ['Am | F | C | G', 'Eb Cm\nAb Bb', '[Verse]\nD | G']) {
    const { chart } = readChartText(text);
    const whole = withBareHeaders(text, chart, 'Untitled 3');
    assert.match(whole, /^Title: Untitled 3\nKey: \S+\nTempo: 100\nBeats per bar: 4\n\[/);
    assert.deepEqual({ ...readChartText(whole).chart }, { ...chart, title: 'Untitled 3' }, text);
  }
});

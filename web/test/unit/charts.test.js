import { test } from 'node:test';
import assert from 'node:assert/strict';
import { SONGS } from '../../src/songs/charts.js';
import { compileSong, barTokens, beatsPerBar } from '../../src/songs/compile.js';
import { SONG_PATTERNS, parseChord } from '../../src/songs/chords.js';
import { KEYS } from '../../src/core/theory.js';

const EPS = 1e-9;
const isText = (x) => typeof x === 'string' && x.length > 0;

// Everything a chart in the table promises, so that a broken chart fails here
// rather than in front of a player. Returns the problems found.
function chartProblems(song) {
  const out = [];
  const say = (what) => out.push(`${song.id}: ${what}`);
  for (const f of ['id', 'title', 'artist']) if (!isText(song[f])) say(`${f} is not a text`);
  if (!Object.hasOwn(KEYS, song.key)) say(`key ${song.key} is not a key name`);
  if (!(song.bpm > 0)) say('bpm is not a positive number');
  if (song.beats !== undefined && !(Number.isInteger(song.beats) && song.beats >= 0)) say('beats is not a whole number');
  const bpb = beatsPerBar(song);
  if (!Array.isArray(song.sections) || !song.sections.length) say('no sections');
  let first = true;
  for (const sec of song.sections || []) {
    if (!isText(sec.name)) say('a section without a name');
    if ((sec.bars === undefined) === (sec.like === undefined)) say(`${sec.name}: needs either bars or like`);
    let bars = sec.bars;
    if (sec.like !== undefined) {
      const src = song.sections.find((s) => s.name === sec.like);
      if (!src || !Array.isArray(src.bars)) say(`${sec.name}: like "${sec.like}" names no section with bars`);
      bars = src && src.bars;
    }
    for (const text of bars || []) {
      if (typeof text !== 'string') { say(`${sec.name}: a bar that is not a text`); continue; }
      if (text.trim() === '%') {
        if (first) say(`${sec.name}: "%" is the chart's first bar`);
        first = false;
        continue;
      }
      first = false;
      const tokens = barTokens(text, bpb);
      if (!tokens.length) say(`${sec.name}: an empty bar`);
      for (const t of tokens) {
        try { parseChord(t.sym); } catch (e) { say(`${sec.name}: ${e.message}`); }
        if (!(t.len > 0)) say(`${sec.name}: "${text}" gives ${t.sym} no length`);
      }
      const sum = tokens.reduce((a, t) => a + t.len, 0);
      if (Math.abs(sum - bpb) > EPS) say(`${sec.name}: "${text}" lasts ${sum} beats, not ${bpb}`);
    }
  }
  const versions = Object.entries(song.versions || {});
  if (!versions.length) say('no versions');
  for (const [vid, v] of versions) {
    if (!isText(vid) || !isText(v.name) || !isText(v.desc)) say(`${vid}: id, name and desc are texts`);
    if (!Object.hasOwn(SONG_PATTERNS, v.pattern)) say(`${vid}: unknown pattern ${v.pattern}`);
    if (![0, 1, 2].includes(v.simplify)) say(`${vid}: simplify is not 0, 1 or 2`);
    if (!(v.tempo > 0)) say(`${vid}: tempo is not a positive percentage`);
    if (v.view !== undefined && !['full', 'notes', 'slashes'].includes(v.view)) say(`${vid}: unknown view ${v.view}`);
    if (v.keys !== undefined && typeof v.keys !== 'boolean') say(`${vid}: keys is not true or false`);
  }
  return out;
}

test('every chart of the table keeps the chart rules and compiles in every version', () => {
  assert.ok(SONGS.length >= 1);
  assert.equal(new Set(SONGS.map((s) => s.id)).size, SONGS.length, 'chart ids are unique');
  for (const song of SONGS) {
    assert.deepEqual(chartProblems(song), []);
    for (const [vid, v] of Object.entries(song.versions)) {
      const comp = compileSong(song, v);
      assert.equal(comp.total, comp.bars.length * comp.bpb, `${song.id} ${vid}`);
      assert.ok(comp.hits.length > 0, `${song.id} ${vid}`);
    }
  }
});

test('the rules catch broken charts', () => {
  const good = SONGS[0];
  const broken = (sections, over = {}) => chartProblems({ ...good, sections, ...over });
  const table = [
    [[{ name: 'A', bars: ['%'] }], /first bar/],
    [[{ name: 'A', bars: ['C'] }, { name: 'B', like: 'Z' }], /names no section/],
    [[{ name: 'A', bars: ['F:2 G:3'] }], /lasts 5 beats/],
    [[{ name: 'A', bars: ['F:1 G:1'] }], /lasts 2 beats/],
    [[{ name: 'A', bars: ['F:4 G'] }], /gives G no length/],
    [[{ name: 'A', bars: ['Hm'] }], /Unknown chord symbol: Hm/],
    [[{ name: 'A', bars: [' '] }], /empty bar/],
    [[{ name: 'A', bars: ['C'], like: 'A' }], /either bars or like/],
  ];
  for (const [sections, problem] of table) {
    assert.ok(broken(sections).some((p) => problem.test(p)), `${JSON.stringify(sections)}: ${broken(sections)}`);
  }
  assert.ok(chartProblems({ ...good, versions: { x: { ...good.versions.easy, pattern: 'waltz' } } }).some((p) => /waltz/.test(p)));
  assert.ok(chartProblems({ ...good, key: 'Am' }).some((p) => /key Am/.test(p)));
});

const SONG = SONGS[0];

test('the built-in chart: header and versions', () => {
  const { id, title, artist, key, keyName, bpm, beats, tempoText, timeSig } = SONG;
  assert.ok(isText(id) && isText(title));
  assert.match(artist, /\S \([^()]+\)$/, 'the artist text ends in a remark in parentheses');
  assert.deepEqual({ key, keyName, bpm, beats, tempoText, timeSig },
    { key: 'C', keyName: 'A minor (no sharps or flats)', bpm: 65, beats: 4, tempoText: 'Slowly', timeSig: undefined });
  const versions = Object.entries(SONG.versions).map(([vid, v]) => [vid, v.name, v.pattern, v.simplify, v.voicing, v.tempo, v.view, v.keys]);
  assert.deepEqual(versions, [
    ['easy', 'Easy', 'block', 2, 'root', 85, 'full', true],
    ['medium', 'Medium', 'pulse', 1, 'root', 100, 'full', false],
    ['hard', 'Hard', 'ballad', 0, 'lead', 100, 'notes', false],
    ['recorded', 'As recorded', 'eighths', 0, 'root', 100, 'notes', false],
  ]);
  assert.deepEqual(Object.values(SONG.versions).map((v) => v.desc), [
    'Easy: whole-note chords — LH root, RH root-position triad, one hit per chord change. 85% tempo, chord symbols shown, keys highlighted. Watch the chorus: F, G and the target chord each get one beat.',
    'Medium: RH quarter-note chords, LH half-note roots on 1 and 3. Full tempo (65 bpm). Read the staff — the keys are no longer highlighted.',
    'Hard: LH quarter notes root–5th–octave–5th; RH dotted-quarter / eighth chords with voice-led inversions (any inversion is accepted). Notes only, no chord symbols.',
    'As recorded: the piano part on the record — RH continuous eighth-note broken chords (low note, then the upper two), LH whole-note roots. Beamed eighths at full tempo.',
  ]);
  assert.ok(Object.isFrozen(SONG) && Object.isFrozen(SONG.sections[0].bars) && Object.isFrozen(SONG.versions.easy));
});

test('the built-in chart: sections, bar shapes and chords', () => {
  const ONE = [4];
  const CHORUS = [[1, 1, 2], [1, 1, 2], [2, 2], [4]];
  // name, like, bar shapes (chord lengths per bar)
  const table = [
    ['Intro', undefined, Array(2).fill(ONE)],
    ['Verse 1', undefined, Array(8).fill(ONE)],
    ['Pre-chorus', undefined, Array(4).fill(ONE)],
    ['Chorus', undefined, CHORUS],
    ['Verse 2', 'Verse 1', null],
    ['Pre-chorus 2', 'Pre-chorus', null],
    ['Chorus 2', undefined, CHORUS],
    ['Bridge', undefined, Array(5).fill(ONE)],
    ['Pre-chorus 3', 'Pre-chorus', null],
    ['Final chorus', undefined, CHORUS],
    ['Outro', undefined, [[1, 1, 2], [1, 1, 2], [2, 2], [2, 2], [2, 2], [4]]],
  ];
  assert.deepEqual(SONG.sections.map((s) => s.name), table.map((r) => r[0]));
  for (const [name, like, shapes] of table) {
    const sec = SONG.sections.find((s) => s.name === name);
    assert.equal(sec.like, like, name);
    if (!shapes) continue;
    assert.deepEqual(sec.bars.map((b) => barTokens(b, 4).map((t) => t.len)), shapes, name);
    for (const bar of sec.bars) {
      const tokens = barTokens(bar, 4);
      if (tokens.length === 2) assert.ok(!bar.includes(':'), `${name}: "${bar}" shares the bar`);
      if (tokens.length === 3 && name.includes('horus')) {
        assert.deepEqual(tokens.slice(0, 2).map((t) => t.sym), ['F', 'G'], `${name}: "${bar}"`);
        assert.match(bar, /^F:1 G:1 \S+:2$/, `${name}: "${bar}"`);
      }
    }
  }
  for (const sec of SONG.sections) {
    for (const bar of sec.bars || []) {
      assert.notEqual(bar.trim(), '%', sec.name);
      for (const t of barTokens(bar, 4)) {
        assert.ok(['maj', 'min'].includes(parseChord(t.sym).type), `${sec.name}: ${t.sym} is a plain major or minor chord`);
        assert.ok(!t.sym.includes('/'), `${sec.name}: ${t.sym} has no slash bass`);
      }
    }
  }
});

test('the built-in chart compiles in every version to 53 bars and 212 beats, in register', () => {
  const FIRST_BARS = [1, 3, 11, 15, 19, 27, 31, 35, 40, 44, 48];
  const GAP = { easy: 1, medium: 1, hard: 0.5, recorded: 0.5 };
  for (const [vid, v] of Object.entries(SONG.versions)) {
    const comp = compileSong(SONG, v);
    assert.deepEqual([comp.bars.length, comp.total, comp.bpb], [53, 212, 4], vid);
    assert.deepEqual(comp.sections.map((s) => s.bar), FIRST_BARS, vid);
    assert.deepEqual(comp.sections.map((s) => s.name), SONG.sections.map((s) => s.name), vid);
    assert.equal(comp.sections[10].end, 212, vid);
    assert.equal(comp.gap, GAP[vid], vid);
    for (const ev of comp.events.bass) assert.ok(ev.notes[0] >= 36 && ev.notes[0] <= 59, `${vid}: left hand ${ev.notes[0]}`);
    if (v.voicing === 'lead') {
      for (const ev of comp.events.treble) {
        assert.ok(ev.notes[0] >= 60 && ev.notes[0] <= 71, `${vid}: right hand starts ${ev.notes[0]}`);
        assert.ok(ev.notes[ev.notes.length - 1] <= 81, `${vid}: right hand ends ${ev.notes.at(-1)}`);
      }
    }
  }
  const counts = Object.values(SONG.versions).map((v) => compileSong(SONG, v).hits.length);
  const chords = compileSong(SONG, SONG.versions.easy).chords.length;
  assert.equal(counts[0], chords, 'block: one hit per chord');
  assert.ok(counts[3] > counts[2] && counts[2] > counts[1] && counts[1] > counts[0]);
});

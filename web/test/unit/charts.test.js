import { test } from 'node:test';
import assert from 'node:assert/strict';
import { SONGS } from '../../src/songs/charts.js';
import { compileSong, barTokens, beatsPerBar } from '../../src/songs/compile.js';
import { SONG_PATTERNS, parseChord } from '../../src/songs/chords.js';
import { KEYS, CHORD_TYPES } from '../../src/core/theory.js';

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

// ---- the shelf: the charts written for the trainer after the first --------------------

const { spell, LETTERS } = await import('../../src/core/theory.js');
const { buildSongLevels } = await import('../../src/core/levels.js');
const SHELF = SONGS.slice(1);
const chordsOf = (song) => compileSong(song, song.versions.recorded).chords;
const shape = (c) => `${c.rootName}${c.type === 'maj' ? '' : c.type}${c.bassName ? '/' + c.bassName : ''}`;

test('the shelf: eight charts after the first, each teaching what it was written for', () => {
  const rootsUp = (a, b, semis) => (a.rootPc + semis) % 12 === b.rootPc;
  // id, key, beats per bar, what its chords must show
  const table = [
    ['slate', 'F', 4, (chords, comp) => {
      // a 12-bar blues: each chorus I7 for four bars, IV7 for two, I7 for two, then V7 IV7 I7 V7 or a turnaround
      const choruses = comp.sections.filter((s) => /^Chorus/.test(s.name));
      assert.ok(choruses.length >= 3);
      for (const s of choruses) {
        assert.equal((s.end - s.beat) / 4, 12, s.name);
        const bar = (n) => chords.find((c) => c.bar === s.bar + n - 1);
        const turn = s.name === 'Chorus 2' ? ['Gm7', 'C7'] : ['C7', 'Bb7'];
        assert.deepEqual([1, 5, 7, 9, 10].map((n) => shape(bar(n))), ['F7', 'Bb7', 'F7', ...turn], s.name);
        assert.ok(chords.filter((c) => c.bar >= s.bar && c.bar < s.bar + 12).every((c) => c.pcs.length === 4), `${s.name}: sevenths`);
      }
    }],
    ['bridges', 'C', 4, (chords) => {
      // ii–V–I: a minor seventh, a dominant a fourth up, a major seventh a fourth up again
      const tonics = new Set();
      for (let i = 0; i + 2 < chords.length; i++) {
        const [ii, v, one] = chords.slice(i, i + 3);
        if (ii.type === 'm7' && v.type === '7' && one.type === 'maj7' && rootsUp(ii, v, 5) && rootsUp(v, one, 5)) tonics.add(one.rootName);
      }
      assert.deepEqual([...tonics].sort(), ['A', 'C', 'D', 'E', 'G']);
    }],
    ['kites', 'D', 4, (chords) => {
      const text = chords.map(shape).join(' ');
      assert.ok(text.split('D A Bmin G').length - 1 >= 8, 'I–V–vi–IV, again and again');
      assert.ok(chords.every((c) => ['maj', 'min'].includes(c.type)));
    }],
    ['lamplight', 'G', 3, (chords, comp) => {
      assert.equal(comp.bpb, 3);
      assert.equal(shape(chords[0]), 'G');
      assert.equal(shape(chords.at(-1)), 'G');
    }],
    ['letter', 'G', 4, (chords, comp) => {
      // E minor on G major's signature: it starts and ends on Em, its dominant is B major
      assert.match(comp.song.keyName, /^E minor/);
      assert.equal(shape(chords[0]), 'Emin');
      assert.equal(shape(chords.at(-1)), 'Emin');
      assert.ok(chords.some((c) => c.rootName === 'B' && (c.type === '7' || c.type === 'maj')));
      assert.ok(comp.song.bpm <= 72, 'a ballad');
    }],
    ['tidewater', 'D', 5, (chords, comp) => {
      assert.equal(comp.bpb, 5);
      // felt as 3 + 2: chords change on the bar's first or fourth beat
      assert.ok(chords.every((c) => [0, 3].includes(c.beat % 5)), 'changes on 1 or 4');
      assert.ok(chords.filter((c) => c.beat % 5 === 3).length >= comp.bars.length / 2, 'most bars change on 4');
    }],
    ['causeway', 'C', 4, (chords) => {
      const types = new Set(chords.map((c) => c.type));
      for (const t of ['sus2', 'sus4', 'add9', '7sus4']) assert.ok(types.has(t), t);
      assert.ok(new Set(chords.filter((c) => c.bassName).map(shape)).size >= 5, 'slash chords');
    }],
    ['tram', 'Eb', 4, (chords) => {
      assert.ok(chords.every((c) => c.pcs.length === 4), 'seventh chords throughout');
      assert.deepEqual([...new Set(chords.map((c) => c.type))].sort(), ['7', 'm7', 'maj7']);
    }],
  ];
  assert.deepEqual(SHELF.map((s) => s.id), table.map((r) => r[0]));
  for (const [id, key, beats, teaches] of table) {
    const song = SONGS.find((s) => s.id === id);
    assert.deepEqual([song.key, song.beats], [key, beats], id);
    teaches(chordsOf(song), compileSong(song, song.versions.recorded));
  }
});

test('the shelf: the house band\'s credit, the first chart\'s four steps, and song levels that leave the first chart\'s ids alone', () => {
  const steps = Object.entries(SONG.versions).map(([vid, { desc, ...step }]) => [vid, step]);
  const HANDS = { 3: /dotted-half root/, 4: /half-note roots on 1 and 3/, 5: /roots on 1 and 4/ };
  const titles = new Set(SONGS.map((s) => s.title));
  assert.equal(titles.size, SONGS.length, 'titles are unique');
  for (const song of SHELF) {
    assert.equal(song.artist, SONG.artist, song.id);
    assert.ok(isText(song.tempoText) && isText(song.keyName ?? 'C major'), song.id);
    assert.deepEqual(Object.entries(song.versions).map(([vid, { desc, ...step }]) => [vid, step]), steps, song.id);
    const { easy, medium, hard, recorded } = song.versions;
    assert.match(easy.desc, /^Easy: .*85% tempo/, song.id);
    assert.match(medium.desc, new RegExp(`^Medium: .*\\(${song.bpm} bpm\\)`), song.id);
    assert.match(medium.desc, HANDS[song.beats], song.id);
    assert.match(hard.desc, /^Hard: .*voice-led/, song.id);
    assert.match(recorded.desc, /^As recorded: /, song.id);
  }
  const ids = buildSongLevels(SONGS).map((l) => l.id);
  assert.deepEqual(ids.slice(0, 4), ['s:weir:easy', 's:weir:medium', 's:weir:hard', 's:weir:recorded']);
  assert.equal(new Set(ids).size, SONGS.length * 4);
});

// Letters of a chord's tones above its root, by interval; a diminished seventh is a seventh.
const LETTER_STEPS = { 0: 0, 2: 1, 3: 2, 4: 2, 5: 3, 6: 4, 7: 4, 8: 4, 9: 5, 10: 6, 11: 6, 14: 1 };

/** The notes of a compiled version that the score would spell with a letter not its chord's own. */
function misspelt(song, comp) {
  const out = [];
  const letterAt = (name, steps) => LETTERS[(LETTERS.indexOf(name[0]) + steps) % 7];
  for (const [hand, events] of Object.entries(comp.events)) {
    for (const ev of events) {
      const c = ev.chord;
      for (const n of ev.notes) {
        let want;
        if (c.bassName && n % 12 === c.bassPc && hand === 'bass') want = c.bassName[0];
        else {
          const iv = CHORD_TYPES[c.type].iv.find((i) => (c.rootPc + i) % 12 === n % 12);
          if (iv === undefined) { out.push(`${c.display} bar ${c.bar}: ${n} is no chord tone`); continue; }
          want = letterAt(c.rootName, c.type === 'dim7' && iv === 9 ? 6 : LETTER_STEPS[iv]);
        }
        const sp = spell(n, song.key, ev.prefer);
        if (sp.letter !== want) out.push(`${c.display} bar ${c.bar}: ${sp.pcName} where ${want} is written`);
      }
    }
  }
  return out;
}

test('every chart reads right: each note is written with its chord\'s own letter in the chart\'s key', () => {
  for (const song of SONGS) {
    for (const [vid, v] of Object.entries(song.versions)) {
      assert.deepEqual(misspelt(song, compileSong(song, v)).slice(0, 5), [], `${song.id} ${vid}`);
    }
  }
  // the check itself: A7 in F would write its C♯ as D♭
  const wrong = { ...SONG, key: 'F', sections: [{ name: 'A', bars: ['A7'] }] };
  assert.deepEqual([...new Set(misspelt(wrong, compileSong(wrong, SONG.versions.easy)))], ['A bar 1: D♭ where C is written']);
  assert.deepEqual([...new Set(misspelt(wrong, compileSong(wrong, SONG.versions.recorded)))], ['A7 bar 1: D♭ where C is written']);
});

test('every chart is playable at the tempo each version starts at', () => {
  // a hand spans a ninth at most; hits come at least a quarter second apart
  const SPAN = 14;
  const GAP_MS = 250;
  for (const song of SONGS) {
    assert.ok(song.bpm >= 50 && song.bpm <= 140, `${song.id}: ${song.bpm} bpm`);
    for (const [vid, v] of Object.entries(song.versions)) {
      const comp = compileSong(song, v);
      const name = `${song.id} ${vid}`;
      const bpm = song.bpm * v.tempo / 100;
      assert.ok(comp.gap * 60000 / bpm >= GAP_MS, `${name}: hits ${Math.round(comp.gap * 60000 / bpm)} ms apart`);
      // a broken chord's notes are under the hand together: measure each chord's whole voicing
      const voicings = new Map();
      for (const ev of comp.events.treble) voicings.set(ev.chord, [...(voicings.get(ev.chord) || []), ...ev.notes]);
      for (const [c, notes] of voicings) {
        const span = Math.max(...notes) - Math.min(...notes);
        assert.ok(span <= SPAN, `${name}: ${c.display} in bar ${c.bar} spans ${span} semitones`);
        assert.ok(Math.min(...notes) >= 60 && Math.max(...notes) <= 85, `${name}: ${c.display} in bar ${c.bar} out of the right hand's register`);
      }
      for (const ev of comp.events.bass) assert.ok(ev.notes[0] >= 36 && ev.notes[0] <= 59, `${name}: left hand ${ev.notes[0]}`);
    }
  }
});

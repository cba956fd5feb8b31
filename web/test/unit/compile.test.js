import { test } from 'node:test';
import assert from 'node:assert/strict';
import { compileSong, barTokens } from '../../src/songs/compile.js';

const version = (over = {}) => ({ name: 'V', pattern: 'block', simplify: 0, voicing: 'root', tempo: 100, desc: '', ...over });
const chart = (sections, over = {}) => ({ id: 't', title: 'T', artist: 'A', key: 'C', bpm: 60, sections, versions: {}, ...over });
// A with "C" and "F:1 G:1 Am:2", B like A
const AB = chart([{ name: 'A', bars: ['C', 'F:1 G:1 Am:2'] }, { name: 'B', like: 'A' }]);

const at = (events) => events.map((e) => [e.beat, e.dur, ...e.notes]);
const hitAt = (comp, beat) => comp.hits.find((h) => h.beat === beat);

test('bar texts: tokens and their lengths', () => {
  // text, beats per bar, [symbol, length] pairs
  const table = [
    ['C', 4, [['C', 4]]],
    ['F G', 4, [['F', 2], ['G', 2]]],
    ['F:1 G:1 Am:2', 4, [['F', 1], ['G', 1], ['Am', 2]]],
    ['F:1 G', 4, [['F', 1], ['G', 3]]],
    ['F G Am', 4, [['F', 4 / 3], ['G', 4 / 3], ['Am', 4 / 3]]],
    ['C:1.5 G:2.5', 4, [['C', 1.5], ['G', 2.5]]],
    ['F G', 3, [['F', 1.5], ['G', 1.5]]],
    ['  Dm7\t  G7  ', 4, [['Dm7', 2], ['G7', 2]]],
    ['C/E:2 G', 4, [['C/E', 2], ['G', 2]]],
    [':2', 4, [[':2', 4]]],
  ];
  for (const [text, bpb, want] of table) {
    assert.deepEqual(barTokens(text, bpb).map((t) => [t.sym, t.len]), want, JSON.stringify(text));
  }
});

test('worked example in "block": bars, sections, chords, events and hits', () => {
  const comp = compileSong(AB, version({ simplify: 2 }));
  assert.deepEqual(comp.bars, [
    { beat: 0, n: 1, section: 'A' }, { beat: 4, n: 2, section: null },
    { beat: 8, n: 3, section: 'B' }, { beat: 12, n: 4, section: null },
  ]);
  assert.deepEqual(comp.sections, [{ name: 'A', beat: 0, end: 8, bar: 1 }, { name: 'B', beat: 8, end: 16, bar: 3 }]);
  assert.equal(comp.total, 16);
  assert.equal(comp.bpb, 4);
  assert.deepEqual(comp.chords.map((c) => [c.display, c.beat, c.dur, c.bar, c.section]), [
    ['C', 0, 4, 1, 'A'], ['F', 4, 1, 2, 'A'], ['G', 5, 1, 2, 'A'], ['Am', 6, 2, 2, 'A'],
    ['C', 8, 4, 3, 'B'], ['F', 12, 1, 4, 'B'], ['G', 13, 1, 4, 'B'], ['Am', 14, 2, 4, 'B'],
  ]);
  assert.deepEqual(at(comp.events.treble).slice(0, 4), [[0, 4, 60, 64, 67], [4, 1, 65, 69, 72], [5, 1, 67, 71, 74], [6, 2, 69, 72, 76]]);
  assert.deepEqual(at(comp.events.bass).slice(0, 4), [[0, 4, 36], [4, 1, 41], [5, 1, 43], [6, 2, 45]]);
  assert.deepEqual(comp.events.treble[0].finger, [1, 3, 5]);
  assert.deepEqual(comp.events.bass[0].finger, [5]);
  assert.deepEqual(comp.hits.map((h) => h.beat), [0, 4, 5, 6, 8, 12, 13, 14]);
  const h = comp.hits[0];
  assert.deepEqual([h.rh, h.lh, h.rhMidi, h.lhMidi, h.i, h.res, h.notes], [[0, 4, 7], [0], [60, 64, 67], [36], 0, null, []]);
  assert.deepEqual(h.all, new Set([0, 4, 7]));
  assert.equal(comp.gap, 1);
  assert.equal(comp.guideList, undefined);
});

test('worked example in "ballad" with voice-leading', () => {
  const comp = compileSong(AB, version({ pattern: 'ballad', voicing: 'lead' }));
  const am = hitAt(comp, 6);
  assert.deepEqual([am.rhMidi, am.lhMidi, am.chord.display], [[64, 69, 72], [45], 'Am']);
  const fifth = hitAt(comp, 7);
  assert.deepEqual([fifth.rh, fifth.rhMidi, fifth.lh, fifth.lhMidi, fifth.chord.display], [[], [], [4], [52], 'Am']);
  const eighth = hitAt(comp, 7.5);
  assert.deepEqual([eighth.rh, eighth.lh, eighth.lhMidi], [[4, 9, 0], [], []]);
  assert.deepEqual(eighth.all, new Set([4, 9, 0]));
  // the voicing goes on leading across the section boundary: C after Am is not in root position
  assert.deepEqual(hitAt(comp, 0).rhMidi, [60, 64, 67], 'the first chord is in root position');
  assert.notDeepEqual(hitAt(comp, 8).rhMidi, [60, 64, 67]);
  assert.equal(comp.gap, 0.5);
});

test('one bar of C in "block"', () => {
  const comp = compileSong(chart([{ name: 'A', bars: ['C'] }]), version());
  assert.equal(comp.chords.length, 1);
  assert.deepEqual([comp.events.treble.length, comp.events.bass.length, comp.hits.length], [1, 1, 1]);
  assert.deepEqual([comp.gap, comp.total, comp.bars.length], [1, 4, 1]);
});

test('pattern slots on chords of 1, 2 and 4 beats', () => {
  const bar = (pattern, text) => compileSong(chart([{ name: 'A', bars: [text] }]), version({ pattern }));
  // pattern, bar, right-hand [beat, dur, notes…], left-hand [beat, dur, note]
  const table = [
    ['pulse', 'F:1 G', [[0, 1, 65, 69, 72], [1, 1, 67, 71, 74], [2, 1, 67, 71, 74], [3, 1, 67, 71, 74]], [[0, 1, 41], [1, 2, 43], [3, 1, 43]]],
    ['block', 'C:1 G:3', [[0, 1, 60, 64, 67], [1, 3, 67, 71, 74]], [[0, 1, 36], [1, 3, 43]]],
    ['ballad', 'C:1 G:3', [[0, 1, 60, 64, 67], [1, 1.5, 67, 71, 74], [2.5, 0.5, 67, 71, 74], [3, 1, 67, 71, 74]],
      [[0, 1, 36], [1, 1, 43], [2, 1, 50], [3, 1, 55]]],
    ['ballad', 'C:2 G:2', [[0, 1.5, 60, 64, 67], [1.5, 0.5, 60, 64, 67], [2, 1.5, 67, 71, 74], [3.5, 0.5, 67, 71, 74]],
      [[0, 1, 36], [1, 1, 43], [2, 1, 43], [3, 1, 50]]],
    ['ballad', 'C', [[0, 1.5, 60, 64, 67], [1.5, 0.5, 60, 64, 67], [2, 1.5, 60, 64, 67], [3.5, 0.5, 60, 64, 67]],
      [[0, 1, 36], [1, 1, 43], [2, 1, 48], [3, 1, 43]]],
    ['eighths', 'C:2 G:2', [[0, 0.5, 60], [0.5, 0.5, 64, 67], [1, 0.5, 60], [1.5, 0.5, 64, 67],
      [2, 0.5, 67], [2.5, 0.5, 71, 74], [3, 0.5, 67], [3.5, 0.5, 71, 74]], [[0, 2, 36], [2, 2, 43]]],
    ['eighths', 'C:1 G:1 Am:2', [[0, 0.5, 60], [0.5, 0.5, 64, 67], [1, 0.5, 67], [1.5, 0.5, 71, 74],
      [2, 0.5, 69], [2.5, 0.5, 72, 76], [3, 0.5, 69], [3.5, 0.5, 72, 76]], [[0, 1, 36], [1, 1, 43], [2, 2, 45]]],
  ];
  for (const [pattern, text, rh, lh] of table) {
    const comp = bar(pattern, text);
    assert.deepEqual(at(comp.events.treble), rh, `${pattern} "${text}" right hand`);
    assert.deepEqual(at(comp.events.bass), lh, `${pattern} "${text}" left hand`);
  }
  const eighths = bar('eighths', 'C');
  assert.deepEqual(eighths.events.treble.map((e) => e.finger.join('')).slice(0, 2), ['1', '35']);
  assert.deepEqual(eighths.hits.map((h) => h.beat), [0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5]);
  assert.deepEqual([eighths.hits[0].rh, eighths.hits[0].lh], [[0], [0]]);
  assert.equal(eighths.gap, 0.5);
});

test('hits per four-beat chord, by pattern', () => {
  // pattern, both hands, right hand only, left hand only
  const table = [
    ['block', [0], [], []],
    ['pulse', [0, 2], [1, 3], []],
    ['ballad', [0, 2], [1.5, 3.5], [1, 3]],
    ['eighths', [0], [0.5, 1, 1.5, 2, 2.5, 3, 3.5], []],
  ];
  for (const [pattern, both, rhOnly, lhOnly] of table) {
    const comp = compileSong(chart([{ name: 'A', bars: ['C'] }]), version({ pattern }));
    const kind = (h) => (h.rh.length && h.lh.length ? 'both' : h.rh.length ? 'rh' : 'lh');
    const beats = (k) => comp.hits.filter((h) => kind(h) === k).map((h) => h.beat);
    assert.deepEqual([beats('both'), beats('rh'), beats('lh')], [both, rhOnly, lhOnly], pattern);
    assert.deepEqual(comp.hits.map((h) => h.i), comp.hits.map((_, i) => i), pattern);
  }
});

test('four-note voicings in "eighths" alternate the lowest note and the three above', () => {
  const comp = compileSong(chart([{ name: 'A', bars: ['G7'] }]), version({ pattern: 'eighths' }));
  assert.deepEqual(comp.hits.map((h) => h.rh.length), [1, 3, 1, 3, 1, 3, 1, 3]);
  assert.deepEqual(comp.events.treble[1].finger, [2, 3, 5]);
});

test('slash basses by simplify level, and the left hand over slash and diminished chords', () => {
  const one = chart([{ name: 'A', bars: ['Cmaj7/E'] }]);
  const lh = (comp) => comp.events.bass.map((e) => e.notes[0]);
  assert.deepEqual(lh(compileSong(one, version({ simplify: 0 }))), [40]);
  assert.deepEqual(lh(compileSong(one, version({ simplify: 1 }))), [40]);
  assert.deepEqual(lh(compileSong(one, version({ simplify: 2 }))), [36]);
  assert.deepEqual(compileSong(one, version({ simplify: 1 })).chords[0].display, 'C/E');
  assert.deepEqual(lh(compileSong(chart([{ name: 'A', bars: ['C/E'] }]), version({ pattern: 'ballad' }))), [40, 52, 52, 52]);
  const dim = compileSong(chart([{ name: 'A', bars: ['Cdim'] }]), version({ pattern: 'ballad' }));
  assert.deepEqual(lh(dim), [36, 43, 48, 43]);
  assert.deepEqual(dim.events.bass.map((e) => e.finger[0]), [5, 2, 1, 2]);
});

test('a section that starts with "%" repeated by like sounds as it did, written in any case', async () => {
  const { readChartText } = await import('../../src/songs/chartText.js');
  const text = 'Title: T\nKey: G\nTempo: 90\nBeats per bar: 4\n[Intro]\nD | A\n[Verse]\n% | G\n[Chorus]\nC\n[Verse 2]\nLIKE Verse\n';
  const comp = compileSong({ id: 't', ...readChartText(text).chart, versions: {} }, version());
  assert.deepEqual(comp.chords.map((c) => `${c.section}:${c.display}`),
    ['Intro:D', 'Intro:A', 'Verse:A', 'Verse:G', 'Chorus:C', 'Verse 2:A', 'Verse 2:G']);
});

test('"%" and like: reading order, bar numbers and section names', () => {
  const song = chart([
    { name: 'Intro', bars: ['Am'] },
    { name: 'Verse', bars: ['%', 'F G'] },
    { name: 'Chorus', bars: ['C', 'Dm'] },
    { name: 'Verse 2', like: 'Verse' },
    { name: 'Tag', bars: ['%', 'E'] },
    { name: 'Coda', like: 'Tail' },
    { name: 'Tail', bars: ['Bb'] },
  ]);
  const comp = compileSong(song, version());
  const bars = (from, to) => comp.chords.filter((c) => c.bar >= from && c.bar <= to).map((c) => `${c.bar}:${c.display}`);
  assert.deepEqual(bars(1, 5), ['1:Am', '2:Am', '3:F', '3:G', '4:C', '5:Dm'], '"%" repeats the bar before it, in any section');
  // a borrowed section sounds as the section did: its "%" repeats what it repeated there (Am), not Chorus's Dm
  assert.deepEqual(bars(6, 7), ['6:Am', '7:F', '7:G']);
  // "%" right after a like section repeats the last borrowed bar
  assert.deepEqual(bars(8, 9), ['8:F', '8:G', '9:E']);
  // a like may name a later section
  assert.deepEqual(bars(10, 11), ['10:B♭', '11:B♭']);
  assert.deepEqual(comp.sections.map((s) => [s.name, s.beat, s.end, s.bar]), [
    ['Intro', 0, 4, 1], ['Verse', 4, 12, 2], ['Chorus', 12, 20, 4], ['Verse 2', 20, 28, 6],
    ['Tag', 28, 36, 8], ['Coda', 36, 40, 10], ['Tail', 40, 44, 11],
  ]);
  assert.deepEqual(comp.chords.filter((c) => c.bar === 7).map((c) => c.section), ['Verse 2', 'Verse 2']);
  assert.deepEqual(comp.bars.filter((b) => b.section).map((b) => [b.n, b.section]),
    [[1, 'Intro'], [2, 'Verse'], [4, 'Chorus'], [6, 'Verse 2'], [8, 'Tag'], [10, 'Coda'], [11, 'Tail']]);
});

test('beats per bar, bars that do not fill their beats, and gap', () => {
  const three = compileSong(chart([{ name: 'A', bars: ['F G', 'C'] }], { beats: 3 }), version());
  assert.deepEqual(three.chords.map((c) => [c.beat, c.dur]), [[0, 1.5], [1.5, 1.5], [3, 3]]);
  assert.deepEqual([three.bpb, three.total, three.gap], [3, 6, 1.5]);
  assert.equal(compileSong(chart([{ name: 'A', bars: ['C'] }], { beats: 0 }), version()).bpb, 4);
  // the next bar begins one bar on, whatever the tokens added up to
  const short = compileSong(chart([{ name: 'A', bars: ['C:1', 'G'] }]), version());
  assert.deepEqual(short.chords.map((c) => [c.beat, c.dur]), [[0, 1], [4, 4]]);
  assert.equal(short.gap, 4);
  const thirds = compileSong(chart([{ name: 'A', bars: ['F G Am', 'C'] }]), version());
  assert.deepEqual(thirds.hits.map((h) => h.i), [0, 1, 2, 3]);
  assert.ok(Math.abs(thirds.gap - 4 / 3) < 1e-9);
  assert.equal(compileSong(chart([{ name: 'A', bars: [] }]), version()).gap, 1, 'no hits: gap 1');
});

test('shared references: chords, events and hits', () => {
  const comp = compileSong(AB, version({ pattern: 'ballad', voicing: 'lead' }));
  for (const ev of [...comp.events.treble, ...comp.events.bass]) {
    assert.ok(comp.chords.includes(ev.chord));
    assert.equal(comp.hits[ev.hit.i], ev.hit);
    assert.equal(ev.prefer, ev.chord.prefer);
    assert.ok(ev.dur > 0 && ev.beat + ev.dur <= ev.chord.beat + ev.chord.dur + 1e-9);
  }
  for (const h of comp.hits) assert.ok(comp.chords.includes(h.chord));
  assert.equal(comp.song, AB);
  assert.equal(comp.v.pattern, 'ballad');
});

test('compiling twice gives equal records, and new ones', () => {
  const v = version({ pattern: 'eighths', voicing: 'lead', simplify: 1 });
  const a = compileSong(AB, v);
  const b = compileSong(AB, v);
  assert.deepEqual(a, b);
  assert.notEqual(a.hits[0], b.hits[0]);
  a.hits[0].res = 'good';
  assert.equal(b.hits[0].res, null);
});

test('a section without bars is a section of no length', () => {
  const comp = compileSong(chart([{ name: 'A', bars: ['C'] }, { name: 'Empty' }, { name: 'Gone', bars: [] }, { name: 'B', bars: ['G'] }]), version());
  assert.deepEqual(comp.sections.map((s) => [s.name, s.beat, s.end, s.bar]),
    [['A', 0, 4, 1], ['Empty', 4, 4, 2], ['Gone', 4, 4, 2], ['B', 4, 8, 2]]);
  assert.deepEqual(comp.bars.map((b) => [b.n, b.section]), [[1, 'A'], [2, 'B']]);
});

test('charts that cannot compile raise a clear error', () => {
  const table = [
    [[{ name: 'A', bars: ['C', 'F Hm:2'] }], /^Unknown chord symbol: Hm$/],
    [[{ name: 'A', bars: ['C', 'c'] }], /^Unknown chord symbol: c$/],
    [[{ name: 'Intro', bars: ['%', 'C'] }], /^Chart "t", section "Intro": .*"%"/],
    [[{ name: 'A', bars: [] }, { name: 'B', bars: ['%'] }], /^Chart "t", section "B": .*"%"/],
    [[{ name: 'A', bars: ['C'] }, { name: 'B', like: 'Nowhere' }], /^Chart "t", section "B": .*"Nowhere"/],
    [[{ name: 'A', like: 'B' }, { name: 'B', like: 'A' }], /^Chart "t", section "A": .*"B"/],
    [[{ name: 'A', bars: ['C:x G'] }], /^Chart "t", section "A": .*"C:x G"/],
  ];
  for (const [sections, message] of table) {
    assert.throws(() => compileSong(chart(sections), version()), { message }, JSON.stringify(sections));
  }
  assert.throws(() => compileSong(chart([{ name: 'A', bars: ['C'] }]), version({ pattern: 'waltz' })), /waltz/);
});

test('every pattern fills bars of 2, 3, 5 and 6 beats, grouped 3 + 2 and 3 + 3', () => {
  // C for a whole bar: right-hand onsets, and left-hand [beat, length, note] (bass 36, fifth 43, octave 48)
  const table = {
    block: {
      2: [[0], [[0, 2, 36]]], 3: [[0], [[0, 3, 36]]], 5: [[0], [[0, 5, 36]]], 6: [[0], [[0, 6, 36]]],
    },
    pulse: {
      2: [[0, 1], [[0, 2, 36]]],
      3: [[0, 1, 2], [[0, 3, 36]]],
      5: [[0, 1, 2, 3, 4], [[0, 3, 36], [3, 2, 36]]],
      6: [[0, 1, 2, 3, 4, 5], [[0, 3, 36], [3, 3, 36]]],
    },
    ballad: {
      2: [[0, 1.5], [[0, 1, 36], [1, 1, 43]]],
      3: [[0, 1.5, 2], [[0, 1, 36], [1, 1, 43], [2, 1, 48]]],
      5: [[0, 1.5, 2, 3, 4.5], [[0, 1, 36], [1, 1, 43], [2, 1, 48], [3, 1, 36], [4, 1, 43]]],
      6: [[0, 1.5, 2, 3, 4.5, 5], [[0, 1, 36], [1, 1, 43], [2, 1, 48], [3, 1, 36], [4, 1, 43], [5, 1, 48]]],
    },
    eighths: {
      2: [[0, 0.5, 1, 1.5], [[0, 2, 36]]],
      3: [[0, 0.5, 1, 1.5, 2, 2.5], [[0, 3, 36]]],
      5: [[0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4, 4.5], [[0, 3, 36], [3, 2, 36]]],
      6: [[0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4, 4.5, 5, 5.5], [[0, 3, 36], [3, 3, 36]]],
    },
  };
  for (const [pattern, byBeats] of Object.entries(table)) {
    for (const [beats, [rhOnsets, lh]] of Object.entries(byBeats)) {
      const bpb = Number(beats);
      const comp = compileSong(chart([{ name: 'A', bars: ['C', 'C'] }], { beats: bpb }), version({ pattern }));
      const bar1 = (ev) => ev.filter((e) => e.beat < bpb);
      const name = `${pattern} in ${bpb}`;
      assert.deepEqual(bar1(comp.events.treble).map((e) => e.beat), rhOnsets, name);
      assert.deepEqual(bar1(comp.events.bass).map((e) => [e.beat, e.dur, ...e.notes]), lh, name);
      for (const hand of ['treble', 'bass']) {
        const ev = bar1(comp.events[hand]);
        const end = ev.reduce((t, e) => (Math.abs(e.beat - t) < 1e-9 ? e.beat + e.dur : t), 0);
        assert.equal(end, bpb, `${name}: the ${hand} sounds to the bar's end without a gap`);
      }
    }
  }
  // a shorter chord keeps the first slots of the bar's form: G for two beats after C for three, in 5
  const split = compileSong(chart([{ name: 'A', bars: ['C:3 G:2'] }], { beats: 5 }), version({ pattern: 'ballad' }));
  assert.deepEqual(at(split.events.bass), [[0, 1, 36], [1, 1, 43], [2, 1, 48], [3, 1, 43], [4, 1, 50]]);
});

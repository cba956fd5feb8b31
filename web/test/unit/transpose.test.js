import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  transposeChart, moveBar, moveSymbol, keyChoices, noteNameIn, signatureText, chartKeyLabel, writtenChart,
} from '../../src/songs/transpose.js';
import { compileSong } from '../../src/songs/compile.js';
import { chordFingering, rootPosition } from '../../src/songs/chords.js';
import { ALL_KEYS, KEYS, parseName, scaleOf } from '../../src/core/theory.js';
import { SONGS } from '../../src/songs/charts.js';

// Every kind of symbol a chart may hold, written in C: triads, sevenths (also in
// their other spellings), sus and add, sixths and ninths, slash chords, roots
// outside the key on black keys, a "%" and a borrowed section.
const ALL_KINDS = {
  id: 'kinds', title: 'Kinds', artist: 'Testers', key: 'C', bpm: 90, beats: 4,
  sections: [
    { name: 'A', bars: ['C Dm7 Em F', 'G7 Am Bdim:1 Caug:3', 'Cmaj7/E Fmaj9 G9 Am9', 'Bm7b5 C#dim7 D/F# Dm6'] },
    { name: 'B', bars: ['Csus Fsus2 G7sus C2', 'Cadd9:2 F6:2', 'Bb Eb/G Ab:1 F#m7b5:3', '%', 'G/B C/G F/C  CM7', 'A-7 Bø E+ G°7'] },
    { name: 'C', like: 'A' },
  ],
  versions: {
    block: { name: 'Block', pattern: 'block', simplify: 0, voicing: 'root', tempo: 100 },
    pulse: { name: 'Pulse', pattern: 'pulse', simplify: 1, voicing: 'root', tempo: 100 },
    ballad: { name: 'Ballad', pattern: 'ballad', simplify: 0, voicing: 'lead', tempo: 100 },
    eighths: { name: 'Eighths', pattern: 'eighths', simplify: 2, voicing: 'lead', tempo: 100 },
  },
};

// The same chart as if its author had written it in `key`: no memory of C.
function writtenIn(chart, key) {
  const { origin, ...rest } = transposeChart(chart, key);
  return { ...rest, keyName: chart.keyName };
}

const mod12 = (n) => ((n % 12) + 12) % 12;
const compileAll = (chart) => Object.values(chart.versions).map((v) => compileSong(chart, v));

test('moving a symbol: root and slash bass by the interval, spelled as the new key spells them', () => {
  // from, to, symbol written, symbol moved
  const table = [
    ['C', 'Eb', 'Bb', 'Db'], ['C', 'Eb', 'F#m7b5', 'Am7b5'], ['C', 'Eb', 'C/E', 'Eb/G'], ['C', 'Eb', 'D/F#', 'F/A'],
    ['C', 'Eb', 'G7sus', 'Bb7sus'], ['C', 'Eb', 'Bdim', 'Ddim'], ['C', 'Eb', 'Am', 'Cm'],
    ['C', 'E', 'Bb', 'D'], ['C', 'E', 'Eb/G', 'G/B'], ['C', 'E', 'Am', 'C#m'], ['C', 'E', 'Bm7b5', 'D#m7b5'],
    ['C', 'D', 'Bb', 'C'], ['C', 'D', 'F#m7b5', 'G#m7b5'], ['C', 'D', 'C#dim7', 'D#dim7'],
    // black keys outside the new key: sharps in the sharp keys, flats in the flat ones
    ['C', 'F', 'C#dim7', 'Gbdim7'], ['C', 'F', 'B', 'E'], ['C', 'Db', 'E', 'F'], ['C', 'Db', 'F#m7b5', 'Gm7b5'],
    // E♯ and C♭ only as degrees of F♯ and G♭ major
    ['C', 'F#', 'Bdim', 'E#dim'], ['C', 'F#', 'F', 'B'], ['C', 'F#', 'Bb', 'E'], ['C', 'F#', 'Ab', 'D'],
    ['C', 'Gb', 'F', 'Cb'], ['C', 'Gb', 'E', 'Bb'], ['C', 'Gb', 'D/F#', 'Ab/C'], ['C', 'Gb', 'Fmaj7/A', 'Cbmaj7/Eb'],
    ['Eb', 'A', 'Ab/C', 'D/F#'], ['F#', 'C', 'E#dim', 'Bdim'], ['Gb', 'C', 'Cb', 'F'],
    // the suffix as written, whatever its spelling
    ['C', 'G', 'Csus', 'Gsus'], ['C', 'G', 'C2', 'G2'], ['C', 'G', 'Bø7', 'F#ø7'], ['C', 'G', 'E+', 'B+'], ['C', 'G', 'A-7', 'E-7'],
    // what does not parse is left for the compiler to name
    ['C', 'G', 'H7', 'H7'], ['C', 'G', 'C/E7', 'C/E7'], ['C', 'G', 'Cmaj13', 'Gmaj13'],
  ];
  for (const [from, to, sym, want] of table) {
    const semis = mod12(parseName(to).pc - parseName(from).pc);
    assert.equal(moveSymbol(sym, semis, to), want, `${sym} from ${from} to ${to}`);
  }
  // a bar keeps its lengths, its spacing and its "%"
  assert.equal(moveBar('C/E:2  Bb\t Am:1.5', 3, 'Eb'), 'Eb/G:2  Db\t Cm:1.5');
  assert.equal(moveBar(' % ', 3, 'Eb'), ' % ');
  assert.equal(moveBar(':2 C', 3, 'Eb'), ':2 Eb');
});

test('every key to every key: chords moved whole, spelled in the new key, voiced in the voicing ranges, and back exactly', () => {
  for (const from of ALL_KEYS) {
    const written = writtenIn(ALL_KINDS, from);
    const before = compileAll(written);
    for (const to of ALL_KEYS) {
      const label = from + ' → ' + to;
      const semis = mod12(parseName(to).pc - parseName(from).pc);
      const moved = transposeChart(written, to);
      assert.equal(moved.key, to, label);
      if (to === from) assert.equal(moved, written, label + ': its own key is the chart as written');
      const scale = new Map(scaleOf(to).map((d) => [d.pc, d.letter + (d.acc > 0 ? '#' : d.acc < 0 ? 'b' : '')]));
      const after = compileAll(moved);
      after.forEach((comp, k) => {
        const was = before[k];
        const vlabel = label + ', ' + comp.v.name;
        assert.equal(comp.song.key, to, vlabel);
        assert.equal(comp.chords.length, was.chords.length, vlabel);
        comp.chords.forEach((c, i) => {
          const w = was.chords[i];
          const at = vlabel + ', chord ' + i + ' ' + w.display + ' → ' + c.display;
          assert.deepEqual([c.beat, c.dur, c.bar, c.section, c.type], [w.beat, w.dur, w.bar, w.section, w.type], at);
          assert.deepEqual([c.rootPc, c.bassPc], [mod12(w.rootPc + semis), mod12(w.bassPc + semis)], at);
          assert.deepEqual(c.pcs, w.pcs.map((pc) => mod12(pc + semis)), at);
          for (const [name, pc] of [[c.rootName, c.rootPc], [c.bassName, c.bassPc]]) {
            if (name == null || to === from) continue; // in its own key the chart keeps its author's spelling
            if (scale.has(pc)) assert.equal(name, scale.get(pc), at + ': a degree of the key as the key spells it');
            else if (name.length === 2) assert.equal(name[1], KEYS[to] >= 0 ? '#' : 'b', at + ': the side of the key');
          }
        });
        // registers and fingering recomputed by the voicing rules
        const lead = comp.v.voicing === 'lead';
        for (const ev of comp.events.treble) {
          const at = vlabel + ', beat ' + ev.beat + ' ' + ev.chord.display + ' ' + ev.notes;
          const lo = ev.notes[0];
          const hi = ev.notes[ev.notes.length - 1];
          assert.ok(lo >= 60 && hi <= 85, at);
          assert.ok(ev.notes.every((n) => ev.chord.pcs.includes(n % 12)), at);
          if (ev.notes.length !== rootPosition(ev.chord).length) continue; // one hand's part of a broken chord
          const root = String(ev.notes) === String(rootPosition(ev.chord));
          if (lead) assert.ok(lo <= 71 && (hi <= 81 || root), at + ': a voice-led chord from the octave above middle C, up to A5');
          else assert.ok(root, at + ': root position');
          assert.deepEqual(ev.finger, chordFingering(ev.notes), at);
        }
        for (const ev of comp.events.bass) assert.ok(ev.notes[0] >= 36 && ev.notes[0] <= 59, vlabel + ' bass ' + ev.notes[0]);
        assert.deepEqual(comp.hits.map((h) => h.beat), was.hits.map((h) => h.beat), vlabel);
      });
      // back to the key it was written in: the written record, so its compilation exactly
      // (compared whole for one key away from each, as a whole comparison takes a while)
      const back = transposeChart(moved, from);
      assert.equal(back, written, label + ' and back');
      if (to === ALL_KEYS[(ALL_KEYS.indexOf(from) + 6) % ALL_KEYS.length]) assert.deepEqual(compileAll(back), before, label + ' and back');
    }
  }
});

test('the spelling rule undoes itself on a chart whose chords stand on degrees of its key', () => {
  const diatonic = { ...ALL_KINDS, sections: [{ name: 'A', bars: ['C Dm7 Em/G F', 'G7sus Am Bm7b5:1 C/E:3', '% F/A'] }] };
  for (const from of ALL_KEYS) {
    const written = writtenIn(diatonic, from);
    for (const to of ALL_KEYS) {
      const there = writtenIn(written, to);
      assert.deepEqual(writtenIn(there, from).sections, written.sections, from + ' → ' + to + ' → ' + from);
    }
  }
});

test('moving never changes the written chart; a moved chart is frozen, made once per key, and keeps id and versions', () => {
  const chart = structuredClone(ALL_KINDS);
  const copy = structuredClone(chart);
  const moved = transposeChart(chart, 'Eb');
  assert.deepEqual(chart, copy);
  assert.equal(Object.isFrozen(chart), false);
  assert.ok(Object.isFrozen(moved) && Object.isFrozen(moved.sections) && Object.isFrozen(moved.sections[0].bars));
  assert.equal(transposeChart(chart, 'Eb'), moved);
  assert.equal(transposeChart(moved, 'Eb'), moved);
  assert.equal(transposeChart(transposeChart(chart, 'A'), 'Eb'), moved, 'moved from the written chart, not from a respelling');
  assert.equal(writtenChart(moved), chart);
  assert.equal(moved.id, chart.id);
  assert.equal(moved.versions, chart.versions);
  assert.deepEqual(moved.sections[2], { name: 'C', like: 'A' });
  assert.equal(transposeChart(chart, 'H'), chart, 'a name that is not a key leaves the chart as written');
});

test('key choices keep the chart\'s mode; a moved chart names its key and the one it was written in', () => {
  const major = keyChoices(ALL_KINDS);
  assert.deepEqual(major.map((k) => k.label), [
    'C major', 'D♭ major', 'D major', 'E♭ major', 'E major', 'F major', 'F♯ major', 'G♭ major', 'G major', 'A♭ major',
    'A major', 'B♭ major', 'B major']);
  assert.deepEqual(major.filter((k) => k.own).map((k) => k.key), ['C']);
  const weir = SONGS[0];
  const minor = keyChoices(weir);
  assert.deepEqual(minor.map((k) => [k.label, k.key]), [
    ['C minor', 'Eb'], ['C♯ minor', 'E'], ['D minor', 'F'], ['D♯ minor', 'F#'], ['E♭ minor', 'Gb'], ['E minor', 'G'],
    ['F minor', 'Ab'], ['F♯ minor', 'A'], ['G minor', 'Bb'], ['G♯ minor', 'B'], ['A minor', 'C'], ['B♭ minor', 'Db'],
    ['B minor', 'D']]);
  assert.deepEqual(keyChoices(transposeChart(weir, 'Eb')), minor, 'the choices of a moved chart are its written chart\'s');
  // a player's minor chart names its key "A minor": still a minor chart
  assert.equal(keyChoices({ ...ALL_KINDS, keyName: 'E minor', key: 'G' })[0].label, 'C minor');

  const cases = [
    [weir, 'Eb', 'C minor, moved from A minor', 'C minor', 'three flats'],
    [weir, 'A', 'F♯ minor, moved from A minor', 'F♯ minor', 'three sharps'],
    [ALL_KINDS, 'Eb', 'E♭ major, moved from C major', 'E♭ major', 'three flats'],
    [ALL_KINDS, 'G', 'G major, moved from C major', 'G major', 'one sharp'],
    [ALL_KINDS, 'Gb', 'G♭ major, moved from C major', 'G♭ major', 'six flats'],
  ];
  for (const [chart, key, keyName, label, sig] of cases) {
    const moved = transposeChart(chart, key);
    assert.deepEqual([moved.keyName, chartKeyLabel(moved), signatureText(key)], [keyName, label, sig], chart.id + ' in ' + key);
  }
  assert.equal(signatureText('C'), 'no sharps or flats');
  // the built-in chart in C minor: the intro's Am and F become Cm and A♭
  assert.deepEqual(transposeChart(weir, 'Eb').sections[0].bars, ['Cm', 'Ab']);
  assert.equal(noteNameIn(8, 'Eb'), 'Ab');
});

test('every built-in chart moves to every key of its mode, compiles in every version, and comes back exactly', () => {
  for (const song of SONGS) {
    const own = Object.fromEntries(Object.entries(song.versions).map(([vid, v]) => [vid, JSON.stringify(compileSong(song, v).hits)]));
    for (const { key } of keyChoices(song)) {
      const moved = transposeChart(song, key);
      const back = transposeChart(moved, song.key);
      for (const [vid, v] of Object.entries(song.versions)) {
        assert.ok(compileSong(moved, v).hits.length > 0, `${song.id} ${vid} in ${key}`);
        assert.equal(JSON.stringify(compileSong(back, v).hits), own[vid], `${song.id} ${vid} back from ${key}`);
      }
    }
  }
});

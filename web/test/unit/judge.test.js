// The judge for written pieces: exact pitches, folded into the keyboard, aimed by pitch in dense music.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  noteRule, CHART_RULE, aimNote, pitchFit, judgeHit, hitPlayed, foldInto, partialWhy, songTerms,
} from '../../src/songs/hitjudge.js';

const RULE = noteRule(true, [36, 84]); // 49 keys, C2 to C6
const BPM = 120;
const W = 300 * BPM / 60000; // the attempt window: 300 ms in beats
const beats = (ms) => ms * BPM / 60000;

/** Hits from [beat, right-hand notes, left-hand notes, held { rh, lh }]. */
const piece = (list) => list.map(([beat, rhMidi, lhMidi = [], held = {}], i) => ({
  i, beat, rhMidi, lhMidi, rh: rhMidi.map((n) => n % 12), lh: lhMidi.map((n) => n % 12),
  held: { rh: held.rh || [], lh: held.lh || [] }, chord: null, res: null, notes: [],
}));

/** Plays notes [midi, ms] as the play-along does: each aims, by pitch, at an open hit, and joins its notes. */
function play(hits, notes, split = 60) {
  const aimed = [];
  for (const [n, ms] of notes) {
    const note = { n, pc: n % 12, lh: n < split, off: 0 };
    const pos = beats(ms);
    const aim = aimNote(hits, 0, pos, W, null, (h) => pitchFit(h, note, RULE));
    if (aim) {
      note.off = (pos - aim.at) * 60000 / BPM;
      aim.hit.notes.push(note);
    }
    aimed.push(aim ? aim.hit.i : null);
  }
  return aimed;
}

const C4 = 60; const D4 = 62; const E4 = 64; const F4 = 65; const G4 = 67; const A4 = 69;

test('a dense run, 60 ms a note: each note counts for its own hit, early or late by up to half the distance and more', () => {
  const cases = [
    // [the run, ms each note is played off its hit]
    [[C4, D4, E4, F4, G4, A4], [25, -20, 28, -25, 10, 29]],
    [[C4, D4, E4, F4, G4, A4], [45, 50, 55, 45, 50, 40]], // a player late by most of the distance
    [[C4, C4, C4, C4], [25, 25, 25, 25]], // one key again and again: each the nearest hit not yet struck
    [[C4, C4, C4, C4], [-20, -25, 0, 20]],
  ];
  for (const [run, offs] of cases) {
    const hits = piece(run.map((n, i) => [beats(60 * i), [n]]));
    const aimed = play(hits, run.map((n, i) => [n, 60 * i + offs[i]]));
    const name = run.join(' ') + ' @ ' + offs.join(' ');
    assert.deepEqual(aimed, run.map((_, i) => i), name);
    assert.deepEqual(hits.map((h) => judgeHit(h, RULE).r), offs.map((o) => (Math.abs(o) <= 50 ? 'perfect' : 'good')), name);
  }
});

test('a note aims at the nearest open hit that holds its pitch; a note no hit holds goes to the nearest, as wrong', () => {
  const hits = piece([[0, [C4]], [beats(125), [E4]], [beats(250), [C4]]]);
  // [note, ms, hit it aims at]
  const cases = [
    [E4, 20, 1], // nearer to the C, but the E is what the next hit holds (105 ms early)
    [C4, 10, 0],
    [C4, 60, 2], // the first C has had its C: the next one's, though early
    [F4, 40, 0], // held by none: the nearest
  ];
  for (const [n, ms, want] of cases) assert.equal(play(hits, [[n, ms]])[0], want, n + ' at ' + ms + ' ms');
  assert.deepEqual(hits.map((h) => judgeHit(h, RULE).r), ['partial', 'good', 'early']);
  assert.equal(partialWhy(hits[0], judgeHit(hits[0], RULE), songTerms(RULE)), '1 wrong note');
  // a judged hit takes no more notes
  hits[1].res = judgeHit(hits[1], RULE);
  assert.equal(play(hits, [[E4, 110]])[0], 0, 'the E goes to the open hit nearest, as wrong');
});

test('a rolled chord whose notes come within the window counts as one hit', () => {
  const cases = [
    // [ms of the four notes from low to high, rating]
    [[0, 40, 80, 120], 'good'],
    [[-60, -20, 20, 60], 'perfect'],
    [[0, 100, 200, 280], 'late'],
  ];
  for (const [times, rating] of cases) {
    const hits = piece([[0, [E4, G4, 72], [48]], [beats(250), [74]]]);
    const aimed = play(hits, [[48, times[0]], [E4, times[1]], [G4, times[2]], [72, times[3]], [74, 260]]);
    assert.deepEqual(aimed, [0, 0, 0, 0, 1], times.join(' '));
    assert.equal(judgeHit(hits[0], RULE).r, rating, times.join(' '));
  }
});

test('notes still held from an earlier hit need not be struck again, and striking them again is no fault', () => {
  const hit = () => piece([[0, [72], [], { lh: [48, 55] }]]);
  // [notes played, rating, wrong]
  const cases = [
    [[72], 'perfect', 0],
    [[72, 48], 'perfect', 0],
    [[72, 55, 48], 'perfect', 0],
    [[72, 50], 'partial', 1],
    [[48], 'miss', 0],
  ];
  for (const [notes, rating, wrong] of cases) {
    const hits = hit();
    play(hits, notes.map((n) => [n, 0]));
    const res = judgeHit(hits[0], RULE);
    assert.deepEqual([res.r, res.wrong], [rating, wrong], notes.join(' '));
  }
  assert.equal(hitPlayed(piece([[0, [72], [], { lh: [48] }]])[0], RULE), false, 'nothing struck yet');
});

test('a note beyond the keyboard counts in its nearest octave on it, or as written; another octave is wrong', () => {
  assert.deepEqual([foldInto(96, 36, 84), foldInto(24, 36, 84), foldInto(21, 36, 84), foldInto(60, 36, 84), foldInto(108, 48, 72)],
    [84, 36, 45, 60, 72]);
  // the written C7 and C1 on a 49-key keyboard; [notes played, rating]
  const cases = [
    [[84, 36], 'perfect'],
    [[96, 24], 'perfect'],
    [[84, 24], 'perfect'],
    [[72, 48], 'miss'],
    [[84], 'partial'],
  ];
  for (const [notes, rating] of cases) {
    const hits = piece([[0, [96], [24]]]);
    play(hits, notes.map((n) => [n, 0]));
    assert.equal(judgeHit(hits[0], RULE).r, rating, notes.join(' '));
  }
  assert.equal(noteRule(true, [21, 108]).keyOf(96), 96, 'on 88 keys it is played where it is written');
});

test('a piece\'s hands are told by pitch, not by the split point; a chart keeps its rules', () => {
  const hits = piece([[0, [G4], [C4]]]);
  play(hits, [[G4, 0], [C4, 0]], 48); // the left hand's C4 above a split at C3
  assert.equal(judgeHit(hits[0], RULE).r, 'perfect');
  const missing = piece([[0, [G4], [C4, E4]]]);
  play(missing, [[G4, 0], [C4, 0]]);
  assert.equal(partialWhy(missing[0], judgeHit(missing[0], RULE), songTerms(RULE)), 'left hand missing E4');
  // a chart: pitch classes in any octave, the hand by the split point
  assert.equal(noteRule(false, [36, 84]), CHART_RULE);
  const chart = { beat: 0, rh: [0, 4, 7], lh: [0], rhMidi: [60, 64, 67], lhMidi: [36], all: new Set([0, 4, 7]), chord: { pcs: [0, 4, 7] }, notes: [] };
  const note = (n, lh) => ({ n, pc: n % 12, lh, off: 0 });
  assert.equal(judgeHit({ ...chart, notes: [note(72, false), note(76, false), note(79, false), note(48, true)] }).r, 'perfect');
  assert.equal(judgeHit({ ...chart, notes: [note(72, false), note(76, false), note(79, false), note(60, false)] }).r, 'partial');
});

// One hand at a time: which hits a hand is judged on, the guide playing the other hand, one-hand records and bests,
// wait mode and the dimmed staff, on the page clock in a browser.
import { test, beforeEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, installStorage, PAGE_IDS } from './fake-dom.js';
import { songFixture, installClock, installFrames, songDriver, levelOf, SONG_IDS } from './song-fixture.js';

const els = installDom([...PAGE_IDS, ...SONG_IDS, 'songWait', 'songSpeedUp', 'songTempoBack', 'songHands']);
const stored = installStorage();
const clock = installClock();
installFrames();
const { S, clearStored } = await import('../../src/core/state.js');
const songs = await import('../../src/playalong/songs.js');
const { SONG, GUIDE, songPlay, songStop, songNote, songPromptHtml, setHands } = songs;
songs.bindSongControls();
const { judgeHit } = await import('../../src/songs/hitjudge.js');
const hands = await import('../../src/songs/hands.js');
const { asksHand, handHit, handHits, armedResult, bestKey, handBestsText, guidePart, nextHitFor, indexFrom } = hands;
const { guideTimeOf, guideVelocity, dueGuideNotes, scheduleGuide } = await import('../../src/songs/guide.js');
const { passClean } = await import('../../src/songs/tempoRamp.js');
const { sessionSummary } = await import('../../src/practice/stats.js');
const { pageMarks, INK } = await import('../../src/score/scoreMarks.js');
const { layoutSong } = await import('../../src/score/scoreLayout.js');

const { useSong, runTo, timeOf } = await songDriver(els, clock);
const LEVEL = 's:fx:block';

// Every bar of C: the right hand on beats 1 and 3, the bass on beats 1 and 2. So each bar has a hit
// for both hands (beat 0), one for the left hand only (beat 1) and one for the right hand only (beat 2).
const splitSong = (bars = 8) => songFixture({ bars: Array(bars).fill('C'), rhAt: [0, 2], lhAt: [0, 1] });
const rhNotes = (h) => h.rhMidi;
const press = (notes, t = clock.t) => { for (const n of notes) songNote(n, true, t); };
const release = (notes) => { for (const n of notes) songNote(n, false); };

/** Plays the hits of a hand on their beats, each key let go a moment later; `skip(h)` leaves a hit out. */
function playHand(comp, hand, skip = () => false) {
  for (const h of comp.hits) {
    const seen = handHit(h, hand);
    if (!seen || skip(h)) continue;
    const notes = [...seen.rhMidi, ...seen.lhMidi];
    runTo(timeOf(h.beat));
    press(notes, timeOf(h.beat));
    runTo(timeOf(h.beat) + 100);
    release(notes);
  }
}

beforeEach(() => { clock.t = 10000; stored.clear(); mock.restoreAll(); });

test('which hits ask for a hand, and the hit each hand is judged on', () => {
  const C = { display: 'C', pcs: [0, 4, 7], bassPc: 0, bar: 1 };
  const hit = (rh, lh) => ({
    beat: 0, rh, rhMidi: rh.map((pc) => 60 + pc), lh, lhMidi: lh.map((pc) => 36 + pc), chord: C, notes: [], i: 0,
    all: new Set([...rh, ...lh]),
  });
  const PATTERNS = { right: hit([0, 4, 7], []), left: hit([], [0]), both: hit([0, 4, 7], [0]), none: hit([], []) };
  const cases = [
    // [pattern, hand, asks, judged on: [rh, lh] or null]
    ['right', 'both', true, [[0, 4, 7], []]],
    ['right', 'right', true, [[0, 4, 7], []]],
    ['right', 'left', false, null],
    ['left', 'both', true, [[], [0]]],
    ['left', 'right', false, null],
    ['left', 'left', true, [[], [0]]],
    ['both', 'both', true, [[0, 4, 7], [0]]],
    ['both', 'right', true, [[0, 4, 7], []]],
    ['both', 'left', true, [[], [0]]],
    ['none', 'right', false, null],
    ['none', 'left', false, null],
  ];
  for (const [pattern, hand, asks, judged] of cases) {
    const h = PATTERNS[pattern];
    const name = pattern + ' / ' + hand;
    assert.equal(asksHand(h, hand), asks, name);
    assert.deepEqual(armedResult(h, hand), asks ? null : { r: 'other' }, name);
    const seen = handHit(h, hand);
    if (!judged) {
      assert.equal(seen, null, name);
      continue;
    }
    assert.deepEqual([seen.rh, seen.lh], judged, name);
    assert.deepEqual(seen.all, new Set([...judged[0], ...judged[1]]), name);
    assert.equal(seen.notes, h.notes, name + ': the notes aimed at the hit are the ones judged');
  }
  assert.equal(handHit(PATTERNS.both, 'both'), PATTERNS.both);
});

test('one hand judged: the split point still tells the hands apart, wrong notes still count', () => {
  const C = { display: 'C', pcs: [0, 4, 7], bassPc: 0, bar: 1 };
  const h = { beat: 0, rh: [0, 4, 7], rhMidi: [60, 64, 67], lh: [0], lhMidi: [36], chord: C, all: new Set([0, 4, 7]), i: 0 };
  const note = (n, lh) => ({ n, pc: n % 12, lh, off: 0 });
  const cases = [
    // [hand, notes (midi, below the split), rating, why]
    ['right', [[60, false], [64, false], [67, false]], 'perfect', 'the right hand alone is the whole hit'],
    ['right', [[60, false], [64, false], [67, false], [36, true]], 'perfect', 'a chord tone from the left is no fault'],
    ['right', [[60, false], [52, true], [67, false]], 'partial', 'E played below the split is the left hand\'s'],
    ['right', [[60, false], [64, false], [67, false], [62, false]], 'partial', 'a wrong note'],
    ['right', [[36, true]], 'partial', 'only the bass: the right hand is missing'],
    ['right', [], 'miss', 'nothing'],
    ['left', [[36, true]], 'perfect', 'the bass alone is the whole hit'],
    ['left', [[48, false]], 'partial', 'the bass played above the split is the right hand\'s'],
    ['left', [[60, false], [64, false], [67, false]], 'partial', 'the chord without the bass'],
    ['left', [[36, true], [37, true]], 'partial', 'a wrong note'],
  ];
  for (const [hand, played, rating, why] of cases) {
    const res = judgeHit({ ...handHit(h, hand), notes: played.map(([n, lh]) => note(n, lh)) });
    assert.equal(res.r, rating, hand + ': ' + why);
  }
  // C/B: the bass's B is no tone of the chord, yet the right hand's player who plays it plays no wrong note
  const slash = { ...h, lh: [11], lhMidi: [35], all: new Set([0, 4, 7, 11]) };
  const withBass = [note(60, false), note(64, false), note(67, false), note(35, true)];
  assert.equal(judgeHit({ ...handHit(slash, 'right'), notes: withBass }).r, 'perfect');
  assert.equal(judgeHit({ ...handHit(slash, 'right'), notes: [...withBass, note(34, true)] }).wrong, 1, 'a B♭ is');
});

test('a hand\'s hits: the same records in order, found from the song\'s next hit; a loop pass is clean on them alone', () => {
  const comp = splitSong(2);
  const right = handHits(comp.hits, 'right');
  assert.deepEqual(right.map((h) => h.beat), [0, 2, 4, 6]);
  assert.equal(right[1], comp.hits[2]);
  assert.equal(handHits(comp.hits, 'right'), right, 'made once');
  assert.equal(handHits(comp.hits, 'both'), comp.hits);
  assert.deepEqual(handHits(comp.hits, 'left').map((h) => h.beat), [0, 1, 4, 5]);
  assert.deepEqual([0, 1, 2, 3, 6].map((next) => indexFrom(right, next)), [0, 1, 1, 2, 4]);
  assert.equal(nextHitFor(comp.hits, 1, 'right'), comp.hits[2]);
  assert.equal(nextHitFor(comp.hits, 1, 'left'), comp.hits[1]);
  assert.equal(nextHitFor(comp.hits, 6, 'right'), null);
  // a right-hand pass: every right-hand hit full, the left-hand ones left to the guide
  for (const h of comp.hits) h.res = armedResult(h, 'right') || { r: 'perfect' };
  assert.equal(passClean(handHits(comp.hits, 'right'), 0, 8), true);
  assert.equal(passClean(comp.hits, 0, 8), false, 'on every hit it would never be clean');
  assert.deepEqual(guidePart(false, 'right'), 'left');
  assert.deepEqual([guidePart(true, 'right'), guidePart(false, 'both'), guidePart(true, 'both')], ['both', null, 'both']);
});

test('a right-hand run: the left hand\'s hits are neither right nor missed, wrong notes are named, the record says which hand', () => {
  const comp = useSong(splitSong(), { hands: 'right' });
  S.level = levelOf(comp);
  S.songBest[LEVEL] = 0.5;
  assert.deepEqual(comp.hits.slice(0, 3).map((h) => h.res), [null, { r: 'other' }, null], 'armed for the right hand');
  songPlay();
  runTo(timeOf(0));
  press(rhNotes(comp.hits[0]), timeOf(0));
  release(rhNotes(comp.hits[0]));
  // a D at beat 1 (the left hand's): no right-hand hit is near, so it is named as a stray
  runTo(timeOf(1));
  press([62], timeOf(1));
  assert.equal(els.feedback.textContent, 'D isn\'t in C.');
  release([62]);
  playHand(comp, 'right', (h) => h.beat <= 2); // on from bar 1's beat 3, which is left out
  runTo(timeOf(comp.total + 1.5));
  assert.equal(SONG.running, false);
  assert.deepEqual(comp.hits.filter((h) => h.beat % 4 === 1).map((h) => h.res.r), Array(8).fill('other'));
  assert.equal(comp.hits[2].res.r, 'miss');
  assert.equal(S.session.songRuns.length, 1);
  const rec = S.session.songRuns[0];
  assert.deepEqual([rec.hand, rec.scored, rec.full, rec.level], ['right', 16, 15, LEVEL]);
  assert.match(els.feedback.textContent, /^Run finished \(right hand\): 15 of 16 hits right \(94%\)/);
  const line = sessionSummary().rows[0][1];
  assert.match(line, /^Fixture Song · Block \(right hand\) @ 100% · 94% of 16 hits right/);
  assert.deepEqual(sessionSummary().record.runs, [], 'a one-hand run is no point of the level\'s trend');
  // the hands' bests are kept apart: the level's best (both hands) stays
  assert.equal(S.songBest[LEVEL], 0.5);
  assert.equal(S.songBest[LEVEL + '#right'], 15 / 16);
  assert.deepEqual(JSON.parse(stored.get('kvt.songs')), { [LEVEL]: 0.5, [LEVEL + '#right']: 15 / 16 });
  assert.equal(els.masteryText.textContent, 'Best run: 50% of hits right · right hand 94%');
});

test('each hand keeps its own best; a both-hands run still sets the level\'s, and old records read as both hands', () => {
  const comp = useSong(splitSong(), { hands: 'left' });
  S.level = levelOf(comp);
  clearStored('songs'); // the bests this test starts from, in memory and stored alike
  S.songBest = { [LEVEL]: 0.5, [LEVEL + '#right']: 0.9 };
  songPlay();
  playHand(comp, 'left');
  runTo(timeOf(comp.total + 1.5));
  assert.deepEqual(S.songBest, { [LEVEL]: 0.5, [LEVEL + '#right']: 0.9, [LEVEL + '#left']: 1 });
  assert.equal(els.masteryText.textContent, 'Best run: 50% of hits right · right hand 90% · left hand 100%');
  // a worse right-hand run keeps the right hand's best
  setHands('right');
  assert.equal(els.songHands.value, 'right');
  songPlay();
  playHand(comp, 'right', (h) => h.beat < 12);
  runTo(timeOf(comp.total + 1.5));
  assert.equal(S.songBest[LEVEL + '#right'], 0.9);
  // both hands: the record carries no hand, and it is the level's best that moves
  setHands('both');
  songPlay();
  playHand(comp, 'both');
  runTo(timeOf(comp.total + 1.5));
  const last = S.session.songRuns.at(-1);
  assert.equal('hand' in last, false);
  assert.equal(S.songBest[LEVEL], 1);
  assert.match(sessionSummary().rows.filter((r) => r[0] === 'Play-along').at(-1)[1], /^Fixture Song · Block @ 100% · 100% of 24 hits right/);
  assert.equal(handBestsText({ [LEVEL]: 1 }, LEVEL, String), '', 'no hand bests, nothing to add');
  assert.equal(bestKey(LEVEL, 'both'), LEVEL);
});

test('changing the hand during a run ends it as recorded and arms the hits again for the new hand', () => {
  const comp = useSong(splitSong(), { hands: 'both' });
  songPlay();
  playHand(comp, 'both', (h) => h.beat >= 8);
  runTo(timeOf(9));
  els.songHands.value = 'left';
  els.songHands.dispatchEvent({ type: 'change' });
  assert.equal(S.song.hands, 'left');
  assert.deepEqual(JSON.parse(stored.get('kvt.song')).hands, 'left', 'stored with the card\'s other choices');
  assert.equal(SONG.running, false);
  assert.equal(S.session.songRuns.length, 1);
  assert.equal('hand' in S.session.songRuns[0], false, 'the run so far was played with both hands');
  assert.deepEqual(comp.hits.slice(0, 3).map((h) => h.res), [null, null, { r: 'other' }]);
  assert.match(els.feedback.textContent, /^You play the left hand; the right hand is played for you · the run so far is recorded\.$/);
  setHands('nonsense');
  assert.equal(S.song.hands, 'both', 'anything unknown is both hands');
});

test('the guide plays the other hand at its beats, with the guide\'s velocity; with the guide part on, both hands', () => {
  const comp = useSong(splitSong(2), { hands: 'right', guide: false, guideVol: 60, guideDuck: true });
  songPlay();
  GUIDE.velEma = 60; // the player's strength lowers the guide as it does any guide part
  const batch = [];
  for (clock.t = timeOf(0) - 250; clock.t < timeOf(6); clock.t += 16) batch.push(...dueGuideNotes(clock.t));
  assert.equal(guideVelocity(), 41);
  const ons = batch.filter((e) => e.on);
  assert.deepEqual(ons.map((e) => [e.n, e.v, e.ch]), Array(4).fill([36, 41, 2]), 'the bass only');
  assert.deepEqual(ons.map((e) => Math.round(e.t)), [0, 1, 4, 5].map((b) => Math.round(guideTimeOf(b))));
  const offs = batch.filter((e) => !e.on);
  assert.ok(Math.abs(offs[0].t - ons[0].t - 60000 / 65 * 0.9) < 1e-6, 'held for 90 % of its length');
  // in a browser the synth sounds it from timers
  songStop();
  useSong(comp, { hands: 'right', guide: false });
  songPlay();
  clock.t = timeOf(0) - 250;
  scheduleGuide(0, clock.t);
  assert.equal(GUIDE.timers.length, 2, 'one bass note on and off');
  songStop();
  assert.equal(GUIDE.timers.length, 0, 'the stop cancels it');
  // with the guide part on, it plays both hands as it always has
  useSong(comp, { hands: 'left', guide: true, guideVol: 60, guideDuck: false });
  songPlay();
  clock.t = timeOf(0) - 250;
  assert.deepEqual(dueGuideNotes(clock.t).filter((e) => e.on).map((e) => e.n), [60, 64, 67, 36]);
  // unticking it leaves the other hand sounding: the guide moves to the right hand alone
  els.songGuide.checked = false;
  els.songGuide.dispatchEvent({ type: 'change' });
  const rh = [];
  for (let t = clock.t; t < timeOf(2) + 10; t += 16) rh.push(...dueGuideNotes(t));
  assert.deepEqual(rh.filter((e) => e.on).map((e) => e.n), [60, 64, 67, 60, 64, 67]);
  songStop();
  // both hands and no guide part: nothing
  useSong(comp, { hands: 'both', guide: false });
  songPlay();
  clock.t = timeOf(0) - 250;
  scheduleGuide(0, clock.t);
  assert.equal(GUIDE.timers.length, 0);
  songStop();
});

test('a clean right-hand pass speeds the loop up; the keys lit are the right hand\'s of its next hit', () => {
  const comp = useSong(splitSong(2), { hands: 'right', loop: true, speedUp: 5, keys: true });
  songPlay();
  runTo(timeOf(0) - 100);
  assert.deepEqual([...S.hintKeys].sort(), [60, 64, 67]);
  runTo(timeOf(0.6));
  assert.deepEqual([...S.hintKeys].sort(), [60, 64, 67], 'past the first hit: the next for the right hand, at beat 2');
  assert.equal(SONG.shownHit, comp.hits[2]);
  songStop(); // the first hit went by unplayed: the pass is played again from the top
  useSong(comp, { hands: 'right', loop: true, speedUp: 5, tempo: 80 });
  songPlay();
  assert.equal(SONG.bpm, 52);
  playHand(comp, 'right');
  runTo(timeOf(8) + 50);
  assert.equal(Math.round(SONG.bpm), 55, 'every right-hand hit right: 52 bpm × 1.05');
  songStop();
});

test('wait mode waits for the chosen hand only', () => {
  const comp = useSong(splitSong(), { hands: 'right', wait: true });
  songPlay();
  assert.equal(SONG.waitHit, comp.hits[0]);
  runTo(timeOf(0) + 300);
  assert.match(els.prompt.innerHTML, /<div class="seq">Play <b>C E G<\/b><\/div>/, 'the prompt names the right hand only');
  press(rhNotes(comp.hits[0]));
  assert.equal(comp.hits[0].res.r, 'perfect', 'the right hand alone plays the hit');
  release(rhNotes(comp.hits[0]));
  assert.equal(SONG.waitHit, comp.hits[2], 'the left hand\'s hit at beat 1 is not waited at');
  const played = clock.t;
  runTo(played + 3 * 60000 / 65);
  assert.ok(SONG.waitStart != null && comp.hits[1].res.r === 'other', 'held at beat 2, past beat 1');
  songStop();

  // the left hand: the bass note, played below the split, plays it
  useSong(comp, { hands: 'left', wait: true });
  songPlay();
  runTo(timeOf(0) + 300);
  assert.match(els.prompt.innerHTML, /Play <b>left hand C<\/b>/);
  press([60]); // the bass's C, but above the split
  assert.equal(comp.hits[0].res, null);
  assert.equal(els.feedback.textContent, 'Left hand below C4.');
  release([60]);
  press([36]);
  assert.equal(comp.hits[0].res.r, 'perfect');
  assert.equal(SONG.waitHit, comp.hits[1]);
  songStop();
});

test('the prompt names the hand played', () => {
  const comp = splitSong(2);
  const h = comp.hits[0];
  assert.match(songPromptHtml(comp, 1, 65, false, null, 'right'), /Bar 1 · beat 2 · A · 65 bpm · right hand</);
  assert.match(songPromptHtml(comp, -2, 65, false, null, 'left'), /Count-in · 65 bpm · left hand</);
  assert.match(songPromptHtml(comp, 0, 65, false, h, 'both'), /Play <b>C E G · left hand C<\/b>/);
  assert.doesNotMatch(songPromptHtml(comp, 1, 65, false), /hand/);
  // a song whose one section has no name (a piece without rehearsal marks) names none
  const unnamed = { ...comp, sections: comp.sections.map((sec) => ({ ...sec, name: '' })) };
  assert.match(songPromptHtml(unnamed, 1, 65, false), /Bar 1 · beat 2 · 65 bpm</);
  assert.match(songPromptHtml(unnamed, 0, 65, false, h), /Bar 1 · beat 1 · waiting for you</);
});

test('the staff of the hand played for the player is drawn dimmed, and only its music', () => {
  const comp = splitSong(4);
  const geom = { viewW: 1000, viewH: 600, bars: 4, systems: 1 };
  const layout = layoutSong(comp, { ...geom, w: 1000, h: 600 }, { view: 'full', barsPerLine: 4, fingering: false });
  for (const h of comp.hits) h.res = { r: 'perfect' };
  for (const [dim, dimmedBelow] of [['bass', true], ['treble', false], [null, null]]) {
    const marks = pageMarks(layout, comp, 0, { view: 'full', dim });
    const y0 = marks.rowY[0];
    const heads = marks.filter((m) => m.c === 'head');
    assert.ok(heads.length > 8);
    for (const m of heads) {
      const onBass = m.y > y0 + 140;
      const dimmed = !!(m.attrs && m.attrs.opacity);
      assert.equal(dimmed, dimmedBelow === null ? false : onBass === dimmedBelow, dim + ' at y ' + m.y);
      // the other hand's notes keep their ink: no verdict of the player's recolours them
      assert.equal(m.attrs.fill === INK, dimmed, dim + ' at y ' + m.y + ': ' + m.attrs.fill);
      assert.equal(m.attrs['data-hit'] == null, dimmed);
    }
    assert.ok(marks.filter((m) => m.c === 'staff').every((m) => !(m.attrs && m.attrs.opacity)), 'the staff lines stay');
  }
});

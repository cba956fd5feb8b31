import { test, beforeEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, installStorage, PAGE_IDS } from './fake-dom.js';
import { songFixture, installClock, installFrames, SONG_IDS } from './song-fixture.js';

installDom([...PAGE_IDS, ...SONG_IDS]);
installStorage();
const clock = installClock();
installFrames();
const { S, DEFAULT_SONG } = await import('../../src/state.js');
const { SONG, newTally, songPlay, songSeek } = await import('../../src/songs.js');
const { GUIDE, metro, scheduleClicks, guideEvents, guideTimeOf, guideSeek, guideVelocity, dueGuideNotes, guideRecover } = await import('../../src/guide.js');

const BEAT65 = 60000 / 65;

function useSong(comp, songSettings = {}) {
  Object.assign(S.song, DEFAULT_SONG, { metronome: false, guide: true }, songSettings);
  S.mode = 'song';
  Object.assign(SONG, { comp, running: false, raf: 0, lastPos: null, loop: null, tally: newTally() });
  Object.assign(GUIDE, { velEma: 0, lastUser: 0, idx: 0 });
  songSeek(0);
  return comp;
}

beforeEach(() => { clock.t = 10000; mock.restoreAll(); });

test('guide velocity: the volume, lowered by the player\'s average strength when ducking', () => {
  const cases = [
    // [volume, ducking, average velocity, guide velocity]
    [60, false, 100, 76],
    [60, true, 60, 41],
    [60, true, 25, 76],
    [100, true, 0, 127],
    [60, true, 100, 0],
    [0, false, 0, 0],
  ];
  useSong(songFixture());
  for (const [vol, duck, ema, v] of cases) {
    Object.assign(S.song, { guideVol: vol, guideDuck: duck });
    GUIDE.velEma = ema;
    assert.equal(guideVelocity(), v, JSON.stringify([vol, duck, ema]));
  }
});

test('the player\'s strength fades by 3 % a frame once they stop for 1200 ms', () => {
  GUIDE.velEma = 100;
  GUIDE.lastUser = 5000;
  guideRecover(6200);
  assert.equal(GUIDE.velEma, 100);
  guideRecover(6201);
  assert.equal(GUIDE.velEma, 97);
});

test('guide notes: paired on and off, off at 90 % of the length but at least 60 ms', () => {
  // eighth notes in the right hand, a whole-bar bass; and at 600 bpm the eighth is 50 ms long
  const cases = [[65, 0.5 * BEAT65 * 0.9, 4 * BEAT65 * 0.9], [600, 60, 4 * 100 * 0.9]];
  for (const [bpm, rhLen, lhLen] of cases) {
    const comp = useSong(songFixture({ bpm, rhAt: [0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5] }), { guideVol: 60, guideDuck: false });
    songPlay();
    clock.t = guideTimeOf(0) - 200;
    const batch = dueGuideNotes(clock.t);
    const t0 = guideTimeOf(0);
    const at0 = batch.filter((e) => Math.abs(e.t - t0) < 1e-6);
    assert.deepEqual(at0.map((e) => [e.n, e.v, e.ch, e.on]), [[60, 76, 2, true], [64, 76, 2, true], [67, 76, 2, true], [36, 76, 2, true]]);
    const off = (n) => batch.find((e) => e.n === n && !e.on && e.t > t0 - 1).t - t0;
    assert.ok(Math.abs(off(64) - rhLen) < 1e-6, bpm + ' bpm rh ' + off(64));
    assert.ok(Math.abs(off(36) - lhLen) < 1e-6, bpm + ' bpm lh ' + off(36));
    assert.equal(guideEvents(), comp.guideList, 'the list is made once');
    assert.deepEqual(comp.guideList.slice(0, 2).map((e) => e.notes[0]), [60, 36], 'right hand first on a shared beat');
  }
});

test('guide scheduling looks 260 ms ahead and drops events more than 40 ms late', () => {
  useSong(songFixture({ rhAt: [0, 1, 2, 3], lhAt: [] }));
  songPlay();
  const t0 = guideTimeOf(0);
  assert.equal(dueGuideNotes(t0 - 261).length, 0, 'not yet due');
  assert.equal(dueGuideNotes(t0 - 260).length, 6, 'beat 0 due: three notes, on and off');
  // the frame stalls: beat 1 is 41 ms late and lost, beat 2 is in time
  assert.equal(dueGuideNotes(t0 + BEAT65 + 41).length, 0);
  const batch = dueGuideNotes(t0 + 2 * BEAT65 - 100);
  assert.deepEqual([...new Set(batch.map((e) => Math.round(e.t - t0)))], [Math.round(2 * BEAT65), Math.round(2 * BEAT65 + BEAT65 * 0.9)]);
  // a zero velocity drops the events of that stretch for good
  S.song.guideVol = 0;
  assert.equal(dueGuideNotes(t0 + 3 * BEAT65).length, 0);
  S.song.guideVol = 60;
  assert.equal(dueGuideNotes(t0 + 3 * BEAT65).length, 0, 'not sent later');
  // without a running clock nothing is due, and the events wait
  SONG.running = false;
  guideSeek(4);
  assert.equal(guideTimeOf(4), null);
  assert.equal(dueGuideNotes(t0 + 100000).length, 0);
  assert.equal(guideEvents()[GUIDE.idx].beat, 4);
});

test('clicks: every beat within 150 ms, the bar starts accented, none more than 30 ms late', () => {
  const clicks = [];
  mock.method(metro, 'click', (perfT, accent) => clicks.push([Math.round(perfT - SONG.startClock), accent]));
  useSong(songFixture(), { metronome: true });
  songPlay();
  const pressed = SONG.startClock - 150;
  scheduleClicks(-4, pressed);
  assert.deepEqual(clicks, [[0, true]], 'count-in beat −4 is a bar start');
  for (let t = pressed; t < pressed + 150 + 6 * BEAT65; t += 16) scheduleClicks(-4 + (t - SONG.startClock) / BEAT65, t);
  assert.deepEqual(clicks.map((c) => c[1]), [true, false, false, false, true, false, false]);
  assert.deepEqual(clicks.map((c) => c[0]), [0, 1, 2, 3, 4, 5, 6].map((b) => Math.round(b * BEAT65)));
  // a stalled frame: a beat 31 ms late is passed over
  clicks.length = 0;
  SONG.metroBeat = null;
  scheduleClicks(7 + 31 / BEAT65, SONG.startClock + (11 + 31 / BEAT65) * BEAT65);
  assert.deepEqual(clicks.map((c) => c[0]), [], 'beat 7 was 31 ms late; beat 8 is not due within 150 ms');
  SONG.metroBeat = 7;
  scheduleClicks(7 + 29 / BEAT65, SONG.startClock + (11 + 29 / BEAT65) * BEAT65);
  assert.deepEqual(clicks.map((c) => c[0]), [Math.round(11 * BEAT65)], '29 ms late still clicks');
});

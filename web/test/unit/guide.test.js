import { test, beforeEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, installStorage, PAGE_IDS } from './fake-dom.js';
import { songFixture, installClock, installFrames, SONG_IDS } from './song-fixture.js';
import { fakeClock } from './fake-clock.js';
import { installAudio } from './fake-audio.js';

installDom([...PAGE_IDS, ...SONG_IDS]);
installStorage();
const clock = installClock();
installFrames();
const { S, DEFAULT_SONG } = await import('../../src/core/state.js');
const { SONG, newTally, songPlay, songSeek, songFrame } = await import('../../src/playalong/songs.js');
const { GUIDE, metro, scheduleClicks, scheduleGuide, guideEvents, guideTimeOf, guideSeek, guideSilence, guideVelocity, dueGuideNotes, guideRecover } = await import('../../src/songs/guide.js');
const { synth } = await import('../../src/core/sound.js');
const { noteOn, noteOff } = await import('../../src/app/midi.js');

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
  guideRecover(6400, 10); // ten frames' worth that stood still
  assert.ok(Math.abs(GUIDE.velEma - 97 * 0.97 ** 10) < 1e-9, String(GUIDE.velEma));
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

/** The notes the synth sounds now, and the peak of each voice's envelope. */
const voicesNow = () => [...synth.voices].map(([n, v]) => [n, v.g.gain.calls.find((c) => c[0] === 'lin')[1]]);

test('in a browser the guide sounds from timers at its times, forced through the synth with the practice sound off, and silencing cuts it', () => {
  const timers = fakeClock();
  installAudio(synth);
  useSong(songFixture({ rhAt: [0, 1, 2, 3], lhAt: [] }), { guideVol: 60, guideDuck: false });
  S.settings.sound = false;
  songPlay();
  const t0 = guideTimeOf(0);
  clock.t = t0 - 200;
  scheduleGuide(-0.2, clock.t);
  assert.equal(GUIDE.timers.length, 6, 'beat 0: three notes on and off');
  timers.tick(199);
  assert.deepEqual(voicesNow(), []);
  timers.tick(1);
  const peak = 0.5 * 76 / 127;
  assert.deepEqual(voicesNow(), [[60, peak], [64, peak], [67, peak]], 'at velocity 76, though the practice sound is off');
  assert.deepEqual([...GUIDE.sounding], [60, 64, 67]);
  timers.tick(BEAT65 * 0.9 - 1);
  assert.equal(GUIDE.sounding.size, 3);
  timers.tick(1);
  assert.deepEqual([...GUIDE.sounding], [], 'ended at 90 % of the beat');
  assert.deepEqual(voicesNow(), []);
  // beat 1 sounding, its ends pending: silencing releases it and cancels them
  clock.t = t0 + BEAT65 - 100;
  scheduleGuide(1 - 100 / BEAT65, clock.t);
  timers.tick(100);
  const held = [...synth.voices.values()];
  assert.equal(GUIDE.sounding.size, 3);
  guideSilence();
  assert.deepEqual([GUIDE.timers, [...GUIDE.sounding], voicesNow()], [[], [], []]);
  held.forEach((v) => assert.equal(v.oscs[0].stops.length, 1, 'released'));
  const on = mock.method(synth, 'on');
  const off = mock.method(synth, 'off');
  timers.tick(2000);
  assert.equal(on.mock.callCount() + off.mock.callCount(), 0, 'nothing fires after the cut');
});

test('the timer list keeps only the last 1000 handles once it passes 3000; the others still fire', () => {
  const timers = fakeClock();
  installAudio(synth);
  // 130 bars of four chords a bar: 520 events of three notes, 3120 timers in one look-ahead
  useSong(songFixture({ bars: Array(130).fill('C'), rhAt: [0, 1, 2, 3], lhAt: [] }), { guideVol: 60 });
  songPlay();
  const handles = [];
  mock.method(globalThis, 'setTimeout', ((set) => (...a) => { const h = set(...a); handles.push(h); return h; })(globalThis.setTimeout));
  GUIDE.lookahead = 1e9;
  try {
    scheduleGuide(-4, clock.t);
  } finally {
    GUIDE.lookahead = 260;
  }
  assert.equal(handles.length, 3120);
  assert.deepEqual(GUIDE.timers, handles.slice(-1000));
  const on = mock.method(synth, 'on');
  timers.tick(1e7);
  assert.equal(on.mock.callCount(), 1560, 'every note-on sounds');
  assert.ok(on.mock.calls.every((c) => c.arguments[2] === true), 'forced');
});

test('the metronome click: a square wave at 1600 Hz accented or 1050 Hz, up in 2 ms, down by 45 ms, stopped at 60 ms', () => {
  installAudio(synth);
  const cases = [
    // [accent, ms ahead, frequency, top level]
    [true, 100, 1600, 0.6],
    [false, 100, 1050, 0.35],
    [false, -20, 1050, 0.35], // already due: at once
  ];
  for (const [accent, ahead, freq, top] of cases) {
    synth.ensure();
    synth.ctx.currentTime = 2;
    const oscs = [];
    const made = synth.ctx.createOscillator.bind(synth.ctx);
    synth.ctx.createOscillator = () => { const o = made(); oscs.push(o); return o; };
    metro.click(clock.t + ahead, accent);
    const label = JSON.stringify([accent, ahead]);
    const at = 2 + Math.max(0, ahead) / 1000;
    assert.equal(oscs.length, 1, label);
    const [osc] = oscs;
    assert.deepEqual([osc.type, osc.frequency.value], ['square', freq], label);
    const [g] = osc.outs;
    assert.deepEqual(g.outs, [synth.master], label);
    const calls = g.gain.calls.map(([k, v, t]) => [k, v, Math.round(t * 1e6) / 1e6]);
    assert.deepEqual(calls, [['set', 0.0001, at], ['exp', top, at + 0.002], ['exp', 0.0001, at + 0.045]].map(([k, v, t]) => [k, v, Math.round(t * 1e6) / 1e6]), label);
    assert.deepEqual([osc.starts, osc.stops.map((t) => Math.round(t * 1e6) / 1e6)], [[at], [Math.round((at + 0.06) * 1e6) / 1e6]], label);
  }
  // no audio engine: no click, no error
  installAudio(synth);
  globalThis.AudioContext = undefined;
  metro.click(clock.t, true);
  assert.equal(synth.ctx, null);
});

test('the player\'s notes in Songs mode set the guide\'s ducking: each moves the strength 40 % to its velocity and stamps the time', () => {
  installAudio(synth);
  useSong(songFixture(), { guideVol: 60, guideDuck: true });
  GUIDE.velEma = 0;
  const cases = [
    // [velocity, strength after, guide velocity after: 127 × 60 % × (1 − (strength − 25) ÷ 75)]
    [100, 40, 61],
    [100, 64, 37],
    [20, 46.4, 54],
  ];
  for (const [vel, ema, v] of cases) {
    clock.t += 100;
    noteOn(60, vel);
    noteOff(60);
    assert.ok(Math.abs(GUIDE.velEma - ema) < 1e-9, vel + ': ' + GUIDE.velEma);
    assert.equal(GUIDE.lastUser, clock.t);
    assert.equal(guideVelocity(), v, String(vel));
  }
  // outside Songs mode the notes leave both alone
  S.mode = 'read';
  const last = GUIDE.lastUser;
  clock.t += 100;
  noteOn(62, 127);
  assert.deepEqual([GUIDE.velEma, GUIDE.lastUser], [46.4, last]);
  // the strength fades from 1200 ms after the last note in Songs mode
  guideRecover(last + 1200);
  assert.equal(GUIDE.velEma, 46.4);
  guideRecover(last + 1201);
  assert.ok(Math.abs(GUIDE.velEma - 46.4 * 0.97) < 1e-9);
});

test('a looping section\'s guide stops at the wrap: the chord after the loop never sounds, the loop\'s first chord sounds again at once', () => {
  const timers = fakeClock();
  installAudio(synth);
  useSong(songFixture({ bars: ['C', 'F', 'G', 'C'], sections: [['A', 2], ['B', 2]] }), { guideVol: 60, loop: true });
  const sounded = [];
  const on = synth.on.bind(synth);
  mock.method(synth, 'on', (n, v, force) => { sounded.push([n, clock.t]); on(n, v, force); });
  songPlay();
  const start = SONG.startClock; // where the count-in bar begins: times below are counted from here
  assert.deepEqual(SONG.loop, [0, 8]);
  const wrap = guideTimeOf(8);
  // frames every 16 ms, the timers running between them as a browser runs them
  while (clock.t < wrap + BEAT65) {
    clock.t += 16;
    timers.tick(16);
    songFrame();
  }
  const notes = (from, to) => sounded.filter(([, at]) => at - start >= from && at - start < to).map(([n]) => n).sort((a, b) => a - b);
  const beat = (b) => (b + 4) * BEAT65;
  assert.deepEqual(notes(0, beat(8) - 1), [36, 41, 60, 64, 65, 67, 69, 72], 'C then F');
  // the frame that wraps comes up to 16 ms after the beat, and its timers fire at the next tick of this test's clock
  assert.deepEqual(notes(beat(8) - 1, beat(8) + 33), [36, 60, 64, 67], 'the C again at the wrap; never the G');
  assert.deepEqual(notes(beat(8) + 33, Infinity), [], 'nothing more within the beat');
});

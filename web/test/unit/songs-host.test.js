// The play-along inside the plug-in, following the host's transport.
import { test, beforeEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, installStorage, PAGE_IDS } from './fake-dom.js';
import { songFixture, installClock, installFrames, SONG_IDS } from './song-fixture.js';

const sent = [];
globalThis.__JUCE__ = {
  initialisationData: { host: ['plugin'], hostName: ['Ableton Live'] }, // the texts as Live shows them
  backend: { addEventListener() {}, emitEvent: (id, payload) => sent.push(JSON.parse(JSON.stringify(payload))) },
};
const els = installDom([...PAGE_IDS, ...SONG_IDS]);
installStorage();
const clock = installClock();
installFrames();
const { S, HOST, DEFAULT_SONG, newSession } = await import('../../src/core/state.js');
const { onPluginTransport, onPluginMidi, onKeyDown, onKeyUp, pcKeys } = await import('../../src/app/midi.js');
const { SONG, newTally, songPlay, songSeek, songFrame, songNote, setSongTempo, syncSongControls, bindSongControls } = await import('../../src/playalong/songs.js');
const { songBeatAt, songBpm, songFollowing, clockNow } = await import('../../src/songs/songclock.js');
const { metro } = await import('../../src/songs/guide.js');

// The plug-in's clock runs 5000 ms ahead of the page's performance clock.
const PLUGIN_AHEAD = 5000;
const host = { ppq: 0, bpm: 120, playing: false, at: 0, loop: null, namesLoop: true };
bindSongControls();

/** Where the host stands now: cycling through its loop when one is set. */
function hostPpq() {
  let ppq = host.ppq + (host.playing ? (clock.t - host.at) * host.bpm / 60000 : 0);
  if (host.loop) while (ppq >= host.loop[1]) ppq -= host.loop[1] - host.loop[0];
  return ppq;
}

/** Sends a snapshot as the editor does each tick: where the host stands now. */
function tick() {
  const t = clock.t + PLUGIN_AHEAD;
  const loop = host.loop && host.namesLoop ? { looping: true, loopStart: host.loop[0], loopEnd: host.loop[1] } : { looping: false };
  onPluginTransport({ t, ppq: hostPpq(), bpm: host.bpm, num: 4, den: 4, playing: host.playing, host: true, ...loop });
}

function hostDoes({ ppq = null, playing = null, bpm = null }) {
  const now = hostPpq();
  host.ppq = ppq ?? now;
  host.at = clock.t;
  if (playing != null) host.playing = playing;
  if (bpm != null) host.bpm = bpm;
}

function runTo(until) {
  while (clock.t < until) {
    clock.t = Math.min(until, clock.t + 16);
    tick();
    songFrame();
  }
}

const beatMs = () => 60000 / host.bpm;
/** Plugin-clock time of a host position while it plays. */
const hostTime = (beat) => host.at + PLUGIN_AHEAD + (beat - host.ppq) * beatMs();

function useSong(comp) {
  Object.assign(S.song, DEFAULT_SONG, { guide: true, guideVol: 60, guideDuck: false, metronome: true });
  S.mode = 'song';
  newSession();
  Object.assign(SONG, { comp, running: false, raf: 0, lastPos: null, loop: null, hostWasPlaying: false, tally: newTally() });
  Object.assign(SONG.transport, { seen: false, host: false, playing: false, t: 0, ppq: 0, bpm: 0 });
  Object.assign(host, { ppq: 0, bpm: 120, playing: false, at: clock.t, loop: null, namesLoop: true });
  songSeek(0);
  sent.length = 0;
  return comp;
}

beforeEach(() => { clock.t = 10000; mock.restoreAll(); });

test('positions from the host: its quarter notes are beats, extrapolated on the plug-in clock', () => {
  assert.equal(HOST, 'plugin');
  useSong(songFixture());
  assert.equal(songFollowing(), false, 'no snapshot yet');
  assert.equal(clockNow(), clock.t);
  tick();
  assert.equal(songFollowing(), true);
  clock.t += 10;
  assert.equal(clockNow(), clock.t + PLUGIN_AHEAD, 'extrapolated between snapshots');
  hostDoes({ ppq: 8, playing: true });
  tick();
  assert.equal(songBeatAt(clock.t + PLUGIN_AHEAD + 250), 8.5);
  hostDoes({ playing: false });
  tick();
  assert.equal(songBeatAt(clock.t + PLUGIN_AHEAD + 250), 8, 'a stopped host stands still');
  hostDoes({ playing: true, bpm: 0 });
  tick();
  assert.equal(songBeatAt(clock.t + PLUGIN_AHEAD + 250), 8, 'a host tempo of 0 stands still');
  assert.equal(songBpm(), 65, 'and the tempo falls back to the page\'s');
});

test('following a run: the host starts at bar 3, jumps back, stops', () => {
  const comp = useSong(songFixture({ bars: Array(8).fill('C') }));
  mock.method(metro, 'click', () => assert.fail('no clicks while following'));
  syncSongControls(); // the card as a song loads before the host's first position
  assert.equal(els.btnSongPlay.innerHTML, '▶ Play <small>(Space)</small>', 'no position from the host yet');
  tick();
  songFrame();
  assert.equal(els.btnSongPlay.innerHTML, 'Play in Ableton', 'the card follows from the first frame with a position');
  assert.equal(els.btnSongPlay.disabled, true);
  assert.equal(els.songBpmInfo.textContent, "Live's tempo");
  assert.equal(els.songBpm.value, '120');
  hostDoes({ ppq: 8, playing: true });
  runTo(clock.t + 16);
  assert.deepEqual(comp.hits.map((h) => h.res && h.res.r), ['skip', 'skip', null, null, null, null, null, null]);
  assert.equal(SONG.tally.scored, 0);
  // play bars 3 to 5 in time, then the host loops back to bar 3
  for (const h of comp.hits.slice(2, 5)) {
    runTo(hostTime(h.beat) - PLUGIN_AHEAD);
    for (const n of [...h.rhMidi, ...h.lhMidi]) songNote(n, true, hostTime(h.beat) + 20);
  }
  runTo(hostTime(19) - PLUGIN_AHEAD);
  assert.equal(SONG.tally.scored, 3);
  assert.equal(SONG.tally.ratings.perfect, 3);
  sent.length = 0;
  hostDoes({ ppq: 8 });
  runTo(clock.t + 16);
  assert.deepEqual(comp.hits.map((h) => h.res && h.res.r), ['skip', 'skip', null, null, null, null, null, null], 're-armed');
  assert.deepEqual(sent.map((m) => m.type), ['guideOff', 'guide'], 'the guide is cut first');
  // the frame that sees the jump comes 16 ms after it: the chord the host jumped to still sounds, that late
  assert.deepEqual(sent[1].notes.filter((e) => e.on).map((e) => [e.n, e.t]), [60, 64, 67, 36].map((n) => [n, hostTime(8)]));
  runTo(hostTime(12) - 250 - PLUGIN_AHEAD);
  assert.equal(sent[2].type, 'guide');
  assert.deepEqual(sent[2].notes.map((e) => [e.n, e.on, e.ch]), [[60, true, 2], [60, false, 2], [64, true, 2], [64, false, 2], [67, true, 2], [67, false, 2], [36, true, 2], [36, false, 2]]);
  assert.equal(sent[2].notes[0].t, hostTime(12), 'goes on with the next event, on the plug-in clock');
  runTo(hostTime(13) - PLUGIN_AHEAD);
  hostDoes({ playing: false });
  runTo(clock.t + 32);
  assert.equal(S.session.songRuns.length, 1);
  assert.match(els.feedback.textContent, /^Run Live stopped: 3 of 5 hits right \(60%\)/);
  assert.equal(S.session.songRuns[0].tempo, '120 bpm (Live)');
  runTo(clock.t + 200);
  assert.equal(S.session.songRuns.length, 1, 'recorded once');
});

test('a chord played just as the host starts, before a frame has seen it playing, is judged', () => {
  const comp = useSong(songFixture({ bars: Array(4).fill('C') }));
  tick();
  songFrame();
  hostDoes({ ppq: 4, playing: true });
  tick();
  const h = comp.hits[1];
  for (const n of [...h.rhMidi, ...h.lhMidi]) songNote(n, true, hostTime(h.beat) + 10);
  runTo(hostTime(h.beat + 2) - PLUGIN_AHEAD);
  assert.equal(h.res && h.res.r, 'perfect');
  assert.equal(SONG.tally.scored, 1);
});

/** The tally adds up: every judged hit counted once under its rating, full ones and misses listed as such. */
function assertTallyAddsUp(label) {
  const { scored, full, ratings, misses } = SONG.tally;
  const r = (k) => ratings[k] || 0;
  assert.equal(scored, Object.values(ratings).reduce((a, b) => a + b, 0), label);
  assert.equal(full, r('perfect') + r('good') + r('early') + r('late'), label);
  assert.equal(misses.length, r('miss') + r('partial'), label);
  assert.equal(r('skip'), 0, label + ': skipped hits are never counted');
}

test('a host that jumps every frame: hits jumped over are skipped, a chord played before a jump back is lost, the rest is judged once', () => {
  // one C a bar at 120 bpm: hits every 4 beats, a window of 0.6 beats
  const comp = useSong(songFixture({ bars: Array(8).fill('C') }));
  tick();
  songFrame();
  hostDoes({ playing: true });
  const chord = [...comp.hits[0].rhMidi, ...comp.hits[0].lhMidi];
  // [where the host stands at the frame, the chord played there]: each frame a jump but the next-door ones
  const frames = [[0, true], [7, false], [8, true], [15, false], [16, false], [23, false], [24, true], [5, false], [12, true], [19, false]];
  const nexts = [];
  for (const [ppq, play] of frames) {
    clock.t += 16;
    hostDoes({ ppq });
    tick();
    songFrame();
    if (play) for (const n of chord) songNote(n, true, clockNow());
    nexts.push(SONG.next);
    assertTallyAddsUp('at ' + ppq);
  }
  // what degrades: hits jumped over before their window opened are skipped, and the chord played at
  // beat 24 is lost when the host jumps back over it: the hit is armed again, empty
  assert.deepEqual(comp.hits.map((h) => h.res && h.res.r), ['perfect', 'skip', 'skip', 'perfect', 'skip', null, null, null]);
  assert.deepEqual(comp.hits[6].notes, []);
  // what holds: a hit whose window was open when the host left it is judged with what was played
  // there (beats 0, 8 and 12 perfect, 16 missed), each once, and `next` only moves back with the host
  assert.deepEqual({ scored: SONG.tally.scored, ratings: SONG.tally.ratings, misses: SONG.tally.misses },
    { scored: 4, ratings: { perfect: 3, miss: 1 }, misses: ['C (bar 5)'] });
  assert.deepEqual(nexts, [0, 2, 2, 4, 4, 6, 6, 2, 3, 5]);
  hostDoes({ playing: false });
  runTo(clock.t + 48);
  assert.deepEqual(S.session.songRuns.map((r) => [r.scored, r.full]), [[4, 3]], 'recorded once');
});

test('a host that jumps every frame for a second, the chord played at every frame: nothing throws, the tally adds up, one record', () => {
  const comp = useSong(songFixture({ bars: Array(8).fill('C') }));
  const chord = [...comp.hits[0].rhMidi, ...comp.hits[0].lhMidi];
  hostDoes({ ppq: 0, playing: true });
  let last = null;
  for (let i = 0; i < 60; i++) {
    const ppq = (i * 7) % 30;
    const before = SONG.next;
    clock.t += 16;
    hostDoes({ ppq });
    tick();
    songFrame();
    for (const n of chord) songNote(n, true, clockNow());
    if (last != null && ppq >= last) assert.ok(SONG.next >= before, 'next moves back only with the host: frame ' + i);
    assert.ok(comp.hits.every((h) => h.res == null || ['skip', 'miss', 'perfect'].includes(h.res.r)), 'frame ' + i);
    assertTallyAddsUp('frame ' + i);
    last = ppq;
  }
  assert.ok(SONG.tally.scored >= 4, 'hits the host stood on were judged: ' + SONG.tally.scored);
  hostDoes({ playing: false });
  runTo(clock.t + 200);
  assert.equal(S.session.songRuns.length, 1);
  assert.equal(S.session.songRuns[0].scored, SONG.tally.scored);
});

test('moving the tempo while following hands the clock back to the page', () => {
  useSong(songFixture());
  hostDoes({ playing: true });
  runTo(clock.t + 100);
  setSongTempo(100);
  assert.equal(S.song.follow, false);
  assert.equal(songFollowing(), false);
  assert.equal(els.songFollow.checked, false);
  assert.match(els.feedback.textContent, /^The plugin keeps time now and Live's transport is ignored/);
  assert.equal(SONG.running, false, 'idle until Play');
  songPlay();
  assert.equal(SONG.running, true);
  assert.ok(Math.abs(SONG.bpm - 100) < 1e-9);
});

test('a host loop keeps its first chord, played early, on every pass: with the batch\'s own transport or ahead of the wrap', () => {
  // 'reported': the host names its cycle; 'batch': it does not, and the notes come behind a snapshot of their block or later
  for (const kind of ['reported', 'batch']) {
    for (const early of [5, 20, 40]) {
      const comp = useSong(songFixture({ bars: ['C', 'F', 'G', 'C'] }));
      host.loop = [8, 16];
      host.namesLoop = kind === 'reported';
      tick();
      songFrame();
      hostDoes({ ppq: 8, playing: true });
      const wrapMs = 8 * beatMs();
      const first = comp.hits[2];
      const ratings = [];
      for (let pass = 0; pass < 3; pass++) {
        const beat8 = host.at + pass * wrapMs; // page-clock ms of this pass's beat 8
        const struck = pass === 0 ? beat8 + 5 : beat8 - early;
        runTo(struck - 1);
        if (kind === 'batch' && pass > 0) {
          // the batch is drained after the wrap: the editor sends the newest snapshot ahead of it
          clock.t = beat8 + 3;
          tick();
        }
        for (const n of [...first.rhMidi, ...first.lhMidi]) songNote(n, true, struck + PLUGIN_AHEAD);
        runTo(beat8 + 2 * beatMs());
        ratings.push(first.res && first.res.r);
        const h3 = comp.hits[3];
        runTo(beat8 + 4 * beatMs());
        for (const n of [...h3.rhMidi, ...h3.lhMidi]) songNote(n, true, beat8 + 4 * beatMs() + PLUGIN_AHEAD);
      }
      const label = kind + ', ' + early + ' ms early';
      assert.deepEqual(ratings, ['perfect', 'perfect', 'perfect'], label);
      assert.equal(SONG.tally.ratings.miss, undefined, label);
    }
  }
});

test('ticking "Follow" during a page-clock run records it as played: stopped, at its own tempo', () => {
  const comp = useSong(songFixture({ bars: Array(6).fill('C'), lhAt: [] }));
  S.song.follow = false;
  tick(); // the host is there, stopped, at 120 bpm
  songPlay();
  assert.equal(SONG.running, true);
  for (const h of comp.hits.slice(0, 4)) {
    const t = SONG.startClock + (h.beat - SONG.offsetBeat) * 60000 / SONG.bpm;
    runTo(t - PLUGIN_AHEAD);
    for (const n of h.rhMidi) songNote(n, true, t);
  }
  runTo(clock.t + 400);
  els.songFollow.checked = true;
  els.songFollow.dispatchEvent({ type: 'change' });
  assert.equal(S.session.songRuns.length, 1);
  assert.equal(S.session.songRuns[0].tempo, '100%');
  assert.match(els.feedback.textContent, /^Run stopped: 4 of 4 hits right/);
  assert.equal(songFollowing(), true, JSON.stringify([S.song.follow, SONG.transport.host, HOST]));
  assert.equal(SONG.tally.scored, 0, 'a new tally');
  assert.deepEqual(comp.hits.map((h) => h.res), comp.hits.map(() => null), 'seeked to the top');
});

test('the computer keyboard scores inside the plug-in: its notes are stamped on the plug-in\'s clock', () => {
  const comp = useSong(songFixture({ bars: ['C', 'C'], lhAt: [] }));
  S.song.follow = false;
  tick(); // from now on notes are judged on the plug-in's clock
  songPlay();
  const beat0 = SONG.startClock + (0 - SONG.offsetBeat) * 60000 / SONG.bpm;
  runTo(beat0 - PLUGIN_AHEAD);
  pcKeys.octave = 60;
  const keys = ['KeyA', 'KeyD', 'KeyG']; // C E G
  for (const code of keys) onKeyDown({ code, key: code, target: null, preventDefault() {} });
  for (const code of keys) onKeyUp({ code });
  runTo(clock.t + 1000);
  assert.equal(comp.hits[0].res.r, 'perfect', els.feedback.textContent);
  assert.ok(comp.hits[0].notes.every((p) => Math.abs(p.off) < 1), JSON.stringify(comp.hits[0].notes));
});

test('a note batch behind its own block\'s snapshot is judged in the host\'s first block', () => {
  const comp = useSong(songFixture({ bars: Array(4).fill('C') }));
  tick();
  songFrame();
  // the host starts at bar 2; the editor sends the newest snapshot, then the batch, before a frame runs
  hostDoes({ ppq: 4, playing: true });
  const h = comp.hits[1];
  tick();
  onPluginMidi([...h.rhMidi, ...h.lhMidi].map((n) => ({ n, v: 90, ch: 1, on: true, t: clock.t + PLUGIN_AHEAD })));
  runTo(hostTime(h.beat + 2) - PLUGIN_AHEAD);
  assert.equal(h.res && h.res.r, 'perfect');
});

test('the guide plays the chord the host starts on or loops back to, though the frame that sees it comes after its beat', () => {
  // [where the host starts, its loop]: the guide's chord at `beat` is looked for after the frame that sees the host there
  const cases = [[0, null, 0], [4, null, 4], [4, [8, 12], 8]];
  for (const [from, loop, beat] of cases) {
    useSong(songFixture({ bars: ['C', 'F', 'G', 'C'] }));
    host.loop = loop;
    tick();
    songFrame();
    hostDoes({ ppq: from, playing: true });
    const label = JSON.stringify([from, loop]);
    if (loop) {
      runTo(clock.t + (loop[1] - from) * beatMs() - 5); // just before the wrap
      sent.length = 0;
    }
    runTo(clock.t + 16); // the host got there up to 16 ms before this frame
    const beatAt = loop ? hostTime(loop[1]) : hostTime(beat); // the plug-in-clock time of that beat
    const ons = sent.filter((m) => m.type === 'guide').flatMap((m) => m.notes).filter((e) => e.on && Math.abs(e.t - beatAt) < 1e-6);
    assert.equal(ons.length, 4, label + ': ' + JSON.stringify(sent));
    assert.ok(clockNow() - beatAt > 0 && clockNow() - beatAt <= 16, label + ': sent late by less than a frame');
  }
});

test('a host loop\'s guide stops at the loop\'s end: the chord after it is never sent, the loop\'s first chord is sent again', () => {
  useSong(songFixture({ bars: ['C', 'F', 'G', 'C', 'F'] }));
  host.loop = [4, 12];
  tick();
  songFrame();
  hostDoes({ ppq: 4, playing: true });
  const wrap = hostTime(12);
  runTo(wrap - PLUGIN_AHEAD + 2 * beatMs());
  const ons = sent.filter((m) => m.type === 'guide').flatMap((m) => m.notes).filter((e) => e.on && e.ch === 2);
  assert.ok(!ons.some((e) => e.n === 60), 'the C of beat 12 lies past the loop');
  // the F at the loop's start, then again at the wrap: its time on the host's second pass
  const fs = ons.filter((e) => e.n === 65).map((e) => e.t);
  assert.equal(fs.length, 2);
  assert.equal(fs[0], hostTime(4));
  assert.ok(Math.abs(fs[1] - wrap) < 1e-6, 'at the wrap: ' + (fs[1] - wrap));
});

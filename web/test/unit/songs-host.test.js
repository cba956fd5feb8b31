// The play-along inside the plug-in, following the host's transport.
import { test, beforeEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, installStorage, PAGE_IDS } from './fake-dom.js';
import { songFixture, installClock, installFrames, SONG_IDS } from './song-fixture.js';

const sent = [];
globalThis.__JUCE__ = {
  initialisationData: { host: ['plugin'] },
  backend: { addEventListener() {}, emitEvent: (id, payload) => sent.push(JSON.parse(JSON.stringify(payload))) },
};
const els = installDom([...PAGE_IDS, ...SONG_IDS]);
installStorage();
const clock = installClock();
installFrames();
const { S, HOST, DEFAULT_SONG, newSession } = await import('../../src/state.js');
const { onPluginTransport } = await import('../../src/midi.js');
const { SONG, newTally, songPlay, songSeek, songFrame, songNote, setSongTempo, syncSongControls } = await import('../../src/songs.js');
const { songBeatAt, songBpm, songFollowing, clockNow } = await import('../../src/songclock.js');
const { metro } = await import('../../src/guide.js');

// The plug-in's clock runs 5000 ms ahead of the page's performance clock.
const PLUGIN_AHEAD = 5000;
const host = { ppq: 0, bpm: 120, playing: false, at: 0 };

/** Sends a snapshot as the editor does each tick: where the host stands now. */
function tick() {
  const t = clock.t + PLUGIN_AHEAD;
  const ppq = host.ppq + (host.playing ? (clock.t - host.at) * host.bpm / 60000 : 0);
  onPluginTransport({ t, ppq, bpm: host.bpm, num: 4, den: 4, playing: host.playing, host: true });
}

function hostDoes({ ppq = null, playing = null, bpm = null }) {
  const now = host.ppq + (host.playing ? (clock.t - host.at) * host.bpm / 60000 : 0);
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
  Object.assign(host, { ppq: 0, bpm: 120, playing: false, at: clock.t });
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
  tick();
  songFrame();
  syncSongControls();
  assert.equal(els.btnSongPlay.innerHTML, 'Play in Ableton');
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
    for (const n of [...h.rhMidi, h.lhMidi]) songNote(n, true, hostTime(h.beat) + 20);
  }
  runTo(hostTime(19) - PLUGIN_AHEAD);
  assert.equal(SONG.tally.scored, 3);
  assert.equal(SONG.tally.ratings.perfect, 3);
  sent.length = 0;
  hostDoes({ ppq: 8 });
  runTo(clock.t + 16);
  assert.deepEqual(comp.hits.map((h) => h.res && h.res.r), ['skip', 'skip', null, null, null, null, null, null], 're-armed');
  assert.deepEqual(sent, [{ type: 'guideOff' }], 'the guide is cut first');
  runTo(hostTime(12) - 250 - PLUGIN_AHEAD);
  assert.equal(sent[1].type, 'guide');
  assert.deepEqual(sent[1].notes.map((e) => [e.n, e.on, e.ch]), [[60, true, 2], [60, false, 2], [64, true, 2], [64, false, 2], [67, true, 2], [67, false, 2], [36, true, 2], [36, false, 2]]);
  assert.equal(sent[1].notes[0].t, hostTime(12), 'resumes with the next event, on the plug-in clock');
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
  for (const n of [...h.rhMidi, h.lhMidi]) songNote(n, true, hostTime(h.beat) + 10);
  runTo(hostTime(h.beat + 2) - PLUGIN_AHEAD);
  assert.equal(h.res && h.res.r, 'perfect');
  assert.equal(SONG.tally.scored, 1);
});

test('a host that jumps every frame degrades without throwing or recording twice', () => {
  const comp = useSong(songFixture({ bars: Array(8).fill('C') }));
  hostDoes({ ppq: 0, playing: true });
  for (let i = 0; i < 60; i++) {
    hostDoes({ ppq: (i * 7) % 30 });
    clock.t += 16;
    tick();
    songFrame();
  }
  hostDoes({ playing: false });
  clock.t += 16;
  tick();
  songFrame();
  clock.t += 16;
  tick();
  songFrame();
  assert.ok(S.session.songRuns.length <= 1);
  assert.ok(comp.hits.every((h) => h.res == null || ['skip', 'miss'].includes(h.res.r)));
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

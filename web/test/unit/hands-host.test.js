// One hand at a time inside the plug-in: the other hand goes out as guide notes on channel 2, cut by "guideOff".
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, installStorage, PAGE_IDS } from './fake-dom.js';
import { songFixture, installClock, installFrames, SONG_IDS } from './song-fixture.js';

const sent = [];
globalThis.__JUCE__ = {
  initialisationData: { host: ['plugin'] },
  backend: { addEventListener() {}, emitEvent: (id, payload) => sent.push(JSON.parse(JSON.stringify(payload))) },
};
installDom([...PAGE_IDS, ...SONG_IDS, 'songWait', 'songSpeedUp', 'songHands']);
installStorage();
const clock = installClock();
installFrames();
const { S, HOST, DEFAULT_SONG, newSession } = await import('../../src/core/state.js');
const { SONG, newTally, songPlay, songStop, songSeek, songFrame, songNote, setHands } = await import('../../src/playalong/songs.js');
const { onPluginTransport } = await import('../../src/app/midi.js');

const BEAT65 = 60000 / 65;
const timeOf = (beat) => SONG.startClock + (beat - SONG.offsetBeat) * 60000 / SONG.bpm;

function runTo(until) {
  while (clock.t < until) {
    clock.t = Math.min(until, clock.t + 16);
    songFrame();
  }
}

/** Two bars of C then F on the page clock inside the plug-in: right hand on beats 1 and 3, the bass on 1 and 2. */
function oneHandSong(settings, bars = ['C', 'F']) {
  Object.assign(S.song, DEFAULT_SONG, { follow: false, guide: false, guideVol: 60, guideDuck: false, metronome: false }, settings);
  S.mode = 'song';
  newSession();
  const comp = songFixture({ bars, rhAt: [0, 2], lhAt: [0, 1] });
  Object.assign(SONG, { comp, running: false, raf: 0, lastPos: null, loop: null, tally: newTally() });
  songSeek(0);
  return comp;
}

const guideOns = (from = 0) => sent.slice(from).filter((m) => m.type === 'guide').flatMap((m) => m.notes.filter((e) => e.on));

test('a right-hand run sends the bass as guide notes at their beats, with the guide\'s velocity and gate', () => {
  assert.equal(HOST, 'plugin');
  oneHandSong({ hands: 'right' });
  sent.length = 0;
  songPlay();
  runTo(timeOf(8) - 300);
  const ons = guideOns();
  assert.deepEqual(ons.map((e) => [e.n, e.v, e.ch]), [[36, 76, 2], [36, 76, 2], [41, 76, 2], [41, 76, 2]]);
  assert.deepEqual(ons.map((e) => Math.round(e.t - timeOf(0))), [0, 1, 4, 5].map((b) => Math.round(b * BEAT65)));
  const offs = sent.filter((m) => m.type === 'guide').flatMap((m) => m.notes.filter((e) => !e.on));
  // the bass on beat 2 lasts three beats, to the bar's end
  assert.equal(Math.round(offs[1].t - ons[1].t), Math.round(3 * BEAT65 * 0.9));
  const before = sent.length;
  songStop();
  const after = sent.slice(before).map((m) => m.type);
  assert.ok(after.length >= 1 && after.every((t) => t === 'guideOff'), 'the stop cuts the guide: ' + after);
});

test('a left-hand loop: the right hand\'s chords go out, and each wrap cuts them before the next pass', () => {
  oneHandSong({ hands: 'left', loop: true });
  sent.length = 0;
  songPlay();
  runTo(timeOf(7));
  assert.deepEqual(guideOns().map((e) => e.n), [60, 64, 67, 60, 64, 67, 65, 69, 72, 65, 69, 72]);
  const mark = sent.length;
  runTo(timeOf(8) + 100); // the wrap back to bar 1
  const types = sent.slice(mark).map((m) => m.type);
  assert.equal(types[0], 'guideOff');
  assert.deepEqual(guideOns(mark).slice(0, 3).map((e) => e.n), [60, 64, 67], 'the next pass starts from the top');
  songStop();
});

test('the guide part on with one hand chosen plays both hands; changing the hand mid-run cuts the guide', () => {
  oneHandSong({ hands: 'right', guide: true });
  sent.length = 0;
  songPlay();
  runTo(timeOf(0) + 50);
  assert.deepEqual(guideOns().map((e) => e.n), [60, 64, 67, 36]);
  const mark = sent.length;
  setHands('both');
  assert.equal(sent[mark].type, 'guideOff');
  assert.equal(SONG.running, false);
  // both hands, no guide part: nothing is sent
  S.song.guide = false;
  songPlay();
  const start = sent.length;
  runTo(timeOf(4));
  assert.deepEqual(guideOns(start), []);
  songStop();
});

test('following the host, changing the hand records the run so far and starts the next from where the host stands', () => {
  const comp = oneHandSong({ hands: 'both', follow: true }, ['C', 'F', 'G', 'C']);
  const start = clock.t;
  // the host plays at 120 bpm from its start; the plug-in's clock runs 5000 ms ahead of the page's
  const ppqAt = (t) => (t - start) * 120 / 60000;
  const host = (until, playing = true) => {
    while (clock.t < until) {
      clock.t += 16;
      onPluginTransport({ t: clock.t + 5000, ppq: ppqAt(clock.t), bpm: 120, num: 4, den: 4, playing, host: true, looping: false });
      songFrame();
    }
  };
  host(start + 2600); // at beat 5.2: four hits closed unplayed
  assert.equal(SONG.tally.host, true);
  setHands('right');
  assert.equal(S.session.songRuns.length, 1, 'the run so far, with both hands');
  assert.equal('hand' in S.session.songRuns[0], false);
  assert.deepEqual([SONG.tally.host, SONG.tally.scored, SONG.hostWasPlaying], [true, 0, true], 'a new run under way');
  assert.deepEqual(comp.hits.slice(4, 6).map((h) => h.res), [{ r: 'other' }, null], 'armed for the right hand from beat 5');
  host(start + 8300);
  host(start + 8400, false); // the host stops
  const rec = S.session.songRuns[1];
  assert.deepEqual([rec.hand, rec.scored], ['right', 5], 'the right hand\'s hits on beats 6, 8, 10, 12 and 14');
});

// Wait mode inside the plug-in: what the page sends for the guide when the clock stops at a hit and goes on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, installStorage, PAGE_IDS } from './fake-dom.js';
import { songFixture, installClock, installFrames, SONG_IDS } from './song-fixture.js';

const sent = [];
globalThis.__JUCE__ = {
  initialisationData: { host: ['plugin'] },
  backend: { addEventListener() {}, emitEvent: (id, payload) => sent.push(JSON.parse(JSON.stringify(payload))) },
};
installDom([...PAGE_IDS, ...SONG_IDS, 'songWait', 'songSpeedUp']);
installStorage();
const clock = installClock();
installFrames();
const { S, HOST, DEFAULT_SONG, newSession } = await import('../../src/core/state.js');
const { SONG, newTally, songPlay, songStop, songSeek, songFrame, songNote } = await import('../../src/playalong/songs.js');
const { songFollowing } = await import('../../src/songs/songclock.js');

const BEAT65 = 60000 / 65;
const timeOf = (beat) => SONG.startClock + (beat - SONG.offsetBeat) * 60000 / SONG.bpm;
const notesOf = (h) => [...h.rhMidi, ...h.lhMidi];

function runTo(until) {
  while (clock.t < until) {
    clock.t = Math.min(until, clock.t + 16);
    songFrame();
  }
}

/** A four-bar song on the page clock inside the plug-in (following off), wait mode and the guide on. */
function waitingSong() {
  Object.assign(S.song, DEFAULT_SONG, { follow: false, wait: true, guide: true, guideVol: 60, guideDuck: false, metronome: false });
  S.mode = 'song';
  newSession();
  const comp = songFixture({ bars: ['C', 'F', 'G', 'C'] });
  Object.assign(SONG, { comp, running: false, raf: 0, lastPos: null, loop: null, tally: newTally() });
  songSeek(0);
  return comp;
}

test('at a wait the page sends "guideOff" and nothing more; the chord that ends it sends the held-back guide notes, shifted', () => {
  assert.equal(HOST, 'plugin');
  // the page clock inside the plug-in: following off (or no snapshot yet)
  const comp = waitingSong();
  assert.equal(songFollowing(), false);
  songPlay();
  const beat0 = timeOf(0);
  runTo(beat0 - 1);
  sent.length = 0;
  runTo(beat0 + 40);
  assert.deepEqual(sent, [{ type: 'guideOff' }], 'the stop silences what sounds; the held hit\'s notes are not sent');
  runTo(beat0 + 2000);
  assert.equal(sent.length, 1, 'nothing while the clock waits');

  // The chord reaches the page 60 ms after it was played (a tick and the bridge): the clock goes on
  // from the hit's beat when the page learns of it, so the held-back guide notes are not already late.
  const WAIT = 2000;
  for (const n of notesOf(comp.hits[0])) songNote(n, true, beat0 + WAIT - 60);
  assert.equal(sent.length, 2, 'sent at once with the chord, not a frame later');
  assert.equal(sent[1].type, 'guide');
  const gate = 4 * BEAT65 * 0.9;
  assert.deepEqual(sent[1].notes.map((e) => [e.n, e.v, e.ch, e.on, Math.round(e.t - beat0)]), [
    [60, 76, 2, true, WAIT], [60, 0, 2, false, Math.round(WAIT + gate)],
    [64, 76, 2, true, WAIT], [64, 0, 2, false, Math.round(WAIT + gate)],
    [67, 76, 2, true, WAIT], [67, 0, 2, false, Math.round(WAIT + gate)],
    [36, 76, 2, true, WAIT], [36, 0, 2, false, Math.round(WAIT + gate)],
  ]);

  // the F, played just before its beat: no stop, and its notes come at its beat shifted by the wait
  const beat4 = beat0 + WAIT + 4 * BEAT65;
  runTo(beat4 - 100);
  for (const n of notesOf(comp.hits[1])) songNote(n, true, beat4 - 100);
  runTo(beat4 + 20);
  const f = sent.slice(2);
  assert.deepEqual(f.map((m) => m.type), ['guide'], 'no guideOff without a stop');
  assert.deepEqual(f[0].notes.filter((e) => e.on).map((e) => [e.n, Math.round(e.t - beat0)]),
    [65, 69, 72, 41].map((n) => [n, Math.round(WAIT + 4 * BEAT65)]));

  // Stop during the next wait: the guide is cut, and the run ends
  runTo(beat0 + WAIT + 8 * BEAT65 + 300);
  sent.length = 0;
  songStop();
  assert.ok(sent.length >= 1 && sent.every((m) => m.type === 'guideOff'), JSON.stringify(sent));
  assert.equal(SONG.running, false);
});

test('a chord played just before its beat that reaches the page after the clock stopped still sends its guide notes', () => {
  const comp = waitingSong();
  songPlay();
  const beat0 = timeOf(0);
  runTo(beat0 + 30); // the clock has stopped at the hit and cut the guide
  sent.length = 0;
  for (const n of notesOf(comp.hits[0])) songNote(n, true, beat0 - 30); // played 30 ms early, heard 60 ms later
  runTo(beat0 + 100);
  const ons = sent.filter((m) => m.type === 'guide').flatMap((m) => m.notes.filter((e) => e.on).map((e) => e.n));
  assert.deepEqual(ons.slice(0, 4), [60, 64, 67, 36]);
  assert.ok(!sent.some((m) => m.type === 'guideOff'), 'no further cut');
});

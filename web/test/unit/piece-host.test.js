// A written piece on the page clock inside the plug-in: judged by exact pitch through its repeat and
// tempo change, with the metronome, the guide, wait mode, one hand, loops over bars and the key highlight.
import { test, beforeEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, installStorage, PAGE_IDS } from './fake-dom.js';
import { installClock, installFrames, SONG_IDS } from './song-fixture.js';
import { pieceFixture, pieceLevel, on49 } from './piece-fixture.js';

const sent = [];
globalThis.__JUCE__ = {
  initialisationData: { host: ['plugin'] },
  backend: { addEventListener() {}, emitEvent: (id, payload) => sent.push(JSON.parse(JSON.stringify(payload))) },
};
const els = installDom([...PAGE_IDS, ...SONG_IDS, 'songWait', 'songSpeedUp', 'songHands', 'songKey', 'songTempoBack']);
installStorage();
const clock = installClock();
installFrames();
const { S, DEFAULT_SONG, DEFAULT_SETTINGS, newSession } = await import('../../src/core/state.js');
const songs = await import('../../src/playalong/songs.js');
const { SONG, songLoad, songPlay, songStop, songFrame, songNote, setSongTempo, songChooseBars, syncSongControls, bindSongControls } = songs;
const { pageTimeOf } = await import('../../src/songs/songclock.js');
const { metro } = await import('../../src/songs/guide.js');
const { onPluginTransport } = await import('../../src/app/midi.js');
bindSongControls();

function runTo(until, step = 16) {
  while (clock.t < until) {
    clock.t = Math.min(until, clock.t + step);
    songFrame();
  }
}

/** Loads the piece as its level, the card's settings as given (page clock, guide and metronome off). */
function usePiece(settings = {}) {
  Object.assign(S.song, DEFAULT_SONG, { follow: false, guide: false, guideVol: 60, guideDuck: false, metronome: false });
  Object.assign(S.settings, DEFAULT_SETTINGS);
  S.mode = 'song';
  S.songBest = {};
  for (const set of [S.okKeys, S.badHeld, S.hintKeys, S.held]) set.clear();
  newSession();
  const comp = pieceFixture();
  S.level = pieceLevel(comp);
  songLoad(S.level);
  Object.assign(S.song, settings);
  SONG.tally = songs.newTally();
  syncSongControls();
  sent.length = 0;
  return comp;
}

/** Strikes the keys a 49-key player plays for a hit, `offMs` from its beat, and lets them go 50 ms later. */
function playHit(h, offMs = 0, notes = on49([...h.rhMidi, ...h.lhMidi])) {
  const t = pageTimeOf(h.beat) + offMs;
  runTo(t);
  for (const n of notes) songNote(n, true, t);
  runTo(t + 50);
  for (const n of notes) songNote(n, false, t + 50);
}

const ratings = (comp) => comp.hits.map((h) => h.res && h.res.r);

beforeEach(() => { clock.t = 10000; mock.restoreAll(); });

test('the piece as a song: a level that compiles itself, its own card, hits in the order of playing', () => {
  const comp = usePiece();
  assert.equal(SONG.comp, comp);
  assert.deepEqual(comp.hits.map((h) => h.beat), [0, 1, 2, 4, 5, 5.5, 6, 8, 9, 10, 12, 13, 13.5, 14, 16, 19, 20],
    'the repeat twice; the grace note and the tied G are no hits');
  assert.equal(els.songBpm.value, '100', 'a tempo that changes is set in percent');
  assert.equal(els.songBpmInfo.textContent, '% of the song\'s 60–120 bpm');
  assert.equal(els.songInfo.textContent, '100% (song 60–120 bpm) · 4 bars · 17 hits');
  assert.equal(els.songKey.disabled, true, 'a written piece plays in its own key');
  songFrame();
  assert.match(els.prompt.innerHTML, /<div class="big">Fixture Piece<\/div><div class="sub">A. Tester · C major · 60–120 bpm · 4 bars<\/div>/);
});

test('played right through the repeat and the tempo change, every hit is perfect and the run is the level\'s best', () => {
  const comp = usePiece();
  const pressed = clock.t;
  songPlay();
  assert.equal(els.feedback.textContent, 'Count-in… 120 bpm');
  // four beats of count-in at 120, the first 16 beats at 120, then 60
  assert.ok(Math.abs(pageTimeOf(0) - (pressed + 150 + 2000)) < 1e-6);
  assert.ok(Math.abs(pageTimeOf(16) - pageTimeOf(0) - 8000) < 1e-6);
  assert.ok(Math.abs(pageTimeOf(20) - pageTimeOf(16) - 4000) < 1e-6);
  for (const h of comp.hits) playHit(h, 20);
  runTo(pageTimeOf(comp.total + 1) + 20);
  assert.equal(SONG.running, false);
  assert.deepEqual(ratings(comp), comp.hits.map(() => 'perfect'));
  const rec = S.session.songRuns[0];
  assert.deepEqual([rec.song, rec.version, rec.level, rec.tempo, rec.scored, rec.full], ['Fixture Piece', 'as written', 'p:fixture', '100%', 17, 17]);
  assert.equal(S.songBest['p:fixture'], 1);
  assert.match(els.feedback.textContent, /^Run finished: 17 of 17 hits right \(100%\)/);
});

test('exact pitches: an octave off is wrong, a note beyond the keyboard counts in its nearest octave or as written, a held chord needs no second stroke', () => {
  const comp = usePiece();
  songPlay();
  const [first, second, third] = comp.hits;
  playHit(first, 0, [64, 48, 52, 55]); // E4 for E5
  runTo(pageTimeOf(second.beat) - 100);
  assert.equal(first.res.r, 'partial');
  assert.equal(els.feedback.textContent, 'C3 E3 G3 E5 · 1 wrong note.', 'named by its notes, without a chord');
  playHit(second, 0, [74]); // D5 while the left hand holds its chord: the hit asks the right hand alone
  playHit(third, 0, [72, 43, 47, 50, 48]); // C3 struck with it, though its chord is over
  runTo(pageTimeOf(4) - 100);
  assert.equal(second.res.r, 'perfect');
  assert.equal(third.res.r, 'partial', 'C3 no longer sounds at beat 2');
  const c7 = comp.hits[6]; // C7, two octaves above a 49-key keyboard's top C
  for (const h of comp.hits.slice(3, 6)) playHit(h);
  playHit(c7, 0, [84]);
  const c7Again = comp.hits[13];
  runTo(pageTimeOf(8) - 100);
  assert.equal(c7.res.r, 'perfect', 'C6 stands for C7');
  for (const h of comp.hits.slice(7, 13)) playHit(h);
  playHit(c7Again, 0, [96]); // a wider keyboard plays it as written
  playHit(comp.hits[14], 0, [67, 33, 40]); // A1 as written
  runTo(pageTimeOf(18));
  assert.equal(c7Again.res.r, 'perfect');
  assert.equal(comp.hits[14].res.r, 'perfect');
  // at beat 19 the left hand still holds A1–E2: striking E2 again is no wrong note
  playHit(comp.hits[15], 0, [69, 40]);
  runTo(pageTimeOf(19.5));
  assert.equal(comp.hits[15].res.r, 'perfect');
  // a note the score does not sound between hits is named at once
  songNote(61, true, pageTimeOf(19.6));
  assert.equal(els.feedback.textContent, 'C♯ isn\'t written here.');
  songNote(45, true, pageTimeOf(19.6)); // A1's octave on this keyboard, still sounding: no fault
  assert.equal(els.feedback.textContent, 'C♯ isn\'t written here.');
  songStop();
});

test('the metronome clicks each beat through the repeat and the tempo change, the bar lines accented', () => {
  const clicks = [];
  mock.method(metro, 'click', (perfT, accent) => clicks.push([perfT, accent]));
  usePiece({ metronome: true });
  songPlay();
  runTo(pageTimeOf(21.5));
  songStop();
  const beat0 = pageTimeOf(0);
  const beats = clicks.map(([t, accent]) => [Math.round((t - beat0) / 10) * 10, accent]);
  const want = [];
  for (let b = -4; b < 16; b++) want.push([b * 500, b % 4 === 0]);
  for (let b = 16; b <= 21; b++) want.push([8000 + (b - 16) * 1000, b % 4 === 0]);
  assert.deepEqual(beats, want);
});

test('the guide plays the piece as it is played: the repeat twice, the tied G once for three beats, the grace note short', () => {
  usePiece({ guide: true });
  songPlay();
  runTo(pageTimeOf(20.5));
  songStop();
  const beat0 = pageTimeOf(0);
  const entries = sent.filter((m) => m.type === 'guide').flatMap((m) => m.notes);
  const ons = entries.filter((e) => e.on);
  const at = (n) => ons.filter((e) => e.n === n).map((e) => Math.round(e.t - beat0));
  assert.deepEqual(at(76), [0, 4000, 8000 + 4000], 'E5 in each pass of bar 1, and in the last chord');
  assert.deepEqual(at(67), [8000], 'G4 struck once at played beat 16');
  const gOff = entries.find((e) => e.n === 67 && !e.on);
  assert.equal(Math.round(gOff.t - beat0), 8000 + 2700, 'and held for 90 % of its tied three beats at 60');
  assert.deepEqual(at(41), [2000, 6000], 'the left hand\'s chords too');
  const grace = entries.filter((e) => e.n === 74).map((e) => [Math.round(e.t - beat0), e.on]);
  assert.deepEqual(grace.slice(0, 4), [[500, true], [950, false], [2000, true], [2060, false]], 'D5, then the grace D5 before bar 2');
});

test('wait mode holds at each hit of the piece until its notes are down; a run records first-attempt figures', () => {
  const comp = usePiece({ wait: true });
  songPlay();
  for (const h of comp.hits.slice(0, 8)) {
    runTo(pageTimeOf(h.beat) + 400); // the clock has stopped at the hit
    assert.equal(SONG.waitHit, h, 'waits at beat ' + h.beat);
    const notes = on49([...h.rhMidi, ...h.lhMidi]);
    if (h.i === 2) {
      songNote(73, true, clock.t); // one slip at bar 1, beat 3, let go before the chord
      songNote(73, false, clock.t);
    }
    for (const n of notes) songNote(n, true, clock.t);
    assert.notEqual(SONG.waitHit, h, 'played: the clock goes on');
    for (const n of [...notes, 73]) songNote(n, false, clock.t + 10);
  }
  songStop();
  const rec = S.session.songRuns[0];
  assert.deepEqual([rec.wait, rec.scored, rec.full, rec.wrong, rec.worst], [true, 8, 7, 1, [['G2 B2 D3 C5 (bar 1)', 1]]]);
});

test('one hand: the left plays its chords, the guide plays the right hand, the run keeps the left hand\'s best', () => {
  const comp = usePiece({ hands: 'left' });
  songPlay();
  for (const h of comp.hits) if (h.lhMidi.length) playHit(h, 10, on49(h.lhMidi));
  runTo(pageTimeOf(comp.total + 1) + 20);
  const left = comp.hits.filter((h) => h.lhMidi.length);
  assert.deepEqual(left.map((h) => h.res.r), left.map(() => 'perfect'));
  assert.ok(comp.hits.filter((h) => !h.lhMidi.length).every((h) => h.res.r === 'other'));
  const rec = S.session.songRuns[0];
  assert.deepEqual([rec.hand, rec.scored, rec.full], ['left', 8, 8]);
  assert.equal(S.songBest['p:fixture#left'], 1);
  const ons = sent.filter((m) => m.type === 'guide').flatMap((m) => m.notes.filter((e) => e.on).map((e) => e.n));
  assert.deepEqual(ons.slice(0, 4), [76, 74, 72, 74], 'the right hand, grace note and all');
  assert.ok(!ons.some((n) => n < 60), 'and nothing of the left');
});

test('a loop over played bars 3 to 4 (the repeat\'s second pass): each clean pass speeds it up by a step of the percentage', () => {
  const comp = usePiece({ loop: true, speedUp: 10, tempo: 80 });
  assert.deepEqual(songChooseBars(2, 3), [8, 16]);
  assert.equal(els.songFrom.value, 'bars');
  assert.equal(els.songFrom.children.at(-1).textContent, 'Bars 1–2', 'the second pass of written bars 1 and 2');
  syncSongControls();
  assert.equal(els.songBpm.value, '80');
  songPlay();
  assert.deepEqual(SONG.loop, [8, 16]);
  assert.ok(comp.hits.slice(0, 7).every((h) => h.res.r === 'skip'));
  const looped = comp.hits.filter((h) => h.beat >= 8 && h.beat < 16);
  const seen = [];
  for (let pass = 0; pass < 3; pass++) {
    for (const h of looped) playHit(h);
    runTo(pageTimeOf(15.9));
    seen.push([SONG.pct, looped.every((h) => h.res.r === 'perfect')]);
    runTo(clock.t + 150); // over the wrap
    assert.ok(looped.every((h) => h.res == null), 're-armed on pass ' + pass);
  }
  assert.deepEqual(seen, [[80, true], [88, true], [97, true]]);
  assert.equal(S.song.tempo, 100, 'the third clean pass reaches the written tempo');
  assert.equal(els.songBpm.value, '100');
  assert.match(els.feedback.textContent, /^Clean pass · 100% now — the song's own tempo$/);
  assert.equal(comp.hits[14].res, null, 'play never went past the loop');
  songStop();
});

test('played from a bar in dense music, the hit just before it is passed, not counted as missed', () => {
  usePiece();
  SONG.comp = pieceFixture({ tempo: [{ beat: 0, bpm: 240 }] }); // the hit on beat 19 lies 250 ms before bar 6
  const comp = SONG.comp;
  songChooseBars(5);
  songPlay();
  const last = comp.hits.at(-1);
  assert.equal(comp.hits.at(-2).res.r, 'skip');
  playHit(last);
  runTo(pageTimeOf(last.beat) + 400);
  assert.deepEqual([SONG.tally.scored, SONG.tally.ratings], [1, { perfect: 1 }]);
  songStop();
});

test('the tempo field scales the whole map: at 50 % both tempos halve', () => {
  usePiece();
  setSongTempo(50);
  assert.equal(S.song.tempo, 50);
  setSongTempo(400);
  assert.equal(S.song.tempo, 200, 'at most twice the written tempo');
  setSongTempo(50);
  songPlay();
  assert.equal(els.feedback.textContent, 'Count-in… 60 bpm');
  assert.ok(Math.abs(pageTimeOf(16) - pageTimeOf(0) - 16000) < 1e-6);
  assert.ok(Math.abs(pageTimeOf(17) - pageTimeOf(16) - 2000) < 1e-6);
  songStop();
});

test('"Highlight keys" lights the exact keys of the next hit not yet played, folded into the keyboard, the chosen hand\'s', () => {
  const comp = usePiece({ keys: true });
  songPlay();
  runTo(pageTimeOf(0) - 500);
  assert.deepEqual([...S.hintKeys].sort(), [48, 52, 55, 76]);
  playHit(comp.hits[0]);
  assert.deepEqual([...S.hintKeys], [74], 'the next hit as soon as this one is played, though its window is still open');
  for (const h of comp.hits.slice(1, 6)) playHit(h);
  assert.deepEqual([...S.hintKeys], [84], 'C7 on the top C of 49 keys');
  songStop();
  usePiece({ keys: true, hands: 'right' });
  songPlay();
  runTo(pageTimeOf(0) - 500);
  assert.deepEqual([...S.hintKeys], [76]);
  songStop();
});

test('following the host, its tempo governs: quarter notes are the piece\'s beats, the written tempo change is the host\'s to make', () => {
  const comp = usePiece({ follow: true, metronome: true });
  mock.method(metro, 'click', () => assert.fail('no clicks while following'));
  const start = clock.t;
  const ppqAt = (t) => (t - start) * 90 / 60000; // the host plays at 90 from its start; its clock runs 5000 ms ahead
  const host = (until) => {
    while (clock.t < until) {
      clock.t += 16;
      onPluginTransport({ t: clock.t + 5000, ppq: ppqAt(clock.t), bpm: 90, num: 4, den: 4, playing: true, host: true, looping: false });
      songFrame();
    }
  };
  const hostTime = (beat) => start + beat * 60000 / 90 + 5000;
  host(start + 16); // the host's first tick
  for (const h of comp.hits) {
    host(hostTime(h.beat) - 5000);
    for (const n of on49([...h.rhMidi, ...h.lhMidi])) songNote(n, true, hostTime(h.beat) + 10);
  }
  host(hostTime(comp.total) - 5000);
  assert.deepEqual(ratings(comp), comp.hits.map(() => 'perfect'), 'through the repeat and past beat 16 at the host\'s 90');
  assert.equal(els.songBpm.value, '90');
  assert.equal(els.songBpmInfo.textContent, "your DAW's tempo");
});

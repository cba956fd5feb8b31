import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, installStorage, PAGE_IDS } from './fake-dom.js';
import { songFixture, installClock, installFrames, songDriver, SONG_IDS } from './song-fixture.js';

const els = installDom([...PAGE_IDS, ...SONG_IDS]);
const stored = installStorage();
const clock = installClock();
installFrames();
const { S } = await import('../../src/core/state.js');
const songs = await import('../../src/playalong/songs.js');
const { SONG, GUIDE, songPlay, songStop, songRestart, songFrame, songNote, songFinish, clampTempo, setSongTempo, songPromptHtml } = songs;
songs.bindSongControls();
const { songBeatAt, songWindow, clockNow } = await import('../../src/songs/songclock.js');
const { worstOf } = await import('../../src/songs/hitjudge.js');
const { LEVELS, buildSongLevels } = await import('../../src/core/levels.js');
const { SONGS } = await import('../../src/songs/charts.js');

const BEAT65 = 60000 / 65;

const { useSong, runTo, timeOf } = await songDriver(els, clock);

/** Plays a hit's notes at `offMs` from its beat, then lets the frames close it. */
function playHit(h, offMs, notes = [...h.rhMidi, ...h.lhMidi]) {
  const t = timeOf(h.beat) + offMs;
  runTo(t);
  for (const n of notes) songNote(n, true, t);
}

beforeEach(() => { clock.t = 10000; stored.clear(); });

test('the page clock: Play counts in one bar after 150 ms, beat 0 comes 3842 ms after the press at 65 bpm', () => {
  useSong(songFixture());
  assert.equal(songBeatAt(clockNow()), null, 'no position while idle');
  const pressed = clock.t;
  songPlay();
  assert.equal(SONG.running, true);
  assert.equal(els.btnSongPlay.innerHTML, '■ Stop <small>(Space)</small>');
  assert.equal(els.feedback.textContent, 'Count-in… 65 bpm');
  assert.equal(songBeatAt(pressed + 150), -4);
  const beat0 = pressed + 150 + 4 * BEAT65;
  assert.ok(Math.abs(beat0 - pressed - 3842.3) < 0.1, 'beat 0 at ' + (beat0 - pressed));
  assert.ok(Math.abs(songBeatAt(beat0)) < 1e-9);
  // the count-in prompt counts 1 to 4, then the first chord sounds
  const counts = [];
  for (const b of [-4, -3, -2, -1]) {
    runTo(pressed + 150 + (b + 4.1) * BEAT65);
    counts.push(/<div class="huge">(\d)<\/div>/.exec(els.prompt.innerHTML)[1]);
  }
  assert.deepEqual(counts, ['1', '2', '3', '4']);
  assert.match(els.prompt.innerHTML, /First chord: <b>C<\/b>/);
  runTo(beat0 + 10);
  assert.match(els.prompt.innerHTML, /<div class="huge">C<\/div><div class="sub">Bar 1 · beat 1 · A · 65 bpm<\/div><div class="seq">Next: F · G · C<\/div>/);
});

test('the attempt window: half the smallest gap, at most 300 ms', () => {
  const cases = [
    [{}, 65, 0.325], // gap 4 (one hit per bar): 300 ms
    [{ rhAt: [0, 1, 2, 3] }, 65, 0.325], // gap 1
    [{ rhAt: [0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5] }, 65, 0.25], // gap 0.5
    [{ rhAt: [0, 1, 2, 3] }, 200, 0.5], // 300 ms would be a whole beat
  ];
  for (const [shape, bpm, w] of cases) {
    useSong(songFixture({ ...shape, bpm }));
    assert.ok(Math.abs(songWindow() - w) < 1e-9, JSON.stringify(shape) + ' @ ' + bpm + ': ' + songWindow());
  }
});

test('ratings at 65 bpm and their feedback', () => {
  const comp = useSong(songFixture({ bars: ['C', 'F', 'G', 'Am', 'C'] }));
  songPlay();
  const cases = [
    [40, 'perfect', '✓ C · on the beat'],
    [100, 'good', '✓ F · 100 ms late'],
    [-150, 'early', 'G · 150 ms early — rushing'],
    [200, 'late', 'Am · 200 ms late — dragging'],
  ];
  cases.forEach(([off, r, text], i) => {
    const h = comp.hits[i];
    playHit(h, off);
    runTo(timeOf(h.beat + 1));
    assert.equal(h.res.r, r, 'offset ' + off);
    assert.ok(Math.abs(h.res.off - off) < 1e-6);
    assert.equal(els.feedback.textContent, text);
  });
  runTo(timeOf(comp.hits[4].beat + 1)); // nothing played
  assert.deepEqual(comp.hits[4].res, { r: 'miss', off: null, rhOk: false, lhOk: false, wrong: 0 });
  assert.equal(els.feedback.textContent, 'Missed C (bar 5).');
  assert.deepEqual(SONG.tally.ratings, { perfect: 1, good: 1, early: 1, late: 1, miss: 1 });
  assert.equal(SONG.tally.full, 4);
  assert.deepEqual(SONG.tally.misses, ['C (bar 5)']);
});

test('partial reasons come in order: wrong notes, then the left hand, then the right hand', () => {
  const cases = [
    // notes played at the hit (C: rh 60 64 67, lh 36) → reason
    [[60, 64, 67, 36, 61], '1 wrong note'],
    [[60, 64, 67, 36, 61, 63], '2 wrong notes'],
    [[60, 64, 67], 'left hand missing'],
    [[60, 64, 67, 43], 'left hand should play C'],
    [[60, 67, 36], 'right hand missing E'],
    [[64, 36], 'right hand missing C G'],
  ];
  for (const [notes, why] of cases) {
    const comp = useSong(songFixture());
    songPlay();
    playHit(comp.hits[0], 0, notes);
    runTo(timeOf(1));
    assert.equal(comp.hits[0].res.r, 'partial', why);
    assert.equal(els.feedback.textContent, 'C · ' + why + '.');
    songStop();
  }
});

test('a wrong note is named at once; a chord tone between hits is ignored', () => {
  const comp = useSong(songFixture());
  songPlay();
  runTo(timeOf(0));
  songNote(61, true, clock.t);
  assert.equal(els.feedback.textContent, 'C♯ isn\'t in C.');
  assert.ok(S.badHeld.has(61));
  assert.equal(comp.hits[0].notes.length, 1, 'kept for the hit as a wrong note');
  runTo(timeOf(2));
  els.feedback.textContent = '';
  songNote(64, true, clock.t); // E between hits: a tone of C
  assert.equal(els.feedback.textContent, '');
  songNote(66, true, clock.t);
  assert.equal(els.feedback.textContent, 'F♯ isn\'t in C.');
  songNote(60, true, timeOf(4) - 0.325 * BEAT65); // exactly one window early: counts for the F hit
  assert.equal(comp.hits[1].notes.length, 1);
});

test('notes in the count-in are never judged against the bars before the start point', () => {
  const comp = useSong(songFixture({ bars: ['C', 'F', 'G', 'C'], sections: [['A', 2], ['B', 2]] }));
  els.songFrom.value = '8';
  songPlay();
  runTo(timeOf(5));
  assert.ok(songBeatAt(clock.t) < 8, 'counting in over the F bar');
  songNote(61, true, clock.t); // C♯: in no chord here
  songNote(71, true, clock.t); // B: a tone of the G to come, not of the F before it
  assert.equal(els.feedback.textContent, 'Count-in… 65 bpm');
  assert.equal(S.badHeld.size, 0);
  runTo(timeOf(8) - 0.3 * BEAT65);
  songNote(66, true, clock.t); // F♯ in the first hit's window: named against the G
  assert.equal(els.feedback.textContent, 'F♯ isn\'t in G.');
  assert.deepEqual(comp.hits.slice(0, 2).map((h) => h.res.r), ['skip', 'skip']);
  runTo(timeOf(9));
  assert.equal(els.feedback.textContent, 'Missed G (bar 3).');
  assert.deepEqual(SONG.tally.ratings, { miss: 1 }, 'only the hits from the start point count');
});

test('a chord struck past its window, or before it, says how far off it came', () => {
  const comp = useSong(songFixture({ bars: ['C', 'F', 'G', 'C', 'F'] })); // one hit a bar: a window of 300 ms
  songPlay();
  const C = comp.hits[0].rhMidi;
  // the C 400 ms late: the hit is missed first, then the chord tells what happened
  runTo(timeOf(0) + 400);
  assert.equal(els.feedback.textContent, 'Missed C (bar 1).');
  for (const n of C) songNote(n, true, clock.t);
  assert.deepEqual([els.feedback.textContent, els.feedback.className], ['C came 400 ms late — counted as missed.', 'feedback bad']);
  assert.equal(S.badHeld.size, 0, 'tones of the chord sounding');
  // the F struck 320 ms late reaches the page before the frame that closes its hit
  const f = comp.hits[1];
  runTo(timeOf(4) + 290);
  clock.t = timeOf(4) + 330;
  songNote(f.rhMidi[0], true, timeOf(4) + 320);
  runTo(timeOf(4) + 340);
  assert.equal(els.feedback.textContent, 'F came 320 ms late — counted as missed.');
  // the G 500 ms early: named wrong against the F, then missed as early
  runTo(timeOf(8) - 500);
  for (const n of comp.hits[2].rhMidi) songNote(n, true, clock.t);
  assert.equal(els.feedback.textContent, 'D isn\'t in F.');
  runTo(timeOf(8) + 400);
  assert.equal(els.feedback.textContent, 'G came 500 ms early — counted as missed.');
  // more than a beat off is no attempt at the hit
  runTo(timeOf(12) + 1.2 * BEAT65);
  for (const n of comp.hits[3].rhMidi) songNote(n, true, clock.t);
  assert.equal(els.feedback.textContent, 'Missed C (bar 4).');
  assert.deepEqual(SONG.tally.ratings, { miss: 4 });
  assert.deepEqual(SONG.tally.misses, ['C (bar 1)', 'F (bar 2)', 'G (bar 3)', 'C (bar 4)']);
  // a seek back re-arms the hits and forgets how they were missed
  songStop();
  songPlay();
  assert.ok(comp.hits.every((h) => h.stray == null));
});

test('the split point decides the hand: a bass at or above it is right hand', () => {
  const comp = useSong(songFixture());
  S.settings.split = 36;
  songPlay();
  playHit(comp.hits[0], 0, [60, 64, 67, 36]);
  runTo(timeOf(1));
  assert.equal(comp.hits[0].res.r, 'partial');
  assert.equal(els.feedback.textContent, 'C · left hand missing.');
});

test('notes while nothing plays are ignored', () => {
  const comp = useSong(songFixture());
  songNote(61, true, clock.t);
  assert.equal(comp.hits[0].notes.length, 0);
  assert.equal(S.badHeld.size, 0);
  SONG.comp = null;
  assert.doesNotThrow(() => songNote(60, true, clock.t));
});

test('a run: stop records it, the best needs 8 judged hits and a strictly greater accuracy', () => {
  const bars = Array(10).fill('C');
  const cases = [
    // [hits played right, hits judged, best before, best after, runs recorded]
    [9, 10, 0.85, 0.9, 1],
    [9, 10, 0.9, 0.9, 1],
    [7, 7, 0.5, 0.5, 1], // 7 judged: recorded, never the best
    [3, 3, 0, undefined, 0], // 3 judged: nothing recorded
  ];
  for (const [right, judged, before, after, runs] of cases) {
    const comp = useSong(songFixture({ bars }));
    if (before) S.songBest['s:fx:block'] = before;
    els.feedback.textContent = 'unchanged';
    songPlay();
    for (let i = 0; i < judged; i++) {
      if (i < right) playHit(comp.hits[i], 0);
      runTo(timeOf(comp.hits[i].beat + 1));
    }
    const shown = els.feedback.textContent;
    songStop();
    assert.equal(S.session.songRuns.length, runs, right + '/' + judged);
    assert.equal(S.songBest['s:fx:block'], after, right + '/' + judged);
    if (!runs) assert.equal(els.feedback.textContent, shown, 'a run too short leaves the feedback as it was');
  }
});

test('the run record and the end-of-run line', () => {
  const comp = useSong(songFixture({ bars: ['C', 'F', 'G', 'C', 'F', 'G'] }));
  songPlay();
  const plays = [[0, 30], [1, -70], [2, null], [3, 20], [4, null]];
  for (const [i, off] of plays) {
    if (off != null) playHit(comp.hits[i], off);
    runTo(timeOf(comp.hits[i].beat + 1));
  }
  songStop();
  const { abs, bias, ...rec } = S.session.songRuns[0];
  assert.deepEqual(rec, {
    song: 'Fixture Song', version: 'Block', level: 's:fx:block', tempo: '100%', scored: 5, full: 3, acc: 0.6,
    ratings: { perfect: 2, good: 1, miss: 2 }, worst: [['G (bar 3)', 1], ['F (bar 5)', 1]],
  });
  assert.ok(Math.abs(abs - 40) < 1e-6 && Math.abs(bias + 20 / 3) < 1e-6, abs + ' ' + bias);
  assert.equal(els.feedback.textContent, 'Run stopped: 3 of 5 hits right (60%) · timing ±40 ms, even timing · missed: G (bar 3), F (bar 5)');
  assert.equal(els.feedback.className, 'feedback hint');
  songStop();
  songFinish('stopped');
  assert.equal(S.session.songRuns.length, 1, 'a run is recorded once');
});

test('the worst list: the three most missed, ties in order of first miss', () => {
  const misses = ['F (bar 2)', 'G (bar 3)', 'C (bar 1)', 'G (bar 3)', 'Am (bar 4)', 'C (bar 1)', 'G (bar 3)'];
  assert.deepEqual(worstOf(misses), [['G (bar 3)', 3], ['C (bar 1)', 2], ['F (bar 2)', 1]]);
  assert.deepEqual(worstOf([]), []);
});

test('natural end: one beat after the last bar the run finishes', () => {
  const comp = useSong(songFixture());
  songPlay();
  for (const h of comp.hits) playHit(h, 10);
  runTo(timeOf(comp.total + 0.9));
  assert.equal(SONG.running, true);
  runTo(timeOf(comp.total + 1.05));
  assert.equal(SONG.running, false);
  assert.equal(els.feedback.textContent, 'Run finished: 4 of 4 hits right (100%) · timing ±10 ms, even timing');
  assert.equal(els.btnSongPlay.innerHTML, '▶ Play <small>(Space)</small>');
  assert.match(els.prompt.innerHTML, /<div class="big">Fixture Song<\/div>/);
  // a short run reaching its end says only that
  useSong(songFixture({ bars: ['C', 'F'] }));
  songPlay();
  runTo(timeOf(9.1));
  assert.equal(els.feedback.textContent, 'Run finished.');
  assert.equal(S.session.songRuns.length, 0);
});

test('a loop jumps back by exactly its length, re-arms its hits and keeps the tally', () => {
  const comp = useSong(songFixture({ bars: ['C', 'F', 'G', 'C'], sections: [['A', 2], ['B', 2]] }), { loop: true });
  els.songFrom.value = '8';
  songPlay();
  assert.deepEqual(SONG.loop, [8, 16]);
  assert.equal(comp.hits[0].res.r, 'skip');
  assert.equal(comp.hits[1].res.r, 'skip');
  const start = SONG.startClock;
  const passMs = 8 * BEAT65;
  for (let pass = 0; pass < 3; pass++) {
    // beat 8 of this pass, in the clock that started before the first pass
    const base = start + (8 - SONG.offsetBeat) * BEAT65 + pass * passMs;
    assert.ok(Math.abs(timeOf(8) - base) < 1e-6, 'no drift on pass ' + pass);
    playHit(comp.hits[2], 0);
    playHit(comp.hits[3], 0);
    runTo(base + passMs + 5);
  }
  assert.ok(Math.abs(songBeatAt(clock.t) - (8 + 5 / BEAT65)) < 0.01, 'back in the section');
  assert.equal(SONG.tally.scored, 6);
  assert.equal(SONG.tally.ratings.skip, undefined, 'skipped hits are never counted');
});

test('a loop\'s first chord played early, on time or late counts on every pass, however late its notes arrive', () => {
  // [ms from the beat, ms the notes take to reach the page]: a plug-in delivers them a tick or more after they were struck
  const cases = [[-40, 0], [-20, 0], [-5, 0], [0, 0], [20, 0], [-20, 30], [-5, 60], [10, 30]];
  for (const [off, delay] of cases) {
    const comp = useSong(songFixture({ bars: ['C', 'F', 'G', 'C'], sections: [['A', 2], ['B', 2]] }), { loop: true });
    els.songFrom.value = '8';
    songPlay();
    const beat8 = timeOf(8);
    const passMs = 8 * BEAT65;
    const ratings = [];
    for (let pass = 0; pass < 3; pass++) {
      const first = comp.hits[2];
      const t = beat8 + pass * passMs + off;
      runTo(t + delay);
      for (const n of [...first.rhMidi, ...first.lhMidi]) songNote(n, true, t);
      runTo(beat8 + pass * passMs + 2 * BEAT65); // past its window: judged
      ratings.push(first.res && first.res.r);
      playHit(comp.hits[3], 0);
    }
    const label = off + ' ms, ' + delay + ' ms on the way';
    assert.deepEqual(ratings, ['perfect', 'perfect', 'perfect'], label);
    assert.equal(SONG.tally.ratings.miss, undefined, label);
    assert.ok(!/isn't in/.test(els.feedback.textContent), label + ': ' + els.feedback.textContent);
    assert.ok(Math.abs(comp.hits[2].res.off - off) < 0.5, label + ': offset ' + comp.hits[2].res.off);
  }
});

test('a note for the next pass waits for the wrap: a wrong one is named at once, a stop forgets them', () => {
  const comp = useSong(songFixture({ bars: ['C', 'F', 'G', 'C'], sections: [['A', 2], ['B', 2]] }), { loop: true });
  els.songFrom.value = '8';
  songPlay();
  playHit(comp.hits[2], 0);
  playHit(comp.hits[3], 0);
  const wrap = timeOf(16);
  runTo(wrap - 30);
  songNote(66, true, wrap - 20); // F♯ for the G at the loop's start
  assert.equal(els.feedback.textContent, 'F♯ isn\'t in G.');
  assert.equal(comp.hits[2].res.r, 'perfect', 'this pass keeps its result until the wrap');
  songNote(67, true, wrap - 10);
  runTo(wrap + 20);
  assert.deepEqual(comp.hits[2].notes.map((p) => p.n), [66, 67], 'both reach the hit at the wrap');
  songStop();
  assert.deepEqual(SONG.ahead, []);
});

test('ticking "loop it" after the run has passed its section jumps back at the next bar line, missing nothing', () => {
  const comp = useSong(songFixture({ bars: ['C', 'F', 'G', 'C', 'F'], sections: [['A', 2], ['B', 3]] }));
  songPlay();
  for (const h of comp.hits.slice(0, 3)) playHit(h, 0);
  runTo(timeOf(10.4));
  els.songLoop.checked = true;
  els.songLoop.dispatchEvent({ type: 'change' });
  assert.deepEqual(SONG.loop, [0, 8]);
  runTo(timeOf(12) - 20);
  assert.equal(SONG.tally.scored, 3);
  const t12 = timeOf(12);
  runTo(t12 + 20);
  const pos = songBeatAt(clockNow());
  assert.ok(pos >= 0 && pos < 0.1, 'back at the section\'s start: ' + pos);
  assert.deepEqual(comp.hits.map((h) => h.res && h.res.r), [null, null, null, null, null], 're-armed, none closed by the jump');
  assert.equal(SONG.tally.scored, 3);
  assert.equal(SONG.tally.ratings.miss, undefined);
  playHit(comp.hits[0], 0);
  playHit(comp.hits[1], 0);
  runTo(timeOf(5));
  assert.equal(SONG.tally.scored, 5);
  assert.equal(comp.hits[0].res.r, 'perfect');
  // from here on the loop wraps at its own end
  runTo(timeOf(8) + 20);
  assert.ok(songBeatAt(clockNow()) < 0.1, 'the next pass wraps at the section\'s end');
  // unticked, the run goes on past the end
  els.songLoop.checked = false;
  els.songLoop.dispatchEvent({ type: 'change' });
  runTo(timeOf(9));
  assert.ok(songBeatAt(clockNow()) > 8.9);
});

test('seeking back re-arms, a forward jump skips unopened hits and judges the open one', () => {
  const comp = useSong(songFixture({ bars: ['C', 'F', 'G', 'C', 'F', 'G'] }));
  songPlay();
  playHit(comp.hits[0], 0);
  runTo(timeOf(4));
  songNote(65, true, timeOf(4)); // F in the open window of hit 1
  // jump from 4 to 16.2: hit 1's window was open (judged), hits 2 and 3 never opened (skipped),
  // hit 4's is open now
  SONG.startClock -= 12.2 * BEAT65;
  clock.t += 1;
  songFrame();
  assert.equal(comp.hits[1].res.r, 'partial');
  assert.equal(comp.hits[2].res.r, 'skip');
  assert.equal(comp.hits[3].res.r, 'skip');
  assert.equal(comp.hits[4].res, null);
  assert.equal(SONG.tally.scored, 2);
  // jump back to 3: everything from there re-armed, hit 0 keeps its result
  SONG.startClock += 13.2 * BEAT65;
  clock.t += 1;
  songFrame();
  assert.equal(comp.hits[0].res.r, 'perfect');
  for (const i of [1, 2, 3]) assert.equal(comp.hits[i].res, null, 'hit ' + i);
  assert.equal(SONG.next, 1);
});

test('the tempo field: whole bpm from 30 to 220', () => {
  const cases = [[250, 220], [10, 30], [72.6, 73], ['', 30], ['abc', 30], [65, 65]];
  for (const [input, bpm] of cases) assert.equal(clampTempo(input), bpm, String(input));
  const comp = useSong(songFixture());
  for (const [input, bpm] of cases) {
    setSongTempo(input);
    assert.equal(els.songBpm.value, String(bpm));
    assert.ok(Math.abs(S.song.tempo - bpm / 65 * 100) < 1e-9);
  }
  void comp;
});

test('a tempo change during play keeps the position and goes on at the new speed', () => {
  useSong(songFixture());
  songPlay();
  runTo(timeOf(2.5));
  const pos = songBeatAt(clock.t);
  setSongTempo(130);
  assert.ok(Math.abs(songBeatAt(clock.t) - pos) < 1e-9);
  clock.t += 60000 / 130;
  assert.ok(Math.abs(songBeatAt(clock.t) - pos - 1) < 1e-9);
  assert.equal(SONG.metroBeat, null);
  songStop();
  assert.equal(S.session.songRuns.length, 0);
  setSongTempo(60);
  assert.equal(songs.songRunSummary().tempo, '92%', 'the tempo setting, 92.3 %, rounded');
});

test('Restart ends the run with "restarted" and counts in again from the top', () => {
  const comp = useSong(songFixture({ bars: Array(8).fill('C'), sections: [['A', 3], ['B', 5]] }));
  els.songFrom.value = '12';
  songPlay();
  for (const h of comp.hits.slice(3, 7)) playHit(h, 0);
  runTo(timeOf(comp.hits[6].beat + 1));
  songRestart();
  assert.match(els.feedback.textContent, /^Count-in… 65 bpm/);
  assert.equal(S.session.songRuns.length, 1);
  assert.equal(els.songFrom.value, '0');
  assert.equal(SONG.offsetBeat, -4);
  assert.equal(comp.hits[0].res, null, 'the top re-armed');
});

test('the prompt: idle, count-in and playing', () => {
  const comp = songFixture({ bars: ['C', 'F', 'G', 'Am'], sections: [['Verse', 2], ['Chorus', 2]] });
  const cases = [
    [null, 65, '<div class="big">Fixture Song</div><div class="sub">The Testers · C major · 65 bpm · 4 bars</div><div class="seq">Space = play / stop · Enter = restart from the top</div>'],
    [-4.1, 65, '<div class="huge">1</div><div class="sub">Count-in · 65 bpm</div><div class="seq">First chord: <b>C</b></div>'], // the lead-in before the bar
    [-3.5, 55.25, '<div class="huge">1</div><div class="sub">Count-in · 55.3 bpm</div><div class="seq">First chord: <b>C</b></div>'],
    [5.5, 65, '<div class="huge">F</div><div class="sub">Bar 2 · beat 2 · Verse · 65 bpm</div><div class="seq">Next: G · Am</div>'],
    [13, 65, '<div class="huge">Am</div><div class="sub">Bar 4 · beat 2 · Chorus · 65 bpm</div><div class="seq">Last chord</div>'],
    [16.5, 65, '<div class="huge">—</div><div class="sub">Bar 5 · beat 1 · 65 bpm</div><div class="seq">End</div>'],
  ];
  for (const [pos, bpm, html] of cases) assert.equal(songPromptHtml(comp, pos, bpm, false), html, String(pos));
  // this page has no bridge: the host's texts are a browser's
  assert.match(songPromptHtml(comp, null, 65, true), /<div class="seq">Press Play in your DAW to start<\/div>/);
  // a player's chart may have no artist: the idle line leaves the empty part out
  const anonymous = { ...comp, song: { ...comp.song, artist: '' } };
  assert.match(songPromptHtml(anonymous, null, 65, false), /<div class="sub">C major · 65 bpm · 4 bars<\/div>/);
});

test('loading the built-in chart: the version\'s starting values, the From list, the window by pattern', () => {
  buildSongLevels(SONGS);
  const cases = [['s:weir:easy', 0.325, 85, true, 'full'], ['s:weir:medium', 0.325, 100, false, 'full'],
    ['s:weir:hard', 0.25, 100, false, 'notes'], ['s:weir:recorded', 0.25, 100, false, 'notes']];
  for (const [id, w, tempo, keys, view] of cases) {
    useSong(null);
    S.song.tempo = 100;
    songs.songLoad(LEVELS.song.find((l) => l.id === id));
    assert.deepEqual([S.song.tempo, S.song.keys, S.song.view], [tempo, keys, view], id);
    S.song.tempo = 100;
    assert.ok(Math.abs(songWindow() - w) < 1e-9, id + ' window ' + songWindow());
    assert.equal(SONG.comp.total, 212);
    assert.equal(els.feedback.textContent, SONG.comp.v.desc);
    assert.deepEqual(els.songFrom.children.slice(0, 3).map((o) => [o.value, o.textContent]), [['0', 'Intro (bar 1)'], ['8', 'Verse 1 (bar 3)'], ['40', 'Pre-chorus (bar 11)']]);
    assert.equal(JSON.parse(stored.get('kvt.song')).tempo, tempo);
  }
});

test('each version of the built-in chart, compiled: the intro looped three times, its first chord struck 20 ms before each wrap, played as written or as whole chords', async () => {
  const { compileSong } = await import('../../src/songs/compile.js');
  const chart = SONGS[0];
  // the notes a player strikes for a hit: the hit's own, or the left hand's note under the chord's whole
  // root-position triad in the right, whatever part of it the hit asks for
  const lh = (h) => h.lhMidi;
  const PLAYS = {
    written: (h) => [...h.rhMidi, ...lh(h)],
    whole: (h) => [...lh(h), ...h.chord.pcs.map((pc) => 60 + pc)],
  };
  for (const vid of Object.keys(chart.versions)) {
    for (const [how, notesOf] of Object.entries(PLAYS)) {
      const comp = useSong(compileSong(chart, chart.versions[vid]), { loop: true });
      const label = vid + ', ' + how;
      songPlay();
      assert.deepEqual(SONG.loop, [0, 8], label);
      const intro = comp.hits.filter((h) => h.beat < 8);
      const strike = (h, t) => { runTo(t); for (const n of notesOf(h)) songNote(n, true, t); };
      const firsts = [];
      strike(intro[0], timeOf(0) - 20);
      for (let pass = 0; pass < 3; pass++) {
        for (const h of intro.slice(1)) strike(h, timeOf(h.beat) + 10);
        if (pass < 2) strike(intro[0], timeOf(8) - 20); // the next pass's first chord, before the wrap
        runTo(timeOf(8) + 1);
        if (pass < 2) {
          runTo(timeOf(0.4)); // its window has closed, the next hit's not yet opened
          firsts.push(intro[0].res && [intro[0].res.r, Math.round(intro[0].res.off)]);
        }
      }
      assert.deepEqual(firsts, [['perfect', -20], ['perfect', -20]], label);
      const n = intro.length;
      assert.deepEqual([SONG.tally.scored, SONG.tally.ratings], [3 * n, { perfect: 3 * n }], label + ': ' + JSON.stringify(SONG.tally.misses));
    }
  }
});

test('the frame loop asks for the next frame only while the page clock runs; Stop asks for one that draws the rest', () => {
  useSong(songFixture());
  const after = () => { SONG.raf = 0; songFrame(); return SONG.raf !== 0; };
  assert.equal(after(), false, 'at rest');
  songPlay();
  assert.notEqual(SONG.raf, 0, 'Play asks for a frame');
  clock.t += 16;
  assert.equal(after(), true, 'counting in');
  runTo(timeOf(2));
  assert.equal(after(), true, 'playing');
  SONG.raf = 0;
  songStop();
  assert.notEqual(SONG.raf, 0, 'Stop asks for a frame');
  assert.equal(after(), false, 'stopped');
});

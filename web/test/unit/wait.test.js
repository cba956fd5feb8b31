// Wait mode and the loop's tempo ramp, on the page clock under the test's hand.
import { test, beforeEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, installStorage, PAGE_IDS } from './fake-dom.js';
import { songFixture, installClock, installFrames, songDriver, SONG_IDS } from './song-fixture.js';
import { fakeClock } from './fake-clock.js';

const els = installDom([...PAGE_IDS, ...SONG_IDS, 'songWait', 'songSpeedUp', 'songTempoBack']);
const stored = installStorage();
const clock = installClock();
installFrames();
const { S } = await import('../../src/core/state.js');
const songs = await import('../../src/playalong/songs.js');
const { SONG, GUIDE, songPlay, songStop, songFrame, songNote, songFinish, songLoad, setSongTempo, setWaitMode } = songs;
songs.bindSongControls();
const { songBeatAt } = await import('../../src/songs/songclock.js');
const { metro, guideTimeOf, guideEvents } = await import('../../src/songs/guide.js');
const { rampedBpm, passClean } = await import('../../src/songs/tempoRamp.js');
const { sessionSummary } = await import('../../src/practice/stats.js');
const { LEVELS, buildSongLevels } = await import('../../src/core/levels.js');
const { SONGS } = await import('../../src/songs/charts.js');

const BEAT65 = 60000 / 65;
const near = (a, b, eps = 1e-6) => Math.abs(a - b) < eps;

const { useSong, runTo, timeOf } = await songDriver(els, clock, { wait: true });
const notesOf = (h) => [...h.rhMidi, ...h.lhMidi];
const press = (notes, t = clock.t) => { for (const n of notes) songNote(n, true, t); };
const release = (notes) => { for (const n of notes) songNote(n, false); };

beforeEach(() => { clock.t = 10000; stored.clear(); mock.restoreAll(); });

test('wait mode: the clock stops exactly at a hit\'s beat, the prompt says what to play, and it goes on from that beat', () => {
  const comp = useSong(songFixture());
  songPlay();
  assert.equal(SONG.waitHit, comp.hits[0], 'the count-in runs; the first hit holds');
  const beat0 = timeOf(0);
  runTo(beat0 + 500);
  assert.equal(songBeatAt(clock.t), 0);
  assert.equal(SONG.waitStart, beat0);
  assert.equal(els.prompt.innerHTML, '<div class="huge">C</div><div class="sub">Bar 1 · beat 1 · A · waiting for you</div>' +
    '<div class="seq">Play <b>C E G · left hand C</b></div>');
  const played = clock.t;
  press(notesOf(comp.hits[0]));
  assert.equal(comp.hits[0].res.r, 'perfect');
  assert.equal(els.feedback.textContent, '✓ C');
  assert.ok(near(songBeatAt(played + BEAT65), 1), 'one beat after the chord the clock stands one beat on');
  assert.equal(SONG.waitHit, comp.hits[1]);
  // the next hit: stopped at beat 4 to the ms, whatever the frames' steps
  runTo(played + 4 * BEAT65 + 700, 23);
  assert.equal(songBeatAt(clock.t), 4);
  assert.ok(near(SONG.waitStart, played + 4 * BEAT65));
  assert.ok(near(SONG.tally.waits[0], 500));
});

test('a wrong note is named at once and does not release the clock; letting it go does', () => {
  const comp = useSong(songFixture());
  songPlay();
  const beat0 = timeOf(0);
  runTo(beat0 + 200);
  press([61]);
  assert.equal(els.feedback.textContent, 'C♯ isn\'t in C.');
  press(notesOf(comp.hits[0]));
  runTo(beat0 + 1000);
  assert.equal(songBeatAt(clock.t), 0, 'the right chord with a wrong key held is not yet right');
  assert.equal(comp.hits[0].res, null);
  release([61]);
  assert.equal(comp.hits[0].res.r, 'partial');
  assert.equal(els.feedback.textContent, 'C · right after 1 wrong note.');
  assert.ok(near(songBeatAt(clock.t + BEAT65), 1), 'going on from the hit\'s beat at the release');
  assert.deepEqual([SONG.tally.done, SONG.tally.first, SONG.tally.wrong, SONG.tally.slips], [1, 0, 1, ['C (bar 1)']]);
  assert.ok(near(SONG.tally.waits[0], 1000));
});

test('a chord spread over the window completes when its last note arrives', () => {
  const cases = [
    // [name, steps at ms from the beat: [ms, 'on' | 'off', notes], completing step, ms waited]
    ['all before the beat', [[-250, 'on', [60]], [-150, 'on', [64]], [-100, 'on', [67]], [-50, 'on', [36]]], 3, 0],
    ['across the stop', [[-200, 'on', [60, 64]], [300, 'on', [67]], [700, 'on', [36]]], 2, 700],
    ['a key let go before the last arrives', [[-200, 'on', [60, 64, 67]], [100, 'off', [60]], [400, 'on', [36]], [650, 'on', [60]]], 3, 650],
    ['the left hand above the split is no left hand', [[0, 'on', [60, 64, 67, 48]], [300, 'on', [36]]], 1, 300],
  ];
  for (const [name, steps, completing, waited] of cases) {
    const comp = useSong(songFixture());
    if (name.includes('split')) S.settings.split = 48;
    songPlay();
    const beat0 = timeOf(0);
    steps.forEach(([ms, kind, notes], i) => {
      runTo(beat0 + ms);
      if (kind === 'on') press(notes);
      else release(notes);
      assert.equal(comp.hits[0].res != null, i >= completing, name + ': step ' + i);
    });
    assert.ok(near(SONG.tally.waits[0], waited), name + ': waited ' + SONG.tally.waits[0]);
    runTo(beat0 + 1000 + BEAT65);
    const pos = songBeatAt(clock.t);
    assert.ok(near(pos, (1000 + BEAT65 - Math.max(0, waited)) / BEAT65), name + ': at ' + pos);
  }
});

test('keys held from before a wait neither play the next hit nor block it', () => {
  const comp = useSong(songFixture({ bars: ['C', 'C', 'F', 'C'] }));
  songPlay();
  runTo(timeOf(0) + 100);
  press(notesOf(comp.hits[0])); // and held on
  runTo(timeOf(2));
  press([62]); // a stray D between the hits, held on too
  assert.equal(els.feedback.textContent, 'D isn\'t in C.');
  runTo(timeOf(4) + 400);
  assert.equal(songBeatAt(clock.t), 4, 'the chord held from the first hit does not play the second');
  release(notesOf(comp.hits[1]));
  assert.equal(songBeatAt(clock.t), 4);
  press(notesOf(comp.hits[1]));
  assert.equal(comp.hits[1].res.r, 'perfect', 'struck again, with the D still held');
  assert.equal(SONG.tally.first, 2);
});

test('clicks and guide times after a wait are shifted by the time waited; none fall due during it', () => {
  const clicks = [];
  mock.method(metro, 'click', (perfT) => clicks.push(perfT));
  fakeClock(); // the browser's guide timers are only set
  const comp = useSong(songFixture({ rhAt: [0, 1, 2, 3] }), { metronome: true, guide: true, guideVol: 60, guideDuck: false });
  songPlay();
  const beat0 = timeOf(0);
  const WAIT = 1234;
  runTo(beat0 + WAIT);
  assert.deepEqual(clicks.map((t) => Math.round((t - beat0) / BEAT65)), [-4, -3, -2, -1], 'no click from the held beat on');
  assert.equal(guideTimeOf(0), null);
  assert.equal(guideEvents()[GUIDE.idx].beat, 0, 'nothing from the held beat on was taken');
  clicks.length = 0;
  press(notesOf(comp.hits[0]));
  for (const b of [0, 0.5]) assert.ok(near(guideTimeOf(b), beat0 + WAIT + b * BEAT65), 'guide beat ' + b);
  assert.equal(guideTimeOf(1), null, 'held at the next hit');
  press(notesOf(comp.hits[1]), beat0 + WAIT + BEAT65 - 100); // early: the clock does not stop
  assert.ok(near(guideTimeOf(1), beat0 + WAIT + BEAT65));
  runTo(beat0 + WAIT + 2.5 * BEAT65);
  assert.deepEqual(clicks.map((t) => Math.round(t - beat0 - WAIT)), [0, 1].map((b) => Math.round(b * BEAT65)), 'beat 2 waits for its hit');
});

test('the wait-mode record: first attempts, wrong notes, waits; never the best, shown as such in the summary', () => {
  const comp = useSong(songFixture({ bars: Array(8).fill('C') }));
  S.songBest['s:fx:block'] = 0.5;
  songPlay();
  const waits = [0, 300, 1200, 0, 600, 2400, 900, 0];
  waits.forEach((ms, i) => {
    const h = comp.hits[i];
    if (i === 2) press([61], timeOf(h.beat) - 50);
    runTo(timeOf(h.beat) + (ms || -80));
    if (i === 2) release([61]);
    press(notesOf(h));
    release(notesOf(h));
  });
  assert.deepEqual(els.stats.innerHTML, '<div><b>88%</b><span>right first time (7/8)</span></div><div><b>1</b><span>wrong notes</span></div>' +
    '<div><b>0.6 s</b><span>median wait</span></div><div><b>2.4 s</b><span>longest wait</span></div>');
  songStop();
  songFinish('stopped');
  assert.equal(S.session.songRuns.length, 1, 'recorded once');
  const { waitMedian, waitWorst, waited, ...rec } = S.session.songRuns[0];
  assert.deepEqual(rec, {
    song: 'Fixture Song', version: 'Block', level: 's:fx:block', tempo: '100%', wait: true, scored: 8, full: 7, acc: 7 / 8,
    wrong: 1, worst: [['C (bar 3)', 1]],
  });
  assert.ok(near(waitMedian, 600) && near(waitWorst, 2400) && near(waited, 5400), [waitMedian, waitWorst, waited].join());
  assert.equal(els.feedback.textContent, 'Run stopped (wait mode): 7 of 8 hits right at the first attempt (88%) · 1 wrong note · waits: median 0.6 s, longest 2.4 s');
  assert.equal(S.songBest['s:fx:block'], 0.5, 'a wait-mode run never changes the best');
  assert.equal(stored.get('kvt.songs'), undefined);
  const sum = sessionSummary();
  const line = 'Fixture Song · Block @ 100% · wait mode · 88% of 8 hits right at the first attempt · 1 wrong note · waits: median 0.6 s, longest 2.4 s · wrong notes at C (bar 3)';
  assert.deepEqual(sum.rows[0], ['Play-along', line]);
  assert.ok(sum.markdown.includes('\n- Play-along: ' + line + '\n'));
  assert.deepEqual(sum.record.runs, []);
});

test('the ramp: ×1.02, ×1.05 or ×1.10 rounded, up to the song\'s tempo and 220, never down', () => {
  const cases = [
    // [tempo in force, speed-up, song's tempo, next]
    [55, 5, 65, 58], [58, 5, 65, 61], [61, 5, 65, 64], [64, 5, 65, 65], [65, 5, 65, 65], [70, 5, 65, 70],
    [55.25, 5, 65, 58], [30, 2, 65, 31], [100, 10, 240, 110], [210, 10, 240, 220], [230, 10, 240, 230],
    [55, 0, 65, 55], [55, 7, 65, 55],
  ];
  for (const [bpm, up, song, next] of cases) assert.equal(rampedBpm(bpm, up, song), next, [bpm, up, song].join(' '));
  const hit = (beat, r) => ({ beat, res: r && { r } });
  const clean = [
    [[hit(0, 'perfect'), hit(4, 'late'), hit(8, 'miss')], true],
    [[hit(0, 'perfect'), hit(4, 'partial')], false],
    [[hit(0, 'good'), hit(4, null)], false],
    [[hit(0, 'skip'), hit(4, 'good')], false],
    [[hit(8, 'good')], false],
  ];
  for (const [hits, want] of clean) assert.equal(passClean(hits, 0, 8), want, JSON.stringify(hits));
});

test('a loop speeds up at the wrap after clean passes only, without a jump, up to the song\'s tempo', () => {
  const comp = useSong(songFixture({ bars: ['C', 'F', 'G', 'C'], sections: [['A', 2], ['B', 2]] }), { wait: false, loop: true, speedUp: 5 });
  setSongTempo(55);
  songPlay();
  const seen = [];
  for (const miss of [false, false, true, false, false, false]) {
    playHitAt(comp.hits[0]);
    if (!miss) playHitAt(comp.hits[1]);
    runTo(timeOf(8) - 1);
    const wrapAt = timeOf(8) + 5;
    const want = 5 * SONG.bpm / 60000; // where the old line stands past the loop's start at the wrap
    clock.t = wrapAt;
    songFrame();
    assert.ok(near(songBeatAt(wrapAt), want, 1e-9), 'no jump at the wrap');
    seen.push([Math.round(SONG.bpm * 1e6) / 1e6, els.songBpm.value]);
  }
  assert.deepEqual(seen, [[58, '58'], [61, '61'], [61, '61'], [64, '64'], [65, '65'], [65, '65']]);
  assert.equal(els.songInfo.textContent, '65 bpm (song 65) · 4 bars · 4 hits · sped up from 55 bpm, the song\'s tempo reached');
  assert.ok(near(JSON.parse(stored.get('kvt.song')).tempo, 100));
  // switched off: the tempo stays
  S.song.speedUp = 0;
  setSongTempo(55);
  playHitAt(comp.hits[0]);
  playHitAt(comp.hits[1]);
  runTo(timeOf(8) + 20);
  assert.ok(near(SONG.bpm, 55));
});

function playHitAt(h) {
  const t = timeOf(h.beat);
  runTo(t);
  press(notesOf(h), t);
}

test('bad input: Stop, a level load or switching wait mode during a wait leave clock, guide and tally consistent', () => {
  buildSongLevels(SONGS);
  const cases = [
    ['Stop', () => songStop(), 1],
    ['another level', () => songLoad(LEVELS.song.find((l) => l.id === 's:weir:medium')), 0],
    ['wait mode off', () => setWaitMode(false), 1],
    ['a tempo change, then the chord', () => { setSongTempo(130); runTo(clock.t + 500); press(notesOf(SONG.waitHit)); }, 0],
  ];
  for (const [name, act, runs] of cases) {
    const comp = useSong(songFixture({ bars: Array(6).fill('C') }));
    songPlay();
    for (const h of comp.hits.slice(0, 4)) {
      runTo(timeOf(h.beat) + 200);
      press(notesOf(h));
      release(notesOf(h));
    }
    runTo(timeOf(comp.hits[4].beat) + 300);
    assert.notEqual(SONG.waitStart, null, name + ': waiting');
    GUIDE.sounding.add(72);
    act();
    assert.equal(S.session.songRuns.length, runs, name + ': runs recorded');
    if (name.startsWith('a tempo')) {
      assert.ok(near(SONG.tally.waits[4], 800), name + ': waited since the stop, ' + SONG.tally.waits[4]);
      assert.equal(SONG.waitHit, comp.hits[5]);
      continue;
    }
    assert.equal(SONG.running, false, name);
    assert.deepEqual([SONG.waitHit, SONG.waitStart, songBeatAt(clock.t)], [null, null, null], name + ': no hold left');
    assert.equal(GUIDE.sounding.size, 0, name + ': the guide is silent');
    const tally = JSON.stringify(SONG.tally);
    press([60, 64, 67, 36]);
    assert.equal(JSON.stringify(SONG.tally), tally, name + ': notes after the stop change nothing');
    songStop();
    songFinish('stopped');
    assert.equal(S.session.songRuns.length, runs, name + ': never recorded twice');
  }
  // the new setting applies from the next Play
  assert.equal(S.song.wait, true);
  setWaitMode(false);
  assert.equal(JSON.parse(stored.get('kvt.song')).wait, false);
  songPlay();
  assert.equal(SONG.tally.wait, undefined, 'a timed run');
  assert.equal(SONG.waitHit, null);
});

test('a loop\'s first chord struck just before the wrap keeps the ramp going and, in wait mode, the clock', () => {
  for (const off of [-20, -5, 3]) {
    const comp = useSong(songFixture({ bars: ['C', 'F', 'G', 'C'], sections: [['A', 2], ['B', 2]] }), { wait: false, loop: true, speedUp: 5 });
    setSongTempo(55);
    songPlay();
    const tempos = [];
    for (let pass = 0; pass < 3; pass++) {
      const first = comp.hits[0];
      const t = pass === 0 ? timeOf(0) : timeOf(8) + off; // before the wrap, timeOf(8) is the next pass's first beat
      runTo(t);
      press(notesOf(first), t);
      if (pass > 0) runTo(t + 30);
      playHitAt(comp.hits[1]);
      tempos.push(Math.round(SONG.bpm));
      assert.ok(!/isn't in/.test(els.feedback.textContent), off + ' ms: ' + els.feedback.textContent);
    }
    assert.deepEqual(tempos, [55, 58, 61], off + ' ms');
  }
  // wait mode: the chord struck before the wrap and still held plays the loop's first hit
  const comp = useSong(songFixture({ bars: ['C', 'F', 'G', 'C'], sections: [['A', 2], ['B', 2]] }), { loop: true });
  songPlay();
  for (const h of comp.hits.slice(0, 2)) {
    runTo(timeOf(h.beat));
    press(notesOf(h));
    release(notesOf(h));
  }
  const wrap = timeOf(8);
  runTo(wrap - 20);
  press(notesOf(comp.hits[0]), wrap - 20);
  runTo(wrap + 200);
  assert.equal(comp.hits[0].res && comp.hits[0].res.r, 'perfect', 'played on the new pass');
  assert.equal(SONG.waitHit, comp.hits[1], 'the clock waits at the next hit, not at the loop\'s start');
  assert.ok(songBeatAt(clock.t) > 0.1, 'and runs on');
});

test('a clean pass speeds up even when a slow frame comes after the last hit\'s window closed', () => {
  // eighths at 110 of 120 bpm, a frame every 140 ms; notes reach the page when struck
  const comp = useSong(songFixture({ bars: ['C', 'F', 'G', 'C'], sections: [['A', 2], ['B', 2]], bpm: 120, rhAt: [0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5], lhAt: [] }),
    { wait: false, loop: true, speedUp: 5 });
  setSongTempo(110);
  songPlay();
  const tempos = [];
  let frameAt = clock.t;
  for (let pass = 0; pass < 3; pass++) {
    for (const h of comp.hits.filter((x) => x.beat < 8)) {
      const t = timeOf(h.beat);
      for (; frameAt + 140 <= t; frameAt += 140) { clock.t = frameAt + 140; songFrame(); }
      clock.t = t;
      press(h.rhMidi, t);
    }
    const wrap = timeOf(8);
    for (; frameAt <= wrap; frameAt += 140) { clock.t = frameAt + 140; songFrame(); }
    tempos.push(Math.round(SONG.bpm));
  }
  assert.deepEqual(tempos, [116, 120, 120]);
  assert.equal(SONG.tally.scored, 48);
  assert.equal(SONG.tally.full, 48);
});

test('ramp steps start from the whole bpm the card shows, whatever fraction the stored percentage leaves', () => {
  const differ = [];
  for (let chart = 40; chart <= 220; chart += 1) {
    for (let set = 30; set < chart; set += 1) {
      for (const up of [2, 5, 10]) {
        const held = chart * (set / chart * 100) / 100; // the tempo as the page keeps it
        if (rampedBpm(held, up, chart) !== rampedBpm(set, up, chart)) differ.push([chart, set, up]);
      }
    }
  }
  assert.deepEqual(differ, []);
  assert.equal(rampedBpm(120 * (110 / 120 * 100) / 100, 5, 130), 116);
});

test('a chord finished just before its beat keeps that beat\'s guide notes and click, however late the next frame', () => {
  const clicks = [];
  mock.method(metro, 'click', (perfT) => clicks.push(perfT));
  fakeClock(); // the browser's guide timers are only set
  const comp = useSong(songFixture(), { metronome: true, guide: true, guideVol: 60, guideDuck: false });
  songPlay();
  const beat0 = timeOf(0);
  runTo(beat0 - 10, 80);
  clicks.length = 0;
  const timersBefore = GUIDE.timers.length;
  press(notesOf(comp.hits[0]), beat0 - 10);
  runTo(beat0 + 150, 80);
  assert.equal(comp.hits[0].res.r, 'perfect');
  assert.ok(clicks.some((t) => near(t, beat0, 1)), 'the click of beat 0: ' + clicks.map((t) => t - beat0));
  assert.equal(GUIDE.timers.length - timersBefore, 8, 'its four guide notes, on and off');
});

test('in wait mode a chord with a hand on the wrong side of the split says so; the clock still waits', () => {
  const cases = [
    // [notes held, hint, played]
    [[36, 60, 64, 67], null, true], // the clock goes on
    [[36, 52, 55, 60], 'Right hand above C4.', false], // the right hand's E and G below the split
    [[48, 60, 64, 67], null, true], // C in the bass below the split
    [[60, 64, 67, 72], 'Left hand below C4.', false], // no bass below the split
    [[36, 64], null, false], // still building the chord
  ];
  for (const [notes, hint, played] of cases) {
    const comp = useSong(songFixture());
    songPlay();
    runTo(timeOf(0) + 300);
    els.feedback.textContent = '';
    press(notes);
    if (hint) assert.equal(els.feedback.textContent, hint, notes.join(' '));
    else assert.ok(!/hand (above|below)/.test(els.feedback.textContent), notes.join(' ') + ': ' + els.feedback.textContent);
    assert.equal(comp.hits[0].res != null, played, notes.join(' '));
  }
});

test('"Wait for me" ticked during a run says that it applies from the next Play', () => {
  const comp = useSong(songFixture({ bars: Array(6).fill('C') }), { wait: false });
  songPlay();
  for (const h of comp.hits.slice(0, 4)) playHitAt(h);
  runTo(timeOf(17));
  setWaitMode(true);
  assert.equal(SONG.running, false);
  assert.equal(S.session.songRuns.length, 1);
  assert.equal(els.feedback.textContent, 'Wait for me is on from the next Play: the run so far is recorded.');
  songPlay();
  assert.equal(SONG.tally.wait, true);
});

test('after a sped-up run stops, the card offers its starting tempo back', () => {
  const comp = useSong(songFixture({ bars: ['C', 'F', 'G', 'C'], sections: [['A', 2], ['B', 2]] }), { wait: false, loop: true, speedUp: 10 });
  setSongTempo(50);
  songPlay();
  playHitAt(comp.hits[0]);
  playHitAt(comp.hits[1]);
  runTo(timeOf(8) + 20);
  assert.equal(Math.round(SONG.bpm), 55);
  assert.match(els.songInfo.textContent, / · sped up from 50 bpm$/);
  songStop();
  const back = els.songTempoBack;
  assert.equal(back.hidden, false);
  assert.equal(back.textContent, 'Back to 50 bpm');
  back.dispatchEvent({ type: 'click' });
  assert.equal(els.songBpm.value, '50');
  assert.equal(back.hidden, true);
});

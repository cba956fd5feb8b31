// A song's time: the tempo map as milliseconds, the metronome's clicks by meter, the order of playing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  segmentsOf, msAt, beatAtMs, beatAfter, msBetween, durationMs, clickFrom, clickStep, barRangeSpan, writtenAt,
  barBeatAt, barLineAtOrAfter, passesOf, soundingEvents, tempoChanges, countInLength,
} from '../../src/songs/timeline.js';
import { pieceFixture } from './piece-fixture.js';

const close = (a, b, what) => assert.ok(Math.abs(a - b) < 1e-6, `${what}: ${a} ≠ ${b}`);

test('beats and milliseconds over tempo changes, the whole map scaled by the percentage', () => {
  const map = [{ beat: 0, bpm: 120 }, { beat: 8, bpm: 60 }, { beat: 10, bpm: 90 }];
  // [percent, beat, ms from beat 0]
  const cases = [
    [100, -4, -2000], [100, 0, 0], [100, 4, 2000], [100, 8, 4000], [100, 9, 5000], [100, 10, 6000], [100, 13, 8000],
    [50, -4, -4000], [50, 8, 8000], [50, 10, 12000], [50, 13, 16000],
    [150, 8, 4000 / 1.5], [150, 13, 8000 / 1.5],
  ];
  for (const [pct, beat, ms] of cases) {
    const segs = segmentsOf(map, pct);
    close(msAt(segs, beat), ms, `ms at ${beat} (${pct}%)`);
    close(beatAtMs(segs, ms), beat, `beat at ${ms} ms (${pct}%)`);
  }
  const segs = segmentsOf(map, 100);
  // a clock anchored mid-map, moved on across both changes and back across the first
  close(beatAfter(segs, 6, 3000), 10, 'from beat 6: 1000 ms at 120, 2000 ms at 60');
  close(beatAfter(segs, 9, -2000), 6, 'back from beat 9');
  close(beatAfter(segs, -4, 2000), 0, 'a count-in before the map starts');
  close(msBetween(segs, 7, 11), 500 + 2000 + 2000 / 3, 'through two changes');
  close(durationMs(segs, 7, 2), 500 + 1000, 'a note held over a change');
  assert.equal(segmentsOf(map, 100), segs, 'worked out once per map and percentage');
  // one tempo: the clock is the plain line, to the bit
  const one = segmentsOf([{ beat: 0, bpm: 65 }], 100);
  assert.equal(beatAfter(one, -4, 1234.5), -4 + 1234.5 * 65 / 60000);
  assert.equal(msBetween(one, -4, 8), (8 + 4) * 60000 / 65);
  assert.equal(tempoChanges({ tempo: map }), true);
  assert.equal(tempoChanges({ tempo: [{ beat: 0, bpm: 90 }, { beat: 4, bpm: 90 }] }), false);
});

/** A song of the given bars [beats, beatType, implicit?], played in order, at one tempo. */
function meterSong(bars, bpm = 120) {
  let beat = 0;
  const out = { bars: [], plays: [], meter: [], tempo: [{ beat: 0, bpm }], bpb: 4 };
  bars.forEach(([beats, beatType, implicit = false, len = beats * 4 / beatType], i) => {
    const last = out.meter[out.meter.length - 1];
    if (!last || last.beats !== beats || last.beatType !== beatType) out.meter.push({ beat, beats, beatType });
    out.bars.push({ beat, n: i + 1, len, implicit });
    out.plays.push({ bar: i, beat });
    beat += len;
  });
  return out;
}

/** The clicks from `from` to `to` as [beat, accented]. */
function clicks(comp, from, to, bpm = 120) {
  const out = [];
  for (let c = clickFrom(comp, from, () => bpm); c.beat < to; c = clickFrom(comp, c.beat + 1e-6, () => bpm)) out.push([c.beat, c.accent]);
  return out;
}

test('the metronome clicks every beat of the meter, the bar lines accented: 4/4, 3/4, 6/8 by dotted beats or eighths, a change', () => {
  const acc = (list, first) => list.map((b) => [b, b === first]);
  // the count-in bar before a 4/4 song and its first bar
  assert.deepEqual(clicks(meterSong([[4, 4], [4, 4]]), -4, 4), [...acc([-4, -3, -2, -1], -4), ...acc([0, 1, 2, 3], 0)]);
  assert.deepEqual(clicks(meterSong([[3, 4], [3, 4]]), -3, 6), [...acc([-3, -2, -1], -3), ...acc([0, 1, 2], 0), ...acc([3, 4, 5], 3)]);
  // 6/8 at 120 quarters a minute: two dotted quarters a bar (80 a minute); slowed to 45, six eighths
  const sixEight = meterSong([[6, 8], [6, 8]]);
  assert.deepEqual(clicks(sixEight, 0, 6), [[0, true], [1.5, false], [3, true], [4.5, false]]);
  assert.deepEqual(clicks(sixEight, 0, 3, 45), acc([0, 0.5, 1, 1.5, 2, 2.5], 0));
  assert.deepEqual([clickStep({ beats: 6, beatType: 8 }, 120), clickStep({ beats: 3, beatType: 8 }, 120), clickStep({ beats: 2, beatType: 2 }, 120)],
    [1.5, 0.5, 2], '3/8 clicks eighths, 2/2 halves');
  // a change from 4/4 to 3/4 and on to 6/8
  assert.deepEqual(clicks(meterSong([[4, 4], [3, 4], [6, 8]]), 0, 10), [
    ...acc([0, 1, 2, 3], 0), ...acc([4, 5, 6], 4), [7, true], [8.5, false],
  ]);
  // a pickup of one beat counts the last beat of its bar, unaccented; the count-in before it is a whole bar
  const pickup = meterSong([[4, 4, true, 1], [4, 4]]);
  assert.deepEqual(clicks(pickup, -4, 2), [...acc([-4, -3, -2, -1], -4), [0, false], [1, true]]);
  assert.equal(countInLength(sixEight, 0), 3, 'one bar of 6/8 is three quarters');
  // after the last bar the clicks go on in its meter (the run's last beat)
  assert.deepEqual(clicks(meterSong([[3, 4]]), 2, 5), [[2, false], [3, true], [4, false]]);
});

test('the order of playing: bar ranges in played bars, where a played beat stands in the score, bar and beat read', () => {
  const comp = pieceFixture();
  // played bars 1–6 are written bars 1, 2, 1, 2, 3, 4
  assert.deepEqual(barRangeSpan(comp, 2, 3), [8, 16], 'the repeat\'s second pass');
  assert.deepEqual(barRangeSpan(comp, 3, 2), [8, 16], 'either way round');
  assert.deepEqual(barRangeSpan(comp, 0, 99), [0, 24], 'held to the song');
  assert.deepEqual(passesOf(comp, 0), [0, 2]);
  assert.deepEqual(writtenAt(comp, 13.5), { bar: 1, beat: 5.5 });
  assert.deepEqual(writtenAt(comp, 17), { bar: 2, beat: 9 });
  assert.equal(writtenAt(comp, -1), null);
  assert.deepEqual(barBeatAt(comp, 13.5), { bar: 2, beat: 2 }, 'bar 2 in its second pass');
  assert.deepEqual(barBeatAt(comp, 24.5), { bar: 5, beat: 1 }, 'past the end the count goes on');
  assert.deepEqual([barLineAtOrAfter(comp, 8), barLineAtOrAfter(comp, 8.2), barLineAtOrAfter(comp, 25)], [8, 12, 28]);
});

test('what each staff sounds in the order of playing: each pass moved to its beats, a tie struck once and held, the grace note kept', () => {
  const comp = pieceFixture();
  const treble = soundingEvents(comp, 'treble').map((e) => [e.beat, e.dur, ...e.notes]);
  assert.deepEqual(treble.filter((e) => e[0] >= 16), [[16, 3, 67], [19, 1, 69], [20, 4, 72, 76, 79]], 'G4 tied for three beats, struck once');
  assert.deepEqual(treble.filter((e) => e[2] === 74).map((e) => e[0]), [1, 4, 9, 12], 'D5 and the grace D5, in both passes');
  const bass = soundingEvents(comp, 'bass');
  assert.equal(bass[0], comp.events.bass[0], 'an event that needs no change is the written one');
  assert.deepEqual(bass.map((e) => e.beat), [0, 2, 4, 8, 10, 12, 16, 20]);
  assert.equal(soundingEvents(comp, 'bass'), bass, 'made once per song');
});

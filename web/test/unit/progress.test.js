import { test } from 'node:test';
import assert from 'node:assert/strict';
import { progressData, progressSvg, progressText, trendLines, songColours, shortDate, sessionLabels, SESSIONS_SHOWN } from '../../src/views/progress.js';

const NAMES = { 's:weir:easy': 'Weir — Easy', 's:u1:easy': '<b>Mine</b> — Easy', 's:u1:hard': 'Mine — Hard' };
const name = (id) => NAMES[id] ?? null;
const day = (i) => `2026-11-${String(i + 1).padStart(2, '0')}`;
const NOT_YET = '- Trend: not enough sessions yet (two with answers in one drill mode, or with runs of one song level, are needed)';

test('the latest sessions: drill points by mode, older summaries as mixed, the best timed run per song level and session', () => {
  const sessions = [
    { date: day(0), n: 30, acc: 0.8, rt: 2100, levels: ['a'] }, // older record: no runs, no modes
    { date: day(1), n: 0, acc: 0, rt: 0, levels: [], runs: [{ level: 's:weir:easy', acc: 0.5 }, { level: 's:weir:easy', acc: 0.7 }], modes: {} },
    { date: day(2), n: 12, acc: 0.9, rt: 2000, levels: ['a'], runs: [{ level: 's:u1:easy', acc: 0.4 }, { level: 's:gone:easy', acc: 1 }],
      modes: { read: { n: 8, acc: 1, rt: 1400 }, chord: { n: 4, acc: 0.75, rt: 3100 } } },
    null,
    { date: day(3), n: 5, acc: 1, rt: 1200, levels: ['a'], runs: [{ level: 's:weir:easy', acc: 0.9 }, { level: 7, acc: 'x' }],
      modes: { read: { n: 5, acc: 1, rt: 1200 } } },
  ];
  const data = progressData(sessions, name);
  assert.equal(data.count, 4);
  assert.deepEqual([data.from, data.to, data.dates], [day(0), day(3), [day(0), day(1), day(2), day(3)]]);
  assert.deepEqual(data.drills.map((d) => [d.name, d.points]), [
    ['Reading', [{ i: 2, rt: 1400, acc: 1 }, { i: 3, rt: 1200, acc: 1 }]],
    ['Chords', [{ i: 2, rt: 3100, acc: 0.75 }]],
    ['Drills, modes mixed', [{ i: 0, rt: 2100, acc: 0.8 }]],
  ]);
  assert.deepEqual(data.songs.map(({ level, name: n, points }) => ({ level, name: n, points })), [
    { level: 's:weir:easy', name: 'Weir — Easy', points: [{ i: 1, acc: 0.7 }, { i: 3, acc: 0.9 }] },
    { level: 's:u1:easy', name: '<b>Mine</b> — Easy', points: [{ i: 2, acc: 0.4 }] },
  ]);
  // a session of Read and one of Chords never make a trend of one median response
  assert.deepEqual(trendLines(data), [
    '- Trend, Reading: median response 1.4 s → 1.2 s · first-try accuracy 100% → 100% over 2 sessions',
    '- Trend, Weir — Easy: 70% → 90% of hits right over 2 sessions',
  ]);
  assert.equal(progressText(data), '4 sessions from 2026-11-01 to 2026-11-04. ' +
    'Reading: median response 1.4 s → 1.2 s · first-try accuracy 100% → 100% over 2 sessions. ' +
    'Chords: median response 3.1 s, first-try accuracy 75% (1 session). ' +
    'Drills, modes mixed: median response 2.1 s, first-try accuracy 80% (1 session). ' +
    'Play-along, Weir — Easy: 70% → 90% of hits right (2 sessions). ' +
    'Play-along, <b>Mine</b> — Easy: 40% of hits right (1 session). ' +
    'Higher is better for the fractions right, lower for the median response.');
});

test('a player who only plays songs reads their trend; only the last 30 sessions are shown', () => {
  const songsOnly = [0.3, 0.5, 0.65].map((acc, i) => ({ date: day(i), n: 0, acc: 0, rt: 0, levels: [], runs: [{ level: 's:u1:hard', acc }], modes: {} }));
  assert.deepEqual(trendLines(progressData(songsOnly, name)), ['- Trend, Mine — Hard: 30% → 65% of hits right over 3 sessions']);
  assert.deepEqual(trendLines(progressData(songsOnly.slice(0, 1), name)), [NOT_YET]);
  const many = Array.from({ length: 45 }, (_, i) => ({ date: day(i % 28), n: 10, acc: i / 50, rt: 3000 - i * 10, levels: [] }));
  const data = progressData(many, name);
  assert.equal(data.count, SESSIONS_SHOWN);
  assert.equal(data.drills[0].points[0].rt, 3000 - 15 * 10);
  assert.equal(progressText(progressData([], name)), 'No stored sessions yet.');
  assert.deepEqual(progressData('nonsense', name).drills, []);
});

test('a song level keeps its colour as sessions are added, whatever is played after it', () => {
  const run = (level, acc) => ({ level, acc });
  const early = [{ date: day(0), runs: [run('s:weir:easy', 0.5)] }, { date: day(1), runs: [run('s:u1:easy', 0.5), run('s:weir:easy', 0.6)] }];
  const later = [...early, { date: day(2), runs: [run('s:u1:hard', 0.3), run('s:gone:easy', 1)] },
    ...Array.from({ length: 40 }, (_, i) => ({ date: day(3 + (i % 20)), runs: [run('s:u1:easy', 0.7)] }))];
  const colourOf = (data) => Object.fromEntries(data.songs.map((s) => [s.level, s.colour]));
  const before = colourOf(progressData(early, name));
  const after = colourOf(progressData(later, name));
  assert.equal(before['s:weir:easy'], songColours(later).get('s:weir:easy'), 'even once its sessions are no longer shown');
  assert.equal(before['s:u1:easy'], after['s:u1:easy']);
  assert.equal(new Set([...songColours(later).values()]).size, 4, 'levels first played within eight of each other differ');
});

test('the chart: one SVG with its text alternative, dates along the x-axis, which way is better, points inside the plot', () => {
  const sessions = [
    { date: '2026-11-28', n: 30, acc: 0.5, rt: 4200, levels: [], runs: [{ level: 's:u1:easy', acc: 0.25 }], modes: { read: { n: 30, acc: 0.5, rt: 4200 } } },
    { date: '2026-12-01', n: 30, acc: 0.75, rt: 2000, levels: [], runs: [{ level: 's:u1:easy', acc: 1 }], modes: { read: { n: 30, acc: 0.75, rt: 2000 } } },
    { date: '2026-12-01', n: 30, acc: 1, rt: 1000, levels: [], modes: { read: { n: 30, acc: 1, rt: 1000 } } },
  ];
  const svg = progressSvg(progressData(sessions, name));
  assert.match(svg, /^<svg class="progressChart" [^>]*viewBox="0 0 476 \d+" role="img" aria-labelledby="progressTitle progressDesc">/);
  assert.match(svg, /<title id="progressTitle">Progress over the last 3 sessions<\/title><desc id="progressDesc">3 sessions from/);
  assert.ok(!svg.includes('<b>'), 'a chart title is never markup');
  assert.ok(svg.includes('&lt;b&gt;Mine&lt;/b&gt; — Easy'));
  const texts = [...svg.matchAll(/<text [^>]*>([^<]*)<\/text>/g)].map((m) => m[1]);
  assert.deepEqual(texts.filter((x) => /better/.test(x)), ['↑ higher is better', '↓ lower is better']);
  assert.deepEqual(texts.filter((x) => /^\d+ [A-Z][a-z]{2}( \(\d\))?$/.test(x)), ['28 Nov', '1 Dec (1)', '1 Dec (2)'], 'each session its label, two of a day told apart');
  const circles = [...svg.matchAll(/<circle cx="([\d.]+)" cy="([\d.]+)"/g)].map((m) => [Number(m[1]), Number(m[2])]);
  assert.equal(circles.length, 2 + 3 + 3 + 2, 'song points, Read accuracy and response points, then the legend');
  for (const [x, y] of circles) assert.ok(x >= 34 && x <= 476 && y >= 0 && y <= 230, `${x},${y}`);
  // the accuracy points climb and the response points fall over the sessions
  const acc = circles.slice(2, 5).map(([, y]) => y);
  const rt = circles.slice(5, 8).map(([, y]) => y);
  assert.ok(acc[0] > acc[1] && acc[1] > acc[2]);
  assert.ok(rt[0] < rt[1] && rt[1] < rt[2]);
  assert.deepEqual(['2026-12-01', '2027-01-09', 'x'].map(shortDate), ['1 Dec', '9 Jan', 'x']);
  assert.deepEqual(sessionLabels(['2026-12-01', '2026-12-02', '2026-12-02', '2026-12-02', '2026-12-03']),
    ['1 Dec', '2 Dec (1)', '2 Dec (2)', '2 Dec (3)', '3 Dec']);
});

test('the share of a song level\'s bars that held lately: its own series, drawn with squares, named in the text and the trend', () => {
  const sessions = [
    { date: day(0), runs: [{ level: 's:weir:easy', acc: 0.5 }], held: { 's:weir:easy': 0.4 } },
    { date: day(1), runs: [], held: { 's:weir:easy': 0.75, 's:u1:hard': 1, 's:gone:easy': 0.5 } }, // the plan alone: no timed run
    { date: day(2), runs: [{ level: 's:weir:easy', acc: 0.9 }], held: { 's:weir:easy': 0.9, 's:u1:hard': 7 } },
    { date: day(3), held: ['nonsense'] },
  ];
  const data = progressData(sessions, name);
  assert.deepEqual(data.songs.map((s) => [s.level, s.points.length, s.held]), [
    ['s:weir:easy', 2, [{ i: 0, share: 0.4 }, { i: 1, share: 0.75 }, { i: 2, share: 0.9 }]],
    ['s:u1:hard', 0, [{ i: 1, share: 1 }]],
  ], 'a share outside 0 to 1 and a level that is gone are left out');
  assert.deepEqual(trendLines(data), [
    '- Trend, Weir — Easy: 50% → 90% of hits right over 2 sessions',
    '- Trend, Weir — Easy: 40% → 90% of bars held lately over 3 sessions',
  ]);
  assert.match(progressText(data), /Play-along, Weir — Easy: 50% → 90% of hits right \(2 sessions\); 40% → 90% of bars held lately \(3 sessions\)\. Play-along, Mine — Hard: 100% of bars held lately \(1 session\)\./);
  const svg = progressSvg(data);
  const squares = [...svg.matchAll(/<rect x="[\d.]+" y="([\d.]+)" width="5.2"/g)].map((m) => Number(m[1]));
  assert.equal(squares.length, 4, 'three sessions of one level, one of the other');
  assert.ok(squares[0] > squares[1] && squares[1] > squares[2], 'higher as more bars hold');
  assert.match(svg, /stroke-dasharray="1.5 2.5"/);
  const texts = [...svg.matchAll(/<text [^>]*>([^<]*)<\/text>/g)].map((m) => m[1]);
  assert.deepEqual(texts.filter((x) => /Weir|Mine/.test(x)), ['Weir — Easy', 'Weir — Easy · bars held', 'Mine — Hard · bars held']);
});

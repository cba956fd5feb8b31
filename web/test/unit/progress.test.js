import { test } from 'node:test';
import assert from 'node:assert/strict';
import { progressData, progressSvg, progressText, trendLine, SESSIONS_SHOWN } from '../../src/progress.js';

const NAMES = { 's:weir:easy': 'Weir — Easy', 's:u1:easy': '<b>Mine</b> — Easy' };
const name = (id) => NAMES[id] ?? null;
const day = (i) => `2026-11-${String(i + 1).padStart(2, '0')}`;

test('the latest sessions: drill points where answers were scored, the best timed run per song level and session', () => {
  const sessions = [
    { date: day(0), n: 30, acc: 0.8, rt: 2100, levels: ['a'] }, // older record: no runs
    { date: day(1), n: 0, acc: 0, rt: 0, levels: [], runs: [{ level: 's:weir:easy', acc: 0.5 }, { level: 's:weir:easy', acc: 0.7 }] },
    { date: day(2), n: 12, acc: 0.9, rt: 1400, levels: ['a'], runs: [{ level: 's:u1:easy', acc: 0.4 }, { level: 's:gone:easy', acc: 1 }] },
    null,
    { date: day(3), n: 5, acc: 1, rt: 1200, levels: ['a'], runs: [{ level: 's:weir:easy', acc: 0.9 }, { level: 7, acc: 'x' }] },
  ];
  const data = progressData(sessions, name);
  assert.equal(data.count, 4);
  assert.deepEqual([data.from, data.to], [day(0), day(3)]);
  assert.deepEqual(data.drill, [{ i: 0, rt: 2100, acc: 0.8 }, { i: 2, rt: 1400, acc: 0.9 }, { i: 3, rt: 1200, acc: 1 }]);
  assert.deepEqual(data.songs, [
    { level: 's:weir:easy', name: 'Weir — Easy', points: [{ i: 1, acc: 0.7 }, { i: 3, acc: 0.9 }] },
    { level: 's:u1:easy', name: '<b>Mine</b> — Easy', points: [{ i: 2, acc: 0.4 }] },
  ]);
  assert.equal(trendLine(data), '- Trend: median response 2.1 s → 1.2 s · first-try accuracy 80% → 100% over 3 sessions');
  assert.equal(progressText(data), '4 sessions from 2026-11-01 to 2026-11-04. ' +
    'Drills: median response 2.1 s → 1.2 s · first-try accuracy 80% → 100% over 3 sessions. ' +
    'Play-along, Weir — Easy: 70% → 90% of hits right (2 sessions). ' +
    'Play-along, <b>Mine</b> — Easy: 40% of hits right (1 session).');
});

test('only the last 30 sessions are shown; fewer than two drill sessions give no trend', () => {
  const many = Array.from({ length: 45 }, (_, i) => ({ date: day(i % 28), n: 10, acc: i / 50, rt: 3000 - i * 10, levels: [] }));
  const data = progressData(many, name);
  assert.equal(data.count, SESSIONS_SHOWN);
  assert.equal(data.drill[0].rt, 3000 - 15 * 10);
  assert.equal(trendLine(progressData(many.slice(0, 1), name)), '- Trend: not enough sessions yet (two with drill answers are needed)');
  assert.equal(progressText(progressData([], name)), 'No stored sessions yet.');
  assert.deepEqual(progressData('nonsense', name).drill, []);
});

test('the chart: one SVG with its text alternative, names as text, points inside the plot', () => {
  const sessions = [
    { date: day(0), n: 30, acc: 0.5, rt: 4200, levels: [], runs: [{ level: 's:u1:easy', acc: 0.25 }] },
    { date: day(1), n: 30, acc: 0.75, rt: 2000, levels: [], runs: [{ level: 's:u1:easy', acc: 1 }] },
    { date: day(2), n: 30, acc: 1, rt: 1000, levels: [] },
  ];
  const svg = progressSvg(progressData(sessions, name));
  assert.match(svg, /^<svg class="progressChart" [^>]*viewBox="0 0 476 \d+" role="img" aria-labelledby="progressTitle progressDesc">/);
  assert.match(svg, /<title id="progressTitle">Progress over the last 3 sessions<\/title><desc id="progressDesc">3 sessions from/);
  assert.ok(!svg.includes('<b>'), 'a chart title is never markup');
  assert.ok(svg.includes('&lt;b&gt;Mine&lt;/b&gt; — Easy'));
  const circles = [...svg.matchAll(/<circle cx="([\d.]+)" cy="([\d.]+)"/g)].map((m) => [Number(m[1]), Number(m[2])]);
  assert.equal(circles.length, 3 + 3 + 2 + 3, 'accuracy, response and song points, then the legend');
  for (const [x, y] of circles) assert.ok(x >= 34 && x <= 476 && y >= 0 && y <= 220, `${x},${y}`);
  // the accuracy points climb and the response points fall over the sessions
  const acc = circles.slice(2, 5).map(([, y]) => y);
  const rt = circles.slice(5, 8).map(([, y]) => y);
  assert.ok(acc[0] > acc[1] && acc[1] > acc[2]);
  assert.ok(rt[0] < rt[1] && rt[1] < rt[2]);
});

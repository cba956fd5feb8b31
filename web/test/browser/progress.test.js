// The session summary's progress chart over the stored sessions, in the built page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSession, screenshot } from './harness.js';

let t;
before(async () => { t = await startSession(); });
after(async () => { await t.close(); });

const SESSIONS = [
  { date: '2026-12-01', n: 40, acc: 0.72, rt: 2300, levels: ['Treble clef · C major (C4–G5)'] }, // before runs were stored
  { date: '2026-12-05', n: 35, acc: 0.83, rt: 1800, levels: ['Treble clef · C major (C4–G5)'],
    runs: [{ level: 's:weir:easy', acc: 0.55 }, { level: 's:u1:easy', acc: 0.4 }], modes: { read: { n: 35, acc: 0.83, rt: 1800 } } },
  { date: '2026-12-09', n: 50, acc: 0.9, rt: 1900, levels: ['Bass clef · C major (C2–C4)', 'Triads · C F G'],
    runs: [{ level: 's:weir:easy', acc: 0.8 }, { level: 's:weir:easy', acc: 0.7 }, { level: 's:u1:easy', acc: 0.75 }],
    modes: { read: { n: 40, acc: 0.925, rt: 1400 }, chord: { n: 10, acc: 0.8, rt: 3200 } } },
];
const CHART = 'Title: <i>Ferry</i>\nKey: Eb\nTempo: 90\nBeats per bar: 4\n[A]\nEb | Ab | Bb | Eb\n';

test('after three seeded sessions the summary shows their chart above its table, and the Markdown its trend', async () => {
  const page = await t.open({ storage: { 'kvt.sessions': SESSIONS, 'kvt.userSongs': { u1: CHART } } });
  await page.click('#btnStart');
  await page.click('#btnEnd');
  await page.waitForSelector('#summaryDlg[open]');
  const got = await page.evaluate(() => {
    const body = document.getElementById('summaryBody');
    const svg = body.querySelector('.progress > svg');
    return {
      order: [...body.children].map((e) => e.tagName + (e.className ? '.' + e.className : '')),
      label: svg.getAttribute('aria-labelledby'),
      title: svg.querySelector('title').textContent,
      desc: svg.querySelector('desc').textContent,
      width: Math.round(svg.getBoundingClientRect().width),
      legend: [...svg.querySelectorAll('text')].map((e) => e.textContent).slice(-5),
      dates: [...svg.querySelectorAll('text')].map((e) => e.textContent).filter((x) => /^\d+ Dec$/.test(x)),
      markup: body.querySelectorAll('i, b').length,
      md: document.getElementById('summaryMd').value.trim().split('\n').filter((l) => l.startsWith('- Trend')),
    };
  });
  assert.deepEqual(got.order, ['DIV.progress', 'TABLE']);
  assert.equal(got.label, 'progressTitle progressDesc');
  assert.equal(got.title, 'Progress over the last 3 sessions');
  assert.equal(got.desc, '3 sessions from 2026-12-01 to 2026-12-09. ' +
    'Reading: median response 1.8 s → 1.4 s · first-try accuracy 83% → 93% over 2 sessions. ' +
    'Chords: median response 3.2 s, first-try accuracy 80% (1 session). ' +
    'Drills, modes mixed: median response 2.3 s, first-try accuracy 72% (1 session). ' +
    'Play-along, Lanterns on the Weir — Easy: 55% → 80% of hits right (2 sessions). ' +
    'Play-along, <i>Ferry</i> — Easy: 40% → 75% of hits right (2 sessions). ' +
    'Higher is better for the fractions right, lower for the median response.');
  assert.ok(got.width > 400, `the chart fills the dialog's width (${got.width} px)`);
  assert.deepEqual(got.legend, ['Reading', 'Chords', 'Drills, modes mixed', 'Lanterns on the Weir — Easy', '<i>Ferry</i> — Easy']);
  assert.deepEqual(got.dates, ['1 Dec', '5 Dec', '9 Dec']);
  assert.equal(got.markup, 0, 'a chart title stays text');
  assert.deepEqual(got.md, [
    '- Trend, Reading: median response 1.8 s → 1.4 s · first-try accuracy 83% → 93% over 2 sessions',
    '- Trend, Lanterns on the Weir — Easy: 55% → 80% of hits right over 2 sessions',
    '- Trend, <i>Ferry</i> — Easy: 40% → 75% of hits right over 2 sessions',
  ]);
  const dialog = await page.$('#summaryDlg');
  await dialog.screenshot({ path: await screenshot(page, 'progress-summary').then((f) => f.replace('.png', '-dialog.png')) });
  assert.deepEqual(page.errors, []);
});

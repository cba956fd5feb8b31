import { test, mock, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, installStorage, PAGE_IDS } from './fake-dom.js';

const els = installDom(PAGE_IDS);
const stored = installStorage();
const { S, DEFAULT_SETTINGS, newSession } = await import('../../src/core/state.js');
const { LEVELS, itemsFor } = await import('../../src/core/levels.js');
const flow = await import('../../src/drills/flow.js');
const stats = await import('../../src/practice/stats.js');
const { median, sessionStats, masteryOf, checkLevelUp, setMode, setLevel, statCells, sessionSummary, runLine, endSession } = stats;

afterEach(() => {
  flow.cancelHintTimer();
  flow.cancelAdvanceTimer();
  mock.restoreAll();
});

function fresh(mode = 'read', levelId) {
  Object.assign(S.settings, DEFAULT_SETTINGS, { hintAfterSec: 0 });
  S.stats = {};
  S.sessions = [];
  stored.clear();
  S.lastLevels = levelId ? { [mode]: levelId } : {};
  newSession();
  S.mode = 'read';
  setMode(mode);
}

const result = (over) => ({
  id: 'x', level: S.level.id, mode: S.mode, firstTry: true, wrong: 0, hint: false, guided: false,
  rt: 1000, spread: null, name: 'x', ...over,
});

test('median takes the upper middle', () => {
  const cases = [[[1200, 900, 3000, 1500], 1500], [[700], 700], [[], 0], [[3, 1, 2], 2], [[5, 1], 5]];
  for (const [list, want] of cases) assert.equal(median(list), want, JSON.stringify(list));
});

test('mastery of an item and of a level', () => {
  fresh('read', 'r1');
  const items = itemsFor('read', S.level);
  const [a] = items;
  const fast = [900, 1000, 1100];
  const cases = [
    { st: { seen: 3, wrong: 0, hint: 1, rts: fast }, mastered: true },
    { st: { seen: 3, wrong: 0, hint: 2, rts: fast }, mastered: false },
    { st: { seen: 2, wrong: 0, hint: 0, rts: fast }, mastered: false },
    { st: { seen: 5, wrong: 1, hint: 0, rts: fast }, mastered: false },
    { st: { seen: 6, wrong: 1, hint: 0, rts: fast }, mastered: true },
    { st: { seen: 3, wrong: 0, hint: 0, rts: [2400, 2600, 2500] }, mastered: true },
    { st: { seen: 3, wrong: 0, hint: 0, rts: [2400, 2600, 2700] }, mastered: false },
  ];
  for (const c of cases) {
    S.stats = { [a.id]: c.st };
    assert.equal(masteryOf('read', S.level), c.mastered ? 1 / items.length : 0, JSON.stringify(c.st));
  }
  S.stats = Object.fromEntries(items.slice(0, 3).map((it) => [it.id, { seen: 3, wrong: 0, hint: 0, rts: fast }]));
  assert.equal(masteryOf('read', S.level), 3 / items.length);
  // Chords use their own response threshold (4000 ms).
  const c1 = LEVELS.chord[0];
  const chordItems = itemsFor('chord', c1);
  S.stats = { [chordItems[0].id]: { seen: 3, wrong: 0, hint: 0, rts: [3900, 4000, 3000] } };
  assert.equal(masteryOf('chord', c1), 1 / chordItems.length);
  assert.equal(masteryOf('mirror', LEVELS.mirror[0]), 0);
});

test('level-up needs the threshold count of scored answers on the level', () => {
  const cases = [
    { mode: 'read', level: 'r1', n: 19, show: false },
    { mode: 'read', level: 'r1', n: 20, show: true },
    { mode: 'read', level: 'r1', n: 20, misses: 3, show: false },
    { mode: 'read', level: 'r1', n: 20, misses: 2, show: true },
    { mode: 'read', level: 'r1', n: 20, rt: 2600, show: false },
    { mode: 'read', level: 'r1', n: 30, guidedExtra: true, show: true },
    { mode: 'read', level: 'r7', n: 40, show: false },
    { mode: 'chord', level: 'c1', n: 16, rt: 3900, show: true },
    { mode: 'chord', level: 'c1', n: 15, show: false },
    { mode: 'hands', level: 'h1', n: 16, rt: 5000, show: true },
  ];
  for (const c of cases) {
    fresh(c.mode, c.level);
    assert.equal(S.level.id, c.level);
    for (let i = 0; i < c.n; i++) {
      S.session.results.push(result({ firstTry: i >= (c.misses || 0), rt: c.rt || 1200 }));
      if (c.guidedExtra) S.session.results.push(result({ guided: true, firstTry: false, rt: 90000 }));
    }
    // answers on another level do not count
    S.session.results.push(result({ level: 'elsewhere', firstTry: false, rt: 99999 }));
    checkLevelUp();
    assert.equal(els.levelUp.classList.contains('show'), c.show, JSON.stringify(c));
  }
  // 19 on the level plus one elsewhere: still no banner.
  fresh('read', 'r1');
  for (let i = 0; i < 19; i++) S.session.results.push(result());
  S.session.results.push(result({ level: 'r2' }));
  checkLevelUp();
  assert.equal(els.levelUp.classList.contains('show'), false);
});

test('statistics card cells', () => {
  fresh('read', 'r1');
  assert.deepEqual(statCells(), [['0', 'streak (best 0)'], ['–', 'first-try accuracy'], ['–', 'median response'], ['0', 'items this session']]);
  S.session.results.push(result({ rt: 1449 }), result({ firstTry: false, rt: 1950 }), result({ guided: true, firstTry: false }));
  S.session.streak = 1;
  S.session.bestStreak = 2;
  assert.deepEqual(statCells(), [['1', 'streak (best 2)'], ['50%', 'first-try accuracy'], ['2.0 s', 'median response'], ['3', 'items this session']]);
  setMode('hands');
  assert.deepEqual(statCells().at(-1), ['0 ms', 'median hand spread']);
  S.session.results.push(result({ spread: 44.6 }), result({ spread: 80 }));
  assert.deepEqual(statCells().at(-1), ['80 ms', 'median hand spread']);
  assert.deepEqual(sessionStats(), { n: 4, acc: 0.75, rt: 1449, spread: 80 });
  S.session.results.push(result({ rt: 1449 }));
  assert.equal(statCells()[2][0], '1.4 s');
});

test('Markdown of the worked example', () => {
  fresh('read', 'r7');
  const now = Date.UTC(2025, 2, 14, 10, 0, 0);
  S.session.start = now - 12 * 60000 - 20000;
  const misses = ['C♭5', 'F♯4', 'C♭5'];
  for (let i = 0; i < 2; i++) S.session.results.push(result({ guided: true, firstTry: false, name: 'G4', rt: 5000 }));
  for (let i = 0; i < 28; i++) {
    const miss = i % 9 === 4 ? misses.shift() : null;
    S.session.results.push(result({ firstTry: !miss, wrong: miss ? 1 : 0, name: miss || 'E4', rt: i < 14 ? 1200 : 1420 }));
  }
  S.session.bestStreak = 14;
  const sum = sessionSummary(now);
  assert.equal(sum.markdown,
    '### 2025-03-14 — Trainer session (All keys · ledger lines)\n' +
    '- 12 min · best streak 14\n' +
    '- Reading: 30 items (28 scored) · first-try accuracy 89% · median response 1.4 s\n' +
    '- Weakest: C♭5 (2 misses), F♯4 (1 miss)\n' +
    // the trend line closes the summary; with no stored session before this one there is no trend yet
    '- Trend: not enough sessions yet (two with answers in one drill mode, or with runs of one song level, are needed)\n');
  assert.deepEqual(sum.rows, [
    ['Reading', '30 items (28 scored) · first-try accuracy 89% · median response 1.4 s'],
    ['Best streak', '14'],
    ['Weakest', 'C♭5 ×2, F♯4 ×1'],
  ]);
});

test('an empty session, a guided-only session and play-along runs', () => {
  fresh('read', 'r1');
  let sum = sessionSummary();
  assert.match(sum.markdown, /^### \d{4}-\d\d-\d\d — Trainer session \(no items\)\n- 1 min · best streak 0\n- Weakest: none\n- Trend: not enough sessions yet \(two with answers in one drill mode, or with runs of one song level, are needed\)\n$/);
  assert.deepEqual(sum.rows, [['Drills', 'no items'], ['Best streak', '0'], ['Weakest', '–']]);

  S.session.results.push(result({ guided: true, firstTry: false }));
  sum = sessionSummary();
  assert.deepEqual(sum.rows[0], ['Reading', '1 item (0 scored) · first-try accuracy – · median response –']);

  newSession();
  const run = { song: 'Song', version: 'Easy', tempo: '85%', acc: 0.914, scored: 35, abs: 31.6, bias: -25, worst: [['Am', 3], ['F', 1]] };
  S.session.songRuns.push(run);
  sum = sessionSummary();
  const lines = sum.markdown.split('\n');
  assert.match(lines[0], /\(no items\)$/);
  assert.equal(lines[1], '- 1 min · best streak 0');
  assert.equal(lines[2], '- Weakest: none');
  assert.equal(lines[3], '- Play-along: Song · Easy @ 85% · 91% of 35 hits right · timing ±32 ms (early) · missed Am, F');
  assert.match(lines[4], /^- Trend: /);
  assert.deepEqual(sum.rows[0], ['Play-along', runLine(run)]);
  endSession();
  assert.deepEqual(S.sessions.at(-1).levels, []);
  assert.ok(els.summaryDlg.open);
});

test('the summary names each practice kind with its own figures', () => {
  fresh('read', 'r1');
  S.session.results.push(result({ rt: 1400 }), result({ firstTry: false, rt: 2000 }), result({ guided: true, firstTry: false }));
  setMode('chord');
  S.session.results.push(result({ rt: 3100 }));
  S.session.songRuns.push({ song: 'Song', version: 'Easy', tempo: '85%', acc: 0.5, scored: 8, abs: 20, bias: 0, worst: [] });
  const sum = sessionSummary();
  assert.deepEqual(sum.rows.slice(0, 3).map((r) => r.join(': ')), [
    'Play-along: Song · Easy @ 85% · 50% of 8 hits right · timing ±20 ms',
    'Reading: 3 items (2 scored) · first-try accuracy 50% · median response 2.0 s',
    'Chords: 1 item (1 scored) · first-try accuracy 100% · median response 3.1 s',
  ]);
  const lines = sum.markdown.split('\n');
  assert.deepEqual(lines.slice(2, 4), [
    '- Reading: 3 items (2 scored) · first-try accuracy 50% · median response 2.0 s',
    '- Chords: 1 item (1 scored) · first-try accuracy 100% · median response 3.1 s',
  ]);
  assert.ok(lines.includes('- Play-along: Song · Easy @ 85% · 50% of 8 hits right · timing ±20 ms'));
});

test('run line timing note', () => {
  const base = { song: 'S', version: 'V', tempo: '120 bpm (Live)', acc: 1, scored: 8, abs: 10, worst: [] };
  const cases = [[-24.9, ''], [-25, ' (early)'], [24.9, ''], [25, ' (late)'], [0, '']];
  for (const [bias, note] of cases) {
    assert.equal(runLine({ ...base, bias }), 'S · V @ 120 bpm (Live) · 100% of 8 hits right · timing ±10 ms' + note);
  }
});

test('weakest: by count, ties in order of first miss, at most five', () => {
  fresh('read', 'r1');
  for (const name of ['A', 'B', 'C', 'B', 'D', 'E', 'F', 'G', 'F']) S.session.results.push(result({ firstTry: false, name }));
  S.session.results.push(result({ firstTry: false, guided: true, name: 'Z' }));
  assert.deepEqual(stats.weakest(), [['B', 2], ['F', 2], ['A', 1], ['C', 1], ['D', 1]]);
});

test('ending a session stores a summary only when something happened, once, and updates it when the session goes on', () => {
  fresh('read', 'r1');
  endSession();
  assert.equal(S.sessions.length, 0);
  assert.equal(stored.get('kvt.sessions'), undefined);
  S.sessions.push({ date: '2026-11-01', n: 20, acc: 0.8, rt: 2000, levels: ['x'], modes: { read: { n: 20, acc: 0.8, rt: 2000 } } });
  S.session.results.push(result({ rt: 1500 }), result({ firstTry: false, rt: 900 }));
  endSession();
  // Continue, two more answers, End session again; then Esc on the open summary
  S.session.results.push(result({ rt: 1200 }), result({ rt: 1100 }));
  endSession();
  endSession();
  assert.equal(S.sessions.length, 2, 'the session is stored once, after the one before it');
  const saved = JSON.parse(stored.get('kvt.sessions'));
  assert.equal(saved.length, 2);
  assert.deepEqual({ ...saved[1], date: 'd' },
    { date: 'd', n: 4, acc: 0.75, rt: 1200, levels: [LEVELS.read[0].name], runs: [], modes: { read: { n: 4, acc: 0.75, rt: 1200 } } });
  assert.match(saved[1].date, /^\d{4}-\d\d-\d\d$/);
  assert.match(els.summaryMd.value, /^### .* — Trainer session \(Treble clef · C major \(C4–G5\)\)\n/);
  assert.match(els.summaryMd.value, /over 2 sessions\n$/, 'the trend counts the session once');
  assert.match(els.summaryBody.innerHTML, /<tr><td>Reading<\/td><td>4 items \(4 scored\) · first-try accuracy 75% · median response 1.2 s<\/td><\/tr>/);
  assert.match(els.summaryBody.innerHTML, /Progress over the last 2 sessions/);
  // a new session is a new summary
  newSession();
  S.session.results.push(result({ rt: 1000 }));
  endSession();
  assert.equal(JSON.parse(stored.get('kvt.sessions')).length, 3);
});

test('a session that only practised the hard bars is stored with the share of the level\'s bars that held lately', () => {
  fresh('read', 'r1');
  const bar = (recent) => ({ runs: recent.length, recent });
  S.songBars = { 's:weir:easy': { bars: { 0: bar([[4, 4, 0, 0, 0, 0, 0]]), 1: bar([[4, 0, 0, 0, 4, 0, 0]]), 2: bar([[4, 4, 0, 0, 0, 0, 0]]) } } };
  S.session.barLevels = ['s:weir:easy', 's:none:easy'];
  endSession();
  const saved = JSON.parse(stored.get('kvt.sessions'));
  assert.deepEqual(saved.map((s) => s.held), [{ 's:weir:easy': 2 / 3 }], 'a level with no bars played has no share');
  S.songBars = {};
});

test('switching mode and level', () => {
  fresh('read', 'r2');
  assert.equal(S.level.id, 'r2');
  assert.equal(els.levelTitle.textContent, 'Reading level');
  assert.equal(els.masteryText.textContent, '15 items · 0% mastered · level up at 90% over 20 in a row');
  assert.equal(els.masteryBar.style.width, '0%');
  assert.ok(S.item);
  const tabs = els.tabs.children;
  assert.deepEqual(tabs.filter((t) => t.classList.contains('active')).map((t) => t.dataset.mode), ['read']);
  assert.deepEqual(JSON.parse(stored.get('kvt.levels')), { read: 'r2' });

  setMode('chord');
  assert.equal(S.level.id, 'c1');
  assert.equal(els.levelTitle.textContent, 'Chord level');
  assert.equal(els.masteryText.textContent, '14 items · 0% mastered · level up at 90% over 16 in a row');
  setMode('read');
  assert.equal(S.level.id, 'r2', 'last level of the mode');
  setLevel('nope');
  assert.equal(S.level.id, 'r1', 'unknown ids take the first level');

  setMode('song');
  assert.equal(S.item, null);
  assert.equal(els.levelTitle.textContent, 'Song');
  assert.equal(els.masteryText.textContent, 'No run recorded yet');
  assert.equal(els.songCard.hidden, false);
  setMode('mirror');
  assert.equal(els.levelTitle.textContent, 'Mirror');
  assert.equal(els.songCard.hidden, true);
});

test('level menu texts carry mastery figures', () => {
  fresh('read', 'r1');
  const items = itemsFor('read', LEVELS.read[0]);
  S.stats = { [items[0].id]: { seen: 3, wrong: 0, hint: 0, rts: [1000] } };
  const opts = stats.levelOptions('read');
  assert.equal(opts.length, LEVELS.read.length);
  assert.equal(opts[0].text, LEVELS.read[0].name + ' · ' + Math.round(100 / items.length) + '%');
  assert.equal(stats.levelOptions('mirror')[0].text, LEVELS.mirror[0].name);
});

test('the level-up button goes to the next level', () => {
  fresh('read', 'r1');
  stats.goNextLevel();
  assert.equal(S.level.id, 'r2');
  setLevel('r7');
  stats.goNextLevel();
  assert.equal(S.level.id, 'r7');
});

test('a stored summary keeps the timed runs\' level ids and fractions right; the trend compares the first and last sessions shown', async () => {
  const { buildSongLevels } = await import('../../src/core/levels.js');
  const { SONGS } = await import('../../src/songs/charts.js');
  buildSongLevels(SONGS);
  fresh('read', 'r1');
  S.sessions = [
    { date: '2026-11-01', n: 20, acc: 0.78, rt: 2100, levels: ['x'] },
    { date: '2026-11-02', n: 0, acc: 0, rt: 0, levels: [], runs: [{ level: 's:weir:easy', acc: 0.6 }] },
  ];
  S.session.results.push(result({ rt: 1400 }), result({ rt: 1400 }), result({ firstTry: false, rt: 1300 }));
  S.session.songRuns.push(
    { song: 'S', version: 'Easy', level: 's:weir:easy', tempo: '85%', acc: 0.85, scored: 20, abs: 10, bias: 0, worst: [] },
    { song: 'S', version: 'Easy', level: 's:weir:easy', tempo: '85%', acc: 0.95, scored: 20, abs: 10, bias: 0, worst: [], wait: true },
  );
  const sum = sessionSummary();
  assert.deepEqual(sum.record.runs, [{ level: 's:weir:easy', acc: 0.85 }], 'wait-mode runs are left out');
  // the drills of the older session were not kept apart by mode: no trend mixes them with this session's Read
  assert.deepEqual(sum.markdown.split('\n').filter((l) => l.startsWith('- Trend')),
    [`- Trend, ${LEVELS.song.find((l) => l.id === 's:weir:easy').name}: 60% → 85% of hits right over 2 sessions`]);
  endSession();
  assert.deepEqual(JSON.parse(stored.get('kvt.sessions')).at(-1).runs, [{ level: 's:weir:easy', acc: 0.85 }]);
  assert.match(els.summaryBody.innerHTML, /^<div class="progress"><svg [^>]*role="img"[^>]*><title id="progressTitle">Progress over the last 3 sessions<\/title>/);
  assert.match(els.summaryBody.innerHTML, /<\/svg><\/div><table>/);
});

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, installStorage, PAGE_IDS } from './fake-dom.js';

const els = installDom(PAGE_IDS);
const stored = installStorage();
const { S, loadStored, newSession } = await import('../../src/core/state.js');
const { LEVELS } = await import('../../src/core/levels.js');
const { SONGS } = await import('../../src/songs/charts.js');
const { compileSong } = await import('../../src/songs/compile.js');
const { readChartText } = await import('../../src/songs/chartText.js');
const {
  USER_VERSIONS, userCharts, rebuildSongLevels, checkChartText, storeChartText, renameChart, deleteChart, chartTextOf,
  replaceChartText, userChartEntries,
} = await import('../../src/songs/userSongs.js');
const { setMode, levelOptions } = await import('../../src/practice/stats.js');

// The song levels of the built-in charts, which stand before the player's.
const BUILT_IN = SONGS.reduce((n, c) => n + Object.keys(c.versions).length, 0);

const chartText = (title, key = 'G', beats = 3) =>
  `Title: ${title}\nKey: ${key}\nTempo: 100\nBeats per bar: ${beats}\n[A]\n${key} | C:2 D:${beats - 2} | Em | %\n[B]\nlike A\n`;

function reset() {
  stored.clear();
  S.userSongs = {};
  S.songBest = {};
  rebuildSongLevels();
}

const stripped = (comp) => JSON.parse(JSON.stringify(comp, (k, v) => (k === 'hit' || k === 'chord' || k === 'song' ? undefined : v instanceof Set ? [...v] : v)));

test('player charts get the built-in chart\'s four versions, with descriptions for any chart', () => {
  const builtIn = SONGS[0].versions;
  assert.deepEqual(Object.keys(USER_VERSIONS), Object.keys(builtIn));
  for (const [vid, v] of Object.entries(USER_VERSIONS)) {
    const { desc, ...rest } = v;
    const { desc: builtInDesc, ...builtInRest } = builtIn[vid];
    assert.deepEqual(rest, builtInRest, vid);
    assert.ok(desc.startsWith(v.name + ':'), vid);
    assert.doesNotMatch(desc, /\d+ ?bpm|\d+%|chorus|verse|record\b|the record/i, vid);
  }
});

test('a stored chart survives a reload and compiles to the same record', () => {
  reset();
  const text = chartText('Waltz in G');
  const res = storeChartText(text);
  assert.ok(res.id, JSON.stringify(res));
  assert.deepEqual(JSON.parse(stored.get('kvt.userSongs')), { [res.id]: text });

  S.userSongs = {};
  rebuildSongLevels();
  assert.equal(LEVELS.song.length, BUILT_IN);
  loadStored();
  const levels = rebuildSongLevels();
  const [chart] = userCharts();
  assert.equal(chart.id, res.id);
  assert.deepEqual(levels.map((l) => l.id), [
    ...SONGS.flatMap((c) => Object.keys(c.versions).map((vid) => 's:' + c.id + ':' + vid)),
    ...Object.keys(USER_VERSIONS).map((vid) => 's:' + res.id + ':' + vid),
  ]);
  assert.deepEqual(levels.slice(BUILT_IN).map((l) => l.name), ['Waltz in G — Easy', 'Waltz in G — Medium', 'Waltz in G — Hard', 'Waltz in G — As recorded']);
  const fresh = { id: res.id, ...readChartText(text).chart, versions: USER_VERSIONS };
  for (const v of Object.values(USER_VERSIONS)) {
    assert.deepEqual(stripped(compileSong(chart, v)), stripped(compileSong(fresh, v)), v.name);
  }
});

test('stored texts that are not charts, or ids of another form, are passed over and kept', () => {
  reset();
  stored.set('kvt.userSongs', JSON.stringify({ u1: chartText('Good'), u2: 'Title: broken', 'no id': chartText('Odd'), u3: 42 }));
  loadStored();
  assert.deepEqual(userCharts().map((c) => c.title), ['Good']);
  stored.set('kvt.userSongs', '[1, 2]');
  loadStored();
  assert.deepEqual(S.userSongs, {});
});

test('deleting a chart removes its levels and its best runs only', () => {
  reset();
  const a = storeChartText(chartText('Keep me'));
  const b = storeChartText(chartText('Drop me', 'Eb', 4));
  assert.notEqual(a.id, b.id);
  const weirEasy = 's:' + SONGS[0].id + ':easy';
  S.songBest = {
    [weirEasy]: 0.9, ['s:' + a.id + ':easy']: 0.8, ['s:' + b.id + ':easy']: 0.7, ['s:' + b.id + ':hard']: 0.6,
    ['s:' + b.id + ':hard@G']: 0.5, ['s:' + a.id + ':hard@G']: 0.4,
  };
  S.songKeys = { [a.id]: 'G', [b.id]: 'G', weir: 'Eb' };
  assert.equal(LEVELS.song.length, BUILT_IN + 8);
  assert.deepEqual(deleteChart(b.id), { ok: true });
  assert.deepEqual(S.songBest, { [weirEasy]: 0.9, ['s:' + a.id + ':easy']: 0.8, ['s:' + a.id + ':hard@G']: 0.4 });
  assert.deepEqual(JSON.parse(stored.get('kvt.songKeys')), { [a.id]: 'G', weir: 'Eb' }, 'the key chosen for it goes too');
  assert.deepEqual(JSON.parse(stored.get('kvt.songs')), S.songBest);
  assert.deepEqual(Object.keys(JSON.parse(stored.get('kvt.userSongs'))), [a.id]);
  assert.equal(LEVELS.song.length, BUILT_IN + 4);
  assert.ok(LEVELS.song.every((l) => !l.id.startsWith('s:' + b.id + ':')));
  assert.deepEqual(deleteChart(b.id), { errors: ['There is no such chart'] });
});

test('renaming keeps the id and the best runs; export gives back the text that reads to the same chart', () => {
  reset();
  const { id } = storeChartText(chartText('Old name'));
  S.songBest = { ['s:' + id + ':medium']: 0.75 };
  const res = renameChart(id, '  New <name>  ');
  assert.equal(res.chart.title, 'New <name>');
  assert.equal(userCharts()[0].id, id);
  assert.equal(LEVELS.song[BUILT_IN + 1].name, 'New <name> — Medium');
  assert.deepEqual(S.songBest, { ['s:' + id + ':medium']: 0.75 });
  const text = chartTextOf(id);
  const { id: _, versions, ...chart } = userCharts()[0];
  assert.deepEqual(readChartText(text).chart, chart);
  assert.deepEqual(renameChart(id, '   ').errors, ['A title cannot be empty']);
});

test('a full storage stores nothing half-way and says so', () => {
  reset();
  const first = storeChartText(chartText('Already here'));
  S.songBest = { ['s:' + first.id + ':easy']: 0.5 };
  const before = { map: { ...S.userSongs }, stored: stored.get('kvt.userSongs'), levels: LEVELS.song.map((l) => l.id) };
  const setItem = globalThis.localStorage.setItem;
  globalThis.localStorage.setItem = () => { throw new Error('QuotaExceededError'); };
  try {
    const failed = [
      storeChartText(chartText('One more')),
      renameChart(first.id, 'Another title'),
      deleteChart(first.id),
    ];
    for (const res of failed) assert.match(res.errors[0], /could not be stored: the page's storage is full/);
  } finally {
    globalThis.localStorage.setItem = setItem;
  }
  assert.deepEqual(S.userSongs, before.map);
  assert.equal(stored.get('kvt.userSongs'), before.stored);
  assert.deepEqual(LEVELS.song.map((l) => l.id), before.levels);
  assert.deepEqual(S.songBest, { ['s:' + first.id + ':easy']: 0.5 });
});

test('charts another page stored since start-up survive this page\'s store, rename and delete', () => {
  reset();
  const mine = storeChartText(chartText('Mine'));
  // another tab, which read the same storage, stores a chart of its own
  const other = (extra) => stored.set('kvt.userSongs', JSON.stringify({ ...JSON.parse(stored.get('kvt.userSongs')), ...extra }));
  other({ u1other: chartText('From the other tab') });
  const added = storeChartText(chartText('Added here'));
  const ids = () => Object.keys(JSON.parse(stored.get('kvt.userSongs')));
  assert.deepEqual(ids(), [mine.id, 'u1other', added.id]);
  other({ u2other: chartText('Second from there') });
  renameChart(mine.id, 'Mine, renamed');
  assert.deepEqual(ids(), [mine.id, 'u1other', added.id, 'u2other']);
  other({ u3other: chartText('Third from there') });
  // this page knows a best run of the chart it deletes; the other has just recorded one of its own
  S.songBest = { ['s:' + added.id + ':easy']: 0.5 };
  stored.set('kvt.songs', JSON.stringify({ ...S.songBest, 's:u1other:hard': 0.9 }));
  deleteChart(added.id);
  assert.deepEqual(JSON.parse(stored.get('kvt.songs')), { 's:u1other:hard': 0.9 });
  assert.deepEqual(ids(), [mine.id, 'u1other', 'u2other', 'u3other']);
  assert.deepEqual(userCharts().map((c) => c.title), ['Mine, renamed', 'From the other tab', 'Second from there', 'Third from there']);
  assert.equal(LEVELS.song.length, BUILT_IN + 4 * 4);
});

test('the storage event takes in the charts another page stored, without leaving the level being played', async () => {
  const { storedChartsChanged } = await import('../../src/app/userSongsDialog.js');
  reset();
  newSession();
  const { id } = storeChartText(chartText('Playing this'));
  S.mode = 'read';
  S.lastLevels = { song: 's:' + id + ':hard' };
  setMode('song');
  stored.set('kvt.userSongs', JSON.stringify({ u9: chartText('From elsewhere') }));
  storedChartsChanged({ key: 'kvt.settings' });
  assert.equal(LEVELS.song.length, BUILT_IN + 4, 'another key changes nothing');
  storedChartsChanged({ key: 'kvt.userSongs' });
  assert.deepEqual(userCharts().map((c) => c.title), ['From elsewhere']);
  assert.deepEqual(levelOptions('song').slice(BUILT_IN).map((o) => o.value), ['s:u9:easy', 's:u9:medium', 's:u9:hard', 's:u9:recorded']);
  assert.equal(S.level.id, 's:' + id + ':hard', 'the level on the stand stays until the player picks another');
});

test('an edited chart keeps its id, its place and its best runs; a chart that no longer reads is listed with its error', () => {
  reset();
  const a = storeChartText(chartText('First'));
  const b = storeChartText(chartText('Second'));
  S.songBest = { ['s:' + a.id + ':hard']: 0.6 };
  const edited = chartText('First, edited', 'D', 4);
  assert.equal(replaceChartText(a.id, edited).chart.key, 'D');
  assert.deepEqual(Object.keys(JSON.parse(stored.get('kvt.userSongs'))), [a.id, b.id]);
  assert.equal(chartTextOf(a.id), edited);
  assert.deepEqual(S.songBest, { ['s:' + a.id + ':hard']: 0.6 });
  assert.equal(LEVELS.song[BUILT_IN].name, 'First, edited — Easy');
  assert.match(replaceChartText(a.id, 'Title: x').errors[0], /^Line 1: /, 'a text that does not read is not stored');
  assert.equal(chartTextOf(a.id), edited);
  assert.match(replaceChartText('ugone', edited).errors[0], /no longer stored/);

  stored.set('kvt.userSongs', JSON.stringify({ ...JSON.parse(stored.get('kvt.userSongs')), u1old: 'Title: Old one\nKey: H\n' }));
  loadStored();
  assert.deepEqual(userChartEntries().map((e) => [e.id, e.title, e.chart ? 'reads' : e.errors[0]]), [
    [a.id, 'First, edited', 'reads'], [b.id, 'Second', 'reads'],
    ['u1old', 'Old one', 'Line 1: The chart needs its tempo: add a line “Tempo: …” above the first section'],
  ]);
  assert.deepEqual(deleteChart('u1old'), { ok: true });
});

test('checking while typing: errors, or the chart with its first version compiled', () => {
  assert.deepEqual(checkChartText('Title: x').errors.length, 4);
  assert.equal(checkChartText(chartText('Fine')).chart.title, 'Fine');
  assert.deepEqual(storeChartText('Title: x').errors, checkChartText('Title: x').errors);
});

test('the Songs tab lists the player\'s levels after the built-in ones', () => {
  reset();
  newSession();
  const { id } = storeChartText(chartText('Mine'));
  // a second chart of the same title gets a heading of its own
  const { id: twin } = storeChartText(chartText('Mine'));
  S.mode = 'read';
  S.lastLevels = {};
  setMode('song');
  const opts = levelOptions('song');
  assert.equal(opts.length, BUILT_IN + 8);
  assert.deepEqual(opts.slice(BUILT_IN, BUILT_IN + 4).map((o) => o.text), ['Mine — Easy · best 0%', 'Mine — Medium · best 0%', 'Mine — Hard · best 0%', 'Mine — As recorded · best 0%']);
  assert.equal(opts[BUILT_IN].value, 's:' + id + ':easy');
  assert.equal(opts[BUILT_IN + 4].value, 's:' + twin + ':easy');
  const headings = els.levelSelect.children;
  assert.deepEqual(headings.map((g) => g.label), [...SONGS.map((c) => c.title), 'Mine', 'Mine']);
  assert.deepEqual(headings.slice(-2).map((g) => g.children[0].value), ['s:' + id + ':easy', 's:' + twin + ':easy']);
});

test('bare progressions are stored as whole charts, Untitled and then numbered; edited, one keeps its title', () => {
  reset();
  const first = storeChartText('C | G | Am | F');
  assert.equal(first.chart.title, 'Untitled');
  assert.equal(chartTextOf(first.id), 'Title: Untitled\nKey: C\nTempo: 100\nBeats per bar: 4\n[A]\nC | G | Am | F');
  assert.equal(checkChartText('Am | F').chart.title, 'Untitled 2', 'the check names the title it would be stored under');
  const second = storeChartText('Am | F | C | G\n');
  assert.equal(second.chart.title, 'Untitled 2');
  assert.deepEqual([second.chart.key, second.chart.keyName, second.chart.bpm, second.chart.beats], ['C', 'A minor', 100, 4]);
  assert.match(chartTextOf(second.id), /^Title: Untitled 2\nKey: Am\n/);
  renameChart(first.id, 'Four chords');
  assert.equal(storeChartText('D | A').chart.title, 'Untitled', 'a title given up is free again');
  assert.equal(replaceChartText(second.id, 'E | B | C#m | A').chart.title, 'Untitled 2');
  assert.equal(LEVELS.song.filter((l) => /^Untitled/.test(l.name)).length, 8, 'each a song of four levels');
  reset();
});

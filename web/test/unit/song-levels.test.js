import { test } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, installStorage, PAGE_IDS } from './fake-dom.js';

const els = installDom(PAGE_IDS);
const stored = installStorage();
const { S, newSession } = await import('../../src/core/state.js');
const { LEVELS, buildSongLevels } = await import('../../src/core/levels.js');
const { SONGS } = await import('../../src/songs/charts.js');
const { SONG, songLoad } = await import('../../src/playalong/songs.js');
const { setMode, setLevel, levelOptions, refreshLevelOptions } = await import('../../src/practice/stats.js');

const chart = (id, title, vids) => ({
  id, title, artist: 'A', key: 'C', bpm: 60,
  sections: [{ name: 'A', bars: ['C'] }],
  versions: Object.fromEntries(vids.map((vid) => [vid, { name: vid.toUpperCase(), pattern: 'block', simplify: 0, voicing: 'root', tempo: 100, desc: '' }])),
});

test('one song level per version of each chart, chart by chart in the order of its versions', () => {
  const levels = buildSongLevels([chart('one', 'One', ['b', 'a']), chart('two', 'Two', ['x', 'y'])]);
  assert.deepEqual(levels.map((l) => [l.id, l.name, l.vid, l.v.name, l.song.id]), [
    ['s:one:b', 'One — B', 'b', 'B', 'one'],
    ['s:one:a', 'One — A', 'a', 'A', 'one'],
    ['s:two:x', 'Two — X', 'x', 'X', 'two'],
    ['s:two:y', 'Two — Y', 'y', 'Y', 'two'],
  ]);
  assert.equal(LEVELS.song, levels);
});

test('the Songs tab lists the song levels with their best runs, and choosing one compiles it', () => {
  buildSongLevels(SONGS);
  const [song] = SONGS;
  const ids = Object.keys(song.versions).map((vid) => 's:' + song.id + ':' + vid);
  assert.deepEqual(ids.map((id) => id.split(':').pop()), ['easy', 'medium', 'hard', 'recorded']);
  newSession();
  S.songBest = { [ids[2]]: 0.876 };
  S.lastLevels = {};
  S.mode = 'read';
  setMode('song');
  assert.deepEqual(levelOptions('song').slice(0, 4).map((o) => [o.value, o.text]), [
    [ids[0], song.title + ' — Easy · best 0%'],
    [ids[1], song.title + ' — Medium · best 0%'],
    [ids[2], song.title + ' — Hard · best 88%'],
    [ids[3], song.title + ' — As recorded · best 0%'],
  ]);
  // one heading per chart, in table order, over that chart's versions
  const headings = els.levelSelect.children;
  assert.deepEqual(headings.map((g) => [g.tagName, g.label]), SONGS.map((c) => ['OPTGROUP', c.title]));
  assert.deepEqual(headings[0].children.map((o) => [o.tagName, o.value]), ids.map((id) => ['OPTION', id]));
  assert.deepEqual(headings.map((g) => g.children.length), SONGS.map((c) => Object.keys(c.versions).length));
  assert.equal(S.level.id, ids[0]);
  assert.equal(SONG.comp.v, song.versions.easy);
  assert.equal(els.masteryText.textContent, 'No run recorded yet');
  setLevel(ids[2]);
  assert.equal(SONG.comp.v, song.versions.hard);
  assert.equal(SONG.comp.bars.length, 53);
  assert.equal(els.masteryText.textContent, 'Best run: 88% of hits right');
  assert.deepEqual(JSON.parse(stored.get('kvt.levels')), { song: ids[2] });
  // A finished run refreshes the list; the line under the bar follows at once.
  S.songBest[ids[2]] = 0.93;
  refreshLevelOptions();
  assert.equal(els.masteryText.textContent, 'Best run: 93% of hits right');
});

test('a chart that does not compile leaves the loaded song in place', () => {
  const good = chart('g', 'Good', ['v']);
  songLoad({ song: good, v: good.versions.v });
  const before = SONG.comp;
  const bad = { ...good, sections: [{ name: 'A', bars: ['C', 'Cmaj13'] }] };
  assert.throws(() => songLoad({ song: bad, v: bad.versions.v }), { message: 'Unknown chord symbol: Cmaj13' });
  assert.equal(SONG.comp, before);
});

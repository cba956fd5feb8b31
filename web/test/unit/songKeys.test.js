import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { installDom, installStorage, PAGE_IDS } from './fake-dom.js';
import { installClock, installFrames, songDriver, SONG_IDS } from './song-fixture.js';

const els = installDom([...PAGE_IDS, ...SONG_IDS, 'songKey']);
const stored = installStorage();
const clock = installClock();
installFrames();
const { S, loadStored, clearStored } = await import('../../src/core/state.js');
const songs = await import('../../src/playalong/songs.js');
const { SONG, songPlay, songStop, songNote, songPromptHtml } = songs;
songs.bindSongControls();
const { LEVELS, buildSongLevels } = await import('../../src/core/levels.js');
const { SONGS } = await import('../../src/songs/charts.js');
const { compileSong } = await import('../../src/songs/compile.js');
const { chooseKey, chosenKey, chartInKey, splitRecordId, pieceKeyedId } = await import('../../src/songs/songKeys.js');
const { masteryLine, levelOptions, sessionSummary } = await import('../../src/practice/stats.js');
const { runLine, songLevelName } = await import('../../src/practice/figures.js');

const { useSong, runTo, timeOf } = await songDriver(els, clock);
const weir = SONGS[0];
buildSongLevels(SONGS);
const easy = LEVELS.song.find((l) => l.id === 's:weir:easy');

/** Loads a song level as the level menu does. */
function loadLevel(level) {
  useSong(null);
  S.level = level;
  songs.songLoad(level);
}

/** Chooses a key on the card's list. */
function pickKey(key) {
  els.songKey.value = key;
  els.songKey.dispatchEvent({ type: 'change' });
}

/** Plays the first n hits right, on the beat, and stops the run. */
function playRun(n) {
  songPlay();
  for (const h of SONG.comp.hits.slice(0, n)) {
    const t = timeOf(h.beat);
    runTo(t);
    for (const note of [...h.rhMidi, ...h.lhMidi]) songNote(note, true, t);
    runTo(timeOf(h.beat + 1));
  }
  return songStop();
}

beforeEach(() => {
  clock.t = 10000;
  stored.clear();
  S.songKeys = {};
});

test('kvt.songKeys: one choice per chart; the own key clears it; what names no key plays the chart as written', () => {
  S.songKeys = { u1: 'D' };
  assert.equal(chooseKey(weir, 'Eb'), true);
  assert.deepEqual(JSON.parse(stored.get('kvt.songKeys')), { u1: 'D', weir: 'Eb' }, 'other charts\' choices stay');
  assert.equal(chosenKey(weir), 'Eb');
  assert.deepEqual([chartInKey(weir).key, chartInKey(weir).sections[0].bars], ['Eb', ['Cm', 'Ab']]);
  chooseKey(weir, 'C');
  assert.deepEqual(JSON.parse(stored.get('kvt.songKeys')), { u1: 'D' });
  assert.equal(chartInKey(weir), weir);
  assert.equal(chooseKey(weir, 'H'), false);
  assert.deepEqual(S.songKeys, { u1: 'D' });
  for (const junk of ['H', 'eb', 'Eb ', 5, null, ['Eb'], 'toString']) {
    S.songKeys = { weir: junk };
    assert.equal(chosenKey(weir), 'C', JSON.stringify(junk));
  }
  // a corrupt stored value reads as no choice at all, and the next choice stores a clean map
  for (const text of ['{"weir":', '"Eb"', '[1]', '{"weir":7,"u1":"D"}']) {
    stored.clear();
    stored.set('kvt.songKeys', text);
    stored.set('kvt.songs', '{"s:weir:easy":0.5}');
    loadStored();
    assert.equal(chosenKey(weir), 'C', text);
    assert.deepEqual(S.songBest, { 's:weir:easy': 0.5 }, text + ': nothing else lost');
    chooseKey(weir, 'A');
    assert.deepEqual(JSON.parse(stored.get('kvt.songKeys')), text.includes('u1') ? { u1: 'D', weir: 'A' } : { weir: 'A' }, text);
  }
  assert.deepEqual(splitRecordId('s:weir:easy@Eb'), { levelId: 's:weir:easy', key: 'Eb' });
  assert.deepEqual(splitRecordId('s:weir:easy'), { levelId: 's:weir:easy', key: null });
  assert.deepEqual(splitRecordId('s:weir:easy@Q'), { levelId: 's:weir:easy@Q', key: null });
  // a one-hand best in a moved key: the hand follows the key
  assert.deepEqual(splitRecordId('s:weir:easy@Eb#right'), { levelId: 's:weir:easy', key: 'Eb' });
});

test('a piece\'s runs are kept apart by key and by "Hands from", Automatic keeping the level\'s own id', () => {
  for (const [key, hands, id] of [
    [null, 'auto', 'p:4'], [null, undefined, 'p:4'], ['Eb', 'auto', 'p:4@Eb'],
    [null, 'key:62', 'p:4~key:62'], ['Eb', 'key:62', 'p:4~key:62@Eb'],
    [null, 'pair:1,2', 'p:4~pair:1,2'], [null, 'split:all', 'p:4~split:all'], ['Q', 'split:3', 'p:4~split:3'],
  ]) {
    assert.equal(pieceKeyedId('p:4', key, hands), id, `${key} ${hands}`);
    const back = splitRecordId(id);
    assert.equal(back.levelId, 'p:4', id);
    assert.equal(back.key, key === 'Q' ? null : key, id);
    assert.equal(back.hands, hands && hands !== 'auto' ? hands : undefined, id);
  }
  // a one-hand best under a choice and a key: the hand follows them
  assert.deepEqual(splitRecordId('p:4~key:62@Eb#left'), { levelId: 'p:4', key: 'Eb', hands: 'key:62' });
  // a chart's id is never read as a choice
  assert.deepEqual(splitRecordId('s:a~key:62'), { levelId: 's:a~key:62', key: null });
});

test('in the chart\'s own key the card, the prompt and the best run are as they always were', () => {
  loadLevel(easy);
  S.songBest = { 's:weir:easy': 0.5 }; // stored before keys could be chosen
  assert.equal(SONG.comp.song, weir);
  assert.equal(els.songKey.value, 'C');
  assert.equal(els.songKey.children.length, 13);
  assert.equal(els.songKey.children.find((o) => o.value === 'C').textContent, 'A minor (as written)');
  assert.equal(els.feedback.textContent, easy.v.desc);
  assert.match(songPromptHtml(SONG.comp, null, 55, false), /<div class="sub">[^<]* · A minor \(no sharps or flats\) · 65 bpm · 53 bars<\/div>/);
  assert.equal(masteryLine(), 'Best run: 50% of hits right');
  assert.equal(levelOptions('song')[0].text, 'Lanterns on the Weir — Easy · best 50%');
  const rec = playRun(10);
  assert.equal(rec.level, 's:weir:easy');
  assert.equal(rec.key, undefined);
  assert.equal(S.songBest['s:weir:easy'], 1);
  assert.match(runLine(rec), /^Lanterns on the Weir · Easy @ 85% · /);
});

test('a run in another key is kept under that key: the own key\'s best never moves; the prompt and summary name the key', () => {
  loadLevel(easy);
  clearStored('songs'); // the bests this test starts from, in memory and stored alike
  S.songBest = { 's:weir:easy': 0.5 };
  S.song.tempo = 70; // the player's tempo stays through a change of key
  els.songFrom.value = '8';
  pickKey('Eb');
  assert.deepEqual(JSON.parse(stored.get('kvt.songKeys')), { weir: 'Eb' });
  assert.equal(SONG.comp.song.key, 'Eb');
  assert.deepEqual(SONG.comp.chords.slice(0, 3).map((c) => c.display), ['Cm', 'A♭', 'Cm']);
  assert.deepEqual(SONG.comp.events.bass.slice(0, 2).map((e) => e.notes[0]), [36, 44]);
  assert.deepEqual([S.song.tempo, els.songFrom.value, els.songKey.value], [70, '8', 'Eb']);
  assert.equal(els.feedback.textContent, 'Now in C minor (three flats), moved from A minor. Runs and best runs are kept for each key.');
  assert.match(songPromptHtml(SONG.comp, null, 45.5, false), / · C minor, moved from A minor · 65 bpm · 53 bars<\/div>/);
  assert.equal(masteryLine(), 'No run recorded yet in C minor');
  assert.deepEqual(levelOptions('song').map((o) => o.text).slice(0, 2),
    ['Lanterns on the Weir — Easy · in C minor · best 0%', 'Lanterns on the Weir — Medium · in C minor · best 0%']);

  els.songFrom.value = '0';
  const rec = playRun(10);
  assert.deepEqual([rec.level, rec.key, rec.acc], ['s:weir:easy@Eb', 'C minor', 1]);
  assert.deepEqual(S.songBest, { 's:weir:easy': 0.5, 's:weir:easy@Eb': 1 });
  assert.deepEqual(JSON.parse(stored.get('kvt.songs')), S.songBest);
  assert.equal(masteryLine(), 'Best run in C minor: 100% of hits right');
  assert.match(runLine(rec), /^Lanterns on the Weir in C minor · Easy @ 70% · 100% of 10 hits right/);
  assert.equal(songLevelName(rec.level), 'Lanterns on the Weir — Easy in C minor');
  const md = sessionSummary().markdown;
  assert.match(md, /\n- Play-along: Lanterns on the Weir in C minor · Easy @ 70%/);

  // a change of key during a run records the run in the key it was played in
  songPlay();
  for (const h of SONG.comp.hits.slice(0, 9)) {
    runTo(timeOf(h.beat));
    for (const note of h.lhMidi) songNote(note, true, timeOf(h.beat)); // left hand alone: partial
    runTo(timeOf(h.beat + 1));
  }
  pickKey('A');
  const last = S.session.songRuns.at(-1);
  assert.deepEqual([last.level, last.key, last.acc], ['s:weir:easy@Eb', 'C minor', 0]);
  assert.equal(SONG.running, false);
  assert.deepEqual(S.songBest, { 's:weir:easy': 0.5, 's:weir:easy@Eb': 1 });
  assert.equal(SONG.comp.chords[0].display, 'F♯m');

  // and back: the chart's own compilation, exactly, and its own best
  pickKey('C');
  assert.deepEqual(JSON.parse(stored.get('kvt.songKeys')), {});
  assert.equal(SONG.comp.song, weir);
  const { guideList, ...compiled } = SONG.comp; // the guide's own list, made on first use
  assert.deepEqual(compiled, compileSong(weir, easy.v));
  assert.equal(masteryLine(), 'Best run: 50% of hits right');
  assert.equal(els.feedback.textContent, 'Back in A minor (no sharps or flats), the key the chart is written in.');
});

// When the play-along's frame loop runs: the rule for going on, and which transport snapshots wake it.
import test from 'node:test';
import assert from 'node:assert/strict';
import { frameWanted, transportShows } from '../../src/playalong/frameGate.js';

test('frames go on only while the clock runs and is not held at a hit', () => {
  const cases = [[true, false, true], [true, true, false], [false, false, false], [false, true, false]];
  for (const [active, held, want] of cases) assert.equal(frameWanted(active, held), want, JSON.stringify([active, held]));
});

test('a transport snapshot wakes the loop only when it can change what the page shows', () => {
  const rest = { playing: false, ppq: 8, host: true };
  // what, snapshot, the fields it replaced, following, the host was playing, the card no longer matches
  const cases = [
    ['the same stopped snapshot again', rest, rest, true, false, false, false],
    ['playing', { ...rest, playing: true }, { ...rest, playing: true }, true, true, false, true],
    ['playing starts', { ...rest, playing: true }, rest, true, false, false, true],
    ['stopped after a run', rest, { ...rest, playing: true }, true, true, false, true],
    ['moved while stopped', { ...rest, ppq: 12 }, rest, true, false, false, true],
    ['playing, the page on its own clock', { ...rest, playing: true }, rest, false, false, false, false],
    ['the card no longer matches following', rest, { playing: undefined, ppq: undefined, host: undefined }, true, false, true, true],
    ['the card no longer matches: following ended', rest, rest, false, false, true, true],
  ];
  for (const [what, tr, was, following, hostWasPlaying, cardStale, want] of cases) {
    assert.equal(transportShows(tr, was, following, hostWasPlaying, cardStale), want, what);
  }
});

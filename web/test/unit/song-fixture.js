// Small compiled songs built by hand, in the shape the play-along reads, and a
// page clock the tests move themselves.
import { setCardPace } from '../../src/views/feedback.js';

// Root-position right hand and the bass note of a few chords.
const CHORDS = {
  C: { rootPc: 0, pcs: [0, 4, 7], rh: [60, 64, 67] },
  F: { rootPc: 5, pcs: [5, 9, 0], rh: [65, 69, 72] },
  G: { rootPc: 7, pcs: [7, 11, 2], rh: [67, 71, 74] },
  Am: { rootPc: 9, pcs: [9, 0, 4], rh: [69, 72, 76] },
};

/**
 * One chord per bar. Each chord starts a right-hand event at every beat of
 * `rhAt` and a left-hand bass note at every beat of `lhAt` (beats from the
 * chord's start); events last until the next start. `sections` lists
 * [name, number of bars].
 */
export function songFixture({
  bars = ['C', 'F', 'G', 'C'], bpb = 4, rhAt = [0], lhAt = [0], bpm = 65, sections = null, key = 'C',
} = {}) {
  const song = { id: 'fx', title: 'Fixture Song', artist: 'The Testers', key, bpm, beats: bpb, versions: {} };
  const v = { name: 'Block', pattern: 'block', simplify: 0, voicing: 'root', tempo: 100, desc: 'Fixture version.' };
  song.versions.block = v;
  const comp = { song, v, chords: [], bars: [], sections: [], events: { treble: [], bass: [] }, hits: [], total: bars.length * bpb, bpb, gap: 1 };
  const secs = sections || [['A', bars.length]];
  let barNo = 1;
  for (const [name, count] of secs) {
    comp.sections.push({ name, beat: (barNo - 1) * bpb, end: (barNo - 1 + count) * bpb, bar: barNo });
    for (let k = 0; k < count; k++, barNo++) {
      const sym = bars[barNo - 1];
      const c = CHORDS[sym];
      const beat = (barNo - 1) * bpb;
      const chord = { rootName: sym, rootPc: c.rootPc, type: 'maj', bassName: sym, bassPc: c.rootPc, pcs: c.pcs, prefer: null, display: sym, beat, dur: bpb, bar: barNo, section: name };
      comp.chords.push(chord);
      comp.bars.push({ beat, n: barNo, section: k === 0 ? name : null });
      const starts = [...new Set([...rhAt, ...lhAt])].sort((a, b) => a - b);
      const lenAfter = (list, at) => { const nx = list.find((x) => x > at); return (nx ?? bpb) - at; };
      for (const at of starts) {
        if (rhAt.includes(at)) comp.events.treble.push({ beat: beat + at, dur: lenAfter(rhAt, at), notes: c.rh, finger: [1, 3, 5], chord, prefer: null });
        if (lhAt.includes(at)) comp.events.bass.push({ beat: beat + at, dur: lenAfter(lhAt, at), notes: [36 + c.rootPc], finger: [5], chord, prefer: null });
      }
    }
  }
  const byBeat = new Map();
  const hitAt = (ev) => {
    if (!byBeat.has(ev.beat)) {
      byBeat.set(ev.beat, {
        beat: ev.beat, wbeat: ev.beat, bar: ev.chord.bar - 1, rh: [], rhMidi: [], lh: [], lhMidi: [], held: { rh: [], lh: [] }, chord: null,
      });
    }
    return (ev.hit = byBeat.get(ev.beat));
  };
  for (const ev of comp.events.treble) Object.assign(hitAt(ev), { rh: ev.notes.map((n) => n % 12), rhMidi: ev.notes, chord: ev.chord });
  for (const ev of comp.events.bass) {
    const h = hitAt(ev);
    Object.assign(h, { lh: ev.notes.map((n) => n % 12), lhMidi: ev.notes });
    if (!h.chord) h.chord = ev.chord;
  }
  comp.hits = [...byBeat.values()].sort((a, b) => a.beat - b.beat);
  comp.hits.forEach((h, i) => Object.assign(h, { i, all: new Set([...h.rh, ...h.lh]), res: null, notes: [] }));
  Object.assign(comp, {
    tempo: [{ beat: 0, bpm }], meter: [{ beat: 0, beats: bpb, beatType: 4 }],
    plays: comp.bars.map((b, i) => ({ bar: i, beat: b.beat })), writtenTotal: comp.total, exact: false,
  });
  let gap = Infinity;
  for (let i = 1; i < comp.hits.length; i++) gap = Math.min(gap, comp.hits[i].beat - comp.hits[i - 1].beat);
  comp.gap = comp.hits.length < 2 ? 1 : gap;
  return comp;
}

/**
 * What the play-along tests do again and again, bound to the page's modules: put a
 * fixture in place as a level load would (page clock idle), run frames on the test
 * clock, and place song positions on the running page clock. Call it once the fake
 * page is installed; `songDefaults` are the song settings every test of a file starts from.
 */
export async function songDriver(els, clock, songDefaults = {}) {
  const { S, DEFAULT_SONG, DEFAULT_SETTINGS, newSession } = await import('../../src/core/state.js');
  const { SONG, newTally, songSeek, songFrame } = await import('../../src/playalong/songs.js');

  function useSong(comp, songSettings = {}) {
    Object.assign(S.song, DEFAULT_SONG, { metronome: false, guide: false }, songDefaults, songSettings);
    Object.assign(S.settings, DEFAULT_SETTINGS);
    S.mode = 'song';
    S.songBest = {};
    S.okKeys.clear();
    S.badHeld.clear();
    S.hintKeys.clear();
    newSession();
    Object.assign(SONG, { comp, running: false, raf: 0, lastPos: null, loop: null, hostWasPlaying: false, promptHtml: '', shownHit: null, tally: newTally() });
    els.songFrom.value = '0';
    songSeek(0);
    return comp;
  }

  /** Runs frames from now to `until` (ms on the test clock), every `step` ms. */
  function runTo(until, step = 16) {
    while (clock.t < until) {
      clock.t = Math.min(until, clock.t + step);
      songFrame();
    }
  }

  /** The note-clock time of a song position while the page clock runs. */
  const timeOf = (beat) => SONG.startClock + (beat - SONG.offsetBeat) * 60000 / SONG.bpm;

  return { useSong, runTo, timeOf };
}

/** The song level record of a fixture. */
export const levelOf = (comp) => ({ id: 's:fx:block', name: 'Fixture Song — Block', song: comp.song, vid: 'block', v: comp.v });

/** The performance clock under the test's hand: clock.t is "now" in ms. */
export function installClock(start = 10000) {
  const clock = { t: start };
  // Node 18's performance.now cannot be reassigned: the whole clock is replaced.
  Object.defineProperty(globalThis, 'performance', { value: { now: () => clock.t }, configurable: true, writable: true });
  // the tests read the cards at once after each note; their pacing in the plug-in is tested on its own
  setCardPace(0);
  return clock;
}

/** Animation frames are only counted; the tests run songFrame themselves. */
export function installFrames() {
  let n = 0;
  globalThis.requestAnimationFrame = () => ++n;
  globalThis.cancelAnimationFrame = () => {};
}

export const SONG_IDS = [
  'btnSongPlay', 'btnSongRestart', 'songFrom', 'songLoop', 'bpmDown', 'songBpm', 'bpmUp', 'songBpmInfo', 'songGuide',
  'songGuideVol', 'songGuideVolText', 'songGuideDuck', 'songView', 'songBars', 'songFinger', 'songKeys', 'songMetro',
  'songFollow', 'songFollowRow', 'songInfo', 'staff',
];

// A small written piece, compiled by hand into the form the play-along reads: two hands, chords in
// the left hand, a grace note, a tie, notes beyond a 49-key keyboard, a repeat unrolled in `plays`
// and a tempo change where the repeat is over.
//
//   bar 1  RH E5 D5 C5(half)          LH C3-E3-G3 (half), G2-B2-D3 (half)     ‖: bars 1–2 :‖
//   bar 2  RH (grace D5) C5 B4 C5 C7   LH F2-A2-C3 (whole)
//   bar 3  RH G4(half, tied) G4 A4    LH A1-E2 (whole)                         ♩ = 60 from here
//   bar 4  RH C5-E5-G5 (whole)        LH C2-G2 (whole)
//
// Played: bars 1, 2, 1, 2, 3, 4 at ♩ = 120, then ♩ = 60 from played beat 16.

const BAR = 4;
// [written beat, length, notes, extra fields]
const TREBLE = [
  [0, 1, [76]], [1, 1, [74]], [2, 2, [72]],
  [4, 0, [74], { grace: { slash: true } }], [4, 1, [72]], [5, 0.5, [71]], [5.5, 0.5, [72]], [6, 2, [96]],
  [8, 2, [67], { tieStart: [true] }], [10, 1, [67], { tieStop: [true] }], [11, 1, [69]],
  [12, 4, [72, 76, 79]],
];
const BASS = [
  [0, 2, [48, 52, 55]], [2, 2, [43, 47, 50]],
  [4, 4, [41, 45, 48]],
  [8, 4, [33, 40]],
  [12, 4, [36, 43]],
];
export const PIECE_PLAYS = [[0, 0], [1, 4], [0, 8], [1, 12], [2, 16], [3, 20]];
export const PIECE_TEMPO = [{ beat: 0, bpm: 120 }, { beat: 16, bpm: 60 }];

const pcs = (notes) => [...new Set(notes.map((n) => n % 12))];
const struck = (ev) => (ev.grace ? [] : ev.notes.filter((_, i) => !(ev.tieStop && ev.tieStop[i])));

/** The piece compiled: a new record each call (hits carry their results). */
export function pieceFixture({ tempo = PIECE_TEMPO, plays = PIECE_PLAYS } = {}) {
  const event = ([beat, dur, notes, extra = {}]) => ({ beat, dur, notes, finger: [], chord: null, prefer: null, hit: null, hits: [], ...extra });
  const events = { treble: TREBLE.map(event), bass: BASS.map(event) };
  const bars = [0, 1, 2, 3].map((i) => ({
    beat: i * BAR, n: i + 1, section: null, len: BAR, time: { beats: 4, beatType: 4 }, key: { fifths: 0, mode: 'major' },
    repeatStart: i === 0, repeatEnd: i === 1 ? 2 : 0,
  }));
  const comp = {
    title: 'Fixture Piece', composer: 'A. Tester',
    chords: [], bars, sections: [], events, hits: [],
    total: plays.length * BAR, writtenTotal: bars.length * BAR, bpb: BAR, gap: 1,
    tempo, meter: [{ beat: 0, beats: 4, beatType: 4 }],
    plays: plays.map(([bar, beat]) => ({ bar, beat })), exact: true,
  };
  // Hits in the order of playing: every onset of a pass with a note struck, both hands together.
  const byBeat = new Map();
  for (const { bar, beat } of comp.plays) {
    const shift = beat - bars[bar].beat;
    const inBar = (ev) => ev.beat >= bars[bar].beat && ev.beat < bars[bar].beat + BAR;
    for (const [staff, hand] of [['treble', 'rh'], ['bass', 'lh']]) {
      for (const ev of events[staff].filter(inBar)) {
        const notes = struck(ev);
        if (!notes.length) continue;
        const at = ev.beat + shift;
        if (!byBeat.has(at)) {
          byBeat.set(at, {
            beat: at, wbeat: ev.beat, bar, rh: [], rhMidi: [], lh: [], lhMidi: [], held: { rh: [], lh: [] }, chord: null,
          });
        }
        const h = byBeat.get(at);
        h[hand + 'Midi'] = notes;
        h[hand] = pcs(notes);
        ev.hits.push(h);
        ev.hit ??= h;
      }
    }
  }
  comp.hits = [...byBeat.values()].sort((a, b) => a.beat - b.beat);
  // What each hand still holds at a hit: notes begun earlier and not yet over, and tied continuations.
  for (const h of comp.hits) {
    for (const [staff, hand] of [['treble', 'rh'], ['bass', 'lh']]) {
      for (const ev of events[staff]) {
        const sounding = ev.beat < h.wbeat && h.wbeat < ev.beat + ev.dur && !ev.grace;
        const tiedOn = ev.beat === h.wbeat && ev.tieStop;
        if (sounding) h.held[hand].push(...ev.notes);
        else if (tiedOn) h.held[hand].push(...ev.notes.filter((_, i) => ev.tieStop[i]));
      }
    }
  }
  comp.hits.forEach((h, i) => Object.assign(h, { i, all: new Set([...h.rh, ...h.lh]), res: null, notes: [] }));
  let gap = Infinity;
  for (let i = 1; i < comp.hits.length; i++) gap = Math.min(gap, comp.hits[i].beat - comp.hits[i - 1].beat);
  comp.gap = gap;
  return comp;
}

/** The keys a 49-key player plays for a hit's notes: the written ones, each in the nearest octave from C2 to C6. */
export const on49 = (notes) => notes.map((n) => {
  let m = n;
  while (m < 36) m += 12;
  while (m > 84) m -= 12;
  return m;
});

/** A level record for the piece, as the level list would hold it. */
export const pieceLevel = (comp) => ({ id: 'p:fixture', name: comp.title, compile: () => comp });

// A long written piece compiled into the play-along's form, for the benchmarks: sixteenths in the right
// hand, a chord on every beat in the left, its first bars repeated and its tempo changing every 50 bars.
const SCALE = [60, 62, 64, 65, 67, 69, 71, 72, 74, 76, 77, 79];
const CHORDS = [[48, 52, 55], [41, 45, 48], [43, 47, 50], [45, 48, 52]];

/** A piece of `bars` written bars (4/4) with bars 1 to `repeat` played twice: 16 hits a played bar. */
export function longPiece({ bars = 300, repeat = 75 } = {}) {
  const events = { treble: [], bass: [] };
  const barList = [];
  for (let b = 0; b < bars; b++) {
    const beat = b * 4;
    barList.push({ beat, n: b + 1, section: null, len: 4, repeatStart: b === 0, repeatEnd: b === repeat - 1 ? 2 : 0 });
    for (let s = 0; s < 16; s++) {
      events.treble.push({ beat: beat + s / 4, dur: 0.25, notes: [SCALE[(b * 3 + s) % SCALE.length]], finger: [], chord: null, prefer: null, hits: [] });
    }
    for (let q = 0; q < 4; q++) {
      events.bass.push({ beat: beat + q, dur: 1, notes: CHORDS[(b + q) % CHORDS.length], finger: [], chord: null, prefer: null, hits: [] });
    }
  }
  const plays = [];
  let played = 0;
  for (const b of [...Array(repeat).keys(), ...Array(bars).keys()]) {
    plays.push({ bar: b, beat: played });
    played += 4;
  }
  const tempo = [];
  for (let k = 0; k * 200 < played; k++) tempo.push({ beat: k * 200, bpm: [120, 132, 108, 126][k % 4] });
  const hits = [];
  for (const { bar, beat } of plays) {
    const shift = beat - bar * 4;
    const rh = events.treble.slice(bar * 16, bar * 16 + 16);
    const lh = events.bass.slice(bar * 4, bar * 4 + 4);
    rh.forEach((ev, s) => {
      const chord = s % 4 === 0 ? lh[s / 4] : null;
      const held = chord ? [] : lh[Math.floor(s / 4)].notes;
      const h = {
        beat: ev.beat + shift, wbeat: ev.beat, bar, rh: ev.notes.map((n) => n % 12), rhMidi: ev.notes,
        lh: chord ? chord.notes.map((n) => n % 12) : [], lhMidi: chord ? chord.notes : [], held: { rh: [], lh: held }, chord: null,
      };
      ev.hits.push(h);
      ev.hit ??= h;
      if (chord) {
        chord.hits.push(h);
        chord.hit ??= h;
      }
      hits.push(h);
    });
  }
  hits.forEach((h, i) => Object.assign(h, { i, all: new Set([...h.rh, ...h.lh]), res: null, notes: [] }));
  return {
    title: 'Long Study', composer: 'Bench', chords: [], bars: barList, sections: [], events, hits,
    total: played, writtenTotal: bars * 4, bpb: 4, gap: 0.25, tempo, meter: [{ beat: 0, beats: 4, beatType: 4 }], plays, exact: true,
  };
}

// Written values: a stretch of a bar as the notes and rests an engraver writes for it, cut at the beats the meter shows and tied.
//
// Pure. Positions are quarters from the bar's metric start (a pickup counts from where its full
// bar would begin). A note keeps one value where it starts on a beat and ends on one (or lasts
// a beat and a half from one), or lies inside one beat; else it is cut at the strongest point
// inside it (the middle of a four-beat bar, a beat, half a beat, …). A note across the middle
// of a four-beat bar is cut there unless it starts the bar. Rests are stricter: a rest never
// crosses a beat except a whole-beat rest pair on the half bar, and none is dotted in a simple
// meter. In a beat written in triplets every value is two thirds of its printed one.

const EPS = 1e-6;
const r9 = (x) => Math.round(x * 1e9) / 1e9;

const BASES = [
  [4, 'whole'], [2, 'half'], [1, 'quarter'], [0.5, 'eighth'], [0.25, '16th'], [0.125, '32nd'], [0.0625, '64th'],
];

/** The printed value of a length in quarters: { type, dots } for a plain or once-dotted value, else null. */
export function valueOf(len) {
  for (const [q, type] of BASES) {
    if (Math.abs(len - q) < EPS) return { type, dots: 0 };
    if (Math.abs(len - q * 1.5) < EPS) return { type, dots: 1 };
  }
  return null;
}

/** A meter's shape: bar length, beat length, whether compound, and the half bar where a four-beat bar has one. */
export function meterOf({ beats, beatType }) {
  const key = `${beats}/${beatType}`;
  return METERS.get(key) || METERS.set(key, Object.freeze(meterShape(beats, beatType))).get(key);
}

const METERS = new Map(); // "beats/beatType" → its shape, one object for each meter

function meterShape(beats, beatType) {
  const len = r9((beats * 4) / beatType);
  const compound = beatType >= 8 && beats % 3 === 0 && beats >= 6;
  const beat = compound ? r9(12 / beatType) : r9(4 / beatType);
  const count = Math.round(len / beat);
  return { len, beat, compound, half: count === 4 ? r9(len / 2) : null, triplets: !compound && beatType <= 4 };
}

const onGrid = (x, step) => Math.abs(x / step - Math.round(x / step)) < EPS;

// The points that cut a bar, strongest first: the half bar, then beats, then halves of what is left.
function levels(m) {
  const out = [];
  if (m.half) out.push(m.half);
  out.push(m.beat);
  let step = m.compound ? m.beat / 3 : m.beat / 2;
  for (let k = 0; k < 6; k++) { out.push(step); step /= 2; }
  return out;
}

// Whether [s, e) lies inside one beat of the meter.
const insideBeat = (s, e, m) => Math.floor(s / m.beat + EPS) === Math.ceil(e / m.beat - EPS) - 1;

function noteFits(s, e, m) {
  if (insideBeat(s, e, m)) return true;
  // a syncopation: a beat's length from the middle of a beat, within the half bar
  if (!m.compound && Math.abs(e - s - m.beat) < EPS && onGrid(s - m.beat / 2, m.beat) && !(m.half && s < m.half && e > m.half + EPS)) return true;
  if (!onGrid(s, m.beat)) return false;
  if (m.half && s > EPS && s < m.half - EPS && e > m.half + EPS) return false;
  return onGrid(e, m.beat) || (!m.compound && Math.abs(e - s - 1.5 * m.beat) < EPS && onGrid(s, m.beat));
}

function restFits(s, e, m, value) {
  const len = e - s;
  if (value.dots && !m.compound) return false;
  if (len <= m.beat + EPS) {
    // inside a beat: on a point of its own length
    if (!insideBeat(s, e, m)) return false;
    return onGrid(s, m.compound && value.dots ? m.beat : len / (value.dots ? 1.5 : 1));
  }
  // two beats as one rest only on the half bar
  return !!m.half && Math.abs(len - m.half) < EPS && (s < EPS || Math.abs(s - m.half) < EPS);
}

// Where to cut [s, e): at the strongest level with a point inside it; of several points there,
// the latest that leaves two values written whole (half and eighth, not quarter and dotted quarter).
function cutAt(s, e, m, fits) {
  for (const step of levels(m)) {
    const points = [];
    for (let p = Math.ceil(s / step + EPS) * step; p < e - EPS; p += step) points.push(r9(p));
    if (!points.length) continue;
    const whole = points.filter((p) => fits(s, p) && fits(p, e));
    return whole.length ? whole[whole.length - 1] : points[0];
  }
  return null;
}

/**
 * The written pieces of a note (or a rest, `rest` true) over [s, e) of a bar in meter `m`
 * (`meterOf`): [{ at, dur, type, dots }], in order, adding up to the stretch.
 */
export function writtenPieces(s, e, m, rest = false) {
  // a piece's rhythms come back bar after bar: each stretch of a meter worked out once (the pieces kept frozen)
  const kept = rest ? written.rests : written.notes;
  let byStart = kept.get(m);
  if (!byStart) kept.set(m, (byStart = new Map()));
  let byEnd = byStart.get(s);
  if (!byEnd) byStart.set(s, (byEnd = new Map()));
  let pieces = byEnd.get(e);
  if (!pieces) {
    pieces = Object.freeze(stretchPieces(s, e, m, rest).map(Object.freeze));
    if (++written.count > WRITTEN_KEPT) written = { notes: new WeakMap(), rests: new WeakMap(), count: 0 }; // odd files: start afresh
    else byEnd.set(e, pieces);
  }
  return pieces;
}

// meter (meterOf's, one object per meter) → start → end → pieces, notes and rests apart
let written = { notes: new WeakMap(), rests: new WeakMap(), count: 0 };
const WRITTEN_KEPT = 100000;

function stretchPieces(s, e, m, rest) {
  const out = [];
  const fits = (a, b) => {
    const value = valueOf(b - a);
    return !!value && (rest ? restFits(a, b, m, value) : noteFits(a, b, m));
  };
  const split = (a, b) => {
    if (b - a < EPS) return;
    const value = valueOf(b - a);
    if (value && fits(a, b)) {
      out.push({ at: r9(a), dur: r9(b - a), ...value });
      return;
    }
    const cut = cutAt(a, b, m, fits);
    if (cut === null) {
      // nothing on the grid inside: the longest value that fits from the start
      const base = BASES.find(([q]) => q <= b - a + EPS);
      const q = base ? base[0] : b - a;
      if (q >= b - a - EPS) { out.push({ at: r9(a), dur: r9(b - a), type: base ? base[1] : '64th', dots: 0 }); return; }
      split(a, a + q);
      split(a + q, b);
      return;
    }
    split(a, cut);
    split(cut, b);
  };
  split(s, e);
  return out;
}

/**
 * The pieces of a stretch inside one beat written in triplets (a beat of a quarter): printed
 * values of three halves the length, cut at the thirds where a value will not print.
 */
export function tripletPieces(s, e, beatStart, rest = false) {
  const out = [];
  const split = (a, b) => {
    if (b - a < EPS) return;
    const value = valueOf((b - a) * 1.5);
    const aligned = !rest || onGrid(a - beatStart, b - a);
    if (value && aligned && !(rest && value.dots)) {
      out.push({ at: r9(a), dur: r9(b - a), ...value });
      return;
    }
    for (const step of [1 / 3, 1 / 6, 1 / 12]) {
      const first = beatStart + Math.ceil((a - beatStart) / step + EPS) * step;
      if (first < b - EPS) { split(a, first); split(first, b); return; }
    }
    out.push({ at: r9(a), dur: r9(b - a), type: '32nd', dots: 0 });
  };
  split(s, e);
  return out;
}

/** Whether a place in a quarter beat is one only triplets reach (a third or a sixth, not an eighth's 32nd grid). */
export const isTripletPoint = (x) => !onGrid(x, 0.125) && onGrid(x, 1 / 6);

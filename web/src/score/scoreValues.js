// Score values: durations as notated values (heads, dots, flags), cut to show the meter or as the song writes them; the shape of a notated piece.
//
// Pure functions of numbers. Beats are the song's beats (a piece's are quarter notes).

const EPS = 1e-6;

/** Notatable durations in beats, longest first. */
export const NOTE_VALUES = Object.freeze([4, 3, 2, 1.5, 1, 0.75, 0.5, 0.25]);

const VALUE_OF = new Map([
  [4, { base: 4, dots: 0, flag: null }],
  [3, { base: 2, dots: 1, flag: null }],
  [2, { base: 2, dots: 0, flag: null }],
  [1.5, { base: 1, dots: 1, flag: null }],
  [1, { base: 1, dots: 0, flag: null }],
  [0.75, { base: 1, dots: 1, flag: 0.5 }],
  [0.5, { base: 1, dots: 0, flag: 0.5 }],
  [0.25, { base: 1, dots: 0, flag: 0.25 }],
]);

/** Notehead or rest base, dots and flag of a duration; anything unknown is a sixteenth. */
export function valueOf(dur) {
  let v = 0.25;
  for (const n of NOTE_VALUES) if (Math.abs(n - dur) < EPS) { v = n; break; }
  const { base, dots, flag } = VALUE_OF.get(v);
  return { base, dots, flag };
}

/**
 * The beat groups of a bar as a reader counts it: 2/4, 3/4 one group; 4/4
 * two halves; 5/4 three and two; 6/4 two dotted halves; other meters two-beat
 * groups with a last one of three when the count is odd. Returns group starts.
 */
export function beatGroups(bpb) {
  const n = Math.max(1, Math.round(bpb));
  if (n <= 3) return [0];
  if (n === 5) return [0, 3];
  if (n === 6) return [0, 3];
  const starts = [];
  for (let b = 0; b < n - (n % 2 ? 3 : 0); b += 2) starts.push(b);
  return n % 2 ? starts.concat(n - 3) : starts;
}

const isInt = (b) => Math.abs(b - Math.round(b)) < EPS;

/**
 * Whether a value v may stand at b (beats into the bar) without hiding a beat
 * of the meter. Off the beat a value ends by the next beat; on the beat it stays within its
 * beat group, except that a bar of two-beat groups (4/4) may open with a
 * whole or dotted half. Rests are stricter: off the half beat they end by
 * the next half beat, and they are longer than a beat only as a whole
 * two-beat group, or a dotted half filling a group of three.
 */
function fits(b, v, bpb, groups, duple, rest) {
  const end = b + v;
  if (!isInt(b)) {
    // a rest off the half beat also shows the half beat
    if (rest && !isInt(2 * b)) return end <= Math.ceil(2 * b - EPS) / 2 + EPS;
    return end <= Math.ceil(b - EPS) + EPS;
  }
  if (v < 1 - EPS) return true;
  let g = 0;
  while (g + 1 < groups.length && groups[g + 1] <= b + EPS) g++;
  const gs = groups[g];
  const ge = g + 1 < groups.length ? groups[g + 1] : bpb;
  if (rest) {
    if (v <= 1 + EPS) return true;
    return Math.abs(b - gs) < EPS && Math.abs(end - ge) < EPS && (ge - gs === 2 || (ge - gs === 3 && v === 3));
  }
  if (v === 3 && Math.abs(b - gs) > EPS) return false;
  if (end <= ge + EPS) return true;
  return b < EPS && duple;
}

// More parts than this means the input is nonsense (a bar of thousands of beats).
const MAX_PARTS = 256;

/**
 * Cuts a note or rest starting `start` beats into the bar and lasting `dur`
 * into notatable values that show the beats of the meter: [{ beat, dur }].
 * Each part is the longest value that fits where it stands; a leftover
 * shorter than a sixteenth is a sixteenth.
 */
export function splitDuration(start, dur, bpb, rest = false) {
  const groups = beatGroups(bpb);
  // a bar of two two-beat groups (4/4) may open with a whole or a dotted half
  const duple = groups.length === 2 && groups[1] === 2 && bpb === 4;
  const parts = [];
  let b = start;
  let r = Number.isFinite(dur) ? dur : 0;
  while (r > EPS && parts.length < MAX_PARTS) {
    let v = 0;
    for (const n of NOTE_VALUES) {
      if (n <= r + EPS && fits(b, n, bpb, groups, duple, rest)) { v = n; break; }
    }
    // off the sixteenths' grid nothing fits: the longest value that ends by the next beat
    if (!v) v = NOTE_VALUES.find((n) => n <= r + EPS && b + n <= Math.ceil(b - EPS) + EPS) ?? 0.25;
    parts.push({ beat: b, dur: v });
    b += v;
    r -= v;
  }
  return parts;
}

/** Notehead base and flag of each written note type. */
const TYPE_VALUE = Object.freeze({
  breve: { base: 4, flag: null },
  whole: { base: 4, flag: null },
  half: { base: 2, flag: null },
  quarter: { base: 1, flag: null },
  eighth: { base: 1, flag: 0.5 },
  '16th': { base: 1, flag: 0.25 },
  '32nd': { base: 1, flag: 0.125 },
  '64th': { base: 1, flag: 0.0625 },
  '128th': { base: 1, flag: 0.0625 },
});

/** The written value of an event: its base, flag and dots from its note type; null when it writes none. */
export function writtenValue(ev) {
  const v = ev && TYPE_VALUE[ev.type];
  if (!v) return null;
  const dots = Number.isInteger(ev.dots) && ev.dots > 0 ? Math.min(ev.dots, 3) : 0;
  return { base: v.base, dots, flag: v.flag };
}

/** Beams a flag needs: one for an eighth, two for a sixteenth, and so on. */
export function beamCount(flag) {
  return flag ? Math.max(1, Math.round(Math.log2(0.5 / flag)) + 1) : 0;
}

/**
 * A notated piece with every field it can have, so that all share one shape.
 * The layout and the engraving fill in what they work out.
 */
export function newPiece(fields) {
  return Object.assign({
    rest: false, whole: false, beat: 0, dur: 0, base: 1, dots: 0, flag: null,
    notes: null, finger: null, chord: null, prefer: null, hit: null,
    tieFrom: false, tieTo: false, first: true, heads: null, stem: null, beam: null, showFinger: false, col: 0,
    // written notation: the event, its voice and the stem side its voice takes, grace notes before it,
    // its tuplet, the piece a tie goes on to, the x shift that clears another voice, a rest moved off the other voice
    ev: null, voice: 1, dir: null, graces: null, tuplet: null, tieNext: null, tieHeads: null, tieIn: null, shift: 0, restDy: 0,
    fingerSide: null, hidden: false, placed: false, restAlike: false, sharedHead: false, index: 0, oid: '', x: 0, sys: 0, staff: null, bar: 0,
    // set by the engraving (shapeNotes and the like, stemTips)
    hx: null, stemX: null, ledgers: null, accX: null, dotX: null, dotDy: null, letterX: null, letterEnd: null, left: 0, right: 0, tipY: null,
  }, fields);
}

// The collision check of an engraved page: every pair of marks whose boxes
// touch, except the contacts engraving makes on purpose.

// Marks that everything else sits on: staff lines only clash with the texts above and between the staves.
const ON_STAFF_OK = new Set(['head', 'ring', 'stem', 'flag', 'beam', 'acc', 'dot', 'rest', 'tie', 'ledger', 'clef', 'sig', 'bar', 'brace', 'letter', 'slash', 'artic', 'slur', 'arpeggio']);
// Pairs allowed within one owner: a stem on its heads and through its ledger lines, a flag on its stem
// (its length made for the flag), heads of a second side by side, ledger lines under their heads; the
// digits of a time signature; a rehearsal mark's box round its name; the drill staff's rings (a state
// shown round a head in letter colours) round the heads and ledger lines of their chord and round each other;
// a grace note's slash through its stem and flag; the parts of a tuplet's bracket round its number, of a
// volta bracket round its number; a hairpin's two lines; an octave line's figure, dashes and hook; a pedal line and its ticks.
const SAME_PIECE_OK = new Set(['mark|markText', 'sig|sig', 'flag|head', 'flag|ledger', 'head|stem', 'head|head', 'head|ledger', 'ledger|ledger', 'ledger|stem', 'flag|stem', 'beam|stem', 'beam|beam',
  'head|ring', 'ring|ring', 'ledger|ring',
  'slash|stem', 'flag|slash', 'tupletBracket|tupletBracket', 'tuplet|tupletBracket', 'volta|volta', 'volta|voltaText', 'wedge|wedge', 'octave|octave', 'pedal|pedal']);
// Bar lines and the brace are the system's frame.
const FRAME = new Set(['staff', 'bar', 'brace']);

const pairKey = (a, b) => (a.c < b.c ? `${a.c}|${b.c}` : `${b.c}|${a.c}`);

/** Whether two touching marks may touch. */
export function allowedContact(a, b) {
  if (a.c === 'staff' || b.c === 'staff') return ON_STAFF_OK.has(a.c === 'staff' ? b.c : a.c) || FRAME.has(a.c) && FRAME.has(b.c);
  if (FRAME.has(a.c) && FRAME.has(b.c)) return true;
  if (a.o !== null && a.o === b.o && SAME_PIECE_OK.has(pairKey(a, b))) return true;
  // a beam on the stems it joins, and the beams of one group on each other
  if (a.grp && a.grp === b.grp) return true;
  // a second voice's stem on the head its unison shares with the first
  if ((a.c === 'stem' && b.c === 'head' && a.on === b.o) || (b.c === 'stem' && a.c === 'head' && b.on === a.o)) return true;
  // a tie's ends on the heads (and their ledger lines) it joins; ties, slurs and hairpins run across bar lines
  for (const [t, m] of [[a, b], [b, a]]) {
    if (t.c === 'tie' && (m.c === 'head' || m.c === 'ledger') && (m.o === t.o || m.o === t.to)) return true;
    if ((t.c === 'tie' || t.c === 'slur' || t.c === 'wedge' || t.c === 'octave' || t.c === 'pedal') && m.c === 'bar') return true;
  }
  // two voices' heads a third apart in one column, or a second apart side by side, touch as a chord's do
  const overlap = (k) => Math.min(a.box[k + 2], b.box[k + 2]) - Math.max(a.box[k], b.box[k]);
  if (a.c === 'head' && b.c === 'head' && (overlap(1) <= 0.5 || overlap(0) <= 0.5)) return true;
  // two voices' notes in one column share a ledger line
  if (a.c === 'ledger' && b.c === 'ledger' && Math.abs(a.box[1] - b.box[1]) < 0.1 && Math.abs(a.box[3] - b.box[3]) < 0.1) return true;
  // a ledger line one voice's note needs runs under the other's head, and through its stem, in their column
  for (const [h, l] of [[a, b], [b, a]]) {
    if (h.c === 'head' && l.c === 'ledger' && (h.box[0] + h.box[2]) / 2 > l.box[0] && (h.box[0] + h.box[2]) / 2 < l.box[2]) return true;
    if (h.c === 'stem' && l.c === 'ledger' && h.box[0] > l.box[0] && h.box[2] < l.box[2] && l.box[2] - l.box[0] < 40) return true;
  }
  return false;
}

const near = (p, q, gap) => p[2] + gap > q[0] && q[2] + gap > p[0] && p[3] + gap > q[1] && q[3] + gap > p[1];

// Curves carry the boxes of their slices: two of them touch only where slices do.
function partsNear(a, b, gap) {
  const pa = a.parts || [a.box];
  const pb = b.parts || [b.box];
  return pa.some((p) => pb.some((q) => near(p, q, gap)));
}

/**
 * The pairs of marks whose boxes come closer than `gap` (units) and may not:
 * [{ a, b }]. A sweep along x keeps it near linear for a page of marks.
 */
export function collisions(marks, gap = 0.3) {
  const boxed = marks.filter((m) => m.box && m.box[2] > m.box[0] - 1e-9 && m.box[3] > m.box[1] - 1e-9);
  boxed.sort((p, q) => p.box[0] - q.box[0]);
  const found = [];
  const open = [];
  for (const m of boxed) {
    const l = m.box[0];
    for (let i = open.length - 1; i >= 0; i--) if (open[i].box[2] + gap <= l) open.splice(i, 1);
    for (const o of open) {
      const ob = o.box;
      if (near(ob, m.box, gap) && !allowedContact(o, m) && partsNear(o, m, gap)) found.push({ a: o, b: m });
    }
    open.push(m);
  }
  return found;
}

/** A short description of a collision for a failure message. */
export function describe({ a, b }) {
  const one = (m) => `${m.c}${m.o !== null && m.o !== undefined ? ' ' + m.o : ''} ${m.t ?? ''}[${m.box.map((v) => Math.round(v)).join(',')}]`;
  return `${one(a)} × ${one(b)}`;
}

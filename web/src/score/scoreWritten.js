// Score of a written song: a piece's staff of one bar laid out as the sheet shows it (voices
// settled side by side, rests placed off the other voice, grace notes shaped before their note) and
// what its bars write about length, meter, key and clefs, with the room their changes take.
//
// Pure functions, called by the layout for a song whose notes are written.
import { ACC_W, placeAccidentals } from '../views/engraving.js';
import { beatGroups, newPiece, writtenValue } from './scoreValues.js';
import { barFacts, clefBottom, keyNameOf, signatureOf, meterGroups } from './scoreNotation.js';
import { barVoices, voicePieces, writtenHeads, linkTies, linkSlurs, tupletGroups, fingeringOf } from './scoreVoices.js';
import {
  HEAD_W, STAFF_LO, SIG_STEP, stemDir, beamGroups, ledgersFor, shapeNotes, shapeRest, stemTips,
} from './scoreShapes.js';

const EPS = 1e-6;
const onsetKey = (beat) => Math.round(beat * 1000);

// A voice's number on a staff it visits within a beam (pieceSong.js): this and above.
const VISITING_VOICE = 100;

// Grace notes: heads and signs at this fraction of the full size, stems this long.
export const GRACE_SCALE = 0.65;
const GRACE_STEM = 24;
// Room for a small clef where a staff changes clef, for repeat signs, and the width of a time signature's digit.
export const CHANGE_CLEF_W = 24;
export const REPEAT_W = 17;
const DIGIT_W = 18;

/** Width of a time signature of `time` ({ beats, beatType }) in a header: its wider number and a gap. */
export function timeWidth(time) {
  if (time.symbol) return DIGIT_W + 8; // C or ¢: one sign, a digit wide
  return Math.max(String(time.beats).length, String(time.beatType).length) * DIGIT_W + 8;
}

/** How many signs of the key of `from` fifths a change to `to` cancels with naturals. */
export function cancelCount(from, to) {
  if (!from || (Math.sign(from) === Math.sign(to) && Math.abs(to) >= Math.abs(from))) return 0;
  return Math.sign(from) === Math.sign(to) ? Math.abs(from) - Math.abs(to) : Math.abs(from);
}

/** The width of a bar's change of key or meter: naturals, the new signature and the meter, with gaps. */
export function changeWidth(f) {
  let w = 0;
  if (f.keyShown) w += (cancelCount(f.cancels, f.fifths) + Math.abs(f.fifths)) * SIG_STEP + 8;
  if (f.timeShown) w += timeWidth(f.time);
  return w ? w + 7 : 0;
}

/** The clef in force on a staff `beat` beats into a bar. */
function clefAt(f, staff, beat) {
  let clef = f.clefs[staff];
  for (const c of f.clefChanges) if (c.staff === staff && c.at > EPS && c.at <= beat + EPS) clef = c.clef;
  return clef;
}

// Where a rest's glyph reaches above and below the line it is drawn on, by its value.
const REST_SPAN = Object.freeze({ 4: [-0.4, 5.4], 2: [-5.7, 0.1], 1: [-15, 15], 0.5: [-7, 10], 0.25: [-7.2, 20], 0.125: [-17, 20], 0.0625: [-17.2, 30.1] });

/** Moves a piece's ink `dx` across. */
function shiftPiece(p, dx) {
  p.shift += dx;
  p.hx = p.hx.map((x) => x + dx);
  if (p.stemX !== null) p.stemX += dx;
  p.accX = p.accX.map((x) => (x === null ? null : x + dx));
  p.ledgers = p.ledgers.map((l) => ({ ...l, x1: l.x1 + dx, x2: l.x2 + dx }));
  if (p.dotX !== null) p.dotX += dx;
  if (p.letterX) p.letterX = p.letterX.map((x) => x + dx);
  if (p.letterEnd !== null) p.letterEnd += dx;
  p.left += dx;
  p.right += dx;
}

/** The accidentals of two voices sharing a column, in one set of columns left of both voices' heads. */
function shareAccidentals(list) {
  const signs = [];
  for (const p of list) p.heads.forEach((h, k) => { if (h.acc !== null) signs.push({ p, k, step: h.step, acc: h.acc }); });
  const headLeft = (p) => Math.min(...p.hx, ...p.ledgers.map((l) => l.x1));
  const edge = Math.min(...list.map(headLeft));
  for (const p of list) p.left = headLeft(p);
  if (!signs.length) return;
  signs.sort((a, b) => b.step - a.step);
  const placed = placeAccidentals(signs, edge);
  signs.forEach((sg, j) => { sg.p.accX[sg.k] = placed.x[j]; });
  for (const p of list) if (p.heads.some((h) => h.acc !== null)) p.left = placed.left;
}

/** A piece's note names moved right to start at x or after. */
function namesPast(p, x) {
  const dx = Math.max(0, x - Math.min(...p.letterX));
  if (!dx) return;
  p.letterX = p.letterX.map((v) => v + dx);
  p.letterEnd += dx;
  p.right = Math.max(p.right, p.letterEnd);
}

/**
 * The ledger lines of two voices side by side: one line under both heads where
 * both need it; where one alone does, shortened to clear the other's head a step away.
 */
function joinLedgers(a, b) {
  for (const [p, q] of [[a, b], [b, a]]) {
    const hw = HEAD_W[q.base] ?? HEAD_W[1];
    for (const l of p.ledgers) {
      const shared = q.ledgers.find((m) => m.step === l.step);
      if (shared) {
        l.x1 = shared.x1 = Math.min(l.x1, shared.x1);
        l.x2 = shared.x2 = Math.max(l.x2, shared.x2);
        continue;
      }
      q.heads.forEach((h, k) => {
        if (Math.abs(h.step - l.step) !== 1) return;
        const [x1, x2] = [q.hx[k], q.hx[k] + hw];
        if (x2 <= l.x1 || x1 >= l.x2) return;
        if (x1 < l.x1) l.x1 = x2 + 0.8;
        else l.x2 = x1 - 0.8;
      });
    }
  }
}

/**
 * Two voices on one staff: where the notes of the first (stems up) come
 * within a second of the second's, or cross them, the first stands a head to
 * the right; a unison of one value shares one head; their accidentals stand
 * together left of both and the second's dots right of both.
 */
function settleVoices(pieces, staff) {
  const cols = new Map();
  for (const p of pieces) {
    if (!p.dir || p.rest || !p.heads || !p.heads.length) continue;
    const k = onsetKey(p.beat);
    const c = cols.get(k) || cols.set(k, { up: null, down: null }).get(k);
    if (p.dir === 'up' && !c.up) c.up = p;
    if (p.dir === 'down' && !c.down) c.down = p;
  }
  for (const { up, down } of cols.values()) {
    if (!up || !down) continue;
    const low = up.heads[0].step;
    const high = down.heads[down.heads.length - 1].step;
    if (low > high + 1) {
      // apart, but their signs still stand in one set of columns, left of both voices' ledger lines
      if ([up, down].some((p) => p.heads.some((h) => h.acc !== null))) shareAccidentals([down, up]);
      // and each voice's note names past the other's dots
      for (const [p, q] of [[up, down], [down, up]]) if (p.letterX && q.dots) namesPast(p, q.dotX + 7);
      continue;
    }
    if (up.heads.length === 1 && down.heads.length === 1 && low === high && up.base === down.base && up.dots === down.dots) {
      down.sharedHead = true;
      down.headWith = up;
      continue;
    }
    shiftPiece(up, HEAD_W[up.base] ?? HEAD_W[1]);
    joinLedgers(up, down);
    shareAccidentals([down, up]);
    const upRight = Math.max(...up.hx) + (HEAD_W[up.base] ?? HEAD_W[1]);
    if (down.dots) {
      const dotX = Math.max(down.dotX, upRight + 3);
      down.right = Math.max(down.right, dotX + 4);
      down.dotX = dotX;
    }
    if (up.letterX && down.dots) namesPast(up, down.dotX + 7);
    if (down.letterX) {
      // the second voice's names past the first's heads, and its names, too
      const dx = Math.max(0, (up.letterEnd ?? upRight) + 3 - Math.min(...down.letterX));
      down.letterX = down.letterX.map((x) => x + dx);
      down.letterEnd += dx;
      down.right = Math.max(down.right, down.letterEnd);
    }
  }
}

// Where a rest line stands by default: the middle line; a whole rest hangs from the line above it.
const REST_HOME = Object.freeze({ treble: 34, bass: 22 });

/**
 * Rests of a voice move off the other voice's notes and stems: the first
 * voice's up, the second's down; two voices resting alike show one rest. A
 * rest the file places (its display step) starts where the file has it.
 */
function settleRests(pieces, staff, f) {
  const lo = STAFF_LO[staff];
  const yOf = (step) => 40 - (step - lo) * 5;
  for (const r of pieces) {
    if (!r.rest || !r.ev || r.ev.restStep == null || !Number.isInteger(r.ev.restOctave)) continue;
    const li = 'CDEFGAB'.indexOf(r.ev.restStep);
    if (li < 0) continue;
    const step = r.ev.restOctave * 7 + li + STAFF_LO[staff] - clefBottom(clefAt(f, staff, r.beat));
    r.restDy = (REST_HOME[staff] + (r.whole ? 2 : 0) - step) * 5;
    r.placed = true;
  }
  const rests = pieces.filter((p) => p.rest && p.dir);
  for (const r of rests) {
    if (r.placed) continue;
    const twin = rests.find((q) => q !== r && !q.placed && q.dir === 'up' && r.dir === 'down' && Math.abs(q.beat - r.beat) < EPS
      && Math.abs(q.dur - r.dur) < EPS && q.whole === r.whole);
    if (twin) { r.hidden = true; twin.restAlike = true; }
  }
  for (const r of rests) {
    if (r.hidden || r.restAlike) continue;
    const end = r.whole ? Infinity : r.beat + r.dur;
    const others = pieces.filter((q) => !q.rest && q.heads && q.voice !== r.voice && q.beat < end - EPS && q.beat + q.dur > r.beat + EPS);
    const [above, below] = REST_SPAN[r.whole ? 4 : r.flag ?? r.base] ?? REST_SPAN[1];
    const line = r.whole ? 10 : 20;
    const up = r.dir === 'up';
    // from where the file places it, or a space off the middle towards its own side
    let dy = r.placed ? r.restDy : r.whole ? (up ? -10 : 20) : up ? -10 : 10;
    // clear of the other voice's heads, and of its stems where they come this way, if that keeps it near the staff
    const clear = (d, stems) => others.every((q) => {
      const reach = q.heads.map((h) => yOf(h.step));
      if (stems && q.tipY !== null && q.stem === (up ? 'up' : 'down')) reach.push(q.tipY);
      return reach.every((y) => (up ? line + d + below + 3 <= y - 5 : line + d + above - 3 >= y + 5));
    });
    const near = (d) => (up ? line + d + above >= -25 : line + d + below <= 65);
    const start = dy;
    for (let k = 0; k < 6 && !clear(dy, true); k++) dy += up ? -10 : 10;
    if (!near(dy)) {
      dy = start;
      for (let k = 0; k < 6 && !clear(dy, false); k++) dy += up ? -10 : 10;
    }
    r.restDy = dy;
  }
}

/**
 * Grace notes before a note: small heads, stems up and a flag (a slash
 * through it for an acciaccatura), or a beam over several; their signs, and
 * ledger lines; placed right to left from the note's ink, which they widen.
 */
function shapeGraces(p, staff) {
  const lo = STAFF_LO[staff];
  const rel = (step) => 40 - (step - lo) * 5;
  const hw = HEAD_W[1] * GRACE_SCALE;
  const beamed = p.graces.length > 1;
  let right = p.left - 3;
  for (let i = p.graces.length - 1; i >= 0; i--) {
    const g = p.graces[i];
    const flagRoom = !beamed ? 8 : 0;
    g.x = right - flagRoom - hw;
    g.stemX = g.x + hw - 0.4;
    g.ledgers = [];
    for (const h of g.heads) {
      for (const st of ledgersFor(h.step, lo)) if (!g.ledgers.includes(st)) g.ledgers.push(st);
    }
    let left = g.ledgers.length ? g.x - 1.8 : g.x;
    g.accX = g.heads.map(() => null);
    for (let k = g.heads.length - 1; k >= 0; k--) {
      const h = g.heads[k];
      if (h.acc === null) continue;
      g.accX[k] = left - 1.5 - ACC_W[Math.max(-3, Math.min(3, h.acc))] * GRACE_SCALE;
      left = g.accX[k];
    }
    g.tipY = rel(g.heads[g.heads.length - 1].step) - GRACE_STEM;
    g.left = left;
    right = left - 4;
  }
  if (beamed) {
    const tip = Math.min(...p.graces.map((g) => g.tipY));
    for (const g of p.graces) g.tipY = tip;
  }
  p.left = Math.min(p.left, right + 1);
}

// A rolled chord's wavy line: its width, and the gap between it and the chord's signs and heads.
export const ARPEGGIO_W = 5;
const ARPEGGIO_GAP = 2.5;

/** The wavy line of a rolled chord left of all its ink (`arpX`, its right edge), which it widens. */
function placeArpeggio(p) {
  p.arpX = p.left - ARPEGGIO_GAP;
  p.left = p.arpX - ARPEGGIO_W - 1;
}

/**
 * Rolled chords of one bar that the file numbers alike on both staves (no number
 * is number 1), at one onset: one line through both, so both lines stand where
 * the one further left does.
 */
export function joinArpeggios(staves) {
  const numberOf = (p) => p.ev.arpeggio.number ?? '1';
  for (const t of staves.treble) {
    if (t.arpX == null) continue;
    const b = staves.bass.find((p) => p.arpX != null && numberOf(p) === numberOf(t) && Math.abs(p.beat - t.beat) < EPS);
    if (!b) continue;
    const x = Math.min(t.arpX, b.arpX);
    for (const p of [t, b]) {
      p.left -= p.arpX - x;
      p.arpX = x;
    }
    t.arpTo = b;
    b.arpFrom = t;
  }
}

/** A staff's pieces of one written bar, voice by voice, with heads, stems, beams and shapes; its tuplets. */
export function writtenStaff(ctx, staff, f, b0, bi) {
  const { voices, next } = barVoices(ctx.events[staff], ctx.cursor[staff], b0, f.len);
  ctx.cursor[staff] = next;
  const multi = voices.length > 1;
  let byVoice = voices.map(({ voice, events }, r) => voicePieces(events, b0, f.len, multi ? (r % 2 ? 'down' : 'up') : null, voice));
  if (!byVoice.some((list) => list.length)) byVoice = [[newPiece({ rest: true, whole: true, dur: 4, base: 4 })]];
  const pieces = byVoice.flat().map((p, i) => [p, i]).sort((a, b) => a[0].beat - b[0].beat || a[1] - b[1]).map(([p]) => p);
  const cur = ctx.curAcc[staff];
  const prev = ctx.prevAcc[staff];
  for (const p of pieces) { p.staff = staff; p.bar = bi; }
  for (const p of pieces) {
    const shift = STAFF_LO[staff] - clefBottom(clefAt(f, staff, p.beat));
    if (p.graces) {
      p.graces = p.graces.map((g) => ({
        ev: g, slash: !!(g.grace && g.grace.slash), flag: writtenValue(g)?.flag ?? 0.5,
        heads: writtenHeads(g, g.notes.filter(Number.isFinite), true, f.keyName, f.sig, cur, prev, shift),
        x: 0, stemX: 0, tipY: 0, left: 0, accX: null, ledgers: null,
      }));
    }
    if (p.rest) continue;
    p.heads = writtenHeads(p.ev, p.notes, p.first, f.keyName, f.sig, cur, prev, shift);
    // two voices on the staff keep their sides (the first up, the second down), clear of each other's rests;
    // a voice alone is set by its notes, as the staves here are spaced
    p.stem = p.base === 4 ? null : p.dir ?? stemDir(p.heads, staff);
    // a note beamed to the other staff: its stem towards the beam between them
    if (p.ev.crossBeam && p.flag != null && p.first) {
      p.cross = p.ev.crossBeam;
      p.stem = staff === 'treble' ? 'down' : 'up';
    }
    if (p.first && ctx.fingering) {
      p.finger = fingeringOf(p.ev, p.heads);
      p.showFinger = !!p.finger;
      p.fingerSide = p.dir === 'down' ? 'below' : p.dir === 'up' ? 'above' : staff === 'treble' ? 'above' : 'below';
    }
  }
  linkTies(pieces, ctx.ties[staff]);
  linkSlurs(pieces, ctx.slurOpen[staff], ctx.slurOpen[staff === 'treble' ? 'bass' : 'treble'], ctx.slurs);
  let id = 1;
  for (const list of byVoice) id += beamGroups(list, f.len, staff, { groupOf: f.groupOf, firstId: id, written: ctx.fileBeams }).length;
  for (const p of pieces) {
    if (p.rest) shapeRest(p);
    else shapeNotes(p, staff, ctx.letters);
  }
  settleVoices(pieces, staff);
  for (const p of pieces) if (!p.rest && p.first && p.ev && p.ev.arpeggio) placeArpeggio(p);
  for (const p of pieces) if (p.graces && !p.rest) shapeGraces(p, staff);
  stemTips(pieces, staff, false);
  settleRests(pieces, staff, f);
  // the other hand's notes beamed across fill the staff: its own bar of rest is not shown
  if (pieces.some((p) => p.cross && p.voice >= VISITING_VOICE)) for (const p of pieces) if (p.rest && p.whole) p.hidden = true;
  pieces.forEach((p, i) => { p.index = i; p.oid = `${ctx.bars[bi].n}${staff[0]}${i}`; p.staff = staff; p.bar = bi; });
  return { pieces, tuplets: byVoice.flatMap(tupletGroups) };
}

// A bar of rest standing for several: at least this wide, and as wide as this when there is room.
const MULTI_REST_MIN = 110;
const MULTI_REST_NATURAL = 150;

/**
 * Bars of rest drawn as one with their count over it: from a bar the file
 * marks so (`multiRest`) for as many bars as it says, or, in a part on one
 * staff, any run of two or more; a run ends early at a bar with notes, and
 * never takes in a bar that marks anything of its own (a repeat, an ending,
 * a change of meter, key or clef, a rehearsal or tempo mark, a direction).
 * The first bar of a run gets `multi` (its length in bars); the others are
 * `folded` into it: no width, nothing drawn.
 */
export function foldRests(bars, onePart) {
  const silent = (bl) => ['treble', 'bass'].every((st) => bl.staves[st].every((p) => p.rest && !p.graces));
  const plain = (bl) => {
    const b = bl.bar;
    return !b.repeatStart && !b.repeatEnd && !b.ending && !b.rehearsal && !b.tempoMark && !bl.changeW
      && !(b.directions || []).length && !(bl.facts && bl.facts.clefChanges.length) && !(b.jumps && Object.keys(b.jumps).length);
  };
  for (let i = 0; i < bars.length;) {
    const head = bars[i];
    const asked = Number(head.bar.multiRest) || 0;
    if (!silent(head) || !(asked >= 2 || onePart) || head.bar.repeatEnd || head.bar.ending) { i++; continue; }
    let j = i + 1;
    while (j < bars.length && (asked ? j < i + asked : true) && silent(bars[j]) && plain(bars[j])) j++;
    // a run of one bar is a whole rest as any
    if (j - i >= 2) {
      head.multi = j - i;
      head.natural = Math.max(head.natural, MULTI_REST_NATURAL);
      head.min = Math.max(head.min, MULTI_REST_MIN);
      for (let k = i + 1; k < j; k++) Object.assign(bars[k], { folded: true, natural: 0, min: 0, changeW: 0 });
    }
    i = j;
  }
}

/** What a written song says about its bars, with the beat groups and the key's spelling for the layout. */
export function writtenFacts(comp, key, bpb) {
  const ts = comp.song && Array.isArray(comp.song.timeSig) && comp.song.timeSig.length === 2 ? comp.song.timeSig : [bpb, 4];
  return barFacts(comp, key, bpb, { beats: ts[0], beatType: ts[1] }).map((f) => {
    const groups = meterGroups(f.time, f.len, beatGroups);
    // eighths beam by the beat in quarter meters, by the group in compound and eighth meters
    const groupOf = (beat) => {
      if (f.time.beatType === 4) return Math.floor(beat + EPS);
      let g = 0;
      while (g + 1 < groups.length && groups[g + 1] <= beat + EPS) g++;
      return g;
    };
    return { ...f, groupOf, keyName: keyNameOf(f.fifths), sig: signatureOf(f.fifths) };
  });
}


// Score voices: one staff's written events of one bar as notated pieces, voice by voice, with their spelled heads, ties, slurs and tuplets.
//
// Pure functions. A written event stands as one piece of its written value
// (an event that writes none is cut into tied values that show the meter);
// grace notes ride on the note after them; a rest that fills the bar is the
// whole-bar rest. With two voices on a staff the first takes its stems up and
// the second down, as the sheet shows them.
import { spell } from '../core/theory.js';
import { valueOf, splitDuration, writtenValue, newPiece } from './scoreValues.js';
import { spelledNote } from './scoreNotation.js';

const EPS = 1e-6;

const voiceOf = (ev) => {
  const v = Number(ev && ev.voice);
  return Number.isFinite(v) ? v : 1;
};

/**
 * The events of one staff that start in the bar [b0, b0 + len), from index
 * `from` of the staff's list (in order of beat), as voices in ascending
 * order: [{ voice, events }]. `next` is where the next bar's events begin.
 */
export function barVoices(events, from, b0, len) {
  const b1 = b0 + len;
  let i = from;
  while (i < events.length && events[i].beat < b0 - EPS) i++;
  const byVoice = new Map();
  for (; i < events.length && events[i].beat < b1 - EPS; i++) {
    const ev = events[i];
    const v = voiceOf(ev);
    (byVoice.get(v) || byVoice.set(v, []).get(v)).push(ev);
  }
  const voices = [...byVoice.entries()].sort((a, b) => a[0] - b[0]).map(([voice, list]) => ({ voice, events: list }));
  return { voices, next: i };
}

/**
 * The pieces of one voice in one bar of `len` beats starting at b0, its stems
 * to `dir` ("up", "down", or null for a voice alone on its staff).
 */
export function voicePieces(events, b0, len, dir, voice) {
  const pieces = [];
  let graces = [];
  for (const ev of events) {
    const rel = Math.max(0, ev.beat - b0);
    const notes = Array.isArray(ev.notes) ? ev.notes.filter(Number.isFinite) : [];
    if (ev.grace) {
      if (notes.length && !ev.rest) graces.push(ev);
      continue;
    }
    const dur = Math.max(0, Math.min(Number(ev.dur) || 0, len - rel));
    const rest = !!ev.rest || !notes.length;
    if (dur <= EPS) continue;
    if (rest && rel < EPS && dur > len - EPS && (!ev.type || ev.type === 'whole' || ev.measureRest)) {
      pieces.push(newPiece({ rest: true, whole: true, dur: 4, base: 4, ev, voice, dir }));
      continue;
    }
    const value = writtenValue(ev);
    const parts = value ? [{ beat: rel, dur, ...value }] : splitDuration(rel, dur, len, rest).map((p) => ({ ...p, ...valueOf(p.dur) }));
    const made = parts.map((part, k) => newPiece({
      rest, beat: part.beat, dur: part.dur, base: part.base, dots: part.dots, flag: part.flag,
      notes: rest ? null : notes, chord: ev.chord ?? null, prefer: ev.prefer ?? null, hit: rest ? null : ev.hit ?? null,
      tieFrom: !rest && k < parts.length - 1, tieTo: !rest && k > 0, first: k === 0,
      ev, voice, dir, graces: k === 0 && !rest && graces.length ? graces : null, tuplet: k === 0 && ev.tuplet ? ev.tuplet : null,
    }));
    for (let k = 0; k + 1 < made.length; k++) if (!rest) made[k].tieNext = made[k + 1];
    pieces.push(...made);
    if (!rest) graces = [];
  }
  return pieces;
}

/**
 * The heads of a written note or grace event, lowest first: each note as the
 * song spells it (else spelled in `keyName`), with the accidental to print by
 * the rules of the bar: `cur` this bar's accidentals on the staff (letter and
 * octave → value last written), `prev` the previous bar's, `sig` the key's.
 * A tied continuation prints none and leaves the bar's state as it was.
 * `shift` moves written steps to where the clef in force puts them.
 */
export function writtenHeads(ev, notes, first, keyName, sig, cur, prev, shift) {
  const heads = notes.map((midi, k) => {
    const sp = (Array.isArray(ev.spelled) && spelledNote(ev.spelled[k], midi)) || spell(midi, keyName, ev.prefer ?? null);
    const at = sp.letter + sp.oct;
    const inKey = sig[sp.letter] || 0;
    const tiedIn = !!(Array.isArray(ev.tieStop) && ev.tieStop[k]);
    let print = false;
    if (first && !tiedIn) {
      if (cur.has(at)) print = sp.acc !== cur.get(at);
      else print = sp.acc !== inKey || (prev.has(at) && prev.get(at) !== inKey);
      cur.set(at, sp.acc);
    }
    return {
      midi, sp, step: sp.step + shift, acc: print ? sp.acc : null, k,
      tieStart: !!(Array.isArray(ev.tieStart) && ev.tieStart[k]), tieStop: tiedIn,
    };
  });
  return heads.sort((a, b) => a.step - b.step || a.k - b.k);
}

/**
 * Links written ties: a head that starts a tie goes on to the next note of
 * the same pitch that ends one, in the same voice if there is one, else on
 * the staff. `open` holds the ties still open on the staff (pitch → [{ piece,
 * head }]) from bar to bar; call with a staff's pieces in order of beat.
 */
export function linkTies(pieces, open) {
  for (const p of pieces) {
    if (p.rest || !p.heads) continue;
    if (p.first) {
      for (const h of p.heads) {
        if (!h.tieStop) continue;
        const waiting = open.get(h.midi);
        if (!waiting || !waiting.length) continue;
        let at = waiting.findIndex((w) => w.piece.voice === p.voice);
        if (at < 0) at = 0;
        const [{ piece: from, head }] = waiting.splice(at, 1);
        if (from.tieNext && from.tieNext !== p) continue; // one piece ties on to one piece
        from.tieNext = p;
        from.tieFrom = true;
        from.tieHeads ||= from.heads.map(() => false);
        from.tieHeads[from.heads.indexOf(head)] = true;
        p.tieTo = true;
        p.tieIn = from;
      }
    }
    // the last piece of an event carries its ties on
    if (p.tieNext && p.tieNext.ev === p.ev) continue;
    for (const h of p.heads) if (h.tieStart) (open.get(h.midi) || open.set(h.midi, []).get(h.midi)).push({ piece: p, head: h });
  }
}

/**
 * Links written slurs: a start waits under its number until a piece of the
 * same number stops it, on its own staff first, else on the other (a slur
 * from hand to hand). `open` (number → piece) lasts from bar to bar, one per
 * staff; the slurs found are added to `out` as { from, to }. A chord's notes
 * that each carry the slur make one.
 */
export function linkSlurs(pieces, open, other, out) {
  const number = (s) => (s && s.number != null ? String(s.number) : '1');
  for (const p of pieces) {
    if (p.rest || !p.first || !p.ev || !Array.isArray(p.ev.slurs)) continue;
    const stops = new Set(p.ev.slurs.filter((s) => s && s.type === 'stop').map(number));
    const starts = new Set(p.ev.slurs.filter((s) => s && s.type === 'start').map(number));
    for (const n of stops) {
      const where = open.has(n) ? open : other.has(n) ? other : null;
      if (!where) continue;
      const from = where.get(n);
      where.delete(n);
      if (from !== p) out.push({ from, to: p });
    }
    for (const n of starts) open.set(n, p);
  }
}

/**
 * The tuplets of one voice's pieces in a bar: from a piece whose tuplet
 * starts to the one whose tuplet stops (or the bar's end), each as
 * { pieces, actual, normal, bracket, number }, `number` the text to print.
 */
export function tupletGroups(pieces) {
  const groups = [];
  let open = null;
  for (const p of pieces) {
    const t = p.ev && p.first ? p.ev.tuplet : null;
    if (t && t.start && !open) {
      const actual = Number(t.actual) || 3;
      const normal = Number(t.normal) || 2;
      const show = t.showNumber ?? 'actual';
      open = {
        pieces: [], actual, normal, bracket: t.bracket ?? null,
        number: show === 'none' ? '' : show === 'both' ? `${actual}:${normal}` : String(actual),
      };
    }
    if (open) open.pieces.push(p);
    if (open && t && t.stop) {
      groups.push(open);
      open = null;
    }
  }
  if (open && open.pieces.length) groups.push(open);
  return groups;
}

/** A written event's fingering, lowest head first, without the notes that have none. */
export function fingeringOf(ev, heads) {
  const f = ev && Array.isArray(ev.fingering) ? ev.fingering : null;
  if (!f) return null;
  const list = heads.map((h) => f[h.k]).filter((x) => x != null && String(x) !== '').map(String);
  return list.length ? list : null;
}

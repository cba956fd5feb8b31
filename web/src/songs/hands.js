// One hand at a time: which hits ask for the chosen hand, a hit as that hand is judged, the other hand's events
// for the guide, and the bests and texts a one-hand run keeps.
//
// Pure functions of a compiled song and the choice ("both", "right" or "left");
// the play-along applies them. The right hand reads the treble staff, the left
// the bass; the split point still tells a played note's hand (hitjudge.js).

import { soundingEvents } from './timeline.js';

export const HANDS = Object.freeze(['both', 'right', 'left']);

/** The result that marks a hit asking nothing of the chosen hand: neither right nor missed, and left uncoloured. */
export const OTHER_HAND = 'other';

/** A stored or chosen value as a hand: anything unknown is both hands. */
export function handOf(value) {
  return HANDS.includes(value) ? value : 'both';
}

/** The hand that is played for the player, or null with both hands chosen. */
export function otherHand(hand) {
  if (hand === 'right') return 'left';
  if (hand === 'left') return 'right';
  return null;
}

/** The staff drawn dimmed: the other hand's, or null. */
export function dimmedStaff(hand) {
  if (hand === 'right') return 'bass';
  if (hand === 'left') return 'treble';
  return null;
}

/** Whether a hit asks anything of the hand. */
export function asksHand(h, hand) {
  if (hand === 'right') return Array.isArray(h.rh) && h.rh.length > 0;
  if (hand === 'left') return Array.isArray(h.lh) && h.lh.length > 0;
  return true;
}

/**
 * The hit as the hand is judged on it: the other hand's part taken out of what
 * it asks for (`all` is the chosen hand's pitch classes), though a note of that
 * part is no wrong note (`also` its pitch classes, `alsoMidi` its notes); its
 * notes list is the hit's own, so notes aimed at it count. Null when it asks
 * nothing of the hand; both hands: the hit itself.
 */
export function handHit(h, hand) {
  if (hand !== 'right' && hand !== 'left') return h;
  if (!asksHand(h, hand)) return null;
  if (hand === 'right') return { ...h, lh: [], lhMidi: [], all: new Set(h.rh), also: new Set(h.lh), alsoMidi: h.lhMidi };
  return { ...h, rh: [], rhMidi: [], all: new Set(h.lh), also: new Set(h.rh), alsoMidi: h.rhMidi };
}

const hitLists = new WeakMap(); // hits list → { right, left }, made once per song

/** The hits that ask for the hand, the same records in the same order (the list itself for both hands). */
export function handHits(hits, hand) {
  if (hand !== 'right' && hand !== 'left') return hits;
  let lists = hitLists.get(hits);
  if (!lists) hitLists.set(hits, (lists = {}));
  return (lists[hand] ||= hits.filter((h) => asksHand(h, hand)));
}

/** The index in `list` (a hand's hits) of the first hit at or after the song's hit index `next`. */
export function indexFrom(list, next) {
  let i = 0;
  while (i < list.length && list[i].i < next) i++;
  return i;
}

/** The next hit from the song's hit index `next` on that asks for the hand, or null. */
export function nextHitFor(hits, next, hand) {
  for (let i = Math.max(0, next); i < hits.length; i++) if (asksHand(hits[i], hand)) return hits[i];
  return null;
}

/** The result a hit is armed with: open (null), or marked as the other hand's. */
export function armedResult(h, hand) {
  return asksHand(h, hand) ? null : { r: OTHER_HAND };
}

/**
 * Which hands the guide sounds: with its part on, both (as ever); off, the hand
 * not chosen, so that the player hears the whole piece; null for nothing.
 */
export function guidePart(guideOn, hand) {
  if (guideOn) return 'both';
  return otherHand(hand);
}

/** One hand's notes as they sound in the order of playing ("right": the treble's, "left": the bass's). */
export function handEvents(comp, hand) {
  return soundingEvents(comp, hand === 'left' ? 'bass' : 'treble');
}

// ---- records and bests ------------------------------------------------------------

/** Where a hand's best of a level is stored among the bests: the level's own id for both hands. */
export function bestKey(level, hand) {
  return hand === 'right' || hand === 'left' ? level + '#' + hand : level;
}

/** "right hand", or '' for both. */
export function handName(hand) {
  return hand === 'right' || hand === 'left' ? hand + ' hand' : '';
}

/** The hands' own bests of a level, as a line to show after the level's best, or ''. */
export function handBestsText(bests, level, pct) {
  const parts = [];
  for (const hand of ['right', 'left']) {
    const best = bests ? bests[bestKey(level, hand)] : undefined;
    if (typeof best === 'number' && Number.isFinite(best)) parts.push(handName(hand) + ' ' + pct(best));
  }
  return parts.join(' · ');
}

// Keys of a piece with no written key, found from its pitches; and each note's spelling in the key in force.
//
// Pure. Two questions, two functions:
//   `findKeys`: which key each bar is in, from the pitch classes weighed by how long they sound,
//   matched against the major and minor key profiles (Krumhansl and Kessler's) over the whole
//   piece, then bar by bar over a few bars around each; the key changes only where another key
//   fits clearly better for several bars running (dynamic programming over the bars with a price
//   on each change, and no key held for fewer than four bars).
//   `spellInKey`: a note's letter, alteration and octave in a key, by the page's own rule
//   (core/theory.js `spell`: the scale's notes as the key spells them, white keys outside it as
//   naturals, black keys by a preference or the key's side), a minor key's raised sixth and
//   seventh on their own letters, and a chromatic note spelled by the way its line goes (up:
//   sharp, down: flat).
import { spell, LETTERS, LETTER_PC } from '../core/theory.js';

const MAJOR = [6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88];
const MINOR = [6.33, 2.68, 3.52, 5.38, 2.6, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17];
const mod12 = (n) => ((n % 12) + 12) % 12;

// A profile about its mean, and its spread: the same for every bar, so worked out once.
function centred(profile) {
  let mp = 0;
  for (let i = 0; i < 12; i++) mp += profile[i];
  mp /= 12;
  const p = profile.map((x) => x - mp);
  let dp = 0;
  for (let i = 0; i < 12; i++) dp += p[i] * p[i];
  return { p, dp };
}

// `tonic` 0–11: the profile's first degree laid on that pitch class
function correlation(hist, { p, dp }, tonic) {
  let mh = 0;
  for (let i = 0; i < 12; i++) mh += hist[i];
  mh /= 12;
  let num = 0;
  let dh = 0;
  for (let i = 0; i < 12; i++) {
    const h = hist[(i + tonic) % 12] - mh;
    num += h * p[i];
    dh += h * h;
  }
  return dh && dp ? num / Math.sqrt(dh * dp) : 0;
}

// The 24 keys: 0–11 major on C…B, 12–23 minor on C…B.
const KEY_COUNT = 24;
const MAJOR_CENTRED = centred(MAJOR);
const MINOR_CENTRED = centred(MINOR);
const fit = (hist, k) => correlation(hist, k < 12 ? MAJOR_CENTRED : MINOR_CENTRED, k % 12);

/** The signature of a key: { fifths, mode }; six sharps or flats for F♯/G♭ go to flats, and C♯/C♭ to D♭/B. */
export function signatureOf(k) {
  const minor = k >= 12;
  const majorTonic = minor ? mod12(k + 3) : k;
  let fifths = mod12(majorTonic * 7);
  if (fifths > 5) fifths -= 12; // -6 … 5: G♭ rather than F♯, D♭ rather than C♯
  return { fifths, mode: minor ? 'minor' : 'major' };
}

const CHANGE = 1.2;  // what a change of key costs, against the fit of a bar (at most 2 a bar)
const SHORTEST = 4;  // bars a found key holds at least
const WINDOW = 2;    // bars either side a bar's key is heard over

/**
 * The key of each bar from its notes: `bars` [{ notes: [{ midi, dur }] }] → [{ fifths, mode }].
 * A piece whose keys all fit badly (too few notes) keeps the key of the whole.
 */
export function findKeys(bars) {
  const hists = bars.map((b) => {
    const h = new Array(12).fill(0);
    for (const n of b.notes) h[mod12(n.midi)] += Math.min(n.dur, 2);
    return h;
  });
  const whole = new Array(12).fill(0);
  for (const h of hists) for (let i = 0; i < 12; i++) whole[i] += h[i];
  let global = 0;
  for (let k = 1; k < KEY_COUNT; k++) if (fit(whole, k) > fit(whole, global)) global = k;
  if (bars.length < 2 * SHORTEST) return bars.map(() => signatureOf(global));

  // each bar's fit to each key, heard over the bars around it
  const fits = hists.map((_, b) => {
    const h = new Array(12).fill(0);
    for (let j = Math.max(0, b - WINDOW); j <= Math.min(hists.length - 1, b + WINDOW); j++) for (let i = 0; i < 12; i++) h[i] += hists[j][i];
    const empty = h.every((x) => x === 0);
    return Array.from({ length: KEY_COUNT }, (_, k) => (empty ? 0 : fit(h, k)));
  });
  // the cheapest keys bar by bar: a bar's cost is how much worse its key fits than its best
  let cost = fits[0].map((f, k) => Math.max(...fits[0]) - f + (k === global ? 0 : 0.3));
  const back = [];
  for (let b = 1; b < fits.length; b++) {
    const best = Math.max(...fits[b]);
    const cheapest = cost.indexOf(Math.min(...cost));
    const next = [];
    const from = [];
    for (let k = 0; k < KEY_COUNT; k++) {
      const stay = cost[k];
      const move = cost[cheapest] + CHANGE;
      next.push(Math.min(stay, move) + best - fits[b][k]);
      from.push(stay <= move ? k : cheapest);
    }
    back.push(from);
    cost = next;
  }
  const keys = new Array(fits.length);
  let k = cost.indexOf(Math.min(...cost));
  for (let b = fits.length - 1; b >= 0; b--) {
    keys[b] = k;
    if (b > 0) k = back[b - 1][k];
  }
  // a key held for fewer than four bars goes to the key before it (or after, at the start)
  for (let changed = true; changed;) {
    changed = false;
    for (let b = 0; b < keys.length;) {
      let e = b;
      while (e < keys.length && keys[e] === keys[b]) e++;
      if (e - b < SHORTEST && (b > 0 || e < keys.length)) {
        const to = b > 0 ? keys[b - 1] : keys[e];
        for (let j = b; j < e; j++) keys[j] = to;
        changed = true;
      }
      b = e;
    }
  }
  return keys.map(signatureOf);
}

// ---- spelling ---------------------------------------------------------------------------------

const MAJOR_OF_FIFTHS = { '-6': 'Gb', '-5': 'Db', '-4': 'Ab', '-3': 'Eb', '-2': 'Bb', '-1': 'F', 0: 'C', 1: 'G', 2: 'D', 3: 'A', 4: 'E', 5: 'B', 6: 'F#' };

/** The page's name for the major key of a signature (-6 … 6). */
export const majorKeyName = (fifths) => MAJOR_OF_FIFTHS[Math.max(-6, Math.min(6, fifths))];

/** The tonic's pitch class and letter index of a key. */
function tonicOf({ fifths, mode }) {
  const major = spell(60 + mod12(fifths * 7), majorKeyName(fifths), null);
  if (mode !== 'minor') return { pc: major.pc, letter: LETTERS.indexOf(major.letter) };
  const minor = spell(60 + mod12(fifths * 7 + 9), majorKeyName(fifths), null);
  return { pc: minor.pc, letter: LETTERS.indexOf(minor.letter) };
}

/** A note written on a letter (index) with the alteration its pitch needs there, or null when more than two. */
function onLetter(midi, letter) {
  const pc = mod12(midi);
  let alter = pc - LETTER_PC[letter];
  if (alter > 6) alter -= 12;
  if (alter < -6) alter += 12;
  if (Math.abs(alter) > 2) return null;
  const octave = Math.round((midi - alter - LETTER_PC[letter]) / 12) - 1;
  return { step: LETTERS[letter], alter, octave };
}

/**
 * A note's spelling in a key { fifths, mode }: { step, alter, octave }. `direction` +1 when
 * its line goes on up, -1 down, 0 when it does not say.
 */
export function spellInKey(midi, key, direction = 0) {
  const fifths = Math.max(-6, Math.min(6, key.fifths));
  // a piece asks the same few pitches in the same keys thousands of times: each answer kept once
  const slot = Number.isInteger(midi) && midi >= 0 && midi < 128 && (direction === 0 || direction === 1 || direction === -1) && Number.isInteger(fifths)
    ? ((((fifths + 6) * 2 + (key.mode === 'minor' ? 1 : 0)) * 3 + direction + 1) << 7) | midi
    : -1;
  if (slot < 0) return spellingInKey(midi, fifths, key.mode, direction);
  return SPELLED[slot] ||= Object.freeze(spellingInKey(midi, fifths, key.mode, direction));
}

const SPELLED = new Array(13 * 2 * 3 * 128).fill(null); // by key, mode, direction and pitch: see spellInKey

function spellingInKey(midi, fifths, mode, direction) {
  const name = majorKeyName(fifths);
  if (mode === 'minor') {
    const tonic = tonicOf({ fifths, mode: 'minor' });
    const degree = mod12(midi - tonic.pc);
    // the raised seventh always, and the raised sixth unless the line comes down from it
    if (degree === 11 || (degree === 9 && direction >= 0)) {
      const written = onLetter(midi, (tonic.letter + (degree === 11 ? 6 : 5)) % 7);
      if (written) return written;
    }
  }
  const prefer = direction > 0 ? 'sharp' : direction < 0 ? 'flat' : null;
  const sp = spell(midi, name, prefer);
  return { step: sp.letter, alter: sp.acc, octave: sp.oct };
}

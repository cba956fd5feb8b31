// Practice modes and answer evaluation.
//
// Each drill mode is an entry of MODES: render (the prompt card), staffNotes
// (what the drill staff shows), hint (show the answer) and onNote (judge a
// note, returning a verdict). Judging is split in two: a pure verdict built from
// the item, the held notes and the settings, then applyVerdict(), with which the
// item flow acts on it. The verdict functions are what the unit tests exercise.
import {
  KEYS, CHORD_TYPES, ROMAN, keyLabel, keySig, spell, spellChord, diatonicChord, identify,
} from '../core/theory.js';
import { S } from '../core/state.js';
import { nameChord } from '../core/chordNames.js';
import { setPrompt, setPromptStyle, setAnswer } from '../views/feedback.js';
import { drawStaff } from '../views/staff.js';

const mod12 = (n) => ((n % 12) + 12) % 12;
const accepted = () => !!(S.okKeys && S.okKeys.size);
const settings = () => S.settings || {};

// ---------------------------------------------------------------- verdicts

// Acts on a verdict through `flow` (the item flow's fail, succeed and
// setFeedback; tests hand stand-ins): { fail, message } a miss; { hint } the
// soft correction; { ok, extra } an accepted answer (okKeys the notes that
// made it); { gather, settle } a complete chord to be judged again by settle()
// after `gather` ms (flow.gather); { wait } nothing yet.
export function applyVerdict(v, flow) {
  if (!v || v.wait) return v;
  if (v.fail != null) flow.fail(v.fail, v.message);
  else if (v.hint) flow.setFeedback(v.hint, 'hint');
  else if (v.gather) flow.gather(v.gather, v.settle);
  else if (v.ok) {
    S.okKeys = new Set(v.okKeys);
    if (v.extra) flow.succeed(v.extra);
    else flow.succeed();
  }
  return v;
}

const STEP_WORDS = ['', 'one step', 'a third', 'a fourth', 'a fifth', 'a sixth', 'a seventh'];

// The specific message for a wrong note in Read mode, both notes spelled in
// the item's key.
export function readingMessage(played, target, key) {
  const p = spell(played, key);
  const t = spell(target, key);
  const diff = p.step - t.step;
  const size = Math.abs(diff);
  if (size === 0) {
    if (t.show === null && keySig(key)[t.letter]) {
      return `${p.name} — the key signature makes every ${t.letter} ${t.acc > 0 ? 'sharp' : 'flat'}. Play ${t.name}.`;
    }
    if (t.show === 'sharp') return `${p.name} — the ♯ raises it one key to the right: ${t.name}.`;
    return `${p.name} — asked for ${t.name}.`;
  }
  const dir = diff > 0 ? 'high' : 'low';
  if (size % 7 === 0) return `${p.name} — right note, wrong octave. Asked for ${t.name}.`;
  const how = size <= 6 ? STEP_WORDS[size] : `${size} steps`;
  return `${p.name} — ${how} too ${dir}. Asked for ${t.name}.`;
}

// Read mode: right is the item's note, or its pitch class in any octave.
// The next item follows after a delay without waiting for release, so notes
// can still arrive for an answered item: a wrong one is answered as usual,
// but a right one must not record the same answer a second time.
export function judgeRead(item, note, on, anyOctave, answered = false) {
  if (!on) return { wait: true };
  if (note === item.midi || (anyOctave && mod12(note) === mod12(item.midi))) {
    return answered ? { wait: true } : { ok: true, okKeys: [note] };
  }
  return { fail: note, message: readingMessage(note, item.midi, item.key) };
}

function splitOf(value) {
  const n = Number(value);
  return value === '' || value == null || !Number.isFinite(n) ? 60 : n;
}

// A keyboard sends the notes of one struck chord a few milliseconds apart, in
// any order: a complete chord is judged once no further note has come for this
// long, so that a wrong note struck with it still counts against it.
export const GATHER_MS = 50;

const leftHandRule = (root) => `Left hand plays the root (${root}), alone or with its fifth or octave`;

// The name of a pitch class in the item's chord: its tones in thirds from the
// root; another note by the item's key, or, in no key, by its interval above the root.
const chordPcName = (pc, ctx) => spellChord(ctx.root, ctx.type, [60 + pc], { key: ctx.key })[0].pcName;

/**
 * Chords (rootPc null) and Two hands (rootPc given). targetPcs: the chord's
 * pitch classes in interval order, root first, fifth third. ctx: held (Map note
 * → { tPerf, tClock }), badHeld (Set), split, requireRoot, key, name, root (the
 * root as the chord's name spells it), type (chord type id), settled (asked
 * again once the gather window has passed).
 *
 * A note outside the chord fails at once; a complete chord asks to be judged
 * again after the gather window ({ gather }), and only then is it accepted.
 * The left hand holds the root, alone or with its fifth or octave, the root lowest.
 */
export function judgeChord(note, on, targetPcs, rootPc, ctx) {
  const twoHand = rootPc != null;
  const split = splitOf(ctx.split);
  const nm = (pc) => chordPcName(pc, ctx);
  const fifth = targetPcs[2];
  if (on) {
    const pc = mod12(note);
    if (twoHand && note < split) {
      if (pc !== rootPc && pc !== fifth) {
        const message = targetPcs.includes(pc)
          ? `${leftHandRule(nm(rootPc))} — ${nm(pc)} belongs to the right hand.`
          : `${nm(pc)} isn't the root of ${ctx.name}. Notes below middle C count as left hand.`;
        return { fail: note, message };
      }
    } else if (!targetPcs.includes(pc)) {
      return { fail: note, message: `${nm(pc)} isn't in ${ctx.name}.` };
    }
  }
  // Nothing completes while a wrong key is down.
  if (ctx.badHeld && ctx.badHeld.size) return { wait: true };

  const held = [...ctx.held.keys()];
  const left = twoHand ? held.filter((n) => n < split) : [];
  const right = twoHand ? held.filter((n) => n >= split) : held;
  const rightPcs = new Set(right.map(mod12));
  if (!targetPcs.every((pc) => rightPcs.has(pc))) return { wait: true };
  if (twoHand && !left.length) return { wait: true };
  if (!ctx.settled) return { gather: GATHER_MS };

  if (twoHand) {
    const bass = Math.min(...left);
    if (mod12(bass) !== rootPc) {
      return { fail: bass, message: `${leftHandRule(nm(rootPc))} — ${nm(mod12(bass))} needs ${nm(rootPc)} below it.` };
    }
  } else if (ctx.requireRoot) {
    const root = targetPcs[0];
    if (mod12(Math.min(...held)) !== root) {
      return { hint: `All the right notes — now put the root (${nm(root)}) at the bottom.` };
    }
  }
  if (!twoHand) return { ok: true, okKeys: held };

  const t = (n) => ctx.held.get(n).tClock;
  const times = held.map(t);
  const spread = Math.max(...times) - Math.min(...times);
  const first = Math.min(...left.map(t)) < Math.min(...right.map(t)) ? 'LH' : 'RH';
  return { ok: true, okKeys: held, extra: { spread, first } };
}

/**
 * The shared chord verdict on the current item. A verdict that waits out the
 * gather window carries `settle`, which judges the item's held notes again.
 */
export function evaluateChord(note, on, targetPcs, rootPc, settled = false) {
  const item = S.item || {};
  const st = settings();
  const v = judgeChord(note, on, targetPcs, rootPc, {
    held: S.held,
    badHeld: S.badHeld,
    split: st.split,
    requireRoot: !!st.requireRoot,
    key: item.key,
    root: item.root,
    type: item.type,
    name: item.name,
    settled,
  });
  if (v.gather) v.settle = () => evaluateChord(null, false, targetPcs, rootPc, true);
  return v;
}

// ---------------------------------------------------------------- prompts

const line = (cls, html) => `<div class="${cls}">${html}</div>`;

function sigText(key) {
  const n = KEYS[key] || 0;
  if (n > 0) return ` (${n}♯)`;
  if (n < 0) return ` (${-n}♭)`;
  return '';
}

// "Next: " and up to three upcoming prompts; empty without a preview.
export function nextLine(queue, preview) {
  if (Number(preview) === 0 || !queue || !queue.length) return '';
  const names = queue.slice(0, 3).map((q) => q.prompt || q.name);
  return line('seq', 'Next: ' + names.join(' · '));
}

// The progression as Roman numerals, then its chords in the item's key with
// the current one in bold.
export function progressionLine(item, level) {
  const prog = level.progression;
  const chords = prog.map((d) => {
    const name = diatonicChord(item.key, d, !!level.seventh).name;
    return d === item.degree ? `<b>${name}</b>` : name;
  });
  return line('seq', prog.map((d) => ROMAN[d - 1]).join('–') + ': ' + chords.join(' '));
}

export function readPrompt(item) {
  return line('big', 'Play this note') + line('sub', `${item.clef} clef · ${keyLabel(item.key)}${sigText(item.key)}`);
}

export function chordPrompt(item, queue, preview) {
  return line('huge', item.prompt) + line('sub', item.sub) + nextLine(queue, preview);
}

export function handsPrompt(item, level, queue, preview) {
  return line('huge', item.prompt)
    + line('sub', `${item.roman} in ${keyLabel(item.key)} · ${item.sub}`)
    + (level && level.progression ? progressionLine(item, level) : '')
    + nextLine(queue, preview);
}

// ---------------------------------------------------------------- hints

// The answer of an item: the keys the piano marks and the answer line.
export function readHint(item) {
  return { keys: [item.midi], text: spell(item.midi, item.key).name };
}

export function chordHint(item) {
  const keys = CHORD_TYPES[item.type].iv.map((i) => 60 + item.rootPc + i);
  return { keys, text: `${item.name} = ${item.spelling}` };
}

export function handsHint(item) {
  const keys = [48 + item.rootPc, ...CHORD_TYPES[item.type].iv.map((i) => 60 + item.rootPc + i)];
  return { keys, text: `LH ${chordPcName(item.rootPc, item)} · RH ${item.spelling}` };
}

function showAnswer(h) {
  S.hintKeys = new Set(h.keys);
  setAnswer(h.text);
}

// ---------------------------------------------------------------- staff notes

// A wrong note stands in a column of its own right of the target (the staff
// moves it on until it is clear of the target's ink); upcoming items follow.
export const WRONG_DX = 31;

export function readStaffNotes(item) {
  const ok = accepted();
  const held = S.held || new Map();
  const notes = [{
    midi: item.midi, key: item.key, clef: item.clef,
    state: ok ? 'ok' : 'target', label: !!S.hintShown || ok,
  }];
  for (const n of S.badHeld || []) {
    if (held.has(n)) notes.push({ midi: n, key: item.key, clef: item.clef, state: 'bad', label: true, dx: WRONG_DX });
  }
  if (S.lastWrong != null && !held.has(S.lastWrong) && !ok) {
    notes.push({ midi: S.lastWrong, key: item.key, clef: item.clef, state: 'bad', label: true, dx: WRONG_DX });
  }
  (S.queue || []).forEach((q, i) => {
    if (q && q.midi != null) notes.push({ midi: q.midi, key: item.key, clef: q.clef, state: 'preview', dx: 62 * (i + 1) });
  });
  return notes;
}

// Held notes in arrival order, then the shown answer's keys not yet held, each
// spelled as a note of the item's chord.
export function chordStaffNotes(item) {
  const ok = accepted();
  const held = S.held || new Map();
  const bad = S.badHeld || new Set();
  const spelled = (n) => spellChord(item.root, item.type, [n], { key: item.key })[0];
  const notes = [];
  for (const n of held.keys()) {
    const isBad = bad.has(n);
    notes.push({
      midi: n, key: item.key, spelled: spelled(n),
      state: isBad ? 'bad' : ok ? 'ok' : 'played',
      label: !!S.hintShown || ok || isBad,
    });
  }
  if (S.hintShown && !ok) {
    for (const n of S.hintKeys || []) {
      if (!held.has(n)) notes.push({ midi: n, key: item.key, spelled: spelled(n), state: 'hint', hollow: true });
    }
  }
  return notes;
}

// ---------------------------------------------------------------- mirror

/**
 * What Mirror mode shows for the held notes (in arrival order): a chord by its
 * name, its notes spelled from its root with their degrees; anything else by
 * the interval or the single note, its notes spelled in C.
 */
export function mirrorView(held) {
  const chord = nameChord(held, 'C');
  const asChord = new Map(chord ? chord.notes.map((n) => [n.midi, n]) : []);
  const notes = held.map((n) => {
    const entry = { midi: n, key: 'C', state: 'played', label: true };
    const tone = asChord.get(n);
    if (tone) entry.spelled = tone.spelled;
    return entry;
  });
  let name = chord ? chord.name : identify(held);
  if (name == null) name = held.length === 1 ? spell(held[0], 'C').name : '';
  const low = [...held].sort((a, b) => a - b);
  const sub = held.length
    ? low.map((n) => (asChord.has(n) ? asChord.get(n).spelled.name : spell(n, 'C').name)).join(' · ')
    : 'Play anything — it is drawn on the staff and named';
  const degrees = chord ? chord.notes.map((n) => n.degree).join(' · ') : '';
  const markup = line('nameFit', line('huge', name)) + line('sub', sub) + (degrees ? line('sub degrees', degrees) : '');
  // The name stays on one line and shrinks with its length to fit the card (style.css .nameFit).
  return { notes, name, sub, degrees, chars: Math.max(4, [...name].length), markup };
}

export function renderMirror() {
  const view = mirrorView([...(S.held || new Map()).keys()]);
  drawStaff('C', view.notes);
  setPromptStyle('--chars', view.chars);
  setPrompt(view.markup);
}

// ---------------------------------------------------------------- table

export const MODES = {
  read: {
    render(item) { setPrompt(readPrompt(item)); },
    staffNotes: readStaffNotes,
    hint(item) { showAnswer(readHint(item)); },
    onNote(note, on) {
      if (!S.item) return undefined;
      return judgeRead(S.item, note, on, !!settings().anyOctave, accepted());
    },
  },
  chord: {
    render(item) { setPrompt(chordPrompt(item, S.queue, settings().preview)); },
    staffNotes: chordStaffNotes,
    hint(item) { showAnswer(chordHint(item)); },
    onNote(note, on) {
      if (!S.item) return undefined;
      return evaluateChord(note, on, S.item.pcs, null);
    },
  },
  hands: {
    render(item) { setPrompt(handsPrompt(item, S.level, S.queue, settings().preview)); },
    staffNotes: chordStaffNotes,
    hint(item) { showAnswer(handsHint(item)); },
    onNote(note, on) {
      if (!S.item) return undefined;
      return evaluateChord(note, on, S.item.pcs, S.item.rootPc);
    },
  },
  mirror: {
    render() {},
    staffNotes() { return []; },
    hint() {},
    onNote() {},
  },
};

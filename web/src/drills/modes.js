// Practice modes and answer evaluation.
//
// Each drill mode is an entry of MODES: render (the prompt card), staffNotes
// (what the drill staff shows), hint (show the answer) and onNote (judge a
// note, returning a verdict). Judging is split in two: a pure verdict built from
// the item, the held notes and the settings, then applyVerdict(), with which the
// item flow acts on it. The verdict functions are what the unit tests exercise.
import {
  KEYS, CHORD_TYPES, ROMAN, keyLabel, keySig, spell, pcNameIn, diatonicChord, identify,
} from '../core/theory.js';
import { S } from '../core/state.js';
import { setPrompt, setAnswer } from '../views/feedback.js';
import { drawStaff } from '../views/staff.js';

const mod12 = (n) => ((n % 12) + 12) % 12;
const accepted = () => !!(S.okKeys && S.okKeys.size);
const settings = () => S.settings || {};

// ---------------------------------------------------------------- verdicts

// Acts on a verdict through `flow` (the item flow's fail, succeed and
// setFeedback; tests hand stand-ins): { fail, message } a miss; { hint } the
// soft correction; { ok, extra } an accepted answer (okKeys the notes that
// made it); { wait } nothing yet.
export function applyVerdict(v, flow) {
  if (!v || v.wait) return v;
  if (v.fail != null) flow.fail(v.fail, v.message);
  else if (v.hint) flow.setFeedback(v.hint, 'hint');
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

// Chords (rootPc null) and Two hands (rootPc given). ctx: held (Map note →
// { tPerf, tClock }), badHeld (Set), split, requireRoot, key, name.
export function judgeChord(note, on, targetPcs, rootPc, ctx) {
  const twoHand = rootPc != null;
  const split = splitOf(ctx.split);
  const nm = (pc) => pcNameIn(pc, ctx.key);
  if (on) {
    const pc = mod12(note);
    if (twoHand && note < split) {
      if (pc !== rootPc) {
        const message = targetPcs.includes(pc)
          ? `Left hand plays only the root (${nm(rootPc)}) — ${nm(pc)} belongs to the right hand.`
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
  if (twoHand && (!left.length || !left.every((n) => mod12(n) === rootPc))) return { wait: true };

  if (!twoHand && ctx.requireRoot) {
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

// The shared chord verdict on the current item.
export function evaluateChord(note, on, targetPcs, rootPc) {
  const item = S.item || {};
  const st = settings();
  return judgeChord(note, on, targetPcs, rootPc, {
    held: S.held,
    badHeld: S.badHeld,
    split: st.split,
    requireRoot: !!st.requireRoot,
    key: item.key,
    name: item.name,
  });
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
  return { keys, text: `LH ${pcNameIn(item.rootPc, item.key)} · RH ${item.spelling}` };
}

function showAnswer(h) {
  S.hintKeys = new Set(h.keys);
  setAnswer(h.text);
}

// ---------------------------------------------------------------- staff notes

export function readStaffNotes(item) {
  const ok = accepted();
  const held = S.held || new Map();
  const notes = [{
    midi: item.midi, key: item.key, clef: item.clef,
    state: ok ? 'ok' : 'target', label: !!S.hintShown || ok,
  }];
  for (const n of S.badHeld || []) {
    if (held.has(n)) notes.push({ midi: n, key: item.key, clef: item.clef, state: 'bad', label: true });
  }
  if (S.lastWrong != null && !held.has(S.lastWrong) && !ok) {
    notes.push({ midi: S.lastWrong, key: item.key, clef: item.clef, state: 'bad', label: true });
  }
  (S.queue || []).forEach((q, i) => {
    if (q && q.midi != null) notes.push({ midi: q.midi, key: item.key, clef: q.clef, state: 'preview', dx: 62 * (i + 1) });
  });
  return notes;
}

// Held notes in arrival order, then the shown answer's keys not yet held.
export function chordStaffNotes(item) {
  const ok = accepted();
  const held = S.held || new Map();
  const bad = S.badHeld || new Set();
  const notes = [];
  for (const n of held.keys()) {
    const isBad = bad.has(n);
    notes.push({
      midi: n, key: item.key,
      state: isBad ? 'bad' : ok ? 'ok' : 'played',
      label: !!S.hintShown || ok || isBad,
    });
  }
  if (S.hintShown && !ok) {
    for (const n of S.hintKeys || []) {
      if (!held.has(n)) notes.push({ midi: n, key: item.key, state: 'hint', hollow: true });
    }
  }
  return notes;
}

// ---------------------------------------------------------------- mirror

// What Mirror mode shows for the held notes (in arrival order).
export function mirrorView(held) {
  const notes = held.map((n) => ({ midi: n, key: 'C', state: 'played', label: true }));
  let name = identify(held);
  if (name == null) name = held.length === 1 ? spell(held[0], 'C').name : '';
  const sub = held.length
    ? [...held].sort((a, b) => a - b).map((n) => spell(n, 'C').name).join(' · ')
    : 'Play anything — it is drawn on the staff and named';
  return { notes, name, sub, markup: line('huge', name) + line('sub', sub) };
}

export function renderMirror() {
  const view = mirrorView([...(S.held || new Map()).keys()]);
  drawStaff('C', view.notes);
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

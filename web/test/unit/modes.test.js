import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  MODES, applyVerdict, readingMessage, judgeRead, judgeChord, nextLine, readPrompt, chordPrompt,
  handsPrompt, readHint, chordHint, handsHint, readStaffNotes, chordStaffNotes, mirrorView,
} from '../../src/drills/modes.js';
import { LEVELS, itemsFor } from '../../src/core/levels.js';
import { S } from '../../src/core/state.js';

// Runs fn with some fields of S replaced, then puts them back.
function withS(patch, fn) {
  const saved = {};
  for (const k of Object.keys(patch)) saved[k] = S[k];
  Object.assign(S, patch);
  try { return fn(); } finally { Object.assign(S, saved); }
}
const STANDARD = { octaveNaming: 'standard', keyboardSize: 49 };
const level = (mode, id) => LEVELS[mode].find((l) => l.id === id);
const itemOf = (mode, levelId, id) =>
  withS({ settings: STANDARD }, () => itemsFor(mode, level(mode, levelId)).find((it) => it.id === id));
const heldMap = (pairs) => new Map(pairs.map(([n, t]) => [n, { tPerf: t ?? 0, tClock: t ?? 0 }]));

test('reading messages', () => {
  // played, target, key → message
  const cases = [
    // same step: the key signature alters the letter
    [65, 66, 'G', 'F4 — the key signature makes every F sharp. Play F♯4.'],
    [71, 70, 'F', 'B4 — the key signature makes every B flat. Play B♭4.'],
    // same step: the target carries its own sharp
    [60, 61, 'C', 'C4 — the ♯ raises it one key to the right: C♯4.'],
    // same step, any other case
    [61, 60, 'C', 'C♯4 — asked for C4.'],
    [66, 65, 'G', 'F♯4 — asked for F4.'],
    // multiples of 7 steps
    [72, 60, 'C', 'C5 — right note, wrong octave. Asked for C4.'],
    [36, 60, 'C', 'C2 — right note, wrong octave. Asked for C4.'],
    [77, 66, 'G', 'F5 — right note, wrong octave. Asked for F♯4.'],
    [73, 60, 'C', 'C♯5 — right note, wrong octave. Asked for C4.'],
    // one to six steps
    [61, 62, 'C', 'C♯4 — one step too low. Asked for D4.'],
    [67, 66, 'G', 'G4 — one step too high. Asked for F♯4.'],
    [64, 60, 'C', 'E4 — a third too high. Asked for C4.'],
    [65, 60, 'C', 'F4 — a fourth too high. Asked for C4.'],
    [67, 60, 'C', 'G4 — a fifth too high. Asked for C4.'],
    [69, 60, 'C', 'A4 — a sixth too high. Asked for C4.'],
    [71, 60, 'C', 'B4 — a seventh too high. Asked for C4.'],
    [69, 72, 'C', 'A4 — a third too low. Asked for C5.'],
    // eight steps or more
    [77, 60, 'C', 'F5 — 10 steps too high. Asked for C4.'],
    [57, 72, 'C', 'A3 — 9 steps too low. Asked for C5.'],
    [74, 60, 'C', 'D5 — 8 steps too high. Asked for C4.'],
  ];
  for (const [played, target, key, want] of cases) {
    assert.equal(readingMessage(played, target, key), want, `${played} for ${target} in ${key}`);
  }
});

test('Read mode judging', () => {
  const c4 = itemOf('read', 'r1', 'read:C:60:treble');
  assert.deepEqual(judgeRead(c4, 60, true, false), { ok: true, okKeys: [60] });
  assert.deepEqual(judgeRead(c4, 48, true, true), { ok: true, okKeys: [48] });
  assert.deepEqual(judgeRead(c4, 72, true, true), { ok: true, okKeys: [72] });
  assert.deepEqual(judgeRead(c4, 61, true, true), { fail: 61, message: 'C♯4 — asked for C4.' });
  assert.deepEqual(judgeRead(c4, 72, true, false), { fail: 72, message: 'C5 — right note, wrong octave. Asked for C4.' });
  assert.deepEqual(judgeRead(c4, 64, false, false), { wait: true });
  // during the delay after a success: no second success, misses still answered
  assert.deepEqual(judgeRead(c4, 60, true, false, true), { wait: true });
  assert.equal(judgeRead(c4, 62, true, false, true).fail, 62);
  const fs = itemOf('read', 'r5', 'read:G:66:treble');
  assert.equal(judgeRead(fs, 65, true, false).message, 'F4 — the key signature makes every F sharp. Play F♯4.');
});

// A chord played note by note: each entry [note, on, time]; returns every verdict.
function play(steps, target, root, opts = {}) {
  const held = new Map();
  const bad = new Set();
  const out = [];
  for (const [note, on, t = 0] of steps) {
    if (on) held.set(note, { tPerf: t, tClock: t });
    else { held.delete(note); bad.delete(note); }
    const v = judgeChord(note, on, target.pcs, root ? target.rootPc : null, {
      held, badHeld: bad, split: opts.split, requireRoot: !!opts.requireRoot, key: target.key, name: target.name,
    });
    if (v.fail != null) bad.add(v.fail);
    out.push(v);
  }
  return out;
}
const kinds = (vs) => vs.map((v) => (v.ok ? 'ok' : v.fail != null ? 'fail' : v.hint ? 'hint' : 'wait'));

test('Chords mode: any inversion, wrong notes block until released, the root rule', () => {
  const C = itemOf('chord', 'c1', 'chord:0:maj');
  let vs = play([[52, true], [55, true], [60, true]], C);
  assert.deepEqual(kinds(vs), ['wait', 'wait', 'ok']);
  assert.deepEqual(vs[2], { ok: true, okKeys: [52, 55, 60] });

  vs = play([[60, true], [64, true], [70, true], [67, true], [70, false]], C);
  assert.deepEqual(kinds(vs), ['wait', 'wait', 'fail', 'wait', 'ok']);
  assert.equal(vs[2].message, 'A♯ isn\'t in C.');
  assert.deepEqual(vs[4].okKeys, [60, 64, 67]);

  // in a flat-side chord the wrong note is named as the chord's key spells it
  const F = itemOf('chord', 'c1', 'chord:5:maj');
  assert.equal(play([[63, true]], F)[0].message, 'E♭ isn\'t in F.');

  // doublings and octaves are fine
  assert.deepEqual(kinds(play([[48, true], [60, true], [64, true], [76, true], [67, true]], C)),
    ['wait', 'wait', 'wait', 'wait', 'ok']);

  vs = play([[64, true], [67, true], [72, true], [48, true]], C, false, { requireRoot: true });
  assert.deepEqual(kinds(vs), ['wait', 'wait', 'hint', 'ok']);
  assert.equal(vs[2].hint, 'All the right notes — now put the root (C) at the bottom.');
  assert.deepEqual(kinds(play([[64, true], [67, true], [72, true]], C)), ['wait', 'wait', 'ok']);

  // Roman levels name the wrong note in the item's key
  const ii = itemOf('chord', 'c4', 'roman:F:2:3');
  assert.equal(play([[61, true]], ii)[0].message, 'D♭ isn\'t in Gm.');
  assert.equal(play([[70, true]], ii)[0].fail, undefined);
});

test('Two hands: split, left-hand root, hand spread', () => {
  const C = itemOf('hands', 'h2', 'hands:C:1:3');
  let vs = play([[48, true, 1000], [60, true, 1010], [64, true, 1020], [67, true, 1045]], C, true);
  assert.deepEqual(kinds(vs), ['wait', 'wait', 'wait', 'ok']);
  assert.deepEqual(vs[3], { ok: true, okKeys: [48, 60, 64, 67], extra: { spread: 45, first: 'LH' } });

  vs = play([[67, true, 880], [64, true, 900], [48, true, 1000], [60, true, 1000]], C, true);
  assert.deepEqual(vs[3].extra, { spread: 120, first: 'RH' });
  // equal earliest times: the right hand counts as first
  vs = play([[48, true, 500], [60, true, 500], [64, true, 510], [67, true, 520]], C, true);
  assert.deepEqual(vs[3].extra, { spread: 20, first: 'RH' });

  assert.deepEqual(kinds(play([[48, true], [64, true], [67, true]], C, true)), ['wait', 'wait', 'wait']);
  assert.deepEqual(play([[52, true]], C, true)[0],
    { fail: 52, message: 'Left hand plays only the root (C) — E belongs to the right hand.' });
  assert.deepEqual(play([[50, true]], C, true)[0],
    { fail: 50, message: 'D isn\'t the root of C. Notes below middle C count as left hand.' });
  assert.equal(play([[65, true]], C, true)[0].message, 'F isn\'t in C.');
  assert.equal(kinds(play([[48, true], [36, true], [60, true], [64, true], [67, true]], C, true))[4], 'ok');
  // the right hand alone is not enough; the root is needed in the right hand too
  assert.deepEqual(kinds(play([[60, true], [64, true], [67, true]], C, true)), ['wait', 'wait', 'wait']);
  assert.deepEqual(kinds(play([[48, true], [64, true], [67, true], [55, true]], C, true)),
    ['wait', 'wait', 'wait', 'fail']);

  // another split moves the hands' border; an empty split means middle C
  assert.equal(kinds(play([[43, true], [52, true], [55, true], [60, true]], itemOf('hands', 'h2', 'hands:C:5:3'), true, { split: 48 }))[3], 'fail');
  assert.deepEqual(kinds(play([[36, true], [52, true], [55, true], [60, true]], C, true, { split: 48 })),
    ['wait', 'wait', 'wait', 'ok']);
  assert.equal(play([[52, true]], C, true, { split: '' })[0].fail, 52);

  // names in the item's key: the F chord in F names B flat
  const F = itemOf('hands', 'h4', 'hands:F:1:3');
  assert.equal(play([[46, true]], F, true)[0].message, 'B♭ isn\'t the root of F. Notes below middle C count as left hand.');
});

test('applyVerdict reports to the flow', () => {
  const calls = [];
  const flow = {
    fail: (...a) => calls.push(['fail', ...a]),
    succeed: (...a) => calls.push(['succeed', ...a]),
    setFeedback: (...a) => calls.push(['setFeedback', ...a]),
  };
  withS({ okKeys: new Set() }, () => {
    applyVerdict({ wait: true }, flow);
    applyVerdict({ fail: 0, message: 'm' }, flow);
    applyVerdict({ hint: 'h' }, flow);
    assert.equal(S.okKeys.size, 0);
    applyVerdict({ ok: true, okKeys: [60] }, flow);
    assert.deepEqual([...S.okKeys], [60]);
    applyVerdict({ ok: true, okKeys: [48, 60], extra: { spread: 5, first: 'LH' } }, flow);
    assert.deepEqual([...S.okKeys], [48, 60]);
  });
  assert.deepEqual(calls, [
    ['fail', 0, 'm'],
    ['setFeedback', 'h', 'hint'],
    ['succeed'],
    ['succeed', { spread: 5, first: 'LH' }],
  ]);
});

test('prompt markup and the next line', () => {
  const r = (id, lv = 'r7') => itemOf('read', lv, id);
  assert.equal(readPrompt(r('read:C:60:treble')),
    '<div class="big">Play this note</div><div class="sub">treble clef · C major</div>');
  assert.equal(readPrompt(r('read:Bb:46:bass')),
    '<div class="big">Play this note</div><div class="sub">bass clef · B♭ major (2♭)</div>');
  assert.match(readPrompt(r('read:F#:66:treble')), /treble clef · F♯ major \(6♯\)</);

  const c1 = withS({ settings: STANDARD }, () => itemsFor('chord', level('chord', 'c1')));
  assert.equal(nextLine(c1.slice(1, 5), 4), '<div class="seq">Next: Cm · D · Dm</div>');
  assert.equal(nextLine(c1.slice(1, 5), 0), '');
  assert.equal(nextLine([], 4), '');
  assert.equal(nextLine([{ name: 'X' }], 2), '<div class="seq">Next: X</div>');
  assert.equal(chordPrompt(c1[0], [], 4),
    '<div class="huge">C</div><div class="sub">C major · any inversion</div>');
  const roman = itemOf('chord', 'c4', 'roman:G:7:3');
  assert.equal(chordPrompt(roman, c1.slice(0, 1), 1),
    '<div class="huge">vii°</div><div class="sub">in G major</div><div class="seq">Next: C</div>');

  const vi = itemOf('hands', 'h1', 'hands:C:6:3');
  assert.equal(handsPrompt(vi, level('hands', 'h1'), [], 4),
    '<div class="huge">Am</div><div class="sub">vi in C major · LH: root · RH: triad</div>'
    + '<div class="seq">I–V–vi–IV: C G <b>Am</b> F</div>');
  const g5 = itemOf('hands', 'h3', 'hands:G:5:3');
  assert.match(handsPrompt(g5, level('hands', 'h3'), [], 0), /I–V–vi–IV: G <b>D<\/b> Em C</);
  const seventh = itemOf('hands', 'h5', 'hands:F:4:7');
  assert.equal(handsPrompt(seventh, level('hands', 'h5'), [vi], 2),
    '<div class="huge">B♭maj7</div><div class="sub">IVmaj7 in F major · LH: root · RH: seventh chord</div>'
    + '<div class="seq">Next: Am</div>');
});

test('hints: keys and answer lines', () => {
  const bb = itemOf('chord', 'c2', 'chord:10:maj');
  assert.deepEqual(chordHint(bb), { keys: [70, 74, 77], text: 'B♭ = B♭ D F' });
  assert.deepEqual(chordHint(itemOf('chord', 'c6', 'roman:C:5:7')), { keys: [67, 71, 74, 77], text: 'G7 = G B D F' });
  assert.deepEqual(handsHint(itemOf('hands', 'h4', 'hands:F:1:3')), { keys: [53, 65, 69, 72], text: 'LH F · RH F A C' });
  assert.deepEqual(handsHint(itemOf('hands', 'h4', 'hands:F:4:3')), { keys: [58, 70, 74, 77], text: 'LH B♭ · RH B♭ D F' });
  assert.deepEqual(readHint(itemOf('read', 'r5', 'read:G:66:treble')), { keys: [66], text: 'F♯4' });
});

test('Read staff notes: target, wrong notes, the last miss and previews', () => {
  const c4 = itemOf('read', 'r1', 'read:C:60:treble');
  const q = [itemOf('read', 'r1', 'read:C:64:treble'), itemOf('read', 'r3', 'read:C:48:bass')];
  const base = { settings: STANDARD, held: new Map(), badHeld: new Set(), okKeys: new Set(), hintKeys: new Set(), hintShown: false, lastWrong: null, queue: [] };

  withS({ ...base, queue: q }, () => {
    assert.deepEqual(readStaffNotes(c4), [
      { midi: 60, key: 'C', clef: 'treble', state: 'target', label: false },
      { midi: 64, key: 'C', clef: 'treble', state: 'preview', dx: 62 },
      { midi: 48, key: 'C', clef: 'bass', state: 'preview', dx: 124 },
    ]);
  });
  // a miss on E4, still held
  withS({ ...base, held: heldMap([[64]]), badHeld: new Set([64]), lastWrong: 64 }, () => {
    assert.deepEqual(readStaffNotes(c4).slice(1), [{ midi: 64, key: 'C', clef: 'treble', state: 'bad', label: true }]);
  });
  // released: it stays drawn until the next press
  withS({ ...base, lastWrong: 64 }, () => {
    assert.deepEqual(readStaffNotes(c4).slice(1), [{ midi: 64, key: 'C', clef: 'treble', state: 'bad', label: true }]);
  });
  // accepted: the target turns ok and labelled, the old miss goes
  withS({ ...base, lastWrong: 64, held: heldMap([[60]]), okKeys: new Set([60]) }, () => {
    assert.deepEqual(readStaffNotes(c4), [{ midi: 60, key: 'C', clef: 'treble', state: 'ok', label: true }]);
  });
  withS({ ...base, hintShown: true }, () => assert.equal(readStaffNotes(c4)[0].label, true));
});

test('chord staff notes: held notes then the hint', () => {
  const C = itemOf('chord', 'c1', 'chord:0:maj');
  const base = { settings: STANDARD, okKeys: new Set(), hintKeys: new Set([60, 64, 67]), lastWrong: null, queue: [] };
  withS({ ...base, held: heldMap([[64], [61]]), badHeld: new Set([61]), hintShown: true }, () => {
    assert.deepEqual(chordStaffNotes(C), [
      { midi: 64, key: 'C', state: 'played', label: true },
      { midi: 61, key: 'C', state: 'bad', label: true },
      { midi: 60, key: 'C', state: 'hint', hollow: true },
      { midi: 67, key: 'C', state: 'hint', hollow: true },
    ]);
  });
  withS({ ...base, held: heldMap([[64], [61]]), badHeld: new Set([61]), hintShown: false }, () => {
    assert.deepEqual(chordStaffNotes(C), [
      { midi: 64, key: 'C', state: 'played', label: false },
      { midi: 61, key: 'C', state: 'bad', label: true },
    ]);
  });
  withS({ ...base, held: heldMap([[60], [64], [67]]), badHeld: new Set(), okKeys: new Set([60, 64, 67]), hintShown: true }, () => {
    assert.deepEqual(chordStaffNotes(C).map((n) => n.state), ['ok', 'ok', 'ok']);
  });
});

test('Mirror view', () => {
  withS({ settings: STANDARD }, () => {
    assert.deepEqual(mirrorView([]), {
      notes: [], name: '', sub: 'Play anything — it is drawn on the staff and named',
      markup: '<div class="huge"></div><div class="sub">Play anything — it is drawn on the staff and named</div>',
    });
    const v = mirrorView([72, 64, 67]);
    assert.equal(v.name, 'C / E');
    assert.equal(v.sub, 'E4 · G4 · C5');
    assert.deepEqual(v.notes.map((n) => n.midi), [72, 64, 67]);
    assert.deepEqual(v.notes[0], { midi: 72, key: 'C', state: 'played', label: true });
    assert.equal(mirrorView([66]).name, 'F♯4');
    assert.equal(mirrorView([60, 72]).name, 'Octaves');
    assert.equal(mirrorView([60, 61, 62]).name, '');
    assert.equal(mirrorView([60, 61, 62]).sub, 'C4 · C♯4 · D4');
  });
  withS({ settings: { ...STANDARD, octaveNaming: 'ableton' } }, () => assert.equal(mirrorView([60]).name, 'C3'));
});

test('the mode table', () => {
  assert.deepEqual(Object.keys(MODES), ['read', 'chord', 'hands', 'mirror']);
  for (const m of Object.values(MODES)) assert.deepEqual(Object.keys(m), ['render', 'staffNotes', 'hint', 'onNote']);
  assert.deepEqual(MODES.mirror.staffNotes({}), []);
  assert.equal(MODES.chord.staffNotes, MODES.hands.staffNotes);
});

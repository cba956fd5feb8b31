import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  MODES, GATHER_MS, applyVerdict, readingMessage, judgeRead, judgeChord, nextLine, readPrompt, chordPrompt,
  handsPrompt, readHint, chordHint, handsHint, readStaffNotes, chordStaffNotes, mirrorView, WRONG_DX,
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

// A chord played note by note: each entry [note, on, time], or SETTLE, the judge
// asked again once the gather window has passed; returns every verdict.
const SETTLE = 'settle';
function play(steps, target, root, opts = {}) {
  const held = new Map();
  const bad = new Set();
  const out = [];
  for (const step of steps) {
    const [note, on, t = 0] = step === SETTLE ? [null, false] : step;
    if (step !== SETTLE) {
      if (on) held.set(note, { tPerf: t, tClock: t });
      else { held.delete(note); bad.delete(note); }
    }
    const v = judgeChord(note, on, target.pcs, root ? target.rootPc : null, {
      held, badHeld: bad, split: opts.split, requireRoot: !!opts.requireRoot, key: target.key, root: target.root, type: target.type, name: target.name,
      settled: step === SETTLE,
    });
    if (v.fail != null) bad.add(v.fail);
    out.push(v);
  }
  return out;
}
const kinds = (vs) => vs.map((v) => (v.ok ? 'ok' : v.fail != null ? 'fail' : v.hint ? 'hint' : v.gather ? 'gather' : 'wait'));
const permutations = (list) => (list.length <= 1 ? [list]
  : list.flatMap((x, i) => permutations([...list.slice(0, i), ...list.slice(i + 1)]).map((p) => [x, ...p])));

test('Chords mode: any inversion, judged once the notes struck together are in; the root rule', () => {
  const C = itemOf('chord', 'c1', 'chord:0:maj');
  let vs = play([[52, true], [55, true], [60, true], SETTLE], C);
  assert.deepEqual(kinds(vs), ['wait', 'wait', 'gather', 'ok']);
  assert.deepEqual(vs[2], { gather: GATHER_MS });
  assert.deepEqual(vs[3], { ok: true, okKeys: [52, 55, 60] });

  vs = play([[60, true], [64, true], [70, true], [67, true], [70, false], SETTLE], C);
  assert.deepEqual(kinds(vs), ['wait', 'wait', 'fail', 'wait', 'gather', 'ok']);
  assert.equal(vs[2].message, 'B♭ isn\'t in C.');
  assert.deepEqual(vs[5].okKeys, [60, 64, 67]);

  // a note that leaves the chord before the window ends leaves it incomplete
  assert.deepEqual(kinds(play([[60, true], [64, true], [67, true], [67, false], SETTLE], C)), ['wait', 'wait', 'gather', 'wait', 'wait']);

  // a note outside a chord in no key is named by its interval above the root: ♭2, ♭3, ♯4, ♭6, ♭7
  const F = itemOf('chord', 'c1', 'chord:5:maj');
  assert.equal(play([[63, true]], F)[0].message, 'E♭ isn\'t in F.');
  const A = itemOf('chord', 'c1', 'chord:9:maj');
  assert.equal(play([[70, true]], A)[0].message, 'B♭ isn\'t in A.');
  assert.equal(play([[72, true]], A)[0].message, 'C isn\'t in A.');
  // the hint: the root as named, in thirds
  const Gm = itemOf('chord', 'c1', 'chord:7:min');
  assert.deepEqual(chordHint(Gm), { keys: [67, 70, 74], text: 'Gm = G B♭ D' });
  const Ab = itemOf('chord', 'c3', 'chord:8:aug');
  assert.equal(play([[64, true], [68, true], [72, true], SETTLE], Ab)[3].ok, true);

  // doublings and octaves are fine
  assert.deepEqual(kinds(play([[48, true], [60, true], [64, true], [76, true], [67, true], SETTLE], C)),
    ['wait', 'wait', 'wait', 'wait', 'gather', 'ok']);

  // the root rule is asked of the gathered chord, so a bass a few ms late is no hint
  vs = play([[64, true], [67, true], [72, true], SETTLE, [48, true], SETTLE], C, false, { requireRoot: true });
  assert.deepEqual(kinds(vs), ['wait', 'wait', 'gather', 'hint', 'gather', 'ok']);
  assert.equal(vs[3].hint, 'All the right notes — now put the root (C) at the bottom.');
  assert.deepEqual(kinds(play([[64, true], [67, true], [72, true], [48, true], SETTLE], C, false, { requireRoot: true })).at(-1), 'ok');
  assert.deepEqual(kinds(play([[64, true], [67, true], [72, true], SETTLE], C)), ['wait', 'wait', 'gather', 'ok']);

  // Roman levels name the wrong note against the chord's root
  const ii = itemOf('chord', 'c4', 'roman:F:2:3');
  assert.equal(play([[61, true]], ii)[0].message, 'D♭ isn\'t in Gm.');
  assert.equal(play([[70, true]], ii)[0].fail, undefined);
});

test('Chords mode: a note outside the chord struck with it makes the attempt wrong, in any order of arrival', () => {
  const A = itemOf('chord', 'c1', 'chord:9:maj');
  // A C♯ E and a B♭, the four arriving in every order within the window
  for (const order of permutations([57, 61, 64, 70])) {
    const vs = play([...order.map((n, i) => [n, true, i * 3]), SETTLE], A);
    const failed = vs.filter((v) => v.fail != null);
    assert.deepEqual(failed, [{ fail: 70, message: 'B♭ isn\'t in A.' }], order.join(' '));
    assert.equal(kinds(vs).at(-1), 'wait', order.join(' ') + ': never accepted while B♭ is down');
  }
  // the extra note names itself over the root: fewest accidentals, the usual degree on a tie
  const cases = [
    ['chord:9:maj', 70, 'B♭ isn\'t in A.'],
    ['chord:3:maj', 64, 'E isn\'t in E♭.'],
    ['chord:0:maj', 66, 'F♯ isn\'t in C.'],
    ['chord:0:min', 64, 'E isn\'t in Cm.'],
    ['chord:0:maj', 63, 'E♭ isn\'t in C.'],
    ['chord:1:maj', 62, 'D isn\'t in D♭.'],
    ['chord:11:dim', 60, 'C isn\'t in Bdim.'],
  ];
  for (const [id, n, message] of cases) {
    const item = itemOf('chord', id.endsWith('dim') ? 'c3' : 'c2', id);
    assert.equal(play([[n, true]], item)[0].message, message, id);
  }
});

test('Two hands: split, the left hand\'s root alone or with its fifth or octave, hand spread', () => {
  const C = itemOf('hands', 'h2', 'hands:C:1:3');
  let vs = play([[48, true, 1000], [60, true, 1010], [64, true, 1020], [67, true, 1045], SETTLE], C, true);
  assert.deepEqual(kinds(vs), ['wait', 'wait', 'wait', 'gather', 'ok']);
  assert.deepEqual(vs[4], { ok: true, okKeys: [48, 60, 64, 67], extra: { spread: 45, first: 'LH' } });

  vs = play([[67, true, 880], [64, true, 900], [48, true, 1000], [60, true, 1000], SETTLE], C, true);
  assert.deepEqual(vs[4].extra, { spread: 120, first: 'RH' });
  // equal earliest times: the right hand counts as first
  vs = play([[48, true, 500], [60, true, 500], [64, true, 510], [67, true, 520], SETTLE], C, true);
  assert.deepEqual(vs[4].extra, { spread: 20, first: 'RH' });

  const RH = [[60, true], [64, true], [67, true]];
  const rule = 'Left hand plays the root (C), alone or with its fifth or octave';
  // left hand (below the split) → the verdict once the chord is gathered
  const leftHands = [
    [[48], 'ok'], // root
    [[48, 36], 'ok'], // root and octave
    [[48, 55], 'ok'], // root and fifth
    [[36, 43, 48], 'ok'], // root, fifth and octave
    [[55, 48], 'ok'], // the fifth first, its root a few ms later
    [[55], { fail: 55, message: `${rule} — G needs C below it.` }], // the fifth alone
    [[43, 48], { fail: 43, message: `${rule} — G needs C below it.` }], // the fifth under the root
  ];
  for (const [left, want] of leftHands) {
    const v = play([...left.map((n) => [n, true]), ...RH, SETTLE], C, true).at(-1);
    if (want === 'ok') assert.equal(kinds([v])[0], 'ok', left.join(' '));
    else assert.deepEqual(v, want, left.join(' '));
  }
  // anything else in the left hand is named at once
  assert.deepEqual(play([[52, true]], C, true)[0], { fail: 52, message: `${rule} — E belongs to the right hand.` });
  assert.deepEqual(play([[48, true], [52, true]], C, true)[1].fail, 52);
  assert.deepEqual(play([[50, true]], C, true)[0],
    { fail: 50, message: 'D isn\'t the root of C. Notes below middle C count as left hand.' });
  assert.equal(play([[65, true]], C, true)[0].message, 'F isn\'t in C.');
  // the right hand alone is not enough; the root is needed in the right hand too
  assert.deepEqual(kinds(play([...RH, SETTLE], C, true)), ['wait', 'wait', 'wait', 'wait']);
  assert.deepEqual(kinds(play([[48, true], [64, true], [67, true], [55, true], SETTLE], C, true)),
    ['wait', 'wait', 'wait', 'wait', 'wait']);

  // another split moves the hands' border; an empty split means middle C
  assert.equal(kinds(play([[43, true], [52, true], [55, true], [60, true]], itemOf('hands', 'h2', 'hands:C:5:3'), true, { split: 48 }))[1], 'fail');
  assert.deepEqual(kinds(play([[36, true], [52, true], [55, true], [60, true], SETTLE], C, true, { split: 48 })),
    ['wait', 'wait', 'wait', 'gather', 'ok']);
  assert.equal(play([[52, true]], C, true, { split: '' })[0].fail, 52);

  // names over the chord's root: the F chord in F names B flat
  const F = itemOf('hands', 'h4', 'hands:F:1:3');
  assert.equal(play([[46, true]], F, true)[0].message, 'B♭ isn\'t the root of F. Notes below middle C count as left hand.');
});

test('applyVerdict reports to the flow', () => {
  const calls = [];
  const flow = {
    fail: (...a) => calls.push(['fail', ...a]),
    succeed: (...a) => calls.push(['succeed', ...a]),
    setFeedback: (...a) => calls.push(['setFeedback', ...a]),
    gather: (...a) => calls.push(['gather', ...a]),
  };
  const settle = () => ({ wait: true });
  withS({ okKeys: new Set() }, () => {
    applyVerdict({ wait: true }, flow);
    applyVerdict({ gather: 50, settle }, flow);
    applyVerdict({ fail: 0, message: 'm' }, flow);
    applyVerdict({ hint: 'h' }, flow);
    assert.equal(S.okKeys.size, 0);
    applyVerdict({ ok: true, okKeys: [60] }, flow);
    assert.deepEqual([...S.okKeys], [60]);
    applyVerdict({ ok: true, okKeys: [48, 60], extra: { spread: 5, first: 'LH' } }, flow);
    assert.deepEqual([...S.okKeys], [48, 60]);
  });
  assert.deepEqual(calls, [
    ['gather', 50, settle],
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
    assert.deepEqual(readStaffNotes(c4).slice(1), [{ midi: 64, key: 'C', clef: 'treble', state: 'bad', label: true, dx: WRONG_DX }]);
  });
  // released: it stays drawn until the next press, in its own column right of the target
  withS({ ...base, lastWrong: 64 }, () => {
    assert.deepEqual(readStaffNotes(c4).slice(1), [{ midi: 64, key: 'C', clef: 'treble', state: 'bad', label: true, dx: WRONG_DX }]);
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
  const plain = (list) => list.map(({ spelled, ...rest }) => ({ ...rest, name: spelled.name }));
  withS({ ...base, held: heldMap([[64], [61]]), badHeld: new Set([61]), hintShown: true }, () => {
    assert.deepEqual(plain(chordStaffNotes(C)), [
      { midi: 64, key: null, state: 'played', label: true, name: 'E4' },
      { midi: 61, key: null, state: 'bad', label: true, name: 'D♭4' },
      { midi: 60, key: null, state: 'hint', hollow: true, name: 'C4' },
      { midi: 67, key: null, state: 'hint', hollow: true, name: 'G4' },
    ]);
  });
  withS({ ...base, held: heldMap([[64], [61]]), badHeld: new Set([61]), hintShown: false }, () => {
    assert.deepEqual(plain(chordStaffNotes(C)), [
      { midi: 64, key: null, state: 'played', label: false, name: 'E4' },
      { midi: 61, key: null, state: 'bad', label: true, name: 'D♭4' },
    ]);
  });
  // spelled in thirds, drawn with every sign and no signature: Gm's third is B♭, a Roman numeral's notes are the key's
  const Gm = itemOf('chord', 'c1', 'chord:7:min');
  withS({ ...base, held: heldMap([[67], [70], [74]]), badHeld: new Set(), hintShown: false }, () => {
    assert.deepEqual(chordStaffNotes(Gm).map((n) => [n.spelled.name, n.spelled.show]), [['G4', null], ['B♭4', 'flat'], ['D5', null]]);
  });
  const V = itemOf('chord', 'c4', 'roman:G:5:3');
  withS({ ...base, held: heldMap([[62], [66], [69]]), badHeld: new Set(), hintShown: false }, () => {
    assert.deepEqual(chordStaffNotes(V).map((n) => [n.key, n.spelled.name, n.spelled.show]), [['G', 'D4', null], ['G', 'F♯4', null], ['G', 'A4', null]]);
  });
  withS({ ...base, held: heldMap([[60], [64], [67]]), badHeld: new Set(), okKeys: new Set([60, 64, 67]), hintShown: true }, () => {
    assert.deepEqual(chordStaffNotes(C).map((n) => n.state), ['ok', 'ok', 'ok']);
  });
});

test('Mirror view', () => {
  withS({ settings: STANDARD }, () => {
    assert.deepEqual(mirrorView([]), {
      notes: [], name: '', sub: 'Play anything — it is drawn on the staff and named', degrees: '', chars: 4,
      markup: '<div class="nameFit"><div class="huge"></div></div><div class="sub">Play anything — it is drawn on the staff and named</div>',
    });
    const v = mirrorView([72, 64, 67]);
    assert.equal(v.name, 'C/E');
    assert.equal(v.sub, 'E4 · G4 · C5');
    assert.equal(v.degrees, '3 · 5 · 1');
    assert.deepEqual(v.notes.map((n) => n.midi), [72, 64, 67]);
    const { spelled, ...entry } = v.notes[0];
    assert.deepEqual(entry, { midi: 72, key: 'C', state: 'played', label: true });
    assert.equal(spelled.name, 'C5');
    assert.equal(mirrorView([66]).name, 'F♯4');
    assert.equal(mirrorView([60, 72]).name, 'Octaves');
    assert.equal(mirrorView([60, 64]).name, 'Major 3rd');
    assert.equal(mirrorView([60, 61, 62]).name, '');
    assert.equal(mirrorView([60, 61, 62]).sub, 'C4 · C♯4 · D4', 'no chord: spelled in C');
    // a chord's notes are spelled from its root and drawn with that sign
    const eb = mirrorView([51, 39, 55, 58]);
    assert.deepEqual([eb.name, eb.sub, eb.degrees], ['E♭', 'E♭2 · E♭3 · G3 · B♭3', '1 · 1 · 3 · 5']);
    assert.deepEqual(eb.notes.map((n) => n.spelled.show), ['flat', 'flat', null, 'flat']);
    const sharp9 = mirrorView([48, 64, 70, 75]);
    assert.deepEqual([sharp9.name, sharp9.sub], ['C7♯9', 'C3 · E4 · B♭4 · D♯5']);
    assert.deepEqual(sharp9.notes.map((n) => n.spelled.show), [null, null, 'flat', 'sharp']);
    assert.match(mirrorView([47, 62, 65, 67]).markup, /^<div class="nameFit"><div class="huge">G7\/B<\/div><\/div>/);
    assert.deepEqual([mirrorView([47, 62, 65, 67]).chars, mirrorView([48, 52, 55, 59]).chars], [4, 5]);
    assert.deepEqual([mirrorView([48, 52, 59, 62, 65]).name, mirrorView([48, 52, 59, 62, 65]).sub], ['', 'C3 · E3 · B3 · D4 · F4'],
      'a name that assumes too much is none');
  });
  withS({ settings: { ...STANDARD, octaveNaming: 'ableton' } }, () => {
    assert.equal(mirrorView([60]).name, 'C3');
    assert.equal(mirrorView([60, 64, 67]).sub, 'C3 · E3 · G3');
  });
});

test('the mode table', () => {
  assert.deepEqual(Object.keys(MODES), ['read', 'chord', 'hands', 'mirror']);
  for (const m of Object.values(MODES)) assert.deepEqual(Object.keys(m), ['render', 'staffNotes', 'hint', 'onNote']);
  assert.deepEqual(MODES.mirror.staffNotes({}), []);
  assert.equal(MODES.chord.staffNotes, MODES.hands.staffNotes);
});

import test from 'node:test';
import assert from 'node:assert/strict';
import { S } from '../../src/core/state.js';
import {
  yFor, KS_POS, G, GU, LETTER_COLOURS, STATE_COLOUR, noteColour, noteRing, accGlyph, ledger, notehead,
  staffLayout, staffSvg, drawStaff, ledgerSteps, SECOND_SHIFT,
} from '../../src/views/staff.js';
import { spellChord } from '../../src/core/theory.js';

function withSettings(over, fn) {
  const saved = { ...S.settings };
  const font = S.useBravura;
  Object.assign(S.settings, over);
  try { return fn(); } finally {
    Object.assign(S.settings, saved);
    S.useBravura = font;
  }
}

const only = (layout, clef = 'treble') => layout.groups.find((g) => g.clef === clef);
const count = (svg, re) => (svg.match(re) || []).length;

test('yFor places steps on both staves', () => {
  const cases = [[30, 'treble', 110], [28, 'treble', 120], [38, 'treble', 70], [32, 'treble', 100],
    [18, 'bass', 230], [28, 'bass', 180], [26, 'bass', 190], [24, 'bass', 200]];
  for (const [step, clef, y] of cases) assert.equal(yFor(step, clef), y, `${step} ${clef}`);
});

test('key-signature positions land on the expected lines and spaces', () => {
  const ys = {
    treble: { sharp: [70, 85, 65, 80, 95, 75, 90], flat: [90, 75, 95, 80, 100, 85, 105] },
    bass: { sharp: [200, 215, 195, 210, 225, 205, 220], flat: [220, 205, 225, 210, 230, 215, 235] },
  };
  for (const clef of ['treble', 'bass']) {
    for (const kind of ['sharp', 'flat']) {
      assert.deepEqual(KS_POS[clef][kind].map((s) => yFor(s, clef)), ys[clef][kind], `${clef} ${kind}`);
    }
  }
});

test('worked example: F♯4 in C with and without the music font', () => {
  withSettings({ colourNotes: false, staffLetters: false }, () => {
    S.useBravura = true;
    const L = staffLayout('C', [{ midi: 66, clef: 'treble', state: 'target' }]);
    assert.equal(L.noteX, 200);
    const n = only(L).notes[0];
    assert.deepEqual({ step: n.step, x: n.x, y: n.y, colour: n.colour, ring: n.ring }, { step: 31, x: 200, y: 105, colour: '#ffffff', ring: null });
    assert.deepEqual(only(L).ledgers, []);
    // the sign's right edge 2.5 left of the head's ink
    assert.deepEqual([n.acc.kind, Math.round(n.acc.x * 10) / 10, n.acc.y], ['sharp', 180.9, 105]);
    assert.ok(Math.abs(n.acc.x + 10 + 2.5 - n.box[0]) < 1e-9);
    const svg = staffSvg('C', [{ midi: 66, clef: 'treble', state: 'target' }]);
    assert.ok(svg.includes(`<text class="bravura" x="180.9" y="105" font-size="40" fill="#ffffff">${G.sharp}</text>`));
    assert.ok(svg.includes('<ellipse cx="200" cy="105" rx="6.8" ry="4.8" transform="rotate(-18 200 105)" fill="#ffffff"/>'));
    assert.equal(count(svg, /<line /g), 11); // ten staff lines and the system line, no ledger
    S.useBravura = false;
    const plain = staffSvg('C', [{ midi: 66, clef: 'treble', state: 'target' }]);
    assert.ok(plain.includes(`x="178.9" y="112" font-size="22"`));
    assert.ok(plain.includes(`>${GU.sharp}</text>`));
  });
});

test('ledger lines per note and staff', () => {
  const cases = [
    // midi, clef given, staff drawn on, ledger ys
    [60, undefined, 'treble', [120]],
    [60, 'bass', 'bass', [180]],
    [59, undefined, 'bass', []],
    [81, 'treble', 'treble', [60]],
    [84, 'treble', 'treble', [60, 50]],
    [57, 'treble', 'treble', [120, 130]],
    [64, undefined, 'treble', []],
    [40, undefined, 'bass', [240]],
    [43, undefined, 'bass', []],
  ];
  for (const [midi, clef, staff, ys] of cases) {
    const g = only(staffLayout('C', [{ midi, clef }]), staff);
    assert.ok(g, `${midi} on the ${staff} staff`);
    assert.deepEqual(g.ledgers.map((l) => l.y), ys, `${midi} ${clef}`);
    assert.ok(g.ledgers.every((l) => l.x1 === 188 && l.x2 === 212));
  }
  assert.deepEqual(ledgerSteps(26, 'treble'), [28, 26]);
  assert.deepEqual(ledgerSteps(29, 'bass'), [28]);
  // notes sharing a ledger line draw it once
  assert.deepEqual(only(staffLayout('C', [{ midi: 57, clef: 'treble' }, { midi: 59, clef: 'treble' }])).ledgers.map((l) => l.y),
    [120, 130]);
  // a ledger line reaches under a head moved right for a second
  const second = only(staffLayout('C', [{ midi: 57, clef: 'treble' }, { midi: 55, clef: 'treble' }]));
  assert.deepEqual(second.ledgers.map((l) => [l.y, l.x1, l.x2]), [[120, 188, 224], [130, 188, 224]]);
  // and only under the heads on or beyond it
  const apart = only(staffLayout('C', [{ midi: 55, clef: 'treble' }, { midi: 57, clef: 'treble' }, { midi: 53, clef: 'treble' }]));
  assert.deepEqual(apart.ledgers.map((l) => [l.y, l.x1, l.x2]), [[120, 188, 224], [130, 188, 224], [140, 188, 212]]);
});

test('seconds: the upper note of a second moves right unless the note below moved', () => {
  const xs = (midis) => only(staffLayout('C', midis.map((midi) => ({ midi })))).notes.map((n) => n.x - 200);
  assert.deepEqual(xs([64, 60, 62]), [0, SECOND_SHIFT, 0]);
  assert.deepEqual(xs([60, 62, 64, 65]), [0, SECOND_SHIFT, 0, SECOND_SHIFT]);
  assert.deepEqual(xs([60, 64, 67]), [0, 0, 0]);
  // C4 and C♯4 share a step: they part like a second
  assert.deepEqual(xs([60, 61]), [0, SECOND_SHIFT]);
});

test('accidentals stand in the score\'s columns, left of every head and ledger line of the chord', () => {
  // C♯5, A♯4, F♯4 held in C: zig-zag from the outer signs, the middle one furthest out
  const g = only(staffLayout('C', [{ midi: 73 }, { midi: 70 }, { midi: 66 }]));
  const at = Object.fromEntries(g.notes.map((n) => [n.step, Math.round(n.acc.x * 10) / 10]));
  assert.ok(at[35] > at[31] && at[31] > at[33], JSON.stringify(at));
  // a cluster with signs: no sign touches a head, a ledger line or another sign
  const chords = [[60, 61, 63, 66], [57, 58, 61, 63], [69, 70, 73, 75, 78], [61, 63, 66, 68, 70]];
  for (const midis of chords) {
    for (const clef of ['treble', 'bass']) {
      const grp = only(staffLayout('C', midis.map((midi) => ({ midi, clef }))), clef);
      const heads = grp.notes.map((n) => n.box);
      const inkLeft = Math.min(...heads.map((b) => b[0]), ...grp.ledgers.map((l) => l.x1));
      const signs = grp.notes.filter((n) => n.acc).map((n) => n.acc.box);
      assert.ok(signs.length >= 2, `${midis} has signs`);
      for (const b of signs) assert.ok(b[2] <= inkLeft - 2.5 + 1e-9, `${midis} ${clef}: sign ${b} left of ${inkLeft}`);
      for (let i = 0; i < signs.length; i++) {
        for (let j = i + 1; j < signs.length; j++) {
          const [p, q] = [signs[i], signs[j]];
          assert.ok(p[2] <= q[0] || q[2] <= p[0] || p[3] <= q[1] || q[3] <= p[1], `${midis} ${clef}: signs ${p} and ${q} apart`);
        }
      }
      // and never far off: the nearest sign column starts at the chord's ink
      assert.ok(Math.max(...signs.map((b) => b[2])) > inkLeft - 3, `${midis} ${clef}: the first column at the heads`);
    }
  }
});

test('a chord\'s own spelling draws its letters and signs: B♭dim7 with its double flat, no key signature', () => {
  S.useBravura = true;
  const notes = spellChord('Bb', 'dim7', [70, 73, 76, 79]).map((sp) => ({ midi: sp.midi, spelled: sp, label: true }));
  const L = staffLayout(null, notes);
  assert.equal(L.keySig.length, 0);
  const g = only(L);
  assert.deepEqual(g.notes.map((n) => [n.step, n.acc && n.acc.kind, n.name]),
    [[34, 'flat', 'B♭4'], [36, 'flat', 'D♭5'], [38, 'flat', 'F♭5'], [40, 'doubleFlat', 'A♭♭5']]);
  const svg = staffSvg(null, notes);
  assert.ok(svg.includes(`>${G.doubleFlat}</text>`));
  assert.ok(svg.includes('>A♭♭5</text>'));
});

test('names of close notes stand clear of one another: thirds in one column, a second in the next', () => {
  withSettings({ staffLetters: false }, () => {
    const g = only(staffLayout('C', [60, 64, 67, 71, 62].map((midi) => ({ midi, label: true }))));
    const byName = Object.fromEntries(g.notes.map((n) => [n.name, n.nameAt]));
    assert.equal(byName.C4.x, byName.E4.x);
    assert.equal(byName.E4.x, byName.G4.x);
    assert.ok(byName.D4.x > byName.C4.box[2], 'D4 right of C4');
    const boxes = g.notes.map((n) => n.nameAt.box);
    for (let i = 0; i < boxes.length; i++) {
      for (let j = i + 1; j < boxes.length; j++) {
        const [p, q] = [boxes[i], boxes[j]];
        assert.ok(p[2] <= q[0] || q[2] <= p[0] || p[3] <= q[1] || q[3] <= p[1], `${g.notes[i].name} and ${g.notes[j].name}`);
      }
    }
  });
});

test('a column stands clear right of the one before, however wide that one\'s names are', () => {
  withSettings({ staffLetters: false }, () => {
    const L = staffLayout('C', [{ midi: 66, label: true }, { midi: 68, label: true, dx: 31, state: 'bad' }]);
    const [target, wrong] = L.groups;
    const right = Math.max(...target.notes.map((n) => n.nameAt.box[2]));
    assert.ok(Math.min(...wrong.notes.map((n) => n.acc.box[0])) >= right + 6 - 1e-9, 'the wrong note\'s sign clear of the target\'s name');
  });
});

test('preview groups are dimmed; mixed groups keep full ledger lines', () => {
  const dim = only(staffLayout('C', [{ midi: 81, clef: 'treble', state: 'preview' }]));
  assert.equal(dim.dim, true);
  assert.equal(dim.notes[0].opacity, 0.55);
  const svg = staffSvg('C', [{ midi: 81, clef: 'treble', state: 'preview' }]);
  assert.ok(svg.includes('<line x1="188" y1="60" x2="212" y2="60" stroke="#c9cdd8" stroke-width="1.3" opacity="0.5"/>'));
  assert.equal(count(svg, /opacity="0.55"/g), 2); // the head's two ellipses
  const mixed = only(staffLayout('C', [{ midi: 81, clef: 'treble', state: 'preview' }, { midi: 64 }]));
  assert.equal(mixed.dim, false);
  assert.ok(!staffSvg('C', [{ midi: 81, state: 'preview' }, { midi: 64 }]).includes('opacity="0.5"/>'));
});

test('note colours and rings with letter colours off and on', () => {
  const states = ['target', 'played', 'ok', 'bad', 'hint', 'preview'];
  withSettings({ colourNotes: false }, () => {
    for (const s of states) {
      assert.equal(noteColour(s, 'D'), STATE_COLOUR[s]);
      assert.equal(noteRing(s), null);
    }
  });
  withSettings({ colourNotes: true }, () => {
    const rings = { target: null, played: 'var(--accent)', ok: 'var(--ok)', bad: 'var(--bad)', hint: null, preview: null };
    for (const s of states) {
      assert.equal(noteColour(s, 'D'), LETTER_COLOURS.D);
      assert.equal(noteRing(s), rings[s], s);
    }
    const g = only(staffLayout('C', [{ midi: 64, state: 'ok' }, { midi: 67, state: 'bad' }]));
    assert.deepEqual(g.notes.map((n) => [n.colour, n.ring]), [[LETTER_COLOURS.E, 'var(--ok)'], [LETTER_COLOURS.G, 'var(--bad)']]);
    assert.ok(staffSvg('C', [{ midi: 64, state: 'ok' }]).includes('rx="10.5" ry="8" transform="rotate(-18 200 110)" fill="none" stroke="var(--ok)" stroke-width="2.2"'));
  });
});

test('noteheads: filled with a hole, hollow dashed without hole or ring', () => {
  const filled = notehead(100, 50, '#fff', false, 'var(--ok)', 0.55);
  assert.equal(count(filled, /<ellipse/g), 3);
  assert.equal(count(filled, /opacity="0.55"/g), 2); // the ring stays fully opaque
  assert.ok(filled.includes('rx="3.6" ry="2.1" transform="rotate(-62 100 50)" fill="var(--panel)"'));
  const hollow = notehead(100, 50, 'var(--hint)', true, 'var(--ok)');
  assert.equal(hollow, '<ellipse cx="100" cy="50" rx="6.6" ry="4.6" transform="rotate(-18 100 50)" fill="none" stroke="var(--hint)" stroke-width="2" stroke-dasharray="3 2"/>');
  withSettings({ colourNotes: true }, () => {
    const svg = staffSvg('C', [{ midi: 64, state: 'hint', hollow: true }]);
    assert.equal(count(svg, /<ellipse/g), 1);
  });
  assert.equal(ledger(50, 120, false), '<line x1="38" y1="120" x2="62" y2="120" stroke="#c9cdd8" stroke-width="1.3"/>');
  S.useBravura = false;
  assert.ok(!accGlyph('flat', 10, 10, '#fff').includes('opacity'));
  assert.ok(accGlyph('flat', 10, 10, '#fff', 0.55).includes('opacity="0.55"'));
});

test('key signatures, the empty staff and the first note column', () => {
  S.useBravura = true;
  const empty = staffSvg('C', []);
  assert.equal(count(empty, /<line /g), 11);
  assert.equal(count(empty, /<path /g), 1);
  assert.equal(count(empty, /<text /g), 2); // the clefs
  assert.equal(count(empty, /<ellipse/g), 0);
  assert.ok(empty.includes(`x="30" y="100" font-size="40" fill="#e8eaf0">${G.trebleClef}`));
  assert.ok(empty.includes(`x="30" y="200" font-size="40" fill="#e8eaf0">${G.bassClef}`));
  const fs = staffLayout('F#', [{ midi: 66 }]);
  assert.equal(fs.keySig.length, 12);
  assert.deepEqual([Math.min(...fs.keySig.map((a) => a.x)), Math.max(...fs.keySig.map((a) => a.x))], [62, 107]);
  assert.equal(fs.noteX, 200);
  assert.equal(only(fs).notes[0].acc, null); // F♯ belongs to the key
  const bb = staffLayout('Bb', []);
  assert.deepEqual(bb.keySig.map((a) => [a.kind, a.y]), [['flat', 90], ['flat', 220], ['flat', 75], ['flat', 205]]);
  assert.equal(staffLayout('H', []).keySig.length, 0);
  S.useBravura = false;
  const plain = staffSvg('C', []);
  assert.ok(plain.includes(`x="26" y="126" font-size="84"`) && plain.includes(`x="30" y="214" font-size="52"`));
});

test('columns, names and drawing order', () => {
  withSettings({ staffLetters: false }, () => {
    const L = staffLayout('G', [
      { midi: 72, dx: 62, state: 'preview' },
      { midi: 65, label: true, state: 'bad' },
      { midi: 48 },
      { midi: 67, dx: 124, state: 'preview' },
    ]);
    assert.deepEqual(L.groups.map((g) => [g.x, g.clef]), [[200, 'treble'], [200, 'bass'], [262, 'treble'], [324, 'treble']]);
    const f = L.groups[0].notes[0];
    assert.deepEqual([f.name, f.acc.kind], ['F4', 'natural']);
    assert.equal(L.groups[1].notes[0].name, null);
    const svg = staffSvg('C', [{ midi: 61, label: true, state: 'played' }]);
    assert.ok(svg.includes('<text class="note-name" x="215" y="124" fill="var(--accent)" opacity="1">C♯4</text>'));
  });
  withSettings({ staffLetters: true }, () => {
    const n = only(staffLayout('F', [{ midi: 70, state: 'preview' }])).notes[0];
    assert.deepEqual([n.name, n.opacity], ['B♭', 0.55]);
    // a preference spells a note outside the key
    assert.equal(only(staffLayout('C', [{ midi: 70, prefer: 'flat' }])).notes[0].name, 'B♭');
    assert.equal(only(staffLayout('C', [{ midi: 70, key: 'F' }])).notes[0].acc, null);
  });
});

test('drawStaff without a page returns the markup', () => {
  assert.equal(drawStaff('C', [{ midi: 60 }]), staffSvg('C', [{ midi: 60 }]));
  assert.doesNotThrow(() => drawStaff('C', [{ midi: 'x' }, null, { midi: 60.5 }]));
});

// Chords spelled as musicians spell them, in the drills as drawn in Chromium:
// the answer line and the staff's names of the first items of every chord
// level, no key signature over a chord type and the key's over a Roman numeral,
// and the drill staff's names and columns clear of one another (Read's wrong
// note beside its target, close voicings in Chords).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSession, screenshot } from './harness.js';
import { open, start, seed, on, off, show, text, QUIET } from './drill-kit.js';

let t;
before(async () => { t = await startSession(); });
after(async () => { await t.close(); });

const noErrors = (page) => assert.deepEqual(page.errors.filter((e) => !/Failed to load resource/.test(String(e))).map(String), []);

// Per chord level: its first items and a few further ones, with the answer line a musician writes.
const LEVEL_ANSWERS = {
  c1: [['chord:0:maj', 'C = C E G'], ['chord:0:min', 'Cm = C E♭ G'], ['chord:2:maj', 'D = D F♯ A'], ['chord:2:min', 'Dm = D F A'], ['chord:7:min', 'Gm = G B♭ D']],
  c2: [['chord:0:maj', 'C = C E G'], ['chord:0:min', 'Cm = C E♭ G'], ['chord:1:maj', 'D♭ = D♭ F A♭'], ['chord:1:min', 'C♯m = C♯ E G♯'], ['chord:8:min', 'G♯m = G♯ B D♯']],
  c3: [['chord:0:maj', 'C = C E G'], ['chord:0:min', 'Cm = C E♭ G'], ['chord:0:dim', 'Cdim = C E♭ G♭'], ['chord:0:aug', 'Caug = C E G♯'], ['chord:2:dim', 'Ddim = D F A♭'], ['chord:9:aug', 'Aaug = A C♯ E♯']],
  c4: [['roman:C:1:3', 'C = C E G'], ['roman:C:2:3', 'Dm = D F A'], ['roman:C:3:3', 'Em = E G B'], ['roman:C:4:3', 'F = F A C'], ['roman:F:3:3', 'Am = A C E'], ['roman:G:7:3', 'F♯dim = F♯ A C']],
  c5: [['chord:0:maj7', 'Cmaj7 = C E G B'], ['chord:0:7', 'C7 = C E G B♭'], ['chord:0:m7', 'Cm7 = C E♭ G B♭'], ['chord:0:m7b5', 'Cm7♭5 = C E♭ G♭ B♭'], ['chord:7:m7b5', 'Gm7♭5 = G B♭ D♭ F'], ['chord:3:7', 'E♭7 = E♭ G B♭ D♭']],
  c6: [['roman:C:1:7', 'Cmaj7 = C E G B'], ['roman:C:2:7', 'Dm7 = D F A C'], ['roman:C:3:7', 'Em7 = E G B D'], ['roman:C:4:7', 'Fmaj7 = F A C E'], ['roman:F:4:7', 'B♭maj7 = B♭ D F A']],
  c7: [['roman:C:1:3', 'C = C E G'], ['roman:C:2:3', 'Dm = D F A'], ['roman:C:3:3', 'Em = E G B'], ['roman:C:4:3', 'F = F A C'], ['roman:Gb:4:3', 'C♭ = C♭ E♭ G♭'], ['roman:F#:7:3', 'E♯dim = E♯ G♯ B']],
};

/** The drill staff as drawn: key-signature signs, note names, and the boxes of heads and names. */
function staffNow(page) {
  return page.evaluate(() => {
    const svg = document.getElementById('staff');
    const box = (el) => { const b = el.getBBox(); return [b.x, b.y, b.x + b.width, b.y + b.height]; };
    // a name's ink, from the font's own measures (its box in the drawing is the whole line's)
    const g = document.createElement('canvas').getContext('2d');
    const inkBox = (el) => {
      const cs = getComputedStyle(el);
      g.font = `${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
      const m = g.measureText(el.textContent);
      const x = Number(el.getAttribute('x'));
      const y = Number(el.getAttribute('y'));
      return [x - m.actualBoundingBoxLeft, y - m.actualBoundingBoxAscent, x + m.actualBoundingBoxRight, y + m.actualBoundingBoxDescent];
    };
    return {
      // the clefs and the key signature are drawn in ink; the notes' signs in their notes' colours
      inkGlyphs: [...svg.querySelectorAll('text.bravura')].filter((el) => el.getAttribute('fill') === '#e8eaf0').length,
      noteSigns: [...svg.querySelectorAll('text.bravura')].filter((el) => el.getAttribute('fill') !== '#e8eaf0').map((el) => el.textContent),
      names: [...svg.querySelectorAll('text.note-name')].map((el) => ({ t: el.textContent, box: inkBox(el) })),
      heads: [...svg.querySelectorAll('ellipse[rx="6.8"]')].map((el) => ({ x: Number(el.getAttribute('cx')), y: Number(el.getAttribute('cy')), box: box(el) })),
    };
  });
}

const overlap = (p, q) => p[0] < q[2] && q[0] < p[2] && p[1] < q[3] && q[1] < p[3];

function assertNamesClear(staff, what) {
  const { names, heads } = staff;
  for (let i = 0; i < names.length; i++) {
    for (let j = i + 1; j < names.length; j++) assert.ok(!overlap(names[i].box, names[j].box), `${what}: ${names[i].t} and ${names[j].t} overlap`);
    for (const h of heads) assert.ok(!overlap(names[i].box, h.box), `${what}: ${names[i].t} on a head`);
  }
}

test('Chords: the first items of every chord level are spelled in thirds, on the staff too', async () => {
  for (const [levelId, answers] of Object.entries(LEVEL_ANSWERS)) {
    const page = await open(t, { storage: seed({ settings: QUIET, mode: 'chord', levels: { chord: levelId } }) });
    await start(page);
    const first = await page.evaluate(() => S.items.slice(0, 4).map((it) => it.id));
    assert.deepEqual(first, answers.slice(0, 4).map((a) => a[0]), `${levelId}: its first items`);
    for (const [id, answer] of answers) {
      await show(page, id);
      await page.click('#btnHint');
      assert.equal(await text(page, '#prompt .answer'), answer, `${levelId} ${id}`);
      // played as the hint shows it, every note is named on the staff as the answer spells it
      const keys = await page.evaluate(() => [...S.hintKeys]);
      for (const n of keys) await on(page, n);
      const staff = await staffNow(page);
      const letters = answer.split(' = ')[1].split(' ');
      assert.deepEqual(staff.names.map((n) => n.t.replace(/-?\d+$/, '')).sort(), [...letters].sort(), `${levelId} ${id}: names on the staff`);
      const item = await page.evaluate(() => ({ key: S.item.key }));
      // a chord type over a root is in no key; a Roman numeral is in its key's signature
      const sig = item.key ? { C: 0, G: 1, F: 1, D: 2, Gb: 6, 'F#': 6 }[item.key] : 0;
      assert.equal(staff.inkGlyphs, 2 + 2 * sig, `${levelId} ${id}: clefs and key signature`);
      const signs = letters.filter((l) => l.length > 1).length;
      if (!item.key) assert.equal(staff.noteSigns.length, signs, `${levelId} ${id}: every accidental written`);
      else assert.equal(staff.noteSigns.length, 0, `${levelId} ${id}: the key's notes need no sign`);
      assertNamesClear(staff, `${levelId} ${id}`);
      if (id === 'chord:7:min') await screenshot(page, 'spelling-gm');
      if (id === 'chord:9:aug') await screenshot(page, 'spelling-aaug');
      if (id === 'roman:F#:7:3') await screenshot(page, 'spelling-e-sharp-dim');
      for (const n of keys) await off(page, n);
      await page.waitForFunction(() => !S.awaitingRelease);
    }
    noErrors(page);
  }
});

test('Chords: a wrong note is named as the chord spells it, and a close voicing\'s names stay clear', async () => {
  const page = await open(t, { storage: seed({ settings: { ...QUIET, staffLetters: true }, mode: 'chord', levels: { chord: 'c5' } }) });
  await start(page);
  await show(page, 'chord:0:7');
  await page.click('#btnHint');
  // a wrong D♭ a second above the root, then C7 in close position
  await on(page, 61);
  assert.equal(await text(page, '#feedback'), "D♭ isn't in C7.");
  for (const n of [60, 64, 67, 70]) await on(page, n);
  const staff = await staffNow(page);
  assert.deepEqual(staff.names.map((n) => n.t), ['C4', 'D♭4', 'E4', 'G4', 'B♭4']);
  assertNamesClear(staff, 'C7 with D♭');
  await screenshot(page, 'spelling-c7-wrong-second');
  noErrors(page);
});

test('Read: a wrong note held stands beside the target, in its own column, its name clear of the target\'s', async () => {
  const page = await open(t, { storage: seed({ settings: { ...QUIET, preview: 3 }, mode: 'read', levels: { read: 'r5' } }) });
  await start(page);
  await show(page, 'read:G:66:treble');
  await page.click('#btnHint');
  // F♮ on F♯'s own line, and G♯ a step above it
  await on(page, 65);
  await on(page, 68);
  assert.match(await text(page, '#feedback'), /^G♯4 — one step too high\. Asked for F♯4\./);
  const staff = await staffNow(page);
  assert.deepEqual(staff.names.map((n) => n.t), ['F♯4', 'F4', 'G♯4']);
  const target = staff.heads.find((h) => h.y === 105);
  const wrong = staff.heads.filter((h) => h !== target && h.x < target.x + 120);
  assert.equal(wrong.length, 2, 'two wrong notes drawn');
  const targetName = staff.names[0].box;
  for (const h of wrong) assert.ok(h.box[0] > targetName[2], `a wrong head at ${h.x} right of the target's name`);
  assertNamesClear(staff, 'Read with wrong notes');
  await screenshot(page, 'spelling-read-wrong-held');
  noErrors(page);
});

// The score of a piece: written notation laid out and engraved as the sheet shows it.
import test from 'node:test';
import assert from 'node:assert/strict';
import { geometryFor, layoutSong, placeOf, passesAt, cancelCount, timeWidth, SM } from '../../src/score/scoreLayout.js';
import { readMusicXml } from '../../src/pieces/musicxml.js';
import { songFromPiece } from '../../src/pieces/pieceSong.js';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { FIXTURES, score, note, backup } from './piece-kit.js';
import { pageMarks } from '../../src/score/scoreMarks.js';
import { pageSvg } from '../../src/score/scoreSvg.js';
import { clefBottom, signatureOf, meterGroups } from '../../src/score/scoreNotation.js';
import { beatGroups, writtenValue } from '../../src/score/scoreValues.js';
import { pieceSong } from './score-piece.js';
import { PIECE_CASES } from '../fixtures/piece-engraving.js';
import { collisions, describe } from './collisions.js';

const FULL = { view: 'full', fingering: true };
const GEOM = geometryFor(900, 560, 3);
const lay = (desc, geom = GEOM, opts = FULL) => layoutSong(pieceSong(desc), geom, opts);
const marksOf = (comp, first = 0, geom = GEOM, opts = FULL) => pageMarks(layoutSong(comp, geom, opts), comp, first, opts);
const notesOf = (bl, staff) => bl.staves[staff].filter((p) => !p.rest);

test('two voices on a staff: the first stems up, the second down; a voice alone chooses by its notes', () => {
  const l = lay({ bars: [
    { rh: ['E5q F5q G5h', 'C5h A4h'], lh: ['C3w'] },
    { rh: ['E5q F5q G5h'], lh: ['C3w'] },
  ] });
  const stems = (bl) => notesOf(bl, 'treble').map((p) => `${p.voice}${p.stem}`).join(' ');
  assert.equal(stems(l.bars[0]), '1up 2down 1up 1up 2down');
  assert.equal(stems(l.bars[1]), '1down 1down 1down', 'alone, notes above the middle line stem down');
});

test('voices that meet: a second puts the first voice a head to the right, a unison of one value shares its head', () => {
  const table = [
    // voice 1, voice 2, shift of voice 1, voice 2's head shared
    ['D5q', 'C5q', 11.8, false],
    ['C5q', 'C5q', 0, true],
    ['C5q', 'C5h', 11.8, false],
    ['E5q', 'C5q', 0, false],
    ['C5q', 'E5q', 11.8, false],
  ];
  for (const [v1, v2, shift, shared] of table) {
    const bl = lay({ bars: [{ rh: [`${v1} rq rh`, `${v2} rq rh`], lh: ['C3w'] }] }).bars[0];
    const [up, down] = notesOf(bl, 'treble');
    assert.equal(Math.round(up.shift * 10) / 10, shift, `${v1} over ${v2}: shift`);
    assert.equal(down.sharedHead, shared, `${v1} over ${v2}: shared head`);
  }
  // apart, their signs still share one set of columns: a third apart, two sharps stand side by side
  const comp = pieceSong({ bars: [{ rh: ['F#5q rq rh', 'D#5q rq rh'], lh: ['C3w'] }] });
  const [up, down] = notesOf(layoutSong(comp, GEOM, FULL).bars[0], 'treble');
  assert.equal(up.shift, 0);
  assert.ok(Math.abs(up.accX[0] - down.accX[0]) >= 10, `the two sharps in two columns (${up.accX[0]}, ${down.accX[0]})`);
  assert.deepEqual(collisions(marksOf(comp)).map(describe), []);
});

test('rests of two voices: the first voice\'s above, the second\'s below the other\'s notes; alike rests show once', () => {
  const bl = lay({ bars: [{ rh: ['rq C5q rh', 'E4q rq rh'], lh: ['C3w'] }] }).bars[0];
  const rests = bl.staves.treble.filter((p) => p.rest);
  const at = (beat, voice) => rests.find((p) => p.beat === beat && p.voice === voice);
  assert.ok(at(0, 1).restDy < 0, 'voice 1 rest over the second voice\'s E4 moves up');
  assert.ok(at(1, 2).restDy > 0, 'voice 2 rest under the first voice\'s C5 moves down');
  assert.ok(at(2, 2).hidden && at(2, 1).restAlike && at(2, 1).restDy === 0, 'the half rests both voices write show once, in place');
  // a rest the file places stays where it is
  const comp = pieceSong({ bars: [{ rh: ['C5h rh', 'A4h rh'], lh: ['C3w'] }] });
  Object.assign(comp.events.treble.find((e) => e.rest && e.voice === 2), { restStep: 'E', restOctave: 4 });
  const placed = layoutSong(comp, GEOM, FULL).bars[0].staves.treble.find((p) => p.rest && p.voice === 2);
  assert.equal(placed.restDy, (34 - 30) * 5, 'the file\'s E4 is two spaces below the middle line');
});

test('written values give head, flag and dots; a value the event does not write is cut to show the beats', () => {
  const table = [
    ['whole', 0, 4, null, 0], ['half', 1, 2, null, 1], ['quarter', 2, 1, null, 2], ['eighth', 0, 1, 0.5, 0],
    ['16th', 0, 1, 0.25, 0], ['32nd', 0, 1, 0.125, 0], ['64th', 1, 1, 0.0625, 1], ['breve', 0, 4, null, 0],
  ];
  for (const [type, dots, base, flag, d] of table) assert.deepEqual(writtenValue({ type, dots }), { base, flag, dots: d }, type);
  assert.equal(writtenValue({ type: 'maxima' }), null);
  const comp = pieceSong({ bars: [{ rh: ['C5q'], lh: ['C3w'] }] });
  Object.assign(comp.events.treble[0], { dur: 2.5, beat: 0.5, type: null });
  const parts = layoutSong(comp, GEOM, FULL).bars[0].staves.treble.filter((p) => !p.rest).map((p) => `${p.beat}:${p.dur}${p.tieFrom ? '~' : ''}`);
  assert.deepEqual(parts, ['0.5:0.5~', '1:1~', '2:1'], 'tied values that show the beats');
});

test('meters count their beats: compound meters by the dotted quarter, eighth meters in twos and threes', () => {
  const table = [[[6, 8], 3, [0, 1.5]], [[9, 8], 4.5, [0, 1.5, 3]], [[12, 8], 6, [0, 1.5, 3, 4.5]], [[5, 8], 2.5, [0, 1.5]],
    [[2, 2], 4, [0, 2]], [[3, 4], 3, [0]], [[4, 4], 4, [0, 2]], [[3, 8], 1.5, [0]]];
  for (const [[beats, beatType], len, groups] of table) assert.deepEqual(meterGroups({ beats, beatType }, len, beatGroups), groups, `${beats}/${beatType}`);
  const eighths = lay({ time: [6, 8], bars: [{ rh: ['C5e D5e E5e F5e G5e A5e'], lh: ['C3q. C3q.'] }] }).bars[0];
  assert.deepEqual(notesOf(eighths, 'treble').map((p) => p.beam), [1, 1, 1, 2, 2, 2], '6/8 beams in threes');
});

test('accidentals by the bar as engravers set them: the key in force, a sign once a bar, naturals that cancel, courtesy after the bar line', () => {
  const table = [
    // fifths, treble bars, printed accidentals per note
    ['sharp once a bar, then its natural', 0, ['F#5q F#5q Fn5q F#5q'], [[1, null, 0, 1]]],
    ['courtesy natural after the bar line', 0, ['F#5w', 'F5w'], [[1], [0]]],
    ['the key\'s sharps print nothing, their naturals do', 2, ['F#5q C#5q Fn5q Cn5q'], [[null, null, 0, 0]]],
    ['courtesy sign back to the key', 2, ['Fn5w', 'F#5w'], [[0], [1]]],
    ['double signs and their return', 0, ['F##5q F#5q Dbb5q Db5q'], [[2, 1, -2, -1]]],
    ['a tied note does not repeat its sign; the next one does', 0, ['F#5h~ F#5h', 'rh F#5h'], [[1, null], [1]]],
    ['another octave is another note', 0, ['F#5q F4q F#4q F5q'], [[1, null, 1, 0]]],
    ['flats in force: B natural, then B flat again', -1, ['Bn4h Bb4h'], [[0, -1]]],
  ];
  for (const [name, fifths, bars, want] of table) {
    const l = lay({ fifths, bars: bars.map((rh) => ({ rh: [rh], lh: ['C3w'] })) });
    const got = l.bars.map((bl) => notesOf(bl, 'treble').map((p) => p.heads[0].acc));
    assert.deepEqual(got, want, name);
  }
  assert.deepEqual(signatureOf(-3), { B: -1, E: -1, A: -1 });
  assert.deepEqual(Object.keys(signatureOf(7)).length, 7);
});

test('ties go from note to note across bar lines; across a system break in two halves', () => {
  const comp = PIECE_CASES.ties.comp;
  const l = layoutSong(comp, GEOM, FULL);
  const g = notesOf(l.bars[0], 'treble')[2];
  assert.equal(g.tieNext, notesOf(l.bars[1], 'treble')[0], 'G5 ties on to the G5 after the bar line');
  const chord = notesOf(l.bars[1], 'treble')[2];
  assert.deepEqual(chord.tieHeads, [true, true], 'both notes of the chord tie');
  const marks = pageMarks(l, comp, 0, FULL);
  const ties = marks.filter((m) => m.c === 'tie');
  const sys0 = l.systems[0];
  const leaving = ties.filter((m) => m.row === 0 && m.box[2] > sys0.barsEnd);
  const arriving = ties.filter((m) => m.row === 1 && m.box[0] < l.bars[3].x0);
  assert.equal(leaving.length, 1, 'the tie over the break runs to the end of the first system');
  assert.equal(arriving.length, 1, 'and comes in at the start of the next');
  assert.equal(ties.length, 2 + 2 + 2 + 1 + 1, 'G5, the chord, the bass chord, the bass G2, and the two halves');
});

test('tuplets: the number on the stem side, a bracket where the notes are not beamed together or the file asks', () => {
  const marks = marksOf(PIECE_CASES.tuplets.comp, 0, geometryFor(...PIECE_CASES.tuplets.geom));
  const groups = new Map();
  for (const m of marks) if (m.c === 'tuplet' || m.c === 'tupletBracket') (groups.get(m.o) || groups.set(m.o, []).get(m.o)).push(m.c);
  const shape = [...groups.values()].map((list) => `${list.filter((c) => c === 'tuplet').length}${list.includes('tupletBracket') ? 'b' : ''}`);
  assert.deepEqual(shape, ['1', '1', '1b', '1', '1b', '1b'], 'beamed triplets, the quarter triplet bracketed, the sextuplet, the bracket asked for, the bass quarter triplet');
  const six = marks.find((m) => m.c === 'tuplet' && m.g === SM.tuplet[6]);
  assert.ok(six, 'a sextuplet shows 6');
});

test('grace notes are small, never marked with a hit, slashed for an acciaccatura; they widen the note they lead to', () => {
  const comp = PIECE_CASES.graces.comp;
  const l = layoutSong(comp, geometryFor(...PIECE_CASES.graces.geom), FULL);
  const marks = pageMarks(l, comp, 0, FULL);
  const graceHeads = marks.filter((m) => m.c === 'head' && /g\d$/.test(m.o));
  assert.equal(graceHeads.length, 7);
  assert.ok(graceHeads.every((m) => m.attrs['font-size'] === 26 && m.attrs['data-hit'] === undefined), 'small and unmarked');
  assert.equal(marks.filter((m) => m.c === 'slash').length, 3, 'the three acciaccaturas');
  const principal = notesOf(l.bars[0], 'treble')[0];
  assert.ok(principal.left < -20, 'the grace note stands left of its note');
  assert.ok(comp.hits.every((h) => !h.rhMidi.includes(74) || h.wbeat > 0), 'no hit for the grace D5');
});

test('clefs: a change moves the notes after it, stands small before them, and one at a bar line closes the bar before', () => {
  const table = [
    [{ sign: 'G', line: 2 }, 30], [{ sign: 'F', line: 4 }, 18], [{ sign: 'C', line: 3 }, 24], [{ sign: 'C', line: 4 }, 22],
    [{ sign: 'G', line: 2, octaveChange: -1 }, 23], [{ sign: 'X' }, 30],
  ];
  for (const [clef, bottom] of table) assert.equal(clefBottom(clef), bottom, JSON.stringify(clef));
  const comp = PIECE_CASES.changes.comp;
  const l = layoutSong(comp, GEOM, FULL);
  const bass = notesOf(l.bars[1], 'bass');
  assert.equal(bass[1].heads[0].step, 32 - 12, 'G4 under the treble clef sits on the bass staff\'s second line');
  const marks = pageMarks(l, comp, 0, FULL);
  const small = marks.filter((m) => m.c === 'clef' && m.attrs['font-size'] === 32);
  assert.equal(small.length, 2, 'the change inside bar 2 and the change back at bar 3');
  assert.ok(small[0].box[2] < bass[1].x + bass[1].left, 'before the note it changes');
  assert.ok(small[1].box[2] <= l.bars[1].x0 + l.bars[1].width && small[1].box[0] > bass[1].x, 'at the end of bar 2');
});

test('key and meter changes: naturals for the signs that go, the new signature after the bar line, a caution at a system\'s end', () => {
  const cancels = [[1, -3, 1], [3, 1, 2], [1, 3, 0], [-2, 0, 2], [0, 4, 0], [-4, -1, 3], [5, -5, 5]];
  for (const [from, to, n] of cancels) assert.equal(cancelCount(from, to), n, `${from} → ${to}`);
  const comp = PIECE_CASES.changes.comp;
  const l = layoutSong(comp, GEOM, FULL);
  const marks = pageMarks(l, comp, 0, FULL);
  const change = marks.filter((m) => m.o === 'change1');
  assert.equal(change.filter((m) => m.g === SM.natural).length, 2, 'the F sharp cancelled on both staves');
  assert.equal(change.filter((m) => m.g === SM.flat).length, 6, 'three flats on both staves');
  assert.ok(change.every((m) => m.box[0] > l.bars[1].x0), 'after the bar line');
  const caution = marks.filter((m) => m.o === 'caution');
  assert.equal(caution.length, 4, '6/8 on both staves after the first system\'s last bar line');
  assert.ok(caution.every((m) => m.box[0] > l.systems[0].barsEnd && m.box[2] <= l.systems[0].x1 + 1));
  const second = marks.filter((m) => m.row === 1 && m.o === 'time');
  assert.equal(second.length, 4, 'and 6/8 again in the next system\'s header');
});

test('a pickup bar has no number and its own length; repeat signs and volta brackets as written', () => {
  const comp = PIECE_CASES.repeats.comp;
  const l = layoutSong(comp, GEOM, FULL);
  assert.ok(l.bars[0].width < l.bars[1].width * 0.7, 'the pickup is shorter than a full bar');
  const marks = pageMarks(l, comp, 0, FULL);
  assert.deepEqual(marks.filter((m) => m.c === 'barNo').map((m) => m.t), [3], 'the second system opens with bar 3');
  assert.equal(marks.filter((m) => m.g === SM.repeatDot).length, 8, 'dots of the repeat\'s start and end on both staves');
  assert.deepEqual(marks.filter((m) => m.c === 'voltaText').map((m) => m.t), ['1.', '2.']);
  const hooks = marks.filter((m) => m.c === 'volta' && m.x1 === m.x2);
  assert.equal(hooks.length, 3, 'the first ending closed, the second open');
  const pickup = pieceSong({ bars: [{ implicit: true, rh: ['G4q'], lh: ['rq'] }, { rh: ['C5w'], lh: ['C3w'] }] });
  const alone = marksOf(pickup, 0, geometryFor(400, 560, 0));
  assert.deepEqual(alone.filter((m) => m.c === 'barNo').map((m) => m.t), [1], 'after a pickup on a system of its own the count starts at 1');
});

test('the cursor follows the order of playing: a played beat maps to its written bar, jumping back at a repeat', () => {
  const l = layoutSong(PIECE_CASES.repeats.comp, GEOM, FULL);
  const table = [
    // played beat, written bar, beats into it, play index
    [0, 0, 0, 0], [0.5, 0, 0.5, 0], [1, 1, 0, 1], [6.5, 2, 2.5, 2], [9.9, 3, 2.9, 3],
    [10, 1, 0, 4], [13, 2, 0, 5], [16, 4, 0, 6], [99, 4, 83, 6], [-3, 0, 0, 0],
  ];
  for (const [pos, bar, rel, play] of table) {
    const at = placeOf(l, pos);
    assert.deepEqual([at.bar, Math.round(at.rel * 100) / 100, at.play], [bar, rel, play], `beat ${pos}`);
  }
  // on the first time through every bar shows its first pass; round again, the repeated bars show the second,
  // the bars passed keep theirs
  const passes = (play) => l.bars.map((bl) => passesAt(l, play)(bl.index)).join('');
  assert.equal(passes(2), '00000');
  assert.equal(passes(4), '01100', 'back at the repeat: bars 1 and 2 to come again');
  assert.equal(passes(6), '01100');
  const once = layoutSong({ ...PIECE_CASES.repeats.comp, plays: null }, GEOM, FULL);
  assert.equal(placeOf(once, 7.5).bar, 3, 'without an order of playing, the bars in written order');
});

test('noteheads of a piece carry their hit and pitch class; a bar round again shows the hits of that pass', () => {
  const comp = PIECE_CASES.repeats.comp;
  const l = layoutSong(comp, GEOM, FULL);
  const bar1 = comp.events.treble.find((e) => e.beat === 1);
  assert.equal(bar1.hits.length, 2, 'the repeated bar has a hit per pass');
  const second = bar1.hits[1];
  second.res = { r: 'good' };
  const first = pageSvg(l, comp, 0, { ...FULL, passOf: passesAt(l, 2) });
  assert.match(first, new RegExp(`data-hit="${bar1.hits[0].i}" data-pc="0" fill="#e8eaf0"`), 'first time through: the first pass, not yet played');
  const again = pageSvg(l, comp, 0, { ...FULL, passOf: passesAt(l, 4) });
  assert.match(again, new RegExp(`data-hit="${second.i}" data-pc="0" fill="#3ddc84"`), 'round again: the second pass, judged good');
  second.res = null;
});

test('beams as the file writes them: groups and levels end where it ends them, hooks point its way', () => {
  const comp = PIECE_CASES.beams.comp;
  const l = layoutSong(comp, geometryFor(...PIECE_CASES.beams.geom), FULL);
  const marks = pageMarks(l, comp, 0, FULL);
  const beamsOf = (o) => marks.filter((m) => m.c === 'beam' && m.o === o).map((m) => Math.round(m.w));
  const b1 = notesOf(l.bars[0], 'treble');
  assert.deepEqual(b1.map((p) => p.beam), [1, 1, 1, 1, 2, 2, 2, 2, null]);
  assert.equal(beamsOf('1tb1').length, 3, 'sixteenths in twos: one beam over four, two short beams');
  assert.equal(beamsOf('2tb1').length, 2, 'dotted eighth and sixteenth: the beam and a hook');
  assert.equal(beamsOf('2tb2').length, 3, 'thirty-seconds: three beams');
  const hook = marks.filter((m) => m.c === 'beam' && m.o === '2tb1')[1];
  const stem = notesOf(l.bars[1], 'treble')[1];
  assert.ok(hook.box[2] <= stem.x + stem.stemX + 1, 'the backward hook points back');
});

test('the header of a piece: its title, its composer and its tempo mark', () => {
  const comp = pieceSong({ title: 'Étude & <Air>', composer: 'F. Chopin', bpm: 72, bars: [{ rh: ['C5w'], lh: ['C3w'], tempoMark: { bpm: 72, text: 'Lento' } }] });
  const svg = pageSvg(layoutSong(comp, GEOM, FULL), comp, 0, FULL);
  assert.match(svg, />Étude &amp; &lt;Air><\/text>/);
  assert.match(svg, />F\. Chopin<\/text>/);
  assert.match(svg, /<tspan font-style="italic">Lento<\/tspan>.*= 72/);
  const words = pieceSong({ bars: [{ rh: ['C5w'], lh: ['C3w'], tempoMark: { bpm: null, text: 'Adagio' } }] });
  assert.match(pageSvg(layoutSong(words, GEOM, FULL), words, 0, FULL), /<tspan font-style="italic">Adagio<\/tspan><\/text>/, 'words alone');
});

test('hands that come close: the bass staff moves down as far as their notes need, and the page grows with it', () => {
  const close = pieceSong({ bars: [
    { rh: ['[F3 A3]q G3q [A3 C4]h'], lh: ['[C4 A4]q [D4 B4]q [C4 G4]h'] },
    { rh: ['C5w'], lh: ['C3w'] },
  ] });
  const apart = pieceSong({ bars: [{ rh: ['C5w'], lh: ['C3w'] }, { rh: ['C5w'], lh: ['C3w'] }] });
  const geom = geometryFor(900, 400, 2);
  const marks = marksOf(close, 0, geom);
  assert.equal(marksOf(apart, 0, geom).rowGap[0], 0, 'hands apart keep the staves at their distance');
  assert.ok(marks.rowGap[0] >= 10 && marks.rowGap[0] % 10 === 0, `moved by whole spaces (${marks.rowGap[0]})`);
  const staff = marks.filter((m) => m.c === 'staff' && m.y1 === m.y2).map((m) => m.y1);
  assert.equal(Math.max(...staff) - Math.min(...staff), 140 + marks.rowGap[0], 'the bass staff\'s lines move with it');
  assert.ok(marks.height >= 62 + 212 + marks.rowGap[0], 'the page holds the cursor band over both staves');
  assert.deepEqual(collisions(marks).map(describe), []);
});

test('an octave line: its figure where the notes move an octave, dashes over them to where it stops, a hook at the end', () => {
  const comp = PIECE_CASES.changes.comp;
  const l = layoutSong(comp, GEOM, FULL);
  const marks = pageMarks(l, comp, 0, FULL);
  const line = marks.filter((m) => m.c === 'octave');
  assert.deepEqual(line.map((m) => m.k), ['t', 'l', 'l'], 'figure, dashes, hook');
  assert.equal(line[0].t, '8va');
  const T = l.systems.length && marks.rowY[1] + 58;
  const notes = l.bars.slice(3).flatMap((bl) => notesOf(bl, 'treble'));
  const under = marks.filter((m) => m.row === 1 && m.c === 'head' && notes.some((p) => p.oid === m.o && p.beat >= 1.5 - 1e-6));
  assert.ok(line.every((m) => m.box[3] < Math.min(T, ...under.map((m) => m.box[1]))), 'above the staff and the notes under it');
  const stop = l.bars[4].cols.find((c) => c.beat >= 1.5).absX;
  assert.ok(Math.abs(line[2].x1 - (stop - 4)) < 0.5, 'the hook where it stops');
});

test('a pedal line under the bass: a tick where it goes down, a notch where it changes, a tick where it comes up', () => {
  const comp = PIECE_CASES.ties.comp;
  const l = layoutSong(comp, GEOM, FULL);
  const marks = pageMarks(l, comp, 0, FULL);
  const pedal = marks.filter((m) => m.c === 'pedal');
  const kinds = pedal.map((m) => (m.y1 === m.y2 ? 'line' : m.x1 === m.x2 ? 'tick' : 'slope'));
  assert.deepEqual(kinds, ['line', 'tick', 'slope', 'line', 'slope', 'tick']);
  const bass = marks.filter((m) => m.row === 0 && m.c !== 'pedal' && m.c !== 'staff' && m.c !== 'bar' && m.c !== 'brace');
  assert.ok(pedal.every((m) => m.box[1] > Math.max(...bass.map((b) => b.box[3])) - 9), 'under everything of the bass');
  const change = l.bars[1].cols.find((c) => c.beat === 2).absX - 6;
  assert.ok(Math.abs(pedal[2].x2 - change) < 0.5 && Math.abs(pedal[4].x1 - change) < 0.5, 'the notch at the change');
});

// ---- the marks of the ornaments fixture: C and ¢, rolled chords, ornaments, bars of rest as one --------------

const MARKS_FILE = join(FIXTURES, 'ornaments-arpeggios.musicxml');
const marksPiece = () => songFromPiece(readMusicXml(readFileSync(MARKS_FILE, 'utf8')).piece, {});
const boxOf = (list) => [Math.min(...list.map((m) => m.box[0])), Math.min(...list.map((m) => m.box[1])), Math.max(...list.map((m) => m.box[2])), Math.max(...list.map((m) => m.box[3]))];

test('C and ¢: one sign on the middle line, in the header and where the meter changes, as wide as a figure', () => {
  const comp = marksPiece();
  const geom = geometryFor(1400, 900, 4);
  const l = layoutSong(comp, geom, FULL);
  const marks = pageMarks(l, comp, 0, FULL);
  const T = marks.rowY[0] + 58;
  const B = T + 100 + marks.rowGap[0];
  const signs = (g) => marks.filter((m) => m.c === 'sig' && m.g === g);
  assert.deepEqual(signs(SM.timeSymbol.common).map((m) => m.y), [T + 20, B + 20], 'C on both staves of the first system');
  assert.deepEqual(signs(SM.timeSymbol.cut).map((m) => m.y), [T + 20, B + 20], '¢ where the meter changes');
  assert.ok(signs(SM.timeSymbol.cut).every((m) => m.box[0] >= l.bars[2].x0 && m.box[2] <= l.bars[2].cols[0].absX), '¢ in the bar\'s lead, before its music');
  assert.equal(timeWidth({ beats: 4, beatType: 4, symbol: 'common' }), timeWidth({ beats: 4, beatType: 4 }));
  assert.ok(!marks.some((m) => m.c === 'sig' && SM.timeSig.includes(m.g[0])), 'no figures drawn for them');
});

test('a rolled chord: a wavy line left of its signs and heads, past its top and lowest heads; numbered alike on both staves, one line through both', () => {
  const comp = marksPiece();
  const l = layoutSong(comp, GEOM, FULL);
  const marks = pageMarks(l, comp, 0, FULL);
  const waves = marks.filter((m) => m.c === 'arpeggio');
  const inkOf = (oid) => marks.filter((m) => m.o === oid && ['head', 'acc', 'ledger', 'dot'].includes(m.c));
  const cases = [
    ['bar 1, the right hand\'s chord', l.bars[0].staves.treble[0], null],
    ['bar 1, the left hand\'s', l.bars[0].staves.bass[0], null],
    ['bar 2, through both staves', l.bars[1].staves.treble[0], l.bars[1].staves.bass[0]],
    ['bar 7', l.bars[6].staves.treble[0], null],
  ];
  for (const [name, p, lower] of cases) {
    const wave = waves.find((m) => m.o === `${p.oid}a`);
    assert.ok(wave, `${name}: drawn`);
    const ink = boxOf([...inkOf(p.oid), ...(lower ? inkOf(lower.oid) : [])]);
    assert.ok(wave.box[2] < ink[0], `${name}: left of the chord (${wave.box[2]} < ${ink[0]})`);
    assert.ok(wave.box[1] <= ink[1] && wave.box[3] >= ink[3], `${name}: from above its top head to below its lowest`);
    assert.match(wave.attrs.transform, /^rotate\(-90 /, `${name}: the font's segment turned upright`);
  }
  assert.equal(waves.length, 4, 'the joined chord has one line, not two');
  assert.equal(waves.find((m) => m.o === `${l.bars[1].staves.treble[0].oid}a`).box[3] > marks.rowY[0] + 158, true, 'into the bass staff');
});

test('ornaments over the note outside the staff, above its stem when it goes up, their accidentals over and under them', () => {
  const comp = marksPiece();
  const l = layoutSong(comp, GEOM, FULL);
  const marks = pageMarks(l, comp, 0, FULL);
  const T = (row) => marks.rowY[row] + 58;
  const p = (bar, i) => l.bars[bar].staves.treble[i];
  const cases = [
    ['a trill', p(0, 1), 'trill', [], 0],
    ['a mordent', p(0, 2), 'mordent', [], 0],
    ['an inverted mordent, a sharp over it, clear of the note\'s own sharp', p(0, 3), 'inverted-mordent', ['above'], 0],
    ['a turn, a sharp over and a flat under it, over an up stem', p(1, 1), 'turn', ['above', 'below'], 0],
    ['an inverted turn', p(1, 2), 'inverted-turn', [], 0],
    ['a trill with a natural', p(6, 1), 'trill', ['above'], 1],
  ];
  for (const [name, piece, kind, accs, row] of cases) {
    const own = marks.filter((m) => m.o === piece.oid);
    const orn = own.find((m) => m.c === 'artic' && m.g === SM.ornament[kind]);
    assert.ok(orn, `${name}: drawn`);
    assert.ok(orn.box[3] <= T(row) - 4, `${name}: over the staff`);
    const note = own.filter((m) => m !== orn && m.c !== 'artic');
    assert.ok(note.every((m) => m.box[2] < orn.box[0] || m.box[0] > orn.box[2] || m.box[1] >= orn.box[3]), `${name}: over the note's heads, stem and signs`);
    const signs = own.filter((m) => m.c === 'artic' && m !== orn);
    assert.equal(signs.length, accs.length, `${name}: its accidentals`);
    for (const s of signs) {
      const side = s.box[3] <= orn.box[1] ? 'above' : s.box[1] >= orn.box[3] ? 'below' : 'on it';
      assert.ok(accs.includes(side), `${name}: an accidental ${side}`);
      assert.ok(Math.abs((s.box[0] + s.box[2]) / 2 - (orn.box[0] + orn.box[2]) / 2) < 0.5, `${name}: centred on it`);
    }
  }
  assert.deepEqual(collisions(marks).map(describe), []);
});

test('bars of rest drawn as one: a thick bar and its count on each staff, the bars folded in drawn nowhere, the cursor crossing it bar by bar', () => {
  const comp = marksPiece();
  const l = layoutSong(comp, GEOM, FULL);
  const head = l.bars[2];
  assert.equal(head.multi, 4);
  assert.deepEqual(l.bars.map((b) => !!b.folded), [false, false, false, true, true, true, false]);
  assert.ok(l.systems.every((s) => s.bars.every((b) => b.system === s.index)) && l.bars.slice(2, 6).every((b) => b.system === head.system), 'on one system');
  const marks = pageMarks(l, comp, 0, FULL);
  const own = (k) => marks.filter((m) => m.o === `2m${marks.rowY[0] + (k ? 158 : 58) + (k ? marks.rowGap[0] : 0)}`);
  for (const k of [0, 1]) {
    assert.deepEqual(own(k).map((m) => m.c), ['rest', 'restCount'], 'the bar and its count');
    assert.equal(own(k)[1].g, SM.timeSig[4]);
  }
  const wholeRests = marks.filter((m) => m.c === 'rest' && m.g === SM.rest[4]);
  assert.equal(wholeRests.length, 0, 'no whole rests for the bars it stands for');
  const xs = l.bars.slice(2, 6).map((b) => b.cols[0].absX);
  assert.ok(xs.every((x, i) => i === 0 || x > xs[i - 1]), `the bars' places go on across it (${xs.map(Math.round)})`);
  assert.ok(l.bars.slice(3, 6).every((b) => b.x0 >= head.x0 && b.x0 + b.width <= head.x0 + head.width + 1e-6), 'inside its width');
  // a part on one staff: a run of bars with nothing to play is one bar of rest, with no mark in the file
  const voice = songFromPiece(readMusicXml(score([note('C5', 4), note('r', 4), note('r', 4), note('r', 4), note('D5', 4)])).piece, {});
  assert.deepEqual(layoutSong(voice, GEOM, FULL).bars.map((b) => b.multi || (b.folded ? 'folded' : 1)), [1, 3, 'folded', 'folded', 1]);
  // on two staves, only where the file asks
  const piano = songFromPiece(readMusicXml(score([note('C5', 4, { staff: 1 }) + backup(4) + note('C3', 4, { staff: 2 }), note('r', 4), note('r', 4)], { first: { staves: 2 } })).piece, {});
  assert.ok(layoutSong(piano, GEOM, FULL).bars.every((b) => !b.multi && !b.folded));
});

test('beams from staff to staff: one beam between the staves, the treble\'s stems down to it and the bass\'s up, both beams of sixteenths; the rest under them not shown', () => {
  const comp = songFromPiece(readMusicXml(readFileSync(join(FIXTURES, 'cross-staff.musicxml'), 'utf8')).piece, {});
  const crossed = ['treble', 'bass'].flatMap((st) => comp.events[st].filter((e) => e.crossBeam).map((e) => `${e.crossBeam}${st[0]}`));
  assert.deepEqual([...new Set(crossed)].sort(), ['x0b', 'x0t', 'x1b', 'x1t', 'x2b', 'x2t'], 'three beams, each with notes on both staves');
  const l = layoutSong(comp, GEOM, FULL);
  const marks = pageMarks(l, comp, 0, FULL);
  const T = marks.rowY[0] + 58;
  const B = T + 100 + marks.rowGap[0];
  const groups = [['cross-x0', 1], ['cross-x1', 1], ['cross-x2', 2]];
  for (const [name, levels] of groups) {
    const beams = marks.filter((m) => m.c === 'beam' && m.o === name.replace('-', ''));
    assert.equal(beams.length, levels, `${name}: its beams`);
    assert.ok(beams.every((m) => m.box[1] > T + 40 && m.box[3] < B), `${name}: between the staves`);
    const stems = marks.filter((m) => m.c === 'stem' && m.grp === name.replace('-', ''));
    assert.equal(stems.length, 4, `${name}: a stem for each note`);
    for (const s of stems) {
      const head = marks.find((m) => m.c === 'head' && m.o === s.o);
      const down = head.box[3] < beams[0].box[1];
      assert.ok(down ? s.box[1] <= head.box[3] && s.box[3] <= beams[0].box[1] + 0.1 : s.box[3] >= head.box[1] && s.box[1] >= beams[0].box[1] - 0.1,
        `${name}: ${down ? 'a treble stem down' : 'a bass stem up'} from its head to the beam`);
    }
  }
  assert.ok(!marks.some((m) => m.c === 'flag'), 'no flags on them');
  const rests = marks.filter((m) => m.c === 'rest' && m.row === 0 && m.box[1] > B - 5 && m.box[0] < l.bars[1].x0 + l.bars[1].width);
  assert.deepEqual(rests, [], 'the left hand\'s rest under the right hand\'s notes is not shown');
  assert.deepEqual(collisions(marks).map(describe), []);
});

test('rolled chords on both staves at one onset join when the file numbers them alike, no number being number 1', () => {
  const arp = (n) => `<arpeggiate${n ? ` number="${n}"` : ''}/>`;
  const cases = [[null, null, true], ['1', null, true], ['2', '2', true], ['1', '2', false], [null, '2', false]];
  for (const [upper, lower, joined] of cases) {
    const chord = (pitches, staff, n) => pitches.map((p, k) => note(p, 4, { staff, chord: k > 0, notations: arp(n) })).join('');
    const comp = songFromPiece(readMusicXml(score([chord(['C4', 'E4', 'G4'], 1, upper) + backup(4) + chord(['C3', 'G3'], 2, lower)], { first: { staves: 2 } })).piece, {});
    const marks = marksOf(comp);
    assert.equal(marks.filter((m) => m.c === 'arpeggio').length, joined ? 1 : 2, `${upper} and ${lower}`);
  }
});

// The bars' counts and trouble, and the hard-bars plan: choice of span and each step's rule.
import test from 'node:test';
import assert from 'node:assert/strict';
import {
  barOfHit, newBarRun, countBarHit, addRun, barTrouble, troubleByBar, shareHeld, hasRuns, cleanBarRecord, cleanBarRecords,
  RECENT_RUNS, TROUBLE_THRESHOLD,
} from '../../src/songs/barTrouble.js';
import {
  barSections, pickSpan, newPlan, beginPlan, widenSpan, spanOver, afterPass, skipStep, stepSettings, planStatus, resumeText,
  spanLine, cleanPlan, loopedBars, withCard,
} from '../../src/songs/hardBarsPlan.js';
import { compileSong } from '../../src/songs/compile.js';
import { handHits } from '../../src/songs/hands.js';
import { transposeChart } from '../../src/songs/transpose.js';
import { keyedLevelId } from '../../src/songs/songKeys.js';
import { bestKey } from '../../src/songs/hands.js';
import { SONGS } from '../../src/songs/charts.js';
import { readMusicXml } from '../../src/pieces/musicxml.js';
import { songFromPiece } from '../../src/pieces/pieceSong.js';

const bars4 = [0, 4, 8, 12].map((beat, i) => ({ beat, n: i + 1 }));
const right = { r: 'perfect', wrong: 0 };
const miss = { r: 'miss', wrong: 0 };

test('a hit counts for the bar its beat falls in, a hit on a bar line for the bar it opens; a written bar index wins', () => {
  const cases = [
    [{ beat: 0 }, 0], [{ beat: 3.99 }, 0], [{ beat: 4 }, 1], [{ beat: 4 - 1e-12 }, 1], [{ beat: 13 }, 3], [{ beat: 40 }, 3],
    [{ beat: 20, bar: 1 }, 1], // a repeat's second pass plays written bar 1 again
  ];
  for (const [h, want] of cases) assert.equal(barOfHit(h, bars4), want, JSON.stringify(h));
});

test('a note tied across a bar line counts once, for the bar it is struck in', () => {
  const note = (step, tie = '') => `<note><pitch><step>${step}</step><octave>5</octave></pitch><duration>1</duration>` +
    (tie ? `<tie type="${tie}"/>` : '') + '<type>quarter</type>' + (tie ? `<notations><tied type="${tie}"/></notations>` : '') + '</note>';
  const xml = '<?xml version="1.0"?><score-partwise version="3.1"><part-list><score-part id="P1"><part-name>Piano</part-name></score-part></part-list>' +
    '<part id="P1"><measure number="1"><attributes><divisions>1</divisions><time><beats>2</beats><beat-type>4</beat-type></time>' +
    '<clef><sign>G</sign><line>2</line></clef></attributes>' + note('C') + note('D', 'start') + '</measure>' +
    '<measure number="2">' + note('D', 'stop') + note('E') + '</measure></part></score-partwise>';
  const { piece, error } = readMusicXml(xml);
  assert.equal(error, undefined);
  const comp = songFromPiece(piece);
  const run = newBarRun();
  for (const h of comp.hits) countBarHit(run, comp.bars, h, right);
  assert.deepEqual(Object.fromEntries(Object.entries(run).map(([bar, c]) => [bar, [c.hits, c.right]])), { 0: [2, 2], 1: [1, 1] },
    'bar 2 holds the tied D without striking it: only its E is a hit there');
});

test('a run\'s counts per bar: right, early, late, missed, wrong notes, and in wait mode the wait', () => {
  const run = newBarRun();
  countBarHit(run, bars4, { beat: 0 }, right);
  countBarHit(run, bars4, { beat: 2 }, { r: 'early', wrong: 0 });
  countBarHit(run, bars4, { beat: 4 }, { r: 'late', wrong: 0 });
  countBarHit(run, bars4, { beat: 6 }, { r: 'partial', wrong: 2 });
  countBarHit(run, bars4, { beat: 7 }, miss);
  countBarHit(run, bars4, { beat: 8 }, { r: 'late', wrong: 1 }, 2500); // wait mode: a wrong note first, then the wait
  countBarHit(run, bars4, { beat: 9 }, { r: 'late', wrong: 0 }, 300);
  assert.deepEqual(run, {
    0: { hits: 2, right: 1, early: 1, late: 0, missed: 0, wrong: 0, waited: 0 },
    1: { hits: 3, right: 0, early: 0, late: 1, missed: 2, wrong: 2, waited: 0 },
    2: { hits: 2, right: 1, early: 0, late: 0, missed: 0, wrong: 1, waited: 2800 },
  });
});

test('loops, one hand and another key: each pass counts for the same bars, under the level\'s keyed and handed id', () => {
  const song = SONGS[0];
  const comp = compileSong(transposeChart(song, 'D'), Object.values(song.versions)[0]);
  const run = newBarRun();
  const two = comp.hits.filter((h) => h.beat < comp.bars[2].beat);
  for (let pass = 0; pass < 3; pass++) for (const h of two) countBarHit(run, comp.bars, h, right); // a loop over bars 1–2
  assert.deepEqual(Object.keys(run), ['0', '1']);
  assert.equal(run[0].hits + run[1].hits, 3 * two.length);
  const lefts = handHits(comp.hits, 'left').filter((h) => h.beat < comp.bars[2].beat);
  const leftRun = newBarRun();
  for (const h of lefts) countBarHit(leftRun, comp.bars, h, right);
  assert.equal(leftRun[0].hits + leftRun[1].hits, lefts.length);
  const id = bestKey(keyedLevelId('s:' + song.id + ':x', comp.song, 'D'), 'left');
  assert.match(id, /@D#left$/, 'kept apart from the written key\'s and both hands\' records');
  const rec = addRun(addRun(null, run), leftRun);
  assert.equal(rec.bars[0].runs, 2, 'a run that reached the bar counts once, however many passes');
});

test('trouble lately: the last ten runs that reached a bar, the latest weighing most; never played is none', () => {
  let rec = null;
  const runOf = (res, bar = 0) => { const r = newBarRun(); countBarHit(r, bars4, { beat: bar * 4 }, res); return r; };
  for (let i = 0; i < 12; i++) rec = addRun(rec, runOf(miss));
  assert.equal(rec.bars[0].runs, 12);
  assert.equal(rec.bars[0].recent.length, RECENT_RUNS);
  assert.equal(barTrouble(rec.bars[0]), 1);
  const inTurn = (list) => list.reduce((r, res) => addRun(r, runOf(res)), null);
  const mended = inTurn([miss, miss, miss, right, right, right]);
  const relapsed = inTurn([right, right, right, miss, miss, miss]);
  assert.ok(barTrouble(mended.bars[0]) < barTrouble(relapsed.bars[0]), 'a miss just now counts more than misses long ago');
  assert.equal(barTrouble(undefined), null);
  rec = addRun(rec, runOf(right, 2));
  assert.deepEqual(Object.keys(troubleByBar(rec)), ['0', '2']);
  assert.equal(shareHeld(rec), 0.5);
  assert.equal(shareHeld({ bars: {} }), null);
  assert.equal(hasRuns(rec), true);
  assert.equal(hasRuns({ bars: {} }), false);
  // wait mode: long waits alone make a bar troubled, short ones do not
  const slow = newBarRun(); countBarHit(slow, bars4, { beat: 0 }, right, 5000);
  const quick = newBarRun(); countBarHit(quick, bars4, { beat: 0 }, right, 600);
  assert.ok(barTrouble(addRun(null, slow).bars[0]) > TROUBLE_THRESHOLD);
  assert.equal(barTrouble(addRun(null, quick).bars[0]), 0);
});

test('a damaged record reads as what is usable in it, or none', () => {
  assert.equal(cleanBarRecord('x'), null);
  assert.deepEqual(cleanBarRecord({ bars: 7 }), { bars: {} });
  assert.deepEqual(cleanBarRecord({ bars: { 1: { runs: 'a', hits: 2, recent: [[1, 1], 'x'] }, no: {}, 2: 5 } }).bars, {
    1: { runs: 0, hits: 2, right: 0, early: 0, late: 0, missed: 0, wrong: 0, waited: 0, recent: [[1, 1, 0, 0, 0, 0, 0]] },
  });
  assert.equal(cleanBarRecords([1]), null);
  assert.deepEqual(cleanBarRecords({ a: 1, b: { bars: {} } }), { b: { bars: {} } });
  assert.deepEqual(addRun('broken', {}), { bars: {} });
});

// ---- the plan --------------------------------------------------------------------------

test('the hardest span: two to four bars of one section, ties to the earlier, a clean bar costs a span its place', () => {
  const one = (n) => Array(n).fill(0);
  const cases = [
    // [name, trouble by bar, section of each bar, done, want]
    ['one hard bar takes the harder neighbour', [0, 0.1, 0.9, 0.5, 0, 0], one(6), [], { first: 2, last: 3, lead: 1 }],
    ['a run of hard bars, up to four', [0, 0.5, 0.5, 0.5, 0.5, 0.5, 0], one(7), [], { first: 1, last: 4, lead: 0 }],
    ['equal spans: the earlier', [0.6, 0.6, 0, 0, 0.6, 0.6], one(6), [], { first: 0, last: 1, lead: null }],
    ['one hard bar between clean ones: the earlier pair', [0, 0, 0.8, 0, 0], one(5), [], { first: 1, last: 2, lead: 0 }],
    ['a section\'s edge is never crossed', [0, 0, 0.5, 0.9, 0, 0], [0, 0, 0, 1, 1, 1], [], { first: 3, last: 4, lead: 2 }],
    ['bars never played count as clean', [undefined, 0.5, 0.5], one(3), [], { first: 1, last: 2, lead: 0 }],
    ['bars closed already are left out', [0.9, 0.9, 0, 0.5, 0.5], one(5), [0, 1], { first: 3, last: 4, lead: 2 }],
    ['nothing above the threshold', [0.1, 0.15, 0], one(3), [], null],
    ['a one-bar section cannot hold a span', [0, 0.9, 0], [0, 1, 2], [], null],
  ];
  for (const [name, trouble, sectionOf, done, want] of cases) {
    const t = Object.fromEntries(trouble.map((v, i) => [i, v]).filter(([, v]) => v != null));
    assert.deepEqual(pickSpan(t, sectionOf, done), want, name);
  }
  // sections from the compiled song; a piece without sections is one
  const bars = [0, 4, 8, 12].map((beat) => ({ beat }));
  assert.deepEqual(barSections(bars, [{ beat: 0, end: 8 }, { beat: 8, end: 16 }]), [0, 0, 1, 1]);
  assert.deepEqual(barSections(bars, []), [0, 0, 0, 0]);
});

const song = { bpm: 100, trouble: { 4: 0.9, 5: 0.8 }, sectionOf: Array(12).fill(0), barsPerLine: 4 };
const bars12 = Array.from({ length: 12 }, (_, i) => ({ beat: i * 4, n: i + 1 }));

test('step by step: wait mode twice clean, the speed-up to the song\'s tempo, then in context once', () => {
  let plan = newPlan(song.trouble, song.sectionOf);
  assert.equal(planStatus(plan, bars12, 100), 'Bars 5–6 · step 1 of 4: chosen, with bar 4 as lead-in');
  assert.deepEqual(stepSettings(beginPlan(plan), 100), { bars: { first: 3, last: 5 }, wait: true, bpm: null, speedUp: 0 });
  const pass = (p, clean, bpm = 100, missed = []) => afterPass(p, { clean, bpm, missed }, song).plan;
  // step 2: two clean passes in a row
  plan = pass(plan, true);
  assert.equal(planStatus(plan, bars12, 100), 'Bars 5–6 · step 2 of 4: wait mode, 1 of 2 clean passes');
  plan = pass(plan, false);
  assert.equal(plan.clean, 0, 'a pass with a slip starts the count again');
  plan = pass(pass(plan, true), true);
  assert.equal(plan.step, 3);
  assert.deepEqual(stepSettings(plan, 100), { bars: { first: 3, last: 5 }, wait: false, bpm: 70, speedUp: 5 });
  // step 3: clean passes below the song's tempo keep it going; a clean one at tempo moves on
  plan = pass(plan, true, 84);
  assert.equal(planStatus(plan, bars12, 84), 'Bars 5–6 · step 3 of 4: speed-up, now 84 bpm');
  plan = pass(plan, false, 100);
  assert.equal(plan.step, 3, 'at tempo but not clean');
  plan = pass(plan, true, 100);
  assert.equal(plan.step, 4);
  assert.deepEqual(plan.wide, { first: 3, last: 6 });
  assert.deepEqual(stepSettings(plan, 100), { bars: { first: 3, last: 6 }, wait: false, bpm: 100, speedUp: 0 });
  assert.equal(planStatus(plan, bars12, 100), 'Bars 5–6 · step 4 of 4: in context: bars 4–7 once at tempo');
  // step 4 missed in bar 7: back to step 3 for the bars that missed
  const back = pass(plan, false, 100, [6]);
  assert.equal(back.step, 3);
  assert.deepEqual(back.span, { first: 6, last: 7, lead: 5 });
  assert.equal(back.to, 70);
  // clean: the span closes, the next one is chosen (none here: step 1's bars were the only hard ones)
  const out = afterPass(plan, { clean: true, bpm: 100, missed: [] }, song);
  assert.deepEqual(out.closed, { span: { first: 4, last: 5, lead: 3 }, from: 70, to: 100, end: 'clean' });
  assert.equal(out.plan, null);
  assert.equal(spanLine({ bars: 'Bars 17–20', from: 62, to: 100, end: 'clean' }), 'Bars 17–20: 62 → 100 bpm, clean');
  assert.equal(resumeText(back, bars12), 'Go on with bars 7–8');
});

test('the next hardest span after one closes; skipping each step; widening within the piece', () => {
  const two = { ...song, trouble: { 1: 0.5, 2: 0.5, 8: 0.9, 9: 0.9 } };
  let plan = newPlan(two.trouble, two.sectionOf);
  assert.deepEqual(plan.span, { first: 8, last: 9, lead: 7 });
  plan = skipStep(plan, two).plan;
  assert.equal(plan.step, 3);
  plan = skipStep(plan, two).plan;
  assert.equal(plan.step, 4);
  const out = skipStep(plan, two);
  assert.equal(out.closed.end, 'skipped');
  assert.deepEqual(out.plan.span, { first: 1, last: 2, lead: 0 });
  assert.deepEqual(out.plan.done, [8, 9]);
  const card = { loop: false, wait: false, speedUp: 0, tempo: 85 };
  const kept = skipStep({ ...plan, card }, two).plan;
  assert.deepEqual([kept.span.first, kept.card], [1, card], 'the next span keeps the card\'s own settings to give back');
  assert.equal(withCard(kept, { ...card, tempo: 50 }).card, card, 'the first kept stands');
  const cases = [
    [{ first: 0, last: 1 }, 12, 4, { first: 0, last: 3 }],
    [{ first: 10, last: 11 }, 12, 4, { first: 8, last: 11 }],
    [{ first: 4, last: 7 }, 12, 4, { first: 3, last: 8 }],
    [{ first: 4, last: 5 }, 12, 6, { first: 2, last: 7 }],
    [{ first: 0, last: 1 }, 2, 4, { first: 0, last: 1 }],
  ];
  for (const [span, count, perLine, want] of cases) assert.deepEqual(widenSpan(span, count, perLine), want, JSON.stringify(span));
  assert.deepEqual(spanOver([5, 2, 9], 12), { first: 2, last: 5, lead: 1 });
  assert.deepEqual(spanOver([11], 12), { first: 10, last: 11, lead: 9 });
  assert.deepEqual(loopedBars({ span: { first: 0, last: 1, lead: null }, step: 2 }), { first: 0, last: 1 });
});

test('a stored plan is taken only when whole and inside the piece', () => {
  const plan = beginPlan(newPlan(song.trouble, song.sectionOf));
  assert.deepEqual(cleanPlan(JSON.parse(JSON.stringify(plan)), 12), plan);
  for (const bad of [null, 'x', { ...plan, step: 7 }, { ...plan, span: { first: 4, last: 40 } }, { ...plan, span: null }]) {
    assert.equal(cleanPlan(bad, 12), null, JSON.stringify(bad));
  }
  assert.equal(cleanPlan({ ...plan, step: 4, wide: null }, 12).step, 3, 'step 4 without its bars goes back a step');
  const card = { loop: true, wait: false, speedUp: 5, tempo: 85 };
  assert.deepEqual(cleanPlan({ ...plan, card }, 12).card, card);
  for (const bad of [{ ...card, tempo: 0 }, { ...card, loop: 'yes' }, { ...card, speedUp: NaN }, 'x']) assert.equal(cleanPlan({ ...plan, card: bad }, 12).card, null, JSON.stringify(bad));
});

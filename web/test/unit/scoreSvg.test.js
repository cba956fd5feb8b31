import test from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { geometryFor, layoutSong, SM } from '../../src/score/scoreLayout.js';
import {
  svgText, glyph, yOnStaff, pageSvg, renderStaffBar, liveNotesSvg, artistShown, tieUp,
} from '../../src/score/scoreSvg.js';
import { song, quarterChordSong } from '../fixtures/songs.js';
import { ENGRAVING_CASES } from '../fixtures/engraving.js';
import { PIECE_CASES } from '../fixtures/piece-engraving.js';
import { compileSong } from '../../src/songs/compile.js';
import { SONGS } from '../../src/songs/charts.js';

// The built-in chart's first page, as the player sees it in two of its versions.
const weir = SONGS[0];
const BUILT_IN = {
  'weir-pulse': { comp: compileSong(weir, weir.versions.medium), opts: { view: 'full', fingering: true }, geom: [900, 560, 0] },
  'weir-eighths': { comp: compileSong(weir, weir.versions.recorded), opts: { view: 'notes', fingering: true }, geom: [900, 560, 0] },
};

const REF = join(dirname(fileURLToPath(import.meta.url)), '..', 'reference');
const FULL = { view: 'full', fingering: false };

/** Balanced tags, and no stray "<" or bare "&" in text. */
function assertWellFormed(markup, name) {
  const stack = [];
  const re = /<(\/?)([a-zA-Z]+)((?:\s+[\w:-]+="[^"<]*")*)\s*(\/?)>|([^<]+)|(<)/g;
  let m;
  while ((m = re.exec(markup))) {
    if (m[6]) assert.fail(`${name}: stray "<" at ${m.index}`);
    if (m[5] !== undefined) {
      assert.ok(!/&(?!(amp|lt|gt|quot);)/.test(m[5]), `${name}: bare "&" in ${JSON.stringify(m[5])}`);
      continue;
    }
    if (m[4]) continue;
    if (m[1]) assert.equal(stack.pop(), m[2], `${name}: closing ${m[2]}`);
    else stack.push(m[2]);
  }
  assert.deepEqual(stack, [], `${name}: unclosed elements`);
}

const page = (comp, opts = FULL, geom = geometryFor(900, 560, 0), first = 0) =>
  pageSvg(layoutSong(comp, geom, opts), comp, first, opts);
const count = (s, re) => (s.match(re) || []).length;

test('svgText, glyph and yOnStaff', () => {
  assert.equal(svgText('A & <B>', 10, 20.25, 12, { fill: '#fff' }), '<text x="10.0" y="20.3" font-size="12" fill="#fff">A &amp; &lt;B></text>');
  assert.equal(glyph(SM.gClef, 22, 150, { fill: '#e8eaf0' }), `<text class="bravura" x="22.0" y="150.0" font-size="40" fill="#e8eaf0">${SM.gClef}</text>`);
  assert.equal(glyph(SM.metQuarter, 1, 2, { 'font-size': 26 }), `<text class="bravura" x="1.0" y="2.0" font-size="26">${SM.metQuarter}</text>`);
  const table = [[30, 'treble', 120, 160], [38, 'treble', 120, 120], [32, 'treble', 120, 150], [28, 'treble', 120, 170],
    [18, 'bass', 220, 260], [24, 'bass', 220, 230], [26, 'bass', 220, 220]];
  for (const [step, staff, top, y] of table) assert.equal(yOnStaff(step, staff, top), y, `${step} ${staff}`);
});

test('artist without a trailing remark; tie directions', () => {
  const artists = [['Band (live)', 'Band'], ['Band  (1999 remaster)', 'Band'], ['Band (A) and (B)', 'Band'], ['Band (live', 'Band (live'], ['Band)', 'Band)'], ['', '']];
  for (const [a, shown] of artists) assert.equal(artistShown(a), shown, a);
  const ties = [
    // k, n, stem, step, staff, up
    [0, 3, 'up', 30, 'treble', false], [1, 3, 'up', 32, 'treble', false], [2, 3, 'up', 34, 'treble', true],
    [1, 4, 'down', 32, 'treble', false], [2, 4, 'down', 34, 'treble', true],
    [0, 1, 'down', 36, 'treble', true], [0, 1, 'up', 30, 'treble', false],
    [0, 1, null, 35, 'treble', true], [0, 1, null, 34, 'treble', false], [0, 1, null, 23, 'bass', true],
  ];
  for (const [k, n, stem, step, staff, up] of ties) assert.equal(tieUp(k, n, stem, step, staff), up, `${k}/${n} ${stem} ${step}`);
});

test('page header, marks and bar lines', () => {
  const comp = quarterChordSong(10); // systems of 3, 3, 3 and 1 bars
  Object.assign(comp.song, { title: 'Rock & <Roll>', artist: 'The Band (live)', tempoText: '', bpm: 96 });
  comp.bars[2].section = 'B & C';
  const first = page(comp);
  assertWellFormed(first, 'first page');
  assert.match(first, /font-size="19" text-anchor="middle" font-weight="700" fill="#e8eaf0">Rock &amp; &lt;Roll><\/text>/);
  assert.match(first, />The Band<\/text>/);
  // the tempo word, the metronome note and the figure flow as one text, so they cannot run into each other
  assert.match(first, new RegExp(`<text x="14.0" y="46.0" font-size="13" fill="#e8eaf0"><tspan font-style="italic">Moderately</tspan><tspan class="bravura" font-size="26" dx="4">${SM.metQuarter}</tspan><tspan dx="4">= 96</tspan></text>`));
  assert.match(first, />B &amp; C<\/text>/);
  assert.equal(count(first, new RegExp(SM.timeSig[4], 'g')), 4, 'time signature on both staves');
  assert.equal(count(first, new RegExp(SM.mp, 'g')), 1, 'one dynamic');
  assert.equal(count(first, /<rect[^>]*rx="2"/g), 2, 'rehearsal marks A and B & C');
  assert.equal(count(first, /fill="#c9cdd8"\/>/g), 0, 'no final bar on the first page');
  const second = page(comp, FULL, geometryFor(900, 560, 0), 2);
  assertWellFormed(second, 'second page');
  assert.doesNotMatch(second, /Rock/, 'no header after the first system');
  assert.doesNotMatch(second, new RegExp(SM.timeSig[4]), 'no time signature');
  assert.match(second, /font-size="9" fill="var\(--muted\)">7<\/text>/, 'bar number');
  assert.equal(count(second, /<rect[^>]*fill="#c9cdd8"\/>/g), 1, 'final bar line');
  assert.match(second, /<g id="liveNotes"><\/g>$/, 'live notes last');
  const notes = page(comp, { view: 'notes' });
  assert.doesNotMatch(notes, /font-size="15"/, 'no chord symbols in the notes view');
  const bare = quarterChordSong(1);
  bare.song.timeSig = null;
  bare.bpb = 3;
  assert.equal(count(page(bare), new RegExp(SM.timeSig[3], 'g')), 2, 'bpb over 4 without a time signature');
});

test('heads carry their hit and pitch class; judged hits are drawn in their colour', () => {
  const comp = song({ treble: [[0, 1, [64, 67]], [1, 0.5, [69]], [1.5, 0.5, [71]], [2, 1, [72]], [3, 0.5, [74]]], bass: [[0, 4, [36]]] });
  comp.hits[0].res = { r: 'miss' };
  comp.hits[4].res = { r: 'good' };
  const svg = page(comp);
  assert.equal(count(svg, /data-hit="0" data-pc="\d+"[^>]*fill="#ff5c5c"/g), 3, 'both treble heads and the bass head of hit 0');
  assert.match(svg, /<line [^>]*stroke="#ff5c5c" stroke-width="1.6" data-hit="0" data-stem="1"\/>/, 'its unbeamed stem');
  assert.match(svg, /data-hit="4" fill="#3ddc84">\uE241/, 'the flag of hit 4 in its colour');
  assert.equal(count(svg, /data-stem/g), 3, 'beamed stems carry no mark');
  const slashes = page(comp, { view: 'slashes' });
  assert.equal(count(slashes, /data-pc/g), 0, 'slashes carry no pitch class');
  assert.equal(count(slashes, /data-hit="0"/g), 2, 'one slash per staff for hit 0');
});

test('fingering reads from the highest note\'s finger down, above the treble and below the bass', () => {
  const comp = song({ treble: [[0, 4, [60, 64, 67], [1, 3, 5]]], bass: [[0, 4, [36, 43], [5, 1]]] });
  const svg = page(comp, { view: 'full', fingering: true });
  const numbers = [...svg.matchAll(/<text x="[\d.]+" y="([\d.]+)" font-size="9" text-anchor="middle"[^>]*>(\d)<\/text>/g)]
    .map((m) => [m[2], Number(m[1])]);
  // treble: whole notes C4 E4 G4, top head at 150 inside the staff: the numbers stand above the staff (top line 120);
  // bass: C2 G2 below the staff, bottom head at 280, 13 below it
  assert.deepEqual(numbers, [['1', 116], ['3', 107], ['5', 98], ['5', 302], ['1', 293]]);
});

test('wrong held notes: accidental when the key needs one, head and name', () => {
  const svg = liveNotesSvg([66, 48], 100, 62, 'C', null);
  assertWellFormed(svg, 'live notes');
  assert.equal(svg, [
    `<text class="bravura" x="106.0" y="155.0" font-size="40" fill="var(--bad)">${SM.sharp}</text>`,
    `<text class="bravura" x="118.0" y="155.0" font-size="40" fill="var(--bad)">${SM.head[1]}</text>`,
    '<text x="132.0" y="158.5" font-size="9" font-weight="600" font-family="system-ui, sans-serif" fill="var(--bad)">F♯4</text>',
    `<text class="bravura" x="118.0" y="245.0" font-size="40" fill="var(--bad)">${SM.head[1]}</text>`,
    '<text x="132.0" y="248.5" font-size="9" font-weight="600" font-family="system-ui, sans-serif" fill="var(--bad)">C3</text>',
  ].join(''));
  assert.match(liveNotesSvg([66], 100, 62, 'C', 'flat'), />G♭4</);
});

test('bad input draws a well-formed page', () => {
  const comp = song({ key: 'X', bpb: 4, bars: 2, title: '<&>', chords: [[0, 'A&B<C'], [0.3, 'D']], treble: [[0, 9, [60, 64]], [4.1, 0.3, [127]], [5, 1, [0]]], bass: [] });
  comp.song.timeSig = [12, 8];
  for (const [w, h] of [[0, 0], [300, 200], [2000, 300]]) {
    for (const view of ['full', 'notes', 'slashes']) {
      const svg = page(comp, { view, fingering: true }, geometryFor(w, h, 0));
      assertWellFormed(svg, `${w}×${h} ${view}`);
      assert.doesNotMatch(svg, /NaN|undefined|Infinity/, `${w}×${h} ${view}: numbers only`);
    }
  }
});

const UPDATE = process.env.UPDATE_REFERENCES === '1';

test('reference drawings', () => {
  const pieces = Object.fromEntries(Object.entries(PIECE_CASES).map(([name, c]) => [`piece-${name}`, c]));
  for (const [name, c] of Object.entries({ ...ENGRAVING_CASES, ...BUILT_IN, ...pieces })) {
    const geom = geometryFor(...c.geom);
    const layout = layoutSong(c.comp, geom, c.opts);
    const body = pageSvg(layout, c.comp, 0, c.opts);
    const svg = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${geom.viewW} ${geom.viewH}">${body}</svg>\n`;
    assertWellFormed(svg, name);
    const file = join(REF, `${name}.svg`);
    // only a deliberate run writes a reference: a drawing is accepted by looking at it, never by being drawn
    if (UPDATE) writeFileSync(file, svg);
    assert.ok(existsSync(file), `${name}.svg has no reference: draw it with UPDATE_REFERENCES=1, look at it (node web/test/reference/look.mjs), then commit it`);
    assert.equal(svg, readFileSync(file, 'utf8'), `${name}.svg differs from its reference (UPDATE_REFERENCES=1 rewrites it after looking)`);
  }
  // one staff of one bar draws the same as within the page
  const c = ENGRAVING_CASES.ties;
  const layout = layoutSong(c.comp, geometryFor(...c.geom), c.opts);
  assert.ok(pageSvg(layout, c.comp, 0, c.opts).includes(renderStaffBar(layout.bars[0], 'treble', 120, false, 'C', c.opts)));
});

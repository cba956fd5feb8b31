// Mutated fixture files through the reader and the converter: nothing may throw, nothing may
// take long. 10,000 inputs by default; PIECE_FUZZ_RUNS=100000 (and PIECE_FUZZ_SEED) for more.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { zipSync, unzipSync, strToU8, strFromU8 } from 'fflate';
import { readPieceFile } from '../../src/pieces/openPiece.js';
import { songFromPiece } from '../../src/pieces/pieceSong.js';
import { DOMParser, FIXTURES } from './piece-kit.js';
import { seeded } from '../fixtures/generated-charts.js';

const RUNS = Number(process.env.PIECE_FUZZ_RUNS) || 10000;
const SEED = Number(process.env.PIECE_FUZZ_SEED) || 20260104;
const SLOW_MS = 2000;

const prng = seeded;

const CONTAINER = '<?xml version="1.0"?><container><rootfiles><rootfile full-path="score.xml"/></rootfiles></container>';
const zip = (text) => zipSync({ 'META-INF/container.xml': strToU8(CONTAINER), 'score.xml': strToU8(text) });

// The first bars of each part of a real score: its kinds of markup, in a small file.
function excerpt(text, bars) {
  return text.replace(/(<part id="[^"]*">)([\s\S]*?)(<\/part>)/g, (_, open, body, close) => {
    let at = 0;
    for (let k = 0; k < bars && at >= 0; k++) {
      at = body.indexOf('</measure>', at);
      if (at >= 0) at += 10;
    }
    return open + (at > 0 ? body.slice(0, at) : body) + close;
  });
}

// Well-formed pieces of markup that say odd or impossible things, and raw bytes that break the XML.
const SNIPPETS = [
  '<backup><duration>99999</duration></backup>', '<forward><duration>-5</duration></forward>', '<chord/>', '<grace slash="yes"/>',
  '<tie type="stop"/>', '<tie type="start"/>', '<rest measure="yes"/>', '<cue/>', '<attributes><divisions>0</divisions></attributes>',
  '<attributes><divisions>0.001</divisions></attributes>', '<attributes><time><beats>0</beats><beat-type>0</beat-type></time></attributes>',
  '<attributes><key><fifths>99</fifths></key><staves>9</staves><clef number="9"/></attributes>', '<sound dacapo="yes"/>',
  '<sound dalsegno="x" tocoda="y" fine="yes" segno="x" coda="y"/>', '<barline><repeat direction="backward" times="99"/></barline>',
  '<barline location="left"><repeat direction="forward"/><ending number="1-99" type="start"/></barline>',
  '<barline><ending number="" type="stop"/></barline>', '<staff>7</staff>', '<voice></voice>', '<octave-shift type="down" size="99"/>',
  '<transpose><chromatic>999</chromatic><octave-change>-99</octave-change></transpose>', '<pitch><step>Q</step><octave>99</octave></pitch>',
  '<pitch><step>C</step><alter>1e308</alter><octave>4</octave></pitch>', '<time-modification><actual-notes>0</actual-notes><normal-notes>3</normal-notes></time-modification>',
  '<note><pitch><step>C</step><octave>4</octave></pitch><duration>1e9</duration></note>', '<note><chord/><rest/><duration>-1</duration></note>',
  '<measure number="x" implicit="yes"><note><grace/><pitch><step>B</step><octave>9</octave></pitch></note></measure>', '<part id="P9"><measure/></part>',
  '<type>maxima</type><dot/><dot/><dot/>', '<harmony><root><root-step>H</root-step><root-alter>9</root-alter></root><kind text="?">nonsense</kind><degree/></harmony>',
  '<direction><direction-type><metronome><beat-unit>breve</beat-unit><beat-unit-dot/><per-minute>1e9</per-minute></metronome></direction-type><offset>-1e9</offset></direction>',
  '<direction><direction-type><words>D.S.</words></direction-type><sound dalsegno="nowhere" tocoda="nowhere"/></direction>',
  '<![CDATA[<note>]]>', '<!-- -->', 'é', '<?pi x?>', '&amp;',
];
const BREAKING = ['<!DOCTYPE x [<!ENTITY a "b">]>', '&bogus;', '\u0000', '\uFFFF', '\uD800', '<note>', '</measure>', '<', '"'];
const NUMBERS = ['-1', '0', '1', '3', '999999999', '1e308', 'NaN', '0.0001', '-0', '', '7.5', '-99999'];
const TAGS = ['note', 'backup', 'forward', 'measure', 'attributes', 'chord', 'grace', 'duration', 'voice', 'staff', 'pitch', 'rest', 'tie', 'barline', 'direction', 'time-modification', 'notations'];
const ATTRIBUTES = /\b(type|number|direction|location|times|implicit|size|slash)="[^"]*"/g;
const VALUES = ['start', 'stop', 'discontinue', 'backward', 'forward', 'left', 'right', 'yes', 'no', 'up', 'down', '1, 2', '0', '-3', ''];

// One whole element of a tag, at one of its places: [start, end] in the text, or null.
function element(text, tag, rnd) {
  const open = new RegExp(`<${tag}[ >/]`, 'g');
  const starts = [];
  for (let m = open.exec(text); m && starts.length < 5000; m = open.exec(text)) starts.push(m.index);
  if (!starts.length) return null;
  const from = starts[Math.floor(rnd() * starts.length)];
  const selfClosing = text.indexOf('/>', from);
  const firstClose = text.indexOf('>', from);
  if (selfClosing >= 0 && selfClosing + 1 === firstClose) return [from, firstClose + 1];
  const close = text.indexOf(`</${tag}>`, from);
  return close < 0 ? null : [from, close + tag.length + 3];
}

function mutateText(text, rnd) {
  const pick = (list) => list[Math.floor(rnd() * list.length)];
  const between = () => {
    // just after a '>': between elements or at the start of a text
    const at = text.indexOf('>', Math.floor(rnd() * text.length));
    return at < 0 ? text.length : at + 1;
  };
  const times = 1 + Math.floor(rnd() * 4);
  for (let t = 0; t < times; t++) {
    const r = rnd();
    if (r < 0.2) {
      const at = between();
      text = text.slice(0, at) + pick(SNIPPETS) + text.slice(at);
    } else if (r < 0.5) {
      const span = element(text, pick(TAGS), rnd);
      if (!span) continue;
      const piece = text.slice(span[0], span[1]);
      const what = rnd();
      if (what < 0.4) text = text.slice(0, span[0]) + text.slice(span[1]);
      else if (what < 0.7) text = text.slice(0, span[1]) + piece + text.slice(span[1]);
      else {
        text = text.slice(0, span[0]) + text.slice(span[1]);
        const at = between();
        text = text.slice(0, at) + piece + text.slice(at);
      }
    } else if (r < 0.7) {
      text = text.replace(/>(-?[\d.]+)</g, (m) => (rnd() < 0.05 ? `>${pick(NUMBERS)}<` : m));
    } else if (r < 0.85) {
      text = text.replace(ATTRIBUTES, (m, name) => (rnd() < 0.05 ? `${name}="${pick(VALUES)}"` : m));
    } else {
      // raw damage: the XML mostly breaks here, and must be refused cleanly
      const a = Math.floor(rnd() * (text.length + 1));
      const len = 1 + Math.floor(rnd() * 200);
      const how = rnd();
      if (how < 0.3) text = text.slice(0, a) + text.slice(a + len);
      else if (how < 0.6) text = text.slice(0, a) + pick(BREAKING) + text.slice(a);
      else if (how < 0.8) text = text.slice(0, a);
      else text = text.slice(0, a) + [...text.slice(a, a + 8)].map(() => String.fromCharCode(32 + Math.floor(rnd() * 95))).join('') + text.slice(a + 8);
    }
  }
  return text;
}

function mutateBytes(bytes, rnd) {
  const out = bytes.slice();
  const times = 1 + Math.floor(rnd() * 6);
  for (let t = 0; t < times; t++) out[Math.floor(rnd() * out.length)] = Math.floor(rnd() * 256);
  return rnd() < 0.3 ? out.subarray(0, Math.floor(rnd() * out.length)) : out;
}

test(`${RUNS.toLocaleString('en-US')} mutated files: no exception escapes, none takes over ${SLOW_MS / 1000} s`, () => {
  const rnd = prng(SEED);
  const fixtures = readdirSync(FIXTURES).filter((f) => f.endsWith('.musicxml')).map((f) => readFileSync(join(FIXTURES, f), 'utf8'));
  const shared = join(FIXTURES, 'shared');
  const real = readdirSync(shared).filter((f) => f.endsWith('.mxl')).map((f) => new Uint8Array(readFileSync(join(shared, f))));
  const excerpts = real.map((bytes) => {
    const [, xml] = Object.entries(unzipSync(bytes)).find(([k]) => !k.startsWith('META-INF'));
    return excerpt(strFromU8(xml), 6);
  });
  const zipped = fixtures.map(zip);

  const problems = [];
  let opened = 0;
  let disagreements = 0; // one parser refusing what the other reads: xmldom lets some faults pass
  let slowest = 0;
  for (let run = 0; run < RUNS; run++) {
    const kind = rnd();
    let name;
    let bytes;
    if (kind < 0.55) {
      name = 'fixture.musicxml';
      bytes = strToU8(mutateText(fixtures[Math.floor(rnd() * fixtures.length)], rnd));
    } else if (kind < 0.85) {
      name = 'excerpt.xml';
      bytes = strToU8(mutateText(excerpts[Math.floor(rnd() * excerpts.length)], rnd));
    } else if (kind < 0.92) {
      name = 'real.mxl';
      bytes = mutateBytes(real[Math.floor(rnd() * real.length)], rnd);
    } else if (kind < 0.96) {
      name = 'zipped.mxl';
      bytes = mutateBytes(zipped[Math.floor(rnd() * zipped.length)], rnd);
    } else {
      name = 'rezipped.mxl';
      bytes = zip(mutateText(fixtures[Math.floor(rnd() * fixtures.length)], rnd));
    }
    const t0 = performance.now();
    try {
      const result = readPieceFile(name, bytes);
      // now and then a full DOM parser reads it too: where both read a piece, it is the same
      if (run % 10 === 0) {
        const other = readPieceFile(name, bytes, { DOMParser });
        if (result.piece && other.piece) assert.deepEqual(result.piece, other.piece, `run ${run}: the scanner and xmldom disagree`);
        else if (!!result.piece !== !!other.piece) disagreements++;
      }
      if (result.piece) {
        opened++;
        let finite = true;
        JSON.stringify(result.piece, (k, v) => { if (typeof v === 'number' && !Number.isFinite(v)) finite = false; return v; });
        if (!finite) problems.push(`run ${run} (${name}): a number in the piece is not finite`);
        for (let p = 0; p < result.piece.parts.length; p++) {
          for (const comp of [songFromPiece(result.piece, { part: p }), songFromPiece(result.piece, { part: p, repeats: 'once', hand: 'left' })]) {
            if (!Number.isFinite(comp.total) || !comp.hits.every((h) => Number.isFinite(h.beat)) || !comp.tempo.every((t) => t.bpm > 0)) {
              problems.push(`run ${run} (${name}): the song's beats or tempo are not finite`);
            }
          }
        }
      } else if (!/^Could not open “.*”: .+\.$/.test(result.error) || /it could not be read\.$/.test(result.error)) {
        // "could not be read" is the last safety net: an exception inside the reader
        problems.push(`run ${run} (${name}): ${result.error}`);
      }
    } catch (e) {
      problems.push(`run ${run} (${name}): ${e && e.stack ? e.stack.split('\n').slice(0, 3).join(' ') : e}`);
    }
    const ms = performance.now() - t0;
    slowest = Math.max(slowest, ms);
    if (ms > SLOW_MS) problems.push(`run ${run} (${name}): took ${Math.round(ms)} ms`);
    if (problems.length >= 10) break;
  }
  assert.deepEqual(problems, [], `seed ${SEED}`);
  // the mutations leave enough files readable for the converter to be tried on them too
  assert.ok(opened > RUNS / 3, `${opened} of ${RUNS} opened`);
  console.log(`${RUNS} mutated files (seed ${SEED}): ${opened} opened, the slowest ${Math.round(slowest)} ms; `
    + `${disagreements} of ${Math.ceil(RUNS / 10)} read by xmldom too were refused by one parser only`);
});

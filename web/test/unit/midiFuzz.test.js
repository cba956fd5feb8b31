// Damaged MIDI files by the thousand: whatever the bytes, the reader answers with a piece or one line, and soon.
//
//   node --test web/test/unit/midiFuzz.test.js             (10,000 files)
//   MIDI_FUZZ_FILES=100000 node --test web/test/unit/midiFuzz.test.js
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { readMidiFile } from '../../src/pieces/midiFile.js';
import { midiFile, track, note, tempo, timeSig, keySig, trackName, pedal, sysex, seeded, midiFixture, MIDI_FIXTURES } from './midi-kit.js';

const FILES = Number(process.env.MIDI_FUZZ_FILES) || 10000;
const SLOW_MS = 2000;

const written = [
  midiFile({ format: 1 },
    track(trackName('Song'), tempo(0, 90), timeSig(0, 3, 4), keySig(0, -2)),
    track(trackName('RH'), pedal(0, true), ...[72, 74, 76, 77, 79, 77, 76, 74].map((m, k) => note(k * 240, m, 230)), pedal(1900, false)),
    track(trackName('LH'), sysex(0), note(0, 48, 1440), note(1440, 43, 1440))),
  midiFile({ format: 0 }, track(...[60, 64, 67, 72, 67, 64].flatMap((m, k) => [note(k * 173, m, 400), note(k * 173 + 11, m - 12, 300, { ch: 1 })]))),
];
const real = readdirSync(MIDI_FIXTURES).filter((f) => f.endsWith('.mid')).map(midiFixture);

/**
 * One mutation of a file: bytes flipped, set to edge values, cut, spliced, a range repeated, a
 * length rewritten — or, half the time, data bytes changed for other data bytes (times, pitches,
 * velocities, controller values), which mostly leaves a file that opens, with strange music.
 */
function mutate(bytes, rand) {
  const b = [...bytes];
  const at = () => Math.floor(rand() * b.length);
  const kinds = rand() < 0.5 ? 7 : Math.floor(rand() * 7);
  const times = 1 + Math.floor(rand() * (kinds === 7 ? 24 : 4));
  for (let t = 0; t < times && b.length; t++) {
    switch (kinds) {
      case 7: { const i = 22 + Math.floor(rand() * (b.length - 22)); if (b[i] < 0x80) b[i] = Math.floor(rand() * 128); break; }
      case 0: b[at()] ^= 1 << Math.floor(rand() * 8); break;
      case 1: b[at()] = [0, 0x7f, 0x80, 0xff, 0x90, 0xf0, 0xf7][Math.floor(rand() * 7)]; break;
      case 2: b.length = at(); break;
      case 3: b.splice(at(), 1 + Math.floor(rand() * 8)); break;
      case 4: { const from = at(); b.splice(at(), 0, ...b.slice(from, from + 1 + Math.floor(rand() * 64))); break; }
      case 5: { const i = Math.min(b.length - 4, Math.max(0, at())); for (let k = 0; k < 4; k++) b[i + k] = Math.floor(rand() * 256); break; }
      default: {
        // a chunk's length or the header's fields rewritten
        const i = [4, 7, 10, 11, 12, 13, 18, 21][Math.floor(rand() * 8)];
        if (i < b.length) b[i] = Math.floor(rand() * 256);
      }
    }
  }
  return new Uint8Array(b);
}

test(`${FILES.toLocaleString('en-US')} damaged files: no exception escapes, none is slow`, () => {
  const rand = seeded(20270104);
  let pieces = 0;
  let slowest = 0;
  const start = performance.now();
  for (let k = 0; k < FILES; k++) {
    // the small written files and the real ones in turn
    const source = k % 2 ? real[(k >> 1) % real.length] : written[(k >> 1) % 2];
    const bytes = mutate(source, rand);
    const t0 = performance.now();
    let result;
    assert.doesNotThrow(() => { result = readMidiFile('fuzz.mid', bytes); }, `file ${k}`);
    const ms = performance.now() - t0;
    slowest = Math.max(slowest, ms);
    assert.ok(ms < SLOW_MS, `file ${k} took ${ms.toFixed(0)} ms`);
    if (result.piece) {
      pieces++;
      assert.equal(result.piece.source, 'midi');
      assert.ok(result.piece.parts.length > 0, `file ${k}: a piece has parts`);
    } else {
      assert.match(result.error, /^(Could not open “fuzz\.mid”: .+\.|There are no notes to play in “fuzz\.mid”\.)$/, `file ${k}`);
      // the reader's last guard catches its own faults too: that answer would hide one
      assert.notEqual(result.error, 'Could not open “fuzz.mid”: it could not be read.', `file ${k}: a fault inside the reader`);
    }
  }
  console.log(`  ${FILES} files in ${((performance.now() - start) / 1000).toFixed(1)} s: ${pieces} opened as pieces, the slowest ${slowest.toFixed(0)} ms`);
});

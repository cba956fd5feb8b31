// The practice synth's voice graph and note bookkeeping, on a recording
// stand-in for the browser's audio context.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { synth } from '../../src/core/sound.js';
import { S } from '../../src/core/state.js';
import { FakeContext, installAudio } from './fake-audio.js';

beforeEach(() => {
  installAudio(synth);
  S.settings.sound = true;
});

test('a voice: three partials through a velocity-bright low-pass into the master gain', () => {
  for (const [n, vel, f, cutoff] of [[69, 1, 440, 1240], [60, 64, 261.6256, 3760], [81, 127, 880, 6280]]) {
    synth.ctx = null;
    synth.on(n, vel);
    const ctx = synth.ctx;
    ctx.currentTime = 2;
    const { g, oscs } = synth.voices.get(n);
    assert.deepEqual(oscs.map((o) => o.type), ['triangle', 'sine', 'sine']);
    oscs.forEach((o, i) => assert.ok(Math.abs(o.frequency.value - f * (i + 1)) < 1e-3, `partial ${i + 1} of ${n}`));
    const partialGains = oscs.map((o) => o.outs[0].gain.value);
    assert.deepEqual(partialGains, [1, 0.25, 0.08]);
    const filters = new Set(oscs.map((o) => o.outs[0].outs[0]));
    assert.equal(filters.size, 1);
    const [filter] = filters;
    assert.equal(filter.type, 'lowpass');
    assert.equal(filter.frequency.value, cutoff);
    assert.deepEqual(filter.outs, [g]);
    assert.deepEqual(g.outs, [synth.master]);
    assert.equal(synth.master.gain.value, 0.3);
    assert.deepEqual(synth.master.outs, [ctx.destination]);
    oscs.forEach((o) => assert.deepEqual(o.starts, [0]));
    synth.off(n);
  }
});

test('the practice-sound setting silences played notes but not forced ones', () => {
  S.settings.sound = false;
  synth.on(60, 100);
  assert.equal(synth.voices.size, 0);
  assert.equal(FakeContext.made.length, 0, 'no audio context for a silent note');
  synth.off(60); // a note-off for a note that never sounded does nothing
  synth.on(60, 100, true);
  assert.equal(synth.voices.size, 1);
});

test('a repeated note releases the old voice and keeps only the new one', () => {
  synth.on(64, 90);
  const first = synth.voices.get(64);
  first.g.gain.value = 0.12; // where the envelope has got to
  synth.ctx.currentTime = 1.5;
  synth.on(64, 90);
  const second = synth.voices.get(64);
  assert.notEqual(second, first);
  assert.equal(synth.voices.size, 1);
  assert.deepEqual(first.g.gain.calls.slice(3), [['cancel', 1.5], ['set', 0.12, 1.5], ['exp', 0.001, 1.75]]);
  first.oscs.forEach((o) => assert.deepEqual(o.stops, [1.8]));
  second.oscs.forEach((o) => assert.deepEqual(o.starts, [1.5]));
  synth.off(64);
  synth.off(64); // already released: nothing more
  second.oscs.forEach((o) => assert.equal(o.stops.length, 1));
  assert.equal(synth.voices.size, 0);
});

test('ensure: creates one context, wakes it when suspended, and fails quietly without audio', () => {
  FakeContext.startState = 'suspended';
  assert.equal(synth.ensure(), true);
  assert.equal(synth.ctx.resumes, 1);
  synth.ctx.state = 'suspended'; // e.g. the browser suspended it again
  assert.equal(synth.ensure(), true);
  assert.equal(synth.ctx.resumes, 2);
  assert.equal(FakeContext.made.length, 1);

  for (const broken of [undefined, class { constructor() { throw new Error('no audio device'); } }]) {
    synth.ctx = null;
    synth.master = null;
    globalThis.AudioContext = broken;
    assert.equal(synth.ensure(), false);
    synth.on(60, 100, true);
    assert.equal(synth.voices.size, 0);
    assert.equal(synth.ctx, null);
  }
});

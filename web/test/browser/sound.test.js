// Measures the practice synth's envelope by rendering notes offline in
// Chromium: the synth's own context is swapped for an OfflineAudioContext, so
// the real on/off code schedules the voices and the rendered samples show what
// the player would hear.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';
import { launchBrowser } from './harness.js';

const RATE = 48000;
const src = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'src');
let browser;
let page;

// sound.js alone, with the state record reduced to what the synth reads.
async function bundleSynth() {
  const out = await build({
    entryPoints: [join(src, 'core', 'sound.js')],
    bundle: true,
    format: 'iife',
    globalName: '__kvtSound',
    write: false,
    plugins: [{
      name: 'state-stand-in',
      setup(b) {
        b.onResolve({ filter: /\/state\.js$/ }, () => ({ path: 'state', namespace: 'stand-in' }));
        b.onLoad({ filter: /.*/, namespace: 'stand-in' },
          () => ({ contents: 'export const S = { settings: { sound: true } };', loader: 'js' }));
      },
    }],
  });
  return out.outputFiles[0].text;
}

before(async () => {
  browser = await launchBrowser();
  page = await browser.newPage();
  await page.setContent('<!doctype html><title>synth</title>');
  await page.addScriptTag({ content: await bundleSynth() });
  await page.evaluate(({ RATE }) => {
    // Every context the synth creates is the offline one prepared for the next render.
    window.AudioContext = function () { return window.__nextCtx; };
    /**
     * events: [{ t, on: [n, vel] } | { t, off: n }] in time order; t on 128-sample boundaries.
     * envelopeOnly: each new voice's oscillators are replaced by a constant 1, so the output is
     * exactly the voice gain times the master gain.
     */
    window.__render = async ({ seconds, events, envelopeOnly }) => {
      const { synth } = window.__kvtSound;
      const ctx = new OfflineAudioContext(1, Math.round(seconds * RATE), RATE);
      window.__nextCtx = ctx;
      synth.ctx = null; synth.master = null; synth.voices.clear();
      const apply = (e) => {
        if (e.off !== undefined) { synth.off(e.off); return; }
        const [n, vel] = e.on;
        synth.on(n, vel, true);
        if (envelopeOnly) {
          const v = synth.voices.get(n);
          for (const o of v.oscs) o.disconnect();
          const one = ctx.createConstantSource();
          one.connect(v.g);
          one.start(ctx.currentTime);
        }
      };
      const later = new Map();
      for (const e of events) {
        if (e.t === 0) apply(e);
        else later.set(e.t, [...(later.get(e.t) || []), e]);
      }
      // The synth wakes a suspended context itself; while the graph is being changed at a
      // suspension that must wait, or rendering would run ahead of the changes.
      const resume = ctx.resume.bind(ctx);
      for (const [t, list] of later) {
        ctx.suspend(t).then(() => {
          ctx.resume = () => Promise.resolve();
          list.forEach(apply);
          ctx.resume = resume;
          resume();
        });
      }
      const buf = await ctx.startRendering();
      return { samples: Array.from(buf.getChannelData(0)), master: synth.master.gain.value };
    };
  }, { RATE });
});

after(async () => { await browser?.close(); });

const at = (samples, sec) => samples[Math.round(sec * RATE)];
const close = (actual, expected, rel, what) =>
  assert.ok(Math.abs(actual - expected) <= rel * expected, `${what}: ${actual} vs ${expected}`);

for (const { vel, peak, sustain } of [
  { vel: 127, peak: 0.5, sustain: 0.181 },
  { vel: 64, peak: 0.252, sustain: 0.0917 },
]) {
  test(`envelope at velocity ${vel}: 6 ms attack, decay over 600 ms, 250 ms release`, async () => {
    const { samples, master } = await page.evaluate((vel) => window.__render({
      seconds: 1.5, envelopeOnly: true, events: [{ t: 0, on: [60, vel] }, { t: 1.0, off: 60 }],
    }), vel);
    assert.equal(master, Math.fround(0.3));
    const env = samples.map((s) => s / 0.3);

    // Attack: a straight rise from 0 to the peak in 6 ms (288 samples).
    assert.equal(env[0], 0);
    let top = 0;
    for (let i = 1; i < env.length; i++) if (env[i] > env[top]) top = i;
    assert.ok(Math.abs(top - 0.006 * RATE) <= 1, `peak at sample ${top}`);
    close(env[top], peak, 0.005, 'peak');
    close(at(env, 0.003), env[top] / 2, 0.01, 'half way up the attack');

    // Decay: exponential, so half way in time is the geometric mean of its ends.
    const decayMid = (0.006 + 0.6) / 2;
    close(at(env, decayMid), Math.sqrt(env[top] * at(env, 0.6)), 0.01, 'middle of the decay');
    for (const t of [0.6, 0.8, 0.999]) close(at(env, t), sustain, 0.005, `sustain at ${t} s`);

    // Release from the held level at the note-off: exponential to 0.001 in 250 ms.
    close(at(env, 1.125), Math.sqrt(at(env, 0.999) * 0.001), 0.01, 'middle of the release');
    close(at(env, 1.25), 0.001, 0.01, 'end of the release');
    close(at(env, 1.45), 0.001, 0.01, 'after the release');

    console.log(`velocity ${vel}: peak ${env[top].toFixed(4)} at ${(top / RATE * 1000).toFixed(2)} ms, ` +
      `sustain ${at(env, 0.8).toFixed(4)}, level 250 ms after note-off ${at(env, 1.25).toFixed(5)} ` +
      '(voice gain, before the master gain of 0.3)');
  });
}

test('a whole voice sounds at the note frequency and falls silent 300 ms after its note-off', async () => {
  const { samples } = await page.evaluate(() => window.__render({
    seconds: 1.0, events: [{ t: 0, on: [69, 127] }, { t: 0.5, off: 69 }],
  }));
  // Upward zero crossings over 0.1 to 0.4 s: the fundamental, 440 Hz.
  let ups = 0;
  for (let i = Math.round(0.1 * RATE); i < Math.round(0.4 * RATE); i++)
    if (samples[i - 1] < 0 && samples[i] >= 0) ups++;
  assert.ok(Math.abs(ups / 0.3 - 440) <= 4, `fundamental ${ups / 0.3} Hz`);
  const peakIn = (a, b) => Math.max(...samples.slice(Math.round(a * RATE), Math.round(b * RATE)).map(Math.abs));
  assert.ok(peakIn(0.3, 0.5) > 0.02, 'sustained voice is audible');
  assert.ok(peakIn(0.76, 0.8) < 0.001, 'faded by the end of the release');
  assert.ok(peakIn(0.81, 1.0) < 1e-6, 'oscillators stopped');
});

test('a repeated note fades the old voice while the new one starts', async () => {
  const { samples } = await page.evaluate(() => window.__render({
    seconds: 1.5, envelopeOnly: true,
    events: [{ t: 0, on: [60, 127] }, { t: 0.8, on: [60, 127] }],
  }));
  const env = samples.map((s) => s / 0.3);
  // Both voices feed the output: the new attack rides on the old voice's release.
  const old = 0.181 * Math.pow(0.001 / 0.181, 0.006 / 0.25);
  close(at(env, 0.806), 0.5 + old, 0.01, 'new peak over the fading old voice');
  close(at(env, 1.45), 0.181 + 0.001, 0.01, 'new sustain plus the old floor');
});

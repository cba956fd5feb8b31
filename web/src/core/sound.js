// The practice synth for browser use: a small additive voice per note on the
// Web Audio graph. Inside the plug-in the host's instrument makes the sound,
// so notes only sound here when the practice-sound setting is on (or when the
// caller forces them, as the guide part does).
import { S } from './state.js';

// Partials of a voice: frequency multiple, waveform, fixed gain.
const PARTIALS = [
  [1, 'triangle', 1],
  [2, 'sine', 0.25],
  [3, 'sine', 0.08],
];

const MASTER_GAIN = 0.3;
const ATTACK = 0.006; // s to the peak
const DECAY = 0.6; // s from the note-on to the sustain level
const RELEASE = 0.25; // s from the note-off to the floor
const STOP_AFTER = 0.3; // s from the note-off to stopping the oscillators
const FLOOR = 0.001; // exponential ramps cannot reach 0

/** Peak and sustain levels of the voice gain for a velocity (1 to 127). */
export function envelopeLevels(vel) {
  return { peak: 0.5 * vel / 127, sustain: 0.18 * vel / 127 + 0.001 };
}

/** Equal temperament, A4 = note 69 = 440 Hz. */
export function noteFreq(n) {
  return 440 * Math.pow(2, (n - 69) / 12);
}

/** Low-pass cutoff for a velocity: brighter when struck harder. */
export function cutoffFor(vel) {
  return 1200 + 40 * vel;
}

// Builds and starts one voice at context time t, feeding `out`.
function startVoice(ctx, out, n, vel, t) {
  const { peak, sustain } = envelopeLevels(vel);
  const g = ctx.createGain();
  const env = g.gain;
  env.setValueAtTime(0, t);
  env.linearRampToValueAtTime(peak, t + ATTACK);
  env.exponentialRampToValueAtTime(sustain, t + DECAY);

  const filter = ctx.createBiquadFilter();
  filter.type = 'lowpass';
  filter.frequency.value = cutoffFor(vel);

  const f = noteFreq(n);
  const oscs = PARTIALS.map(([mult, type, level]) => {
    const osc = ctx.createOscillator();
    osc.type = type;
    osc.frequency.value = f * mult;
    const pg = ctx.createGain();
    pg.gain.value = level;
    osc.connect(pg);
    pg.connect(filter);
    osc.start(t);
    return osc;
  });
  filter.connect(g);
  g.connect(out);
  return { g, oscs };
}

// Lets a voice fade from wherever its envelope is at time r.
function releaseVoice(voice, r) {
  const env = voice.g.gain;
  env.cancelScheduledValues(r);
  env.setValueAtTime(env.value, r);
  env.exponentialRampToValueAtTime(FLOOR, r + RELEASE);
  for (const osc of voice.oscs) osc.stop(r + STOP_AFTER);
}

export const synth = {
  ctx: null,
  master: null,
  voices: new Map(),

  /** True when sound is possible; creates the context on first need and wakes it. */
  ensure() {
    if (!synth.ctx) {
      try {
        const AC = globalThis.AudioContext || globalThis.webkitAudioContext;
        if (!AC) return false;
        const ctx = new AC();
        const master = ctx.createGain();
        master.gain.value = MASTER_GAIN;
        master.connect(ctx.destination);
        synth.ctx = ctx;
        synth.master = master;
      } catch {
        synth.ctx = null;
        synth.master = null;
        return false;
      }
    }
    if (synth.ctx.state === 'suspended') {
      try {
        const p = synth.ctx.resume();
        if (p && p.catch) p.catch(() => {});
      } catch { /* stays suspended until the next gesture */ }
    }
    return true;
  },

  /** Starts note n; silent unless the practice sound is on or `force` is set. */
  on(n, vel, force) {
    if (!S.settings.sound && !force) return;
    if (!synth.ensure()) return;
    synth.off(n); // a repeated note restarts: the old voice fades on its own
    const voice = startVoice(synth.ctx, synth.master, n, vel, synth.ctx.currentTime);
    synth.voices.set(n, voice);
  },

  /** Releases note n if it is sounding. */
  off(n) {
    const voice = synth.voices.get(n);
    if (!voice || !synth.ctx) return;
    synth.voices.delete(n);
    releaseVoice(voice, synth.ctx.currentTime);
  },
};

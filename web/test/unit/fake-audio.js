// A recording stand-in for the browser's audio context: nodes keep what they are
// connected to, parameters the automation calls made on them, oscillators their
// start and stop times.

/** An audio parameter that records its automation calls. */
export function param(value) {
  return {
    value, calls: [],
    setValueAtTime(v, t) { this.calls.push(['set', v, t]); },
    linearRampToValueAtTime(v, t) { this.calls.push(['lin', v, t]); },
    exponentialRampToValueAtTime(v, t) { this.calls.push(['exp', v, t]); },
    cancelScheduledValues(t) { this.calls.push(['cancel', t]); },
  };
}

function node(kind, fields = {}) {
  return { kind, outs: [], connect(d) { this.outs.push(d); return d; }, ...fields };
}

/** Every context made is kept in FakeContext.made; a new one starts in FakeContext.startState. */
export class FakeContext {
  constructor() {
    FakeContext.made.push(this);
    this.state = FakeContext.startState;
    this.currentTime = 0;
    this.resumes = 0;
    this.destination = node('destination');
  }
  resume() { this.resumes++; this.state = 'running'; return Promise.resolve(); }
  createGain() { return node('gain', { gain: param(1) }); }
  createBiquadFilter() { return node('filter', { type: 'lowpass', frequency: param(350) }); }
  createOscillator() {
    return node('osc', { type: 'sine', frequency: param(440), starts: [], stops: [],
      start(t) { this.starts.push(t); }, stop(t) { this.stops.push(t); } });
  }
}
FakeContext.made = [];
FakeContext.startState = 'running';

/** Makes FakeContext the page's audio context and gives the synth a fresh start on it. */
export function installAudio(synth) {
  FakeContext.made = [];
  FakeContext.startState = 'running';
  globalThis.AudioContext = FakeContext;
  synth.ctx = null;
  synth.master = null;
  synth.voices.clear();
}

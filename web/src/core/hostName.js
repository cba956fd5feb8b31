// The host's name in the page's texts: "MIDI from Ardour", "Follow Ardour's transport".
//
// The plug-in passes the host's own description with the initialisation data
// ("Ableton Live 11", "Ardour", "Standalone" for our app, "" when it does not
// know the host). Every text that speaks of the host is written here, so that
// each kind of host reads right: a named DAW by its name, an unknown one as
// "your DAW", the Standalone app by its own MIDI settings, a browser as "your DAW".
import { HOST } from './state.js';

/** The host's description as the plug-in passes it, trimmed; "" when absent or unreadable. */
export function detectHostName(root = globalThis) {
  try {
    let v = root.__JUCE__.initialisationData.hostName;
    if (Array.isArray(v)) v = v[0];
    return typeof v === 'string' ? v.trim() : '';
  } catch {
    return '';
  }
}

// A maker's name before the program's: "Steinberg Cubase" is called Cubase.
const MAKER = /^(?:Ableton|Adobe|Apple|Magix|Steinberg|Tracktion)\s+(?=\S)/;
// A version after the program's name: "Ableton Live 11", "Steinberg Cubase 10.5".
const VERSION = /\s+\d+(?:\.\d+)*$/;

/**
 * How the page names its host, for `host` ("plugin" or "browser") and the
 * plug-in's description of it:
 *   kind    "daw" (a named host), "unknown", "standalone" or "browser";
 *   name    the program as players call it: "Ableton" for Live, "Ardour", "your DAW";
 *   own     the name in possessives and as the thing set or pressed: "Live", "Ardour", "your DAW";
 *   follows whether there is a host transport to follow (not in the Standalone app, whose
 *           player reports a position but never a tempo or playing).
 */
export function hostNaming(host, description = '') {
  const desc = String(description || '').trim();
  if (host !== 'plugin') return { kind: 'browser', name: 'your DAW', own: 'your DAW', follows: false };
  if (desc === 'Standalone') return { kind: 'standalone', name: 'your DAW', own: 'your DAW', follows: false };
  const program = desc.replace(VERSION, '');
  if (!program) return { kind: 'unknown', name: 'your DAW', own: 'your DAW', follows: true };
  const own = program.replace(MAKER, '');
  // Live is called by its maker's name when it is the program that is meant.
  const name = /^Ableton Live$/.test(program) ? 'Ableton' : own;
  return { kind: 'daw', name, own, follows: true };
}

/** Every text that names the host, for a naming from hostNaming(). */
export function hostTexts(naming) {
  const { kind, name, own } = naming;
  const named = kind === 'daw';
  return {
    // The MIDI status inside the plug-in (header and first-run card).
    midi: kind === 'standalone'
      ? "MIDI from the input chosen in Options"
      : 'MIDI from ' + name,
    // The browser's status when no port is there to bind.
    noPorts: 'No MIDI input found. If ' + name + ' is open it is holding the keyboard — close it, or use the computer keyboard',
    follow: 'Follow ' + own + "'s transport",
    tempo: own + "'s tempo",
    followInfo: (bpm) => 'Following ' + own + "'s transport: bar 1 of the arrangement is bar 1 of the song. Set " + own +
      ' to ' + bpm + ' bpm (or slower) and loop any bars you want to drill.',
    play: 'Play in ' + name,
    pressPlay: 'Press Play in ' + own + ' to start',
    // A run's tempo while following, as its record keeps it.
    runTempo: (bpm) => bpm + ' bpm (' + (named ? own : 'DAW') + ')',
    // The reason a followed run ended, read after "Run ".
    stopped: named ? own + ' stopped' : 'stopped in your DAW',
    handBack: 'The plugin keeps time now and ' + own + "'s transport is ignored. Tick “Follow " + own +
      "'s transport” to hand the clock back to " + own + '.',
    soundHint: 'Only for browser use — inside ' + name + ' your instrument makes the sound',
  };
}

export const HOST_NAMING = hostNaming(HOST, detectHostName());
export const HOST_TEXT = hostTexts(HOST_NAMING);

// The host's name in the page's texts, for each kind of host.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { detectHostName, hostNaming, hostTexts } from '../../src/core/hostName.js';

test('the host description is read from the initialisation data, or is empty', () => {
  const throwing = { get __JUCE__() { throw new Error('no access'); } };
  const cases = [
    [{}, ''],
    [throwing, ''],
    [{ __JUCE__: { initialisationData: { host: ['plugin'] } } }, ''],
    [{ __JUCE__: { initialisationData: { hostName: ['Ardour'] } } }, 'Ardour'],
    [{ __JUCE__: { initialisationData: { hostName: 'REAPER' } } }, 'REAPER'],
    [{ __JUCE__: { initialisationData: { hostName: [' Bitwig Studio '] } } }, 'Bitwig Studio'],
    [{ __JUCE__: { initialisationData: { hostName: [''] } } }, ''],
    [{ __JUCE__: { initialisationData: { hostName: [] } } }, ''],
    [{ __JUCE__: { initialisationData: { hostName: [42] } } }, ''],
  ];
  cases.forEach(([root, want], i) => assert.equal(detectHostName(root), want, 'case ' + i));
});

test('a description gives the name players call the program by and its short name', () => {
  const cases = [
    // description, kind, name, own, follows
    ['Ableton Live', 'daw', 'Ableton', 'Live', true],
    ['Ableton Live 11', 'daw', 'Ableton', 'Live', true],
    ['Ardour', 'daw', 'Ardour', 'Ardour', true],
    ['Reaper', 'daw', 'Reaper', 'Reaper', true],
    ['Bitwig Studio', 'daw', 'Bitwig Studio', 'Bitwig Studio', true],
    ['Steinberg Cubase 10.5', 'daw', 'Cubase', 'Cubase', true],
    ['Tracktion Waveform', 'daw', 'Waveform', 'Waveform', true],
    ['Tracktion', 'daw', 'Tracktion', 'Tracktion', true],
    ['', 'unknown', 'your DAW', 'your DAW', true],
    ['  ', 'unknown', 'your DAW', 'your DAW', true],
    [undefined, 'unknown', 'your DAW', 'your DAW', true],
    ['Standalone', 'standalone', 'your DAW', 'your DAW', false],
  ];
  for (const [desc, kind, name, own, follows] of cases) {
    assert.deepEqual(hostNaming('plugin', desc), { kind, name, own, follows }, String(desc));
  }
  assert.deepEqual(hostNaming('browser', 'Ardour'), { kind: 'browser', name: 'your DAW', own: 'your DAW', follows: false });
});

// Each text for each kind of host; the functions are called with 65 bpm.
const TEXTS = {
  'Ableton Live': {
    midi: 'MIDI from Ableton',
    noPorts: 'No MIDI input found. If Ableton is open it is holding the keyboard — close it, or use the computer keyboard',
    follow: "Follow Live's transport",
    tempo: "Live's tempo",
    followInfo: "Following Live's transport: bar 1 of the arrangement is bar 1 of the song. Set Live to 65 bpm (or slower) and loop any bars you want to drill.",
    play: 'Play in Ableton',
    pressPlay: 'Press Play in Live to start',
    runTempo: '65 bpm (Live)',
    stopped: 'Live stopped',
    handBack: "The plugin keeps time now and Live's transport is ignored. Tick “Follow Live's transport” to hand the clock back to Live.",
    soundHint: 'Only for browser use — inside Ableton your instrument makes the sound',
  },
  Ardour: {
    midi: 'MIDI from Ardour',
    noPorts: 'No MIDI input found. If Ardour is open it is holding the keyboard — close it, or use the computer keyboard',
    follow: "Follow Ardour's transport",
    tempo: "Ardour's tempo",
    followInfo: "Following Ardour's transport: bar 1 of the arrangement is bar 1 of the song. Set Ardour to 65 bpm (or slower) and loop any bars you want to drill.",
    play: 'Play in Ardour',
    pressPlay: 'Press Play in Ardour to start',
    runTempo: '65 bpm (Ardour)',
    stopped: 'Ardour stopped',
    handBack: "The plugin keeps time now and Ardour's transport is ignored. Tick “Follow Ardour's transport” to hand the clock back to Ardour.",
    soundHint: 'Only for browser use — inside Ardour your instrument makes the sound',
  },
  '': {
    midi: 'MIDI from your DAW',
    noPorts: 'No MIDI input found. If your DAW is open it is holding the keyboard — close it, or use the computer keyboard',
    follow: "Follow your DAW's transport",
    tempo: "your DAW's tempo",
    followInfo: "Following your DAW's transport: bar 1 of the arrangement is bar 1 of the song. Set your DAW to 65 bpm (or slower) and loop any bars you want to drill.",
    play: 'Play in your DAW',
    pressPlay: 'Press Play in your DAW to start',
    runTempo: '65 bpm (DAW)',
    stopped: 'stopped in your DAW',
    handBack: "The plugin keeps time now and your DAW's transport is ignored. Tick “Follow your DAW's transport” to hand the clock back to your DAW.",
    soundHint: 'Only for browser use — inside your DAW your instrument makes the sound',
  },
  // The app has no transport to follow: only its status line speaks of where notes come from.
  Standalone: {
    midi: "MIDI from the input chosen in Options",
  },
  // A browser shows only the texts of its own status and the settings dialog.
  browser: {
    noPorts: 'No MIDI input found. If your DAW is open it is holding the keyboard — close it, or use the computer keyboard',
    soundHint: 'Only for browser use — inside your DAW your instrument makes the sound',
  },
};

test('every text that names the host, for a named, an unknown and our own host and a browser', () => {
  for (const [desc, want] of Object.entries(TEXTS)) {
    const naming = desc === 'browser' ? hostNaming('browser', '') : hostNaming('plugin', desc);
    const texts = hostTexts(naming);
    for (const [key, text] of Object.entries(want)) {
      const got = typeof texts[key] === 'function' ? texts[key](65) : texts[key];
      assert.equal(got, text, `${desc || 'unknown'}: ${key}`);
    }
  }
  // The tables above name every text there is.
  assert.deepEqual(Object.keys(TEXTS['Ableton Live']).sort(), Object.keys(hostTexts(hostNaming('plugin', ''))).sort());
});

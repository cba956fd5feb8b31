// Helpers shared by the play-along page tests: the built page opened in Songs mode
// on a chosen level, with a stand-in Web MIDI keyboard ready to play.
import { webMidi } from './midi-standin.js';

/** Errors the page raised, leaving out resources a test page does not serve. */
export const pageFaults = (page) => page.errors.filter((e) => !/Failed to load resource/.test(e.message));

/**
 * Opens the page in Songs mode on `level` with metronome and guide off unless `song`
 * says otherwise, the first-run card taken away, and the MIDI keyboard connected.
 */
export async function openSongPage(t, { level = 's:weir:easy', song = {}, size = {} } = {}) {
  const page = await t.open({
    ...size,
    storage: {
      'kvt.mode': '"song"', 'kvt.levels': { song: level }, 'kvt.settings': { keyboardSize: 88, sound: false },
      'kvt.song': { metronome: false, guide: false, ...song },
    },
    init: webMidi({ ports: ['Keys'] }),
  });
  await page.evaluate(() => document.getElementById('overlay')?.remove());
  await page.waitForFunction(() => window.__midi && window.S.midiInputs.length === 1);
  return page;
}

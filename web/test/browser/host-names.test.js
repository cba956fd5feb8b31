// The host's name on the built page: the status line and first-run card, the
// song card while following the host's transport, a followed run's record and
// end, the hand-back message and the settings hint, for each kind of host.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startSession, screenshot } from './harness.js';
import { webMidi } from './midi-standin.js';
import { pageFaults as faults } from './song-kit.js';

let t;
before(async () => { t = await startSession(); });
after(async () => { await t.close(); });

const SONG_PAGE = { 'kvt.mode': '"song"', 'kvt.levels': { song: 's:weir:easy' }, 'kvt.song': { metronome: false, guide: false } };

/** The texts a host that follows is named in: `name` the program, `own` its short name. */
const dawTexts = (name, own, tag, stopped) => ({
  midi: 'MIDI from ' + name,
  follow: ' Follow ' + own + "'s transport",
  tempo: own + "'s tempo",
  play: 'Play in ' + name,
  pressPlay: 'Press Play in ' + own + ' to start',
  info: (bpm) => 'Following ' + own + "'s transport: bar 1 of the arrangement is bar 1 of the song. Set " + own + ' to ' +
    bpm + ' bpm (or slower) and loop any bars you want to drill.',
  runTempo: '240 bpm (' + tag + ')',
  stopped: 'Run ' + stopped + ': ',
  handBack: "The plugin keeps time now and " + own + "'s transport is ignored. Tick “Follow " + own +
    "'s transport” to hand the clock back to " + own + '.',
});
const UNKNOWN = dawTexts('your DAW', 'your DAW', 'DAW', 'stopped in your DAW');

// hostName as the plug-in passes it (undefined: a browser, no bridge), and what the page shows.
const HOSTS = [
  ['Ableton Live', dawTexts('Ableton', 'Live', 'Live', 'Live stopped')],
  ['Ardour', dawTexts('Ardour', 'Ardour', 'Ardour', 'Ardour stopped')],
  ['', UNKNOWN],
  [null, UNKNOWN], // a plug-in build that passes no name
  ['Standalone', { midi: "MIDI from the input chosen in Options" }],
  [undefined, {
    midi: 'No MIDI input found. If your DAW is open it is holding the keyboard — close it, or use the computer keyboard',
    soundHint: 'Only for browser use — inside your DAW your instrument makes the sound',
  }],
];

const label = (host) => (host === undefined ? 'browser' : host === null ? 'no name' : host || 'unknown');
const text = (page, sel) => page.$eval(sel, (e) => e.textContent);

/** Starts the stand-in host's transport ticking every 16 ms at `bpm`, stopped at its start. */
const startHost = (page, bpm) => page.evaluate((bpm) => {
  window.__host = { playing: false, ppq: 0, at: performance.now(), bpm };
  const pos = (h, now) => h.ppq + (h.playing ? (now - h.at) * h.bpm / 60000 : 0);
  window.__hostPlay = (playing) => {
    const h = window.__host;
    const now = performance.now();
    Object.assign(h, { ppq: pos(h, now), at: now, playing });
  };
  setInterval(() => {
    const h = window.__host;
    const now = performance.now();
    window.__emit('transport', { t: now, ppq: pos(h, now), bpm: h.bpm, num: 4, den: 4, playing: h.playing, host: true, looping: false });
  }, 16);
}, bpm);

test('every text that names the host, for each kind of host', async () => {
  for (const [hostName, want] of HOSTS) {
    const inPlugin = hostName !== undefined;
    const page = await t.open({
      plugin: inPlugin, hostName, storage: SONG_PAGE, init: inPlugin ? null : webMidi({ ports: [] }),
    });
    const name = label(hostName);
    // the status line and the first-run card
    await page.waitForFunction((w) => document.getElementById('midiText').textContent === w, want.midi);
    assert.equal(await text(page, '#overlayStatus'), want.midi, name);
    await page.click('#btnStart');

    // the settings dialog's sound row: only a browser shows it
    await page.click('#btnSettings');
    assert.equal(await page.isVisible('#rowSound'), !inPlugin, name);
    if (want.soundHint) assert.equal(await text(page, '#rowSound small'), want.soundHint, name);
    await page.click('#btnSettingsClose');

    // the follow box: only where there is a host transport to follow
    assert.equal(await page.isVisible('#songFollowRow'), !!want.follow, name);
    if (want.follow) assert.equal(await text(page, '#songFollowRow'), want.follow, name);

    if (inPlugin) {
      // a host reporting a position; the app's player reports one too, with no tempo
      await startHost(page, want.follow ? 240 : 0);
      await page.waitForFunction(() => window.SONG.transport.seen);
      const bpm = await page.evaluate(() => window.SONG.comp.song.bpm);
      const card = await page.evaluate(() => ({
        tempo: document.getElementById('songBpmInfo').textContent,
        play: document.getElementById('btnSongPlay').textContent,
        playDisabled: document.getElementById('btnSongPlay').disabled,
        info: document.getElementById('songInfo').textContent,
        prompt: document.querySelector('#prompt .seq')?.textContent,
      }));
      if (want.follow) {
        assert.deepEqual(card, { tempo: want.tempo, play: want.play, playDisabled: true, info: want.info(bpm), prompt: want.pressPlay }, name);
        await screenshot(page, 'host-' + name.replace(/\W+/g, '-'));

        // a run with the host: played through four bars, then stopped
        await page.evaluate(() => window.__hostPlay(true));
        await page.waitForFunction(() => window.SONG.lastPos > 17, null, { timeout: 10000 });
        await page.evaluate(() => window.__hostPlay(false));
        await page.waitForFunction(() => /^Run /.test(document.getElementById('feedback').textContent));
        assert.ok((await text(page, '#feedback')).startsWith(want.stopped), name + ': ' + await text(page, '#feedback'));
        assert.equal(await page.evaluate(() => window.S.session.songRuns[0].tempo), want.runTempo, name);

        // moving the tempo hands the clock back to the page
        await page.click('#bpmUp');
        assert.equal(await text(page, '#feedback'), want.handBack, name);
      } else {
        // the app cannot be followed: the page keeps its own clock
        assert.deepEqual(card, {
          tempo: 'song: ' + bpm, play: '▶ Play (Space)', playDisabled: false, info: card.info, prompt: 'Space = play / stop · Enter = restart from the top',
        }, name);
        assert.match(card.info, /^\d+ bpm \(song \d+\) · /, name);
        await screenshot(page, 'host-' + name);
      }
    }
    assert.deepEqual(faults(page), [], name);
    await page.context().close();
  }
});

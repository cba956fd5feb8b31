// Song play-along: clock, hit judging, metronome, guide part and song card.
// Stand-in until the play-along is built: the names the rest of the page calls
// exist and do nothing, so the Songs tab and song levels break nothing; a
// song level is compiled when it is chosen.
import { compileSong } from './compile.js';

export const SONG = { comp: null, running: false, transport: {}, lastPos: null };
export const GUIDE = { velEma: 0, lastUser: 0 };
export function songLoad(level) {
  if (level && level.song) SONG.comp = compileSong(level.song, level.v);
}
export function songStop() {}
export function songPlay() {}
export function songRestart() {}
export function songNote() {}
export function guideSilence() {}
export function songStatsHtml() { return ''; }
export function bindSongControls() {}

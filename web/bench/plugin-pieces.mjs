// Writes the pieces the plug-in's latency bench opens inside its web view, into the folder given:
// long.musicxml (the 200-bar piano part of piece-xml.mjs), eighths.musicxml (running eighths at
// 240 quarters a minute, 8 notes a second, one hand) and performance.mid (the 10,000-note played-in file).
//
//   node web/bench/plugin-pieces.mjs <folder>
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { bigPieceXml } from './piece-xml.mjs';
import { performanceFile } from './midi-performance.mjs';

/** The MIDI notes of the running eighths, bar after bar: a C major scale up and down from middle C. */
export const EIGHTHS_CYCLE = [60, 62, 64, 65, 67, 69, 71, 72, 71, 69, 67, 65, 64, 62];

/** MusicXML of `bars` 4/4 bars of running eighths in the right hand at `bpm` quarters a minute. */
export function runningEighthsXml(bars = 64, bpm = 240) {
  const steps = ['C', 'D', 'E', 'F', 'G', 'A', 'B'];
  const noteXml = (midi) => {
    const step = steps[[0, 0, 1, 1, 2, 3, 3, 4, 4, 5, 5, 6][midi % 12]];
    return `<note><pitch><step>${step}</step><octave>${Math.floor(midi / 12) - 1}</octave></pitch><duration>1</duration><voice>1</voice><type>eighth</type><staff>1</staff></note>`;
  };
  let out = '<?xml version="1.0" encoding="UTF-8"?>\n<score-partwise version="4.0"><work><work-title>Running Eighths</work-title></work>'
    + '<part-list><score-part id="P1"><part-name>Piano</part-name></score-part></part-list><part id="P1">';
  for (let bar = 0; bar < bars; bar++) {
    out += `<measure number="${bar + 1}">`;
    if (bar === 0) {
      out += '<attributes><divisions>2</divisions><key><fifths>0</fifths></key><time><beats>4</beats><beat-type>4</beat-type></time>'
        + '<clef><sign>G</sign><line>2</line></clef></attributes>'
        + `<direction placement="above"><direction-type><metronome><beat-unit>quarter</beat-unit><per-minute>${bpm}</per-minute></metronome></direction-type><sound tempo="${bpm}"/></direction>`;
    }
    for (let i = 0; i < 8; i++) out += noteXml(EIGHTHS_CYCLE[(bar * 8 + i) % EIGHTHS_CYCLE.length]);
    out += '</measure>';
  }
  return out + '</part></score-partwise>';
}

const folder = process.argv[2];
if (folder) {
  writeFileSync(join(folder, 'long.musicxml'), bigPieceXml(200));
  writeFileSync(join(folder, 'eighths.musicxml'), runningEighthsXml());
  writeFileSync(join(folder, 'performance.mid'), performanceFile());
}

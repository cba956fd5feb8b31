// A long MusicXML file for the benchmarks, read in Node: a real score's piano bars over and over.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { unzipSync, strFromU8 } from 'fflate';

const shared = join(dirname(fileURLToPath(import.meta.url)), '..', 'test', 'fixtures', 'pieces', 'shared');

/** MusicXML of the piano part of a real song, its bars over and over to `bars` bars (200: about 3,000 notes). */
export function bigPieceXml(bars = 200) {
  const bytes = readFileSync(join(shared, 'hensel-schwanenlied-op1-1.mxl'));
  const [, xml] = Object.entries(unzipSync(new Uint8Array(bytes))).find(([k]) => !k.startsWith('META-INF'));
  const text = strFromU8(xml);
  const partStart = text.indexOf('<part id="P2">');
  const body = text.slice(partStart, text.indexOf('</part>', partStart));
  const measures = body.match(/<measure[\s\S]*?<\/measure>/g);
  const head = text.slice(0, text.indexOf('<part-list>'));
  const list = text.slice(text.indexOf('<score-part id="P2">'), text.indexOf('</score-part>', text.indexOf('<score-part id="P2">')) + 13);
  let out = `${head}<part-list>${list}</part-list><part id="P2">`;
  for (let i = 0; i < bars; i++) {
    // the first bar keeps its attributes; the others lose repeats, so the song plays each once
    const m = measures[i % measures.length].replace(/<repeat [^>]*\/>/g, '').replace(/number="[^"]*"/, `number="${i + 1}"`);
    out += i > 0 && i % measures.length === 0 ? m.replace(/<attributes>[\s\S]*?<\/attributes>/, '') : m;
  }
  return out + '</part></score-partwise>';
}

// Small MusicXML scores written in a line for the reader's and the converter's tables, and the fixtures read.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { DOMParser } from '@xmldom/xmldom';
import { readMusicXml } from '../../src/pieces/musicxml.js';

export { DOMParser };
export const FIXTURES = join(dirname(fileURLToPath(import.meta.url)), '..', 'fixtures', 'pieces');

export const fixtureText = (name) => readFileSync(join(FIXTURES, name), 'utf8');

/**
 * Reads MusicXML text as the page does (with the scanner, or the parser given); fails the test
 * on an error unless `allowError`.
 */
export function read(text, { allowError = false, parser = undefined } = {}) {
  const result = readMusicXml(text, parser ? { DOMParser: parser } : {});
  if (!allowError && result.error) throw new Error(`read failed: ${result.error}`);
  return result;
}

export const readFixture = (name) => read(fixtureText(name)).piece;

/**
 * One note: pitch "F#4", "Bb3" or "r" (a rest); dur in divisions; options voice, staff,
 * chord, grace ('slash' or true), type, dots, tie ('start' | 'stop' | 'both'), timeMod [actual, normal],
 * notations (inner XML), more (XML after the duration).
 */
export function note(pitch, dur, o = {}) {
  let head = '';
  if (o.grace) head += o.grace === 'slash' ? '<grace slash="yes"/>' : '<grace/>';
  if (o.cue) head += '<cue/>';
  if (o.chord) head += '<chord/>';
  if (pitch === 'r') head += '<rest/>';
  else {
    const m = /^([A-G])(#|b|##|bb)?(-?\d)$/.exec(pitch);
    const alter = { '#': 1, b: -1, '##': 2, bb: -2 }[m[2]] || 0;
    head += `<pitch><step>${m[1]}</step>${alter ? `<alter>${alter}</alter>` : ''}<octave>${m[3]}</octave></pitch>`;
  }
  const ties = o.tie === 'both' ? ['stop', 'start'] : o.tie ? [o.tie] : [];
  let body = o.grace ? '' : `<duration>${dur}</duration>`;
  body += ties.map((t) => `<tie type="${t}"/>`).join('');
  body += `<voice>${o.voice || 1}</voice>`;
  if (o.type) body += `<type>${o.type}</type>`;
  body += '<dot/>'.repeat(o.dots || 0);
  if (o.timeMod) body += `<time-modification><actual-notes>${o.timeMod[0]}</actual-notes><normal-notes>${o.timeMod[1]}</normal-notes></time-modification>`;
  if (o.staff) body += `<staff>${o.staff}</staff>`;
  body += o.more || '';
  const tied = ties.map((t) => `<tied type="${t}"/>`).join('');
  if (tied || o.notations) body += `<notations>${tied}${o.notations || ''}</notations>`;
  return `<note>${head}${body}</note>`;
}

export const backup = (d) => `<backup><duration>${d}</duration></backup>`;
export const forward = (d) => `<forward><duration>${d}</duration></forward>`;

export function attributes({ divisions = 1, fifths = 0, mode = null, beats = 4, beatType = 4, staves = 0, clefs = true } = {}) {
  let s = `<attributes><divisions>${divisions}</divisions><key><fifths>${fifths}</fifths>${mode ? `<mode>${mode}</mode>` : ''}</key>`;
  s += `<time><beats>${beats}</beats><beat-type>${beatType}</beat-type></time>`;
  if (staves) s += `<staves>${staves}</staves>`;
  if (clefs) {
    s += staves === 2
      ? '<clef number="1"><sign>G</sign><line>2</line></clef><clef number="2"><sign>F</sign><line>4</line></clef>'
      : '<clef><sign>G</sign><line>2</line></clef>';
  }
  return s + '</attributes>';
}

/**
 * A partwise score of one part: each measure a string of its music, or { attrs: 'implicit="yes"',
 * music }. The first measure opens with `attributes(first)` unless `first` is false.
 */
export function score(measures, { first = {}, title = 'Test', parts = null, header = '' } = {}) {
  const partXml = (id, ms) => `<part id="${id}">` + ms.map((m, i) => {
    const { attrs = '', music = '' } = typeof m === 'string' ? { music: m } : m;
    const opening = i === 0 && first !== false ? attributes(first) : '';
    return `<measure number="${i + 1}" ${attrs}>${opening}${music}</measure>`;
  }).join('') + '</part>';
  const list = parts || [{ id: 'P1', name: 'Piano', measures }];
  return `<?xml version="1.0" encoding="UTF-8"?>${header}<score-partwise version="4.0"><work><work-title>${title}</work-title></work>`
    + `<part-list>${list.map((p) => `<score-part id="${p.id}"><part-name>${p.name}</part-name></score-part>`).join('')}</part-list>`
    + list.map((p) => partXml(p.id, p.measures)).join('') + '</score-partwise>';
}

export const direction = (types, { staff = 1, sound = '', offset = null } = {}) =>
  `<direction>${[].concat(types).map((t) => `<direction-type>${t}</direction-type>`).join('')}`
  + `${offset !== null ? `<offset>${offset}</offset>` : ''}<staff>${staff}</staff>${sound ? `<sound ${sound}/>` : ''}</direction>`;

export const barline = (inner, location = 'right') => `<barline location="${location}">${inner}</barline>`;

/** The first part's measures of a score read from text. */
export const measuresOf = (text) => read(text).piece.parts[0].measures;

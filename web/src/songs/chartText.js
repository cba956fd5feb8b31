// Chord charts written as plain text: reading one into a chart record, with every error named by line, bar and symbol.
//
// The text is a few header lines ("Title: Night Ferry") and sections: a name in
// square brackets, then bars in the chart's bar syntax, one per line or several
// on a line separated by "|", or a single line "like <section>". Bars before
// the first section make a section of their own, and a text of bars alone, a
// bare progression ("C | G | Am | F"), is a chart with the headers it lacks:
// Untitled, in its first chord's key, at 100 bpm in 4/4. Everything here is
// pure; the text comes from the player, so nothing in it is trusted and no
// error ever carries more of it than a short quote.
import { ALL_KEYS, CHORD_TYPES, PC_CHORD, parseName, pretty } from '../core/theory.js';
import { parseChord } from './chords.js';
import { chordToken } from './compile.js';

/**
 * What a chart may hold; anything beyond is refused with a message, never
 * worked through. The largest chart they accept (200 bars of six beats, 800
 * chord changes, 20,000 characters) still checks in a few milliseconds a
 * keystroke, and stores and loads within 50 ms: a song's score is laid out
 * whole when it loads. 200 bars of four beats last over six minutes at 120 bpm.
 */
export const CHART_LIMITS = Object.freeze({
  chars: 20000,
  sections: 100,
  bars: 200, // in playing order, repeats included
  chords: 800, // in playing order, repeats included
  chordsPerBar: 16,
  title: 120,
  artist: 120,
  sectionName: 60,
});

const BEATS_PER_BAR = Object.freeze([2, 3, 4, 5, 6]);
const TEMPO_RANGE = Object.freeze([30, 220]);
// Chords change on whole or half beats: the score writes nothing finer for a chord.
const GRID = 0.5;
const EPS = 1e-9;

// Header name as written, lower-cased → chart field.
const HEADERS = Object.freeze({
  title: 'title', artist: 'artist', key: 'key', tempo: 'bpm', 'beats per bar': 'beats',
});
const HEADER_LABEL = Object.freeze({
  title: 'Title', artist: 'Artist', key: 'Key', bpm: 'Tempo', beats: 'Beats per bar',
});
const REQUIRED = Object.freeze(['title', 'key', 'bpm', 'beats']);
// A header line as players write one: a known name, then a colon.
const HEADER_LINE = /^(title|artist|key|tempo|beats\s+per\s+bar)\s*:/i;

/** What a bare progression is read with; its key comes from its first chord. */
export const BARE_CHART = Object.freeze({ title: 'Untitled', bpm: 100, beats: 4, section: 'A' });

// Characters no hand-written chart holds: control characters (other than tab
// and line breaks), the replacement character of undecodable bytes, non-characters.
const NOT_TEXT = /[\u0000-\u0008\u000B\u000C\u000E-\u001F\u007F\uFFFD\uFFFE\uFFFF]/;

// Players write the signs; the chart's own spelling is ASCII "#" and "b".
const ascii = (t) => String(t).replace(/♯/g, '#').replace(/♭/g, 'b');

const LETTERS = 'CDEFGAB';
const LETTER_PC = [0, 2, 4, 5, 7, 9, 11];

/**
 * A key as players write it: "D", "F♯", "D major", or a minor key ("Am",
 * "A minor", "F#m") as its relative major, a minor third up on the letter two
 * steps up (so D♯ minor is F♯, E♭ minor G♭). Returns { key, keyName } or null.
 */
export function readKey(written) {
  // "m" is minor and "M" major, as in chord symbols; the words in any case
  const m = /^([A-G])([#b]?)\s*(m|-|M|min|minor|maj|major)?$/i.exec(ascii(written).trim());
  if (!m || m[1] !== m[1].toUpperCase()) return null;
  const tonic = m[1] + m[2];
  const mode = m[3] || '';
  const minor = mode === 'm' || mode === '-' || /^min/i.test(mode);
  if (!minor) return ALL_KEYS.includes(tonic) ? { key: tonic, keyName: null } : null;
  const at = (LETTERS.indexOf(m[1]) + 2) % 7;
  const pc = (parseName(tonic).pc + 3) % 12;
  const acc = ((pc - LETTER_PC[at] + 18) % 12) - 6;
  const key = LETTERS[at] + (acc === 1 ? '#' : acc === -1 ? 'b' : acc === 0 ? '' : '?');
  return ALL_KEYS.includes(key) ? { key, keyName: pretty(tonic) + ' minor' } : null;
}

const SHARP_NAMES = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];

/**
 * The key of a chord as a progression's first chord: a major chord's own, a
 * minor chord's minor key as its relative major ("Am" is C, named A minor),
 * the root respelled when its key has no signature of its own (G♯ as A♭, D♭
 * minor as C♯ minor). Returns { key, keyName } or null for a symbol that does
 * not parse.
 */
export function keyOfChord(symbol) {
  let chord;
  try { chord = parseChord(symbol); } catch { return null; }
  const iv = CHORD_TYPES[chord.type].iv;
  const mode = iv.includes(3) && !iv.includes(4) ? 'm' : '';
  for (const root of [chord.rootName, PC_CHORD[chord.rootPc], SHARP_NAMES[chord.rootPc]]) {
    const key = readKey(root + mode);
    if (key) return key;
  }
  return null;
}

// A line before any section that reads as bars: bars split by "|", or chord tokens alone.
function readsAsBars(t) {
  if (t.includes('|')) return true;
  return t.split(/\s+/).every((tok) => {
    try {
      parseChord(chordToken(tok).sym);
      return true;
    } catch {
      return false;
    }
  });
}

/** A short quote of player text for a message: at most n characters. */
function quote(text, n = 40) {
  const t = String(text);
  return t.length > n ? t.slice(0, n - 1) + '…' : t;
}

const beatsText = (b) => String(Math.round(b * 1000) / 1000);
const onGrid = (b) => Math.abs(b / GRID - Math.round(b / GRID)) < 1e-6;

function lineOfIndex(text, index) {
  let line = 1;
  for (let i = text.indexOf('\n'); i !== -1 && i < index; i = text.indexOf('\n', i + 1)) line++;
  return line;
}

// Header lines, before the first section.
function readHeader(t, lineNo, head, fail) {
  const m = /^([^:]*):(.*)$/.exec(t);
  if (!m) {
    fail(lineNo, `Expected a header line such as “Title: …”, a section name in square brackets, or bars such as C | G | Am | F: ${quote(t)}`);
    return;
  }
  const written = m[1].trim();
  const field = HEADERS[written.toLowerCase().replace(/\s+/g, ' ')];
  if (!field) {
    fail(lineNo, `Unknown header: ${quote(written)} (use Title, Artist, Key, Tempo or Beats per bar)`);
    return;
  }
  if (head[field]) {
    fail(lineNo, `${HEADER_LABEL[field]} is given twice (first on line ${head[field].line})`);
    return;
  }
  head[field] = { value: m[2].trim(), line: lineNo };
}

// Header values checked and converted; missing ones reported on line 1.
function headerValues(head, fail) {
  const out = {};
  for (const field of REQUIRED) {
    if (!head[field] || head[field].value === '') {
      const at = head[field] ? head[field].line : 1;
      fail(at, `The chart needs ${field === 'title' ? 'a title' : 'its ' + HEADER_LABEL[field].toLowerCase()}: add a line “${HEADER_LABEL[field]}: …” above the first section`);
    }
  }
  if (head.title && head.title.value) {
    if (head.title.value.length > CHART_LIMITS.title) fail(head.title.line, `The title is longer than ${CHART_LIMITS.title} characters`);
    out.title = head.title.value;
  }
  out.artist = head.artist ? head.artist.value : '';
  if (out.artist.length > CHART_LIMITS.artist) fail(head.artist.line, `The artist is longer than ${CHART_LIMITS.artist} characters`);
  if (head.key && head.key.value) {
    const key = readKey(head.key.value);
    if (key) {
      out.key = key.key;
      if (key.keyName) out.keyName = key.keyName;
    } else fail(head.key.line, `Unknown key: ${quote(head.key.value)} (use one of ${ALL_KEYS.join(', ')}, or a minor key such as Am, whose relative major is one of them)`);
  }
  if (head.bpm && head.bpm.value) {
    // "92" or "92 bpm"
    const bpm = Number(head.bpm.value.replace(/\s*bpm$/i, ''));
    if (head.bpm.value.trim() !== '' && Number.isFinite(bpm) && bpm >= TEMPO_RANGE[0] && bpm <= TEMPO_RANGE[1]) out.bpm = bpm;
    else fail(head.bpm.line, `Tempo must be a number of beats per minute from ${TEMPO_RANGE[0]} to ${TEMPO_RANGE[1]}: ${quote(head.bpm.value)}`);
  }
  if (head.beats && head.beats.value) {
    // "3", or a time signature in quarter notes, "3/4"
    const sig = /^(\d+)\s*\/\s*(\d+)$/.exec(head.beats.value);
    const beats = Number(sig ? sig[1] : head.beats.value);
    if (sig && sig[2] !== '4') {
      fail(head.beats.line, `Beats per bar are counted in quarter notes: write one of ${BEATS_PER_BAR.map((b) => b + '/4').join(', ')}: ${quote(head.beats.value)}`);
    } else if (BEATS_PER_BAR.includes(beats)) out.beats = beats;
    else fail(head.beats.line, `Beats per bar must be one of ${BEATS_PER_BAR.join(', ')}: ${quote(head.beats.value)}`);
  }
  return out;
}

// The faults of one bar text in a bar of bpb beats, as messages without the line.
function barFaults(text, bpb, n, name, known) {
  const where = `Bar ${n} (${name})`;
  const inBar = `in bar ${n} (${name})`;
  const faults = [];
  const tokens = text.split(/\s+/).filter(Boolean);
  if (tokens.length > CHART_LIMITS.chordsPerBar) {
    return [`${where} has ${tokens.length} chords; a bar holds at most ${CHART_LIMITS.chordsPerBar}`];
  }
  let given = 0;
  let open = 0;
  const chords = tokens.map(chordToken);
  chords.forEach((c, i) => {
    if (!known.has(c.sym)) {
      try {
        parseChord(c.sym);
        known.add(c.sym);
      } catch {
        faults.push(`Unknown chord symbol: ${quote(c.sym)} ${inBar}`);
      }
    }
    if (c.len === null) open++;
    else if (!Number.isFinite(c.len) || c.len <= 0) {
      faults.push(`Bad length in ${quote(tokens[i])} ${inBar}: write a number of beats after “:”, as in Am:2`);
      c.len = 0;
    } else given += c.len;
  });
  if (faults.length) return faults;
  if (given > bpb + EPS) return [`${where} has too many beats: ${beatsText(given)} in a bar of ${bpb}: ${quote(text)}`];
  if (!open && given < bpb - EPS) return [`${where} has too few beats: ${beatsText(given)} in a bar of ${bpb}: ${quote(text)}`];
  if (open && given > bpb - EPS) return [`${where} leaves no beats for ${quote(chords.find((c) => c.len === null).sym)}: the given lengths fill the bar of ${bpb}`];
  const share = open ? (bpb - given) / open : 0;
  let at = 0;
  for (const c of chords) {
    const len = c.len === null ? share : c.len;
    if (!onGrid(at) || !onGrid(len)) {
      return [`${where} changes chord off the half beat (${beatsText(len)} beats for ${quote(c.sym)}): give the chords lengths in whole or half beats, as in F:1.5 G:2.5`];
    }
    at += len;
  }
  return faults;
}

// Chord changes in playing order: a "%" plays as many as the bar it repeats, and
// a repeated section as many as it did where it stood.
function chordsPlayed(sections, sourceOf) {
  const heard = new Map();
  let total = 0;
  let last = 0;
  for (const s of sections) {
    const src = sourceOf(s);
    if (!src || src.like !== null) continue;
    const before = heard.get(src);
    const counts = src.rows.map((row, k) => {
      last = before ? before[k] : row.text === '%' ? last : row.text.split(/\s+/).length;
      return last;
    });
    if (s === src) heard.set(src, counts);
    for (const c of counts) total += c;
  }
  return total;
}

/**
 * Reads a chart text. Returns { chart, errors }: the chart record (without an
 * id or versions) when the text has no error, else null; errors are texts
 * "Line n: …" in line order; `bare` true besides when the chart is a bare
 * progression. Work is bounded by the limits, whatever the input.
 */
export function readChartText(text) {
  const errors = [];
  const fail = (line, msg) => errors.push({ line, msg });
  const done = () => ({
    chart: null,
    errors: errors.sort((a, b) => a.line - b.line).map((e) => `Line ${e.line}: ${e.msg}`),
  });
  if (typeof text !== 'string') {
    fail(1, 'A chart is plain text');
    return done();
  }
  if (text.length > CHART_LIMITS.chars) {
    fail(1, `The text is too long for a chart: ${text.length.toLocaleString('en')} characters (at most ${CHART_LIMITS.chars.toLocaleString('en')})`);
    return done();
  }
  const junk = NOT_TEXT.exec(text);
  if (junk) {
    const code = junk[0].charCodeAt(0).toString(16).toUpperCase().padStart(4, '0');
    fail(lineOfIndex(text, junk.index), `This is not a plain-text chart: it holds the character U+${code}`);
    return done();
  }

  const head = {};
  const sections = [];
  let cur = null;
  let written = 0;
  const lines = text.split(/\r\n|\r|\n/);
  for (let i = 0; i < lines.length; i++) {
    const lineNo = i + 1;
    const t = lines[i].trim();
    if (!t) continue;
    const sec = /^\[(.*)\]$/.exec(t);
    if (sec) {
      if (sections.length >= CHART_LIMITS.sections) {
        fail(lineNo, `Too many sections: a chart holds at most ${CHART_LIMITS.sections}`);
        return done();
      }
      const name = sec[1].trim();
      if (!name) fail(lineNo, 'A section needs a name between its brackets, as in [Verse]');
      if (name.length > CHART_LIMITS.sectionName) fail(lineNo, `A section name has at most ${CHART_LIMITS.sectionName} characters: ${quote(name)}`);
      cur = { name, line: lineNo, rows: [], like: null, likeLine: 0 };
      sections.push(cur);
      continue;
    }
    if (!cur && (HEADER_LINE.test(t) || !readsAsBars(t))) {
      readHeader(t, lineNo, head, fail);
      continue;
    }
    if (!cur) {
      // bars before any section: a section of their own
      cur = { name: BARE_CHART.section, line: lineNo, rows: [], like: null, likeLine: 0 };
      sections.push(cur);
    }
    if (HEADER_LINE.test(t)) {
      fail(lineNo, `Header lines go above the first section: ${quote(t)}`);
      continue;
    }
    const like = /^like\s+(.+)$/i.exec(t);
    if (like || cur.like !== null) {
      if (cur.like !== null || cur.rows.length) fail(lineNo, `A “like” line must be the only line of its section (${quote(cur.name)})`);
      else {
        cur.like = like[1].trim();
        cur.likeLine = lineNo;
      }
      continue;
    }
    for (const piece of t.split('|')) {
      const bar = piece.trim();
      if (!bar) continue;
      if (++written > CHART_LIMITS.bars) {
        fail(lineNo, `Too many bars: a chart plays at most ${CHART_LIMITS.bars}`);
        return done();
      }
      cur.rows.push({ text: ascii(bar), line: lineNo });
    }
  }

  // a bare progression: no header at all, and bars
  const bare = !Object.keys(head).length && sections.some((sec) => sec.rows.length);
  const values = bare ? bareValues(sections) : headerValues(head, fail);
  if (!sections.length) {
    fail(1, 'The chart has no sections: start one with its name in square brackets, as in [Verse], and write its bars under it');
    return done();
  }

  // Each section's source of bars, and bar numbers in playing order.
  let played = 0;
  // a `like` names its section in any case; the exact name is taken when there is one
  const named = (name) => sections.find((o) => o.name === name) || sections.find((o) => o.name.toLowerCase() === name.toLowerCase());
  const sourceOf = (s) => (s.like === null ? s : named(s.like));
  for (const s of sections) {
    if (s.like !== null) {
      const src = sourceOf(s);
      if (!src) fail(s.likeLine, `like ${quote(s.like)}: there is no section named ${quote(s.like)}`);
      else if (src.like !== null) fail(s.likeLine, `like ${quote(s.like)}: that section repeats another one itself; name the section whose bars it plays`);
      else if (!src.rows.length) fail(s.likeLine, `like ${quote(s.like)}: that section has no bars`);
      else played += src.rows.length;
    } else if (!s.rows.length) {
      fail(s.line, `Section ${quote(s.name)} has no bars`);
    } else {
      s.rows.forEach((row, k) => { row.n = played + k + 1; });
      played += s.rows.length;
    }
  }
  if (played > CHART_LIMITS.bars) fail(1, `Too many bars: the chart plays ${played} with its repeats, at most ${CHART_LIMITS.bars}`);
  else {
    const chords = chordsPlayed(sections, sourceOf);
    if (chords > CHART_LIMITS.chords) {
      fail(1, `Too many chords: the chart plays ${chords.toLocaleString('en')} chord changes with its repeats, at most ${CHART_LIMITS.chords.toLocaleString('en')}`);
    }
  }

  const bpb = values.beats || 4;
  const known = new Set(); // symbols that parsed: a chart repeats a handful
  for (const s of sections) {
    for (const row of s.rows) {
      if (row.text === '%') continue;
      for (const f of barFaults(row.text, bpb, row.n, quote(s.name), known)) fail(row.line, f);
    }
  }
  const first = sourceOf(sections[0]);
  if (first && first.like === null && first.rows.length && first.rows[0].text === '%') {
    fail(first.rows[0].line, `“%” in bar 1 (${quote(sections[0].name)}) has no bar before it to repeat`);
  }
  if (errors.length) return done();

  const chart = {
    title: values.title,
    artist: values.artist,
    key: values.key,
    bpm: values.bpm,
    beats: values.beats,
    sections: sections.map((s) => (s.like === null ? { name: s.name, bars: s.rows.map((r) => r.text) } : { name: s.name, like: sourceOf(s).name })),
  };
  if (values.keyName) chart.keyName = values.keyName;
  // a bare progression says so: storing it writes the headers it was read with
  return bare ? { chart, errors: [], bare } : { chart, errors: [] };
}

// The headers of a bare progression: the key from its first chord (an unknown
// symbol there is named with its bar, as any other, and C stands meanwhile).
function bareValues(sections) {
  const first = sections.find((sec) => sec.rows.length);
  const sym = chordToken(first.rows[0].text.split(/\s+/)[0]).sym;
  const key = keyOfChord(sym) || { key: 'C', keyName: null };
  const out = { title: BARE_CHART.title, artist: '', key: key.key, bpm: BARE_CHART.bpm, beats: BARE_CHART.beats };
  if (key.keyName) out.keyName = key.keyName;
  return out;
}

/**
 * A bare progression's text as a whole chart: the header lines it was read
 * with written above it, titled `title`, and its bars under their section.
 */
export function withBareHeaders(text, chart, title) {
  const key = chart.keyName ? chart.keyName.replace(/ minor$/, 'm').replace(/♯/g, '#').replace(/♭/g, 'b') : chart.key;
  const clean = String(title).replace(/[\r\n]+/g, ' ').trim();
  const bars = String(text).replace(/^\s+/, '');
  const headed = /^\[/.test(bars) ? bars : `[${BARE_CHART.section}]\n` + bars;
  return `Title: ${clean}\nKey: ${key}\nTempo: ${chart.bpm}\nBeats per bar: ${chart.beats}\n${headed}`;
}

/** The chart text with its title replaced: the first "Title:" header line is rewritten, nothing else. */
export function withTitle(text, title) {
  const clean = String(title).replace(/[\r\n]+/g, ' ').trim();
  const lines = String(text).split(/\r\n|\r|\n/);
  for (let i = 0; i < lines.length; i++) {
    const t = lines[i].trim();
    if (/^\[.*\]$/.test(t)) break;
    if (/^title\s*:/i.test(t)) {
      lines[i] = 'Title: ' + clean;
      return lines.join('\n');
    }
  }
  return 'Title: ' + clean + '\n' + lines.join('\n');
}

// Small compiled pieces built by hand, in the song form a piece is compiled to: written bars, voices, spellings and values.
//
// pieceSong({ title, composer, fifths, time, bpm, bars }) with each bar
// { rh: [voice 1, voice 2?], lh: [...], time: [3, 4], key: fifths, clefs, repeatStart, repeatEnd,
//   ending: { numbers, text, start, stop }, rehearsal, tempoMark, harmonies: [[at, text]],
//   directions: [[at, staff, dynamic] or { at, staff, kind, text, type }] }.
// A voice is a string of tokens, each a pitch or chord and a value:
//   C5q  D#4e.  Bb3h  [C4 E4 G4]h  rq  (values w h q e s t x: whole to 64th; a dot per dot)
//   after it: ~ a tie on, ( or ) a slur's start or stop, ! staccato, > accent, ^ fermata,
//   @3 or @1,3,5 fingering, =bc beams per level (b begin, c continue, e end, f and k hooks forward and back)
//   before it: g a grace note, g/ an acciaccatura
//   3{ C5e D5e E5e } a tuplet: 3 in the time of 2 (n:m{ … } n in the time of m; 3b{ … } with a bracket, 3n{ … } without)
// Repeats and endings are unrolled into `plays`; each played onset is a hit.

const LETTERS = 'CDEFGAB';
const LETTER_PC = [0, 2, 4, 5, 7, 9, 11];
const VALUES = { w: [4, 'whole'], h: [2, 'half'], q: [1, 'quarter'], e: [0.5, 'eighth'], s: [0.25, '16th'], t: [0.125, '32nd'], x: [0.0625, '64th'] };
const BEAM = { b: 'begin', c: 'continue', e: 'end', f: 'forward hook', k: 'backward hook' };

function pitch(text) {
  const m = /^([A-G])(##|bb|#|b|n)?(-?\d)$/.exec(text);
  if (!m) throw new Error(`not a pitch: ${text}`);
  const acc = { '##': 2, bb: -2, '#': 1, b: -1, n: 0 }[m[2] ?? 'n'];
  const oct = Number(m[3]);
  const li = LETTERS.indexOf(m[1]);
  return { midi: (oct + 1) * 12 + LETTER_PC[li] + acc, spelled: { letter: m[1], acc, oct } };
}

const TOKEN = /^(g\/?)?(\[[^\]]+\]|r|[A-G](?:##|bb|#|b|n)?-?\d)([whqestx])(\.*)((?:~|\(|\)|!|>|\^|@[\d,]+|=[bcefk]+)*)$/;

/** The events of one voice string from `start` (beats); returns them and the voice's length. */
function voiceEvents(text, start, voice) {
  const out = [];
  let beat = start;
  let tuplet = null;
  const words = text.replace(/\{/g, '{ ').replace(/\}/g, ' }').match(/(?:g\/?)?\[[^\]]*\]\S*|\S+/g) || [];
  for (let w = 0; w < words.length; w++) {
    const word = words[w];
    const open = /^(\d+)(?::(\d+))?([bn]?)\{$/.exec(word);
    if (open) {
      const actual = Number(open[1]);
      const normal = open[2] ? Number(open[2]) : 2 ** Math.floor(Math.log2(actual));
      tuplet = { actual, normal, bracket: open[3] === 'b' ? true : open[3] === 'n' ? false : null, first: out.length };
      continue;
    }
    if (word === '}') {
      const list = out.slice(tuplet.first).filter((e) => !e.grace);
      list.forEach((e, k) => {
        e.tuplet = { actual: tuplet.actual, normal: tuplet.normal, start: k === 0, stop: k === list.length - 1, bracket: tuplet.bracket, showNumber: null };
      });
      tuplet = null;
      continue;
    }
    const m = TOKEN.exec(word);
    if (!m) throw new Error(`not a token: ${word}`);
    const [, grace, what, val, dots, mods] = m;
    const [quarters, type] = VALUES[val];
    let dur = quarters * (2 - 0.5 ** dots.length);
    if (tuplet) dur = (dur * tuplet.normal) / tuplet.actual;
    const rest = what === 'r';
    const pitches = rest ? [] : what.startsWith('[') ? what.slice(1, -1).trim().split(/\s+/).map(pitch) : [pitch(what)];
    const finger = /@([\d,]+)/.exec(mods);
    const beams = /=([bcefk]+)/.exec(mods);
    const ev = {
      beat, dur: grace ? 0 : dur, notes: pitches.map((p) => p.midi), spelled: pitches.map((p) => p.spelled),
      type, dots: dots.length, tuplet: null, voice, rest,
      tieStart: pitches.map(() => mods.includes('~')), tieStop: pitches.map(() => false),
      grace: grace ? { slash: grace === 'g/' } : null,
      beams: beams ? [...beams[1]].map((c) => BEAM[c]) : null,
      fingering: finger ? finger[1].split(',') : null,
      staccato: mods.includes('!'), accent: mods.includes('>'), fermata: mods.includes('^'),
      slurs: [...(mods.includes('(') ? [{ type: 'start', number: 1 }] : []), ...(mods.includes(')') ? [{ type: 'stop', number: 1 }] : [])],
      finger: [], chord: null, prefer: null, hit: null, hits: [],
    };
    out.push(ev);
    if (!grace) beat += dur;
  }
  return { events: out, length: beat - start };
}

/** Which bars each ending covers: from a bar that starts one to the bar that stops it. */
function endingsOf(bars) {
  const out = [];
  let open = null;
  for (const b of bars) {
    if (b.ending && b.ending.start) open = b.ending;
    out.push(open);
    if (b.ending && b.ending.stop) open = null;
  }
  return out;
}

/** The order of playing: repeats taken as often as written, each ending on its own pass. */
function unroll(bars) {
  const endings = endingsOf(bars);
  const plays = [];
  const taken = new Map();
  let start = 0;
  let pass = 1;
  let beat = 0;
  for (let i = 0, guard = 0; i < bars.length && guard < 10000; guard++) {
    const bar = bars[i];
    if (bar.repeatStart && start !== i) { start = i; pass = 1; }
    const ending = endings[i];
    if (ending && !ending.numbers.includes(pass)) { i++; continue; }
    plays.push({ bar: i, beat });
    beat += bar.len;
    const times = bar.repeatEnd || 0;
    if (times > 1 && (taken.get(i) || 0) < times - 1) {
      taken.set(i, (taken.get(i) || 0) + 1);
      pass++;
      i = start;
      continue;
    }
    i++;
  }
  return { plays, total: beat };
}

/** A compiled piece from a compact description (see the top of this file). */
export function pieceSong({ title = 'Test Piece', composer = 'A. Composer', fifths = 0, mode = 'major', time = [4, 4], bpm = 100, bars = [] } = {}) {
  const comp = {
    title, composer, exact: true, chords: [], bars: [], sections: [], events: { treble: [], bass: [] }, hits: [],
    tempo: [{ beat: 0, bpm }], meter: [], plays: [], total: 0, writtenTotal: 0, gap: 1,
  };
  let beat = 0;
  let n = 0;
  let t = time;
  let key = fifths;
  bars.forEach((b, i) => {
    const tNow = b.time || t;
    const full = (tNow[0] * 4) / tNow[1];
    const staves = { treble: b.rh || [], bass: b.lh || [] };
    let longest = 0;
    const made = { treble: [], bass: [] };
    for (const staff of ['treble', 'bass']) {
      staves[staff].forEach((text, v) => {
        const { events, length } = voiceEvents(text, beat, v + 1);
        made[staff].push(...events);
        longest = Math.max(longest, length);
      });
    }
    const len = b.implicit ? longest : full;
    if (!b.implicit) n++;
    comp.bars.push({
      beat, n: b.implicit ? 0 : n, section: null, len, implicit: !!b.implicit,
      time: { beats: tNow[0], beatType: tNow[1] }, timeChanged: i === 0 || tNow !== t,
      key: { fifths: b.key ?? key, mode }, keyChanged: i === 0 || (b.key !== undefined && b.key !== key),
      clefs: b.clefs || (i === 0 ? [{ staff: 'treble', sign: 'G', line: 2, octaveChange: 0, at: 0 }, { staff: 'bass', sign: 'F', line: 4, octaveChange: 0, at: 0 }] : []),
      repeatStart: !!b.repeatStart, repeatEnd: b.repeatEnd || 0, ending: b.ending || null,
      rehearsal: b.rehearsal || null, tempoMark: b.tempoMark || (i === 0 ? { bpm, text: '' } : null),
      harmonies: (b.harmonies || []).map(([at, text]) => ({ at, staff: 1, text })),
      directions: (b.directions || []).map((d) => (Array.isArray(d) ? { at: d[0], staff: d[1], kind: 'dynamic', text: d[2] } : d)),
    });
    for (const staff of ['treble', 'bass']) comp.events[staff].push(...made[staff]);
    beat += len;
    t = tNow;
    key = b.key ?? key;
  });
  comp.writtenTotal = beat;
  comp.bpb = comp.bars.length ? (comp.bars[comp.bars.length > 1 ? 1 : 0].time.beats * 4) / comp.bars[comp.bars.length > 1 ? 1 : 0].time.beatType : 4;
  for (const staff of ['treble', 'bass']) comp.events[staff].sort((a, b) => a.beat - b.beat);
  linkTieStops(comp);
  const { plays, total } = unroll(comp.bars);
  comp.plays = plays;
  comp.total = total;
  comp.meter = comp.bars.map((b) => ({ beat: plays.find((p) => p.bar === comp.bars.indexOf(b))?.beat ?? 0, beats: b.time.beats, beatType: b.time.beatType }));
  formHits(comp);
  return comp;
}

// A note that starts a tie marks the next note of its pitch in its voice and staff as tied in.
function linkTieStops(comp) {
  for (const staff of ['treble', 'bass']) {
    const list = comp.events[staff];
    list.forEach((ev, i) => {
      ev.tieStart.forEach((on, k) => {
        if (!on) return;
        const next = list.slice(i + 1).find((e) => e.voice === ev.voice && !e.grace && e.notes.includes(ev.notes[k]));
        if (next) next.tieStop[next.notes.indexOf(ev.notes[k])] = true;
      });
    });
  }
}

// Every played onset of a struck note is one hit; an event keeps its hit of each pass.
function formHits(comp) {
  const hits = new Map();
  comp.plays.forEach(({ bar, beat }) => {
    const b = comp.bars[bar];
    for (const [staff, hand] of [['treble', 'rh'], ['bass', 'lh']]) {
      for (const ev of comp.events[staff]) {
        if (ev.beat < b.beat - 1e-9 || ev.beat >= b.beat + b.len - 1e-9 || ev.rest || ev.grace) continue;
        const struck = ev.notes.filter((_, k) => !ev.tieStop[k]);
        if (!struck.length) continue;
        const at = beat + ev.beat - b.beat;
        const key = Math.round(at * 1000);
        if (!hits.has(key)) {
          hits.set(key, { beat: at, wbeat: ev.beat, bar, rh: [], rhMidi: [], lh: [], lhMidi: [], chord: null, held: { rh: [], lh: [] }, res: null, notes: [] });
        }
        const hit = hits.get(key);
        hit[`${hand}Midi`].push(...struck);
        hit[hand] = [...new Set(hit[`${hand}Midi`].map((m) => m % 12))];
        ev.hits.push(hit);
      }
    }
  });
  comp.hits = [...hits.values()].sort((a, b) => a.beat - b.beat);
  comp.hits.forEach((h, i) => { h.i = i; h.all = new Set([...h.rh, ...h.lh]); });
  for (const staff of ['treble', 'bass']) for (const ev of comp.events[staff]) ev.hit = ev.hits[0] ?? null;
}

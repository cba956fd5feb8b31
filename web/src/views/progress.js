// Progress over the stored sessions: the summary's small chart (SVG with a text alternative) and the Markdown trend lines.
//
// Pure functions of the session summaries. A summary's `runs` (the timed
// play-along runs: level id and fraction right), `held` (per song level played,
// the share of its bars that held lately) and `modes` (the figures of each drill
// mode) are newer than the others: summaries without runs or held add no song
// points, and those without modes form the series of mixed drills.

/** How many of the latest sessions the chart and the trend look at. */
export const SESSIONS_SHOWN = 30;
/** Song levels drawn at most, the most recently played first; the text alternative names every one. */
export const SONG_LINES = 4;

const W = 476;
const LEFT = 34;
const RIGHT = 8;
const BAND_LABEL_Y = 11;
const ACC_TOP = 20;
const ACC_H = 84;
const RT_TOP = 126;
const RT_H = 44;
const TICK_Y = RT_TOP + RT_H;
const DATES_Y = 186;
const LEGEND_Y = 206;
const DATE_LABELS = 6;

// Drill modes apart: a Read answer takes a second where a chord takes three, so
// one median over both would move with the mix, not with the player. Sessions
// stored before modes were kept apart form their own series, named as mixed.
const DRILL_SERIES = Object.freeze([
  ['read', 'Reading', 'var(--ok)'],
  ['chord', 'Chords', 'var(--accent)'],
  ['hands', 'Two hands', '#c792ea'],
  ['mixed', 'Drills, modes mixed', 'var(--muted)'],
]);
// A song level keeps its colour from one summary to the next (songColours).
const SONG_COLOURS = Object.freeze(['#ffc857', '#5ad1e0', '#f78cd0', '#ff9f2e', '#b0e05a', '#9fa8ff', '#ff8a80', '#e0c3a0']);
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
const esc = (t) => String(t).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
const pct = (f) => Math.round(f * 100) + '%';
const secs = (ms) => (Math.round(ms / 100) / 10).toFixed(1) + ' s';
const r1 = (v) => Math.round(v * 10) / 10;
const sessionsText = (n) => `${n} session${n === 1 ? '' : 's'}`;
const isDrillPoint = (f) => f && isNum(f.n) && f.n > 0 && isNum(f.rt) && f.rt > 0 && isNum(f.acc);

/** An ISO date as written under the chart: "1 Dec". */
export function shortDate(iso) {
  const m = /^\d{4}-(\d\d)-(\d\d)$/.exec(String(iso));
  return m ? `${Number(m[2])} ${MONTHS[Number(m[1]) - 1] || '?'}` : String(iso ?? '');
}

/**
 * The colour of each song level, by the order in which the stored sessions
 * first played it: a level keeps its colour as sessions are added, whatever is
 * played after it (levels first played eight apart share one).
 */
export function songColours(sessions) {
  const out = new Map();
  for (const s of Array.isArray(sessions) ? sessions : []) {
    for (const run of (s && Array.isArray(s.runs)) ? s.runs : []) {
      if (run && typeof run.level === 'string' && !out.has(run.level)) out.set(run.level, SONG_COLOURS[out.size % SONG_COLOURS.length]);
    }
  }
  return out;
}

/**
 * The figures of the latest sessions: `dates` by session index; `drills` one
 * series per drill mode (and one for sessions stored before modes were kept
 * apart) of points (index, median response, first-try fraction); `songs` per
 * song level its best timed run per session (`points`) and the share of its
 * bars that held lately at the session's end (`held`, { i, share }), the most
 * recently played level first, with its colour, which all the stored sessions decide. `name` turns a level id into its name, or null for
 * a level that no longer exists (its points are left out).
 */
export function progressData(sessions, name = (id) => id) {
  const all = (Array.isArray(sessions) ? sessions : []).filter((s) => s && typeof s === 'object');
  const shown = all.slice(-SESSIONS_SHOWN);
  const drill = new Map(DRILL_SERIES.map(([mode]) => [mode, []]));
  const songs = new Map();
  shown.forEach((s, i) => {
    const modes = s.modes && typeof s.modes === 'object' ? s.modes : null;
    if (modes) {
      for (const [mode] of DRILL_SERIES) {
        if (mode !== 'mixed' && isDrillPoint(modes[mode])) drill.get(mode).push({ i, rt: modes[mode].rt, acc: modes[mode].acc });
      }
    } else if (isDrillPoint(s)) drill.get('mixed').push({ i, rt: s.rt, acc: s.acc });
    const best = new Map();
    for (const run of Array.isArray(s.runs) ? s.runs : []) {
      if (!run || typeof run.level !== 'string' || !isNum(run.acc)) continue;
      best.set(run.level, Math.max(best.get(run.level) ?? 0, run.acc));
    }
    const songOf = (level) => {
      const levelName = name(level);
      if (levelName == null) return null;
      if (!songs.has(level)) songs.set(level, { level, name: levelName, points: [], held: [] });
      return songs.get(level);
    };
    for (const [level, acc] of best) songOf(level)?.points.push({ i, acc });
    const held = s.held && typeof s.held === 'object' && !Array.isArray(s.held) ? s.held : {};
    for (const [level, share] of Object.entries(held)) {
      if (isNum(share) && share >= 0 && share <= 1) songOf(level)?.held.push({ i, share });
    }
  });
  const lastPlayed = (song) => Math.max(song.points.at(-1)?.i ?? -1, song.held.at(-1)?.i ?? -1);
  const songList = [...songs.values()].sort((a, b) => lastPlayed(b) - lastPlayed(a));
  const colours = songColours(all);
  for (const song of songList) song.colour = colours.get(song.level);
  return {
    count: shown.length,
    from: shown.length ? shown[0].date : null,
    to: shown.length ? shown[shown.length - 1].date : null,
    dates: shown.map((s) => s.date),
    drills: DRILL_SERIES.filter(([mode]) => drill.get(mode).length)
      .map(([mode, label, colour]) => ({ mode, name: label, colour, points: drill.get(mode) })),
    songs: songList,
  };
}

// First against last of a drill series.
const drillFigures = (p) => `median response ${secs(p[0].rt)} → ${secs(p[p.length - 1].rt)} · first-try accuracy ${pct(p[0].acc)} → ${pct(p[p.length - 1].acc)}`;
const songFigures = (p) => `${pct(p[0].acc)} → ${pct(p[p.length - 1].acc)} of hits right`;
const heldFigures = (h) => (h.length === 1 ? `${pct(h[0].share)} of bars held lately` : `${pct(h[0].share)} → ${pct(h[h.length - 1].share)} of bars held lately`);

/**
 * The Markdown summary's trend lines: one per drill mode and per song level
 * played in two sessions or more, first against last of the sessions shown.
 */
export function trendLines(data) {
  const lines = [];
  for (const d of data.drills) if (d.points.length > 1) lines.push(`- Trend, ${d.name}: ${drillFigures(d.points)} over ${d.points.length} sessions`);
  for (const song of data.songs) {
    if (song.points.length > 1) lines.push(`- Trend, ${song.name}: ${songFigures(song.points)} over ${song.points.length} sessions`);
    if (song.held.length > 1) lines.push(`- Trend, ${song.name}: ${heldFigures(song.held)} over ${song.held.length} sessions`);
  }
  return lines.length ? lines : ['- Trend: not enough sessions yet (two with answers in one drill mode, or with runs of one song level, are needed)'];
}

/** The chart's text alternative: every figure it draws, in words. */
export function progressText(data) {
  if (!data.count) return 'No stored sessions yet.';
  const parts = [`${sessionsText(data.count)} from ${data.from} to ${data.to}.`];
  for (const d of data.drills) {
    const p = d.points;
    parts.push(p.length === 1
      ? `${d.name}: median response ${secs(p[0].rt)}, first-try accuracy ${pct(p[0].acc)} (1 session).`
      : `${d.name}: ${drillFigures(p)} over ${p.length} sessions.`);
  }
  for (const song of data.songs) {
    const p = song.points;
    const figures = !p.length ? [] : [(p.length === 1 ? pct(p[0].acc) + ' of hits right' : songFigures(p)) + ` (${sessionsText(p.length)})`];
    if (song.held.length) figures.push(`${heldFigures(song.held)} (${sessionsText(song.held.length)})`);
    parts.push(`Play-along, ${song.name}: ${figures.join('; ')}.`);
  }
  parts.push('Higher is better for the fractions right, lower for the median response.');
  return parts.join(' ');
}

// A series' marker: a dot, or a square for the share of bars held.
const marker = (x, y, colour, square) => (square
  ? `<rect x="${r1(x - 2.6)}" y="${r1(y - 2.6)}" width="5.2" height="5.2" fill="${colour}"/>`
  : `<circle cx="${r1(x)}" cy="${r1(y)}" r="2.6" fill="${colour}"/>`);

/** A series as a line through its markers: solid, dashed (`dash` "4 3") or dotted. */
function polyline(points, colour, dash = null, square = false) {
  if (!points.length) return '';
  const dots = points.map(([x, y]) => marker(x, y, colour, square)).join('');
  if (points.length < 2) return dots;
  const d = points.map(([x, y]) => `${r1(x)},${r1(y)}`).join(' ');
  return `<polyline points="${d}" fill="none" stroke="${colour}" stroke-width="1.6"${dash ? ` stroke-dasharray="${dash}"` : ''}/>` + dots;
}
const SONG_DASH = '4 3';
const HELD_DASH = '1.5 2.5';

const label = (x, y, text, anchor = 'start', fill = 'var(--muted)') =>
  `<text x="${r1(x)}" y="${r1(y)}" font-size="11" fill="${fill}" text-anchor="${anchor}">${esc(text)}</text>`;

function legendItem(x, colour, text, square = false) {
  const shown = text.length > 40 ? text.slice(0, 39) + '…' : text;
  const mark = square
    ? `<rect x="${r1(x + 0.5)}" y="${LEGEND_Y - 7.5}" width="7" height="7" fill="${colour}"/>`
    : `<circle cx="${r1(x + 4)}" cy="${LEGEND_Y - 4}" r="3.5" fill="${colour}"/>`;
  return { width: 16 + shown.length * 5.6 + 12, svg: mark + label(x + 12, LEGEND_Y, shown) };
}

/**
 * Each session's label under the chart: its date, and where the chart shows
 * more than one session of that day, which of them it is ("1 Dec (2)").
 */
export function sessionLabels(dates) {
  const count = new Map();
  for (const d of dates) count.set(d, (count.get(d) || 0) + 1);
  const seen = new Map();
  return dates.map((d) => {
    const k = (seen.get(d) || 0) + 1;
    seen.set(d, k);
    return shortDate(d) + (count.get(d) > 1 ? ` (${k})` : '');
  });
}

// Session indices whose labels are written under the chart: the first, the
// last and a few evenly between.
function dateTicks(dates) {
  const n = dates.length;
  if (!n) return [];
  const want = Math.min(n, DATE_LABELS);
  return want === 1 ? [0] : [...new Set(Array.from({ length: want }, (_, k) => Math.round(k * (n - 1) / (want - 1))))];
}

/**
 * The chart as one SVG markup string: fractions right (drill modes and song
 * levels) over the sessions in the upper band, median response by drill mode
 * in the lower one, the sessions' dates under them, and a legend; each band
 * says which way is better; its title and description are the text alternative.
 */
export function progressSvg(data) {
  const n = Math.max(1, data.count);
  const plotW = W - LEFT - RIGHT;
  const x = (i) => LEFT + (i + 0.5) * (plotW / n);
  const accY = (f) => ACC_TOP + ACC_H * (1 - Math.min(1, Math.max(0, f)));
  const allRt = data.drills.flatMap((d) => d.points.map((p) => p.rt));
  const top = Math.ceil(Math.max(1000, ...allRt) / 1000) * 1000;
  const rtY = (ms) => RT_TOP + RT_H * (1 - ms / top);
  let out = '';
  // axes, guides and which way is better
  for (const f of [0, 0.5, 1]) {
    out += `<line x1="${LEFT}" x2="${W - RIGHT}" y1="${r1(accY(f))}" y2="${r1(accY(f))}" stroke="var(--line)" stroke-width="1"/>`;
    out += label(LEFT - 4, accY(f) + 4, pct(f), 'end');
  }
  for (const ms of [0, top]) {
    out += `<line x1="${LEFT}" x2="${W - RIGHT}" y1="${r1(rtY(ms))}" y2="${r1(rtY(ms))}" stroke="var(--line)" stroke-width="1"/>`;
    out += label(LEFT - 4, rtY(ms) + 4, ms / 1000 + ' s', 'end');
  }
  out += label(LEFT, BAND_LABEL_Y, 'fraction right');
  out += label(W - RIGHT, BAND_LABEL_Y, '↑ higher is better', 'end');
  out += label(LEFT, RT_TOP - 7, 'median response');
  out += label(W - RIGHT, RT_TOP - 7, '↓ lower is better', 'end');
  // the sessions along the x-axis: a tick each, a few dates
  for (let i = 0; i < data.count; i++) {
    out += `<line x1="${r1(x(i))}" x2="${r1(x(i))}" y1="${TICK_Y}" y2="${TICK_Y + 4}" stroke="var(--line)" stroke-width="1"/>`;
  }
  const ticks = dateTicks(data.dates || []);
  const labels = sessionLabels(data.dates || []);
  ticks.forEach((i, k) => {
    const anchor = ticks.length === 1 ? 'middle' : k === 0 ? 'start' : k === ticks.length - 1 ? 'end' : 'middle';
    const at = anchor === 'start' ? Math.max(LEFT, x(i) - 4) : anchor === 'end' ? Math.min(W - RIGHT, x(i) + 4) : x(i);
    out += label(at, DATES_Y, labels[i], anchor);
  });
  // fractions right: song levels under the drills' lines
  const songsShown = data.songs.slice(0, SONG_LINES);
  for (const song of songsShown) {
    out += polyline(song.held.map((p) => [x(p.i), accY(p.share)]), song.colour, HELD_DASH, true);
    out += polyline(song.points.map((p) => [x(p.i), accY(p.acc)]), song.colour, SONG_DASH);
  }
  for (const d of data.drills) out += polyline(d.points.map((p) => [x(p.i), accY(p.acc)]), d.colour);
  for (const d of data.drills) out += polyline(d.points.map((p) => [x(p.i), rtY(p.rt)]), d.colour);
  // legend
  let lx = LEFT;
  const items = [...data.drills.map((d) => [d.colour, d.name]), ...songsShown.flatMap((s) => [
    ...(s.points.length ? [[s.colour, s.name]] : []),
    ...(s.held.length ? [[s.colour, s.name + ' · bars held', true]] : []),
  ])];
  let ly = 0;
  for (const [colour, text, square] of items) {
    const item = legendItem(lx, colour, text, square);
    if (lx + item.width > W && lx > LEFT) {
      lx = LEFT;
      ly += 15;
    }
    const placed = legendItem(lx, colour, text, square);
    out += ly ? `<g transform="translate(0 ${ly})">${placed.svg}</g>` : placed.svg;
    lx += placed.width;
  }
  const h = LEGEND_Y + ly + 6;
  const title = `Progress over the last ${sessionsText(data.count)}`;
  return `<svg class="progressChart" xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${W} ${h}" role="img" aria-labelledby="progressTitle progressDesc">` +
    `<title id="progressTitle">${esc(title)}</title><desc id="progressDesc">${esc(progressText(data))}</desc>${out}</svg>`;
}

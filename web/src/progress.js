// Progress over the stored sessions: the summary's small chart (SVG with a text alternative) and the Markdown trend line.
//
// Pure functions of the session summaries. A summary's `runs` (the timed
// play-along runs: level id and fraction right) is newer than the others:
// summaries without it simply add no song points.

/** How many of the latest sessions the chart and the trend look at. */
export const SESSIONS_SHOWN = 30;
/** Song levels drawn at most, the most recently played first; the text alternative names every one. */
export const SONG_LINES = 4;

const W = 476;
const LEFT = 34;
const RIGHT = 8;
const ACC_TOP = 10;
const ACC_H = 88;
const RT_TOP = 122;
const RT_H = 44;
const DATES_Y = 180;
const LEGEND_Y = 200;
const SONG_COLOURS = ['var(--hint)', '#c792ea', '#ff9f2e', '#5ad1e0'];

const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
const esc = (t) => String(t).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
const pct = (f) => Math.round(f * 100) + '%';
const secs = (ms) => (Math.round(ms / 100) / 10).toFixed(1) + ' s';
const r1 = (v) => Math.round(v * 10) / 10;

/**
 * The figures of the latest sessions: `drill` one point per session with
 * scored drill answers (index, median response, first-try fraction); `songs`
 * per song level its best timed run per session, the most recently played
 * level first. `name` turns a level id into its name, or null for a level that
 * no longer exists (its points are left out).
 */
export function progressData(sessions, name = (id) => id) {
  const shown = (Array.isArray(sessions) ? sessions : []).filter((s) => s && typeof s === 'object').slice(-SESSIONS_SHOWN);
  const drill = [];
  const songs = new Map();
  shown.forEach((s, i) => {
    if (isNum(s.n) && s.n > 0 && isNum(s.rt) && s.rt > 0 && isNum(s.acc)) drill.push({ i, rt: s.rt, acc: s.acc });
    const best = new Map();
    for (const run of Array.isArray(s.runs) ? s.runs : []) {
      if (!run || typeof run.level !== 'string' || !isNum(run.acc)) continue;
      best.set(run.level, Math.max(best.get(run.level) ?? 0, run.acc));
    }
    for (const [level, acc] of best) {
      const levelName = name(level);
      if (levelName == null) continue;
      if (!songs.has(level)) songs.set(level, { level, name: levelName, points: [] });
      songs.get(level).points.push({ i, acc });
    }
  });
  const lastPlayed = (song) => song.points[song.points.length - 1].i;
  return {
    count: shown.length,
    from: shown.length ? shown[0].date : null,
    to: shown.length ? shown[shown.length - 1].date : null,
    drill,
    songs: [...songs.values()].sort((a, b) => lastPlayed(b) - lastPlayed(a)),
  };
}

/** The trend of the drills, first against last of the sessions shown; null with fewer than two. */
export function drillTrend(data) {
  const d = data.drill;
  if (d.length < 2) return null;
  const first = d[0];
  const last = d[d.length - 1];
  return `median response ${secs(first.rt)} → ${secs(last.rt)} · first-try accuracy ${pct(first.acc)} → ${pct(last.acc)} over ${d.length} sessions`;
}

/** The Markdown summary's trend line. */
export function trendLine(data) {
  return '- Trend: ' + (drillTrend(data) || 'not enough sessions yet (two with drill answers are needed)');
}

/** The chart's text alternative: every figure it draws, in words. */
export function progressText(data) {
  if (!data.count) return 'No stored sessions yet.';
  const parts = [`${data.count} session${data.count === 1 ? '' : 's'} from ${data.from} to ${data.to}.`];
  const d = data.drill;
  if (d.length === 1) parts.push(`Drills: median response ${secs(d[0].rt)}, first-try accuracy ${pct(d[0].acc)} (1 session).`);
  else if (d.length) parts.push(`Drills: ${drillTrend(data)}.`);
  for (const song of data.songs) {
    const p = song.points;
    const figures = p.length === 1 ? pct(p[0].acc) : `${pct(p[0].acc)} → ${pct(p[p.length - 1].acc)}`;
    parts.push(`Play-along, ${song.name}: ${figures} of hits right (${p.length} session${p.length === 1 ? '' : 's'}).`);
  }
  return parts.join(' ');
}

function polyline(points, colour, dashed) {
  if (!points.length) return '';
  const dots = points.map(([x, y]) => `<circle cx="${r1(x)}" cy="${r1(y)}" r="2.6" fill="${colour}"/>`).join('');
  if (points.length < 2) return dots;
  const d = points.map(([x, y]) => `${r1(x)},${r1(y)}`).join(' ');
  return `<polyline points="${d}" fill="none" stroke="${colour}" stroke-width="1.6"${dashed ? ' stroke-dasharray="4 3"' : ''}/>` + dots;
}

const label = (x, y, text, anchor = 'start', fill = 'var(--muted)') =>
  `<text x="${r1(x)}" y="${r1(y)}" font-size="11" fill="${fill}" text-anchor="${anchor}">${esc(text)}</text>`;

function legendItem(x, colour, text) {
  const shown = text.length > 40 ? text.slice(0, 39) + '…' : text;
  return { width: 16 + shown.length * 5.6 + 12, svg: `<circle cx="${r1(x + 4)}" cy="${LEGEND_Y - 4}" r="3.5" fill="${colour}"/>` + label(x + 12, LEGEND_Y, shown) };
}

/**
 * The chart as one SVG markup string: fractions right (drills and song levels)
 * over the sessions in the upper band, median response in the lower one, and
 * a legend; its title and description are the text alternative.
 */
export function progressSvg(data) {
  const n = Math.max(1, data.count);
  const plotW = W - LEFT - RIGHT;
  const x = (i) => LEFT + (i + 0.5) * (plotW / n);
  const accY = (f) => ACC_TOP + ACC_H * (1 - Math.min(1, Math.max(0, f)));
  const maxRt = Math.max(1000, ...data.drill.map((p) => p.rt));
  const top = Math.ceil(maxRt / 1000) * 1000;
  const rtY = (ms) => RT_TOP + RT_H * (1 - ms / top);
  let out = '';
  // axes and guides
  for (const f of [0, 0.5, 1]) {
    out += `<line x1="${LEFT}" x2="${W - RIGHT}" y1="${r1(accY(f))}" y2="${r1(accY(f))}" stroke="var(--line)" stroke-width="1"/>`;
    out += label(LEFT - 4, accY(f) + 4, pct(f), 'end');
  }
  for (const ms of [0, top]) {
    out += `<line x1="${LEFT}" x2="${W - RIGHT}" y1="${r1(rtY(ms))}" y2="${r1(rtY(ms))}" stroke="var(--line)" stroke-width="1"/>`;
    out += label(LEFT - 4, rtY(ms) + 4, ms / 1000 + ' s', 'end');
  }
  out += label(LEFT, RT_TOP - 7, 'median response');
  if (data.count) {
    out += label(x(0), DATES_Y, data.from, data.count > 1 ? 'start' : 'middle');
    if (data.count > 1) out += label(x(data.count - 1), DATES_Y, data.to, 'end');
  }
  // fractions right: song levels under the drills' line
  data.songs.slice(0, SONG_LINES).forEach((song, k) => {
    out += polyline(song.points.map((p) => [x(p.i), accY(p.acc)]), SONG_COLOURS[k], true);
  });
  out += polyline(data.drill.map((p) => [x(p.i), accY(p.acc)]), 'var(--ok)', false);
  out += polyline(data.drill.map((p) => [x(p.i), rtY(p.rt)]), 'var(--accent)', false);
  // legend
  let lx = LEFT;
  const items = [['var(--ok)', 'first-try accuracy'], ['var(--accent)', 'median response'],
    ...data.songs.slice(0, SONG_LINES).map((s, k) => [SONG_COLOURS[k], s.name])];
  let ly = 0;
  for (const [colour, text] of items) {
    const item = legendItem(lx, colour, text);
    if (lx + item.width > W && lx > LEFT) {
      lx = LEFT;
      ly += 15;
    }
    const placed = legendItem(lx, colour, text);
    out += ly ? `<g transform="translate(0 ${ly})">${placed.svg}</g>` : placed.svg;
    lx += placed.width;
  }
  const h = LEGEND_Y + ly + 6;
  const title = `Progress over the last ${data.count} session${data.count === 1 ? '' : 's'}`;
  return `<svg class="progressChart" xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${W} ${h}" role="img" aria-labelledby="progressTitle progressDesc">` +
    `<title id="progressTitle">${esc(title)}</title><desc id="progressDesc">${esc(progressText(data))}</desc>${out}</svg>`;
}

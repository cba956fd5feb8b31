import { test } from 'node:test';
import assert from 'node:assert/strict';
import { barAtPoint } from '../../src/score/barPick.js';

// Two systems of bars: 0–1 at x 100–300 and 300–500, 2–4 at 80–200, 200–320, 320–500.
const box = (x0, width) => ({ x0, width });
const layout = {
  bars: [box(100, 200), box(300, 200), box(80, 120), box(200, 120), box(320, 180)],
  systems: [{ first: 0, bars: [] }, { first: 2, bars: [] }],
};
layout.systems[0].bars = layout.bars.slice(0, 2);
layout.systems[1].bars = layout.bars.slice(2);

test('the bar under the pointer: by system (from the first drawn) and by its box', () => {
  const page = { first: 0, rowY: [62, 312] };
  for (const [x, y, want] of [
    [150, 100, 0], [299.9, 100, 0], [300, 100, 1], [499, 200, 1],
    [90, 330, 2], [200, 400, 3], [499, 500, 4],
    [50, 100, -1], [510, 100, -1], // the header, past the last bar
    [150, 10, -1], // above the first system's room
    [150, 30, 0], // its chord symbols
    [150, 280, 2], // nearer the second system's top than the first's bottom
    [150, 600, -1], // below the last system
    [NaN, 100, -1],
  ]) assert.equal(barAtPoint(layout, x, y, page), want, `${x},${y}`);
  // a page that starts at the second system
  assert.equal(barAtPoint(layout, 200, 100, { first: 1, rowY: [62] }), 3);
  assert.equal(barAtPoint(layout, 200, 400, { first: 1, rowY: [62] }), -1);
  assert.equal(barAtPoint(null, 1, 1), -1);
});

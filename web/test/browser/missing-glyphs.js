// The glyph check that runs inside the page, in Chromium (glyphs.test.js) and in
// the plug-in's web view (the native end-to-end tests read this file and run it
// there): it uses nothing but what a page has.

/**
 * In the page: the characters whose drawing, in the font of `selector`, equals
 * the missing-glyph box. Music symbols are drawn in Bravura and left out here.
 */
export function missingGlyphs({ chars, selector }) {
  const family = getComputedStyle(document.querySelector(selector)).fontFamily;
  const canvas = document.createElement('canvas');
  canvas.width = 48;
  canvas.height = 48;
  const g = canvas.getContext('2d', { willReadFrequently: true });
  g.font = `32px ${family}`;
  const draw = (c) => {
    g.clearRect(0, 0, 48, 48);
    g.fillText(c, 4, 36);
    return g.getImageData(0, 0, 48, 48).data.join(',') + '|' + g.measureText(c).width;
  };
  // Unassigned code points: no font has them, so they show the missing-glyph box.
  const boxes = new Set(['\u0378', '\u0379', '\u{e01f0}'].map(draw));
  const missing = [];
  for (const c of chars) {
    if (/\s/.test(c) || (c >= '\ue000' && c <= '\uf8ff')) continue;
    if (boxes.has(draw(c))) missing.push(c);
  }
  return { missing, family };
}

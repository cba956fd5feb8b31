// Every character the page can show has a glyph: each character of the markup
// and of the script's texts is drawn in the page's own fonts and compared with
// the drawing of a character that no font has (the missing-glyph box).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startSession } from './harness.js';
import { missingGlyphs } from './missing-glyphs.js';

const web = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

/** Every character of the markup and of the script's sources, as one string. */
export function pageCharacters() {
  const sources = [readFileSync(join(web, 'index.html'), 'utf8')];
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      if (entry.isDirectory()) walk(join(dir, entry.name));
      else if (entry.name.endsWith('.js')) sources.push(readFileSync(join(dir, entry.name), 'utf8'));
    }
  };
  walk(join(web, 'src'));
  const chars = new Set();
  for (const text of sources) for (const c of text) if (c >= ' ' && c !== '\u007f') chars.add(c);
  return [...chars].sort().join('');
}

let t;
before(async () => { t = await startSession(); });
after(async () => { await t.close(); });

test('every character of the markup and of the fixed texts has a glyph in Chromium', async () => {
  const page = await t.open({ plugin: true, storage: { 'kvt.settings': {} } });
  await page.evaluate(() => document.fonts.ready);
  await page.evaluate(() => document.fonts.load('16px "Vantorel Symbols"', '\u26f6'));
  const chars = pageCharacters();
  assert.ok(chars.includes('⛶') && chars.includes('♯') && chars.includes('✓'), 'the texts are in the list');
  const { missing, family } = await page.evaluate(missingGlyphs, { chars, selector: '#btnMax' });
  assert.match(family, /Vantorel Symbols/);
  assert.deepEqual(missing.map((c) => 'U+' + c.codePointAt(0).toString(16).toUpperCase().padStart(4, '0') + ' ' + c), []);
});

test('the symbols font covers only its own characters', async () => {
  const page = await t.open({ storage: { 'kvt.settings': {} } });
  const faces = await page.evaluate(async () => {
    await document.fonts.ready;
    return [...document.fonts].map((f) => [f.family.replace(/"/g, ''), f.unicodeRange]);
  });
  assert.deepEqual(faces.find((f) => f[0] === 'Vantorel Symbols'), ['Vantorel Symbols', 'U+26F6']);
});

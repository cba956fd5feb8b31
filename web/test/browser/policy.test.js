// The page's Content-Security-Policy in headless Chromium: the page's own
// script, style sheet and font work, and nothing else runs in it — a script or
// style sheet that finds its way into the page is refused, and so are style
// attributes and scripts from anywhere else.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startSession, pageDir } from './harness.js';

let t;
before(async () => { t = await startSession(); });
after(async () => { await t.close(); });

/** Collects the policy's refusals from before the page's own script runs. */
function watchRefusals() {
  window.__refused = [];
  document.addEventListener('securitypolicyviolation', (e) => window.__refused.push(e.effectiveDirective));
}

const refusals = (page) => page.evaluate(() => window.__refused.slice());

test('the built page carries the policy in its head, by hash, and no style attributes', () => {
  const built = readFileSync(join(pageDir, 'index.html'), 'utf8');
  const head = built.slice(0, built.indexOf('<style>'));
  const policy = /<meta http-equiv="Content-Security-Policy" content="([^"]*)">/.exec(head)?.[1];
  assert.ok(policy, 'policy in the head, before the style sheet');
  assert.match(policy, /default-src 'none'/);
  assert.match(policy, /script-src 'sha256-[A-Za-z0-9+/=]+'(;|$)/);
  assert.match(policy, /style-src 'sha256-[A-Za-z0-9+/=]+'(;|$)/);
  assert.doesNotMatch(policy, /unsafe|\*|https?:/);
  assert.doesNotMatch(built.slice(0, built.indexOf('<script>')), / style="/, 'no style attributes in the markup');
});

test('its own script, style sheet and font work without a single refusal', async () => {
  const page = await t.open({ init: watchRefusals });
  await page.waitForFunction(() => document.fonts.status === 'loaded');
  assert.ok(await page.evaluate(() => document.fonts.check('20px Bravura')), 'Bravura loaded');
  assert.equal(await page.$eval('body', (b) => getComputedStyle(b).backgroundColor), 'rgb(15, 17, 23)');
  assert.equal(await page.$eval('#sDelay', (el) => getComputedStyle(el).width), '80px');
  assert.equal(await page.isVisible('#btnMax'), false);
  assert.deepEqual(await refusals(page), []);
  assert.deepEqual(page.errors.map(String), []);
});

test('a foreign inline script, style sheet, style attribute or outside script is refused', async () => {
  const page = await t.open({ init: watchRefusals });
  await page.evaluate(() => {
    const script = document.createElement('script');
    script.textContent = 'window.__foreignRan = true;';
    document.body.append(script);

    const style = document.createElement('style');
    style.textContent = 'body { outline: 7px solid red; }';
    document.head.append(style);

    document.getElementById('btnEnd').setAttribute('style', 'outline: 7px solid red');

    const outside = document.createElement('script');
    outside.src = 'https://example.com/x.js';
    document.body.append(outside);
  });
  await page.waitForFunction(() => window.__refused.length >= 4);

  assert.equal(await page.evaluate(() => window.__foreignRan), undefined);
  assert.equal(await page.$eval('body', (b) => getComputedStyle(b).outlineStyle), 'none');
  assert.equal(await page.$eval('#btnEnd', (b) => getComputedStyle(b).outlineStyle), 'none');
  assert.deepEqual((await refusals(page)).sort(), ['script-src-elem', 'script-src-elem', 'style-src-attr', 'style-src-elem']);

  // Styles the page's own script sets through the element's style object still apply.
  await page.evaluate(() => { document.getElementById('btnEnd').style.outline = '3px solid blue'; });
  assert.equal(await page.$eval('#btnEnd', (b) => getComputedStyle(b).outlineStyle), 'solid');
});

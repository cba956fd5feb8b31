// Every control in reach at the sizes a host gives the plug-in window, in every
// mode: the prompt, the answer and the feedback line in view without scrolling,
// the primary controls in view, every other control in view or one scroll away
// in a box that draws its bar; each one then clicked. Screenshots in test-output/.
import test, { after, before } from 'node:test';
import assert from 'node:assert/strict';
import { startSession, screenshot } from './harness.js';
import { pageFaults } from './song-kit.js';

let t;
before(async () => { t = await startSession({ scrollbars: true }); });
after(async () => { await t.close(); });

// The plug-in window's smallest size (TrainerEditor's resize limits), then sizes hosts open it at.
const SIZES = [[720, 480], [900, 600], [1100, 700], [1280, 800]];
const MODES = ['read', 'chord', 'hands', 'mirror', 'song'];
const PRIMARY = {
  read: ['levelSelect', 'btnHint', 'btnSkip'],
  chord: ['levelSelect', 'btnHint', 'btnSkip'],
  hands: ['levelSelect', 'btnHint', 'btnSkip'],
  mirror: ['levelSelect'],
  song: ['levelSelect', 'btnSongPlay', 'btnSongRestart'],
};

async function openMode(mode, width, height) {
  const page = await t.open({
    width, height, plugin: true,
    storage: { 'kvt.mode': JSON.stringify(mode), 'kvt.settings': { keyboardSize: 49, guided: 1 }, 'kvt.song': { metronome: false } },
  });
  await page.evaluate(() => document.getElementById('overlay')?.remove());
  await page.waitForFunction(() => document.getElementById('prompt').textContent.trim() !== '' || S.mode === 'mirror');
  return page;
}

// In the page: how an element is seen. `shown` is whole in the window, uncut by any box that
// clips it and on top at its middle; `scroller` is the nearest box that scrolls it, if any,
// with whether that box draws its bar.
function seen(selector) {
  const el = document.querySelector(selector);
  if (!el || !el.getClientRects().length) return { displayed: false };
  const r = el.getBoundingClientRect();
  const inside = (a, b) => a.left >= b.left - 0.5 && a.right <= b.right + 0.5 && a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5;
  let whole = inside(r, { left: 0, top: 0, right: innerWidth, bottom: innerHeight });
  let scroller = null;
  for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
    const s = getComputedStyle(a);
    if (s.overflowX === 'visible' && s.overflowY === 'visible') continue;
    const b = a.getBoundingClientRect();
    const clip = { left: b.left + a.clientLeft, top: b.top + a.clientTop, right: b.left + a.clientLeft + a.clientWidth, bottom: b.top + a.clientTop + a.clientHeight };
    if (!inside(r, clip)) whole = false;
    if (!scroller && a.scrollHeight > a.clientHeight + 1 && /auto|scroll/.test(s.overflowY)) {
      scroller = { id: a.id || a.className, bar: a.offsetWidth - a.clientLeft * 2 > a.clientWidth };
    }
  }
  const hit = document.elementFromPoint((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  // a list's face lies under it: the list covers its face, not the other way round
  const onTop = !!hit && (el.contains(hit) || hit.contains(el) || hit === el.closest('label'));
  return { displayed: true, shown: whole && onTop, whole, onTop, scroller, disabled: !!el.disabled };
}

/** A selector for every control the page shows in its header and main area. */
const controls = (page) => page.evaluate(() => [...document.querySelectorAll('header, main')]
  .flatMap((root) => [...root.querySelectorAll('button, select, input')])
  .filter((el) => el.getClientRects().length && getComputedStyle(el).visibility !== 'hidden')
  .map((el) => (el.id ? '#' + el.id : `#tabs [data-mode="${el.dataset.mode}"]`)));

async function liveInView(page, what, mode) {
  // Mirror keeps no score, so it shows no statistics card
  for (const id of mode === 'mirror' ? ['prompt', 'feedback'] : ['prompt', 'feedback', 'stats']) {
    const s = await page.evaluate(seen, '#' + id);
    assert.ok(s.displayed && s.whole, `${what}: #${id} whole in view without scrolling (${JSON.stringify(s)})`);
  }
  const answer = await page.evaluate(() => {
    const line = document.querySelector('#prompt .answer');
    if (!line) return null;
    const r = line.getBoundingClientRect();
    return r.bottom <= document.getElementById('prompt').parentElement.getBoundingClientRect().bottom + 0.5 && r.bottom <= innerHeight;
  });
  if (answer !== null) assert.ok(answer, `${what}: the answer line lies inside the prompt card`);
}

/** Closes what a click opened. */
const settle = (page) => page.evaluate(() => {
  for (const d of document.querySelectorAll('dialog[open]')) d.close();
});

async function checkMode(mode, width, height) {
  const what = `${mode} at ${width}×${height}`;
  const page = await openMode(mode, width, height);
  const frame = await page.evaluate(() => {
    const se = document.scrollingElement;
    const header = document.querySelector('header').getBoundingClientRect();
    const tops = [...document.querySelector('header').children].filter((e) => e.getClientRects().length)
      .map((e) => [e.id || e.className, e.getBoundingClientRect().top, e.getBoundingClientRect().bottom]);
    const right = document.querySelector('aside.right');
    const face = document.getElementById('levelShown');
    const sel = document.getElementById('levelSelect');
    return {
      doc: [se.scrollWidth, se.scrollHeight], header: [header.top, header.bottom], tops,
      column: [right.scrollHeight, right.clientHeight],
      face: [face.textContent, sel.selectedOptions[0]?.textContent, face.scrollWidth <= face.clientWidth + 0.5,
        face.parentElement.scrollHeight <= face.parentElement.clientHeight + 0.5, sel.title],
    };
  });
  assert.ok(frame.doc[0] <= width && frame.doc[1] <= height, `${what}: the page itself never scrolls (${frame.doc})`);
  assert.ok(frame.column[0] <= frame.column[1] + 0.5, `${what}: the right column fits the window (${frame.column})`);
  for (const [id, top, bottom] of frame.tops) {
    assert.ok(top >= frame.header[0] && bottom <= frame.header[1], `${what}: ${id} on the header's one row`);
  }
  const [faceText, optionText, fitsAcross, fitsDown, tooltip] = frame.face;
  assert.equal(faceText, optionText, `${what}: the level choice shows the chosen option`);
  assert.ok(fitsAcross && fitsDown, `${what}: the level choice's whole text in view`);
  assert.equal(tooltip, optionText, `${what}: the level choice's tooltip`);
  await liveInView(page, what, mode);
  for (const id of PRIMARY[mode]) {
    const s = await page.evaluate(seen, '#' + id);
    assert.ok(s.shown, `${what}: #${id} in view without scrolling (${JSON.stringify(s)})`);
  }
  await screenshot(page, `layout-${mode}-${width}x${height}`);

  for (const target of await controls(page)) {
    let s = await page.evaluate(seen, target);
    if (!s.displayed) continue;
    if (!s.shown) {
      assert.ok(s.scroller, `${what}: ${target} is out of view with no box to scroll it (${JSON.stringify(s)})`);
      assert.ok(s.scroller.bar, `${what}: ${target} lies in ${s.scroller.id}, which draws its bar`);
      await page.$eval(target, (el) => el.scrollIntoView({ block: 'nearest' }));
      s = await page.evaluate(seen, target);
      assert.ok(s.shown, `${what}: ${target} in view once its box is scrolled (${JSON.stringify(s)})`);
    }
    if (s.disabled) continue;
    // another mode's tab is only tried: each mode has its own turn
    const otherTab = target.startsWith('#tabs') && !target.includes(`"${mode}"`);
    await page.click(target, { trial: otherTab, timeout: 3000 });
    await settle(page);
    // a switch is put back as it was
    if (await page.$eval(target, (el) => el.type === 'checkbox' || el.classList.contains('tog'))) await page.click(target);
    await liveInView(page, `${what}, after clicking ${target}`, mode);
  }
  if (mode === 'song') await screenshot(page, `layout-${mode}-${width}x${height}-scrolled`);
  assert.deepEqual(pageFaults(page), []);
  await page.context().close();
}

for (const [width, height] of SIZES) {
  test(`${width}×${height}: in every mode the prompt, the feedback and every control are in reach`, async () => {
    for (const mode of MODES) await checkMode(mode, width, height);
  });
}

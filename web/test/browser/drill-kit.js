// Helpers shared by the drill, settings and plug-in page tests: a stand-in
// Web MIDI keyboard, quick ways to put a chosen item on show, and reads of
// what the page shows.

/** Init script: one MIDI input "Test Keys"; window.__midi(bytes, t) plays into it. */
export function fakeMidi() {
  const port = { name: 'Test Keys', onmidimessage: null };
  const access = { inputs: new Map([['in1', port]]), onstatechange: null };
  Object.defineProperty(navigator, 'requestMIDIAccess', { value: () => Promise.resolve(access), configurable: true });
  window.__midi = (bytes, t) => {
    if (port.onmidimessage) port.onmidimessage({ data: new Uint8Array(bytes), timeStamp: t ?? performance.now() });
  };
}

/** Settings that make a drill predictable: no guided showings, no idle hint. */
export const QUIET = { guided: 0, hintAfterSec: 0, preview: 0, nextDelay: 150 };

export function seed({ settings = QUIET, mode = 'read', levels = { read: 'r1' }, extra = {} } = {}) {
  return {
    'kvt.settings': { ...settings },
    'kvt.mode': JSON.stringify(mode), // strings are seeded as given
    'kvt.levels': levels,
    ...extra,
  };
}

export async function open(t, opts = {}) {
  const page = await t.open({ init: fakeMidi, ...opts });
  await page.waitForFunction(() => document.getElementById('midiText').textContent.startsWith('MIDI: Test'));
  return page;
}

/** Presses "Start practising" when the first-run card is up. */
export async function start(page) {
  if (await page.$('#overlay')) await page.click('#btnStart');
}

export const on = (page, n, v = 100, t) => page.evaluate(([n, v, t]) => window.__midi([0x90, n, v], t), [n, v, t]);
export const off = (page, n, t) => page.evaluate(([n, t]) => window.__midi([0x80, n, 0], t), [n, t]);

/** Puts the item with this id on show (through the queue and a skip). */
export async function show(page, id) {
  await page.evaluate((id) => {
    const it = S.items.find((x) => x.id === id);
    if (!it) throw new Error('no item ' + id);
    S.queue.unshift(it);
  }, id);
  await page.click('#btnSkip');
  const shown = await page.evaluate(() => S.item && S.item.id);
  if (shown !== id) throw new Error(`showing ${shown}, wanted ${id}`);
}

export const text = (page, sel) => page.$eval(sel, (el) => el.textContent);
export const feedback = (page) => page.$eval('#feedback', (el) => ({ text: el.textContent, cls: el.className }));
export const stored = (page, key) => page.evaluate((k) => JSON.parse(localStorage.getItem('kvt.' + k)), key);

/** Starts noting every ring the staff panel gets; flashes(page) lists them in order. */
export function watchFlash(page) {
  return page.evaluate(() => {
    window.__flashes = [];
    const el = document.getElementById('staffWrap');
    new MutationObserver(() => {
      for (const c of ['flash-ok', 'flash-bad']) if (el.classList.contains(c)) window.__flashes.push(c);
    }).observe(el, { attributes: true, attributeFilter: ['class'] });
  });
}
export const flashes = (page) => page.evaluate(() => [...new Set(window.__flashes)]);

// Shared set-up for the browser tests: serves the built page on 127.0.0.1 and
// opens it in Debian's headless Chromium through playwright-core.
import { mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { servePage as serveBuiltPage } from '../../serve.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
export const pageDir = process.env.KVT_PAGE_DIR || join(root, 'build', 'web');
export const outputDir = join(root, 'test-output');

/** Serves the built page on 127.0.0.1; resolves to { url, close }. */
export function servePage(dir = pageDir) {
  return serveBuiltPage(dir);
}

/** Headless Chromium; with `scrollbars` it draws scroll bars as a window does (headless hides them). */
export async function launchBrowser({ scrollbars = false } = {}) {
  return chromium.launch({
    executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium',
    ignoreDefaultArgs: scrollbars ? ['--hide-scrollbars'] : [],
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--no-first-run', '--disable-quic', '--disable-sync'],
  });
}

/**
 * One browser and one page server for a test file.
 *   const t = await startSession();  ...  await t.close();
 *   startSession({ scrollbars: true }) draws scroll bars, as the page's own style sheet gives them.
 * t.open({ width, height, plugin, hostName, storage, init }) opens a fresh context and page:
 *   plugin: true installs a stand-in plug-in bridge (window.__JUCE__) before the page loads;
 *           it names the host "Ableton Live" unless hostName says otherwise ("" for a host the
 *           plug-in does not know, "Standalone" for our app, null for no name at all);
 *           the page's "ui" messages collect in window.__sentUi, and
 *           window.__emit(id, payload) delivers a plug-in event to the page's listeners.
 *   storage: { key: value } written to localStorage before the page's script runs (values are
 *           stored as given when strings, else as JSON).
 *   init: a function (or source text) run in the page before its own script.
 */
export async function startSession({ scrollbars = false } = {}) {
  const server = await servePage();
  const browser = await launchBrowser({ scrollbars });
  const contexts = [];
  async function open({
    width = 1280, height = 800, plugin = false, hostName = 'Ableton Live', storage = null, init = null, waitReady = true,
  } = {}) {
    const context = await browser.newContext({ viewport: { width, height } });
    contexts.push(context);
    const page = await context.newPage();
    page.errors = [];
    page.on('pageerror', (e) => page.errors.push(e));
    page.on('console', (m) => { if (m.type() === 'error') page.errors.push(new Error(m.text())); });
    if (storage) {
      await page.addInitScript((entries) => {
        if (sessionStorage.getItem('__kvtSeeded')) return; // only on the first load of this tab
        sessionStorage.setItem('__kvtSeeded', '1');
        for (const [k, v] of entries) localStorage.setItem(k, v);
      }, Object.entries(storage).map(([k, v]) => [k, typeof v === 'string' ? v : JSON.stringify(v)]));
    }
    if (plugin) await page.addInitScript(installPluginBridge, hostName);
    if (init) await page.addInitScript(init);
    await page.goto(server.url);
    if (waitReady) await page.waitForFunction(() => window.S !== undefined, null, { timeout: 10000 });
    return page;
  }
  return {
    url: server.url,
    browser,
    open,
    async close() {
      for (const c of contexts) await c.close().catch(() => {});
      await browser.close();
      await server.close();
    },
  };
}

/** The plug-in bridge as the page sees it inside the plug-in's web view. */
function installPluginBridge(hostName) {
  const listeners = new Map();
  window.__sentUi = [];
  window.__JUCE__ = {
    initialisationData: hostName == null ? { host: ['plugin'] } : { host: ['plugin'], hostName: [hostName] },
    backend: {
      addEventListener(id, fn) {
        if (!listeners.has(id)) listeners.set(id, []);
        listeners.get(id).push(fn);
      },
      emitEvent(id, payload) {
        if (id === 'ui') window.__sentUi.push(JSON.parse(JSON.stringify(payload)));
      },
    },
  };
  window.__emit = (id, payload) => (listeners.get(id) || []).forEach((fn) => fn(payload));
  window.__listenerCount = (id) => (listeners.get(id) || []).length;
}

export async function screenshot(page, name) {
  mkdirSync(outputDir, { recursive: true });
  const file = join(outputDir, `${name}.png`);
  await page.screenshot({ path: file });
  return file;
}

import { chromium } from 'playwright-core';
const [inp, out] = process.argv.slice(2);
const b = await chromium.launch({ executablePath: '/usr/bin/chromium' });
const p = await b.newPage({ viewport: { width: 1420, height: 900 } });
await p.goto('file://' + inp);
await p.waitForTimeout(300);
await p.screenshot({ path: out, fullPage: true });
await b.close();

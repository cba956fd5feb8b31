// Renders every reference drawing to a PNG in test-output/reference/, with the
// music font and the page's colours, so a person can look before accepting it.
//   node web/test/reference/look.mjs
import { readdirSync, readFileSync, mkdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser, outputDir } from '../browser/harness.js';

const here = dirname(fileURLToPath(import.meta.url));
const font = readFileSync(join(dirname(createRequire(import.meta.url).resolve('@vexflow-fonts/bravura/package.json')), 'bravura.woff2')).toString('base64');
const out = join(outputDir, 'reference');
mkdirSync(out, { recursive: true });
const browser = await launchBrowser();
try {
  const page = await browser.newPage({ viewport: { width: 1000, height: 600 } });
  for (const f of readdirSync(here).filter((n) => n.endsWith('.svg'))) {
    const svg = readFileSync(join(here, f), 'utf8');
    await page.setContent(`<style>@font-face{font-family:Bravura;src:url(data:font/woff2;base64,${font})}
      :root{--muted:#8b93a7;--accent:#4c8eda;--bad:#ff5c5c;--panel:#161a23}
      body{margin:0;background:#161a23;color:#e8eaf0;font-family:system-ui,sans-serif}.bravura{font-family:Bravura}
      svg{width:980px;display:block}</style>${svg}`);
    await page.evaluate(() => document.fonts.load('40px Bravura'));
    await page.locator('svg').screenshot({ path: join(out, f.replace('.svg', '.png')) });
    console.log(join(out, f.replace('.svg', '.png')));
  }
} finally {
  await browser.close();
}

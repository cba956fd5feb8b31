// Runs one folder of web tests with Node's test runner:
//   node web/test/run-tests.mjs unit      (logic, no browser)
//   node web/test/run-tests.mjs browser   (the built page in headless Chromium)
import { readdirSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const kind = process.argv[2] || 'unit';
const dir = join(dirname(fileURLToPath(import.meta.url)), kind);
const files = readdirSync(dir).filter((f) => f.endsWith('.test.js')).sort().map((f) => join(dir, f));
if (!files.length) { console.error(`no tests in ${dir}`); process.exit(1); }
const [major, minor] = process.versions.node.split('.').map(Number);
// Browser tests each start a Chromium: on two cores, one file at a time keeps them steady.
const serial = kind === 'browser' && (major > 20 || (major === 20 && minor >= 10)) ? ['--test-concurrency=1'] : [];
const run = spawnSync(process.execPath, ['--test', ...serial, ...files], { stdio: 'inherit' });
process.exit(run.status ?? 1);

// A small static server for the built page (index.html and Bravura.woff2),
// bound to 127.0.0.1 only, for opening the trainer in a desktop browser.
//   node web/serve.mjs [port] [dir]
import { createServer } from 'node:http';
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const FILES = { 'index.html': 'text/html; charset=utf-8', 'Bravura.woff2': 'font/woff2' };

/** Serves the two page files from dir; resolves to { url, close }. */
export async function servePage(dir, port = 0) {
  if (!existsSync(join(dir, 'index.html')))
    throw new Error(`no built page in ${dir}: run "node web/build.mjs" first`);
  const server = createServer((req, res) => {
    // Only the page and its font exist; every other path is not found.
    const name = new URL(req.url, 'http://localhost').pathname.replace(/^\/+/, '') || 'index.html';
    if (!Object.hasOwn(FILES, name)) { res.writeHead(404); res.end(); return; }
    res.writeHead(200, { 'content-type': FILES[name], 'cache-control': 'no-store' });
    res.end(readFileSync(join(dir, name)));
  });
  await new Promise((ok, fail) => { server.once('error', fail); server.listen(port, '127.0.0.1', ok); });
  return { url: `http://127.0.0.1:${server.address().port}/`, close: () => new Promise((ok) => server.close(ok)) };
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const port = Number(process.argv[2] || 8080);
  const dir = resolve(process.argv[3] || join(here, '..', 'build', 'web'));
  servePage(dir, port).then(({ url }) => console.log(`Vantorel Trainer page: ${url}  (Ctrl+C to stop)`),
    (err) => { console.error(err.message); process.exit(1); });
}

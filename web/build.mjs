// Builds the page: bundles the script modules and the style sheet into one
// index.html with everything inline, and puts the music font beside it.
// The same two files are what the plug-in embeds and what a browser opens.
//
//   node web/build.mjs [outDir]      (default: build/web)
import { build, transform } from 'esbuild';
import { createHash } from 'node:crypto';
import { mkdirSync, readFileSync, writeFileSync, copyFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const here = dirname(fileURLToPath(import.meta.url));
const outDir = resolve(process.argv[2] || join(here, '..', 'build', 'web'));

// The page ships minified: it is parsed at every opening of the plug-in's
// window. KVT_READABLE=1 keeps the script as written, for reading in a debugger.
const readable = !!process.env.KVT_READABLE;

/**
 * The page's Content-Security-Policy: only its own inline script and style sheet
 * run, each named by the hash of its exact text, and only its own fonts load
 * (the music font beside the page, the symbols font inline in the style sheet).
 * Nothing else, from anywhere: no other script or style (inline attributes
 * included), no connections, frames, forms or plug-ins. Images: only data:
 * URLs, for the empty icon that keeps browsers from asking for favicon.ico.
 */
export function contentSecurityPolicy(script, style) {
  const hash = (text) => `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;
  return [
    "default-src 'none'",
    `script-src ${hash(script)}`,
    `style-src ${hash(style)}`,
    "font-src 'self' data:",
    'img-src data:',
    "base-uri 'none'",
    "form-action 'none'",
  ].join('; ');
}

export async function buildPage(out = outDir) {
  const bundle = await build({
    entryPoints: [join(here, 'src', 'app', 'main.js')],
    bundle: true,
    format: 'iife',
    target: ['chrome100', 'safari15'],
    write: false,
    legalComments: 'none',
    charset: 'utf8',
    minify: !readable,
  });
  // A literal "</script" inside the inline script would end the element early.
  const script = bundle.outputFiles[0].text.replace(/<\/script/gi, '<\\/script').replace(/\r\n?/g, '\n');
  // The small symbols font goes inline: the page stays two files.
  const symbols = readFileSync(join(here, 'fonts', 'Symbols.woff2')).toString('base64');
  // Line ends as the HTML parser leaves them, so the policy's hashes match what it reads.
  const sheet = readFileSync(join(here, 'style.css'), 'utf8').replace(/\r\n?/g, '\n')
    .replace('url("fonts/Symbols.woff2")', () => `url("data:font/woff2;base64,${symbols}")`);
  const style = readable ? sheet
    : (await transform(sheet, { loader: 'css', minify: true, charset: 'utf8' })).code.trim();
  const markup = readFileSync(join(here, 'index.html'), 'utf8');
  for (const placeholder of ['/*POLICY*/', '/*STYLE*/', '/*SCRIPT*/'])
    if (!markup.includes(placeholder)) throw new Error(`web/index.html lacks the ${placeholder} placeholder`);
  const page = markup
    .replace('/*POLICY*/', () => contentSecurityPolicy(script, style))
    .replace('/*STYLE*/', () => style)
    .replace('/*SCRIPT*/', () => script);

  mkdirSync(out, { recursive: true });
  writeFileSync(join(out, 'index.html'), page);
  const require = createRequire(import.meta.url);
  const fontDir = dirname(require.resolve('@vexflow-fonts/bravura/package.json'));
  copyFileSync(join(fontDir, 'bravura.woff2'), join(out, 'Bravura.woff2'));
  return out;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  buildPage().then((out) => console.log(`page built in ${out}`), (err) => {
    console.error(err.message || err);
    process.exit(1);
  });
}

// Prints the size of every script and stylesheet of the build, raw and
// gzipped, largest first, then the size budgets of single screens. Run
// after `npm run build`; with --check a budget that is exceeded fails.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';

const dir = new URL('../dist/assets/', import.meta.url);
const rows = readdirSync(dir)
  .filter((name) => /\.(js|css)$/.test(name))
  .map((name) => {
    const bytes = readFileSync(join(dir.pathname, name));
    return { name, raw: bytes.length, gzip: gzipSync(bytes, { level: 9 }).length, text: bytes.toString('utf8') };
  })
  .sort((a, b) => b.gzip - a.gzip);
const kb = (n) => (n / 1024).toFixed(2).padStart(9);
for (const row of rows) console.log(`${kb(row.gzip)} KB gzip ${kb(row.raw)} KB  ${row.name}`);
const total = rows.reduce((sum, row) => sum + row.gzip, 0);
console.log(`${kb(total)} KB gzip in ${rows.length} files`);

const byName = new Map(rows.map((row) => [row.name, row]));
const STATIC_IMPORT = /(?:^|[;}\s])(?:import|export)\s*(?:[\w$*{}\s,]*?from\s*)?["']\.\/([^"']+\.js)["']/g;
const entry = rows.find((row) => /^index-[0-9a-f]+\.js$/.test(row.name));

// The chunks a chunk loads before it runs (its static imports, and theirs).
function staticClosure(name) {
  const seen = new Set();
  const visit = (next) => {
    if (seen.has(next) || !byName.has(next)) return;
    seen.add(next);
    for (const match of byName.get(next).text.matchAll(STATIC_IMPORT)) visit(match[1]);
  };
  visit(name);
  return seen;
}

// A screen's own scripts: its route chunk and what it loads statically,
// without the entry chunk every screen shares.
function screenChunks(pattern) {
  const route = rows.find((row) => pattern.test(row.name));
  if (!route) return null;
  const shared = entry ? staticClosure(entry.name) : new Set();
  return [...staticClosure(route.name)].filter((name) => !shared.has(name));
}

const budgets = [{ screen: '/qr-login', pattern: /^qr-login-[0-9a-f]+\.js$/, limitKb: 40 }];
const lazyOnly = [{ module: 'jsQR', pattern: /^jsQR-[0-9a-f]+\.js$/ }];
let over = false;
console.log('');
for (const { screen, pattern, limitKb } of budgets) {
  const chunks = screenChunks(pattern);
  if (!chunks) {
    console.log(`budget ${screen}: no route chunk found`);
    over = true;
    continue;
  }
  const gzip = chunks.reduce((sum, name) => sum + byName.get(name).gzip, 0);
  const ok = gzip <= limitKb * 1024;
  over ||= !ok;
  console.log(`budget ${screen}: ${kb(gzip).trim()} KB gzip of ${limitKb} KB in ${chunks.length} chunks ${ok ? '(within)' : '(OVER)'}`);
}
for (const { module, pattern } of lazyOnly) {
  const chunk = rows.find((row) => pattern.test(row.name));
  const loadedEagerly = chunk ? rows.filter((row) => row.name !== chunk.name && staticClosure(row.name).has(chunk.name)).map((row) => row.name) : [];
  over ||= loadedEagerly.length > 0;
  console.log(`lazy ${module}: ${chunk ? (loadedEagerly.length ? `loaded statically by ${loadedEagerly.join(', ')}` : 'loaded only on demand') : 'not in the build'}`);
}
if (over && process.argv.includes('--check')) process.exit(1);

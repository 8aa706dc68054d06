// Prints the size of every script and stylesheet of the build, raw and
// gzipped, largest first, then the size budgets of single screens, and fails
// when a chunk is over its limit. Run after `npm run build`; with --check a
// screen budget that is exceeded fails too.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { gzipSync } from 'node:zlib';

// Gzipped limits of single chunks, by file name.
export const GZIP_LIMITS = [{ name: 'the speed-test screen', pattern: /^speed-test-[^.]+\.js$/, bytes: 40 * 1024 }];

const defaultDir = fileURLToPath(new URL('../dist/assets/', import.meta.url));

export function measureChunks(dir = defaultDir) {
  return readdirSync(dir)
    .filter((name) => /\.(js|css)$/.test(name))
    .map((name) => {
      const bytes = readFileSync(join(dir, name));
      return { name, raw: bytes.length, gzip: gzipSync(bytes, { level: 9 }).length, text: bytes.toString('utf8') };
    })
    .sort((a, b) => b.gzip - a.gzip);
}

// One line per limit that no chunk matches or that a chunk exceeds.
export function limitProblems(rows) {
  return GZIP_LIMITS.flatMap((limit) => {
    const matching = rows.filter((row) => limit.pattern.test(row.name));
    if (matching.length === 0) return [`no chunk of ${limit.name} (${limit.pattern})`];
    return matching
      .filter((row) => row.gzip > limit.bytes)
      .map((row) => `${row.name} (${limit.name}) is ${row.gzip} B gzipped, over its ${limit.bytes} B`);
  });
}

const STATIC_IMPORT = /(?:^|[;}\s])(?:import|export)\s*(?:[\w$*{}\s,]*?from\s*)?["']\.\/([^"']+\.js)["']/g;

// The chunks a chunk loads before it runs (its static imports, and theirs).
function staticClosure(byName, name) {
  const seen = new Set();
  const visit = (next) => {
    if (seen.has(next) || !byName.has(next)) return;
    seen.add(next);
    for (const match of byName.get(next).text.matchAll(STATIC_IMPORT)) visit(match[1]);
  };
  visit(name);
  return seen;
}

// Prints the budgets of single screens and of modules that must load only on
// demand; true when one is exceeded.
function reportScreenBudgets(rows, kb) {
  const byName = new Map(rows.map((row) => [row.name, row]));
  const entry = rows.find((row) => /^index-[0-9a-f]+\.js$/.test(row.name));
  // A screen's own scripts: its route chunk and what it loads statically,
  // without the entry chunk every screen shares.
  const screenChunks = (pattern) => {
    const route = rows.find((row) => pattern.test(row.name));
    if (!route) return null;
    const shared = entry ? staticClosure(byName, entry.name) : new Set();
    return [...staticClosure(byName, route.name)].filter((name) => !shared.has(name));
  };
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
    const loadedEagerly = chunk
      ? rows.filter((row) => row.name !== chunk.name && staticClosure(byName, row.name).has(chunk.name)).map((row) => row.name)
      : [];
    over ||= loadedEagerly.length > 0;
    console.log(`lazy ${module}: ${chunk ? (loadedEagerly.length ? `loaded statically by ${loadedEagerly.join(', ')}` : 'loaded only on demand') : 'not in the build'}`);
  }
  return over;
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  const rows = measureChunks();
  const kb = (n) => (n / 1024).toFixed(2).padStart(9);
  for (const row of rows) console.log(`${kb(row.gzip)} KB gzip ${kb(row.raw)} KB  ${row.name}`);
  const total = rows.reduce((sum, row) => sum + row.gzip, 0);
  console.log(`${kb(total)} KB gzip in ${rows.length} files`);
  const problems = limitProblems(rows);
  for (const problem of problems) console.error(problem);
  const overBudget = reportScreenBudgets(rows, kb);
  if (problems.length > 0 || (overBudget && process.argv.includes('--check'))) process.exit(1);
}

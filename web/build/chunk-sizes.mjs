// Prints the size of every script and stylesheet of the build, raw and
// gzipped, largest first, then the budgets of single screens, and fails when
// a limit is exceeded. Run after `npm run build`.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { gzipSync } from 'node:zlib';

// Gzipped limits of single chunks, by file name.
export const GZIP_LIMITS = [{ name: 'the speed-test screen', pattern: /^speed-test-[^.]+\.js$/, bytes: 40 * 1024 }];
// Gzipped limits of a screen's own scripts: its route chunk and what it loads
// statically, less what the entry chunk already loads.
export const SCREEN_BUDGETS = [{ screen: '/qr-login', pattern: /^qr-login-[0-9a-f]+\.js$/, bytes: 40 * 1024 }];
// Modules that only a dynamic import may load.
export const LAZY_ONLY = [{ module: 'jsQR', pattern: /^jsQR-[0-9a-f]+\.js$/ }];

const defaultDir = fileURLToPath(new URL('../dist/assets/', import.meta.url));
const STATIC_IMPORT = /(?:^|[;}\s])(?:import|export)\s*(?:[\w$*{}\s,]*?from\s*)?["']\.\/([^"']+\.js)["']/g;

export function measureChunks(dir = defaultDir) {
  return readdirSync(dir)
    .filter((name) => /\.(js|css)$/.test(name))
    .map((name) => {
      const bytes = readFileSync(join(dir, name));
      return { name, raw: bytes.length, gzip: gzipSync(bytes, { level: 9 }).length, text: bytes.toString('utf8') };
    })
    .sort((a, b) => b.gzip - a.gzip);
}

// The chunks a chunk loads before it runs (its static imports, and theirs).
function staticClosure(rows, name) {
  const byName = new Map(rows.map((row) => [row.name, row]));
  const seen = new Set();
  const visit = (next) => {
    if (seen.has(next) || !byName.has(next)) return;
    seen.add(next);
    for (const match of byName.get(next).text.matchAll(STATIC_IMPORT)) visit(match[1]);
  };
  visit(name);
  return seen;
}

// A screen's own chunks, or null when its route chunk is not in the build.
export function screenChunks(rows, pattern) {
  const route = rows.find((row) => pattern.test(row.name));
  if (!route) return null;
  const entry = rows.find((row) => /^index-[0-9a-f]+\.js$/.test(row.name));
  const shared = entry ? staticClosure(rows, entry.name) : new Set();
  return [...staticClosure(rows, route.name)].filter((name) => !shared.has(name));
}

function screenGzip(rows, chunks) {
  return chunks.reduce((sum, name) => sum + rows.find((row) => row.name === name).gzip, 0);
}

// The chunks that load `pattern`'s chunk statically.
function eagerLoaders(rows, pattern) {
  const chunk = rows.find((row) => pattern.test(row.name));
  if (!chunk) return null;
  return rows.filter((row) => row.name !== chunk.name && staticClosure(rows, row.name).has(chunk.name)).map((row) => row.name);
}

// One line per limit that nothing matches or that is exceeded.
export function limitProblems(rows) {
  const chunkProblems = GZIP_LIMITS.flatMap((limit) => {
    const matching = rows.filter((row) => limit.pattern.test(row.name));
    if (matching.length === 0) return [`no chunk of ${limit.name} (${limit.pattern})`];
    return matching
      .filter((row) => row.gzip > limit.bytes)
      .map((row) => `${row.name} (${limit.name}) is ${row.gzip} B gzipped, over its ${limit.bytes} B`);
  });
  const screenProblems = SCREEN_BUDGETS.flatMap(({ screen, pattern, bytes }) => {
    const chunks = screenChunks(rows, pattern);
    if (!chunks) return [`no route chunk of ${screen} (${pattern})`];
    const gzip = screenGzip(rows, chunks);
    return gzip > bytes ? [`${screen} is ${gzip} B gzipped in ${chunks.length} chunks, over its ${bytes} B`] : [];
  });
  const lazyProblems = LAZY_ONLY.flatMap(({ module, pattern }) => {
    const loaders = eagerLoaders(rows, pattern);
    if (loaders === null) return [`${module} is not in the build`];
    return loaders.length > 0 ? [`${module} is loaded statically by ${loaders.join(', ')}`] : [];
  });
  return [...chunkProblems, ...screenProblems, ...lazyProblems];
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  const rows = measureChunks();
  const kb = (n) => (n / 1024).toFixed(2).padStart(9);
  for (const row of rows) console.log(`${kb(row.gzip)} KB gzip ${kb(row.raw)} KB  ${row.name}`);
  const total = rows.reduce((sum, row) => sum + row.gzip, 0);
  console.log(`${kb(total)} KB gzip in ${rows.length} files`);
  for (const { screen, pattern, bytes } of SCREEN_BUDGETS) {
    const chunks = screenChunks(rows, pattern);
    if (chunks) console.log(`${screen}: ${kb(screenGzip(rows, chunks)).trim()} KB gzip of ${bytes / 1024} KB in ${chunks.length} chunks`);
  }
  const problems = limitProblems(rows);
  for (const problem of problems) console.error(problem);
  if (problems.length > 0) process.exit(1);
}

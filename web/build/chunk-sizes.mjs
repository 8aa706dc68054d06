// Prints the size of every script and stylesheet of the build, raw and
// gzipped, largest first, and fails when a chunk is over its limit. Run
// after `npm run build`.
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
      return { name, raw: bytes.length, gzip: gzipSync(bytes, { level: 9 }).length };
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

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  const rows = measureChunks();
  const kb = (n) => (n / 1024).toFixed(2).padStart(9);
  for (const row of rows) console.log(`${kb(row.gzip)} KB gzip ${kb(row.raw)} KB  ${row.name}`);
  const total = rows.reduce((sum, row) => sum + row.gzip, 0);
  console.log(`${kb(total)} KB gzip in ${rows.length} files`);
  const problems = limitProblems(rows);
  for (const problem of problems) console.error(problem);
  if (problems.length > 0) process.exit(1);
}

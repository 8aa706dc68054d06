// Prints the size of every script and stylesheet of the build, raw and
// gzipped, largest first. Run after `npm run build`.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';

const dir = new URL('../dist/assets/', import.meta.url);
const rows = readdirSync(dir)
  .filter((name) => /\.(js|css)$/.test(name))
  .map((name) => {
    const bytes = readFileSync(join(dir.pathname, name));
    return { name, raw: bytes.length, gzip: gzipSync(bytes, { level: 9 }).length };
  })
  .sort((a, b) => b.gzip - a.gzip);
const kb = (n) => (n / 1024).toFixed(2).padStart(9);
for (const row of rows) console.log(`${kb(row.gzip)} KB gzip ${kb(row.raw)} KB  ${row.name}`);
const total = rows.reduce((sum, row) => sum + row.gzip, 0);
console.log(`${kb(total)} KB gzip in ${rows.length} files`);

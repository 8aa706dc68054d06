// The generator's output depends only on the folder it packs.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { cpSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { brotliDecompressSync } from 'node:zlib';

import { inlineScriptHashes } from '../generate.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const generator = join(here, '..', 'generate.mjs');
const repo = join(here, '..', '..', '..');
const sample = join(repo, 'tools', 'fixtures', 'dist-sample');
const policy = join(repo, 'app', 'src', 'context', 'security-policy.json');

function generate(dist, out, extra = [], program = generator) {
  return execFileSync(process.execPath, [
    program, '--dist', dist, '--policy', policy, '--function', 'sample', '--out', out, ...extra,
  ], { encoding: 'utf8' });
}

test('two runs, from two copies of the folder, write the same bytes', (t) => {
  const work = mkdtempSync(join(tmpdir(), 'embed-assets-'));
  t.after(() => rmSync(work, { recursive: true, force: true }));
  // A copy made later has other times and another location.
  const copy = join(work, 'copy');
  cpSync(sample, copy, { recursive: true });
  generate(sample, join(work, 'a.cpp'));
  const report = generate(copy, join(work, 'b.cpp'));
  assert.deepEqual(readFileSync(join(work, 'a.cpp')), readFileSync(join(work, 'b.cpp')));
  const plain = readdirSync(sample, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile())
    .reduce((sum, entry) => sum + statSync(join(entry.path, entry.name)).size, 0);
  assert.match(report, new RegExp(`^embedded 7 files \\(2 scripts\\): \\d+ bytes compressed, ${plain} bytes plain\n$`));
});

test('escapes survive as the same bytes', (t) => {
  const work = mkdtempSync(join(tmpdir(), 'embed-assets-'));
  t.after(() => rmSync(work, { recursive: true, force: true }));
  const dist = join(work, 'dist');
  cpSync(sample, dist, { recursive: true });
  // Quality 0 keeps much of the input literal, so quotes, backslashes,
  // question marks and digits after escapes reach the emitted text.
  writeFileSync(join(dist, 'tricky.txt'), '"\\??=\x00123\x7f\n');
  // A file name with a line break must not leave the comment above its data.
  writeFileSync(join(dist, 'two\nlines.txt'), 'x');
  generate(dist, join(work, 'out.cpp'), ['--quality', '0']);
  const source = readFileSync(join(work, 'out.cpp'), 'utf8');
  assert.doesNotMatch(source, /\?\?/);
  assert.match(source, /\{"\/tricky\.txt", \{kFile\d+, sizeof\(kFile\d+\)\}, 11\}/);
  assert.doesNotMatch(source, /^lines\.txt/m);
  assert.match(source, /^\/\/ "\/two\\012lines\.txt": 1 bytes$/m);
});

// The bytes of every char array in a generated source, by name.
function charArrays(source) {
  const arrays = new Map();
  for (const match of source.matchAll(/constexpr char (\w+)\[\] = \{\n([\s\S]*?)\n\};/g)) {
    const bytes = [];
    for (const literal of match[2].matchAll(/'(\\x[0-9a-f]{2}|\\\\|\\'|[ -~])'/g)) {
      const text = literal[1];
      bytes.push(text.startsWith('\\x') ? parseInt(text.slice(2), 16) : text.at(-1).charCodeAt(0));
    }
    arrays.set(match[1], Buffer.from(bytes));
  }
  return arrays;
}

test('data larger than any literal limit is written in short lines and read back whole', (t) => {
  const work = mkdtempSync(join(tmpdir(), 'embed-assets-'));
  t.after(() => rmSync(work, { recursive: true, force: true }));
  const dist = join(work, 'dist');
  mkdirSync(dist);
  // Random bytes do not compress: the stream stays over 65,536 bytes. Every
  // byte value, quotes and backslashes included, appears many times.
  const big = randomBytes(80_000);
  writeFileSync(join(dist, 'big.bin'), big);
  generate(dist, join(work, 'out.cpp'), ['--quality', '0']);
  const source = readFileSync(join(work, 'out.cpp'), 'utf8');
  const dataLines = source.split('\n').filter((line) => line.startsWith("    '"));
  assert.ok(dataLines.length > 1000 && dataLines.every((line) => line.length < 200), 'a long line');
  const stream = charArrays(source).get('kFile0');
  assert.ok(stream.length > 65_536);
  assert.deepEqual(brotliDecompressSync(stream), big);
});

test('a checkout reached through a symbolic link still writes its table', (t) => {
  const work = mkdtempSync(join(tmpdir(), 'embed-assets-'));
  t.after(() => rmSync(work, { recursive: true, force: true }));
  const link = join(work, 'tools');
  symlinkSync(dirname(generator), link);
  generate(sample, join(work, 'linked.cpp'), [], join(link, 'generate.mjs'));
  assert.ok(existsSync(join(work, 'linked.cpp')), 'no table written');
});

test('bad input is refused with a clear message', () => {
  assert.throws(
    () => execFileSync(process.execPath, [generator, '--dist', sample], { stdio: 'pipe' }),
    (error) => /embed-assets: --policy is required/.test(error.stderr.toString()),
  );
  assert.throws(
    () => execFileSync(process.execPath, [
      generator, '--dist', sample, '--policy', policy, '--function', 'not-an-identifier', '--out', '/dev/null',
    ], { stdio: 'pipe' }),
    (error) => /must be a C\+\+ identifier/.test(error.stderr.toString()),
  );
});

test('inline scripts are hashed as the browser parses them', () => {
  const hash = (text) => `'sha256-${createHash('sha256').update(text).digest('base64')}'`;
  const page = Buffer.from(
    '<script src="/assets/a.js"></script>' +
      '<SCRIPT type="module">\r\nboot();\r</SCRIPT >' +
      '<script data-src="x">window.ok = "ချိတ်";</script>' +
      '<script></script>',
  );
  assert.deepEqual(inlineScriptHashes(page), [
    hash('\nboot();\n'),
    hash(Buffer.from('window.ok = "ချိတ်";')),
    hash(''),
  ]);
});

// The generator's output depends only on the folder it packs.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { cpSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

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
  assert.match(source, /\{"\/tricky\.txt", \{kFile\d+, sizeof\(kFile\d+\) - 1\}, 11\}/);
  assert.doesNotMatch(source, /^lines\.txt/m);
  assert.match(source, /^\/\/ "\/two\\012lines\.txt": 1 bytes$/m);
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

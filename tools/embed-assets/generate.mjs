#!/usr/bin/env node
// Packs a front-end build folder into a C++ source: every file as one brotli
// stream of its exact bytes, the SHA-256 hashes of its scripts, the hashes of
// the inline scripts of each HTML file, and the page's security policies.
// The output depends only on the folder's contents: paths are sorted by their
// bytes and nothing records a time or a location.
//
// node generate.mjs --dist DIR --policy POLICY.json --function NAME --out FILE.cpp
//                   [--quality 0-11] [--npm-build WEB_DIR]
// With --npm-build, `npm run build` runs in WEB_DIR first.
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync, realpathSync, renameSync, statSync, writeFileSync } from 'node:fs';
import { join, relative, sep } from 'node:path';
import { pathToFileURL } from 'node:url';
import { argv, env, exit, stderr, stdout } from 'node:process';
import { promisify } from 'node:util';
import { brotliCompress, constants as zlib } from 'node:zlib';

import { cppCharArray, cppText } from './cpp-literal.mjs';

function parseArgs(args) {
  const options = { quality: 11 };
  for (let i = 0; i < args.length; i += 2) {
    const key = args[i];
    const value = args[i + 1];
    if (value === undefined) throw new Error(`missing value for ${key}`);
    switch (key) {
      case '--dist': options.dist = value; break;
      case '--policy': options.policy = value; break;
      case '--function': options.functionName = value; break;
      case '--out': options.out = value; break;
      case '--quality': options.quality = Number(value); break;
      case '--npm-build': options.npmBuild = value; break;
      default: throw new Error(`unknown option ${key}`);
    }
  }
  for (const key of ['dist', 'policy', 'functionName', 'out']) {
    if (!options[key]) throw new Error(`--${key === 'functionName' ? 'function' : key} is required`);
  }
  if (!/^[A-Za-z_][A-Za-z0-9_]*$/.test(options.functionName)) {
    throw new Error(`--function must be a C++ identifier: ${options.functionName}`);
  }
  if (!Number.isInteger(options.quality) || options.quality < 0 || options.quality > 11) {
    throw new Error('--quality must be an integer from 0 to 11');
  }
  return options;
}

// Every regular file under root, as "/relative/path" with forward slashes.
function walk(root) {
  const files = [];
  const visit = (dir) => {
    for (const name of readdirSync(dir)) {
      const full = join(dir, name);
      const info = statSync(full);
      if (info.isDirectory()) visit(full);
      else if (info.isFile()) files.push({ full, path: '/' + relative(root, full).split(sep).join('/') });
    }
  };
  visit(root);
  // Byte order of the UTF-8 paths, the order the lookup's binary search uses.
  return files.sort((a, b) => Buffer.compare(Buffer.from(a.path), Buffer.from(b.path)));
}

const extension = (path) => {
  const name = path.slice(path.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
};
const isScript = (path) => ['js', 'mjs'].includes(extension(path));
const isHtml = (path) => ['html', 'htm'].includes(extension(path));

const TEXT_EXTENSIONS = new Set(['html', 'htm', 'js', 'mjs', 'css', 'json', 'txt', 'svg', 'map', 'xml']);
const FONT_EXTENSIONS = new Set(['woff', 'woff2', 'ttf', 'otf']);

// The build machine is shared: at most three compressions at once. Read when
// the thread pool starts, which is at the first compression.
env.UV_THREADPOOL_SIZE ??= '3';
const brotli = promisify(brotliCompress);

// Runs on libuv's thread pool, so files compress in parallel.
function compress(path, bytes, quality) {
  const ext = extension(path);
  const mode = TEXT_EXTENSIONS.has(ext)
    ? zlib.BROTLI_MODE_TEXT
    : FONT_EXTENSIONS.has(ext) ? zlib.BROTLI_MODE_FONT : zlib.BROTLI_MODE_GENERIC;
  return brotli(bytes, {
    params: {
      [zlib.BROTLI_PARAM_MODE]: mode,
      [zlib.BROTLI_PARAM_QUALITY]: quality,
      [zlib.BROTLI_PARAM_SIZE_HINT]: bytes.length,
    },
  });
}

const sha256Source = (bytes) => `'sha256-${createHash('sha256').update(bytes).digest('base64')}'`;

// The hashes of the script elements without a src attribute, over the bytes
// between the tags as the browser sees them: its HTML parser turns CR LF and
// lone CR into LF first. (latin1 keeps one character per byte.)
export function inlineScriptHashes(html) {
  const text = html.toString('latin1').replace(/\r\n?/g, '\n');
  const hashes = [];
  for (const match of text.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script\s*>/gi)) {
    if (/(^|\s)src\s*=/i.test(match[1])) continue;
    hashes.push(sha256Source(Buffer.from(match[2], 'latin1')));
  }
  return hashes;
}

function readPolicies(file) {
  const policy = JSON.parse(readFileSync(file, 'utf8'));
  const join = (name) => {
    const directives = policy[name];
    if (!Array.isArray(directives) || directives.length === 0 ||
        !directives.every((d) => typeof d === 'string' && d.length > 0)) {
      throw new Error(`${file}: "${name}" must be a list of directives`);
    }
    return directives.join('; ');
  };
  return { release: join('release'), development: join('development') };
}

const stringViewList = (items) => items.map((item) => `    ${cppText(item)},`).join('\n');

function emit({ files, scriptHashes, inlineHashes, policies, functionName }) {
  const out = [];
  out.push('// Generated by tools/embed-assets/generate.mjs. Do not edit.');
  out.push('#include <span>');
  out.push('#include <string_view>');
  out.push('');
  out.push('#include "zolve/assets/embedded_table.hpp"');
  out.push('');
  out.push('namespace zolve::assets {');
  out.push('namespace {');
  out.push('');
  files.forEach((file, index) => {
    // Escaped: a line break in a file name would end the comment.
    out.push(`// ${cppText(file.path)}: ${file.size} bytes`);
    out.push(`constexpr char kFile${index}[] = ${cppCharArray(file.compressed)};`);
    out.push('');
  });
  if (files.length > 0) {
    out.push('constexpr EmbeddedFile kFiles[] = {');
    files.forEach((file, index) => {
      out.push(`    {${cppText(file.path)}, {kFile${index}, sizeof(kFile${index})}, ${file.size}},`);
    });
    out.push('};');
  }
  if (scriptHashes.length > 0) {
    out.push('');
    out.push('constexpr std::string_view kScriptHashes[] = {');
    out.push(stringViewList(scriptHashes));
    out.push('};');
  }
  inlineHashes.forEach((entry, index) => {
    if (entry.hashes.length === 0) return;
    out.push('');
    out.push(`constexpr std::string_view kInline${index}[] = {`);
    out.push(stringViewList(entry.hashes));
    out.push('};');
  });
  if (inlineHashes.length > 0) {
    out.push('');
    out.push('constexpr InlineScriptHashes kInlineScriptHashes[] = {');
    inlineHashes.forEach((entry, index) => {
      const list = entry.hashes.length > 0 ? `kInline${index}` : '{}';
      out.push(`    {${cppText(entry.path)}, ${list}},`);
    });
    out.push('};');
  }
  out.push('');
  out.push('constexpr EmbeddedTable kTable{');
  out.push(`    .files = ${files.length > 0 ? 'kFiles' : '{}'},`);
  out.push(`    .script_hashes = ${scriptHashes.length > 0 ? 'kScriptHashes' : '{}'},`);
  out.push(`    .inline_script_hashes = ${inlineHashes.length > 0 ? 'kInlineScriptHashes' : '{}'},`);
  out.push(`    .release_policy = ${cppText(policies.release)},`);
  out.push(`    .development_policy = ${cppText(policies.development)},`);
  out.push('};');
  out.push('');
  out.push('}  // namespace');
  out.push('');
  out.push(`const EmbeddedTable& ${functionName}() { return kTable; }`);
  out.push('');
  out.push('}  // namespace zolve::assets');
  out.push('');
  return out.join('\n');
}

async function main() {
  const options = parseArgs(argv.slice(2));
  if (options.npmBuild) {
    const build = spawnSync('npm', ['run', 'build'], { cwd: options.npmBuild, stdio: 'inherit' });
    if (build.error) throw new Error(`npm run build: ${build.error.message}`);
    if (build.status !== 0) throw new Error(`npm run build in ${options.npmBuild} failed`);
  }
  const policies = readPolicies(options.policy);
  const files = await Promise.all(walk(options.dist).map(async ({ full, path }) => {
    const bytes = readFileSync(full);
    return { path, bytes, size: bytes.length, compressed: await compress(path, bytes, options.quality) };
  }));
  if (files.length === 0) throw new Error(`${options.dist} holds no files`);
  const scriptHashes = files.filter((f) => isScript(f.path)).map((f) => sha256Source(f.bytes));
  const inlineHashes = files
    .filter((f) => isHtml(f.path))
    .map((f) => ({ path: f.path, hashes: inlineScriptHashes(f.bytes) }));

  const source = emit({ files, scriptHashes, inlineHashes, policies, functionName: options.functionName });
  // Written whole under a temporary name, so a failed run leaves no half file.
  writeFileSync(`${options.out}.tmp`, source);
  renameSync(`${options.out}.tmp`, options.out);

  const compressed = files.reduce((sum, f) => sum + f.compressed.length, 0);
  const plain = files.reduce((sum, f) => sum + f.size, 0);
  stdout.write(
    `embedded ${files.length} files (${scriptHashes.length} scripts): ` +
      `${compressed} bytes compressed, ${plain} bytes plain\n`,
  );
}

// Run as a program; the tests import it. Node loads a program from its real
// path, so a checkout reached through a symbolic link must compare that.
if (argv[1] && import.meta.url === pathToFileURL(realpathSync(argv[1])).href) {
  main().catch((error) => {
    stderr.write(`embed-assets: ${error.message}\n`);
    exit(1);
  });
}

// Serves a front-end build on loopback the way the desktop program does:
// the release security policy with the SHA-256 hash of every script of the
// build, and the page itself for any path that names no file.
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, relative, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const POLICY_FILE = fileURLToPath(new URL('../../../app/src/context/security-policy.json', import.meta.url));

// The page as the browser tests build it (npm run build:test). Not dist:
// every CMake build folder rebuilds dist, emptying it first, and a test
// that loaded it meanwhile served a page without its chunks.
export const TEST_BUILD_DIR = fileURLToPath(new URL('../../test-dist', import.meta.url));

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.txt': 'text/plain; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.ico': 'image/x-icon',
  '.woff': 'font/woff',
  '.woff2': 'font/woff2',
  '.ttf': 'font/ttf',
};

function walk(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? walk(path) : [path];
  });
}

export function loadBuild(distDir) {
  const files = new Map();
  for (const path of walk(distDir)) {
    files.set(`/${relative(distDir, path).split(sep).join('/')}`, readFileSync(path));
  }
  return files;
}

export function scriptHashes(files) {
  return [...files]
    .filter(([path]) => path.endsWith('.js'))
    .map(([, bytes]) => `'sha256-${createHash('sha256').update(bytes).digest('base64')}'`);
}

// The release policy with the hashes added to script-src, or to default-src
// when the policy has no script-src.
export function releasePolicy(hashes, policy = JSON.parse(readFileSync(POLICY_FILE, 'utf8')).release) {
  const directives = [...policy];
  const index = directives.findIndex((d) => d.startsWith('script-src'));
  const target = index >= 0 ? index : directives.findIndex((d) => d.startsWith('default-src'));
  directives[target] = [directives[target], ...hashes].join(' ');
  return directives.join('; ');
}

// First hit wins: the path, the path + ".html", the path + "/index.html",
// then the page itself.
export function resolvePath(files, path) {
  const clean = path === '/' || path === '' ? '/index.html' : path;
  for (const candidate of [clean, `${clean}.html`, `${clean.replace(/\/$/, '')}/index.html`]) {
    if (files.has(candidate)) return candidate;
  }
  return '/index.html';
}

export function startStaticServer(distDir) {
  const files = loadBuild(distDir);
  const policy = releasePolicy(scriptHashes(files));
  const served = [];
  const server = createServer((req, res) => {
    let path;
    try {
      path = decodeURIComponent(new URL(req.url ?? '/', 'http://127.0.0.1').pathname);
    } catch {
      res.writeHead(400).end();
      return;
    }
    const hit = resolvePath(files, path);
    served.push({ path, hit });
    const headers = { 'Content-Type': CONTENT_TYPES[extname(hit)] ?? 'application/octet-stream' };
    if (hit.endsWith('.html')) headers['Content-Security-Policy'] = policy;
    res.writeHead(200, headers).end(files.get(hit));
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({
        origin: `http://127.0.0.1:${port}`,
        policy,
        served,
        close: () => new Promise((done) => server.close(() => done())),
      });
    });
  });
}

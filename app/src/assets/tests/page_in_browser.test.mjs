// Loads the sample page in headless Chromium from the asset table, under the
// release policy with the table's script hashes, and reads back what the
// page's scripts could do. Runs inside a network namespace of its own.
//
// node --test page_in_browser.test.mjs   (SERVE_OVER_HTTP=path of the server)
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

const server = process.env.SERVE_OVER_HTTP;

test('the page runs under its policy: start-up code, inline script, run-time styles', async (t) => {
  const child = spawn(server, [], { stdio: ['ignore', 'pipe', 'inherit'] });
  const profile = mkdtempSync(join(tmpdir(), 'zolve-assets-chromium-'));
  t.after(() => {
    child.kill();
    rmSync(profile, { recursive: true, force: true });
  });
  const [chunk] = await once(child.stdout, 'data');
  const port = Number(chunk.toString().trim());
  assert.ok(port > 0);

  // A client-side route: answered with the page itself.
  const dom = execFileSync('chromium', [
    '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-extensions',
    `--user-data-dir=${profile}`, '--virtual-time-budget=5000', '--dump-dom',
    `http://127.0.0.1:${port}/settings/bypass-domains`,
  ], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'], timeout: 60_000 });

  // The inline script ran (its hash is in the policy) ...
  assert.match(dom, /<html lang="en" data-shell="desktop"/);
  // ... and so did the module chunks, served as scripts.
  assert.match(dom, /<div id="root"[^>]*>Connect 200<\/div>/);
  // A style element inserted at run time applied: style-src keeps 'unsafe-inline'.
  assert.match(dom, /data-color="rgb\(1, 2, 3\)"/);
  // The policy is in force: eval is refused, and that is the only violation.
  assert.match(dom, /data-eval="refused"/);
  assert.match(dom, /data-violations="script-src "/);
});

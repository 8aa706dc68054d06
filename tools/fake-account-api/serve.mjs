#!/usr/bin/env node
// Serves the fake account API to the development page (npm run dev with
// ZOLVE_WEB_MOCK_VPN=true), whose simulated desktop forwards http_request
// and dns_resolve here: POST /http_request with {req}, POST /dns_resolve
// with {hostname, recordType, servers}. Each answers {result} or {error},
// the error being what the desktop program would reject with.
//
// HTTPS on loopback with a throw-away certificate made by openssl; open
// https://127.0.0.1:8443/ once in the browser and accept it.
//
//   node tools/fake-account-api/serve.mjs [--port 8443] [--seed 1]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';

import { createFakeAccountApi, USERS } from './fake-account-api.mjs';

const { values } = parseArgs({
  options: {
    port: { type: 'string', default: '8443' },
    seed: { type: 'string', default: '1' },
    origin: { type: 'string', default: 'http://127.0.0.1:8081' },
  },
});

function certificate() {
  const dir = mkdtempSync(join(tmpdir(), 'zolve-fake-api-'));
  try {
    execFileSync('openssl', [
      'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
      '-keyout', join(dir, 'key.pem'), '-out', join(dir, 'cert.pem'), '-days', '7',
      '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1',
    ], { stdio: 'ignore' });
    return { key: readFileSync(join(dir, 'key.pem')), cert: readFileSync(join(dir, 'cert.pem')) };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const api = createFakeAccountApi(Number(values.seed));
const routes = {
  '/http_request': (args) => api.handle(args.req),
  '/dns_resolve': (args) => api.resolve(args),
};

const server = createServer(certificate(), (req, res) => {
  res.setHeader('Access-Control-Allow-Origin', values.origin);
  res.setHeader('Access-Control-Allow-Headers', 'content-type');
  res.setHeader('Access-Control-Allow-Methods', 'POST');
  if (req.method === 'OPTIONS') return res.writeHead(204).end();
  const route = routes[req.url ?? ''];
  if (req.method !== 'POST' || !route) {
    return res.writeHead(200, { 'content-type': 'text/plain' }).end('Zolve fake account API: certificate accepted.\n');
  }
  const chunks = [];
  req.on('data', (chunk) => chunks.push(chunk));
  req.on('end', async () => {
    let outcome;
    try {
      outcome = { result: await route(JSON.parse(Buffer.concat(chunks).toString('utf8'))) };
    } catch (error) {
      outcome = { error: error instanceof Error ? { code: 'ERR_NETWORK', message: error.message } : error };
    }
    res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(outcome));
  });
});

server.listen(Number(values.port), '127.0.0.1', () => {
  console.log(`fake account API on https://127.0.0.1:${values.port}/ (seed ${values.seed})`);
  for (const [kind, user] of Object.entries(USERS)) console.log(`  ${kind}: ${user.email} / ${user.password ?? '(sign in with a code)'}`);
});

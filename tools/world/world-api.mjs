#!/usr/bin/env node
// The provider's side of the page's traffic as real HTTPS, for the world of
// the demo and the end-to-end tests: every request that reaches this server
// (the account API hosts, the candidate hosts, the storage copies of the
// domain list, the update download) is handed to the fake account API of
// tools/fake-account-api as the desktop program's http_request would hand it,
// and its answer written back. One certificate names every host.
//
//   node world-api.mjs --listen ADDRESS --cert PEM --key PEM \
//        --engine-config FILE --servers FILE [--downloads DIR]
//        [--server-config ID=FILE]...   what a connect to server ID hands out
//   node world-api.mjs --print-txt     the TXT text of the domain list record
//
// Prints "ready" once listening, then one line per request. Test hooks come
// in on the control path /__world/<hook> from loopback of the world only:
//   POST /__world/versions      JSON merged into the version answer
//   POST /__world/approve-qr    {"code"}: approves a QR sign-in
import { readFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { join, normalize } from 'node:path';
import { parseArgs } from 'node:util';

import { CANDIDATE_HOSTS, createFakeAccountApi, sealDomainList, USERS } from '../fake-account-api/fake-account-api.mjs';

const { values } = parseArgs({
  options: {
    listen: { type: 'string', default: '127.0.0.1' },
    port: { type: 'string', default: '443' },
    cert: { type: 'string' },
    key: { type: 'string' },
    'engine-config': { type: 'string' },
    servers: { type: 'string' },
    'server-config': { type: 'string', multiple: true, default: [] },
    downloads: { type: 'string' },
    'print-txt': { type: 'boolean', default: false },
  },
});

if (values['print-txt']) {
  console.log(sealDomainList(JSON.stringify(CANDIDATE_HOSTS)));
  process.exit(0);
}

const api = createFakeAccountApi(1, {
  engineConfig: readFileSync(values['engine-config'], 'utf8'),
  servers: JSON.parse(readFileSync(values.servers, 'utf8')),
  serverConfigs: Object.fromEntries(values['server-config'].map((option) => {
    const [id, file] = option.split(/=(.*)/s);
    return [Number(id), readFileSync(file, 'utf8')];
  })),
});

const hooks = {
  versions: (body) => Object.assign(api.versions, body),
  'approve-qr': (body) => ({ approved: api.approveQr(body.code) }),
};

// Files of the update server: GET https://downloads.example.test/NAME.
function download(path) {
  if (!values.downloads) return null;
  const name = normalize(path).replace(/^\/+/, '');
  if (name.includes('/') || name.startsWith('.') || name === '') return null;
  try {
    return readFileSync(join(values.downloads, name));
  } catch {
    return null;
  }
}

const tlsOptions = { cert: readFileSync(values.cert), key: readFileSync(values.key) };
function onRequest(req, res) {
  const chunks = [];
  req.on('data', (chunk) => chunks.push(chunk));
  req.on('end', async () => {
    const body = Buffer.concat(chunks).toString('utf8');
    const host = (req.headers.host ?? '').toLowerCase();
    const path = req.url ?? '/';
    if (path.startsWith('/__world/')) {
      const hook = hooks[path.slice('/__world/'.length)];
      const local = req.socket.remoteAddress === '127.0.0.1';
      if (!hook || !local || req.method !== 'POST') return res.writeHead(404).end();
      return res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(hook(JSON.parse(body || '{}')) ?? {}));
    }
    if (host.startsWith('downloads.')) {
      const file = download(path);
      console.log(`${req.method} ${host}${path} ${file ? 200 : 404}`);
      if (!file) return res.writeHead(404).end();
      return res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': file.length }).end(file);
    }
    let answer;
    try {
      answer = await api.handle({ method: req.method, url: `https://${host}${path}`, headers: req.headers, body: body || undefined, timeoutMs: 30_000 });
    } catch (error) {
      // A host the fake does not know, or a fault: the connection fails.
      console.log(`${req.method} ${host}${path} failed: ${error?.message ?? error}`);
      return req.socket.destroy();
    }
    console.log(`${req.method} ${host}${path} ${answer.status}`);
    res.writeHead(answer.status, answer.headers ?? {}).end(answer.body ?? '');
  });
}
const server = createServer(tlsOptions, onRequest);

// The provider's address, and the world's loopback for the test hooks.
for (const address of [values.listen, '127.0.0.1']) {
  const listening = address === values.listen ? server : createServer(tlsOptions, onRequest);
  listening.listen(Number(values.port), address, () => console.log(`ready on ${address}:${values.port}`));
}
console.log(`demo account ${USERS.premium.email} / ${USERS.premium.password}`);

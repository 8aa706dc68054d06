// Development only: with ZOLVE_WEB_MOCK_VPN=true the development server puts
// this script in front of the page's own (see build/dev-desktop.mjs), so
// that the page opened in a browser talks to the simulated desktop of the
// tests. Release builds refuse the setting and never contain this file.
import contract from '../../../tools/contract/desktop-contract.json';
import { installFakeDesktop } from './fake-desktop';

// The fake account API's demo server (tools/fake-account-api/serve.mjs);
// without it running, requests fail as on a desktop with no network.
const FAKE_API_ORIGIN = 'https://127.0.0.1:8443';

function forwardTo(path: string) {
  return async (args: unknown) => {
    try {
      const response = await fetch(`${FAKE_API_ORIGIN}${path}`, {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify(args),
      });
      return await response.json();
    } catch (error) {
      return { error: { code: 'ERR_NETWORK', message: `fake account API unreachable: ${String(error)}` } };
    }
  };
}

if (!window.__ZOLVE_IPC__) {
  const globals = window as unknown as Record<string, unknown>;
  globals.__zolveHttpRequest = forwardTo('/http_request');
  globals.__zolveDnsResolve = forwardTo('/dns_resolve');
  installFakeDesktop(window, {
    bindings: { http_request: '__zolveHttpRequest', dns_resolve: '__zolveDnsResolve' },
    commands: Object.fromEntries(contract.commands.map((c) => [c.name, { args: c.args }])),
    events: contract.events.map((e) => e.name),
    identity: {
      hwid: 'development-hwid-0001',
      model: 'Development / Browser',
      os: 'Windows',
      osVersion: '10.0',
      appVersion: '1.6.1',
    },
    listenDelayMs: 5,
  });
}

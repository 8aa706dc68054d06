// Development only: with ZOLVE_WEB_MOCK_VPN=true the development server puts
// this script in front of the page's own (see build/dev-desktop.mjs), so
// that the page opened in a browser talks to the simulated desktop of the
// tests. Release builds refuse the setting and never contain this file.
import contract from '../../../tools/contract/desktop-contract.json';
import { installFakeDesktop } from './fake-desktop';

if (!window.__ZOLVE_IPC__) {
  installFakeDesktop(window, {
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

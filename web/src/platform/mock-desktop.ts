// Development only: with ZOLVE_WEB_MOCK_VPN=true and no desktop program
// around (the page opened from the development server in a browser), the
// page talks to the simulated desktop of the tests instead. Release builds
// refuse the setting, and the branch is dropped from them.
import contract from '../../../tools/contract/desktop-contract.json';
import { installFakeDesktop } from '../../tests/support/fake-desktop';

declare const __ZOLVE_MOCK_VPN__: boolean;

if (import.meta.env.DEV && __ZOLVE_MOCK_VPN__ && typeof window !== 'undefined' && !window.__ZOLVE_IPC__) {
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

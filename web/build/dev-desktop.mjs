// The development server's simulated desktop: with the simulated VPN asked
// for, the page gets the fake desktop of the tests as a script of its own,
// ahead of the page's entry module, so no module of the page imports test
// code. Module scripts run in document order, so the fake exists before the
// page reads its platform flags. Only the development server applies it.
export const DEV_DESKTOP_SCRIPT = '/tests/support/dev-desktop.ts';

export function devDesktop(enabled) {
  return {
    name: 'zolve-dev-desktop',
    apply: 'serve',
    transformIndexHtml() {
      if (!enabled) return [];
      return [{ tag: 'script', attrs: { type: 'module', src: DEV_DESKTOP_SCRIPT }, injectTo: 'head' }];
    },
  };
}

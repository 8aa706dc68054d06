import { invoke } from '../platform/desktop-ipc';
import { log } from '../platform/diagnostics';
import { subscribe } from '../platform/vpn-module';
import { runUpdateCheck } from '../update/update-check';
import { useVpnStore } from '../vpn/vpn-store';

type Handler = () => unknown;

// The signed-in layout presses the power button; anywhere else (signed out,
// the first run) the window is shown, so the user sees why nothing connects.
let handler: Handler | null = null;

export function setTrayToggleHandler(next: Handler | null): () => void {
  handler = next;
  return () => {
    if (handler === next) handler = null;
  };
}

export function showWindow(): void {
  invoke('window_show').catch((error: unknown) => log.warn('could not show the window', error));
}

// A toggle that would connect first runs the update check: with a required
// update it only shows the window, where the update dialog waits.
async function toggle(press: Handler): Promise<void> {
  const { vpnStatus, isConnecting } = useVpnStore.getState();
  if (vpnStatus === 'Disconnected' && !isConnecting) {
    const update = await runUpdateCheck();
    if (update.kind === 'hard') return showWindow();
  }
  await press();
}

// Listens to the tray's toggle for the page's life; returns the removal.
export function listenToTrayToggle(): () => void {
  const subscription = subscribe('tray://toggle-vpn', () => {
    if (handler) void toggle(handler);
    else showWindow();
  });
  return () => subscription.remove();
}

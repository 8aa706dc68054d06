import { invoke } from '../platform/desktop-ipc';
import { log } from '../platform/diagnostics';
import { subscribe } from '../platform/vpn-module';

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

// Listens to the tray's toggle for the page's life; returns the removal.
export function listenToTrayToggle(): () => void {
  const subscription = subscribe('tray://toggle-vpn', () => {
    if (handler) void handler();
    else showWindow();
  });
  return () => subscription.remove();
}

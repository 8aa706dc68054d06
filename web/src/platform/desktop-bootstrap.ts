import { buildSettings } from './build-settings';
import { pageRuntime } from './desktop-ipc';

export const IDENTITY_GLOBAL = '__ZOLVE_DESKTOP__';

// The identity object that the desktop program writes before the page's
// scripts run. Every field is text.
export interface DesktopBootstrap {
  hwid?: string;
  model?: string;
  os?: string;
  osVersion?: string;
  appVersion?: string;
  storageKey?: string;
}

declare global {
  interface Window {
    [IDENTITY_GLOBAL]?: DesktopBootstrap;
  }
}

let kept: DesktopBootstrap | null = null;

// The first call that finds a storage key keeps the whole object privately
// and leaves the global without the key, so no later script can read it.
export function getDesktopBootstrap(): DesktopBootstrap | null {
  if (kept) return kept;
  if (typeof window === 'undefined') return null;
  const found = window[IDENTITY_GLOBAL];
  if (!found || typeof found !== 'object') return null;
  if (!('storageKey' in found)) return found;
  kept = { ...found };
  const { storageKey: _removed, ...visible } = found;
  try {
    window[IDENTITY_GLOBAL] = visible;
  } catch {
    // A read-only property: take the key off the object itself.
    delete (found as DesktopBootstrap).storageKey;
  }
  if (window[IDENTITY_GLOBAL] && 'storageKey' in (window[IDENTITY_GLOBAL] as object)) {
    delete (window[IDENTITY_GLOBAL] as DesktopBootstrap).storageKey;
  }
  return kept;
}

// Test hook: forget what was kept, as a fresh page load would.
export function resetDesktopBootstrapForTests(): void {
  kept = null;
}

export const MISSING_HWID_MESSAGE = 'The desktop shell did not provide a hardware ID.';

export function getAppVersion(): string {
  return getDesktopBootstrap()?.appVersion ?? buildSettings.VERSION;
}

export function getHwid(): string {
  const hwid = getDesktopBootstrap()?.hwid;
  if (hwid) return hwid;
  if (pageRuntime() !== undefined) throw new Error(MISSING_HWID_MESSAGE);
  return '';
}

export interface DeviceDetails {
  model: string;
  osVersion: string;
  os: string;
}

export function currentDetails(): DeviceDetails {
  const identity = getDesktopBootstrap();
  return {
    model: identity?.model ?? 'Unknown / PC',
    osVersion: identity?.osVersion ?? '',
    os: identity?.os ?? 'Windows',
  };
}

export function deviceModelName(): string {
  const { model } = currentDetails();
  const at = model.lastIndexOf(' / ');
  return at < 0 ? model : model.slice(at + 3);
}

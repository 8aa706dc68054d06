import { buildSettings } from './build-settings';
import { pageRuntime } from './desktop-ipc';
import { log } from './diagnostics';

export const IDENTITY_GLOBAL = '__ZOLVE_DESKTOP__';

// The identity object that the desktop program writes before the page's
// scripts run. Every field is text; the storage key may also be null.
export interface DesktopBootstrap {
  hwid?: string;
  model?: string;
  os?: string;
  osVersion?: string;
  appVersion?: string;
  storageKey?: string | null;
}

declare global {
  interface Window {
    [IDENTITY_GLOBAL]?: DesktopBootstrap;
  }
}

let kept: DesktopBootstrap | null = null;

function globalExposesKey(): boolean {
  const visible = window[IDENTITY_GLOBAL];
  return typeof visible === 'object' && visible !== null && 'storageKey' in visible;
}

// Takes the key off the global: by replacing the object, else (a read-only
// property) by deleting the field. Either step may throw on a frozen or
// read-only object; what counts is whether the key is still readable.
function removeKeyFromGlobal(found: DesktopBootstrap): boolean {
  const { storageKey: _removed, ...visible } = found;
  try {
    window[IDENTITY_GLOBAL] = visible;
  } catch {
    // Read-only property: tried below on the object itself.
  }
  if (globalExposesKey()) {
    try {
      delete window[IDENTITY_GLOBAL]!.storageKey;
    } catch {
      // Frozen object: the key stays where other scripts can read it.
    }
  }
  return !globalExposesKey();
}

// The first call that finds a storage key keeps the whole object privately
// and leaves the global without the key, so no later script can read it.
// A key that cannot be taken off the global is no secret any more and is
// dropped: the page then keeps its secrets in memory only.
export function getDesktopBootstrap(): DesktopBootstrap | null {
  if (kept) return kept;
  if (typeof window === 'undefined') return null;
  const found = window[IDENTITY_GLOBAL];
  if (!found || typeof found !== 'object') return null;
  if (!('storageKey' in found)) return found;
  kept = { ...found };
  if (!removeKeyFromGlobal(found)) {
    kept.storageKey = null;
    log.warn('the identity object would not give up its storage key; secrets stay in memory');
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

import { DNS_SERVERS } from '../platform/build-settings';
import { CachingMode, configure, setEnabled } from '../platform/dns-bridge';
import { useBypassPresetsStore, useBypassSettingsStore } from '../bypass/bypass-store';
import { useAuthStore, useFirstRunStore } from '../stores/auth-store';
import { loadSessionLimit, useAutoModeStore } from '../vpn/vpn-store';
import { useUserStore } from './user-store';

// The desktop resolver has no servers until the page configures it, so this
// runs first; a failure is logged and the page carries on.
export async function configureResolver(): Promise<void> {
  await configure({
    servers: DNS_SERVERS,
    cacheMode: CachingMode.StaleIfError,
    enableIpv6: false,
    happyEyeballTimeout: 750,
  });
  await setEnabled(true);
}

export function loadStores(): void {
  useFirstRunStore.getState().hydrate();
  useAuthStore.getState().hydrate();
  if (useAuthStore.getState().isAuthenticated) useUserStore.getState().load();
  else useUserStore.getState().clear();
  loadSessionLimit();
  useAutoModeStore.getState().load();
  useBypassSettingsStore.getState().load();
  useBypassPresetsStore.getState().load();
}

function isEditable(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  const element = target.closest('input, textarea, [contenteditable=""], [contenteditable="true"]');
  return element !== null;
}

// The page's own context menu is off except where text can be edited.
export function blockContextMenu(target: Document = document): () => void {
  const handler = (event: Event) => {
    if (!isEditable(event.target)) event.preventDefault();
  };
  target.addEventListener('contextmenu', handler);
  return () => target.removeEventListener('contextmenu', handler);
}

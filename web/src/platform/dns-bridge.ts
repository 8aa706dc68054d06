import type { DnsConfig } from './desktop-commands';
import { invoke } from './desktop-ipc';

export type { DnsConfig } from './desktop-commands';
import { log } from './diagnostics';

export const CachingMode = {
  FollowDnsTtl: 0,
  Bypass: 1,
  StaleWhileRevalidate: 2,
  StaleIfError: 3,
} as const;

// A failed configuration leaves the desktop resolver on its defaults; the
// page carries on.
export async function configure(config: DnsConfig): Promise<void> {
  try {
    await invoke('dns_configure', { config });
  } catch (error) {
    log.warn('DNS interceptor configure failed', error);
  }
}

export async function setEnabled(enabled: boolean): Promise<void> {
  try {
    await invoke('dns_set_enabled', { enabled });
  } catch (error) {
    log.warn('DNS interceptor setEnabled failed', error);
  }
}

export function resolve(hostname: string, recordType: string, servers: readonly string[]): Promise<string[]> {
  return invoke('dns_resolve', { hostname, recordType, servers });
}

export const DnsBridge = { configure, setEnabled, resolve, CachingMode };

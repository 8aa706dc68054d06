import { invoke } from './desktop-ipc';

async function succeeded(call: Promise<unknown>): Promise<true> {
  await call;
  return true;
}

export const ZolveConfigModule = {
  saveConfig: (configJson: string) => succeeded(invoke('vpn_save_config', { configJson })),
  deleteConfig: () => succeeded(invoke('vpn_delete_config')),
  setSessionExpiry: (expiresAtMs: number) => succeeded(invoke('vpn_set_session_expiry', { expiresAtMs })),
  clearSessionExpiry: () => succeeded(invoke('vpn_clear_session_expiry')),
};

// Per-app split tunnelling is not offered on the desktop; nothing here
// reaches the desktop program.
export const ZolveAppsModule = {
  getInstalledApps: async (): Promise<never[]> => [],
  setSplitTunnelConfig: async (..._config: unknown[]): Promise<false> => false,
};

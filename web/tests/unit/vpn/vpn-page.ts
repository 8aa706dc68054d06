import { vi } from 'vitest';

import { client } from '../../../src/api/client';
import { resetBypassStoresForTests } from '../../../src/bypass/bypass-store';
import { initI18n } from '../../../src/i18n/i18n';
import { resetPingCacheForTests } from '../../../src/servers/ping-cache';
import { useSelectedServerStore } from '../../../src/servers/selected-server';
import { setNavigator } from '../../../src/shell/navigation';
import { useUserStore } from '../../../src/shell/user-store';
import { setToken } from '../../../src/storage/storage';
import { useAuthStore } from '../../../src/stores/auth-store';
import { cancelConnects } from '../../../src/vpn/connect-flow';
import { subscribeVpnStatus } from '../../../src/vpn/status-subscription';
import { resetTeardownForTests } from '../../../src/vpn/teardown';
import { INITIAL_VPN_STATE, useAutoModeStore, useSessionLimitStore, useVpnStore } from '../../../src/vpn/vpn-store';
import { USERS } from '../../../../tools/fake-account-api/fake-account-api.mjs';
import { type ApiPage, readyPage, settle } from '../api/api-page';

export interface VpnPage extends ApiPage {
  navigate: ReturnType<typeof vi.fn>;
  // The VPN commands sent, in order.
  vpnCalls(): string[];
  stop(): void;
}

// A signed-in desktop page on fake timers, with the page's VPN status
// subscription running and every VPN store fresh.
export async function vpnPage(
  user: { email: string; password: string } = USERS.free,
  listenDelayMs = 0,
): Promise<VpnPage> {
  const page = await readyPage(7, listenDelayMs);
  await initI18n();
  cancelConnects();
  resetTeardownForTests();
  resetPingCacheForTests();
  resetBypassStoresForTests();
  useVpnStore.setState({ ...INITIAL_VPN_STATE });
  useSessionLimitStore.setState({ expiresAtMs: null });
  useAutoModeStore.setState({ isAutoMode: false });
  useSelectedServerStore.setState({ selected: null });
  const response = await settle(client.post('/auth/login', { email: user.email, password: user.password }));
  setToken(response.data.data.token as string);
  useAuthStore.getState().hydrate();
  const me = await settle(client.get('/auth/me'));
  useUserStore.getState().setUser(me.data.data.customer);
  const navigate = vi.fn();
  setNavigator(navigate);
  const unsubscribe = subscribeVpnStatus();
  await vi.advanceTimersByTimeAsync(10 + listenDelayMs);
  page.desk.calls.length = 0;
  return {
    ...page,
    navigate,
    vpnCalls: () => page.desk.calls.map((c) => c.command).filter((c) => c.startsWith('vpn_') && c !== 'vpn_ping'),
    stop: unsubscribe,
  };
}

// The server ids of the /servers/connect requests sent, in order.
export function connectRequests(page: ApiPage): number[] {
  return page.api.log.filter((e) => e.path === '/servers/connect').map((e) => (e.request as { server_id: number }).server_id);
}

export function connectableServer(page: ApiPage, tier: 'Free' | 'Premium' = 'Free') {
  return page.api.servers.find((s) => s.is_connectable && s.tier === tier)!;
}

import { create } from 'zustand';

import type { VpnStatus } from '../platform/desktop-commands';
import { addSignOutStep } from '../shell/sign-out';
import { getStringItem, removeItem, setStringItem } from '../storage/storage';

export const CONNECTED_AT_KEY = 'vpn_connected_at_ms';
export const CONNECTED_SERVER_KEY = 'vpn_connected_server_id';
export const SESSION_EXPIRES_KEY = 'session_expires_at';
export const AUTO_MODE_KEY = 'auto_connect_mode';

// A stored decimal that counts only when it is a finite number above 0.
export function readPositive(key: string): number | null {
  const text = getStringItem(key);
  if (text === null || text.trim() === '') return null;
  const value = Number(text);
  return Number.isFinite(value) && value > 0 ? value : null;
}

function writePositive(key: string, value: number | null): void {
  if (value === null) removeItem(key);
  else setStringItem(key, String(value));
}

interface VpnState {
  vpnStatus: VpnStatus;
  statusHydrated: boolean;
  // Connect operations of this page still running; isConnecting is count > 0.
  connectsRunning: number;
  isConnecting: boolean;
  connectedAtMs: number | null;
  connectedServerId: number | null;
  isReconnecting: boolean;
}

export const INITIAL_VPN_STATE: VpnState = {
  vpnStatus: 'Disconnected',
  statusHydrated: false,
  connectsRunning: 0,
  isConnecting: false,
  connectedAtMs: null,
  connectedServerId: null,
  isReconnecting: false,
};

// The page's picture of the VPN, fed by the desktop program's events.
export const useVpnStore = create<VpnState>(() => ({ ...INITIAL_VPN_STATE }));

export function loadConnectionRecord(): void {
  useVpnStore.setState({
    connectedAtMs: readPositive(CONNECTED_AT_KEY),
    connectedServerId: readPositive(CONNECTED_SERVER_KEY),
  });
}

export function setConnectedAt(value: number | null): void {
  writePositive(CONNECTED_AT_KEY, value);
  useVpnStore.setState({ connectedAtMs: value });
}

export function setConnectedServerId(value: number | null): void {
  writePositive(CONNECTED_SERVER_KEY, value);
  useVpnStore.setState({ connectedServerId: value });
}

export function setReconnecting(isReconnecting: boolean): void {
  if (useVpnStore.getState().isReconnecting !== isReconnecting) useVpnStore.setState({ isReconnecting });
}

export function isConnected(state: VpnState = useVpnStore.getState()): boolean {
  return state.vpnStatus === 'Connected';
}

export function isConnectingNow(state: VpnState = useVpnStore.getState()): boolean {
  return state.vpnStatus === 'Connecting' || state.isConnecting;
}

export function canCancelReconnect(state: VpnState = useVpnStore.getState()): boolean {
  return state.isReconnecting && !state.isConnecting && state.vpnStatus === 'Connecting';
}

// Runs a connect operation while counting it in isConnecting.
export async function trackConnect<T>(operation: () => Promise<T>): Promise<T> {
  const bump = (by: number) =>
    useVpnStore.setState((s) => {
      const connectsRunning = Math.max(0, s.connectsRunning + by);
      return { connectsRunning, isConnecting: connectsRunning > 0 };
    });
  bump(1);
  try {
    return await operation();
  } finally {
    bump(-1);
  }
}

// The end of the service's session as handed to it, kept so that a retry
// and the free user's count-down see the same expiry.
export const useSessionLimitStore = create<{ expiresAtMs: number | null }>(() => ({ expiresAtMs: null }));

export function loadSessionLimit(): void {
  useSessionLimitStore.setState({ expiresAtMs: readPositive(SESSION_EXPIRES_KEY) });
}

export function setSessionLimit(expiresAtMs: number): void {
  setStringItem(SESSION_EXPIRES_KEY, String(expiresAtMs));
  useSessionLimitStore.setState({ expiresAtMs });
}

export function clearSessionLimit(): void {
  setStringItem(SESSION_EXPIRES_KEY, '');
  useSessionLimitStore.setState({ expiresAtMs: null });
}

interface AutoModeState {
  isAutoMode: boolean;
  set(on: boolean): void;
  toggle(): void;
  load(): void;
  reset(): void;
}

export const useAutoModeStore = create<AutoModeState>((set, get) => ({
  isAutoMode: false,
  set(on) {
    setStringItem(AUTO_MODE_KEY, on ? 'true' : 'false');
    set({ isAutoMode: on });
  },
  toggle() {
    get().set(!get().isAutoMode);
  },
  load() {
    set({ isAutoMode: getStringItem(AUTO_MODE_KEY) === 'true' });
  },
  reset() {
    removeItem(AUTO_MODE_KEY);
    set({ isAutoMode: false });
  },
}));

addSignOutStep(() => useAutoModeStore.getState().reset());

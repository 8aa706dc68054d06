import { create } from 'zustand';

import { emitSessionExpiredDialog } from '../shell/dialog-service';
import { disconnectVpnWithFeedback } from './teardown';
import { useSessionLimitStore, useVpnStore } from './vpn-store';

export const TICK_MS = 1_000;

interface CountdownState {
  // Whole seconds since the tunnel came up.
  durationS: number;
  // Whole seconds left of a free session; null when unknown.
  remainingS: number | null;
}

export const useCountdownStore = create<CountdownState>(() => ({ durationS: 0, remainingS: null }));

// While the VPN is Connected, ticks once a second; a free user's session
// that reaches 0 is disconnected once, with the session-expired dialog.
export function startSessionCountdown(isPremium: () => boolean): () => void {
  let timer: ReturnType<typeof setInterval> | null = null;
  let expired = false;
  const tick = () => {
    const now = Date.now();
    const { connectedAtMs } = useVpnStore.getState();
    const { expiresAtMs } = useSessionLimitStore.getState();
    const durationS = connectedAtMs === null ? 0 : Math.max(0, Math.floor((now - connectedAtMs) / 1000));
    const remainingS = !isPremium() && expiresAtMs !== null ? Math.max(0, Math.floor((expiresAtMs - now) / 1000)) : null;
    useCountdownStore.setState({ durationS, remainingS });
    if (remainingS === 0 && !expired) {
      expired = true;
      void disconnectVpnWithFeedback();
      emitSessionExpiredDialog();
    }
  };
  const follow = () => {
    const { vpnStatus, statusHydrated } = useVpnStore.getState();
    const running = vpnStatus === 'Connected' && statusHydrated;
    if (running && timer === null) {
      expired = false;
      tick();
      timer = setInterval(tick, TICK_MS);
    } else if (!running && timer !== null) {
      clearInterval(timer);
      timer = null;
      useCountdownStore.setState({ remainingS: null });
    }
  };
  follow();
  const unsubscribe = useVpnStore.subscribe(follow);
  return () => {
    unsubscribe();
    if (timer !== null) clearInterval(timer);
    timer = null;
    useCountdownStore.setState({ durationS: 0, remainingS: null });
  };
}

// 59 -> 00:00:59; 90,061 -> 1d 01:01:01.
export function formatRemaining(totalS: number): string {
  const s = Math.max(0, Math.floor(totalS));
  const days = Math.floor(s / 86_400);
  const two = (n: number) => String(n).padStart(2, '0');
  const clock = `${two(Math.floor((s % 86_400) / 3600))}:${two(Math.floor((s % 3600) / 60))}:${two(s % 60)}`;
  return days > 0 ? `${days}d ${clock}` : clock;
}

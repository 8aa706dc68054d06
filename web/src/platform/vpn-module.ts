import type { VpnErrorPayload } from './desktop-commands';
import { EVENTS, type EventName, type EventPayload, invoke, listen, type Unlisten, type VpnStatus } from './desktop-ipc';
import { log } from './diagnostics';

export type { ProbeResult, VpnErrorPayload } from './desktop-commands';

export interface VpnEventHandlers {
  onVpnStatusChanged: (payload: { status: VpnStatus }) => void;
  onVpnError: (payload: VpnErrorPayload) => void;
  onNeedsFreshConfig: () => void;
}

export type VpnEventName = keyof VpnEventHandlers;

const DESKTOP_EVENT = {
  onVpnStatusChanged: EVENTS.vpnStatus,
  onVpnError: EVENTS.vpnError,
  onNeedsFreshConfig: EVENTS.vpnNeedsConfig,
} as const satisfies Record<VpnEventName, EventName>;

export interface Subscription {
  remove(): void;
}

// Listening is set up asynchronously; a subscription removed before that
// finishes stops listening the moment it is set up, and no event reaches
// a removed subscription's handler.
export function subscribe<E extends EventName>(
  event: E,
  handler: (payload: EventPayload<E>) => void,
): Subscription & { ready: Promise<void> } {
  let removed = false;
  let unlisten: Unlisten | null = null;
  const ready = listen(event, (payload) => {
    if (!removed) handler(payload);
  }).then(
    (stop) => {
      if (removed) stop();
      else unlisten = stop;
    },
    (error: unknown) => log.warn(`could not listen to ${event}`, error),
  );
  return {
    ready,
    remove() {
      if (removed) return;
      removed = true;
      unlisten?.();
      unlisten = null;
    },
  };
}

export const ZolveVpnModule = {
  getVpnStatus: (): Promise<VpnStatus> => invoke('vpn_status'),
  startVpn: () => invoke('vpn_start'),
  stopVpn: () => invoke('vpn_stop'),
  ping: (host: string, timeoutMs: number) => invoke('vpn_ping', { host, timeoutMs }),
  httpProbe: (url: string, uploadBytes: number, timeoutMs: number, bypassVpn: boolean) =>
    invoke('speed_probe', { url, uploadBytes, timeoutMs, bypassVpn }),
  httpLatency: (url: string, count: number, timeoutMs: number, bypassVpn: boolean) =>
    invoke('speed_latency', { url, count, timeoutMs, bypassVpn }),
  getMacModel: async (): Promise<null> => null,
  addListener<N extends VpnEventName>(
    name: N,
    handler: VpnEventHandlers[N],
  ): Subscription & { ready: Promise<void> } {
    const call = handler as (payload?: unknown) => void;
    return subscribe<EventName>(DESKTOP_EVENT[name], (payload) =>
      name === 'onNeedsFreshConfig' ? call() : call(payload),
    );
  },
};

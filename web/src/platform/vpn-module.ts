import { EVENTS, invoke, listen, type Unlisten, type VpnStatus } from './desktop-ipc';
import { log } from './diagnostics';

export interface VpnErrorPayload {
  code: string;
  severity: string;
  message: string;
}

export interface ProbeResult {
  firstByteMs: number;
  totalMs: number;
}

export interface VpnEventHandlers {
  onVpnStatusChanged: (payload: { status: VpnStatus }) => void;
  onVpnError: (payload: VpnErrorPayload) => void;
  onNeedsFreshConfig: () => void;
}

export type VpnEventName = keyof VpnEventHandlers;

const DESKTOP_EVENT: Record<VpnEventName, string> = {
  onVpnStatusChanged: EVENTS.vpnStatus,
  onVpnError: EVENTS.vpnError,
  onNeedsFreshConfig: EVENTS.vpnNeedsConfig,
};

export interface Subscription {
  remove(): void;
}

// Listening is set up asynchronously; a subscription removed before that
// finishes stops listening the moment it is set up, and no event reaches
// a removed subscription's handler.
export function subscribe(
  event: Parameters<typeof listen>[0],
  handler: (payload: unknown) => void,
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
  getVpnStatus: () => invoke<VpnStatus>('vpn_status'),
  startVpn: () => invoke('vpn_start'),
  stopVpn: () => invoke('vpn_stop'),
  ping: (host: string, timeoutMs: number) => invoke<number | null>('vpn_ping', { host, timeoutMs }),
  httpProbe: (url: string, uploadBytes: number, timeoutMs: number, bypassVpn: boolean) =>
    invoke<ProbeResult | null>('speed_probe', { url, uploadBytes, timeoutMs, bypassVpn }),
  httpLatency: (url: string, count: number, timeoutMs: number, bypassVpn: boolean) =>
    invoke<number[] | null>('speed_latency', { url, count, timeoutMs, bypassVpn }),
  getMacModel: async (): Promise<null> => null,
  addListener<N extends VpnEventName>(
    name: N,
    handler: VpnEventHandlers[N],
  ): Subscription & { ready: Promise<void> } {
    const call = handler as (payload?: unknown) => void;
    return subscribe(DESKTOP_EVENT[name] as Parameters<typeof listen>[0], (payload) =>
      name === 'onNeedsFreshConfig' ? call() : call(payload),
    );
  },
};

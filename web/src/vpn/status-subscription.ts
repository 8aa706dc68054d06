import { showStructuredVpnError } from '../errors/show-vpn-error';
import type { VpnStatus } from '../platform/desktop-commands';
import { ZolveVpnModule } from '../platform/vpn-module';
import { showCopyableErrorDialog } from '../shell/dialog-service';
import { tr } from '../shell/text';
import { reconnectWithFreshConfig } from './fresh-config';
import { clearEndedSession, consumeStopRequested } from './teardown';
import { loadConnectionRecord, setConnectedAt, setConnectedServerId, setReconnecting, useVpnStore } from './vpn-store';

function applyStatus(status: VpnStatus): void {
  const state = useVpnStore.getState();
  if (status === 'Connected') {
    if (state.connectedAtMs === null) setConnectedAt(Date.now());
  } else {
    // The duration starts again after a reconnect.
    setConnectedAt(null);
  }
  if (status === 'Disconnected') setConnectedServerId(null);
  useVpnStore.setState({ vpnStatus: status, statusHydrated: true });
}

function onStatus(status: VpnStatus, fromEvent: boolean): void {
  const before = useVpnStore.getState();
  if (fromEvent && status === 'Connecting' && before.vpnStatus !== 'Connecting') consumeStopRequested();
  // Went down on its own: a shown connection that ended without a stop.
  const endedUnasked =
    status === 'Disconnected' && !consumeStopRequested() && before.statusHydrated && before.vpnStatus !== 'Disconnected';
  applyStatus(status);
  if (status === 'Connected' || status === 'Disconnected') setReconnecting(false);
  else if (!fromEvent && status === 'Connecting' && !before.isConnecting) setReconnecting(true);
  if (status === 'Disconnected' && !useVpnStore.getState().isConnecting) void clearEndedSession(Date.now(), endedUnasked);
}

// Feeds the VPN state store from the desktop program, once per page: the
// events, and a read at start and whenever the page is shown again. A read
// is applied only when no event arrived while it was in flight.
export function subscribeVpnStatus(): () => void {
  loadConnectionRecord();
  let events = 0;
  const subscriptions = [
    ZolveVpnModule.addListener('onVpnStatusChanged', ({ status }) => {
      events += 1;
      onStatus(status, true);
    }),
    ZolveVpnModule.addListener('onVpnError', (error) => {
      if (error.code === 'TUNNEL_DROPPED') setReconnecting(true);
      else if (error.code === 'RECONNECT_FAILED') setReconnecting(false);
      showStructuredVpnError(error);
    }),
    ZolveVpnModule.addListener('onNeedsFreshConfig', () => {
      setReconnecting(true);
      void reconnectWithFreshConfig();
    }),
  ];
  const read = async () => {
    const seen = events;
    let status: VpnStatus;
    try {
      status = await ZolveVpnModule.getVpnStatus();
    } catch {
      showCopyableErrorDialog({ message: tr('home.vpn_status_error') });
      status = 'Disconnected';
    }
    if (events === seen) onStatus(status, false);
  };
  const onVisible = () => {
    if (document.visibilityState === 'visible') void read();
  };
  void read();
  document.addEventListener('visibilitychange', onVisible);
  return () => {
    for (const subscription of subscriptions) subscription.remove();
    document.removeEventListener('visibilitychange', onVisible);
  };
}

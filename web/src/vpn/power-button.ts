import { bestServerByPing, lowestPing } from '../servers/best-by-ping';
import { useSelectedServerStore } from '../servers/selected-server';
import { connectableServers, type PingResults, type Server, type ServerGroups, toServerGroups } from '../servers/server';
import { emitDialog } from '../shell/dialog-service';
import { openRoute } from '../shell/navigation';
import { tr } from '../shell/text';
import { connectToServer, connectVpnWithFeedback } from './connect-flow';
import { disconnectVpnWithFeedback } from './teardown';
import { canCancelReconnect, setReconnecting, trackConnect, useAutoModeStore, useVpnStore } from './vpn-store';

export const AUTO_CONNECT_REFETCHES = 3;

export interface PressContext {
  // The grouped server list, undefined while it is not loaded.
  groups: ServerGroups | undefined;
  pings: PingResults;
  premium: boolean;
}

// The power button's press (the tray's toggle runs the same).
export async function toggleVpn(connect: () => Promise<unknown>): Promise<void> {
  const state = useVpnStore.getState();
  if (canCancelReconnect(state)) {
    setReconnecting(false);
    await disconnectVpnWithFeedback();
    return;
  }
  if (state.isConnecting || state.vpnStatus === 'Connecting' || state.vpnStatus === 'Disconnecting') return;
  if (state.vpnStatus === 'Connected') {
    await disconnectVpnWithFeedback();
    return;
  }
  await trackConnect(connect);
}

// The selected server while it is still connectable; else the best
// connectable one by ping, which becomes the selected server.
export async function validateSelectedServer(groups: ServerGroups | undefined): Promise<Server | null> {
  const { selected, select } = useSelectedServerStore.getState();
  if (!groups) return selected;
  const candidates = connectableServers(groups);
  const current = selected && candidates.find((s) => s.id === selected.id);
  if (current) return current;
  const best = await bestServerByPing(candidates);
  if (!best) return selected;
  select(best);
  return best;
}

function noServerFound(): void {
  useAutoModeStore.getState().set(false);
  emitDialog({
    title: tr('home.no_server_alert_title'),
    message: tr('errors.no_best_servers_available'),
    actions: [
      { label: tr('common.ok'), variant: 'ghost' },
      { label: tr('home.no_server_selected'), onPress: () => openRoute('/servers', { replace: true }) },
    ],
  });
}

// Connects to the connectable server with the lowest known ping. An answer
// that is neither a configuration nor a refusal carries a fresh list, on
// which a premium user's auto connect tries again, at most 3 more times.
export async function autoConnect(groups: ServerGroups, pings: PingResults, premium: boolean, again = 0): Promise<boolean> {
  const best = lowestPing(connectableServers(groups), (s) => pings.get(s.id));
  if (!best) {
    noServerFound();
    return false;
  }
  return connectToServer(best, async (data) => {
    if (!premium || !data || again >= AUTO_CONNECT_REFETCHES) return;
    await autoConnect(toServerGroups(data), pings, premium, again + 1);
  });
}

export async function connectAction({ groups, pings, premium }: PressContext): Promise<unknown> {
  if (useAutoModeStore.getState().isAutoMode && groups) return autoConnect(groups, pings, premium);
  return connectVpnWithFeedback(await validateSelectedServer(groups));
}

export function pressPowerButton(context: PressContext): Promise<void> {
  return toggleVpn(() => connectAction(context));
}

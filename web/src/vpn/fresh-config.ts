import { ApiError } from '../api/api-error';
import { ZolveConfigModule } from '../platform/config-module';
import { log } from '../platform/diagnostics';
import { ZolveVpnModule } from '../platform/vpn-module';
import { showCopyableErrorDialog } from '../shell/dialog-service';
import { openRoute } from '../shell/navigation';
import { tr } from '../shell/text';
import { rewriteForBypass } from './bypass-rewrite';
import { configOf, requestConnect, sessionMinutes } from './connect-api';
import { currentCancelGeneration, isNewestRequest, lastConnectedServer, nextRequest } from './connect-flow';
import { showConnectRefusal } from './refusals';
import { clearEndedSession, disconnectVpnWithFeedback } from './teardown';
import { useSessionLimitStore, useVpnStore } from './vpn-store';

// Whether the service is still waiting in its reconnect for a configuration.
async function stillReconnecting(): Promise<boolean> {
  const status = await ZolveVpnModule.getVpnStatus();
  if (status === 'Disconnected') {
    await clearEndedSession(Date.now());
    return false;
  }
  return status === 'Connecting' && useVpnStore.getState().isReconnecting;
}

// The answer to vpn://needs-config: a fresh configuration for the last
// server, handed to the service's waiting reconnect (no stop before the
// start). Without a last server (a page that was reloaded) nothing happens.
export async function reconnectWithFreshConfig(): Promise<void> {
  const server = lastConnectedServer();
  if (!server) return;
  const generation = currentCancelGeneration();
  const request = nextRequest();
  const stale = () => generation !== currentCancelGeneration() || !isNewestRequest(request);
  try {
    const answer = await requestConnect(server.id);
    if (stale() || !(await stillReconnecting())) return;
    if (showConnectRefusal(answer)) {
      await disconnectVpnWithFeedback();
      return;
    }
    const config = configOf(answer);
    if (config === null) {
      log.warn('Fresh config for reconnect refused', answer.code ?? 'no config');
      await disconnectVpnWithFeedback();
      showCopyableErrorDialog({
        message: tr('toast.vpn_config_not_found'),
        primaryAction: { label: tr('vpn_errors.actions.choose_server'), onPress: () => openRoute('/servers') },
      });
      return;
    }
    // Never beyond the session the user started.
    const fresh = Date.now() + sessionMinutes(answer) * 60_000;
    const limit = useSessionLimitStore.getState().expiresAtMs;
    await ZolveConfigModule.setSessionExpiry(limit === null ? fresh : Math.min(fresh, limit));
    await ZolveConfigModule.saveConfig(rewriteForBypass(config));
    if (stale() || !(await stillReconnecting())) return;
    await ZolveVpnModule.startVpn();
  } catch (error) {
    log.error('[reconnectWithFreshConfig]', error);
    if (error instanceof ApiError && !stale() && (await stillReconnecting().catch(() => false))) {
      await disconnectVpnWithFeedback();
    }
  }
}

import { setRetryLastStart } from '../errors/show-vpn-error';
import { ZolveConfigModule } from '../platform/config-module';
import { log } from '../platform/diagnostics';
import type { Server } from '../servers/server';
import { emitDialog, showCopyableErrorDialog } from '../shell/dialog-service';
import { openRoute } from '../shell/navigation';
import { addSignOutStep } from '../shell/sign-out';
import { tr } from '../shell/text';
import { type ConnectAnswer, configOf, requestConnect, sessionMinutes } from './connect-api';
import { showConnectRefusal } from './refusals';
import { setConnectAgain, startTunnel } from './start-tunnel';
import { teardownVpnSession } from './teardown';
import { setConnectedServerId, setSessionLimit, trackConnect } from './vpn-store';

export const RETRY_REUSE_MS = 120_000;

interface Attempt {
  response: ConnectAnswer;
  serverId: number;
  generation: number;
  receivedAtMs: number;
}

type ServerRef = Pick<Server, 'id'> & Partial<Server>;

// Raised by every cancellation; an operation that captured an older value
// is dropped.
let cancelGeneration = 0;
// Raised by every /servers/connect of this flow; only the newest answer is
// applied.
let requestCounter = 0;
let lastServer: ServerRef | null = null;
let lastAttempt: Attempt | null = null;
let waiting: { attempt: Attempt; done: () => void } | null = null;
let applier: Promise<void> | null = null;

export function currentCancelGeneration(): number {
  return cancelGeneration;
}

export function nextRequest(): number {
  return ++requestCounter;
}

export function isNewestRequest(request: number): boolean {
  return request === requestCounter;
}

export function lastConnectedServer(): ServerRef | null {
  return lastServer;
}

async function applyAttempt(attempt: Attempt): Promise<void> {
  const stale = () => attempt.generation !== cancelGeneration;
  if (stale()) return;
  const config = configOf(attempt.response);
  if (config === null) {
    showCopyableErrorDialog({
      message: tr('toast.vpn_config_not_found'),
      primaryAction: { label: tr('vpn_errors.actions.choose_server'), onPress: () => openRoute('/servers') },
    });
    return;
  }
  try {
    const expiresAtMs = attempt.receivedAtMs + sessionMinutes(attempt.response) * 60_000;
    setSessionLimit(expiresAtMs);
    await ZolveConfigModule.setSessionExpiry(expiresAtMs);
    if (!(await startTunnel(config, stale)) || stale()) {
      await teardownVpnSession();
      return;
    }
    setConnectedServerId(attempt.serverId);
  } catch (error) {
    log.error('[connect] applying the configuration failed', error);
    // Whatever was handed to the service is taken back.
    await teardownVpnSession();
    showCopyableErrorDialog({
      message: tr('toast.vpn_config_failed'),
      primaryAction: { label: tr('vpn_errors.actions.connect_again'), onPress: () => void retryLastStart() },
    });
  }
}

// One attempt applied at a time; of those waiting only the newest remains.
// Resolves when the attempt has been applied, or replaced while waiting.
function handOver(attempt: Attempt): Promise<void> {
  return new Promise<void>((resolve) => {
    waiting?.done();
    waiting = { attempt, done: resolve };
    applier ??= (async () => {
      while (waiting) {
        const { attempt: next, done } = waiting;
        waiting = null;
        try {
          await applyAttempt(next);
        } finally {
          done();
        }
      }
      applier = null;
    })();
  });
}

// One connect: request a configuration for the server and apply it. False
// when the request failed or was cancelled; true otherwise, refusals
// included. `onRefused` receives the data of an answer that is neither a
// configuration nor a refusal.
export function connectToServer(server: ServerRef, onRefused?: (data: unknown) => unknown): Promise<boolean> {
  lastServer = server;
  return trackConnect(async () => {
    const generation = cancelGeneration;
    const request = nextRequest();
    let response: ConnectAnswer;
    try {
      response = await requestConnect(server.id);
    } catch (error) {
      log.error('[connectToServer]', error);
      return false;
    }
    if (generation !== cancelGeneration) return false;
    if (!isNewestRequest(request)) return true;
    if (showConnectRefusal(response)) return true;
    if (configOf(response) === null && onRefused) {
      await onRefused(response.data);
      return true;
    }
    const attempt = { response, serverId: server.id, generation, receivedAtMs: Date.now() };
    lastAttempt = attempt;
    await handOver(attempt);
    return true;
  });
}

export function connectVpnWithFeedback(server: ServerRef | null): Promise<boolean> {
  if (!server) {
    emitDialog({
      title: tr('home.no_server_alert_title'),
      message: tr('home.no_server_alert_description'),
      actions: [
        { label: tr('common.ok'), variant: 'ghost' },
        { label: tr('home.no_server_selected'), onPress: () => openRoute('/servers', { replace: true }) },
      ],
    });
    return Promise.resolve(false);
  }
  return connectToServer(server);
}

export function retryLastConnect(): Promise<boolean> {
  return lastServer ? connectToServer(lastServer) : Promise.resolve(false);
}

// Reapplies the last answer while it is at most 120 s old, with the same
// expiry; else asks for a new configuration.
export function retryLastStart(): Promise<boolean> {
  const attempt = lastAttempt;
  if (attempt && Date.now() - attempt.receivedAtMs <= RETRY_REUSE_MS) {
    return trackConnect(async () => {
      await handOver(attempt);
      return true;
    });
  }
  return retryLastConnect();
}

// Drops every connect in flight and forgets what a retry would reuse.
export function cancelConnects(): void {
  cancelGeneration += 1;
  waiting?.done();
  waiting = null;
  lastServer = null;
  lastAttempt = null;
}

setRetryLastStart(retryLastStart);
setConnectAgain(retryLastStart);
addSignOutStep(async () => {
  cancelConnects();
  await teardownVpnSession();
});

import { ZolveConfigModule } from '../platform/config-module';
import { log } from '../platform/diagnostics';
import type { VpnStatus } from '../platform/desktop-commands';
import { subscribe, ZolveVpnModule } from '../platform/vpn-module';
import { showCopyableErrorDialog } from '../shell/dialog-service';
import { openRoute } from '../shell/navigation';
import { tr } from '../shell/text';
import { rewriteForBypass } from './bypass-rewrite';
import { requestStop } from './teardown';

export const STOP_POLL_MS = 200;
export const STOP_POLL_READS = 25;
export const START_TIMEOUT_MS = 60_000;
export const RECHECK_MS = 2_000;

type Outcome = 'connected' | 'failed' | 'timeout' | 'missed' | { thrown: unknown };

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

// The actions of the flow's own dialogs; the connect flow registers its
// retry here, the start of a tunnel being below it.
let connectAgain: () => unknown = () => undefined;

export function setConnectAgain(next: () => unknown): void {
  connectAgain = next;
}

function showFailure(key: string, action: 'connect_again' | 'choose_server'): void {
  showCopyableErrorDialog({
    message: tr(key),
    primaryAction:
      action === 'connect_again'
        ? { label: tr('vpn_errors.actions.connect_again'), onPress: () => void connectAgain() }
        : { label: tr('vpn_errors.actions.choose_server'), onPress: () => openRoute('/servers') },
  });
}

async function stopPrevious(): Promise<boolean> {
  await ZolveConfigModule.deleteConfig();
  await requestStop();
  for (let read = 0; read < STOP_POLL_READS; read++) {
    await sleep(STOP_POLL_MS);
    if ((await ZolveVpnModule.getVpnStatus()) === 'Disconnected') return true;
  }
  return false;
}

// Sends vpn_start and waits for the first of: Connected, a failure the
// service reports, 60 s, or what a read finds when the page is shown again.
function startAndWait(): Promise<Outcome> {
  return new Promise<Outcome>((resolve) => {
    let settled = false;
    let sawConnecting = false;
    let recheck: ReturnType<typeof setTimeout> | null = null;
    const finish = (outcome: Outcome) => {
      if (settled) return;
      settled = true;
      status.remove();
      error.remove();
      clearTimeout(timer);
      if (recheck !== null) clearTimeout(recheck);
      document.removeEventListener('visibilitychange', onVisible);
      resolve(outcome);
    };
    const status = subscribe('vpn://status', ({ status: next }) => {
      if (next === 'Connected') finish('connected');
      else if (next === 'Connecting') sawConnecting = true;
      else if (next === 'Disconnected' && sawConnecting) finish('failed');
    });
    // The error itself is shown by the page's status subscription.
    const error = subscribe('vpn://error', () => finish('failed'));
    const timer = setTimeout(() => finish('timeout'), START_TIMEOUT_MS);
    const read = async (): Promise<VpnStatus | null> => {
      try {
        return await ZolveVpnModule.getVpnStatus();
      } catch {
        return null;
      }
    };
    const onVisible = () => {
      if (document.visibilityState !== 'visible' || settled) return;
      void read().then((now) => {
        if (now === 'Connected') finish('connected');
        else if (now === 'Disconnected') {
          if (recheck !== null) clearTimeout(recheck);
          recheck = setTimeout(() => {
            recheck = null;
            void read().then((later) => {
              if (later === 'Connected') finish('connected');
              else if (later === 'Disconnected') finish('missed');
            });
          }, RECHECK_MS);
        }
      });
    };
    document.addEventListener('visibilitychange', onVisible);
    // A fast Connected or a refusal of the configuration arrives right after
    // the start: both listeners are registered before it is sent.
    void Promise.all([status.ready, error.ready]).then(() => {
      if (settled) return;
      ZolveVpnModule.startVpn().catch((thrown: unknown) => finish({ thrown }));
    });
  });
}

// Starts the tunnel with an engine configuration; false when it did not
// come up (the reason already shown).
export async function startTunnel(clientConfig: unknown, isStale: () => boolean): Promise<boolean> {
  if ((await ZolveVpnModule.getVpnStatus()) !== 'Disconnected' && !(await stopPrevious())) {
    showFailure('home.vpn_previous_still_active', 'connect_again');
    return false;
  }
  if (isStale()) return false;
  await ZolveConfigModule.saveConfig(rewriteForBypass(clientConfig));
  const outcome = await startAndWait();
  if (outcome === 'connected') return true;
  if (outcome === 'timeout') showFailure('home.vpn_start_timeout', 'choose_server');
  else if (outcome === 'missed') showFailure('home.vpn_start_error', 'connect_again');
  else if (outcome !== 'failed') {
    log.error('[startTunnel] vpn_start', outcome.thrown);
    showFailure('home.vpn_start_error', 'connect_again');
  }
  return false;
}

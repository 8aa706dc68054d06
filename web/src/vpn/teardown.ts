import { ZolveConfigModule } from '../platform/config-module';
import { log } from '../platform/diagnostics';
import { ZolveVpnModule } from '../platform/vpn-module';
import { emitSessionExpiredDialog, showCopyableErrorDialog } from '../shell/dialog-service';
import { tr } from '../shell/text';
import { clearSessionLimit, useSessionLimitStore } from './vpn-store';

// Set just before every stop this page sends, so that the Disconnected that
// follows is known to be asked for.
let stopRequested = false;

export async function requestStop(): Promise<void> {
  stopRequested = true;
  await ZolveVpnModule.stopVpn();
}

export function consumeStopRequested(): boolean {
  const was = stopRequested;
  stopRequested = false;
  return was;
}

const STEPS: ReadonlyArray<[name: string, run: () => unknown]> = [
  // The mobile builds' session-expired notification; nothing on the desktop.
  ['cancelSessionNotification', () => undefined],
  ['clearSessionExpiry', () => ZolveConfigModule.clearSessionExpiry()],
  ['deleteConfig', () => ZolveConfigModule.deleteConfig()],
  ['stopVpn', () => requestStop()],
  ['clearSessionLimit', () => clearSessionLimit()],
];

// Every step runs whatever the others do; true only when all succeeded.
export async function teardownVpnSession(): Promise<boolean> {
  let ok = true;
  for (const [name, run] of STEPS) {
    try {
      await run();
    } catch (error) {
      ok = false;
      log.error(`[teardownVpnSession] ${name}`, error);
    }
  }
  return ok;
}

export async function disconnectVpnWithFeedback(): Promise<boolean> {
  const ok = await teardownVpnSession();
  if (!ok) {
    showCopyableErrorDialog({
      message: tr('home.vpn_disconnect_error'),
      primaryAction: { label: tr('common.retry'), onPress: () => void disconnectVpnWithFeedback() },
    });
  }
  return ok;
}

// After the tunnel went down without a connect of this page running: the
// service is told to forget the ended session. When it went down on its own
// after the session's expiry, the user is told why.
export async function clearEndedSession(nowMs: number, endedUnasked = false): Promise<void> {
  const expiresAtMs = useSessionLimitStore.getState().expiresAtMs;
  if (expiresAtMs === null) return;
  if (endedUnasked && nowMs >= expiresAtMs) emitSessionExpiredDialog();
  clearSessionLimit();
  for (const [name, run] of [
    ['clearSessionExpiry', () => ZolveConfigModule.clearSessionExpiry()],
    ['deleteConfig', () => ZolveConfigModule.deleteConfig()],
  ] as const) {
    try {
      await run();
    } catch (error) {
      log.error(`[clearEndedSession] ${name}`, error);
    }
  }
}

export function resetTeardownForTests(): void {
  stopRequested = false;
}

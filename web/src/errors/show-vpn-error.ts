import { log } from '../platform/diagnostics';
import { emitDialog, showCopyableErrorDialog, toast } from '../shell/dialog-service';
import { openRoute } from '../shell/navigation';
import { tr } from '../shell/text';
import { isKnownVpnError, lookupVpnError, type VpnErrorAction } from './vpn-error-registry';

export interface VpnErrorEvent {
  code?: string | null;
  severity?: string | null;
  message?: string | null;
}

// "Allow VPN" and "Connect again" reapply the last connection; the connect
// flow registers how.
let retryLastStart: () => unknown = () => undefined;

export function setRetryLastStart(next: () => unknown): void {
  retryLastStart = next;
}

const ACTION_LABELS: Record<VpnErrorAction, string> = {
  allow_vpn: 'vpn_errors.actions.allow_vpn',
  connect_again: 'vpn_errors.actions.connect_again',
  choose_server: 'vpn_errors.actions.choose_server',
};

function runAction(action: VpnErrorAction): void {
  if (action === 'choose_server') openRoute('/servers');
  else void retryLastStart();
}

// Shows a vpn://error event: warnings as a dialog with their action or a
// toast, everything else as the copyable dialog with the reference number.
// The event's English sentence is not shown.
export function showStructuredVpnError(error: VpnErrorEvent): void {
  const entry = lookupVpnError(error.code);
  const message = tr(entry.messageKey);
  const guidance = tr(entry.guidanceKey);
  const severity = isKnownVpnError(error.code)
    ? entry.severity
    : (error.severity?.toLowerCase() || entry.severity);
  const action = entry.action;

  if (severity === 'warning' || severity === 'info') {
    if (action) {
      emitDialog({
        title: message,
        message: guidance,
        icon: 'alert-triangle',
        actions: [
          { label: tr('common.cancel'), variant: 'text' },
          { label: tr(ACTION_LABELS[action]), variant: 'primary', onPress: () => runAction(action) },
        ],
      });
    } else {
      toast.warning(message, guidance);
    }
    return;
  }

  // Crash reporting of the mobile builds; the desktop build sends it nowhere.
  log.error(`${error.code || 'UNKNOWN'}: ${error.message || '(no detail)'}`);
  showCopyableErrorDialog({
    title: tr('vpn_errors.fatal_title'),
    message: [message, guidance, tr('vpn_errors.error_code', { ref: entry.ref })],
    primaryAction: action ? { label: tr(ACTION_LABELS[action]), onPress: () => runAction(action) } : undefined,
  });
}

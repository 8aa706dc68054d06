import { ErrorCode } from '../errors/error-codes';
import { emitDialog, emitPremiumRequiredDialog, toast } from '../shell/dialog-service';
import { openRoute } from '../shell/navigation';
import { tr } from '../shell/text';
import type { ConnectAnswer } from './connect-api';

// Shows the account API's refusal of a connect; false when the answer is
// not one.
export function showConnectRefusal(answer: ConnectAnswer): boolean {
  switch (answer.code) {
    case ErrorCode.TEMP_TOKEN_NOT_ALLOWED:
      emitDialog({
        title: tr('sessions.device_limit'),
        message: tr('sessions.device_limit_reached'),
        icon: 'alert-triangle',
        actions: [
          { label: tr('common.cancel'), variant: 'ghost' },
          { label: tr('common.confirm'), onPress: () => openRoute('/sessions', { replace: true }) },
        ],
      });
      return true;
    case ErrorCode.TRIED_TO_CONNECT_TO_PREMIUM_SERVER:
      emitPremiumRequiredDialog();
      return true;
    case ErrorCode.CANNOT_CONNECT_TO_SERVER:
    case ErrorCode.TRIED_TO_CONNECT_TO_UNAUTHORIZED_SERVER:
      toast.warning(tr('servers.server_unavailable_title'), tr('servers.server_unavailable_message'));
      openRoute('/servers', { replace: true });
      return true;
    default:
      return false;
  }
}

import { emitDialog } from '../shell/dialog-service';
import type { ShownText } from '../shell/text';
import { tr } from '../shell/text';
import type { IconName } from '../ui/Icon';

export interface ConfirmRequest {
  title: ShownText;
  message: ShownText;
  confirmLabel?: ShownText;
  destructive?: boolean;
  icon?: IconName;
}

// A dialog with Cancel and one confirming action: true when confirmed;
// Cancel, a dismissal or a replacing dialog answer false.
export function askConfirm({ title, message, confirmLabel = tr('common.confirm'), destructive = false, icon }: ConfirmRequest): Promise<boolean> {
  return new Promise((resolve) => {
    emitDialog({
      title,
      message,
      icon,
      actions: [
        { label: tr('common.cancel'), variant: 'ghost', onPress: () => resolve(false) },
        { label: confirmLabel, variant: destructive ? 'destructive' : 'primary', onPress: () => resolve(true) },
      ],
      onDismiss: () => resolve(false),
    });
  });
}

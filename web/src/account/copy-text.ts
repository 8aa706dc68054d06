import { toast } from '../shell/dialog-service';
import { tr } from '../shell/text';

// Copies a text and toasts "Copied" with `copiedKey`, or "Error" with
// `failedKey`.
export async function copyWithToast(text: string, copiedKey: string, failedKey: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    toast.success(tr('common.copied'), tr(copiedKey));
  } catch {
    toast.error(tr('common.error'), tr(failedKey));
  }
}

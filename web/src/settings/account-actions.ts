import { askConfirm } from '../account/confirm';
import { NO_FIELDS, sendForm } from '../account/form';
import { client } from '../api/client';
import type { Envelope } from '../api/envelope';
import { log } from '../platform/diagnostics';
import { signOut } from '../shell/sign-out';
import { tr } from '../shell/text';

// Tells the account API this device signs out, then signs out here
// whatever the answer was.
export async function logoutEverywhere(): Promise<void> {
  try {
    await client.post('/auth/logout', undefined, { quiet: true });
  } catch (error) {
    log.error('[Logout]', error);
  }
  await signOut();
}

// `busy` is told when the requests start and when they have ended.
type Busy = (running: boolean) => void;

async function whileBusy(busy: Busy, work: () => Promise<void>): Promise<void> {
  busy(true);
  try {
    await work();
  } finally {
    busy(false);
  }
}

export async function confirmSignOut(busy: Busy = () => undefined): Promise<void> {
  const confirmed = await askConfirm({
    title: tr('settings.logout_confirm_title'),
    message: tr('settings.logout_confirm_message'),
    destructive: true,
    icon: 'power',
  });
  if (confirmed) await whileBusy(busy, logoutEverywhere);
}

// Deletes the account after a confirmation; signs out only once the API
// has deleted it. A failure is shown like a form's and keeps the session.
export async function confirmDeleteAccount(busy: Busy = () => undefined): Promise<void> {
  const confirmed = await askConfirm({
    title: tr('settings.delete_account_confirm_title'),
    message: tr('settings.delete_account_confirm_message'),
    destructive: true,
    icon: 'alert-triangle',
  });
  if (!confirmed) return;
  await whileBusy(busy, async () => {
    const answer = await sendForm(() => client.delete<Envelope<null>>('/account/delete'), NO_FIELDS);
    if (answer) await logoutEverywhere();
  });
}

import { useQueryClient } from '@tanstack/react-query';
import { useTranslation } from 'react-i18next';

import { useForm } from '../account/form';
import { client } from '../api/client';
import type { Envelope } from '../api/envelope';
import { meQuery } from '../shell/account-queries';
import { toast } from '../shell/dialog-service';
import { tr } from '../shell/text';
import { useUserStore } from '../shell/user-store';
import { BusyButton, FormField, FormHeader, FormScreen } from '../ui/Field';
import { BackButton, useGoBack } from '../ui/ScreenHeader';
import '../ui/form.css';

// Sets a first password, or changes the one the account has.
export function ChangePassword() {
  const { t } = useTranslation();
  const queryClient = useQueryClient();
  const hasPassword = useUserStore((s) => s.user?.hasPassword === true);
  const form = useForm({ current_password: '', password: '', confirm_password: '' });

  const leave = useGoBack('/settings');

  async function submit() {
    const { current_password, password, confirm_password } = form.values;
    if (hasPassword) {
      const answer = await form.submit(() =>
        client.post<Envelope<null>>('/auth/update-password', { current_password, password, confirm_password }),
      );
      if (!answer) return;
      toast.success(tr('common.success'), tr('settings.password_updated'));
      leave();
      return;
    }
    const answer = await form.submit(() => client.post<Envelope<null>>('/auth/set-password', { password, confirm_password }));
    if (!answer) return;
    toast.success(tr('common.success'), tr('settings.password_set'));
    const customer = await queryClient.fetchQuery({ ...meQuery, staleTime: 0 }).catch(() => null);
    if (customer) useUserStore.getState().setUser(customer);
    leave();
  }

  return (
    <main className="screen">
      <FormScreen onSubmit={submit}>
        <BackButton onBack={leave} />
        <FormHeader
          title={t(hasPassword ? 'settings.change_password' : 'settings.set_password')}
          description={t(hasPassword ? 'auth.update_password_description' : 'auth.set_password_description')}
        />
        {hasPassword && (
          <FormField form={form} name="current_password" label={t('auth.current_password')} type="password" autoComplete="current-password" />
        )}
        <FormField form={form} name="password" label={t(hasPassword ? 'auth.new_password' : 'auth.password')} type="password" autoComplete="new-password" />
        <FormField
          form={form}
          name="confirm_password"
          label={t(hasPassword ? 'auth.confirm_new_password' : 'auth.confirm_password')}
          type="password"
          autoComplete="new-password"
        />
        <BusyButton type="submit" busy={form.busy}>
          {t(hasPassword ? 'auth.update_password' : 'auth.set_password')}
        </BusyButton>
      </FormScreen>
    </main>
  );
}

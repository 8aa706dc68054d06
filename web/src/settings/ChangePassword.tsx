import { useQueryClient } from '@tanstack/react-query';
import { useRouter } from '@tanstack/react-router';
import { useTranslation } from 'react-i18next';

import { useForm } from '../account/form';
import { client } from '../api/client';
import type { Envelope } from '../api/envelope';
import { meQuery } from '../shell/account-queries';
import { toast } from '../shell/dialog-service';
import { tr } from '../shell/text';
import { useUserStore } from '../shell/user-store';
import { BusyButton, Field, FormHeader } from '../ui/Field';
import { Icon } from '../ui/Icon';
import '../ui/form.css';

// Sets a first password, or changes the one the account has.
export function ChangePassword() {
  const { t } = useTranslation();
  const router = useRouter();
  const queryClient = useQueryClient();
  const hasPassword = useUserStore((s) => s.user?.hasPassword === true);
  const form = useForm({ current_password: '', password: '', confirm_password: '' });

  function leave() {
    if (router.history.canGoBack()) router.history.back();
    else void router.navigate({ to: '/settings', replace: true });
  }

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
      <form
        className="form-screen"
        onSubmit={(event) => {
          event.preventDefault();
          void submit();
        }}
      >
        <button type="button" className="icon-button back" aria-label={t('common.back')} onClick={leave}>
          <Icon name="chevron-left" />
        </button>
        <FormHeader
          title={t(hasPassword ? 'settings.change_password' : 'settings.set_password')}
          description={t(hasPassword ? 'auth.update_password_description' : 'auth.set_password_description')}
        />
        {hasPassword && (
          <Field
            label={t('auth.current_password')}
            type="password"
            name="current_password"
            autoComplete="current-password"
            value={form.values.current_password}
            error={form.errors.current_password}
            onValue={(v) => form.setValue('current_password', v)}
          />
        )}
        <Field
          label={t(hasPassword ? 'auth.new_password' : 'auth.password')}
          type="password"
          name="password"
          autoComplete="new-password"
          value={form.values.password}
          error={form.errors.password}
          onValue={(v) => form.setValue('password', v)}
        />
        <Field
          label={t(hasPassword ? 'auth.confirm_new_password' : 'auth.confirm_password')}
          type="password"
          name="confirm_password"
          autoComplete="new-password"
          value={form.values.confirm_password}
          error={form.errors.confirm_password}
          onValue={(v) => form.setValue('confirm_password', v)}
        />
        <BusyButton type="submit" busy={form.busy}>
          {t(hasPassword ? 'auth.update_password' : 'auth.set_password')}
        </BusyButton>
      </form>
    </main>
  );
}

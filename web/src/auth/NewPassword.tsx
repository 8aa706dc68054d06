import { useNavigate } from '@tanstack/react-router';
import { useTranslation } from 'react-i18next';

import { useForm } from '../account/form';
import { BusyButton, FormField, FormHeader, FormScreen } from '../ui/Field';
import { authApi } from './auth-api';
import { signInWithToken } from './sign-in';

const TEXTS = {
  register: {
    title: 'auth.create_password',
    description: 'auth.create_password_description',
    password: 'auth.password',
    confirm: 'auth.confirm_password',
    button: 'auth.create_account',
  },
  reset: {
    title: 'auth.reset_password',
    description: 'auth.reset_password_description',
    password: 'auth.new_password',
    confirm: 'auth.confirm_new_password',
    button: 'auth.reset_password',
  },
} as const;

// The last step of the sign-up (`register`) and of the password reset.
export function NewPassword({ mode, reference }: { mode: keyof typeof TEXTS; reference: string }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const form = useForm({ password: '', confirm_password: '' });
  const texts = TEXTS[mode];
  async function submit() {
    const { password, confirm_password } = form.values;
    if (mode === 'register') {
      const answer = await form.submit(() => authApi.register(reference, password, confirm_password));
      if (!answer) return;
      const token = answer.data?.token;
      if (typeof token === 'string' && token !== '') signInWithToken(token);
      else void navigate({ to: '/login-password', replace: true });
      return;
    }
    const answer = await form.submit(() => authApi.resetPassword(reference, password, confirm_password));
    if (answer) void navigate({ to: '/login-password', replace: true });
  }
  return (
    <FormScreen onSubmit={submit}>
      <FormHeader title={t(texts.title)} description={t(texts.description)} />
      <FormField form={form} name="password" label={t(texts.password)} type="password" autoComplete="new-password" />
      <FormField form={form} name="confirm_password" label={t(texts.confirm)} type="password" autoComplete="new-password" />
      <BusyButton type="submit" busy={form.busy}>
        {t(texts.button)}
      </BusyButton>
    </FormScreen>
  );
}

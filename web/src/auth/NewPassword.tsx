import { useNavigate } from '@tanstack/react-router';
import { useTranslation } from 'react-i18next';

import { useForm } from '../account/form';
import { BusyButton, Field, FormHeader } from '../ui/Field';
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
    <form
      className="form-screen"
      onSubmit={(event) => {
        event.preventDefault();
        void submit();
      }}
    >
      <FormHeader title={t(texts.title)} description={t(texts.description)} />
      <Field
        label={t(texts.password)}
        type="password"
        name="password"
        autoComplete="new-password"
        value={form.values.password}
        error={form.errors.password}
        onValue={(v) => form.setValue('password', v)}
      />
      <Field
        label={t(texts.confirm)}
        type="password"
        name="confirm_password"
        autoComplete="new-password"
        value={form.values.confirm_password}
        error={form.errors.confirm_password}
        onValue={(v) => form.setValue('confirm_password', v)}
      />
      <BusyButton type="submit" busy={form.busy}>
        {t(texts.button)}
      </BusyButton>
    </form>
  );
}

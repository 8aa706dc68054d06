import { Link } from '@tanstack/react-router';
import { useTranslation } from 'react-i18next';

import { useForm } from '../account/form';
import { BusyButton, Field, FormHeader } from '../ui/Field';
import { authApi } from './auth-api';
import { SignUpLine } from './AuthLines';
import { signInWithToken } from './sign-in';

export const EMAIL_PLACEHOLDER = 'name@example.com';

export function PasswordLogin() {
  const { t } = useTranslation();
  const form = useForm({ email: '', password: '' });
  async function submit() {
    const answer = await form.submit(() => authApi.login(form.values.email, form.values.password));
    const token = answer?.data?.token;
    if (typeof token === 'string' && token !== '') signInWithToken(token);
  }
  return (
    <form
      className="form-screen"
      onSubmit={(event) => {
        event.preventDefault();
        void submit();
      }}
    >
      <FormHeader title={t('auth.login_password_title')} description={t('auth.login_password_description')} />
      <Field
        label={t('auth.email')}
        type="email"
        name="email"
        autoComplete="email"
        placeholder={EMAIL_PLACEHOLDER}
        value={form.values.email}
        error={form.errors.email}
        onValue={(v) => form.setValue('email', v)}
      />
      <Field
        label={t('auth.password')}
        type="password"
        name="password"
        autoComplete="current-password"
        value={form.values.password}
        error={form.errors.password}
        onValue={(v) => form.setValue('password', v)}
      />
      <Link className="forgot" to="/forgot-password" replace>
        {t('auth.forgot_password')}
      </Link>
      <BusyButton type="submit" busy={form.busy}>
        {t('auth.login')}
      </BusyButton>
      <SignUpLine />
    </form>
  );
}

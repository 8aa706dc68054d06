import { Link } from '@tanstack/react-router';
import { useTranslation } from 'react-i18next';

import { useForm } from '../account/form';
import { BusyButton, FormField, FormHeader, FormScreen } from '../ui/Field';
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
    <FormScreen onSubmit={submit}>
      <FormHeader title={t('auth.login_password_title')} description={t('auth.login_password_description')} />
      <FormField form={form} name="email" label={t('auth.email')} type="email" autoComplete="email" placeholder={EMAIL_PLACEHOLDER} />
      <FormField form={form} name="password" label={t('auth.password')} type="password" autoComplete="current-password" />
      <Link className="forgot" to="/forgot-password" replace>
        {t('auth.forgot_password')}
      </Link>
      <BusyButton type="submit" busy={form.busy}>
        {t('auth.login')}
      </BusyButton>
      <SignUpLine />
    </FormScreen>
  );
}

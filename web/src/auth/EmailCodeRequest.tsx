import { useNavigate } from '@tanstack/react-router';
import { useTranslation } from 'react-i18next';

import { useForm } from '../account/form';
import { BusyButton, FormField, FormHeader, FormScreen } from '../ui/Field';
import { type OtpFlow, sendCodeFor } from './auth-api';
import { SignInLine } from './AuthLines';
import { EMAIL_PLACEHOLDER } from './PasswordLogin';

const TEXTS: Record<OtpFlow, { title: string; description: string; button: string; prompt: string; signIn: '/login' | '/login-password' }> = {
  'sign-up': {
    title: 'auth.create_account',
    description: 'auth.create_account_description',
    button: 'common.continue',
    prompt: 'auth.have_account',
    signIn: '/login',
  },
  'reset-password': {
    title: 'auth.forgot_password_title',
    description: 'auth.forgot_password_description',
    button: 'auth.send_code',
    prompt: 'auth.remember_password',
    signIn: '/login-password',
  },
};

// The e-mail step of the sign-up and of the password reset: both hand the
// address and the code's reference to the code step.
export function EmailCodeRequest({ flow }: { flow: OtpFlow }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const form = useForm({ email: '' });
  const texts = TEXTS[flow];
  async function submit() {
    const email = form.values.email;
    const answer = await form.submit(() => sendCodeFor(flow, email));
    // Without an expiry no code went out: the user stays here.
    if (answer?.data?.otp_expire_in === undefined || answer.data.otp_expire_in === null) return;
    void navigate({ to: '/verify-otp', search: { email, refCode: answer.data.ref_code ?? '', flow }, replace: true });
  }
  return (
    <FormScreen onSubmit={submit}>
      <FormHeader title={t(texts.title)} description={t(texts.description)} />
      <FormField form={form} name="email" label={t('auth.email')} type="email" autoComplete="email" placeholder={EMAIL_PLACEHOLDER} />
      <BusyButton type="submit" busy={form.busy}>
        {t(texts.button)}
      </BusyButton>
      <SignInLine promptKey={texts.prompt} to={texts.signIn} />
    </FormScreen>
  );
}

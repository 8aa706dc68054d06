import { Link } from '@tanstack/react-router';
import { useTranslation } from 'react-i18next';

import { buildSettings } from '../platform/build-settings';
import { FormHeader } from '../ui/Field';
import { SignUpLine } from './AuthLines';

export function LoginChoices() {
  const { t } = useTranslation();
  return (
    <main className="form-screen">
      <FormHeader title={t('auth.welcome')} description={t('auth.welcome_description')} />
      <Link className="button" to="/login-password">
        {t('auth.login_with_password')}
      </Link>
      <Link className="button ghost" to="/qr-login">
        {t('auth.login_with_qr')}
      </Link>
      <SignUpLine />
      <p className="form-line terms">
        {t('auth.agree_prefix')}{' '}
        <a href={buildSettings.LINK_TERMS} target="_blank" rel="noopener noreferrer">
          {t('settings.terms_and_conditions')}
        </a>{' '}
        {t('common.and')}{' '}
        <a href={buildSettings.LINK_PRIVACY_POLICY} target="_blank" rel="noopener noreferrer">
          {t('settings.privacy_policy')}
        </a>
        {t('auth.agree_suffix')}
      </p>
    </main>
  );
}

import { Link } from '@tanstack/react-router';
import { useTranslation } from 'react-i18next';

// "Don't have an account? Sign Up": replaces the route with the sign-up.
export function SignUpLine() {
  const { t } = useTranslation();
  return (
    <p className="form-line">
      {t('auth.no_account')}{' '}
      <Link to="/request-otp" replace>
        {t('auth.sign_up')}
      </Link>
    </p>
  );
}

export function SignInLine({ promptKey, to }: { promptKey: string; to: '/login' | '/login-password' }) {
  const { t } = useTranslation();
  return (
    <p className="form-line">
      {t(promptKey)}{' '}
      <Link to={to} replace>
        {t('auth.sign_in')}
      </Link>
    </p>
  );
}

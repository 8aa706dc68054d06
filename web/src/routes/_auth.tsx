import { createFileRoute, Outlet, redirect, useLocation, useRouter } from '@tanstack/react-router';
import { useTranslation } from 'react-i18next';

import { useAuthStore } from '../stores/auth-store';
import { Icon } from '../ui/Icon';
import { BackButton, useGoBack } from '../ui/ScreenHeader';
import '../ui/form.css';

// The frame of the signed-out screens: logo, support, and a back button on
// every screen but the sign-in choices.
function AuthLayout() {
  const { t } = useTranslation();
  const router = useRouter();
  const { pathname } = useLocation();
  const back = useGoBack('/login');
  return (
    <div className="auth-shell">
      <header className="auth-bar">
        {pathname !== '/login' ? (
          <BackButton onBack={back} />
        ) : (
          <span />
        )}
        <button type="button" className="icon-button" aria-label={t('support.title')} onClick={() => void router.navigate({ to: '/guest-support' })}>
          <Icon name="life-buoy" />
        </button>
      </header>
      <span className="auth-logo" aria-hidden>
        <Icon name="shield" size={56} />
      </span>
      <Outlet />
    </div>
  );
}

export const Route = createFileRoute('/_auth')({
  beforeLoad: () => {
    if (useAuthStore.getState().isAuthenticated) throw redirect({ to: '/' });
  },
  component: AuthLayout,
});

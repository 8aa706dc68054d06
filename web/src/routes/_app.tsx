import { createFileRoute, Link, Outlet, redirect } from '@tanstack/react-router';
import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';

import { useSignedOutRedirect } from '../account/signed-out-redirect';
import { useAccountSync } from '../shell/account-queries';
import { setTrayToggleHandler } from '../shell/tray-toggle';
import { isPremium } from '../shell/user-store';
import { useAuthStore, useFirstRunStore } from '../stores/auth-store';
import { Icon, type IconName } from '../ui/Icon';
import { startSessionCountdown } from '../vpn/session-countdown';
import { usePressFromStores } from '../vpn/use-power-button';

const TABS: ReadonlyArray<{ to: string; labelKey: string; icon: IconName; exact: boolean }> = [
  { to: '/', labelKey: 'tabs.home', icon: 'home', exact: true },
  { to: '/servers', labelKey: 'tabs.servers', icon: 'globe', exact: false },
  { to: '/support', labelKey: 'support.title', icon: 'life-buoy', exact: false },
  { to: '/sessions', labelKey: 'sessions.title', icon: 'monitor', exact: false },
  { to: '/settings', labelKey: 'tabs.settings', icon: 'settings', exact: false },
];

function AppLayout() {
  const { t } = useTranslation();
  const press = usePressFromStores();
  useAccountSync();
  useSignedOutRedirect();
  // Tabs mount only when shown, so the tray's toggle and the free
  // session's count-down live here, working from any tab.
  useEffect(() => setTrayToggleHandler(press), [press]);
  useEffect(() => startSessionCountdown(() => isPremium()), []);
  return (
    <div className="shell">
      <nav className="tab-rail">
        {TABS.map((tab) => (
          <Link key={tab.to} to={tab.to} activeOptions={{ exact: tab.exact }}>
            <Icon name={tab.icon} />
            <span>{t(tab.labelKey)}</span>
          </Link>
        ))}
      </nav>
      <Outlet />
    </div>
  );
}

export const Route = createFileRoute('/_app')({
  beforeLoad: () => {
    if (useFirstRunStore.getState().isFirstRun) throw redirect({ to: '/onboarding' });
    if (!useAuthStore.getState().isAuthenticated) throw redirect({ to: '/login' });
  },
  component: AppLayout,
});

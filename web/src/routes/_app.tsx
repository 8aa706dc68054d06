import { createFileRoute, Link, Outlet, redirect } from '@tanstack/react-router';
import { useTranslation } from 'react-i18next';

import { useAuthStore, useFirstRunStore } from '../stores/auth-store';
import { Icon, type IconName } from '../ui/Icon';

const TABS: ReadonlyArray<{ to: string; labelKey: string; icon: IconName; exact: boolean }> = [
  { to: '/', labelKey: 'tabs.home', icon: 'home', exact: true },
  { to: '/servers', labelKey: 'tabs.servers', icon: 'globe', exact: false },
  { to: '/support', labelKey: 'support.title', icon: 'life-buoy', exact: false },
  { to: '/sessions', labelKey: 'sessions.title', icon: 'monitor', exact: false },
  { to: '/settings', labelKey: 'tabs.settings', icon: 'settings', exact: false },
];

function AppLayout() {
  const { t } = useTranslation();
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

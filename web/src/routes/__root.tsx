import type { QueryClient } from '@tanstack/react-query';
import { createRootRouteWithContext, Link, Outlet, useLocation, useRouter } from '@tanstack/react-router';
import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';

import { useApiSetupStore } from '../shell/api-setup';
import { setNavigator } from '../shell/navigation';
import { ShellOverlays } from '../shell/Overlays';
import { Splash } from '../shell/Splash';
import { blockContextMenu } from '../shell/startup';
import { listenToTrayToggle } from '../shell/tray-toggle';
import { startUpdateChecks } from '../update/update-triggers';
import { subscribeVpnStatus } from '../vpn/status-subscription';

export interface RouterContext {
  queryClient: QueryClient;
}

// Routes that stay usable while the set-up splash is up: its failure
// dialogs offer support.
const OUTSIDE_SPLASH = new Set(['/guest-support']);

function RootLayout() {
  const router = useRouter();
  const ready = useApiSetupStore((s) => s.ready);
  const { pathname } = useLocation();
  useEffect(() => subscribeVpnStatus(), []);
  useEffect(() => listenToTrayToggle(), []);
  useEffect(() => blockContextMenu(), []);
  useEffect(() => startUpdateChecks(), []);
  useEffect(() => {
    setNavigator((path, options) => void router.navigate({ to: path, replace: options.replace, search: options.search }));
    return () => setNavigator(null);
  }, [router]);
  return (
    <>
      <Outlet />
      {!ready && !OUTSIDE_SPLASH.has(pathname) && <Splash />}
      <ShellOverlays />
    </>
  );
}

function NotFound() {
  const { t } = useTranslation();
  return (
    <main className="centered">
      <h1>{t('errors.not_found_title')}</h1>
      <p>{t('errors.not_found_message')}</p>
      <Link to="/">{t('errors.not_found_go_home')}</Link>
    </main>
  );
}

export const Route = createRootRouteWithContext<RouterContext>()({
  component: RootLayout,
  notFoundComponent: NotFound,
});

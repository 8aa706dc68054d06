import type { QueryClient } from '@tanstack/react-query';
import { createRootRouteWithContext, Link, Outlet } from '@tanstack/react-router';
import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';

import { blockContextMenu } from '../shell/startup';

export interface RouterContext {
  queryClient: QueryClient;
}

function RootLayout() {
  useEffect(() => blockContextMenu(), []);
  return <Outlet />;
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

import { createFileRoute } from '@tanstack/react-router';

import { ServerListScreen } from '../../servers/ServerListScreen';

function AppServersScreen() {
  const { expandRegion } = Route.useSearch();
  return <ServerListScreen expandRegion={expandRegion} />;
}

export const Route = createFileRoute('/_app/servers')({
  validateSearch: (search: Record<string, unknown>): { expandRegion?: string } =>
    typeof search.expandRegion === 'string' && search.expandRegion !== '' ? { expandRegion: search.expandRegion } : {},
  component: AppServersScreen,
});

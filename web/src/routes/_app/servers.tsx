import { createFileRoute } from '@tanstack/react-router';

import { Screen } from '../../ui/Screen';

function AppServersScreen() {
  return <Screen titleKey="servers.title" />;
}

export const Route = createFileRoute('/_app/servers')({
  component: AppServersScreen,
});

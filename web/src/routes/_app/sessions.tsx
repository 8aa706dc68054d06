import { createFileRoute } from '@tanstack/react-router';

import { Screen } from '../../ui/Screen';

function AppSessionsScreen() {
  return <Screen titleKey="sessions.title" />;
}

export const Route = createFileRoute('/_app/sessions')({
  component: AppSessionsScreen,
});

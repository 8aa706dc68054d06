import { createFileRoute } from '@tanstack/react-router';

import { Screen } from '../../ui/Screen';

function AppIndexScreen() {
  return <Screen titleKey="tabs.home" />;
}

export const Route = createFileRoute('/_app/')({
  component: AppIndexScreen,
});

import { createFileRoute } from '@tanstack/react-router';

import { Screen } from '../../ui/Screen';

function NotificationsIndexScreen() {
  return <Screen titleKey="tabs.notifications" />;
}

export const Route = createFileRoute('/notifications/')({
  component: NotificationsIndexScreen,
});

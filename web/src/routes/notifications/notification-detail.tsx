import { createFileRoute } from '@tanstack/react-router';

import { Screen } from '../../ui/Screen';

function NotificationsNotificationDetailScreen() {
  return <Screen titleKey="notifications.detail_title" />;
}

export const Route = createFileRoute('/notifications/notification-detail')({
  component: NotificationsNotificationDetailScreen,
});

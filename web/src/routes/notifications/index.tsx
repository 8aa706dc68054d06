import { createFileRoute } from '@tanstack/react-router';

import { NotificationList } from '../../notifications/NotificationList';

export const Route = createFileRoute('/notifications/')({
  component: NotificationList,
});

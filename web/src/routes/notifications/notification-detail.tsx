import { createFileRoute } from '@tanstack/react-router';

import { NotificationDetail } from '../../notifications/NotificationDetail';

function NotificationDetailRoute() {
  return <NotificationDetail id={Route.useSearch().id} />;
}

export const Route = createFileRoute('/notifications/notification-detail')({
  validateSearch: (search: Record<string, unknown>) => ({
    id: typeof search.id === 'string' || typeof search.id === 'number' ? String(search.id) : '',
  }),
  component: NotificationDetailRoute,
});

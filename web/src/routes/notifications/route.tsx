import { createFileRoute, Outlet, redirect } from '@tanstack/react-router';

import { useSignedOutRedirect } from '../../account/signed-out-redirect';
import { useAuthStore } from '../../stores/auth-store';

function NotificationsGroup() {
  useSignedOutRedirect();
  return <Outlet />;
}

export const Route = createFileRoute('/notifications')({
  beforeLoad: () => {
    if (!useAuthStore.getState().isAuthenticated) throw redirect({ to: '/login' });
  },
  component: NotificationsGroup,
});

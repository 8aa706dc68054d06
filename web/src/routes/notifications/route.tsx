import { createFileRoute, Outlet, redirect } from '@tanstack/react-router';

import { useAuthStore } from '../../stores/auth-store';

export const Route = createFileRoute('/notifications')({
  beforeLoad: () => {
    if (!useAuthStore.getState().isAuthenticated) throw redirect({ to: '/login' });
  },
  component: Outlet,
});

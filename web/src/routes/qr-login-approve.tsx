import { createFileRoute, redirect } from '@tanstack/react-router';

import { QrApproveScreen } from '../qr/QrApproveScreen';
import { useAuthStore } from '../stores/auth-store';

export const Route = createFileRoute('/qr-login-approve')({
  beforeLoad: () => {
    if (!useAuthStore.getState().isAuthenticated) throw redirect({ to: '/login' });
  },
  component: QrApproveScreen,
});

import { createFileRoute, redirect } from '@tanstack/react-router';

import { useAuthStore } from '../stores/auth-store';
import { Screen } from '../ui/Screen';

function QrLoginApproveScreen() {
  return <Screen titleKey="auth.scan_qr_title" />;
}

export const Route = createFileRoute('/qr-login-approve')({
  beforeLoad: () => {
    if (!useAuthStore.getState().isAuthenticated) throw redirect({ to: '/login' });
  },
  component: QrLoginApproveScreen,
});

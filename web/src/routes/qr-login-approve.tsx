import { createFileRoute } from '@tanstack/react-router';

import { Screen } from '../ui/Screen';

function QrLoginApproveScreen() {
  return <Screen titleKey="auth.scan_qr_title" />;
}

export const Route = createFileRoute('/qr-login-approve')({
  component: QrLoginApproveScreen,
});

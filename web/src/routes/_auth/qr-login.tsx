import { createFileRoute } from '@tanstack/react-router';

import { Screen } from '../../ui/Screen';

function AuthQrLoginScreen() {
  return <Screen titleKey="auth.login_with_qr" />;
}

export const Route = createFileRoute('/_auth/qr-login')({
  component: AuthQrLoginScreen,
});

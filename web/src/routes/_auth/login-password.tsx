import { createFileRoute } from '@tanstack/react-router';

import { Screen } from '../../ui/Screen';

function AuthLoginPasswordScreen() {
  return <Screen titleKey="auth.login_password_title" />;
}

export const Route = createFileRoute('/_auth/login-password')({
  component: AuthLoginPasswordScreen,
});

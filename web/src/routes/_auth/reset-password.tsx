import { createFileRoute } from '@tanstack/react-router';

import { Screen } from '../../ui/Screen';

function AuthResetPasswordScreen() {
  return <Screen titleKey="auth.reset_password" />;
}

export const Route = createFileRoute('/_auth/reset-password')({
  component: AuthResetPasswordScreen,
});

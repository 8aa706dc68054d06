import { createFileRoute } from '@tanstack/react-router';

import { Screen } from '../../ui/Screen';

function AuthForgotPasswordScreen() {
  return <Screen titleKey="auth.forgot_password_title" />;
}

export const Route = createFileRoute('/_auth/forgot-password')({
  component: AuthForgotPasswordScreen,
});

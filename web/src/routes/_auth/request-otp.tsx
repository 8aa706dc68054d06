import { createFileRoute } from '@tanstack/react-router';

import { Screen } from '../../ui/Screen';

function AuthRequestOtpScreen() {
  return <Screen titleKey="auth.create_account" />;
}

export const Route = createFileRoute('/_auth/request-otp')({
  component: AuthRequestOtpScreen,
});

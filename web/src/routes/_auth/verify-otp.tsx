import { createFileRoute } from '@tanstack/react-router';

import { Screen } from '../../ui/Screen';

function AuthVerifyOtpScreen() {
  return <Screen titleKey="auth.verify_email" />;
}

export const Route = createFileRoute('/_auth/verify-otp')({
  component: AuthVerifyOtpScreen,
});

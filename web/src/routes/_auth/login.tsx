import { createFileRoute } from '@tanstack/react-router';

import { Screen } from '../../ui/Screen';

function AuthLoginScreen() {
  return <Screen titleKey="auth.welcome" />;
}

export const Route = createFileRoute('/_auth/login')({
  component: AuthLoginScreen,
});

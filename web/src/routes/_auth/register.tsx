import { createFileRoute } from '@tanstack/react-router';

import { Screen } from '../../ui/Screen';

function AuthRegisterScreen() {
  return <Screen titleKey="auth.create_password" />;
}

export const Route = createFileRoute('/_auth/register')({
  component: AuthRegisterScreen,
});

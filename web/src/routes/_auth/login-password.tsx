import { createFileRoute } from '@tanstack/react-router';

import { PasswordLogin } from '../../auth/PasswordLogin';

export const Route = createFileRoute('/_auth/login-password')({
  component: PasswordLogin,
});

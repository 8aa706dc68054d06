import { createFileRoute } from '@tanstack/react-router';

import { LoginChoices } from '../../auth/LoginChoices';

export const Route = createFileRoute('/_auth/login')({
  component: LoginChoices,
});

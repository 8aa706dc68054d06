import { createFileRoute } from '@tanstack/react-router';

import { EmailCodeRequest } from '../../auth/EmailCodeRequest';

export const Route = createFileRoute('/_auth/forgot-password')({
  component: () => <EmailCodeRequest flow="reset-password" />,
});

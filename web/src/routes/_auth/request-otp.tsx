import { createFileRoute } from '@tanstack/react-router';

import { EmailCodeRequest } from '../../auth/EmailCodeRequest';

export const Route = createFileRoute('/_auth/request-otp')({
  component: () => <EmailCodeRequest flow="sign-up" />,
});

import { createFileRoute } from '@tanstack/react-router';

import { ChangePassword } from '../../../settings/ChangePassword';

export const Route = createFileRoute('/_app/settings/change-password')({
  component: ChangePassword,
});

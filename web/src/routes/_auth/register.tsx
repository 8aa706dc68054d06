import { createFileRoute } from '@tanstack/react-router';

import { NewPassword } from '../../auth/NewPassword';

function RegisterRoute() {
  return <NewPassword mode="register" reference={Route.useSearch().otp_reference_code} />;
}

export const Route = createFileRoute('/_auth/register')({
  validateSearch: (search: Record<string, unknown>) => ({
    otp_reference_code: typeof search.otp_reference_code === 'string' ? search.otp_reference_code : '',
  }),
  component: RegisterRoute,
});

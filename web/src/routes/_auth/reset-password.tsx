import { createFileRoute } from '@tanstack/react-router';

import { NewPassword } from '../../auth/NewPassword';

function ResetPasswordRoute() {
  return <NewPassword mode="reset" reference={Route.useSearch().otp_reference_code} />;
}

export const Route = createFileRoute('/_auth/reset-password')({
  validateSearch: (search: Record<string, unknown>) => ({
    otp_reference_code: typeof search.otp_reference_code === 'string' ? search.otp_reference_code : '',
  }),
  component: ResetPasswordRoute,
});

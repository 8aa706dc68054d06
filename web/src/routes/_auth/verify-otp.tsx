import { createFileRoute } from '@tanstack/react-router';

import { VerifyOtp, type VerifyOtpSearch } from '../../auth/VerifyOtp';

const text = (value: unknown) => (typeof value === 'string' ? value : '');

function VerifyOtpRoute() {
  return <VerifyOtp search={Route.useSearch()} />;
}

export const Route = createFileRoute('/_auth/verify-otp')({
  validateSearch: (search: Record<string, unknown>): VerifyOtpSearch => ({
    email: text(search.email),
    refCode: text(search.refCode),
    flow: search.flow === 'reset-password' ? 'reset-password' : 'sign-up',
  }),
  component: VerifyOtpRoute,
});

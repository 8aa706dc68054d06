import { createFileRoute } from '@tanstack/react-router';

import { QrLoginScreen } from '../../qr/QrLoginScreen';

export const Route = createFileRoute('/_auth/qr-login')({
  component: QrLoginScreen,
});

import { createFileRoute } from '@tanstack/react-router';

import { BypassScreen } from '../../../settings/BypassScreen';

export const Route = createFileRoute('/_app/settings/bypass-domains')({
  component: BypassScreen,
});

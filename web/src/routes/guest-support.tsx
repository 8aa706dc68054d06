import { createFileRoute } from '@tanstack/react-router';

import { SupportContent } from '../shell/SupportContent';

export const Route = createFileRoute('/guest-support')({
  component: () => <SupportContent guest />,
});

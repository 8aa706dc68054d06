import { createFileRoute } from '@tanstack/react-router';

import { SupportContent } from '../../../shell/SupportContent';

export const Route = createFileRoute('/_app/support/')({
  component: () => <SupportContent />,
});

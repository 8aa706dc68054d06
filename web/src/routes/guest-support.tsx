import { createFileRoute } from '@tanstack/react-router';

import { Screen } from '../ui/Screen';

function GuestSupportScreen() {
  return <Screen titleKey="support.title" />;
}

export const Route = createFileRoute('/guest-support')({
  component: GuestSupportScreen,
});

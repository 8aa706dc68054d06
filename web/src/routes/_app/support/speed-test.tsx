import { createFileRoute } from '@tanstack/react-router';

import { Screen } from '../../../ui/Screen';

function AppSupportSpeedTestScreen() {
  return <Screen titleKey="speed_test.title" />;
}

export const Route = createFileRoute('/_app/support/speed-test')({
  component: AppSupportSpeedTestScreen,
});

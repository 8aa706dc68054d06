import { createFileRoute } from '@tanstack/react-router';

import { Screen } from '../../../ui/Screen';

function AppSupportIndexScreen() {
  return <Screen titleKey="support.title" />;
}

export const Route = createFileRoute('/_app/support/')({
  component: AppSupportIndexScreen,
});

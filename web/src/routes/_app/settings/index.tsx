import { createFileRoute } from '@tanstack/react-router';

import { Screen } from '../../../ui/Screen';

function AppSettingsIndexScreen() {
  return <Screen titleKey="settings.title" />;
}

export const Route = createFileRoute('/_app/settings/')({
  component: AppSettingsIndexScreen,
});

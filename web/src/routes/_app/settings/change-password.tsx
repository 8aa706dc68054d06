import { createFileRoute } from '@tanstack/react-router';

import { Screen } from '../../../ui/Screen';

function AppSettingsChangePasswordScreen() {
  return <Screen titleKey="settings.change_password" />;
}

export const Route = createFileRoute('/_app/settings/change-password')({
  component: AppSettingsChangePasswordScreen,
});

import { createFileRoute } from '@tanstack/react-router';

import { Screen } from '../../../ui/Screen';

function AppSettingsSplitTunnelScreen() {
  return <Screen titleKey="split_tunnel.screen_title" />;
}

export const Route = createFileRoute('/_app/settings/split-tunnel')({
  component: AppSettingsSplitTunnelScreen,
});

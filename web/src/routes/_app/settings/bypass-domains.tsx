import { createFileRoute } from '@tanstack/react-router';

import { Screen } from '../../../ui/Screen';

function AppSettingsBypassDomainsScreen() {
  return <Screen titleKey="bypass_domains.screen_title" />;
}

export const Route = createFileRoute('/_app/settings/bypass-domains')({
  component: AppSettingsBypassDomainsScreen,
});

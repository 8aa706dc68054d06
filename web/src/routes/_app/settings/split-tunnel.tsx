import { createFileRoute } from '@tanstack/react-router';
import { useTranslation } from 'react-i18next';

// Per-app split tunnelling is not offered on the desktop: the screen has
// its title, the search field and the empty state only.
function SplitTunnelScreen() {
  const { t } = useTranslation();
  return (
    <main className="screen settings">
      <h1>{t('split_tunnel.screen_title')}</h1>
      <input className="text-input" type="search" aria-label={t('split_tunnel.search_placeholder')} placeholder={t('split_tunnel.search_placeholder')} />
      <p className="muted">{t('split_tunnel.empty_state')}</p>
    </main>
  );
}

export const Route = createFileRoute('/_app/settings/split-tunnel')({
  component: SplitTunnelScreen,
});

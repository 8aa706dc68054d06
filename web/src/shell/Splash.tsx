import { useTranslation } from 'react-i18next';

import { Icon } from '../ui/Icon';

// Shown while the page sets up its API host and session key.
export function Splash() {
  const { t } = useTranslation();
  return (
    <main className="splash" aria-busy="true">
      <Icon name="shield" size={72} label={t('common.app_name')} />
      <h1>{t('common.app_name')}</h1>
      <p>{t('common.tagline')}</p>
    </main>
  );
}

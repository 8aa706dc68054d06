import { createFileRoute, useNavigate } from '@tanstack/react-router';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { LanguageList } from '../i18n/LanguageList';
import { getDeviceInfo } from '../platform/device-info';
import { logError } from '../platform/errors';
import { useFirstRunStore } from '../stores/auth-store';

function Onboarding() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const [ready, setReady] = useState(false);

  useEffect(() => {
    let live = true;
    getDeviceInfo()
      .catch((error: unknown) => logError('[onboarding] device identity', error))
      .finally(() => {
        if (live) setReady(true);
      });
    return () => {
      live = false;
    };
  }, []);

  if (!ready) {
    return (
      <main className="centered" aria-busy="true">
        <h1>{t('common.app_name')}</h1>
        <p>{t('common.tagline')}</p>
      </main>
    );
  }

  return (
    <main className="centered">
      <h1>{t('onboarding.message')}</h1>
      <p>{t('onboarding.select_language_description')}</p>
      <LanguageList />
      <button
        type="button"
        className="button"
        onClick={() => {
          useFirstRunStore.getState().complete();
          void navigate({ to: '/login', replace: true });
        }}
      >
        {t('common.continue')}
      </button>
    </main>
  );
}

export const Route = createFileRoute('/onboarding')({
  component: Onboarding,
});

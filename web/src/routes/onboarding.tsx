import { createFileRoute, useNavigate } from '@tanstack/react-router';
import { useTranslation } from 'react-i18next';

import { LanguageList } from '../i18n/LanguageList';
import { useApiSetupStore } from '../shell/api-setup';
import { useFirstRunStore } from '../stores/auth-store';

// The first run: the set-up splash (API host, then session key), then the
// language step.
function Onboarding() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const ready = useApiSetupStore((s) => s.ready);

  // Until then the root layout's splash is up.
  if (!ready) return null;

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

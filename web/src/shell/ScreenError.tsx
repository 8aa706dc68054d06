import type { ErrorComponentProps } from '@tanstack/react-router';
import { useRouter } from '@tanstack/react-router';
import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';

import { log } from '../platform/diagnostics';
import './screen-error.css';

// Shown in place of a screen that failed to draw (an answer of the account
// API in a shape the screen did not expect, for one). The rest of the window
// stays: the rail of a tab screen is still there. Retry draws the screen
// again from fresh answers; Home leaves it.
export function ScreenError({ error, reset }: ErrorComponentProps) {
  const { t } = useTranslation();
  const router = useRouter();
  useEffect(() => log.error('[screen]', error), [error]);

  // The failed screen's queries have no observer left; without their answers
  // the screen asks again instead of drawing the same answer once more.
  const forgetAnswers = () => router.options.context?.queryClient?.removeQueries({ type: 'inactive' });
  const retry = () => {
    forgetAnswers();
    reset();
  };
  const home = () => {
    forgetAnswers();
    reset();
    void router.navigate({ to: '/' });
  };
  return (
    <main className="screen centered" role="alert" aria-labelledby="screen-error-title">
      <h1 id="screen-error-title">{t('errors.screen_failed_title')}</h1>
      <p>{t('errors.screen_failed_message')}</p>
      <div className="screen-error-actions">
        <button type="button" className="button" onClick={retry}>
          {t('common.retry')}
        </button>
        <button type="button" className="button ghost" onClick={home}>
          {t('tabs.home')}
        </button>
      </div>
    </main>
  );
}

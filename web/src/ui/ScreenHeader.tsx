import { useRouter } from '@tanstack/react-router';
import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';

import { Icon } from './Icon';

// Back when there is history, else `fallback` in place of this screen.
export function useGoBack(fallback: string): () => void {
  const router = useRouter();
  return () => {
    if (router.history.canGoBack()) router.history.back();
    else void router.navigate({ to: fallback, replace: true });
  };
}

export function BackButton({ onBack }: { onBack: () => void }) {
  const { t } = useTranslation();
  return (
    <button type="button" className="icon-button back" aria-label={t('common.back')} onClick={onBack}>
      <Icon name="chevron-left" />
    </button>
  );
}

// A screen's header: back button, title and the screen's own actions.
export function ScreenHeader({ title, onBack, children }: { title: string; onBack?: () => void; children?: ReactNode }) {
  return (
    <header className="screen-header">
      {onBack && <BackButton onBack={onBack} />}
      <h1>{title}</h1>
      {children}
    </header>
  );
}

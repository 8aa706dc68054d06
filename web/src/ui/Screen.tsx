import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';

// A screen with its title; its content is filled in by the screen's owner.
export function Screen({ titleKey, children }: { titleKey: string; children?: ReactNode }) {
  const { t } = useTranslation();
  return (
    <main className="screen">
      <h1>{t(titleKey)}</h1>
      {children}
    </main>
  );
}

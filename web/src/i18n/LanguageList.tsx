import { useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { Icon } from '../ui/Icon';
import { applyLanguage, currentLanguage } from './i18n';
import { LANGUAGES, type LanguageCode } from './languages';

// The list stays locked this long after a switch so a double click does not
// switch twice.
export const LANGUAGE_SWITCH_LOCK_MS = 100;

export function LanguageList() {
  const { t } = useTranslation();
  const [switching, setSwitching] = useState<LanguageCode | null>(null);
  const locked = useRef(false);
  const current = currentLanguage();

  async function choose(code: LanguageCode) {
    if (locked.current || code === currentLanguage()) return;
    locked.current = true;
    setSwitching(code);
    try {
      await applyLanguage(code);
    } finally {
      setSwitching(null);
      setTimeout(() => {
        locked.current = false;
      }, LANGUAGE_SWITCH_LOCK_MS);
    }
  }

  return (
    // The radios are the group's own children: a list between them would
    // lose its list role to the group and leave its items orphaned.
    <div className="language-list" role="radiogroup" aria-label={t('settings.language')}>
      {LANGUAGES.map((language) => {
        const selected = language.code === current;
        return (
          <button
            key={language.code}
            type="button"
            role="radio"
            aria-checked={selected}
            className={selected ? 'language-row selected' : 'language-row'}
            data-language={language.code}
            onClick={() => void choose(language.code)}
          >
            <Icon name="globe" />
            <span className="language-names">
              <span className="language-native" lang={language.code === 'mm' ? 'my' : 'en'}>
                {language.nativeName}
              </span>
              <span className="language-name">{language.name}</span>
            </span>
            {switching === language.code ? <span className="spinner" aria-hidden="true" /> : selected ? <Icon name="check" /> : null}
          </button>
        );
      })}
    </div>
  );
}

import i18next, { type i18n as I18n } from 'i18next';
import { initReactI18next } from 'react-i18next';

import { getStringItem, setStringItem } from '../storage/storage';
import { FALLBACK_LANGUAGE, isLanguageCode, LANGUAGE_STORAGE_KEY, type LanguageCode } from './languages';
import { en } from './resources/en';
import { mm } from './resources/mm';

export const RESOURCES = { en, mm } as const;

export function storedLanguage(): LanguageCode | null {
  const stored = getStringItem(LANGUAGE_STORAGE_KEY);
  return isLanguageCode(stored) ? stored : null;
}

// The current language when none is stored is English.
export function currentLanguage(): LanguageCode {
  const language = i18n.resolvedLanguage ?? i18n.language;
  return isLanguageCode(language) ? language : FALLBACK_LANGUAGE;
}

export const i18n: I18n = i18next.createInstance();

// The document's language follows the texts, so the browser picks fonts and
// line breaking for Burmese script (whose tag is "my").
function markDocumentLanguage(code: string): void {
  if (typeof document !== 'undefined') document.documentElement.lang = code === 'mm' ? 'my' : 'en';
}

export function initI18n(resources: Record<LanguageCode, object> = RESOURCES): Promise<unknown> {
  i18n.off('languageChanged', markDocumentLanguage);
  i18n.on('languageChanged', markDocumentLanguage);
  return i18n.use(initReactI18next).init({
    resources: {
      en: { translation: resources.en },
      mm: { translation: resources.mm },
    },
    lng: storedLanguage() ?? FALLBACK_LANGUAGE,
    fallbackLng: FALLBACK_LANGUAGE,
    supportedLngs: ['en', 'mm'],
    // Texts are put into the page as text, never as markup.
    interpolation: { escapeValue: false },
    // An empty text is shown empty, not replaced by English.
    returnEmptyString: true,
    returnNull: false,
    initAsync: false,
  });
}

function nextFrame(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => resolve());
    else setTimeout(resolve, 0);
  });
}

// Switches the texts at once; the choice is stored on the next frame so the
// switch is drawn first.
export async function applyLanguage(code: LanguageCode): Promise<void> {
  await i18n.changeLanguage(code);
  await nextFrame();
  setStringItem(LANGUAGE_STORAGE_KEY, code);
}

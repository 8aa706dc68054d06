export interface Language {
  code: 'en' | 'mm';
  name: string;
  nativeName: string;
}

// In the order of the language list; English is the fallback.
export const LANGUAGES: readonly Language[] = [
  { code: 'en', name: 'English', nativeName: 'English' },
  { code: 'mm', name: 'Burmese', nativeName: 'မြန်မာ' },
];

export type LanguageCode = Language['code'];

export const FALLBACK_LANGUAGE: LanguageCode = 'en';
export const LANGUAGE_STORAGE_KEY = 'local';

export function isLanguageCode(value: unknown): value is LanguageCode {
  return LANGUAGES.some((language) => language.code === value);
}

// Burmese script, which is drawn in the Burmese font.
export function containsBurmese(text: string): boolean {
  return /[\u1000-\u109f\uaa60-\uaa7f\ua9e0-\ua9ff]/.test(text);
}

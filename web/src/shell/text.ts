import type { TFunction } from 'i18next';

// A text shown by the shell: literal text (a server's message), a
// translation key with its values, or paragraphs joined by an empty line.
// Keys are looked up when the text is drawn, so a dialog follows a change
// of language while it is open.
export type ShownText = string | { key: string; values?: Record<string, string | number> } | ShownText[];

export function tr(key: string, values?: Record<string, string | number>): ShownText {
  return values ? { key, values } : { key };
}

export function renderText(t: TFunction, text: ShownText): string {
  if (typeof text === 'string') return text;
  if (Array.isArray(text)) return text.map((part) => renderText(t, part)).join('\n\n');
  return t(text.key, text.values ?? {});
}

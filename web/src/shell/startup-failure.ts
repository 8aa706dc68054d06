// The screen shown when the page cannot start, instead of a blank window.
// It is built from plain DOM nodes and the raw text tables, so it works when
// the failure is in the text library, the store or the UI framework itself.
import type { LanguageCode } from '../i18n/languages';
import { en } from '../i18n/resources/en';
import { mm } from '../i18n/resources/mm';
import { buildSettings } from '../platform/build-settings';

export type StartupStep = 'desktop' | 'storage' | 'texts' | 'device' | 'window';

type StartupTexts = typeof en.startup;

interface Texts {
  startup: Record<keyof StartupTexts, string>;
  common: Record<keyof typeof en.common, string>;
}

const TEXTS: Record<LanguageCode, Texts> = { en, mm };

function describe(error: unknown): string {
  if (error instanceof Error) return error.message ? `${error.name}: ${error.message}` : error.name;
  if (typeof error === 'string') return error;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

function element<K extends keyof HTMLElementTagNameMap>(tag: K, className: string, text?: string): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

let shown = false;

// Shows the failure of one start-up step in the given language and writes it
// to the web view's console, in a release build too (unlike the diagnostic
// log), so the failure is on record wherever that console is kept. Only the
// first failure is shown.
export function showStartupFailure(step: StartupStep, error: unknown, language: LanguageCode = 'en'): void {
  const details = `${step}: ${describe(error)}\npage ${buildSettings.VERSION}`;
  console.error(`zolve start-up failed: ${details.replace('\n', ' ')}`);
  if (shown || typeof document === 'undefined') return;
  shown = true;
  const texts = TEXTS[language] ?? TEXTS.en;
  const text = (key: keyof StartupTexts) => texts.startup[key] || en.startup[key];

  const screen = element('main', 'startup-failure');
  screen.setAttribute('role', 'alert');
  screen.lang = language === 'mm' ? 'my' : 'en';
  screen.append(
    element('h1', '', text('failed_title')),
    element('p', '', text(`step_${step}`)),
    element('p', '', text('how_to_report').replace('{{link}}', buildSettings.LINK_TELEGRAM_SUPPORT)),
    element('h2', '', text('details')),
    element('pre', 'startup-failure-details', details),
  );
  const copy = element('button', '', texts.common.copy);
  copy.type = 'button';
  copy.addEventListener('click', () => {
    void navigator.clipboard?.writeText(details).then(
      () => (copy.textContent = texts.common.copied),
      () => (copy.textContent = texts.common.copy_failed),
    );
  });
  const retry = element('button', '', texts.common.retry);
  retry.type = 'button';
  retry.addEventListener('click', () => location.reload());
  const actions = element('div', 'startup-failure-actions');
  actions.append(copy, retry);
  screen.append(actions);

  const host = document.getElementById('root') ?? document.body;
  host.replaceChildren(screen);
}

// Test hook: a fresh page shows the next failure again.
export function resetStartupFailureForTests(): void {
  shown = false;
}

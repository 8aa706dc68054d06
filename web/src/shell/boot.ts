import { currentLanguage, initI18n, storedLanguage } from '../i18n/i18n';
import { FALLBACK_LANGUAGE, type LanguageCode } from '../i18n/languages';
import { NO_DESKTOP_MESSAGE, pageRuntime } from '../platform/desktop-ipc';
import { getDeviceInfo } from '../platform/device-info';
import { openStorage } from '../storage/storage';
import { loadFonts } from '../ui/fonts';
import { configureResolver, loadStores } from './startup';
import { showStartupFailure, type StartupStep } from './startup-failure';

// The language of the failure screen: the user's choice once the store can
// be read, English before that.
let language: LanguageCode = FALLBACK_LANGUAGE;

export function startupLanguage(): LanguageCode {
  return language;
}

// Runs the page's start-up in order and draws the window with `render`.
// Whatever fails shows the start-up failure screen naming the step, so the
// window is never left blank. Resolves to whether the page started.
// `startServices` runs once the stores and the device identity are in, with
// the desktop resolver's configuration still settling; what it starts runs
// alongside the rest of the start-up.
export async function boot(
  render: () => void | Promise<void>,
  startServices?: (resolverConfigured: Promise<void>) => void,
): Promise<boolean> {
  let step: StartupStep = 'desktop';
  language = FALLBACK_LANGUAGE;
  try {
    // Without the desktop program's page runtime no command can reach it.
    if (pageRuntime() === undefined) throw new Error(NO_DESKTOP_MESSAGE);
    step = 'storage';
    // The storage key is taken from the identity object before anything
    // else runs, and the store is opened once.
    openStorage();
    language = storedLanguage() ?? FALLBACK_LANGUAGE;
    step = 'texts';
    await initI18n();
    language = currentLanguage();
    const resolverConfigured = configureResolver();
    step = 'storage';
    loadStores();
    // Every account request names the device; without an identifier (none
    // stored and none from the desktop program) nothing could be sent.
    step = 'device';
    await getDeviceInfo();
    startServices?.(resolverConfigured);
    step = 'window';
    // Burmese shows first in Burmese, and on the first run's language step.
    await loadFonts(language === 'mm' || storedLanguage() === null);
    await render();
    return true;
  } catch (error) {
    showStartupFailure(step, error, language);
    return false;
  }
}

// Imported first by the entry module: an error thrown while the page's
// modules are still being evaluated (before the start-up code runs at all)
// reaches only the window, and would otherwise leave the window blank.
import { showStartupFailure } from './startup-failure';

function onError(event: ErrorEvent): void {
  showStartupFailure('window', event.error ?? event.message);
}

if (typeof window !== 'undefined') window.addEventListener('error', onError);

// Called once start-up has run; later failures are the shell's to show.
export function endStartupGuard(): void {
  if (typeof window !== 'undefined') window.removeEventListener('error', onError);
}

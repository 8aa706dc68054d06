import { log } from '../platform/diagnostics';
import { onApiSessionChange } from '../storage/storage';
import { runUpdateCheck } from './update-check';

export const FOCUS_CHECK_GAP_MS = 10_000;

function check(): void {
  runUpdateCheck().catch((error: unknown) => log.warn('update check', error));
}

// Runs the update check once now and then whenever the page becomes visible
// again, the API session changes (a new host or session key) and the window
// gains focus, focus not within 10 s of the last focus check or of the
// start. Returns the removal of every trigger.
export function startUpdateChecks(now: () => number = () => Date.now()): () => void {
  let lastFocusCheck = now();
  check();
  const onVisibility = () => {
    if (document.visibilityState === 'visible') check();
  };
  const onFocus = () => {
    const at = now();
    if (at - lastFocusCheck < FOCUS_CHECK_GAP_MS) return;
    lastFocusCheck = at;
    check();
  };
  document.addEventListener('visibilitychange', onVisibility);
  window.addEventListener('focus', onFocus);
  const stopSessionWatch = onApiSessionChange(check);
  return () => {
    document.removeEventListener('visibilitychange', onVisibility);
    window.removeEventListener('focus', onFocus);
    stopSessionWatch();
  };
}

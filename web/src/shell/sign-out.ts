import { log } from '../platform/diagnostics';
import { useAuthStore } from '../stores/auth-store';
import { removeItem } from '../storage/storage';

type Step = () => unknown;

// Steps that the screens' stores add: emptying the data cache, resetting
// their own stores, cancelling connects and tearing the VPN session down.
// They run in the order added, after the sign-in state is cleared.
const steps: Step[] = [];

export function addSignOutStep(step: Step): () => void {
  steps.push(step);
  return () => {
    const at = steps.indexOf(step);
    if (at >= 0) steps.splice(at, 1);
  };
}

const KEYS_OF_THE_ACCOUNT = ['last_me_customer', 'auto_connect_mode', 'selected_server'];

async function run(): Promise<void> {
  try {
    useAuthStore.getState().clear();
    for (const key of KEYS_OF_THE_ACCOUNT) removeItem(key);
  } catch (error) {
    log.error('[signOut]', error);
  }
  for (const step of [...steps]) {
    try {
      await step();
    } catch (error) {
      log.error('[signOut]', error);
    }
  }
}

let running: Promise<void> | null = null;

// At most one sign-out runs; a second call joins it.
export function signOut(): Promise<void> {
  running ??= run().finally(() => {
    running = null;
  });
  return running;
}

// The API client signs out through here after a 401 for the current token.
let handler: () => Promise<void> = signOut;

export function setSignOutHandler(next: () => Promise<void>): void {
  handler = next;
}

export function requestSignOut(): Promise<void> {
  return handler();
}

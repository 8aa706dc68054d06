import { create } from 'zustand';

import { assignDomain } from '../api/host-discovery';
import { performKeyExchange } from '../api/key-exchange';
import { isNetworkDown } from '../api/network-state';
import { ErrorCode } from '../errors/error-codes';
import { type DeviceInfo, getDeviceInfo } from '../platform/device-info';
import { logError } from '../platform/errors';
import { getApiBaseUrl, getSessionKey } from '../storage/storage';
import { emitDialog, emitOfflineDialog } from './dialog-service';
import { tr } from './text';

// What the start-up splash waits for: an API host and a session key. Each is
// set up only when it is missing, at every start: without a storage key the
// session key lives in memory and is gone after a restart.
export function apiSessionReady(): boolean {
  return getApiBaseUrl() !== null && getSessionKey() !== null;
}

// Not ready until the first runApiSetup, which settles at once when nothing
// is missing.
export const useApiSetupStore = create<{ ready: boolean }>(() => ({ ready: false }));

function showExchangeFailure(retry: () => void): void {
  emitDialog({
    title: tr('errors.init_failed_title'),
    message: tr('errors.init_failed_message', { code: ErrorCode.KEY_EXCHANGE_FAILED }),
    icon: 'alert-triangle',
    dismissible: false,
    actions: [{ label: tr('common.retry'), onPress: retry }],
  });
}

async function setUp(): Promise<void> {
  let device: DeviceInfo | null = null;
  try {
    device = await getDeviceInfo();
  } catch (error) {
    logError('[splash] device identity', error);
  }
  await new Promise<void>((resolve) => {
    const exchange = async () => {
      if (getSessionKey() !== null) return resolve();
      if (device && (await performKeyExchange(device))) return resolve();
      const retry = () => void exchange();
      // Offline, the user first learns why; the set-up dialog follows.
      if (isNetworkDown()) emitOfflineDialog(() => showExchangeFailure(retry));
      else showExchangeFailure(retry);
    };
    const discover = async () => {
      if (getApiBaseUrl() === null) {
        // A failure shows its own dialog, whose Retry carries on from here.
        const result = await assignDomain({ onRetrySuccess: () => void exchange() });
        if (!result.success) return;
      }
      await exchange();
    };
    void discover();
  });
  useApiSetupStore.setState({ ready: true });
}

let running: Promise<void> | null = null;

// Runs once per page load; later callers share it.
export function runApiSetup(): Promise<void> {
  if (apiSessionReady()) {
    useApiSetupStore.setState({ ready: true });
    return Promise.resolve();
  }
  running ??= setUp().finally(() => {
    running = null;
  });
  return running;
}

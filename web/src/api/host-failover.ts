import axios, { type AxiosError, type AxiosInstance, type AxiosResponse } from 'axios';

import { emitOfflineDialog, toast } from '../shell/dialog-service';
import { tr } from '../shell/text';
import { getApiBaseUrl } from '../storage/storage';
import { type AssignResult, assignDomain } from './host-discovery';
import { isNetworkDown } from './network-state';
import { stateOf } from './request-state';

export const FAILURES_BEFORE_REASSIGNMENT = 3;

const failover = {
  countedBaseUrl: null as string | null,
  count: 0,
  offlineShowing: false,
  reassignment: null as Promise<AssignResult> | null,
};

export function resetNetworkFailureState(): void {
  failover.count = 0;
}

export function networkFailureCount(): number {
  return failover.count;
}

// Test hook: the state of a fresh page.
export function resetFailoverForTests(): void {
  failover.countedBaseUrl = null;
  failover.count = 0;
  failover.offlineShowing = false;
  failover.reassignment = null;
}

function reassign(): Promise<AssignResult> {
  failover.reassignment ??= assignDomain().finally(() => {
    failover.reassignment = null;
  });
  return failover.reassignment;
}

// Looks at a failed request of `client` or `initialClient`. Resolves to the
// answer of a resend, or to undefined when the caller handles the failure.
// A resend's own outcome is the request's: when the resend fails, its
// failure has been handled by its own pass through the client's hooks, and
// that error is thrown from here unchanged.
export async function handleNetworkError(
  error: AxiosError,
  client: AxiosInstance,
): Promise<AxiosResponse | undefined> {
  const config = error.config;
  if (!config) return undefined;
  const state = stateOf(config);
  if (error.response) {
    resetNetworkFailureState();
    return undefined;
  }
  if (axios.isCancel(error)) return undefined;
  if (isNetworkDown()) {
    resetNetworkFailureState();
    if (!config.quiet && !failover.offlineShowing) {
      failover.offlineShowing = true;
      emitOfflineDialog(() => {
        failover.offlineShowing = false;
      });
    }
    state.told = true;
    return undefined;
  }
  const stored = getApiBaseUrl();
  if (stored === null) return undefined;
  if (state.sentBaseUrl !== stored && !state.domainRetried) {
    // The host was replaced while this request was in flight.
    state.domainRetried = true;
    return client.request(config);
  }
  if (state.domainRetried) {
    if (!config.quiet) toast.error(tr('errors.setup_failed'));
    state.told = true;
    return undefined;
  }
  if (failover.countedBaseUrl !== stored) {
    failover.countedBaseUrl = stored;
    failover.count = 0;
  }
  failover.count += 1;
  if (failover.count < FAILURES_BEFORE_REASSIGNMENT) return undefined;
  const result = await reassign();
  if (!result.success) {
    state.told = true;
    resetNetworkFailureState();
    return undefined;
  }
  state.domainRetried = true;
  resetNetworkFailureState();
  const response = await client.request(config);
  resetNetworkFailureState();
  return response;
}

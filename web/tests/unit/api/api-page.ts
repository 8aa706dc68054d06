import { vi } from 'vitest';

import { resetFailoverForTests } from '../../../src/api/host-failover';
import { performKeyExchange } from '../../../src/api/key-exchange';
import { getDeviceInfo } from '../../../src/platform/device-info';
import { resetShellForTests, useDialogStore, useErrorDialogStore, useToastStore } from '../../../src/shell/dialog-service';
import { openStorage, setApiBaseUrl } from '../../../src/storage/storage';
import { API_HOSTS, createFakeAccountApi, type FakeAccountApi, type HttpRequest } from '../../../../tools/fake-account-api/fake-account-api.mjs';
import { TEST_IDENTITY } from '../../support/contract';
import type { FakeDesktop } from '../../support/fake-desktop';
import { desktopPage } from '../helpers';

export const API_BASE = `https://${API_HOSTS[0]}`;

export interface ApiPage {
  desk: FakeDesktop;
  api: FakeAccountApi;
  httpCalls(): HttpRequest[];
}

// A fresh desktop page whose http_request and dns_resolve reach a fresh fake
// account API, on fake timers; its listeners are registered after
// `listenDelayMs`.
export function apiPage(seed = 7, listenDelayMs = 0): ApiPage {
  vi.useFakeTimers();
  const desk = desktopPage(TEST_IDENTITY, listenDelayMs);
  openStorage();
  resetShellForTests();
  resetFailoverForTests();
  const api = createFakeAccountApi(seed);
  desk.setHandler('http_request', (args) => api.handle(args.req as HttpRequest));
  desk.setHandler('dns_resolve', (args) => api.resolve(args as Parameters<FakeAccountApi['resolve']>[0]));
  return { desk, api, httpCalls: () => desk.callsOf('http_request').map((call) => call.args.req as HttpRequest) };
}

// Runs virtual time forward until the promise settles.
export async function settle<T>(promise: Promise<T>, stepMs = 10, limitMs = 120_000): Promise<T> {
  let done = false;
  promise.then(
    () => (done = true),
    () => (done = true),
  );
  for (let spent = 0; !done && spent < limitMs; spent += stepMs) await vi.advanceTimersByTimeAsync(stepMs);
  return promise;
}

// A page that has its API host and session key, as after the splash.
export async function readyPage(seed = 7, listenDelayMs = 0): Promise<ApiPage> {
  const page = apiPage(seed, listenDelayMs);
  setApiBaseUrl(API_BASE);
  if (!(await settle(performKeyExchange(await getDeviceInfo())))) throw new Error('key exchange failed');
  return page;
}

export function shown() {
  return {
    dialog: useDialogStore.getState().current,
    errorDialog: useErrorDialogStore.getState().current,
    toasts: useToastStore.getState().toasts,
  };
}

import axios from 'axios';

import { getApiBaseUrl } from '../storage/storage';
import { getAppHeaders } from './app-headers';
import { handleNetworkError, resetNetworkFailureState } from './host-failover';
import { stateOf } from './request-state';
import { pageAdapter } from './transport-adapter';

export const API_TIMEOUT_MS = 15_000;

// The key exchange's client: the API client's transport, base URL, headers
// and host failover, without token, encryption or dialogs.
export const initialClient = axios.create({
  adapter: pageAdapter,
  timeout: API_TIMEOUT_MS,
  headers: { 'Content-Type': 'application/json' },
});

initialClient.interceptors.request.use(async (config) => {
  const state = stateOf(config);
  const base = getApiBaseUrl();
  if (base !== null) config.baseURL = base;
  state.sentBaseUrl = base;
  config.headers.set(await getAppHeaders());
  return config;
});

initialClient.interceptors.response.use(
  (response) => {
    resetNetworkFailureState();
    return response;
  },
  async (error: unknown) => {
    if (!axios.isAxiosError(error)) throw error;
    const resent = await handleNetworkError(error, initialClient);
    if (resent) return resent;
    throw error;
  },
);

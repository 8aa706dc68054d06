import axios, { type AxiosError, type AxiosResponse, type InternalAxiosRequestConfig } from 'axios';

import { ErrorCode } from '../errors/error-codes';
import { getDeviceInfo } from '../platform/device-info';
import { emitDialog, showCopyableErrorDialog } from '../shell/dialog-service';
import { openRoute } from '../shell/navigation';
import { requestSignOut, signOut } from '../shell/sign-out';
import { tr } from '../shell/text';
import { getApiBaseUrl, getSessionKeyVersion, getToken } from '../storage/storage';
import { useAuthStore } from '../stores/auth-store';
import { ApiError, UNKNOWN_API_ERROR_MESSAGE, ValidationError } from './api-error';
import { getAppHeaders } from './app-headers';
import { envelopeCode, isRecord } from './envelope';
import { handleNetworkError, resetNetworkFailureState } from './host-failover';
import { API_TIMEOUT_MS } from './initial-client';
import { performKeyExchange } from './key-exchange';
import { type RequestState, stateOf } from './request-state';
import { decodeBody } from './response-body';
import { encrypt } from './session-crypto';
import { pageAdapter } from './transport-adapter';

export const DECRYPTION_FAILED_MESSAGE = 'Response decryption failed';

// The client of every account API call.
export const client = axios.create({
  adapter: pageAdapter,
  timeout: API_TIMEOUT_MS,
  headers: { 'Content-Type': 'application/json' },
});

const READS = new Set(['get', 'head']);

function isRead(config: InternalAxiosRequestConfig): boolean {
  return READS.has((config.method ?? 'get').toLowerCase());
}

async function prepare(config: InternalAxiosRequestConfig): Promise<InternalAxiosRequestConfig> {
  const state = stateOf(config);
  const base = getApiBaseUrl();
  if (base !== null) config.baseURL = base;
  state.sentBaseUrl = base;
  const token = getToken();
  state.sentToken = token;
  if (token !== null) config.headers.set('Authorization', `Bearer ${token}`);
  else config.headers.delete('Authorization');
  config.headers.set(await getAppHeaders());
  state.keyVersion = getSessionKeyVersion();
  if (!isRead(config)) {
    // A resend encrypts the kept plain body again, under the current key.
    if (!state.bodyKept) {
      state.plainBody = config.data;
      state.bodyKept = true;
    }
    if (state.plainBody !== undefined && state.plainBody !== null) {
      config.data = { data: encrypt(state.plainBody) };
    } else {
      // Not "null": the library would write a JSON null as the body.
      config.data = undefined;
    }
  }
  return config;
}

function keyChangedSince(state: RequestState): boolean {
  return getSessionKeyVersion() !== state.keyVersion;
}

async function exchangeKeys(): Promise<boolean> {
  return performKeyExchange(await getDeviceInfo());
}

// Resends a request once under a new session key. Undefined when it had its
// retry already or the exchange failed.
async function retryWithNewKey(config: InternalAxiosRequestConfig): Promise<AxiosResponse | undefined> {
  const state = stateOf(config);
  if (state.keyRetried) return undefined;
  state.keyRetried = true;
  if (!keyChangedSince(state) && !(await exchangeKeys())) return undefined;
  return client.request(config);
}

function showUnreadable(config: InternalAxiosRequestConfig): void {
  if (config.quiet) return;
  showCopyableErrorDialog({
    message: tr('errors.unreadable_response', { code: ErrorCode.RESPONSE_DECRYPT_FAILED }),
  });
}

// Signed out (the refusal of a sign-in), the support screen is the one
// outside the tabs: the tabs' own would send the user to the sign-in.
const openSupport = () => openRoute(useAuthStore.getState().isAuthenticated ? '/support' : '/guest-support');

function showNotActive(): void {
  emitDialog({
    title: tr('settings.not_active_title'),
    message: tr('settings.not_active_message'),
    icon: 'alert-triangle',
    actions: [
      { label: tr('support.title'), variant: 'primary', onPress: openSupport },
      { label: tr('settings.sign_out'), variant: 'destructive', onPress: () => void signOut() },
    ],
  });
}

async function onAnswer(response: AxiosResponse): Promise<AxiosResponse> {
  resetNetworkFailureState();
  const config = response.config;
  const state = stateOf(config);
  const decoded = decodeBody(response.data);
  if (decoded.kind !== 'ok') {
    if (decoded.kind === 'undecryptable') {
      if (isRead(config)) {
        const retried = await retryWithNewKey(config);
        if (retried) return retried;
      } else if (!keyChangedSince(state)) {
        await exchangeKeys();
      }
    }
    showUnreadable(config);
    throw new ApiError(DECRYPTION_FAILED_MESSAGE, ErrorCode.RESPONSE_DECRYPT_FAILED, undefined, response.status);
  }
  response.data = decoded.body;
  const body = decoded.body;
  if (!isRecord(body) || body.success === true) return response;
  const code = envelopeCode(body);
  if (code === ErrorCode.HWID_NOT_REGISTERED) {
    const retried = await retryWithNewKey(config);
    if (retried) return retried;
  }
  if (!config.quiet) {
    if (
      code === ErrorCode.HWID_NOT_PRESENT ||
      code === ErrorCode.HWID_NOT_REGISTERED ||
      code === ErrorCode.ENCRYPTED_DATA_MISSING
    ) {
      showCopyableErrorDialog({ message: tr('errors.secure_session_failed', { code }) });
      state.told = true;
    } else if (code === ErrorCode.CUSTOMER_NOT_ACTIVE) {
      showNotActive();
      state.told = true;
    }
  }
  // A refusal still resolves: the caller reads its code and message.
  return response;
}

const QR_RESULTS: ReadonlySet<number> = new Set([
  ErrorCode.QR_LOGIN_NOT_FOUND,
  ErrorCode.QR_LOGIN_EXPIRED,
  ErrorCode.QR_LOGIN_ALREADY_HANDLED,
]);

function fieldErrors(value: unknown): Record<string, string[]> | undefined {
  return isRecord(value) ? (value as Record<string, string[]>) : undefined;
}

async function onFailure(error: unknown): Promise<AxiosResponse> {
  // A request that never went out (no session key for its body) fails as it is.
  if (!axios.isAxiosError(error) || !error.config) throw error;
  const failure = error as AxiosError;
  const config = failure.config!;
  const state = stateOf(config);
  const resent = await handleNetworkError(failure, client);
  if (resent) return resent;
  const response = failure.response;
  if (!response) throw failure;

  const decoded = decodeBody(response.data);
  if (decoded.kind === 'undecryptable' && !keyChangedSince(state)) await exchangeKeys();
  const body = decoded.kind === 'ok' ? decoded.body : undefined;
  if (decoded.kind === 'ok') response.data = body;
  const envelope = isRecord(body) ? body : null;
  const message = envelope && typeof envelope.message === 'string' ? envelope.message : '';

  if (response.status === 422 && envelope && isRecord(envelope.errors)) {
    throw new ValidationError(message, fieldErrors(envelope.errors)!);
  }
  if (response.status === 401) {
    // Only a 401 for the token stored now ends the session; an answer to a
    // request sent with an older token changes nothing.
    if (state.sentToken !== null && state.sentToken === getToken()) await requestSignOut();
  } else if (!config.quiet) {
    if (decoded.kind === 'undecryptable') {
      showUnreadable(config);
    } else if (!(envelope && QR_RESULTS.has(envelopeCode(envelope)))) {
      showCopyableErrorDialog({
        message:
          response.status < 500 && message !== ''
            ? message
            : tr('errors.server_problem', { status: response.status }),
      });
    }
  }
  if (envelope) {
    throw new ApiError(
      message || UNKNOWN_API_ERROR_MESSAGE,
      envelopeCode(envelope),
      fieldErrors(envelope.errors),
      response.status,
    );
  }
  throw failure;
}

client.interceptors.request.use(prepare);
client.interceptors.response.use(onAnswer, onFailure);

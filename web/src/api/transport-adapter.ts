import axios, {
  AxiosError,
  AxiosHeaders,
  type AxiosResponse,
  CanceledError,
  type InternalAxiosRequestConfig,
} from 'axios';

import type { HttpRequest, HttpResponse } from '../platform/desktop-commands';
import { invoke, pageRuntime } from '../platform/desktop-ipc';

function requestBody(data: unknown): string | null {
  if (data === undefined || data === null) return null;
  return typeof data === 'string' ? data : JSON.stringify(data);
}

export function toHttpRequest(config: InternalAxiosRequestConfig): HttpRequest {
  const headers: Record<string, string> = {};
  const json = AxiosHeaders.from(config.headers).normalize(true).toJSON(true);
  for (const [name, value] of Object.entries(json)) {
    if (value !== undefined && value !== null) headers[name] = String(value);
  }
  return {
    method: (config.method ?? 'get').toUpperCase(),
    url: axios.getUri(config),
    headers,
    body: requestBody(config.data),
    timeoutMs: config.timeout ?? 0,
  };
}

function cancellation(config: InternalAxiosRequestConfig): Promise<never> & { stop(): void } {
  let stop = () => {};
  const promise = new Promise<never>((_, reject) => {
    const signal = config.signal as AbortSignal | undefined;
    const onAbort = () => reject(new CanceledError(undefined, config));
    signal?.addEventListener?.('abort', onAbort, { once: true });
    void config.cancelToken?.promise.then(onAbort);
    stop = () => signal?.removeEventListener?.('abort', onAbort);
  }) as Promise<never> & { stop(): void };
  promise.stop = () => stop();
  promise.catch(() => {});
  return promise;
}

function isCancelled(config: InternalAxiosRequestConfig): boolean {
  return Boolean((config.signal as AbortSignal | undefined)?.aborted || config.cancelToken?.reason);
}

function transportError(value: unknown, config: InternalAxiosRequestConfig): AxiosError {
  if (typeof value === 'object' && value !== null) {
    const { code, message } = value as { code?: unknown; message?: unknown };
    if (typeof code === 'string' && typeof message === 'string') return new AxiosError(message, code, config);
  }
  return new AxiosError(String(value), AxiosError.ERR_NETWORK, config);
}

// Carries a request through the desktop program's http_request command, so
// that names resolve only through its DNS-over-HTTPS resolver.
export async function transportAdapter(config: InternalAxiosRequestConfig): Promise<AxiosResponse> {
  if (isCancelled(config)) throw new CanceledError(undefined, config);
  const req = toHttpRequest(config);
  const cancelled = cancellation(config);
  let answer: HttpResponse;
  try {
    answer = await Promise.race([invoke('http_request', { req }), cancelled]);
  } catch (error) {
    if (error instanceof CanceledError) throw error;
    throw transportError(error, config);
  } finally {
    cancelled.stop();
  }
  const response: AxiosResponse = {
    data: answer.body,
    status: answer.status,
    statusText: '',
    headers: AxiosHeaders.from(answer.headers ?? {}),
    config,
    request: req,
  };
  if (answer.status < 200 || answer.status > 299) {
    const code = answer.status >= 500 ? AxiosError.ERR_BAD_RESPONSE : AxiosError.ERR_BAD_REQUEST;
    throw new AxiosError(`Request failed with status code ${answer.status}`, code, config, req, response);
  }
  return response;
}

// The desktop transport inside the desktop program; the library's own
// elsewhere (the development server in a plain browser).
export function pageAdapter(config: InternalAxiosRequestConfig): Promise<AxiosResponse> {
  if (pageRuntime()) return transportAdapter(config);
  return axios.getAdapter(['xhr', 'fetch'])(config);
}

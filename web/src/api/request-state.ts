import type { InternalAxiosRequestConfig } from 'axios';

// What a request carries from its first sending to its last resend. A class
// instance, so the HTTP library's config copies share it instead of cloning.
export class RequestState {
  bodyKept = false;
  plainBody: unknown = undefined;
  // Session-key version, token and base URL when it last went out.
  keyVersion = 0;
  sentToken: string | null = null;
  sentBaseUrl: string | null = null;
  keyRetried = false;
  domainRetried = false;
  // The user has been told of its failure (offline dialog, set-up toast).
  told = false;
}

declare module 'axios' {
  interface AxiosRequestConfig {
    // No dialog or toast from the client for this request; sign-out on a
    // 401, key renewal and host failover still apply.
    quiet?: boolean;
    zolve?: RequestState;
  }
}

export function stateOf(config: InternalAxiosRequestConfig): RequestState {
  config.zolve ??= new RequestState();
  return config.zolve;
}

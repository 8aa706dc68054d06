// The page's one contact with the desktop program: its page-runtime object,
// the sixteen commands it may invoke and the events it may listen to. The
// fake desktop of the tests implements this same interface.

export const PAGE_RUNTIME_GLOBAL = '__ZOLVE_IPC__';

export type Unlisten = () => void;

export interface PageRuntime {
  // Resolves with the command's JSON result; rejects with the desktop
  // program's error value unchanged (a text, or {code, message} for
  // http_request).
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  // Resolves only once the listener is registered on the native side, so a
  // flow may await it before sending a command whose events it waits for.
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
}

// Page arguments of each command; update_install's are optional.
export const COMMANDS = {
  http_request: ['req'],
  dns_configure: ['config'],
  dns_set_enabled: ['enabled'],
  dns_resolve: ['hostname', 'recordType', 'servers'],
  vpn_save_config: ['configJson'],
  vpn_delete_config: [],
  vpn_set_session_expiry: ['expiresAtMs'],
  vpn_clear_session_expiry: [],
  vpn_start: [],
  vpn_stop: [],
  vpn_status: [],
  vpn_ping: ['host', 'timeoutMs'],
  speed_probe: ['url', 'uploadBytes', 'timeoutMs', 'bypassVpn'],
  speed_latency: ['url', 'count', 'timeoutMs', 'bypassVpn'],
  update_install: [],
  window_show: [],
} as const satisfies Record<string, readonly string[]>;

export const OPTIONAL_ARGS: Partial<Record<CommandName, readonly string[]>> = {
  update_install: ['url', 'version'],
};

export type CommandName = keyof typeof COMMANDS;

export const EVENTS = {
  vpnStatus: 'vpn://status',
  vpnError: 'vpn://error',
  vpnNeedsConfig: 'vpn://needs-config',
  trayToggleVpn: 'tray://toggle-vpn',
} as const;

export type EventName = (typeof EVENTS)[keyof typeof EVENTS];

export const VPN_STATUSES = ['Connecting', 'Connected', 'Disconnecting', 'Disconnected'] as const;
export type VpnStatus = (typeof VPN_STATUSES)[number];

declare global {
  interface Window {
    [PAGE_RUNTIME_GLOBAL]?: PageRuntime;
  }
}

export function pageRuntime(): PageRuntime | undefined {
  return typeof window === 'undefined' ? undefined : window[PAGE_RUNTIME_GLOBAL];
}

export const NO_DESKTOP_MESSAGE = 'The desktop program is not available.';

export function invoke<T = unknown>(command: CommandName, args?: Record<string, unknown>): Promise<T> {
  const runtime = pageRuntime();
  if (!runtime) return Promise.reject(NO_DESKTOP_MESSAGE);
  try {
    return runtime.invoke(command, args ?? {}) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

export function listen<T = unknown>(event: EventName, handler: (payload: T) => void): Promise<Unlisten> {
  const runtime = pageRuntime();
  if (!runtime) return Promise.reject(NO_DESKTOP_MESSAGE);
  try {
    return runtime.listen(event, handler as (payload: unknown) => void);
  } catch (error) {
    return Promise.reject(error);
  }
}

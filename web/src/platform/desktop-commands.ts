// The desktop program's commands and events as the page sees them: the
// argument object and the result of every command, and the payload of every
// event. invoke and listen take their types from here, so no call site casts;
// tools/contract/desktop-contract.json holds the same names and keys for the
// desktop program's tests, and a unit test keeps the two equal.

export const VPN_STATUSES = ['Connecting', 'Connected', 'Disconnecting', 'Disconnected'] as const;
export type VpnStatus = (typeof VPN_STATUSES)[number];

// The `req` argument of http_request.
export interface HttpRequest {
  method: string;
  url: string;
  headers: Record<string, string>;
  body?: string | null;
  // 0 means no time-out.
  timeoutMs: number;
}

export interface HttpResponse {
  status: number;
  // Lower-case names; the last value of a repeated header.
  headers: Record<string, string>;
  body: string;
}

// What a failed http_request rejects with; every other command rejects with
// an English text.
export interface HttpError {
  code: 'ECONNABORTED' | 'ERR_NETWORK';
  message: string;
}

// The desktop resolver's settings (dns_configure's `config`).
export interface DnsConfig {
  servers?: readonly string[];
  retry?: number;
  parallelWorkers?: number;
  happyEyeballTimeout?: number;
  happyEyeballTimeoutMs?: number;
  maxCacheSize?: number;
  cacheMode?: number;
  enableIpv6?: boolean;
}

export interface ProbeResult {
  firstByteMs: number;
  totalMs: number;
}

export interface VpnErrorPayload {
  code: string;
  severity: string;
  message: string;
}

type NoArgs = Record<string, never>;

export interface DesktopCommands {
  http_request: { args: { req: HttpRequest }; result: HttpResponse };
  dns_configure: { args: { config: DnsConfig }; result: null };
  dns_set_enabled: { args: { enabled: boolean }; result: null };
  dns_resolve: { args: { hostname: string; recordType: string; servers: readonly string[] }; result: string[] };
  vpn_save_config: { args: { configJson: string }; result: null };
  vpn_delete_config: { args: NoArgs; result: null };
  vpn_set_session_expiry: { args: { expiresAtMs: number }; result: null };
  vpn_clear_session_expiry: { args: NoArgs; result: null };
  vpn_start: { args: NoArgs; result: null };
  vpn_stop: { args: NoArgs; result: null };
  vpn_status: { args: NoArgs; result: VpnStatus };
  // Milliseconds, or null when no answer came.
  vpn_ping: { args: { host: string; timeoutMs: number }; result: number | null };
  // The speed measurements answer null instead of failing.
  speed_probe: {
    args: { url: string; uploadBytes: number; timeoutMs: number; bypassVpn: boolean };
    result: ProbeResult | null;
  };
  speed_latency: {
    args: { url: string; count: number; timeoutMs: number; bypassVpn: boolean };
    result: number[] | null;
  };
  update_install: { args: { url?: string; version?: string }; result: null };
  window_show: { args: NoArgs; result: null };
}

export type CommandName = keyof DesktopCommands;
export type CommandArgs<C extends CommandName> = DesktopCommands[C]['args'];
export type CommandResult<C extends CommandName> = DesktopCommands[C]['result'];

// Named keys only: the index signature of NoArgs names none.
type NamedKeys<T> = { [K in keyof T]-?: string extends K ? never : K }[keyof T];
type RequiredKeys<T> = { [K in NamedKeys<T>]-?: object extends Pick<T, K> ? never : K }[NamedKeys<T>];
type OptionalKeys<T> = Exclude<NamedKeys<T>, RequiredKeys<T>>;

// The argument keys of each command, as the desktop program's dispatcher
// checks them at run time, in the contract's order.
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
} as const satisfies { [C in CommandName]: readonly RequiredKeys<CommandArgs<C>>[] };

export const OPTIONAL_ARGS = {
  update_install: ['url', 'version'],
} as const satisfies { [C in CommandName]?: readonly OptionalKeys<CommandArgs<C>>[] };

// Argument keys of the types that the run-time tables above leave out;
// never when the two agree (checked by the unit tests' typecheck).
export type KeysMissingFromTables = {
  [C in CommandName]:
    | Exclude<RequiredKeys<CommandArgs<C>>, (typeof COMMANDS)[C][number]>
    | Exclude<OptionalKeys<CommandArgs<C>>, C extends keyof typeof OPTIONAL_ARGS ? (typeof OPTIONAL_ARGS)[C][number] : never>;
}[CommandName];

export interface DesktopEvents {
  'vpn://status': { status: VpnStatus };
  'vpn://error': VpnErrorPayload;
  'vpn://needs-config': null;
  'tray://toggle-vpn': null;
}

export type EventName = keyof DesktopEvents;
export type EventPayload<E extends EventName> = DesktopEvents[E];

// The payload keys of each event, null for an event without a payload.
export const EVENT_PAYLOAD_KEYS = {
  'vpn://status': ['status'],
  'vpn://error': ['code', 'severity', 'message'],
  'vpn://needs-config': null,
  'tray://toggle-vpn': null,
} as const satisfies { [E in EventName]: DesktopEvents[E] extends null ? null : readonly (keyof DesktopEvents[E])[] };

// The page's one contact with the desktop program: its page-runtime object,
// the sixteen commands it may invoke and the events it may listen to. The
// fake desktop of the tests implements this same interface.

import type { CommandArgs, CommandName, CommandResult, EventName, EventPayload } from './desktop-commands';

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

export {
  COMMANDS,
  OPTIONAL_ARGS,
  VPN_STATUSES,
  type CommandArgs,
  type CommandName,
  type CommandResult,
  type EventName,
  type EventPayload,
  type VpnStatus,
} from './desktop-commands';

export const EVENTS = {
  vpnStatus: 'vpn://status',
  vpnError: 'vpn://error',
  vpnNeedsConfig: 'vpn://needs-config',
  trayToggleVpn: 'tray://toggle-vpn',
} as const satisfies Record<string, EventName>;

declare global {
  interface Window {
    [PAGE_RUNTIME_GLOBAL]?: PageRuntime;
  }
}

export function pageRuntime(): PageRuntime | undefined {
  return typeof window === 'undefined' ? undefined : window[PAGE_RUNTIME_GLOBAL];
}

export const NO_DESKTOP_MESSAGE = 'The desktop program is not available.';

// A command without required arguments may be invoked without an object.
type ArgsParameter<C extends CommandName> = Record<string, never> extends CommandArgs<C> ? [args?: CommandArgs<C>] : [args: CommandArgs<C>];

// The one place where the desktop program's JSON answer takes its type.
export function invoke<C extends CommandName>(command: C, ...[args]: ArgsParameter<C>): Promise<CommandResult<C>> {
  const runtime = pageRuntime();
  if (!runtime) return Promise.reject(NO_DESKTOP_MESSAGE);
  try {
    return runtime.invoke(command, (args ?? {}) as Record<string, unknown>) as Promise<CommandResult<C>>;
  } catch (error) {
    return Promise.reject(error);
  }
}

export function listen<E extends EventName>(event: E, handler: (payload: EventPayload<E>) => void): Promise<Unlisten> {
  const runtime = pageRuntime();
  if (!runtime) return Promise.reject(NO_DESKTOP_MESSAGE);
  try {
    return runtime.listen(event, handler as (payload: unknown) => void);
  } catch (error) {
    return Promise.reject(error);
  }
}

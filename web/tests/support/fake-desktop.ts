// A scriptable stand-in for the desktop program's side of the page: the
// page-runtime object with the sixteen commands and the four events, and the
// identity object. It records every call and every listener.
//
// installFakeDesktop is self-contained (no imports, no outer names) so that
// the browser tests can hand it to the page as an init script.

export interface FakeCall {
  command: string;
  args: Record<string, unknown>;
}

export type FakeHandler = (args: Record<string, unknown>, fake: FakeDesktop) => unknown;

export interface FakeDesktopOptions {
  // command name -> page argument keys (required) and optional keys
  commands: Record<string, { args: string[]; optionalArgs?: string[] }>;
  events: string[];
  // The dispatcher's rejection texts, "{}" standing for each value in turn.
  commandErrors?: { unknownCommand: string; missingKey: string };
  identity?: Record<string, string> | null;
  // Milliseconds before a listener counts as registered natively.
  listenDelayMs?: number;
  globalName?: string;
  // command name -> name of a page global (a Playwright binding) that
  // answers it with {result} or {error}; the error is the rejection value.
  bindings?: Record<string, string>;
}

export interface FakeDesktop {
  calls: FakeCall[];
  handlers: Record<string, FakeHandler>;
  status: string;
  listenerCount(event: string): number;
  emit(event: string, payload?: unknown): void;
  setHandler(command: string, handler: FakeHandler): void;
  failNext(command: string, error: unknown): void;
  callsOf(command: string): FakeCall[];
}

export function installFakeDesktop(target: Window, options: FakeDesktopOptions): FakeDesktop {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const failures = new Map<string, unknown[]>();
  const delay = options.listenDelayMs ?? 0;
  const errors = options.commandErrors ?? {
    unknownCommand: 'Command {} not found',
    missingKey: 'command {} missing required key {}',
  };
  const fill = (template: string, ...values: string[]) => {
    let i = 0;
    return template.replace(/\{\}/g, () => values[i++] ?? '');
  };
  const later = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

  const fake: FakeDesktop = {
    calls: [],
    handlers: {},
    status: 'Disconnected',
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
    emit(event, payload) {
      for (const handler of [...(listeners.get(event) ?? [])]) handler(payload);
    },
    setHandler(command, handler) {
      fake.handlers[command] = handler;
    },
    failNext(command, error) {
      const queue = failures.get(command) ?? [];
      queue.push(error);
      failures.set(command, queue);
    },
    callsOf: (command) => fake.calls.filter((call) => call.command === command),
  };

  const setStatus = (status: string) => {
    fake.status = status;
    setTimeout(() => fake.emit('vpn://status', { status }), 0);
  };

  // What a desktop with a reachable service answers.
  fake.handlers = {
    http_request: () => {
      throw { code: 'ERR_NETWORK', message: 'The fake desktop has no network.' };
    },
    dns_configure: () => null,
    dns_set_enabled: () => null,
    dns_resolve: () => [],
    vpn_save_config: () => null,
    vpn_delete_config: () => null,
    vpn_set_session_expiry: () => null,
    vpn_clear_session_expiry: () => null,
    vpn_start: () => {
      if (fake.status === 'Disconnected') {
        setStatus('Connecting');
        setTimeout(() => setStatus('Connected'), 0);
      }
      return null;
    },
    vpn_stop: () => {
      if (fake.status !== 'Disconnected') setStatus('Disconnected');
      return null;
    },
    vpn_status: () => fake.status,
    vpn_ping: () => 42,
    speed_probe: () => ({ firstByteMs: 20, totalMs: 120 }),
    speed_latency: (args) => Array.from({ length: Number(args.count) || 0 }, (_, i) => 20 + i),
    update_install: () => null,
    window_show: () => null,
  };

  for (const [command, name] of Object.entries(options.bindings ?? {})) {
    fake.handlers[command] = async (args) => {
      const answer = (target as unknown as Record<string, (a: unknown) => Promise<{ result?: unknown; error?: unknown }>>)[name];
      const outcome = await answer(args);
      if ('error' in outcome) throw outcome.error;
      return outcome.result;
    };
  }

  const runtime = {
    async invoke(command: string, args?: Record<string, unknown>): Promise<unknown> {
      const given = args ?? {};
      fake.calls.push({ command, args: given });
      const spec = options.commands[command];
      // The same rejections as the desktop program's dispatcher.
      if (!spec) throw fill(errors.unknownCommand, command);
      for (const key of spec.args) {
        if (!(key in given)) throw fill(errors.missingKey, command, key);
      }
      const queued = failures.get(command);
      if (queued && queued.length) throw queued.shift();
      await later(0);
      const handler = fake.handlers[command];
      return handler ? handler(given, fake) : null;
    },
    async listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
      await later(delay);
      let set = listeners.get(event);
      if (!set) {
        set = new Set();
        listeners.set(event, set);
      }
      const entry = (payload: unknown) => handler(payload);
      set.add(entry);
      return () => {
        listeners.get(event)?.delete(entry);
      };
    },
  };

  const global = target as unknown as Record<string, unknown>;
  global[options.globalName ?? '__ZOLVE_IPC__'] = runtime;
  if (options.identity) global.__ZOLVE_DESKTOP__ = { ...options.identity };
  global.__zolveFake__ = fake;
  return fake;
}

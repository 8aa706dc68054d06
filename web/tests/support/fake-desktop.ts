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

// A made-up network behind vpn_ping, speed_latency and speed_probe, so that
// no test reaches 1.1.1.1 or a speed-test host. Every field may be changed
// while a test runs (fake.link).
export interface SyntheticLink {
  // Shared by the transfers in flight.
  rateMbps: number;
  // The most one transfer gets; 0 for no limit of its own.
  perConnectionMbps: number;
  // Round trip of each request.
  latencyMs: number;
  // Added to each latency sample while a transfer runs.
  loadedExtraMs: number;
  // vpn_ping's answer; null: no ping is answered.
  pingMs: number | null;
  // Every n-th ping goes unanswered; 0 for none.
  lossEvery: number;
  // The next n speed_probe calls answer null.
  failProbes: number;
  // The next n speed_latency calls answer null.
  failLatency: number;
  // Real milliseconds spent per simulated millisecond.
  timeScale: number;
}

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
  // Fields of the synthetic link that differ from installFakeDesktop's own.
  link?: Partial<SyntheticLink>;
}

export interface FakeDesktop {
  calls: FakeCall[];
  handlers: Record<string, FakeHandler>;
  status: string;
  link: SyntheticLink;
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
  // Repeated here: the function is handed to pages as text, without imports.
  const link = {
    rateMbps: 200,
    perConnectionMbps: 0,
    latencyMs: 20,
    loadedExtraMs: 15,
    pingMs: 42 as number | null,
    lossEvery: 0,
    failProbes: 0,
    failLatency: 0,
    timeScale: 1,
    ...options.link,
  };
  // speed_probe calls made and not yet answered, counted from the call so
  // that parallel transfers started together share the link evenly.
  let probesInFlight = 0;
  let pingsSent = 0;
  const linkTime = (ms: number) => later(ms * link.timeScale);

  const fake: FakeDesktop = {
    calls: [],
    handlers: {},
    status: 'Disconnected',
    link,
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
    vpn_ping: async (args) => {
      pingsSent += 1;
      const lost = link.pingMs === null || (link.lossEvery > 0 && pingsSent % link.lossEvery === 0);
      await linkTime(lost ? Number(args.timeoutMs) : link.pingMs!);
      return lost ? null : link.pingMs;
    },
    speed_probe: async (args) => {
      const timeoutMs = Number(args.timeoutMs);
      if (link.failProbes > 0) {
        link.failProbes -= 1;
        await linkTime(link.latencyMs);
        return null;
      }
      const upload = Number(args.uploadBytes);
      const bytes = upload > 0 ? upload : Number(new URL(String(args.url)).searchParams.get('bytes') ?? 0);
      const share = link.rateMbps / Math.max(1, probesInFlight);
      const rate = link.perConnectionMbps > 0 ? Math.min(share, link.perConnectionMbps) : share;
      const transferMs = ((bytes * 8) / (rate * 1_000_000)) * 1000;
      const totalMs = link.latencyMs + transferMs;
      if (totalMs > timeoutMs) {
        await linkTime(timeoutMs);
        return null;
      }
      await linkTime(totalMs);
      return { firstByteMs: upload > 0 ? totalMs : link.latencyMs, totalMs };
    },
    speed_latency: async (args) => {
      const count = Math.min(50, Number(args.count) || 0);
      if (link.failLatency > 0) {
        link.failLatency -= 1;
        await linkTime(link.latencyMs);
        return null;
      }
      const each = link.latencyMs + (probesInFlight > 0 ? link.loadedExtraMs : 0);
      // Warm-up request, then the timed ones; a small steady wobble.
      const spent = each * (count + 1);
      if (spent > Number(args.timeoutMs)) {
        await linkTime(Number(args.timeoutMs));
        return null;
      }
      await linkTime(spent);
      return Array.from({ length: count }, (_, i) => each + (i % 2));
    },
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
      const probe = command === 'speed_probe';
      if (probe) probesInFlight += 1;
      try {
        await later(0);
        const handler = fake.handlers[command];
        return handler ? await handler(given, fake) : null;
      } finally {
        if (probe) probesInFlight -= 1;
      }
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

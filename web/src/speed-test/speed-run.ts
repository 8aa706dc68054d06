import type { SpeedClock, SpeedMeasurer } from './measurer';

export type Direction = 'down' | 'up';
export type SpeedPhase = 'idle' | 'ping' | 'raw' | 'tunnel' | 'done';

export interface RampPoint {
  bytes: number;
  mbps: number;
}

export interface SustainedResult {
  mbps: number;
  // Everything the phase moved: warm-up, first and second measurement.
  bytes: number;
  connections: number;
}

export interface DirectionResult {
  points: RampPoint[];
  failed: number;
  sustained: SustainedResult | null;
  loaded: number[];
  done: boolean;
}

export interface PathResult {
  // Null until measured.
  latency: number[] | null;
  down: DirectionResult;
  up: DirectionResult;
}

export interface SpeedRunResult {
  measuredAt: string;
  connected: boolean;
  serverName: string | null;
  // One entry per ping sent, null when unanswered; server is null when the
  // VPN server was not pinged.
  pings: { cdn: (number | null)[]; server: (number | null)[] | null };
  raw: PathResult | null;
  tunnel: PathResult | null;
}

export const CDN_PING_HOST = '1.1.1.1';
export const PING_COUNT = 6;
export const PING_TIMEOUT_MS = 1_500;
export const LATENCY_SAMPLES = 10;
export const LOADED_BATCH = 4;
export const LATENCY_TIMEOUT_MS = 10_000;
export const RAMP_BUDGET_MS = 8_000;
export const FIRST_TRANSFER_TIMEOUT_MS = 8_000;
export const MIN_TRANSFER_TIMEOUT_MS = 4_000;
export const MAX_TRANSFER_TIMEOUT_MS = 15_000;
export const SUSTAINED_TIMEOUT_MS = 15_000;
export const CONNECTIONS = 4;
// The desktop build counts its network as unmetered: a quarter of 160 MB per
// connection and direction.
export const CONNECTION_CAP_BYTES = 160_000_000 / CONNECTIONS;
const SECOND_RUN_BELOW_MS = 2_400;
const SECOND_RUN_FACTOR = 1.2;
// Between loaded-latency batches that came back empty, so a failing
// measurement does not spin.
const EMPTY_BATCH_PAUSE_MS = 250;

const repeat = (count: number, bytes: number) => Array.from({ length: count }, () => bytes);
export const RAMP_PLAN: Record<Direction, readonly number[]> = {
  down: [...repeat(5, 100_000), ...repeat(4, 1_000_000), ...repeat(2, 5_000_000), 10_000_000],
  up: [...repeat(5, 100_000), ...repeat(4, 1_000_000), 5_000_000],
};

export const mbpsOf = (bytes: number, ms: number) => (bytes * 8) / (ms / 1000) / 1_000_000;

// Three times what the transfer would take at the last point's rate, held
// between 4 and 15 s; with no point yet there is no rate to scale.
export function transferTimeoutMs(bytes: number, last: RampPoint | undefined): number {
  if (!last) return FIRST_TRANSFER_TIMEOUT_MS;
  const expected = (bytes * 8) / (last.mbps * 1_000_000) * 1000;
  return Math.min(MAX_TRANSFER_TIMEOUT_MS, Math.max(MIN_TRANSFER_TIMEOUT_MS, 3 * expected));
}

export interface SustainedSizes {
  warmUp: number;
  measure: number;
}

export function sustainedSizes(lastMbps: number, cap = CONNECTION_CAP_BYTES): SustainedSizes {
  const share = (lastMbps * 125_000) / CONNECTIONS;
  const warmUp = Math.round(Math.max(500_000, Math.min(cap * 0.25, share)));
  const measure = Math.round(Math.min(cap - warmUp, Math.max(250_000, share * 4)));
  return { warmUp, measure };
}

// The longer measurement's size: what the aggregate rate moves in a second,
// but no more than is left of the connection's cap after the warm-up and the
// first measurement.
export function secondRunBytes(sizes: SustainedSizes, aggregateMbps: number, cap = CONNECTION_CAP_BYTES): number {
  return Math.round(Math.min(cap - sizes.warmUp - sizes.measure, aggregateMbps * 125_000));
}

export function emptyDirection(): DirectionResult {
  return { points: [], failed: 0, sustained: null, loaded: [], done: false };
}

export function emptyPath(): PathResult {
  return { latency: null, down: emptyDirection(), up: emptyDirection() };
}

export interface SpeedRunOptions {
  measurer: SpeedMeasurer;
  clock: SpeedClock;
  // The speed-test service's host.
  host: string;
  connected: boolean;
  // The connected server, when it is known.
  server: { name: string; pingHost?: string } | null;
  signal: AbortSignal;
  onUpdate(result: SpeedRunResult, phase: SpeedPhase): void;
  measuredAt?: string;
}

const ABORTED = Symbol('speed test stopped');

interface Batch {
  mbps: number;
  bytes: number;
  connections: number;
  spanMs: number;
}

class SpeedRun {
  readonly result: SpeedRunResult;
  private phase: SpeedPhase = 'ping';

  constructor(private readonly options: SpeedRunOptions) {
    this.result = {
      measuredAt: options.measuredAt ?? new Date().toISOString(),
      connected: options.connected,
      serverName: options.server?.name ?? null,
      pings: { cdn: [], server: null },
      raw: null,
      tunnel: null,
    };
  }

  // No command goes out once the run has been stopped.
  private guard(): void {
    if (this.options.signal.aborted) throw ABORTED;
  }

  private publish(phase: SpeedPhase = this.phase): void {
    this.guard();
    this.phase = phase;
    this.options.onUpdate(structuredClone(this.result), phase);
  }

  private downloadUrl(bytes: number): string {
    return `https://${this.options.host}/__down?bytes=${bytes}`;
  }

  async run(): Promise<SpeedRunResult> {
    this.publish('ping');
    await this.pingSeries(CDN_PING_HOST, this.result.pings.cdn);
    const pingHost = this.options.server?.pingHost;
    if (this.options.connected && pingHost) {
      this.result.pings.server = [];
      await this.pingSeries(pingHost, this.result.pings.server);
    }
    this.result.raw = emptyPath();
    this.publish('raw');
    await this.pathTest(this.result.raw, true);
    if (this.options.connected) {
      this.result.tunnel = emptyPath();
      this.publish('tunnel');
      await this.pathTest(this.result.tunnel, false);
    }
    this.publish('done');
    return this.result;
  }

  private async pingSeries(host: string, into: (number | null)[]): Promise<void> {
    for (let i = 0; i < PING_COUNT; i++) {
      this.guard();
      into.push(await this.options.measurer.ping(host, PING_TIMEOUT_MS));
      this.publish();
    }
  }

  private async pathTest(path: PathResult, bypassVpn: boolean): Promise<void> {
    this.guard();
    path.latency = await this.options.measurer.latency(this.downloadUrl(0), LATENCY_SAMPLES, LATENCY_TIMEOUT_MS, bypassVpn);
    this.publish();
    for (const direction of ['down', 'up'] as const) await this.directionTest(path[direction], direction, bypassVpn);
  }

  private async directionTest(into: DirectionResult, direction: Direction, bypassVpn: boolean): Promise<void> {
    let transfersRunning = true;
    // Caught at once: a stop can end this loop while a transfer still runs.
    const loaded = this.loadedLatency(into, bypassVpn, () => transfersRunning).catch(() => undefined);
    try {
      await this.ramp(into, direction, bypassVpn);
      const last = into.points.at(-1);
      if (last) into.sustained = await this.sustained(direction, bypassVpn, last.mbps);
    } finally {
      transfersRunning = false;
      await loaded;
    }
    into.done = true;
    this.publish();
  }

  private async loadedLatency(into: DirectionResult, bypassVpn: boolean, running: () => boolean): Promise<void> {
    do {
      this.guard();
      const samples = await this.options.measurer.latency(this.downloadUrl(0), LOADED_BATCH, LATENCY_TIMEOUT_MS, bypassVpn);
      into.loaded.push(...samples);
      this.publish();
      if (samples.length === 0 && running()) await this.options.clock.sleep(EMPTY_BATCH_PAUSE_MS);
    } while (running());
  }

  // The transfer time in ms, or null when the transfer failed.
  private async transfer(direction: Direction, bytes: number, timeoutMs: number, bypassVpn: boolean): Promise<number | null> {
    this.guard();
    const { measurer } = this.options;
    if (direction === 'down') {
      const answer = await measurer.probe(this.downloadUrl(bytes), 0, timeoutMs, bypassVpn);
      return answer ? Math.max(1, answer.totalMs - answer.firstByteMs) : null;
    }
    const answer = await measurer.probe(`https://${this.options.host}/__up`, bytes, timeoutMs, bypassVpn);
    return answer ? Math.max(1, answer.firstByteMs) : null;
  }

  private async ramp(into: DirectionResult, direction: Direction, bypassVpn: boolean): Promise<void> {
    const { clock } = this.options;
    const started = clock.now();
    for (const bytes of RAMP_PLAN[direction]) {
      if (clock.now() - started > RAMP_BUDGET_MS) break;
      const ms = await this.transfer(direction, bytes, transferTimeoutMs(bytes, into.points.at(-1)), bypassVpn);
      if (ms === null) into.failed += 1;
      else into.points.push({ bytes, mbps: mbpsOf(bytes, ms) });
      this.publish();
    }
  }

  // Four parallel transfers of one size, each placed on a time line that ends
  // when it completed and starts its transfer time earlier.
  private async batch(direction: Direction, bytes: number, bypassVpn: boolean): Promise<Batch | null> {
    const { clock } = this.options;
    const spans = await Promise.all(
      Array.from({ length: CONNECTIONS }, async () => {
        const ms = await this.transfer(direction, bytes, SUSTAINED_TIMEOUT_MS, bypassVpn);
        if (ms === null) return null;
        const end = clock.now();
        return { start: end - ms, end };
      }),
    );
    const done = spans.filter((span) => span !== null);
    if (done.length === 0) return null;
    const spanMs = Math.max(1, Math.max(...done.map((s) => s.end)) - Math.min(...done.map((s) => s.start)));
    const moved = done.length * bytes;
    return { mbps: mbpsOf(moved, spanMs), bytes: moved, connections: done.length, spanMs };
  }

  private async sustained(direction: Direction, bypassVpn: boolean, lastMbps: number): Promise<SustainedResult | null> {
    const sizes = sustainedSizes(lastMbps);
    const warmUp = await this.batch(direction, sizes.warmUp, bypassVpn);
    const first = await this.batch(direction, sizes.measure, bypassVpn);
    if (!first) return null;
    let final = first;
    let bytes = (warmUp?.bytes ?? 0) + first.bytes;
    const longer = secondRunBytes(sizes, first.mbps);
    if (first.spanMs < SECOND_RUN_BELOW_MS && longer > SECOND_RUN_FACTOR * sizes.measure) {
      const second = await this.batch(direction, longer, bypassVpn);
      if (second) {
        final = second;
        bytes += second.bytes;
      }
    }
    return { mbps: final.mbps, bytes, connections: final.connections };
  }
}

// Runs one speed test, publishing every partial result. Resolves the final
// result, or null when the run was stopped through `signal`; after a stop no
// command is sent and nothing more is published.
export async function runSpeedTest(options: SpeedRunOptions): Promise<SpeedRunResult | null> {
  try {
    return await new SpeedRun(options).run();
  } catch (error) {
    if (error === ABORTED) return null;
    throw error;
  }
}

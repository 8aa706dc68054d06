import { getCachedServerPing, PING_CONCURRENCY_LIMIT, pingServerWithCache, subscribePingResults } from './ping-cache';
import type { PingResults, Server } from './server';

export const PUBLISH_BATCH = 6;
export const SWEEP_INTERVAL_MS = 30_000;

export interface PingSnapshot {
  results: PingResults;
  sweeping: boolean;
}

// Keeps one screen's pings current while the screen is focused: a sweep at
// focus (only what the cache lacks), then every 30 s a forced sweep of every
// server, at most 16 pings at a time, results published in batches of 6.
export class PingScheduler {
  private servers: Server[] = [];
  private priority: readonly number[] = [];
  private results = new Map<number, number | null>();
  private focused = false;
  private sweep: { forced: boolean; taken: Set<number>; pending: number; cursor: number } | null = null;
  private generation = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  // A forced sweep cut short by leaving the screen is owed at the next focus.
  private forcedOwed = false;
  private unsubscribe: (() => void) | null = null;
  private readonly inFlight = new Set<number>();

  constructor(private readonly publish: (snapshot: PingSnapshot) => void) {}

  // The list in ping order: the priority ids first, in their order, then
  // the rest in list order.
  setServers(list: readonly Server[], priorityIds: readonly number[] = []): void {
    const first = new Map(priorityIds.map((id, at) => [id, at]));
    const head = list.filter((s) => first.has(s.id)).sort((a, b) => first.get(a.id)! - first.get(b.id)!);
    this.servers = [...head, ...list.filter((s) => !first.has(s.id))];
    this.priority = priorityIds;
    if (this.sweep) this.sweep.cursor = 0;
    if (!this.focused) return;
    this.publishKnown();
    if (!this.sweep && this.timer === null) this.startSweep(this.forcedOwed);
  }

  focus(): void {
    if (this.focused) return;
    this.focused = true;
    this.unsubscribe = subscribePingResults((id, latency) => {
      if (this.inFlight.has(id) || !this.servers.some((s) => s.id === id)) return;
      this.results.set(id, latency);
      this.emit();
    });
    this.publishKnown();
    this.startSweep(this.forcedOwed);
  }

  blur(): void {
    if (!this.focused) return;
    this.focused = false;
    if (this.sweep?.forced) this.forcedOwed = true;
    this.cancel();
    this.unsubscribe?.();
    this.unsubscribe = null;
    this.emit();
  }

  // Cancels the wait and sweeps every server at once.
  refresh(): void {
    if (!this.focused) return;
    this.cancel();
    this.startSweep(true);
  }

  snapshot(): PingSnapshot {
    return { results: new Map(this.results), sweeping: this.sweep !== null };
  }

  get priorityIds(): readonly number[] {
    return this.priority;
  }

  private cancel(): void {
    this.generation += 1;
    this.sweep = null;
    this.inFlight.clear();
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private emit(): void {
    this.publish(this.snapshot());
  }

  private publishKnown(): void {
    for (const server of this.servers) {
      const cached = getCachedServerPing(server);
      if (cached !== undefined) this.results.set(server.id, cached);
    }
    this.emit();
  }

  private next(): Server | null {
    const sweep = this.sweep!;
    while (sweep.cursor < this.servers.length) {
      const server = this.servers[sweep.cursor++];
      if (sweep.taken.has(server.id)) continue;
      if (!sweep.forced && getCachedServerPing(server) !== undefined) continue;
      sweep.taken.add(server.id);
      return server;
    }
    return null;
  }

  private startSweep(forced: boolean): void {
    // With no list yet, the sweep starts when the list arrives.
    if (this.servers.length === 0) return;
    this.forcedOwed = false;
    const generation = ++this.generation;
    const sweep = { forced, taken: new Set<number>(), pending: 0, cursor: 0 };
    this.sweep = sweep;
    this.emit();
    const live = () => this.generation === generation;
    const worker = async () => {
      for (let server = this.next(); server && live(); server = live() ? this.next() : null) {
        this.inFlight.add(server.id);
        const { latency } = await pingServerWithCache(server, { force: forced });
        if (!live()) return;
        this.inFlight.delete(server.id);
        this.results.set(server.id, latency);
        if (++sweep.pending >= PUBLISH_BATCH) {
          sweep.pending = 0;
          this.emit();
        }
      }
    };
    const workers = Math.min(PING_CONCURRENCY_LIMIT, this.servers.length);
    void Promise.all(Array.from({ length: workers }, worker)).then(() => {
      if (!live()) return;
      this.sweep = null;
      this.emit();
      this.timer = setTimeout(() => {
        this.timer = null;
        if (live()) this.startSweep(true);
      }, SWEEP_INTERVAL_MS);
    });
  }
}

import { ZolveVpnModule } from '../platform/vpn-module';
import type { Server } from './server';

export const PING_CONCURRENCY_LIMIT = 16;
export const PING_TIMEOUT_MS = 2_000;
export const LATENCY_FRESH_MS = 60_000;
export const NO_ANSWER_FRESH_MS = 15_000;
export const PING_CACHE_LIMIT = 300;
const TRIES = 3;

interface Entry {
  address: string | null;
  latency: number | null;
  measuredAtMs: number;
}

export interface PingOptions {
  force?: boolean;
  timeoutMs?: number;
  shouldStore?: () => boolean;
}

export interface PingAnswer {
  id: number;
  latency: number | null;
}

type Listener = (id: number, latency: number | null) => void;

// Insertion order is measurement order: a new result is put at the end.
const cache = new Map<number, Entry>();
const inFlight = new Map<string, Promise<number | null>>();
const listeners = new Set<Listener>();

const addressOf = (server: Server): string | null => server.ping_ip_address || null;

function entryFor(server: Server): Entry | undefined {
  const entry = cache.get(server.id);
  return entry && entry.address === addressOf(server) ? entry : undefined;
}

function isFresh(entry: Entry, now: number): boolean {
  return now - entry.measuredAtMs <= (entry.latency === null ? NO_ANSWER_FRESH_MS : LATENCY_FRESH_MS);
}

// The fresh cached latency (null: no answer), or undefined without one.
export function getCachedServerPing(server: Server): number | null | undefined {
  const entry = entryFor(server);
  return entry && isFresh(entry, Date.now()) ? entry.latency : undefined;
}

export function subscribePingResults(listener: Listener): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function store(id: number, address: string | null, latency: number | null): void {
  cache.delete(id);
  cache.set(id, { address, latency, measuredAtMs: Date.now() });
  while (cache.size > PING_CACHE_LIMIT) cache.delete(cache.keys().next().value!);
  for (const listener of [...listeners]) listener(id, latency);
}

async function pingOnce(address: string, timeoutMs: number): Promise<number | null> {
  try {
    const answer = await ZolveVpnModule.ping(address, timeoutMs);
    return typeof answer === 'number' && Number.isFinite(answer) ? answer : null;
  } catch {
    return null;
  }
}

// One ICMP echo first; only a server that answers gets the two more tries
// whose best counts.
async function measure(address: string, timeoutMs: number): Promise<number | null> {
  let best = await pingOnce(address, timeoutMs);
  if (best === null) return null;
  for (let i = 1; i < TRIES; i++) {
    const next = await pingOnce(address, timeoutMs);
    if (next !== null && next < best) best = next;
  }
  return best;
}

export async function pingServerWithCache(server: Server, options: PingOptions = {}): Promise<PingAnswer> {
  const { force = false, timeoutMs = PING_TIMEOUT_MS, shouldStore = () => true } = options;
  const id = server.id;
  if (!force) {
    const cached = getCachedServerPing(server);
    if (cached !== undefined) return { id, latency: cached };
  }
  const address = addressOf(server);
  if (address === null) {
    if (shouldStore()) store(id, null, null);
    return { id, latency: null };
  }
  const flightKey = `${id}\n${address}`;
  let flight = inFlight.get(flightKey);
  if (flight) return { id, latency: await flight };
  flight = (async () => {
    const measured = await measure(address, timeoutMs);
    // Under 1 ms is no measurement (a loopback or a broken echo): the last
    // value measured for this address stands in, and nothing is stored.
    if (measured !== null && measured < 1) return entryFor(server)?.latency ?? null;
    const latency = measured === null ? null : Math.round(measured);
    if (shouldStore()) store(id, address, latency);
    return latency;
  })().finally(() => inFlight.delete(flightKey));
  inFlight.set(flightKey, flight);
  return { id, latency: await flight };
}

export function resetPingCacheForTests(): void {
  cache.clear();
  inFlight.clear();
  listeners.clear();
}

export function pingCacheSize(): number {
  return cache.size;
}

import { PING_CONCURRENCY_LIMIT, pingServerWithCache } from './ping-cache';
import { isConnectable, type PingResults, type Server, type ServerGroups, flattenServers } from './server';

// The lowest latency wins, the earlier server on a tie; the first
// candidate when none answered.
export function lowestPing(candidates: readonly Server[], latencyOf: (s: Server) => number | null | undefined): Server | null {
  let best: Server | null = null;
  let bestMs = Infinity;
  for (const server of candidates) {
    const ms = latencyOf(server);
    if (typeof ms === 'number' && ms < bestMs) {
      best = server;
      bestMs = ms;
    }
  }
  return best ?? candidates[0] ?? null;
}

// Pings the candidates in consecutive batches of 16, each batch at once.
// One candidate is taken without a ping.
export async function bestServerByPing(candidates: readonly Server[]): Promise<Server | null> {
  if (candidates.length <= 1) return candidates[0] ?? null;
  const latency = new Map<number, number | null>();
  for (let at = 0; at < candidates.length; at += PING_CONCURRENCY_LIMIT) {
    const batch = candidates.slice(at, at + PING_CONCURRENCY_LIMIT);
    for (const answer of await Promise.all(batch.map((s) => pingServerWithCache(s)))) latency.set(answer.id, answer.latency);
  }
  return lowestPing(candidates, (s) => latency.get(s.id));
}

// Up to 3 connectable servers with a measured ping, lowest first.
export function pickFastest(groups: ServerGroups | undefined, results: PingResults, leaveOut?: number | null): Server[] {
  return flattenServers(groups)
    .filter((s) => isConnectable(s) && s.id !== leaveOut && typeof results.get(s.id) === 'number')
    .map((s, order) => ({ s, order, ms: results.get(s.id) as number }))
    .sort((a, b) => a.ms - b.ms || a.order - b.order)
    .slice(0, 3)
    .map((e) => e.s);
}

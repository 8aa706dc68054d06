import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { bestServerByPing, pickFastest } from '../../../src/servers/best-by-ping';
import { getCachedServerPing, pingCacheSize, pingServerWithCache, resetPingCacheForTests } from '../../../src/servers/ping-cache';
import { PingScheduler, type PingSnapshot } from '../../../src/servers/ping-scheduler';
import type { Server } from '../../../src/servers/server';
import { TEST_IDENTITY } from '../../support/contract';
import type { FakeDesktop } from '../../support/fake-desktop';
import { settle } from '../api/api-page';
import { desktopPage } from '../helpers';

const server = (id: number, extra: Partial<Server> = {}): Server => ({
  id,
  name: `S${id}`,
  region: 'Japan',
  region_code: 'JP',
  tier: 'Free',
  is_connectable: true,
  ping_ip_address: `127.0.0.${id % 250}`,
  ...extra,
});

let desk: FakeDesktop;
// Latency by host; a function of the call count when given one.
let latency: Record<string, number | null | ((n: number) => number | null)>;
let running = 0;
let mostRunning = 0;

beforeEach(() => {
  vi.useFakeTimers();
  desk = desktopPage(TEST_IDENTITY);
  resetPingCacheForTests();
  latency = {};
  running = 0;
  mostRunning = 0;
  desk.setHandler('vpn_ping', async (args) => {
    running += 1;
    mostRunning = Math.max(mostRunning, running);
    await new Promise((r) => setTimeout(r, 10));
    running -= 1;
    const host = String(args.host);
    const value = host in latency ? latency[host] : 42;
    return typeof value === 'function' ? value(desk.callsOf('vpn_ping').filter((c) => c.args.host === host).length) : value;
  });
});
afterEach(() => vi.useRealTimers());

const pings = (host?: string) => desk.callsOf('vpn_ping').filter((c) => host === undefined || c.args.host === host).length;

const run = <T,>(promise: Promise<T>) => settle(promise, 5);

describe('ping cache', () => {
  it('keeps the best of three tries, rounded, and answers from the cache while fresh', async () => {
    const s = server(1);
    latency['127.0.0.1'] = (n) => [50.6, 40.4, 45][n - 1];
    expect(await run(pingServerWithCache(s))).toEqual({ id: 1, latency: 40 });
    expect(pings()).toBe(3);
    await vi.advanceTimersByTimeAsync(60_000 - 30);
    expect(await run(pingServerWithCache(s))).toEqual({ id: 1, latency: 40 });
    expect(pings()).toBe(3);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(getCachedServerPing(s)).toBeUndefined();
  });

  it.each([
    ['no answer stays 15 s', null, 15_000, 1],
    ['a latency stays 60 s', 30, 60_000, 3],
  ])('%s', async (_name, value, freshMs, tries) => {
    const s = server(2);
    latency['127.0.0.2'] = value;
    await run(pingServerWithCache(s));
    // A first try without an answer ends the measurement.
    expect(pings()).toBe(tries);
    await vi.advanceTimersByTimeAsync(freshMs - 100);
    expect(getCachedServerPing(s)).toBe(value);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(getCachedServerPing(s)).toBeUndefined();
  });

  it('ignores an entry for an old address and measures the new one', async () => {
    await run(pingServerWithCache(server(3)));
    const moved = server(3, { ping_ip_address: '127.0.0.99' });
    expect(getCachedServerPing(moved)).toBeUndefined();
    await run(pingServerWithCache(moved));
    expect(pings('127.0.0.99')).toBe(3);
  });

  it('stores nothing below 1 ms and falls back only to a value of the same address', async () => {
    const s = server(4);
    latency['127.0.0.4'] = 0.4;
    expect((await run(pingServerWithCache(s))).latency).toBeNull();
    expect(getCachedServerPing(s)).toBeUndefined();

    latency['127.0.0.4'] = 80;
    await run(pingServerWithCache(s));
    latency['127.0.0.4'] = 0.4;
    await vi.advanceTimersByTimeAsync(120_000);
    // Stale, but measured at this address.
    expect((await run(pingServerWithCache(s, { force: true }))).latency).toBe(80);
    const moved = server(4, { ping_ip_address: '127.0.0.77' });
    latency['127.0.0.77'] = 0.4;
    expect((await run(pingServerWithCache(moved))).latency).toBeNull();
  });

  it('shares a ping in flight, answers null without an address, and holds at most 300 entries', async () => {
    const s = server(5);
    const [a, b] = await run(Promise.all([pingServerWithCache(s), pingServerWithCache(s)]));
    expect(a).toEqual(b);
    expect(pings()).toBe(3);
    expect(await run(pingServerWithCache(server(6, { ping_ip_address: undefined })))).toEqual({ id: 6, latency: null });

    resetPingCacheForTests();
    const many = Array.from({ length: 301 }, (_, i) => server(1000 + i, { ping_ip_address: undefined }));
    for (const entry of many) await run(pingServerWithCache(entry));
    expect(pingCacheSize()).toBe(300);
    expect(getCachedServerPing(many[0])).toBeUndefined();
    expect(getCachedServerPing(many[300])).toBeNull();
  });
});

describe('best server by ping', () => {
  it('has none without candidates and takes a single one without a ping', async () => {
    expect(await run(bestServerByPing([]))).toBeNull();
    expect((await run(bestServerByPing([server(1)])))?.id).toBe(1);
    expect(pings()).toBe(0);
  });

  it('pings 17 candidates in two batches and keeps the earlier of a tie', async () => {
    const list = Array.from({ length: 17 }, (_, i) => server(i + 10));
    latency['127.0.0.13'] = 20;
    latency['127.0.0.15'] = 20;
    const best = await run(bestServerByPing(list));
    expect(best?.id).toBe(13);
    expect(mostRunning).toBe(16);
  });

  it('takes the first candidate when none answered', async () => {
    for (const id of [30, 31]) latency[`127.0.0.${id}`] = null;
    expect((await run(bestServerByPing([server(30), server(31)])))?.id).toBe(30);
  });

  it('picks the 3 fastest connectable servers, leaving one out', () => {
    const groups = { Free: { Japan: [server(1), server(2), server(3, { is_connectable: false }), server(4), server(5)] } };
    const results = new Map<number, number | null>([[1, 90], [2, 30], [3, 5], [4, 30], [5, null]]);
    expect(pickFastest(groups, results, 4).map((s) => s.id)).toEqual([2, 1]);
    expect(pickFastest(groups, results).map((s) => s.id)).toEqual([2, 4, 1]);
  });
});

describe('ping scheduler', () => {
  let snapshots: PingSnapshot[];
  const make = () => new PingScheduler((s) => snapshots.push(s));
  beforeEach(() => (snapshots = []));

  it('runs at most 16 at once, priority first, publishing in batches of 6', async () => {
    const list = Array.from({ length: 40 }, (_, i) => server(i + 1));
    const scheduler = make();
    scheduler.setServers(list, [40, 39]);
    scheduler.focus();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(mostRunning).toBe(16);
    expect(desk.callsOf('vpn_ping').slice(0, 2).map((c) => c.args.host)).toEqual(['127.0.0.40', '127.0.0.39']);
    const sizes = snapshots.map((s) => [...s.results.values()].filter((v) => v !== undefined).length);
    // Every published step adds whole batches, the last one the rest.
    const steps = sizes.filter((n, i) => n !== sizes[i - 1] && n > 0);
    expect(steps.slice(0, 6)).toEqual([6, 12, 18, 24, 30, 36]);
    expect(steps.at(-1)).toBe(40);
    expect(snapshots.at(-1)!.sweeping).toBe(false);
    scheduler.blur();
  });

  it('forces the next sweep after 30 s, skips fresh entries at focus, and goes quiet after leaving', async () => {
    const list = Array.from({ length: 4 }, (_, i) => server(i + 1));
    const scheduler = make();
    scheduler.setServers(list);
    scheduler.focus();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(pings()).toBe(12);
    await vi.advanceTimersByTimeAsync(30_000);
    // Forced: every server again, though their entries are fresh.
    expect(pings()).toBe(24);
    scheduler.blur();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(pings()).toBe(24);

    // A first sweep after focus leaves fresh entries alone.
    const again = make();
    await run(pingServerWithCache(list[0]));
    const before = pings();
    again.setServers(list);
    again.focus();
    await vi.advanceTimersByTimeAsync(1_000);
    expect(pings() - before).toBe(9);
    again.blur();
  });

  it('keeps an interrupted forced sweep forced at the next focus', async () => {
    const list = Array.from({ length: 40 }, (_, i) => server(i + 1));
    const scheduler = make();
    scheduler.setServers(list);
    scheduler.focus();
    await vi.advanceTimersByTimeAsync(1_000);
    scheduler.refresh();
    await vi.advanceTimersByTimeAsync(15);
    scheduler.blur();
    await vi.advanceTimersByTimeAsync(1_000);
    const before = pings();
    scheduler.focus();
    await vi.advanceTimersByTimeAsync(1_000);
    // Every server again, though all are fresh.
    expect(pings() - before).toBe(120);
    scheduler.blur();
  });

  it('takes results stored by other pings at once', async () => {
    const list = [server(1), server(2)];
    const scheduler = make();
    scheduler.setServers(list);
    scheduler.focus();
    await vi.advanceTimersByTimeAsync(1_000);
    latency['127.0.0.2'] = 7;
    await run(pingServerWithCache(list[1], { force: true }));
    expect(snapshots.at(-1)!.results.get(2)).toBe(7);
    scheduler.blur();
  });
});

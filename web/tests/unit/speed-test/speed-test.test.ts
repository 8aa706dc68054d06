import { afterEach, describe, expect, it, vi } from 'vitest';

import { desktopMeasurer } from '../../../src/speed-test/measurer';
import { speedReport } from '../../../src/speed-test/report';
import {
  CONNECTION_CAP_BYTES,
  emptyDirection,
  RAMP_PLAN,
  runSpeedTest,
  secondRunBytes,
  type SpeedRunResult,
  sustainedSizes,
  transferTimeoutMs,
} from '../../../src/speed-test/speed-run';
import { jitter, median, percentile } from '../../../src/speed-test/statistics';
import { headline, pingCard } from '../../../src/speed-test/summary';
import { TEST_IDENTITY } from '../../support/contract';
import type { FakeDesktop, SyntheticLink } from '../../support/fake-desktop';
import { desktopPage } from '../helpers';

const HOST = 'speed.example.test';
const MEASURED_AT = '2026-01-01T00:00:00.000Z';
const PLANNED = new Set([...RAMP_PLAN.down, ...RAMP_PLAN.up]);

interface Probe {
  at: number;
  direction: 'down' | 'up';
  bytes: number;
  timeoutMs: number;
  bypassVpn: boolean;
}

// A desktop page whose speed commands answer from a synthetic link on
// virtual time; every transfer is recorded with its start.
function speedPage(link: Partial<SyntheticLink>) {
  vi.useFakeTimers();
  const desk = desktopPage(TEST_IDENTITY);
  Object.assign(desk.link, link);
  const probes: Probe[] = [];
  const answer = desk.handlers.speed_probe;
  desk.setHandler('speed_probe', (args, fake) => {
    const upload = Number(args.uploadBytes);
    probes.push({
      at: Date.now(),
      direction: upload > 0 ? 'up' : 'down',
      bytes: upload > 0 ? upload : Number(new URL(String(args.url)).searchParams.get('bytes')),
      timeoutMs: Number(args.timeoutMs),
      bypassVpn: args.bypassVpn === true,
    });
    return answer(args, fake);
  });
  return { desk, probes };
}

async function run(
  options: { connected?: boolean; server?: { name: string; pingHost?: string } | null; signal?: AbortSignal } = {},
): Promise<SpeedRunResult | null> {
  const running = runSpeedTest({
    measurer: desktopMeasurer,
    clock: { now: () => Date.now(), sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)) },
    host: HOST,
    connected: options.connected ?? false,
    server: options.server ?? null,
    signal: options.signal ?? new AbortController().signal,
    onUpdate: () => undefined,
    measuredAt: MEASURED_AT,
  });
  await vi.runAllTimersAsync();
  return running;
}

const downloads = (probes: Probe[]) => probes.filter((p) => p.direction === 'down' && p.bypassVpn);
const sustainedDownloads = (probes: Probe[]) => downloads(probes).filter((p) => !PLANNED.has(p.bytes));

afterEach(() => vi.useRealTimers());

describe('statistics', () => {
  it('takes the median, the percentile and the jitter', () => {
    expect(median([4, 1, 3, 2])).toBe(2.5);
    expect(median([5, 1, 4, 2, 3])).toBe(3);
    expect(percentile([10, 9, 8, 7, 6, 5, 4, 3, 2, 1], 90)).toBe(9);
    expect(percentile([7], 90)).toBe(7);
    expect(jitter([5])).toBeNull();
    expect(jitter([10, 14, 12])).toBe(3);
    expect(median([])).toBeNull();
  });

  it('heads a direction without a sustained result with the p90 of the points of at least 1 MB, else of all', () => {
    const points = (list: Array<[number, number]>) => ({ ...emptyDirection(), points: list.map(([bytes, mbps]) => ({ bytes, mbps })) });
    const large = [...Array.from({ length: 5 }, (_, i): [number, number] => [100_000, 500 + i]), ...Array.from({ length: 10 }, (_, i): [number, number] => [1_000_000, i + 1])];
    expect(headline(points(large))).toBe(9);
    expect(headline(points([[100_000, 3], [100_000, 1], [100_000, 2]]))).toBe(3);
    expect(headline({ ...points(large), sustained: { mbps: 42, bytes: 1, connections: 4 } })).toBe(42);
    expect(headline(emptyDirection())).toBeNull();
  });

  it('shows a ping series as its range and losses, or as failed', () => {
    expect(pingCard([])).toBeNull();
    expect(pingCard([null, null])).toBe('failed');
    expect(pingCard([12.4, null, 19.6])).toEqual({ range: '12–20 ms', lost: 1, sent: 3 });
  });
});

describe('ramp', () => {
  it.each([
    [1, 15_000],
    [2, 12_000],
    [100, 4_000],
  ])('times a 1 MB transfer after a point of %i Mbit/s out after %i ms', (mbps, timeoutMs) => {
    expect(transferTimeoutMs(1_000_000, { bytes: 100_000, mbps })).toBe(timeoutMs);
    expect(transferTimeoutMs(1_000_000, undefined)).toBe(8_000);
  });

  it('starts no transfer once 8 s have passed', async () => {
    const { probes } = speedPage({ rateMbps: 1 });
    await run();
    const ramp = downloads(probes).filter((p) => PLANNED.has(p.bytes));
    expect(ramp.map((p) => p.bytes)).toEqual(RAMP_PLAN.down.slice(0, 6));
    expect(ramp.at(-1)!.at - ramp[0].at).toBeLessThanOrEqual(8_000);
  });

  it('runs the rest after failed first transfers, timed out at 8 s until there is a point', async () => {
    const { probes } = speedPage({ rateMbps: 100, failProbes: 2 });
    const result = await run();
    const ramp = downloads(probes).slice(0, RAMP_PLAN.down.length);
    expect(ramp.map((p) => p.bytes)).toEqual(RAMP_PLAN.down);
    expect(ramp.slice(0, 4).map((p) => p.timeoutMs)).toEqual([8_000, 8_000, 8_000, 4_000]);
    expect(result!.raw!.down).toMatchObject({ failed: 2, done: true });
    expect(result!.raw!.down.points).toHaveLength(10);
  });
});

describe('sustained phase', () => {
  it('after a 100 Mbit/s ramp warms up with 3,125,000 B and measures 12,500,000 B on four connections', async () => {
    const { probes } = speedPage({ rateMbps: 100 });
    const result = await run();
    expect(sustainedDownloads(probes).map((p) => p.bytes)).toEqual([...Array(4).fill(3_125_000), ...Array(4).fill(12_500_000)]);
    expect(result!.raw!.down.sustained).toEqual({ mbps: expect.closeTo(100, 6), bytes: 62_500_000, connections: 4 });
  });

  // The ramp on one connection sees 100 Mbit/s; the link carries more on
  // four, so the first measurement ends within 2.4 s.
  it.each([400, 1_000])('measures again on a %i Mbit/s link up to the cap of each connection', async (linkMbps) => {
    const { desk, probes } = speedPage({ rateMbps: 100 });
    const answer = desk.handlers.speed_probe;
    desk.setHandler('speed_probe', (args, fake: FakeDesktop) => {
      if (probes.filter((p) => p.direction === 'down').length > RAMP_PLAN.down.length) fake.link.rateMbps = linkMbps;
      return answer(args, fake);
    });
    const result = await run();
    const sizes = sustainedDownloads(probes).map((p) => p.bytes);
    expect(sizes).toEqual([...Array(4).fill(3_125_000), ...Array(4).fill(12_500_000), ...Array(4).fill(24_375_000)]);
    expect(sizes.reduce((a, b) => a + b, 0) / 4).toBe(CONNECTION_CAP_BYTES);
    expect(result!.raw!.down.sustained).toEqual({ mbps: expect.closeTo(linkMbps, 6), bytes: 160_000_000, connections: 4 });
  });

  it('after a 300 Mbit/s ramp measures the cap less the warm-up, and not again', async () => {
    expect(sustainedSizes(300)).toEqual({ warmUp: 9_375_000, measure: 30_625_000 });
    expect(secondRunBytes(sustainedSizes(300), 1_200)).toBe(0);
    const { probes } = speedPage({ rateMbps: 1_200, perConnectionMbps: 300 });
    await run();
    expect(sustainedDownloads(probes).map((p) => p.bytes)).toEqual([...Array(4).fill(9_375_000), ...Array(4).fill(30_625_000)]);
  });
});

describe('run and report', () => {
  it('disconnected with every ping and transfer lost: "failed" lines, no server ping, no tunnel part', async () => {
    const { desk, probes } = speedPage({ pingMs: null, failProbes: 1_000 });
    const result = await run();
    expect(desk.callsOf('vpn_ping').map((c) => c.args)).toEqual(Array(6).fill({ host: '1.1.1.1', timeoutMs: 1_500 }));
    expect(probes.every((p) => p.bypassVpn)).toBe(true);
    expect(result!.tunnel).toBeNull();
    expect(pingCard(result!.pings.cdn)).toBe('failed');
    expect(speedReport(result!)).toBe(
      [
        'Speed test 2026-01-01T00:00:00.000Z',
        'VPN: off',
        '',
        'Your network (skips the VPN)',
        '  Ping 1.1.1.1: no reply (6 sent)',
        '  Latency: 21 ms, jitter 1 ms',
        '  Latency under load: down 36 ms, up 36 ms',
        '  Download: failed',
        '  Upload: failed',
      ].join('\n'),
    );
  });

  it('connected, with 2 of 12 downloads failed on the direct path: both paths in the report', async () => {
    const { desk, probes } = speedPage({ rateMbps: 100, failProbes: 2, lossEvery: 4 });
    const result = await run({ connected: true, server: { name: 'Japan 7', pingHost: '198.18.0.7' } });
    expect(desk.callsOf('vpn_ping').map((c) => c.args.host)).toEqual([...Array(6).fill('1.1.1.1'), ...Array(6).fill('198.18.0.7')]);
    expect(probes.some((p) => !p.bypassVpn)).toBe(true);
    expect(speedReport(result!)).toBe(
      [
        'Speed test 2026-01-01T00:00:00.000Z',
        'VPN: connected (Japan 7)',
        '',
        'Your network (skips the VPN)',
        '  Ping 1.1.1.1: min 42 / avg 42 / max 42 ms, jitter 0 ms, lost 1/6',
        '  Ping VPN server: min 42 / avg 42 / max 42 ms, jitter 0 ms, lost 2/6',
        '  Latency: 21 ms, jitter 1 ms',
        '  Latency under load: down 36 ms, up 36 ms',
        '  Download: 100.0 Mbps on 4 connections (62.5 MB); one connection 100.0 Mbps (24.3 MB), 2 of 12 transfers failed',
        '  Upload: 99.5 Mbps on 4 connections (59.5 MB); one connection 95.2 Mbps (9.5 MB)',
        '',
        'Through the VPN',
        '  Latency: 21 ms, jitter 1 ms',
        '  Latency under load: down 36 ms, up 36 ms',
        '  Download: 100.0 Mbps on 4 connections (62.5 MB); one connection 100.0 Mbps (24.5 MB)',
        '  Upload: 99.5 Mbps on 4 connections (59.5 MB); one connection 95.2 Mbps (9.5 MB)',
      ].join('\n'),
    );
  });

  it('sends nothing once stopped, and resolves null', async () => {
    const { desk } = speedPage({ rateMbps: 100 });
    const controller = new AbortController();
    const running = run({ signal: controller.signal });
    await vi.advanceTimersByTimeAsync(1_000);
    controller.abort();
    const sent = desk.calls.length;
    expect(await running).toBeNull();
    expect(desk.calls.length).toBe(sent);
  });
});

import type { DirectionResult } from './speed-run';
import { percentile, summarizeLatency } from './statistics';

// The 90th percentile of the ramp points of at least 1 MB, or of all points
// when none is that large; null without a point.
export function rampHeadline(direction: DirectionResult): number | null {
  const large = direction.points.filter((p) => p.bytes >= 1_000_000);
  return percentile((large.length > 0 ? large : direction.points).map((p) => p.mbps), 90);
}

// The rate shown for a direction: the sustained rate when the sustained
// phase produced one, else the ramp's.
export function headline(direction: DirectionResult): number | null {
  return direction.sustained?.mbps ?? rampHeadline(direction);
}

export const rampBytes = (direction: DirectionResult) => direction.points.reduce((sum, p) => sum + p.bytes, 0);

export const megabytes = (bytes: number) => (bytes / 1_000_000).toFixed(1);

// One decimal below 100 Mbps, none from 100.
export const formatMbps = (mbps: number) => (mbps < 100 ? mbps.toFixed(1) : mbps.toFixed(0));

// A ping series as its card shows it: nothing before a ping was sent,
// "failed" when none was answered, else the rounded range and the losses.
export function pingCard(
  samples: readonly (number | null)[] | null | undefined,
): null | 'failed' | { range: string; lost: number; sent: number } {
  if (!samples || samples.length === 0) return null;
  const s = summarizeLatency(samples);
  if (s.min === null || s.max === null) return 'failed';
  return { range: `${Math.round(s.min)}–${Math.round(s.max)} ms`, lost: s.lost, sent: s.sent };
}

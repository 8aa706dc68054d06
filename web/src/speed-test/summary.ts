import type { DirectionResult } from './speed-run';
import { percentile } from './statistics';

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

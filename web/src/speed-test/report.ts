import type { DirectionResult, PathResult, SpeedRunResult } from './speed-run';
import { jitter, median, summarizeLatency } from './statistics';
import { megabytes, rampBytes, rampHeadline } from './summary';

const EM_DASH = '—';
const whole = (value: number | null) => (value === null ? EM_DASH : String(Math.round(value)));
const ms = (value: number | null) => (value === null ? EM_DASH : `${Math.round(value)} ms`);

export function pingSummary(samples: readonly (number | null)[]): string {
  const s = summarizeLatency(samples);
  if (s.min === null) return `no reply (${s.sent} sent)`;
  const spread = s.jitter === null ? EM_DASH : `${whole(s.jitter)} ms`;
  return `min ${whole(s.min)} / avg ${whole(s.avg)} / max ${whole(s.max)} ms, jitter ${spread}, lost ${s.lost}/${s.sent}`;
}

function directionLine(direction: DirectionResult): string {
  const ramp = rampHeadline(direction);
  if (ramp === null) return 'failed';
  let line = `${ramp.toFixed(1)} Mbps (${megabytes(rampBytes(direction))} MB)`;
  if (direction.failed > 0) {
    line += `, ${direction.failed} of ${direction.points.length + direction.failed} transfers failed`;
  }
  const sustained = direction.sustained;
  if (!sustained) return line;
  const connections = `${sustained.connections} ${sustained.connections === 1 ? 'connection' : 'connections'}`;
  return `${sustained.mbps.toFixed(1)} Mbps on ${connections} (${megabytes(sustained.bytes)} MB); one connection ${line}`;
}

function pathLines(path: PathResult): string[] {
  const latency = path.latency ?? [];
  return [
    `  Latency: ${ms(median(latency))}, jitter ${ms(jitter(latency))}`,
    `  Latency under load: down ${ms(median(path.down.loaded))}, up ${ms(median(path.up.loaded))}`,
    `  Download: ${directionLine(path.down)}`,
    `  Upload: ${directionLine(path.up)}`,
  ];
}

// The plain-text report of a run, in English whatever the page's language:
// it is written for support.
export function speedReport(result: SpeedRunResult): string {
  const lines = [
    `Speed test ${result.measuredAt}`,
    result.connected ? `VPN: connected (${result.serverName ?? 'unknown server'})` : 'VPN: off',
    '',
    'Your network (skips the VPN)',
    `  Ping 1.1.1.1: ${pingSummary(result.pings.cdn)}`,
  ];
  if (result.pings.server) lines.push(`  Ping VPN server: ${pingSummary(result.pings.server)}`);
  if (result.raw) lines.push(...pathLines(result.raw));
  if (result.tunnel) lines.push('', 'Through the VPN', ...pathLines(result.tunnel));
  return lines.join('\n');
}

// What "Copy report" copies: the report and, when known, the account.
export function copiedReport(result: SpeedRunResult, uid: string | undefined): string {
  const report = speedReport(result);
  return uid ? `${report}\nAccount ID: ${uid}` : report;
}

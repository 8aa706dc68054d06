import type { ProbeResult } from '../platform/desktop-commands';
import { invoke } from '../platform/desktop-ipc';

// What the speed test measures with. Each call answers what it measured or
// nothing: a failed measurement and a rejected call look the same.
export interface SpeedMeasurer {
  ping(host: string, timeoutMs: number): Promise<number | null>;
  latency(url: string, count: number, timeoutMs: number, bypassVpn: boolean): Promise<number[]>;
  probe(url: string, uploadBytes: number, timeoutMs: number, bypassVpn: boolean): Promise<ProbeResult | null>;
}

export interface SpeedClock {
  now(): number;
  sleep(ms: number): Promise<void>;
}

export const realClock: SpeedClock = {
  now: () => performance.now(),
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
};

const isNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

// The desktop program's vpn_ping, speed_latency and speed_probe.
export const desktopMeasurer: SpeedMeasurer = {
  async ping(host, timeoutMs) {
    try {
      const answer = await invoke('vpn_ping', { host, timeoutMs });
      return isNumber(answer) ? answer : null;
    } catch {
      return null;
    }
  },
  async latency(url, count, timeoutMs, bypassVpn) {
    try {
      const answer = await invoke('speed_latency', { url, count, timeoutMs, bypassVpn });
      return Array.isArray(answer) && answer.every(isNumber) ? answer : [];
    } catch {
      return [];
    }
  },
  async probe(url, uploadBytes, timeoutMs, bypassVpn) {
    try {
      const answer = await invoke('speed_probe', { url, uploadBytes, timeoutMs, bypassVpn });
      return answer && isNumber(answer.firstByteMs) && isNumber(answer.totalMs) ? answer : null;
    } catch {
      return null;
    }
  },
};

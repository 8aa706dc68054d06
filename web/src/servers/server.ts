import { type DrawnFields, fitsDrawnFields } from '../api/entry-fields';
import { isRecord } from '../api/envelope';

export interface Server {
  id: number;
  name: string;
  region: string;
  region_code?: string;
  tier?: string;
  is_connectable?: boolean;
  ping_ip_address?: string;
}

// Tier name -> region name -> servers, in the order of the answer.
export type ServerGroups = Record<string, Record<string, Server[]>>;

export type PingResults = ReadonlyMap<number, number | null>;

export function isConnectable(server: Server): boolean {
  return server.is_connectable === true;
}

// What the list, the quick picks and the home card draw of a server, and
// what picking and pinging it use.
const SERVER_FIELDS: DrawnFields = {
  required: { id: 'number', name: 'text', region: 'text' },
  optional: { region_code: 'text', tier: 'text', is_connectable: 'boolean', ping_ip_address: 'text' },
};

// The answer's `data` as groups: anything that is not an object of objects
// of lists counts as empty there, and a server whose fields do not fit is
// left out on its own.
export function toServerGroups(data: unknown): ServerGroups {
  const groups: ServerGroups = {};
  if (!isRecord(data)) return groups;
  for (const [tier, regions] of Object.entries(data)) {
    if (!isRecord(regions)) continue;
    groups[tier] = {};
    for (const [region, list] of Object.entries(regions)) {
      if (Array.isArray(list)) groups[tier][region] = list.filter((s): s is Server => fitsDrawnFields(s, SERVER_FIELDS));
    }
  }
  return groups;
}

// Every server of every tier and region, in the order of the answer.
export function flattenServers(groups: ServerGroups | undefined): Server[] {
  if (!groups) return [];
  return Object.values(groups).flatMap((regions) => Object.values(regions).flat());
}

export function connectableServers(groups: ServerGroups | undefined): Server[] {
  return flattenServers(groups).filter(isConnectable);
}

// A two-letter country code as its flag (regional-indicator symbols).
export function flagOf(code: string | undefined | null): string | null {
  if (!code || !/^[a-z]{2}$/i.test(code)) return null;
  return String.fromCodePoint(...[...code.toUpperCase()].map((c) => 0x1f1e6 + c.charCodeAt(0) - 65));
}

export type PingTone = 'good' | 'fair' | 'poor' | 'none';

export function pingTone(ms: number | null | undefined): PingTone {
  if (ms === null || ms === undefined) return 'none';
  if (ms < 150) return 'good';
  if (ms < 250) return 'fair';
  return 'poor';
}

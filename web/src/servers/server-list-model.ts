import { create } from 'zustand';

import type { Server, ServerGroups } from './server';

export const FREE_TIER = 'Free';

// Servers whose name or region holds the query, ignoring case; regions and
// tiers left empty are dropped. A blank query keeps everything.
export function searchGroups(groups: ServerGroups, query: string): ServerGroups {
  const needle = query.trim().toLowerCase();
  if (needle === '') return groups;
  const out: ServerGroups = {};
  for (const [tier, regions] of Object.entries(groups)) {
    for (const [region, servers] of Object.entries(regions)) {
      const hits = servers.filter((s) => s.name?.toLowerCase().includes(needle) || s.region?.toLowerCase().includes(needle));
      if (hits.length) (out[tier] ??= {})[region] = hits;
    }
  }
  return out;
}

// Every tier but Free in alphabetical order, then Free; tiers without
// regions are left out.
export function orderedTiers(groups: ServerGroups): string[] {
  const tiers = Object.keys(groups).filter((t) => Object.keys(groups[t]).length > 0);
  const others = tiers.filter((t) => t !== FREE_TIER).sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
  return tiers.includes(FREE_TIER) ? [...others, FREE_TIER] : others;
}

export const regionKey = (tier: string, region: string) => `${tier}:${region}`;

export type ListRow =
  | { kind: 'tier'; key: string; tier: string }
  | { kind: 'region'; key: string; tier: string; region: string; servers: Server[]; expanded: boolean }
  | { kind: 'server'; key: string; server: Server };

// The list as drawn, one row per tier chip, region header and server of an
// expanded region.
export function listRows(groups: ServerGroups, expanded: ReadonlySet<string>): ListRow[] {
  const rows: ListRow[] = [];
  for (const tier of orderedTiers(groups)) {
    rows.push({ kind: 'tier', key: `t:${tier}`, tier });
    for (const [region, servers] of Object.entries(groups[tier])) {
      const key = regionKey(tier, region);
      const open = expanded.has(key);
      rows.push({ kind: 'region', key: `r:${key}`, tier, region, servers, expanded: open });
      if (open) for (const server of servers) rows.push({ kind: 'server', key: `s:${key}:${server.id}`, server });
    }
  }
  return rows;
}

// The first tier that holds the region, Free when none does.
export function tierOfRegion(groups: ServerGroups, region: string): string {
  return orderedTiers(groups).find((tier) => region in groups[tier]) ?? FREE_TIER;
}

interface ExpansionState {
  expanded: ReadonlySet<string>;
  collapsed: ReadonlySet<string>;
  toggle(key: string): void;
  // Opens a block unless it is open already or the user closed it.
  expandAuto(key: string): void;
}

// Kept for the page's life, so the list opens as it was left.
export const useExpansionStore = create<ExpansionState>((set, get) => ({
  expanded: new Set(),
  collapsed: new Set(),
  toggle(key) {
    const expanded = new Set(get().expanded);
    const collapsed = new Set(get().collapsed);
    if (expanded.delete(key)) collapsed.add(key);
    else {
      expanded.add(key);
      collapsed.delete(key);
    }
    set({ expanded, collapsed });
  },
  expandAuto(key) {
    const { expanded, collapsed } = get();
    if (expanded.has(key) || collapsed.has(key)) return;
    set({ expanded: new Set(expanded).add(key) });
  },
}));

// Ping order of the list: the selected server, the servers of the open
// regions, then the rest.
export function listPingPriority(groups: ServerGroups, expanded: ReadonlySet<string>, selectedId: number | null): number[] {
  const ids: number[] = selectedId === null ? [] : [selectedId];
  for (const tier of orderedTiers(groups)) {
    for (const [region, servers] of Object.entries(groups[tier])) {
      if (expanded.has(regionKey(tier, region))) for (const s of servers) if (s.id !== selectedId) ids.push(s.id);
    }
  }
  return ids;
}

import { useQueryClient } from '@tanstack/react-query';
import { useCallback } from 'react';

import { applyInitialServer } from '../home/initial-server';
import { log } from '../platform/diagnostics';
import { getCachedServerPing } from '../servers/ping-cache';
import { useSelectedServerStore } from '../servers/selected-server';
import { flattenServers, type ServerGroups } from '../servers/server';
import { serversQuery } from '../servers/servers-query';
import { isPremium } from '../shell/user-store';
import { pressPowerButton } from './power-button';

// The press as the tray runs it from any tab: the list from the data cache
// (fetched when no screen has needed it yet), the cached pings, and the
// server the home screen would have chosen.
export function usePressFromStores(): () => Promise<void> {
  const queryClient = useQueryClient();
  return useCallback(async () => {
    let groups: ServerGroups | undefined;
    try {
      groups = await queryClient.fetchQuery(serversQuery);
    } catch (error) {
      log.warn('[tray] server list', error);
    }
    if (groups && !useSelectedServerStore.getState().selected) await applyInitialServer(groups);
    const pings = new Map<number, number | null>();
    for (const server of flattenServers(groups)) {
      const cached = getCachedServerPing(server);
      if (cached !== undefined) pings.set(server.id, cached);
    }
    await pressPowerButton({ groups, pings, premium: isPremium() });
  }, [queryClient]);
}

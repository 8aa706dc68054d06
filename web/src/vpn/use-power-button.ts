import { useQueryClient } from '@tanstack/react-query';
import { useCallback } from 'react';

import { getCachedServerPing } from '../servers/ping-cache';
import { flattenServers, type PingResults, type ServerGroups } from '../servers/server';
import { SERVERS_QUERY_KEY } from '../servers/servers-query';
import { isPremium } from '../shell/user-store';
import { pressPowerButton } from './power-button';

// The press as the tray runs it from any tab: the cached list and pings.
export function usePressFromStores(): () => Promise<void> {
  const queryClient = useQueryClient();
  return useCallback(() => {
    const groups = queryClient.getQueryData<ServerGroups>(SERVERS_QUERY_KEY);
    const pings = new Map<number, number | null>();
    for (const server of flattenServers(groups)) {
      const cached = getCachedServerPing(server);
      if (cached !== undefined) pings.set(server.id, cached);
    }
    return pressPowerButton({ groups, pings: pings as PingResults, premium: isPremium() });
  }, [queryClient]);
}

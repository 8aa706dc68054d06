import { useEffect, useMemo, useState } from 'react';

import { type PingSnapshot, PingScheduler } from './ping-scheduler';
import type { Server } from './server';

const EMPTY: PingSnapshot = { results: new Map(), sweeping: false };

// The ping scheduler of a screen, running while the screen is mounted.
export function usePingScheduler(servers: readonly Server[], priorityIds: readonly number[]) {
  const [snapshot, setSnapshot] = useState<PingSnapshot>(EMPTY);
  const scheduler = useMemo(() => new PingScheduler(setSnapshot), []);
  const priorityKey = priorityIds.join(',');
  useEffect(() => {
    scheduler.setServers(servers, priorityIds);
    // priorityIds is compared by its content.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [scheduler, servers, priorityKey]);
  useEffect(() => {
    scheduler.focus();
    return () => scheduler.blur();
  }, [scheduler]);
  return { results: snapshot.results, sweeping: snapshot.sweeping, refresh: () => scheduler.refresh() };
}

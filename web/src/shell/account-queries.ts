import { queryOptions, useQuery } from '@tanstack/react-query';
import { useEffect } from 'react';

import { client } from '../api/client';
import { type Envelope, isRecord } from '../api/envelope';
import { useBypassPresetsStore } from '../bypass/bypass-store';
import { parsePresetList } from '../bypass/preset';
import { type Customer, useUserStore } from './user-store';

export const meQuery = queryOptions({
  queryKey: ['me'],
  queryFn: async (): Promise<Customer | null> => {
    const response = await client.get<Envelope<{ customer?: Customer }>>('/auth/me');
    const customer = response.data?.data?.customer;
    return isRecord(customer) ? customer : null;
  },
});

export const bypassPresetsQuery = queryOptions({
  queryKey: ['settings', 'bypass-presets'],
  queryFn: async () => {
    const response = await client.get<Envelope>('/settings/bypass-presets');
    return parsePresetList(response.data?.data);
  },
  staleTime: 300_000,
});

export const unreadCountQuery = queryOptions({
  queryKey: ['notifications', 'unread-count'],
  queryFn: async (): Promise<number> => {
    const response = await client.get<Envelope<{ unread_count?: number }>>('/notifications/unread-count');
    const count = response.data?.data?.unread_count;
    return typeof count === 'number' && count > 0 ? count : 0;
  },
  staleTime: 60_000,
});

// Keeps the account and the bypass presets in step with the account API
// while the signed-in layout is shown.
export function useAccountSync(): void {
  const me = useQuery(meQuery);
  const presets = useQuery(bypassPresetsQuery);
  useEffect(() => {
    if (me.data) useUserStore.getState().setUser(me.data);
  }, [me.data]);
  useEffect(() => {
    if (presets.data) useBypassPresetsStore.getState().setRemote(presets.data);
  }, [presets.data]);
}

// "99+" above 99, nothing at 0.
export function unreadBadge(count: number): string | null {
  if (count <= 0) return null;
  return count > 99 ? '99+' : String(count);
}

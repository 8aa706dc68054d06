import type { AxiosRequestConfig } from 'axios';
import { infiniteQueryOptions, type QueryClient } from '@tanstack/react-query';

import { client } from '../api/client';
import type { Envelope } from '../api/envelope';
import { type DrawnFields, listEntries } from '../api/entry-fields';
import { unreadCountQuery } from '../shell/account-queries';
import type { AppNotification } from './notification';

export interface NotificationPage {
  items: AppNotification[];
  nextCursor: string | null;
}

// Titles, bodies and labels are read as texts per language, which leaves
// out what is not text; the time is drawn as a date and must be one.
const NOTIFICATION_FIELDS: DrawnFields = { optional: { type: 'text', created_at: 'text' } };

export const notificationsQuery = infiniteQueryOptions({
  queryKey: ['notifications', 'list'],
  queryFn: async ({ pageParam }): Promise<NotificationPage> => {
    const response = await client.get<Envelope>('/notifications', {
      params: pageParam === null ? undefined : { cursor: pageParam },
    });
    const next = response.data?.meta?.next_cursor;
    return {
      items: listEntries<AppNotification>(response.data?.data, NOTIFICATION_FIELDS),
      nextCursor: typeof next === 'string' || typeof next === 'number' ? String(next) : null,
    };
  },
  initialPageParam: null as string | null,
  getNextPageParam: (last) => last.nextCursor,
});

export const markRead = (id: AppNotification['id'], config?: AxiosRequestConfig) =>
  client.patch<Envelope<null>>(`/notifications/${encodeURIComponent(String(id))}/read`, undefined, config);

export const markAllRead = () => client.patch<Envelope<null>>('/notifications/read-all');

// The unread count and the list, after read state changed.
export function refreshNotifications(queryClient: QueryClient): Promise<unknown> {
  return Promise.all([
    queryClient.invalidateQueries({ queryKey: unreadCountQuery.queryKey, exact: true }),
    queryClient.invalidateQueries({ queryKey: notificationsQuery.queryKey }),
  ]);
}

import { queryOptions } from '@tanstack/react-query';

import { client } from '../api/client';
import type { Envelope } from '../api/envelope';
import { type ServerGroups, toServerGroups } from './server';

export const SERVERS_QUERY_KEY = ['servers'] as const;

export async function fetchServers(): Promise<ServerGroups> {
  const response = await client.get<Envelope>('/servers');
  return toServerGroups(response.data?.data);
}

export const serversQuery = queryOptions({ queryKey: SERVERS_QUERY_KEY, queryFn: fetchServers });

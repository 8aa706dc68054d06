import { queryOptions } from '@tanstack/react-query';

import { client } from '../api/client';
import type { Envelope } from '../api/envelope';
import { type DrawnFields, listEntries } from '../api/entry-fields';

export interface Device {
  id: number | string;
  device_model?: string;
  os?: string;
  os_version?: string;
  is_current_device?: boolean;
}

const DEVICE_FIELDS: DrawnFields = {
  optional: { device_model: 'text', os: 'text', os_version: 'text', is_current_device: 'boolean' },
};

export const devicesQuery = queryOptions({
  queryKey: ['devices'],
  queryFn: async (): Promise<Device[]> => {
    const response = await client.get<Envelope>('/devices');
    return listEntries<Device>(response.data?.data, DEVICE_FIELDS);
  },
});

export const revokeDevice = (id: Device['id']) => client.delete<Envelope<null>>(`/devices/${encodeURIComponent(String(id))}`);

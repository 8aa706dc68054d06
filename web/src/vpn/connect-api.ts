import { client } from '../api/client';
import { type Envelope, isRecord } from '../api/envelope';

export interface ConnectData {
  client_config?: unknown;
  expires_in_minutes?: number | null;
  [key: string]: unknown;
}

export type ConnectAnswer = Envelope<ConnectData>;

export const DEFAULT_SESSION_MINUTES = 60;

// POST /servers/connect. A refusal resolves with its code; a failed request
// rejects, the API client having shown it already.
export async function requestConnect(serverId: number): Promise<ConnectAnswer> {
  const response = await client.post<ConnectAnswer>('/servers/connect', { server_id: serverId });
  return isRecord(response.data) ? response.data : { success: false };
}

// An answer counts as a configuration only with a client_config that is
// present and not empty.
export function configOf(answer: ConnectAnswer): unknown | null {
  const config = isRecord(answer.data) ? answer.data.client_config : undefined;
  if (config === undefined || config === null) return null;
  if (typeof config === 'string') return config.trim() === '' ? null : config;
  if (isRecord(config)) return Object.keys(config).length === 0 ? null : config;
  return null;
}

export function sessionMinutes(answer: ConnectAnswer): number {
  const minutes = isRecord(answer.data) ? answer.data.expires_in_minutes : undefined;
  return typeof minutes === 'number' && Number.isFinite(minutes) ? minutes : DEFAULT_SESSION_MINUTES;
}

import { type Customer, planOf } from '../shell/user-store';

// The plan's device limit; 1 without a plan or without a usable value.
export function deviceLimitOf(user: Customer | null): number {
  const limit = planOf(user)?.device_limit;
  return typeof limit === 'number' && Number.isFinite(limit) && limit >= 1 ? Math.floor(limit) : 1;
}

export type LimitState =
  | { kind: 'over'; textKey: 'sessions.device_limit_over' }
  | { kind: 'reached'; textKey: 'sessions.device_limit_reached' }
  | { kind: 'below'; textKey: 'sessions.devices_available'; count: number };

export function limitState(devices: number, limit: number): LimitState {
  if (devices > limit) return { kind: 'over', textKey: 'sessions.device_limit_over' };
  if (devices === limit) return { kind: 'reached', textKey: 'sessions.device_limit_reached' };
  return { kind: 'below', textKey: 'sessions.devices_available', count: limit - devices };
}

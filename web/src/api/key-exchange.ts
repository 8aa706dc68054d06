import type { DeviceInfo } from '../platform/device-info';
import { log } from '../platform/diagnostics';
import { setSessionKey } from '../storage/storage';
import { isRecord } from './envelope';
import { initialClient } from './initial-client';
import { computeSharedSecret, deriveSessionKey, generateEphemeralKeypair } from './session-crypto';

async function exchange(device: DeviceInfo): Promise<boolean> {
  const { publicKey, secretKey } = generateEphemeralKeypair();
  let shared: Uint8Array | null = null;
  try {
    const response = await initialClient.post('/auth/exchange-keys', {
      device_model: device.model,
      os_version: device.osVersion,
      os: device.os,
      public_key: publicKey,
    });
    const body: unknown = response.data;
    const data = isRecord(body) ? body.data : undefined;
    const serverKey = isRecord(data) ? data.public_key : undefined;
    if (typeof serverKey !== 'string') throw new Error('the answer has no public_key');
    shared = computeSharedSecret(secretKey, serverKey);
    setSessionKey(deriveSessionKey(shared));
    return true;
  } catch (error) {
    log.warn('Key exchange failed', error);
    return false;
  } finally {
    secretKey.fill(0);
    shared?.fill(0);
  }
}

let pending: Promise<boolean> | null = null;

// One exchange at a time: callers during a running one share its result.
// Resolves true once a new session key is stored; never fails, and a failed
// exchange leaves the stored key as it was.
export function performKeyExchange(device: DeviceInfo): Promise<boolean> {
  pending ??= exchange(device).finally(() => {
    pending = null;
  });
  return pending;
}

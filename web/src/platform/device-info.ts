import { getItemJson, setItemJson } from '../storage/storage';
import { currentDetails, getHwid } from './desktop-bootstrap';

export interface DeviceInfo {
  hwid: string;
  model: string;
  os: string;
  osVersion: string;
}

export const DEVICE_INFO_KEY = 'device_info';

// Placeholder identifiers that some systems report for every device (and
// none at all).
export function isInvalidIdentifier(id: string): boolean {
  const lower = id.toLowerCase();
  return /^[0-]*$/.test(lower) || lower === '9774d56d682e549c' || lower === 'unknown';
}

function randomHex(bytes: number): string {
  const buffer = crypto.getRandomValues(new Uint8Array(bytes));
  return Array.from(buffer, (b) => b.toString(16).padStart(2, '0')).join('');
}

function isDeviceInfo(value: unknown): value is DeviceInfo {
  return typeof value === 'object' && value !== null && typeof (value as DeviceInfo).hwid === 'string';
}

let cached: DeviceInfo | null = null;

// The stored identity wins over a later hardware id: the account API knows
// the device by the first one.
function produce(): DeviceInfo {
  const details = currentDetails();
  const stored = getItemJson(DEVICE_INFO_KEY);
  if (isDeviceInfo(stored) && !isInvalidIdentifier(stored.hwid)) {
    const record: DeviceInfo = { ...stored };
    if (record.model !== details.model || record.osVersion !== details.osVersion || record.os !== details.os) {
      record.model = details.model;
      record.osVersion = details.osVersion;
      record.os = details.os;
      setItemJson(DEVICE_INFO_KEY, record);
    }
    return record;
  }
  let hwid = getHwid();
  if (isInvalidIdentifier(hwid)) hwid = randomHex(8);
  const record: DeviceInfo = { hwid, model: details.model, osVersion: details.osVersion, os: details.os };
  setItemJson(DEVICE_INFO_KEY, record);
  return record;
}

export async function getDeviceInfo(): Promise<DeviceInfo> {
  if (!cached) cached = produce();
  return cached;
}

// The record when one was produced during this page's life, else null.
export function knownDeviceInfo(): DeviceInfo | null {
  return cached;
}

export function resetDeviceInfoForTests(): void {
  cached = null;
}

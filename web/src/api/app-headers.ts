import { buildSettings } from '../platform/build-settings';
import { getAppVersion } from '../platform/desktop-bootstrap';
import { getDeviceInfo } from '../platform/device-info';
import { getStringItem } from '../storage/storage';

export function timezoneName(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
  } catch {
    return 'UTC';
  }
}

// Minutes east of UTC of the zone at the given moment (390 for Yangon,
// -300 for New York in winter).
export function timezoneOffsetMinutes(timeZone: string = timezoneName(), at: Date = new Date()): number {
  try {
    const parts = new Intl.DateTimeFormat('en-US', {
      timeZone,
      hourCycle: 'h23',
      year: 'numeric',
      month: 'numeric',
      day: 'numeric',
      hour: 'numeric',
      minute: 'numeric',
      second: 'numeric',
    }).formatToParts(at);
    const part = (type: string) => Number(parts.find((p) => p.type === type)?.value ?? 0);
    const local = Date.UTC(part('year'), part('month') - 1, part('day'), part('hour'), part('minute'), part('second'));
    const whole = Math.floor(at.getTime() / 1000) * 1000;
    return Math.round((local - whole) / 60_000);
  } catch {
    return -at.getTimezoneOffset();
  }
}

// The identification headers of every request to the account API and to
// the candidate hosts. No Authorization: only the API client adds the token,
// so it never reaches a candidate host.
export async function getAppHeaders(): Promise<Record<string, string>> {
  const device = await getDeviceInfo();
  const timeZone = timezoneName();
  return {
    'Content-Type': 'application/json',
    'X-App-Version': getAppVersion(),
    // The desktop build has no build number or separate OS version facility.
    'X-App-Build': 'unknown',
    'X-App-Platform': 'web',
    'X-App-Env': buildSettings.APP_ENV,
    'X-App-Id': buildSettings.APP_ID,
    'X-Device-HWID': device.hwid,
    'X-Device-Model': device.model,
    'X-Device-OS': device.os,
    'X-Device-OS-Version': 'unknown',
    'Accept-Language': getStringItem('local') ?? 'en',
    'X-Timezone': timeZone,
    'X-Timezone-Offset': String(timezoneOffsetMinutes(timeZone)),
  };
}

import { getDeviceInfo } from '../platform/device-info';
import { log } from '../platform/diagnostics';
import { emitDialog } from '../shell/dialog-service';
import { openRoute } from '../shell/navigation';
import { tr } from '../shell/text';
import { ErrorCode } from '../errors/error-codes';
import { normalizeHttpUrl } from '../storage/normalize-url';
import { setApiBaseUrl, takePendingRemoteConfig } from '../storage/storage';
import { getAppHeaders } from './app-headers';
import { domainClient, getDomainList } from './domain-list';
import { isRecord } from './envelope';

export type AssignResult = { success: true } | { success: false; code: 3001 | 3002 };

export interface AssignOptions {
  // Called when a later Retry from the failure dialog succeeds.
  onRetrySuccess?: () => void;
}

// Asks one candidate for the API host. Its answer must carry a domain that
// normalises to a URL: otherwise the candidate has failed and the stored
// base URL stays.
async function assignFrom(domain: string, hwid: string): Promise<string> {
  const response = await domainClient.post(
    `https://${domain}/assign-domain`,
    { hwid },
    { headers: await getAppHeaders() },
  );
  const body: unknown = response.data;
  const data = isRecord(body) ? body.data : undefined;
  const assigned = isRecord(data) && typeof data.domain === 'string' ? normalizeHttpUrl(data.domain) : null;
  if (assigned === null) throw new Error('the answer names no usable domain');
  return assigned;
}

function showFailure(code: 3001 | 3002, options: AssignOptions): void {
  emitDialog({
    title: tr('errors.init_failed_title'),
    message: tr('errors.init_failed_message', { code }),
    icon: 'alert-triangle',
    dismissible: false,
    actions: [
      {
        label: tr('common.retry'),
        onPress: () => {
          void assignDomain(options).then((result) => {
            if (result.success) options.onRetrySuccess?.();
          });
        },
      },
      { label: tr('support.title'), onPress: () => openRoute('/guest-support') },
    ],
  });
}

// Finds the candidate domains and lets the first one that answers assign the
// API host. Never fails: a failure is shown and resolved as its code.
export async function assignDomain(options: AssignOptions = {}): Promise<AssignResult> {
  try {
    const [device, list] = await Promise.all([getDeviceInfo(), getDomainList()]);
    if (!list || list.length === 0) {
      showFailure(ErrorCode.DOMAIN_FETCH_FAILED, options);
      return { success: false, code: ErrorCode.DOMAIN_FETCH_FAILED };
    }
    for (const domain of list) {
      try {
        setApiBaseUrl(await assignFrom(domain, device.hwid));
        return { success: true };
      } catch (error) {
        log.warn('assign-domain failed at', domain, error);
      }
    }
  } catch (error) {
    log.warn('API host discovery failed', error);
  }
  showFailure(ErrorCode.DOMAIN_SETUP_ERROR, options);
  return { success: false, code: ErrorCode.DOMAIN_SETUP_ERROR };
}

// A remote configuration delivered by a push message of the mobile builds;
// nothing stores one on the desktop, so this usually finds none.
export async function applyPendingRemoteConfig(): Promise<void> {
  const text = takePendingRemoteConfig();
  if (text === null) return;
  let config: unknown;
  try {
    config = JSON.parse(text);
  } catch {
    return;
  }
  if (!isRecord(config) || typeof config.domain !== 'string' || config.domain.trim() === '') return;
  try {
    const device = await getDeviceInfo();
    setApiBaseUrl(await assignFrom(config.domain.trim(), device.hwid));
  } catch (error) {
    log.warn('remote configuration not applied', error);
  }
}

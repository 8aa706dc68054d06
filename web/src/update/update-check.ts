import { client } from '../api/client';
import { type Envelope, isRecord } from '../api/envelope';
import { getDesktopBootstrap } from '../platform/desktop-bootstrap';
import { log } from '../platform/diagnostics';
import { getApiBaseUrl, getSessionKey, getStringItem, removeItem, setStringItem } from '../storage/storage';
import { setUpdateState, type UpdateState, updateState } from './update-state';
import { isOlder } from './version-order';

export const MIN_REQUIRED_VERSION_KEY = 'min_required_version';
export const DISMISSED_UPDATE_VERSION_KEY = 'dismissed_update_version';

// The desktop program reports its platform as Linux; the account API keeps
// one version record per platform.
export const VERSIONS_PATH = '/versions/linux';

export interface VersionAnswer {
  version?: string;
  minimum_required_version?: string;
  release_notes?: string;
  direct_download_url?: string;
}

const text = (value: unknown): string | undefined => (typeof value === 'string' && value !== '' ? value : undefined);

// The answer's data, or null when the request failed or brought none. The
// request is quiet: a check runs at every focus, and a failing one falls
// back to the stored minimum instead of showing anything.
async function fetchVersions(): Promise<VersionAnswer | null> {
  try {
    const response = await client.get<Envelope<unknown>>(VERSIONS_PATH, { quiet: true });
    const data = response.data?.data;
    if (!isRecord(data)) return null;
    return {
      version: text(data.version),
      minimum_required_version: text(data.minimum_required_version),
      release_notes: text(data.release_notes),
      direct_download_url: text(data.direct_download_url),
    };
  } catch (error) {
    log.debug('update check failed', error);
    return null;
  }
}

// The current version is the desktop program's own; a page outside the
// desktop program (no identity) makes no check.
function currentVersion(): string | null {
  return text(getDesktopBootstrap()?.appVersion) ?? null;
}

function decide(current: string, answer: VersionAnswer): UpdateState {
  const notes = answer.release_notes ?? '';
  const minimum = answer.minimum_required_version;
  if (minimum !== undefined && isOlder(current, minimum)) {
    return { kind: 'hard', notes, minimum, version: answer.version, url: answer.direct_download_url };
  }
  const latest = answer.version;
  if (latest === undefined || !isOlder(current, latest)) return { kind: 'none' };
  const dismissed = getStringItem(DISMISSED_UPDATE_VERSION_KEY);
  if (dismissed !== null && !isOlder(dismissed, latest)) return { kind: 'none' };
  return { kind: 'soft', notes, version: latest, url: answer.direct_download_url ?? '' };
}

// One check: asks the account API, keeps the minimum it names, and sets and
// answers the update state. Without an answer only a stored minimum above
// the current version changes anything (to a required update).
export async function runUpdateCheck(): Promise<UpdateState> {
  const current = currentVersion();
  if (current === null) return updateState();
  const answer = getApiBaseUrl() !== null && getSessionKey() !== null ? await fetchVersions() : null;
  if (answer === null) {
    const stored = getStringItem(MIN_REQUIRED_VERSION_KEY);
    if (stored !== null && isOlder(current, stored)) setUpdateState({ kind: 'hard', notes: '' });
    return updateState();
  }
  if (answer.minimum_required_version !== undefined) setStringItem(MIN_REQUIRED_VERSION_KEY, answer.minimum_required_version);
  else removeItem(MIN_REQUIRED_VERSION_KEY);
  const next = decide(current, answer);
  setUpdateState(next);
  return next;
}

// "Later" on a soft update, or the window's close request: this latest
// version stays postponed until a newer one is published.
export function postponeUpdate(): void {
  const state = updateState();
  if (state.kind !== 'soft') return;
  setStringItem(DISMISSED_UPDATE_VERSION_KEY, state.version);
  setUpdateState({ kind: 'none' });
}

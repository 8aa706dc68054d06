import { invoke } from '../platform/desktop-ipc';
import { log } from '../platform/diagnostics';
import { toast } from '../shell/dialog-service';
import { tr } from '../shell/text';
import type { UpdateState } from './update-state';
import { isInstallableVersion } from './version-order';

// What update_install is given: the account API's installer and version
// when both are known and the desktop program can read the version; else
// nothing, and the desktop program reads its own update manifest.
export function installArguments(state: UpdateState): { url?: string; version?: string } {
  if (state.kind === 'none') return {};
  const { url, version } = state;
  if (!url || !version || !isInstallableVersion(version)) return {};
  return { url, version };
}

// Resolves whether the install started; on success the desktop program
// quits to run the installer.
export async function installUpdate(state: UpdateState): Promise<boolean> {
  try {
    await invoke('update_install', installArguments(state));
    return true;
  } catch (error) {
    log.error('desktop update install failed', error);
    toast.error(tr('desktop_update.install_failed'));
    return false;
  }
}

import { askConfirm } from '../account/confirm';
import { type BypassSettings, useBypassSettingsStore } from '../bypass/bypass-store';
import { log } from '../platform/diagnostics';
import { useSelectedServerStore } from '../servers/selected-server';
import { toast } from '../shell/dialog-service';
import { tr } from '../shell/text';
import { connectToServer } from '../vpn/connect-flow';
import { useVpnStore } from '../vpn/vpn-store';

// The server a restart reconnects to: the connected one, else the
// selected one; null unless the VPN is connected.
function serverToRestart(): number | null {
  const vpn = useVpnStore.getState();
  if (vpn.vpnStatus !== 'Connected') return null;
  return vpn.connectedServerId ?? useSelectedServerStore.getState().selected?.id ?? null;
}

export type SaveOutcome = 'cancelled' | 'saved' | 'failed';

// Stores the draft. While connected it first asks to restart the tunnel,
// then reconnects so the rewrite applies. A draft that cannot be stored
// leaves the stored settings as they were.
export async function saveBypass(draft: BypassSettings): Promise<SaveOutcome> {
  const serverId = serverToRestart();
  if (serverId !== null) {
    const confirmed = await askConfirm({
      title: tr('bypass_domains.restart_title'),
      message: tr('bypass_domains.restart_message'),
      confirmLabel: tr('bypass_domains.restart_confirm'),
      icon: 'refresh-cw',
    });
    if (!confirmed) return 'cancelled';
  }
  try {
    useBypassSettingsStore.getState().save(draft);
  } catch (error) {
    log.error('[bypass] save failed', error);
    toast.error(tr('common.error'));
    return 'failed';
  }
  if (serverId === null) {
    toast.success(tr('bypass_domains.saved'));
    return 'saved';
  }
  toast.info(tr('bypass_domains.reconnect_notice'));
  if (!(await connectToServer({ id: serverId }))) toast.error(tr('bypass_domains.save_reconnect_failed'));
  return 'saved';
}

import { useTranslation } from 'react-i18next';

import { emitPremiumRequiredDialog } from '../shell/dialog-service';
import { Icon } from '../ui/Icon';
import { isConnectable, pingTone, type Server } from './server';

export function PingLabel({ ms }: { ms: number | null | undefined }) {
  return <span className={`ping ping-${pingTone(ms)}`}>{typeof ms === 'number' ? `${ms}ms` : '---'}</span>;
}

export function PremiumChip() {
  const { t } = useTranslation();
  return (
    <span className="chip chip-premium">
      <Icon name="lock" size={12} />
      {t('common.badge_premium')}
    </span>
  );
}

// One server: its name and its ping, or the premium lock of a server the
// plan does not allow. A server that is neither cannot be pressed.
export function ServerRow({
  server,
  ping,
  selected,
  onPick,
}: {
  server: Server;
  ping: number | null | undefined;
  selected: boolean;
  onPick: (server: Server) => void;
}) {
  const connectable = isConnectable(server);
  const locked = !connectable && server.tier === 'Premium';
  return (
    <button
      type="button"
      className={`server-row${selected ? ' selected' : ''}${!connectable && !locked ? ' dimmed' : ''}`}
      disabled={!connectable && !locked}
      aria-current={selected || undefined}
      onClick={() => (locked ? emitPremiumRequiredDialog() : onPick(server))}
    >
      <span className="server-name one-line" dir="auto">
        {server.name}
      </span>
      {locked ? <PremiumChip /> : <PingLabel ms={ping} />}
    </button>
  );
}

import { useTranslation } from 'react-i18next';

import { flagOf, type Server } from '../servers/server';
import { PingLabel } from '../servers/ServerRow';
import { Icon } from '../ui/Icon';

export function ServerCard({
  server,
  ping,
  autoMode,
  onOpen,
}: {
  server: Server | null;
  ping: number | null | undefined;
  autoMode: boolean;
  onOpen: () => void;
}) {
  const { t } = useTranslation();
  const flag = autoMode ? null : flagOf(server?.region_code);
  const title = autoMode ? t('home.auto_mode') : (server?.region ?? t('home.no_server_selected'));
  const showName = !autoMode && server && server.name !== server.region;
  return (
    <button type="button" className="server-card" disabled={autoMode} onClick={onOpen}>
      <span className="flag">{flag ?? <Icon name="globe" size={24} />}</span>
      <span className="server-card-text">
        <span className="server-card-title one-line" dir="auto">
          {title}
        </span>
        <span className="server-card-detail">
          {showName && (
            <>
              <span className="server-card-name one-line" dir="auto">
                {server.name}
              </span>
              <span aria-hidden="true">·</span>
            </>
          )}
          <span className="server-card-ping">{typeof ping === 'number' ? <PingLabel ms={ping} /> : autoMode ? t('home.best_ping') : '---'}</span>
        </span>
      </span>
      {!autoMode && <Icon name="chevron-right" />}
    </button>
  );
}

import { useQuery } from '@tanstack/react-query';
import { useNavigate } from '@tanstack/react-router';
import { useEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { useSelectedServerStore } from '../servers/selected-server';
import { flattenServers } from '../servers/server';
import { serversQuery } from '../servers/servers-query';
import { usePingScheduler } from '../servers/use-ping-scheduler';
import { isPlanKnown, isPremium, useUserStore } from '../shell/user-store';
import { Icon } from '../ui/Icon';
import { pressPowerButton } from '../vpn/power-button';
import { formatRemaining, useCountdownStore } from '../vpn/session-countdown';
import { isConnectingNow, useAutoModeStore, useVpnStore } from '../vpn/vpn-store';
import { HomeHeader } from './HomeHeader';
import { applyInitialServer } from './initial-server';
import { PowerButton } from './PowerButton';
import { ServerCard } from './ServerCard';
import '../ui/switch.css';
import './home.css';

export const CONNECTING_STEP_MS = 1_800;

function ConnectingDetail() {
  const { t } = useTranslation();
  const [step, setStep] = useState(1);
  useEffect(() => {
    const timer = setInterval(() => setStep((n) => Math.min(3, n + 1)), CONNECTING_STEP_MS);
    return () => clearInterval(timer);
  }, []);
  return <p className="connection-detail">{t(`home.connecting_step_${step}`)}</p>;
}

export function HomeScreen() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const servers = useQuery(serversQuery);
  const selected = useSelectedServerStore((s) => s.selected);
  const autoMode = useAutoModeStore((s) => s.isAutoMode);
  const setAutoMode = useAutoModeStore((s) => s.set);
  const vpn = useVpnStore();
  const user = useUserStore((s) => s.user);
  const remainingS = useCountdownStore((s) => s.remainingS);
  const groups = servers.data;
  const flat = useMemo(() => flattenServers(groups), [groups]);
  const priority = useMemo(() => (selected ? [selected.id] : []), [selected]);
  const pings = usePingScheduler(flat, priority);

  // The first visit fetches the list afresh.
  useEffect(() => {
    void servers.refetch();
    // Once per mount.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  useEffect(() => {
    if (groups) void applyInitialServer(groups);
  }, [groups]);

  const connecting = isConnectingNow(vpn);
  const connected = vpn.vpnStatus === 'Connected';
  const connectedServer = connected && vpn.connectedServerId !== null ? flat.find((s) => s.id === vpn.connectedServerId) : undefined;
  const shown = autoMode ? null : vpn.isConnecting ? selected : (connectedServer ?? selected);
  const free = isPlanKnown(user) && !isPremium(user);

  return (
    <main className="screen home">
      <HomeHeader />
      <div className="home-columns">
        <section className="home-left">
          <PowerButton
            autoMode={autoMode}
            onPress={() => void pressPowerButton({ groups, pings: pings.results, premium: isPremium(user) })}
          />
          <p className="status-line" role="status">
            {t(connecting ? 'home.connecting' : connected ? 'home.connected' : 'home.click_to_connect')}
          </p>
          {connecting && <ConnectingDetail />}
          {free && connected && remainingS !== null && remainingS > 0 && (
            <p className="remaining">
              {formatRemaining(remainingS)} {t('home.remaining')}
            </p>
          )}
          {free && (
            <button type="button" className="upgrade" onClick={() => void navigate({ to: '/support' })}>
              <Icon name="award" size={16} />
              {t('common.upgrade_to_premium')}
            </button>
          )}
        </section>
        <section className="home-right">
          {connected && (
            <p className="security-badge">
              <Icon name="lock" size={14} />
              {t('home.security_badge')}
            </p>
          )}
          <label className="auto-mode">
            <span className="auto-mode-text">
              <span>{t('home.auto_connect')}</span>
              <small>{t('home.auto_connect_description')}</small>
            </span>
            <input
              type="checkbox"
              role="switch"
              aria-label={t('home.auto_mode')}
              checked={autoMode}
              onChange={(e) => setAutoMode(e.target.checked)}
            />
          </label>
          <ServerCard
            server={shown}
            ping={shown ? pings.results.get(shown.id) : undefined}
            autoMode={autoMode}
            onOpen={() => {
              const region = shown?.region ?? selected?.region;
              void navigate({ to: '/servers', replace: true, search: region ? { expandRegion: region } : {} });
            }}
          />
        </section>
      </div>
    </main>
  );
}

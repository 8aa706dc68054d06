import { useQuery } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { buildSettings } from '../platform/build-settings';
import { log } from '../platform/diagnostics';
import { flattenServers } from '../servers/server';
import { serversQuery } from '../servers/servers-query';
import { toast } from '../shell/dialog-service';
import { tr } from '../shell/text';
import { useUserStore } from '../shell/user-store';
import { useVpnStore } from '../vpn/vpn-store';
import { desktopMeasurer, realClock } from './measurer';
import { RampChart } from './RampChart';
import { copiedReport, speedReport } from './report';
import { type DirectionResult, type PathResult, runSpeedTest, type SpeedPhase, type SpeedRunResult } from './speed-run';
import { jitter, median } from './statistics';
import { formatMbps, headline, pingCard } from './summary';
import './speed-test.css';

const EM_DASH = '—';
const PHASE_TEXT: Partial<Record<SpeedPhase, string>> = {
  ping: 'speed_test.phase_ping',
  raw: 'speed_test.phase_raw',
  tunnel: 'speed_test.phase_tunnel',
};

const rounded = (value: number | null) => (value === null ? EM_DASH : String(Math.round(value)));

function RateTile({ label, direction }: { label: string; direction: DirectionResult | undefined }) {
  const { t } = useTranslation();
  const rate = direction ? headline(direction) : null;
  const failedAll = direction?.done === true && rate === null;
  return (
    <div className="speed-tile">
      <span className="speed-tile-label">{label}</span>
      <span className="speed-tile-value">
        {rate !== null ? (
          <>
            {formatMbps(rate)} <small>Mbps</small>
          </>
        ) : failedAll ? (
          t('speed_test.failed')
        ) : (
          EM_DASH
        )}
      </span>
      {direction && direction.failed > 0 && <small className="speed-tile-note">{t('speed_test.transfers_failed', { count: direction.failed })}</small>}
      <RampChart points={direction?.points ?? []} />
    </div>
  );
}

function PathColumn({ title, path, testId }: { title: string; path: PathResult | null; testId: string }) {
  const { t } = useTranslation();
  const latency = path?.latency ?? [];
  const down = median(path?.down.loaded ?? []);
  const up = median(path?.up.loaded ?? []);
  const spread = jitter(latency);
  return (
    <section className="speed-column" data-testid={testId} aria-label={title}>
      <h2>{title}</h2>
      <RateTile label={t('speed_test.download')} direction={path?.down} />
      <RateTile label={t('speed_test.upload')} direction={path?.up} />
      <div className="speed-tile">
        <span className="speed-tile-label">{t('speed_test.latency')}</span>
        <span className="speed-tile-value">
          {rounded(median(latency))} <small>ms</small>
        </span>
        <small className="speed-tile-note">
          {`↓ ${rounded(down)}  ↑ ${rounded(up)} ms ${t('speed_test.under_load')}`}
        </small>
      </div>
      <div className="speed-tile">
        <span className="speed-tile-label">{t('speed_test.jitter')}</span>
        <span className="speed-tile-value">
          {rounded(spread)} <small>ms</small>
        </span>
      </div>
    </section>
  );
}

function PingRow({ label, samples }: { label: string; samples: readonly (number | null)[] | null | undefined }) {
  const { t } = useTranslation();
  const card = pingCard(samples);
  let text = EM_DASH;
  if (card === 'failed') text = t('speed_test.failed');
  else if (card) text = card.lost > 0 ? `${card.range}  ·  ${t('speed_test.lost', { lost: card.lost, sent: card.sent })}` : card.range;
  return (
    <div className="ping-row">
      <span>{label}</span>
      <span className="ping-value">{text}</span>
    </div>
  );
}

export function SpeedTestScreen() {
  const { t } = useTranslation();
  const connected = useVpnStore((s) => s.vpnStatus === 'Connected');
  const connectedServerId = useVpnStore((s) => s.connectedServerId);
  const servers = useQuery(serversQuery);
  const uid = useUserStore((s) => s.user?.uid);
  const [result, setResult] = useState<SpeedRunResult | null>(null);
  const [phase, setPhase] = useState<SpeedPhase>('idle');
  const running = useRef<AbortController | null>(null);

  // Leaving the screen stops the run; no command is sent after that.
  useEffect(() => () => running.current?.abort(), []);

  const start = async () => {
    if (running.current) return;
    const controller = new AbortController();
    running.current = controller;
    const server = connected ? flattenServers(servers.data).find((s) => s.id === connectedServerId) : undefined;
    try {
      const final = await runSpeedTest({
        measurer: desktopMeasurer,
        clock: realClock,
        host: buildSettings.SPEED_TEST_HOST,
        connected,
        server: server ? { name: server.name, pingHost: server.ping_ip_address } : null,
        signal: controller.signal,
        onUpdate: (next, nextPhase) => {
          setResult(next);
          setPhase(nextPhase);
        },
      });
      if (final) log.info(speedReport(final));
    } catch (error) {
      log.error('speed test failed', error);
      if (!controller.signal.aborted) setPhase('done');
    } finally {
      if (running.current === controller) running.current = null;
    }
  };

  const busy = phase !== 'idle' && phase !== 'done';
  const copy = async () => {
    if (!result) return;
    try {
      await navigator.clipboard.writeText(copiedReport(result, uid));
      toast.success(tr('common.copied'));
    } catch {
      toast.error(tr('common.error'), tr('common.copy_failed'));
    }
  };
  const phaseKey = PHASE_TEXT[phase];

  return (
    <main className="screen speed-test">
      <h1>{t('speed_test.title')}</h1>
      <div className="speed-columns">
        <PathColumn title={t('speed_test.your_network')} path={result?.raw ?? null} testId="speed-raw" />
        <PathColumn title={t('speed_test.through_vpn')} path={result?.tunnel ?? null} testId="speed-tunnel" />
      </div>
      <div className="ping-card">
        <PingRow label={t('speed_test.ping_cdn')} samples={result?.pings.cdn} />
        <PingRow label={t('speed_test.ping_server')} samples={result?.pings.server} />
      </div>
      <p className="speed-phase" role="status">
        {phaseKey ? t(phaseKey) : ''}
      </p>
      <div className="speed-actions">
        <button type="button" className="button primary" aria-busy={busy} onClick={() => void start()}>
          {busy && <span className="spinner" />}
          {result ? t('speed_test.test_again') : t('speed_test.start')}
        </button>
        <button type="button" className="button ghost" disabled={!result || busy} onClick={() => void copy()}>
          {t('speed_test.copy_report')}
        </button>
      </div>
      <p className="speed-note">
        {!connected && <span>{t('speed_test.connect_hint')} </span>}
        {t('speed_test.data_note')}
      </p>
    </main>
  );
}

import { useQuery } from '@tanstack/react-query';
import { useNavigate } from '@tanstack/react-router';
import { useVirtualizer } from '@tanstack/react-virtual';
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { Icon, type IconName } from '../ui/Icon';
import { connectToServer } from '../vpn/connect-flow';
import { pickFastest } from './best-by-ping';
import { useSelectedServerStore } from './selected-server';
import { flagOf, flattenServers, isConnectable, type PingResults, type Server } from './server';
import { listPingPriority, type ListRow, listRows, regionKey, searchGroups, tierOfRegion, useExpansionStore } from './server-list-model';
import { PingLabel, ServerRow } from './ServerRow';
import { serversQuery } from './servers-query';
import { usePingScheduler } from './use-ping-scheduler';
import './servers.css';

const ANTARCTICA = flagOf('AQ')!;
const ROW_HEIGHT = { tier: 44, region: 52, server: 44 } as const;

function tierIcon(tier: string): { name: IconName; tone: string } {
  if (tier === 'Premium') return { name: 'award', tone: 'amber' };
  if (tier === 'Free') return { name: 'zap', tone: 'grey' };
  return { name: 'shield', tone: 'plain' };
}

function Row({
  row,
  pings,
  selectedId,
  onPick,
}: {
  row: ListRow;
  pings: PingResults;
  selectedId: number | null;
  onPick: (server: Server) => void;
}) {
  const { t } = useTranslation();
  const toggle = useExpansionStore((s) => s.toggle);
  if (row.kind === 'tier') {
    const icon = tierIcon(row.tier);
    return (
      <div className={`tier-chip tone-${icon.tone}`} role="heading" aria-level={2}>
        <Icon name={icon.name} size={14} />
        {row.tier.toUpperCase()}
      </div>
    );
  }
  if (row.kind === 'region') {
    const holdsSelected = row.servers.some((s) => s.id === selectedId);
    const count = row.servers.length;
    return (
      <button
        type="button"
        className={`region-header${holdsSelected ? ' holds-selected' : ''}`}
        aria-expanded={row.expanded}
        onClick={() => toggle(regionKey(row.tier, row.region))}
      >
        <span className="flag">{flagOf(row.servers[0]?.region_code) ?? ANTARCTICA}</span>
        <span className="region-name">
          <span className="one-line" dir="auto">
            {row.region}
          </span>
          {holdsSelected && <Icon name="check" size={14} />}
        </span>
        <span className="region-count">
          {count} {count === 1 ? t('servers.server') : t('servers.servers_plural')}
        </span>
        <Icon name={row.expanded ? 'chevron-down' : 'chevron-right'} />
      </button>
    );
  }
  return <ServerRow server={row.server} ping={pings.get(row.server.id)} selected={row.server.id === selectedId} onPick={onPick} />;
}

function QuickPick({ server, ping, onPick }: { server: Server; ping: number | null | undefined; onPick: (s: Server) => void }) {
  return (
    <button type="button" className="quick-pick" onMouseDown={(e) => e.preventDefault()} onClick={() => onPick(server)}>
      <span className="flag">{flagOf(server.region_code) ?? ANTARCTICA}</span>
      <span className="quick-pick-region one-line" dir="auto">
        {server.region}
      </span>
      <span className="server-name one-line" dir="auto">
        {server.name}
      </span>
      <PingLabel ms={ping} />
    </button>
  );
}

export function ServerListScreen({ expandRegion }: { expandRegion?: string }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const servers = useQuery(serversQuery);
  const selected = useSelectedServerStore((s) => s.selected);
  const select = useSelectedServerStore((s) => s.select);
  const expanded = useExpansionStore((s) => s.expanded);
  const expandAuto = useExpansionStore((s) => s.expandAuto);
  const [query, setQuery] = useState('');
  const [searchFocused, setSearchFocused] = useState(false);
  const scroller = useRef<HTMLDivElement>(null);

  const groups = servers.data;
  const flat = useMemo(() => flattenServers(groups), [groups]);
  const priority = useMemo(() => (groups ? listPingPriority(groups, expanded, selected?.id ?? null) : []), [groups, expanded, selected]);
  const pings = usePingScheduler(flat, priority);

  // The home screen's card opens its region; otherwise the selected
  // server's region opens whenever the selection changes.
  useEffect(() => {
    if (!groups) return;
    if (expandRegion) expandAuto(regionKey(tierOfRegion(groups, expandRegion), expandRegion));
  }, [groups, expandRegion, expandAuto]);
  useEffect(() => {
    if (!groups || !selected || expandRegion) return;
    expandAuto(regionKey(selected.tier ?? tierOfRegion(groups, selected.region), selected.region));
  }, [groups, selected, expandRegion, expandAuto]);

  const shown = useMemo(() => (groups ? searchGroups(groups, query) : {}), [groups, query]);
  const rows = useMemo(() => listRows(shown, expanded), [shown, expanded]);
  const virtual = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: (i) => ROW_HEIGHT[rows[i].kind],
    overscan: 8,
    getItemKey: (i) => rows[i].key,
  });

  const pick = (server: Server) => {
    select(server);
    void navigate({ to: '/', replace: true });
    void connectToServer(server);
  };

  const quick = searchFocused && query === '';
  const current = selected && flat.find((s) => s.id === selected.id && isConnectable(s));
  const fastest = quick ? pickFastest(groups, pings.results, selected?.id ?? null) : [];

  let body;
  if (servers.isPending) {
    body = <div className="spinner" role="progressbar" aria-label={t('servers.loading')} />;
  } else if (servers.isError) {
    body = (
      <div className="list-message">
        <p>{t('servers.error_loading')}</p>
        <button type="button" onClick={() => void servers.refetch()}>
          {t('common.retry')}
        </button>
      </div>
    );
  } else if (quick) {
    body = (
      <div className="quick-picks">
        {current && (
          <section>
            <h2>{t('servers.quick_current')}</h2>
            <QuickPick server={current} ping={pings.results.get(current.id)} onPick={pick} />
          </section>
        )}
        {fastest.length > 0 && (
          <section>
            <h2>{t('servers.quick_fastest')}</h2>
            {fastest.map((s) => (
              <QuickPick key={s.id} server={s} ping={pings.results.get(s.id)} onPick={pick} />
            ))}
          </section>
        )}
      </div>
    );
  } else if (rows.length === 0) {
    body = (
      <div className="list-message">
        <p>{t('servers.no_results', { query: query.trim() })}</p>
        {query !== '' && (
          <button type="button" onClick={() => setQuery('')}>
            {t('servers.clear_search')}
          </button>
        )}
      </div>
    );
  } else {
    body = (
      <div className="server-list-rows" style={{ height: virtual.getTotalSize() }}>
        {virtual.getVirtualItems().map((item) => (
          <div
            key={item.key}
            className="virtual-row"
            data-index={item.index}
            ref={virtual.measureElement}
            style={{ transform: `translateY(${item.start}px)` }}
          >
            <Row row={rows[item.index]} pings={pings.results} selectedId={selected?.id ?? null} onPick={pick} />
          </div>
        ))}
      </div>
    );
  }

  return (
    <main className="screen server-list">
      <header className="server-list-header">
        <h1>{t('servers.title')}</h1>
        <button
          type="button"
          className="check-ping"
          disabled={pings.sweeping}
          aria-busy={pings.sweeping}
          onClick={() => {
            // The desktop has no pull gesture; this button does its work.
            pings.refresh();
            void servers.refetch();
          }}
        >
          <Icon name="refresh-cw" size={16} />
          {t('servers.check_ping')}
        </button>
      </header>
      <div className="search">
        <Icon name="search" size={16} />
        <input
          type="search"
          value={query}
          placeholder={t('servers.search_placeholder')}
          aria-label={t('servers.search_placeholder')}
          onChange={(e) => setQuery(e.target.value)}
          onFocus={() => setSearchFocused(true)}
          onBlur={() => setSearchFocused(false)}
        />
        {query !== '' && (
          <button type="button" className="clear" aria-label={t('servers.clear_search')} onClick={() => setQuery('')}>
            <Icon name="x" size={16} />
          </button>
        )}
      </div>
      <div className="server-list-scroll" ref={scroller}>
        {body}
      </div>
    </main>
  );
}

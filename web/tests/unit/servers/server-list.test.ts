import { describe, expect, it } from 'vitest';

import { flagOf, pingTone, type ServerGroups, toServerGroups } from '../../../src/servers/server';
import { listPingPriority, listRows, orderedTiers, regionKey, searchGroups, tierOfRegion } from '../../../src/servers/server-list-model';
import { formatRemaining } from '../../../src/vpn/session-countdown';

const s = (id: number, name: string, region: string) => ({ id, name, region, region_code: 'SG', is_connectable: true });
const GROUPS: ServerGroups = {
  Free: { Singapore: [s(1, 'SG Free 1', 'Singapore')], Japan: [s(2, 'Tokyo', 'Japan')] },
  Premium: { Japan: [s(3, 'Osaka', 'Japan'), s(4, 'Tokyo Pro', 'Japan')] },
  Gaming: { Korea: [s(5, 'Seoul', 'Korea')] },
  Empty: {},
};

describe('server list', () => {
  it('orders the tiers alphabetically with Free last, leaving out empty ones', () => {
    expect(orderedTiers(GROUPS)).toEqual(['Gaming', 'Premium', 'Free']);
  });

  it.each([
    ['tokyo', { Free: { Japan: ['Tokyo'] }, Premium: { Japan: ['Tokyo Pro'] } }],
    // A query that matches only a region name keeps the whole region.
    ['JAPAN', { Free: { Japan: ['Tokyo'] }, Premium: { Japan: ['Osaka', 'Tokyo Pro'] } }],
    ['  ', null],
    ['nowhere', {}],
  ])('searches %j', (query, expected) => {
    const found = searchGroups(GROUPS, query);
    if (expected === null) return expect(found).toBe(GROUPS);
    const names = Object.fromEntries(
      Object.entries(found).map(([tier, regions]) => [tier, Object.fromEntries(Object.entries(regions).map(([r, list]) => [r, list.map((x) => x.name)]))]),
    );
    expect(names).toEqual(expected);
  });

  it('lists the servers of open regions only and pings the selected, then the open ones', () => {
    const open = new Set([regionKey('Premium', 'Japan')]);
    expect(listRows(GROUPS, open).map((r) => r.key)).toEqual([
      't:Gaming',
      'r:Gaming:Korea',
      't:Premium',
      'r:Premium:Japan',
      's:Premium:Japan:3',
      's:Premium:Japan:4',
      't:Free',
      'r:Free:Singapore',
      'r:Free:Japan',
    ]);
    expect(listPingPriority(GROUPS, open, 1)).toEqual([1, 3, 4]);
    expect(tierOfRegion(GROUPS, 'Japan')).toBe('Premium');
    expect(tierOfRegion(GROUPS, 'Mars')).toBe('Free');
  });

  const listed = { id: 6, name: 'Nagoya', region: 'Japan' };
  it.each([
    [{ ...listed, name: { en: 'Nagoya' } }],
    [{ ...listed, name: undefined }],
    [{ ...listed, region: 81 }],
    [{ ...listed, id: '6' }],
    [{ ...listed, region_code: { code: 'JP' } }],
    [{ ...listed, tier: ['Free'] }],
    [{ ...listed, is_connectable: 'true' }],
    [{ ...listed, ping_ip_address: 2130706433 }],
    ['Nagoya'],
  ])('leaves out the server %j alone, keeping the ones beside it', (bad) => {
    // Absent and null optional fields are fine.
    const sparse = { ...listed, id: 7, region_code: null, tier: null, is_connectable: null, ping_ip_address: null };
    const groups = toServerGroups({ Free: { Japan: [s(1, 'Tokyo', 'Japan'), bad, listed, sparse] }, Premium: { Japan: [bad] } });
    expect(groups).toEqual({ Free: { Japan: [s(1, 'Tokyo', 'Japan'), listed, sparse] }, Premium: { Japan: [] } });
  });

  it.each([
    [149, 'good'],
    [150, 'fair'],
    [249, 'fair'],
    [250, 'poor'],
    [null, 'none'],
  ])('colours a ping of %s ms %s', (ms, tone) => {
    expect(pingTone(ms)).toBe(tone);
  });

  it('draws flags and remaining times', () => {
    expect(flagOf('jp')).toBe('\u{1F1EF}\u{1F1F5}');
    expect(flagOf('')).toBeNull();
    expect(formatRemaining(59)).toBe('00:00:59');
    expect(formatRemaining(90_061)).toBe('1d 01:01:01');
  });
});

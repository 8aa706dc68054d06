import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { chooseInitialServer } from '../../../src/home/initial-server';
import { resetPingCacheForTests } from '../../../src/servers/ping-cache';
import { SELECTED_SERVER_KEY } from '../../../src/servers/selected-server';
import type { ServerGroups } from '../../../src/servers/server';
import { unreadBadge } from '../../../src/shell/account-queries';
import { listenToTrayToggle, setTrayToggleHandler } from '../../../src/shell/tray-toggle';
import { daysRemaining } from '../../../src/shell/user-store';
import { openStorage, setItemJson } from '../../../src/storage/storage';
import { useAutoModeStore } from '../../../src/vpn/vpn-store';
import { TEST_IDENTITY } from '../../support/contract';
import type { FakeDesktop } from '../../support/fake-desktop';
import { settle } from '../api/api-page';
import { desktopPage } from '../helpers';

const s = (id: number, region_code: string, is_connectable = true) => ({
  id,
  name: `S${id}`,
  region: region_code,
  region_code,
  is_connectable,
  ping_ip_address: `127.0.0.${id}`,
});
const GROUPS: ServerGroups = { Free: { JP: [s(1, 'JP', false), s(2, 'JP'), s(3, 'JP')], SG: [s(4, 'SG')] } };

let desk: FakeDesktop;
beforeEach(() => {
  vi.useFakeTimers();
  desk = desktopPage(TEST_IDENTITY);
  openStorage();
  resetPingCacheForTests();
  useAutoModeStore.setState({ isAutoMode: false });
  desk.setHandler('vpn_ping', (args) => ({ '127.0.0.2': 90, '127.0.0.3': 40, '127.0.0.4': 10 })[String(args.host)] ?? null);
});
afterEach(() => vi.useRealTimers());

const run = <T,>(promise: Promise<T>) => settle(promise, 5);

describe('home', () => {
  it.each([
    ['the stored server while connectable', { id: 2, region_code: 'JP' }, false, 2],
    ['the best of its country when it is not', { id: 1, region_code: 'JP' }, false, 3],
    ['the best of all without one', null, false, 4],
    ['the best of all in auto mode', { id: 2, region_code: 'JP' }, true, 4],
  ])('chooses %s', async (_name, stored, auto, expected) => {
    if (stored) setItemJson(SELECTED_SERVER_KEY, stored);
    useAutoModeStore.setState({ isAutoMode: auto });
    expect((await run(chooseInitialServer(GROUPS)))?.id).toBe(expected);
  });

  it.each([
    [0, null],
    [99, '99'],
    [100, '99+'],
    [150, '99+'],
  ])('shows %i unread as %s', (count, badge) => {
    expect(unreadBadge(count)).toBe(badge);
  });

  it('counts the days of a plan up to its end, 0 without one', () => {
    const now = Date.UTC(2026, 0, 1);
    expect(daysRemaining({ expires_at: new Date(now + 1.2 * 86_400_000).toISOString() }, now)).toBe(2);
    expect(daysRemaining({ expires_at: new Date(now - 5).toISOString() }, now)).toBe(0);
    expect(daysRemaining(null, now)).toBe(0);
  });

  it("presses the signed-in layout's button on the tray's toggle, else shows the window", async () => {
    const stop = listenToTrayToggle();
    await vi.advanceTimersByTimeAsync(5);
    desk.emit('tray://toggle-vpn');
    await vi.advanceTimersByTimeAsync(5);
    expect(desk.callsOf('window_show')).toHaveLength(1);
    const press = vi.fn();
    const unset = setTrayToggleHandler(press);
    desk.emit('tray://toggle-vpn');
    // The update check comes first, here with no API session to ask.
    await vi.advanceTimersByTimeAsync(5);
    expect(press).toHaveBeenCalledTimes(1);
    unset();
    desk.emit('tray://toggle-vpn');
    await vi.advanceTimersByTimeAsync(5);
    expect(desk.callsOf('window_show')).toHaveLength(2);
    stop();
  });
});

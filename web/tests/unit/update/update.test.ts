import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { listenToTrayToggle, setTrayToggleHandler } from '../../../src/shell/tray-toggle';
import { getStringItem, openStorage, setStringItem } from '../../../src/storage/storage';
import { installArguments, installUpdate } from '../../../src/update/install-update';
import {
  DISMISSED_UPDATE_VERSION_KEY,
  MIN_REQUIRED_VERSION_KEY,
  postponeUpdate,
  runUpdateCheck,
} from '../../../src/update/update-check';
import { NO_UPDATE, setUpdateState, updateState } from '../../../src/update/update-state';
import { startUpdateChecks } from '../../../src/update/update-triggers';
import { compareVersions, isInstallableVersion } from '../../../src/update/version-order';
import { useVpnStore } from '../../../src/vpn/vpn-store';
import { TEST_IDENTITY } from '../../support/contract';
import { readyPage, settle, shown } from '../api/api-page';
import { desktopPage } from '../helpers';

const DOWNLOAD = 'https://downloads.example.test/zolve_1.7.0_amd64.deb';

describe('version order', () => {
  it.each([
    ['1.6', '1.6.0', 0],
    ['1.10', '1.9', 1],
    ['v1.7.0', '1.7.0', 0],
    ['', '0', 0],
    ['1.6.0', '1.6.1', -1],
    // Every character but digits and dots is dropped.
    ['1.6.1-beta2', '1.6.12', 0],
  ])('%j against %j is %i', (a, b, order) => {
    expect(compareVersions(a, b)).toBe(order);
    expect(compareVersions(b, a)).toBe(-order || 0);
  });

  it.each([
    ['1.7.0', true],
    ['v1.7.0', true],
    [' 1.7.0-rc.1+build.5 ', true],
    ['1.7', false],
    ['01.7.0', false],
    ['1.7.0.1', false],
    ['', false],
  ])('the desktop program reads %j as a version: %s', (version, installable) => {
    expect(isInstallableVersion(version)).toBe(installable);
  });
});

describe('update check', () => {
  beforeEach(() => setUpdateState(NO_UPDATE));
  afterEach(() => vi.useRealTimers());

  it('makes no check without the desktop identity version, and keeps the state', async () => {
    const { appVersion: _none, ...identity } = TEST_IDENTITY;
    const desk = desktopPage(identity);
    openStorage();
    setStringItem(MIN_REQUIRED_VERSION_KEY, '9.0.0');
    const soft = { kind: 'soft', notes: '', version: '1.7.0', url: DOWNLOAD } as const;
    setUpdateState(soft);
    expect(await runUpdateCheck()).toEqual(soft);
    expect(desk.calls).toEqual([]);
  });

  it('falls back to a stored minimum above the current version without an API session: hard, no notes, Install with {}', async () => {
    const desk = desktopPage(TEST_IDENTITY);
    openStorage();
    setStringItem(MIN_REQUIRED_VERSION_KEY, '1.7.0');
    const state = await runUpdateCheck();
    expect(state).toEqual({ kind: 'hard', notes: '' });
    expect(desk.callsOf('http_request')).toEqual([]);
    expect(await installUpdate(state)).toBe(true);
    expect(desk.callsOf('update_install').map((c) => c.args)).toEqual([{}]);
  });

  it('falls back quietly when the request fails, and changes nothing without a stored minimum', async () => {
    const { api } = await readyPage();
    api.failNext('/versions/linux', { kind: 'status', status: 503 });
    expect(await settle(runUpdateCheck())).toEqual(NO_UPDATE);
    setStringItem(MIN_REQUIRED_VERSION_KEY, '2.0');
    api.failNext('/versions/linux', { kind: 'transport' });
    expect(await settle(runUpdateCheck())).toEqual({ kind: 'hard', notes: '' });
    expect(shown()).toMatchObject({ dialog: null, errorDialog: null, toasts: [] });
  });

  it('keeps the minimum of an answer, and removes it when an answer has none', async () => {
    const { api } = await readyPage();
    api.versions.minimum_required_version = '1.7.0';
    api.versions.version = '1.7.0';
    api.versions.direct_download_url = DOWNLOAD;
    api.versions.release_notes = 'Faster connects.';
    const hard = { kind: 'hard', notes: 'Faster connects.', minimum: '1.7.0', version: '1.7.0', url: DOWNLOAD } as const;
    expect(await settle(runUpdateCheck())).toEqual(hard);
    expect(getStringItem(MIN_REQUIRED_VERSION_KEY)).toBe('1.7.0');
    expect(installArguments(hard)).toEqual({ url: DOWNLOAD, version: '1.7.0' });
    api.versions.minimum_required_version = undefined;
    expect((await settle(runUpdateCheck())).kind).toBe('soft');
    expect(getStringItem(MIN_REQUIRED_VERSION_KEY)).toBeNull();
  });

  it.each([
    ['1.7.0', '1.7.0', 'none'],
    ['1.7.0', '1.7.1', 'soft'],
    [null, '1.6.1', 'none'],
    [null, '1.6', 'none'],
    [null, '1.6.2', 'soft'],
  ])('with %j postponed and %j the latest, the state is %s', async (dismissed, latest, kind) => {
    const { api } = await readyPage();
    if (dismissed) setStringItem(DISMISSED_UPDATE_VERSION_KEY, dismissed);
    api.versions.version = latest;
    expect((await settle(runUpdateCheck())).kind).toBe(kind);
  });

  it('postpones the soft update on screen under its version', async () => {
    const { api } = await readyPage();
    api.versions.version = '1.7.0';
    await settle(runUpdateCheck());
    postponeUpdate();
    expect(updateState()).toEqual(NO_UPDATE);
    expect(getStringItem(DISMISSED_UPDATE_VERSION_KEY)).toBe('1.7.0');
    expect((await settle(runUpdateCheck())).kind).toBe('none');
  });

  it.each([
    ['1.7', {}],
    ['1.7.0', { url: DOWNLOAD, version: '1.7.0' }],
    ['v1.7.0', { url: DOWNLOAD, version: 'v1.7.0' }],
  ])('installs an offered %j with %j', async (version, args) => {
    const { desk, api } = await readyPage();
    api.versions.version = version;
    api.versions.direct_download_url = DOWNLOAD;
    await settle(installUpdate(await settle(runUpdateCheck())));
    expect(desk.callsOf('update_install').map((c) => c.args)).toEqual([args]);
  });

  it('toasts a failed install and lets it be tried again', async () => {
    const { desk } = await readyPage();
    desk.failNext('update_install', 'update refused: download failed');
    expect(await settle(installUpdate({ kind: 'hard', notes: '' }))).toBe(false);
    expect(shown().toasts.map((t) => t.title)).toEqual([{ key: 'desktop_update.install_failed' }]);
    expect(await settle(installUpdate({ kind: 'hard', notes: '' }))).toBe(true);
  });
});

describe('when checks run', () => {
  afterEach(() => vi.useRealTimers());

  const checks = (page: Awaited<ReturnType<typeof readyPage>>) => page.httpCalls().filter((r) => r.url.endsWith('/versions/linux')).length;

  it('checks at start, when shown again and when the API session changes', async () => {
    const page = await readyPage();
    const stop = startUpdateChecks();
    await vi.advanceTimersByTimeAsync(50);
    expect(checks(page)).toBe(1);
    Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
    setStringItem('api_base_url', 'https://api-2.zolve.example.test');
    await vi.advanceTimersByTimeAsync(50);
    expect(checks(page)).toBe(3);
    stop();
    window.dispatchEvent(new Event('focus'));
    await vi.advanceTimersByTimeAsync(50);
    expect(checks(page)).toBe(3);
  });

  it.each([
    ['focus at 5 s and 11 s after the start', [5_000, 11_000]],
    ['two focuses 5 s apart', [20_000, 25_000]],
  ])('%s: one focus check', async (_name, focusAt) => {
    const page = await readyPage();
    const started = Date.now();
    const stop = startUpdateChecks();
    for (const at of focusAt) {
      await vi.advanceTimersByTimeAsync(at - (Date.now() - started));
      window.dispatchEvent(new Event('focus'));
    }
    await vi.advanceTimersByTimeAsync(50);
    expect(checks(page)).toBe(2);
    stop();
  });
});

describe('tray toggle', () => {
  afterEach(() => {
    useVpnStore.setState({ vpnStatus: 'Disconnected', isConnecting: false });
    vi.useRealTimers();
  });

  it('with a required update only shows the window; connected, it presses without asking', async () => {
    const { desk, api } = await readyPage();
    api.versions.minimum_required_version = '1.7.0';
    const stop = listenToTrayToggle();
    const press = vi.fn();
    const unset = setTrayToggleHandler(press);
    await vi.advanceTimersByTimeAsync(5);
    desk.emit('tray://toggle-vpn');
    await vi.advanceTimersByTimeAsync(50);
    expect(press).not.toHaveBeenCalled();
    expect(desk.callsOf('window_show')).toHaveLength(1);
    expect(updateState().kind).toBe('hard');

    useVpnStore.setState({ vpnStatus: 'Connected' });
    const asked = desk.callsOf('http_request').length;
    desk.emit('tray://toggle-vpn');
    await vi.advanceTimersByTimeAsync(50);
    expect(press).toHaveBeenCalledOnce();
    expect(desk.callsOf('http_request')).toHaveLength(asked);
    unset();
    stop();
  });
});

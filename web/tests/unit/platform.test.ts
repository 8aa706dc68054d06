import { beforeEach, describe, expect, it, vi } from 'vitest';

import { DEVICE_INFO_KEY, getDeviceInfo, isInvalidIdentifier } from '../../src/platform/device-info';
import {
  currentDetails,
  deviceModelName,
  getAppVersion,
  getDesktopBootstrap,
  getHwid,
  MISSING_HWID_MESSAGE,
} from '../../src/platform/desktop-bootstrap';
import { extractErrorData, getErrorCode } from '../../src/platform/errors';
import { ApiError } from '../../src/api/api-error';
import { buildSettings } from '../../src/platform/build-settings';
import { getItemJson, openStorage, setItemJson } from '../../src/storage/storage';
import { TEST_IDENTITY } from '../support/contract';
import { desktopPage, freshPage } from './helpers';

describe('identity object', () => {
  beforeEach(() => freshPage());

  it('keeps the storage key privately and removes it from the global', () => {
    desktopPage(TEST_IDENTITY);
    const kept = getDesktopBootstrap();
    expect(kept?.storageKey).toBe(TEST_IDENTITY.storageKey);
    expect(window.__ZOLVE_DESKTOP__).toBeDefined();
    expect('storageKey' in window.__ZOLVE_DESKTOP__!).toBe(false);
    expect(window.__ZOLVE_DESKTOP__?.hwid).toBe(TEST_IDENTITY.hwid);
    // Later calls still see the key; scripts reading the global do not.
    expect(getDesktopBootstrap()?.storageKey).toBe(TEST_IDENTITY.storageKey);
  });

  it.each([
    { global: 'writable', object: 'frozen', keyKept: true },
    { global: 'read-only', object: 'open', keyKept: true },
    { global: 'read-only', object: 'frozen', keyKept: false },
  ])('takes the key off a $global global holding a $object object, or drops it', ({ global, object, keyKept }) => {
    desktopPage(null);
    const identity = object === 'frozen' ? Object.freeze({ ...TEST_IDENTITY }) : { ...TEST_IDENTITY };
    Object.defineProperty(window, '__ZOLVE_DESKTOP__', { value: identity, writable: global === 'writable', configurable: true });
    const kept = getDesktopBootstrap();
    expect(kept?.hwid).toBe(TEST_IDENTITY.hwid);
    if (keyKept) {
      expect(kept?.storageKey).toBe(TEST_IDENTITY.storageKey);
      expect('storageKey' in window.__ZOLVE_DESKTOP__!).toBe(false);
    } else {
      // Still readable by any script: no longer a secret, so not used.
      expect(kept?.storageKey).toBeNull();
      expect(window.__ZOLVE_DESKTOP__?.storageKey).toBe(TEST_IDENTITY.storageKey);
    }
  });

  it('returns an object without a storage key unchanged', () => {
    const { storageKey: _k, ...withoutKey } = TEST_IDENTITY;
    desktopPage(withoutKey);
    expect(getDesktopBootstrap()).toEqual(withoutKey);
    expect(getDesktopBootstrap()).toBe(window.__ZOLVE_DESKTOP__);
  });

  it('gives null without an identity object', () => {
    expect(getDesktopBootstrap()).toBeNull();
  });

  it('applies the defaults of missing fields', () => {
    desktopPage({ hwid: 'abc' });
    expect(currentDetails()).toEqual({ model: 'Unknown / PC', osVersion: '', os: 'Windows' });
    expect(deviceModelName()).toBe('PC');
    expect(getAppVersion()).toBe(buildSettings.VERSION);
  });

  it('names the model after the last separator', () => {
    desktopPage({ hwid: 'abc', model: 'A / B / Model X', appVersion: '9.9.9' });
    expect(deviceModelName()).toBe('Model X');
    expect(getAppVersion()).toBe('9.9.9');
  });

  it('requires a hardware id on the desktop only', () => {
    desktopPage({ model: 'M / N' });
    expect(() => getHwid()).toThrow(MISSING_HWID_MESSAGE);
    desktopPage({ hwid: '' });
    expect(() => getHwid()).toThrow(MISSING_HWID_MESSAGE);
    freshPage();
    expect(getHwid()).toBe('');
  });
});

describe('device information', () => {
  it.each([
    ['0000-0000', true],
    ['----', true],
    ['9774D56D682E549C', true],
    ['Unknown', true],
    ['00a0', false],
    ['c0ffee', false],
  ])('treats %s as invalid: %s', (id, invalid) => {
    expect(isInvalidIdentifier(id)).toBe(invalid);
  });

  it('replaces a placeholder hardware id by a random one, stored and reused', async () => {
    desktopPage({ ...TEST_IDENTITY, hwid: '00000000-0000-0000' });
    openStorage();
    const first = await getDeviceInfo();
    expect(first.hwid).toMatch(/^[0-9a-f]{16}$/);
    expect(getItemJson(DEVICE_INFO_KEY)).toEqual(first);

    // A new page load reads the stored record instead of drawing again.
    desktopPage({ ...TEST_IDENTITY, hwid: '00000000-0000-0000' });
    localStorage.clear();
    openStorage();
    setItemJson(DEVICE_INFO_KEY, first);
    expect((await getDeviceInfo()).hwid).toBe(first.hwid);
  });

  it('updates changed details in place and keeps the stored hardware id', async () => {
    desktopPage({ ...TEST_IDENTITY, hwid: 'new-hwid', osVersion: '10.0.26100' });
    openStorage();
    setItemJson(DEVICE_INFO_KEY, { hwid: 'old-hwid', model: TEST_IDENTITY.model, os: 'Windows', osVersion: '10.0.19045' });
    const info = await getDeviceInfo();
    expect(info).toEqual({ hwid: 'old-hwid', model: TEST_IDENTITY.model, os: 'Windows', osVersion: '10.0.26100' });
    expect(getItemJson(DEVICE_INFO_KEY)).toEqual(info);
  });

  it('fails on the desktop without a hardware id', async () => {
    desktopPage({ model: 'M / N' });
    openStorage();
    await expect(getDeviceInfo()).rejects.toThrow(MISSING_HWID_MESSAGE);
  });
});

describe('error helpers', () => {
  it('reads codes of any object with a code', () => {
    expect(getErrorCode({ code: 'NETWORK', message: 'x' })).toBe('NETWORK');
    expect(getErrorCode(new ApiError('m', 1011))).toBe('1011');
    expect(getErrorCode('text')).toBeUndefined();
    expect(getErrorCode(null)).toBeUndefined();
  });

  it('turns errors into failure records', () => {
    expect(extractErrorData(new ApiError('Denied', 1009, { email: ['bad'] }))).toEqual({
      success: false,
      code: 1009,
      message: 'Denied',
      errors: { email: ['bad'] },
    });
    expect(extractErrorData(new Error('boom'))).toEqual({ success: false, code: 0, message: 'boom' });
    expect(extractErrorData('command vpn_start failed')).toEqual({
      success: false,
      code: 0,
      message: 'command vpn_start failed',
    });
    expect(extractErrorData({})).toEqual({ success: false, code: 0, message: 'Unknown error' });
  });
});

describe('platform flags', () => {
  it('tell the desktop by the page-runtime object', async () => {
    freshPage();
    vi.resetModules();
    expect((await import('../../src/platform/flags')).isDesktop).toBe(false);
    desktopPage(null);
    vi.resetModules();
    const flags = await import('../../src/platform/flags');
    expect([flags.isDesktop, flags.isWideLayout, flags.isWeb, flags.isTV, flags.stackAnimation()]).toEqual([
      true,
      true,
      true,
      false,
      'none',
    ]);
  });
});

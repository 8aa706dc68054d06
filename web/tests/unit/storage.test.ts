import { createDecipheriv } from 'node:crypto';
import { beforeEach, describe, expect, it } from 'vitest';

import { BAD_STORAGE_KEY_MESSAGE, EncryptedStore, parseStorageKey } from '../../src/storage/encrypted-store';
import { KeyValueStore, memoryBacking } from '../../src/storage/key-value-store';
import { normalizeHttpUrl } from '../../src/storage/normalize-url';
import {
  getApiBaseUrl,
  getItemJson,
  getSessionKey,
  getSessionKeyVersion,
  getStringItem,
  getToken,
  onApiSessionChange,
  openStorage,
  persistNotificationTap,
  setApiBaseUrl,
  setItemJson,
  setSessionKey,
  setStringItem,
  setToken,
  storage,
  takePendingRemoteConfig,
  takePendingRoute,
} from '../../src/storage/storage';
import { TEST_IDENTITY, TEST_STORAGE_KEY } from '../support/contract';
import { desktopPage, freshPage, localStorageItems } from './helpers';

const ENCRYPTED = /^v1:[snbu]:[A-Za-z0-9+/]+={0,2}$/;

describe('encrypted store', () => {
  beforeEach(() => {
    desktopPage(TEST_IDENTITY);
    openStorage();
  });

  it('leaves nothing readable in local storage', () => {
    setToken('secret-bearer-token');
    setSessionKey('c2Vzc2lvbi1rZXk=');
    storage().set('IS_FIRST_TIME', false);
    storage().set('count', 42);
    storage().set('blob', new Uint8Array([1, 2, 3]));
    const items = localStorageItems();
    expect(Object.keys(items).sort()).toEqual(
      ['blob', 'count', 'IS_FIRST_TIME', 'session_key', 'token'].map((k) => `zolve.secure\\${k}`).sort(),
    );
    for (const value of Object.values(items)) expect(value).toMatch(ENCRYPTED);
    expect(JSON.stringify(items)).not.toContain('secret-bearer-token');
    expect(items['zolve.secure\\IS_FIRST_TIME']).toMatch(/^v1:b:/);
    expect(items['zolve.secure\\count']).toMatch(/^v1:n:/);
    expect(items['zolve.secure\\blob']).toMatch(/^v1:u:/);
    expect(getToken()).toBe('secret-bearer-token');
    expect(storage().getBoolean('IS_FIRST_TIME')).toBe(false);
    expect(storage().getNumber('count')).toBe(42);
    expect(storage().getBuffer('blob')).toEqual(new Uint8Array([1, 2, 3]));
  });

  it('writes a fresh nonce every time', () => {
    setToken('same');
    const first = localStorage.getItem('zolve.secure\\token');
    setToken('same');
    expect(localStorage.getItem('zolve.secure\\token')).not.toBe(first);
  });

  it('reads tampered, moved, mistyped or foreign values as absent', () => {
    setToken('value');
    const sealed = localStorage.getItem('zolve.secure\\token')!;
    const cases: Array<[string, string]> = [
      ['moved to another key', sealed],
      ['one character changed', sealed.slice(0, 10) + (sealed[10] === 'A' ? 'B' : 'A') + sealed.slice(11)],
      ['another version', sealed.replace(/^v1:/, 'v2:')],
      ['bad base64', 'v1:s:@@@@'],
      ['empty payload', 'v1:s:'],
      ['plain text', 'value'],
    ];
    for (const [name, text] of cases) {
      localStorage.setItem('zolve.secure\\other', text);
      expect(storage().getString('other'), name).toBeUndefined();
    }
    expect(storage().getNumber('token')).toBeUndefined();
    expect(storage().getBoolean('token')).toBeUndefined();
  });

  it('migrates the plain store once and empties it', () => {
    desktopPage(TEST_IDENTITY);
    localStorage.setItem('zolve.plain\\token', 'old-token');
    localStorage.setItem('zolve.plain\\IS_FIRST_TIME', 'false');
    localStorage.setItem('zolve.plain\\vpn_connected_at_ms', '1700000000000');
    openStorage();
    expect(Object.keys(localStorageItems()).every((name) => name.startsWith('zolve.secure\\'))).toBe(true);
    expect(getToken()).toBe('old-token');
    expect(storage().getBoolean('IS_FIRST_TIME')).toBe(false);
    expect(getStringItem('vpn_connected_at_ms')).toBe('1700000000000');
    expect(localStorage.getItem('zolve.secure\\IS_FIRST_TIME')).toMatch(/^v1:b:/);
  });

  it('refuses bulk import and bad keys', () => {
    const store = new EncryptedStore(new KeyValueStore('zolve.secure', memoryBacking()), TEST_STORAGE_KEY);
    expect(() => store.importAllFrom(store)).toThrow('importAllFrom is not supported on the encrypted web store.');
    expect(() => parseStorageKey(TEST_STORAGE_KEY.slice(1))).toThrow(BAD_STORAGE_KEY_MESSAGE);
    expect(() => parseStorageKey('z'.repeat(64))).toThrow(BAD_STORAGE_KEY_MESSAGE);
    expect(parseStorageKey(TEST_STORAGE_KEY.toUpperCase())).toEqual(parseStorageKey(TEST_STORAGE_KEY));
    expect(() => store.set('a\\b', 'x')).toThrow(/backslash/);
    expect(() => store.set('', 'x')).toThrow(/not empty/);
  });
});

// Values sealed once with Node's own AES-256-GCM under the test key: what
// earlier builds wrote must keep opening, byte for byte.
const FROZEN: Array<[key: string, sealed: string, read: (key: string) => unknown, value: unknown]> = [
  ['token', 'v1:s:AAECAwQFBgcICQoLdH3URCU74FdzpULNXI1CVH7uUPnlWfTpZ73p5Q==', (k) => storage().getString(k), 'bearer-\u1e9e-1'],
  ['IS_FIRST_TIME', 'v1:b:CwoJCAcGBQQDAgEAi50yLHQK1/ULA8sIxx+BRl9WQzy7', (k) => storage().getBoolean(k), false],
  ['count', 'v1:n:oaKjpKWmp6ipqqusI8ERC+pCwiRW2IZZrVlHWfJT', (k) => storage().getNumber(k), 42],
  ['blob', 'v1:u:////////////////9EyVBiAhQMjphOXGNl2R3l9lnMA=', (k) => storage().getBuffer(k), new Uint8Array([1, 2, 3, 255])],
];

describe('encrypted value format', () => {
  beforeEach(() => {
    desktopPage(TEST_IDENTITY);
    openStorage();
  });

  it.each(FROZEN)('reads %s sealed by another implementation', (key, sealed, read, value) => {
    localStorage.setItem(`zolve.secure\\${key}`, sealed);
    expect(read(key)).toEqual(value);
  });

  it('writes values that another implementation opens with the type and key as additional data', () => {
    const cases: Array<[string, string | number | boolean | Uint8Array, string, Buffer]> = [
      ['token', 'bearer-\u1e9e-1', 's', Buffer.from('bearer-\u1e9e-1', 'utf8')],
      ['IS_FIRST_TIME', true, 'b', Buffer.from('true')],
      ['count', 1700000000000, 'n', Buffer.from('1700000000000')],
      ['blob', new Uint8Array([0, 255]), 'u', Buffer.from([0, 255])],
    ];
    for (const [key, value, type, plaintext] of cases) {
      storage().set(key, value);
      const [version, letter, payload] = localStorage.getItem(`zolve.secure\\${key}`)!.split(':');
      expect([version, letter], key).toEqual(['v1', type]);
      const bytes = Buffer.from(payload, 'base64');
      expect(bytes.toString('base64'), key).toBe(payload);
      const decipher = createDecipheriv('aes-256-gcm', Buffer.from(TEST_STORAGE_KEY, 'hex'), bytes.subarray(0, 12));
      decipher.setAAD(Buffer.from(`${type}:${key}`, 'utf8'));
      decipher.setAuthTag(bytes.subarray(bytes.length - 16));
      const opened = Buffer.concat([decipher.update(bytes.subarray(12, bytes.length - 16)), decipher.final()]);
      expect(opened.equals(plaintext), key).toBe(true);
    }
  });
});

describe('without a usable storage key', () => {
  it.each([
    ['no storage key', (({ storageKey: _k, ...rest }) => rest)(TEST_IDENTITY)],
    ['a key of 63 characters', { ...TEST_IDENTITY, storageKey: TEST_STORAGE_KEY.slice(1) }],
  ])('%s: the plain store, with the secrets only in memory', (_name, identity) => {
    desktopPage(identity);
    localStorage.setItem('zolve.plain\\session_key', 'left-by-an-old-build');
    openStorage();
    expect(getSessionKey()).toBe('left-by-an-old-build');
    setToken('bearer');
    setSessionKey('key');
    setStringItem('local', 'mm');
    const items = localStorageItems();
    expect(items).toEqual({ 'zolve.plain\\local': 'mm' });
    expect(getToken()).toBe('bearer');
    expect(getSessionKey()).toBe('key');
  });

  it('keeps entries in memory when local storage is unusable', () => {
    freshPage();
    const original = Object.getOwnPropertyDescriptor(window, 'localStorage')!;
    Object.defineProperty(window, 'localStorage', {
      configurable: true,
      get() {
        throw new Error('denied');
      },
    });
    try {
      openStorage();
      setStringItem('local', 'mm');
      expect(getStringItem('local')).toBe('mm');
    } finally {
      Object.defineProperty(window, 'localStorage', original);
    }
  });
});

describe('functions over the store', () => {
  beforeEach(() => {
    desktopPage(TEST_IDENTITY);
    openStorage();
  });

  it('parse JSON and drop unreadable values', () => {
    setItemJson('selected_server', { id: 3, region: 'Japan' });
    expect(getItemJson('selected_server')).toEqual({ id: 3, region: 'Japan' });
    for (const falsy of ['0', 'false', 'null', '""']) {
      setStringItem('k', falsy);
      expect(getItemJson('k')).toBeNull();
    }
    setStringItem('broken', '{not json');
    expect(getItemJson('broken')).toBeNull();
    expect(storage().contains('broken')).toBe(false);
    expect(getItemJson('missing')).toBeNull();
  });

  it('count session-key writes and report API session changes', () => {
    const changes: number[] = [];
    const stop = onApiSessionChange(() => changes.push(getSessionKeyVersion()));
    expect(getSessionKeyVersion()).toBe(0);
    setSessionKey('a');
    setSessionKey('b');
    setApiBaseUrl('api.example.test');
    setStringItem('token', 'unrelated');
    stop();
    setSessionKey('c');
    expect(changes).toEqual([1, 2, 2]);
    expect(getSessionKeyVersion()).toBe(3);
  });

  it('store the API base URL normalised and remove it when it does not normalise', () => {
    setApiBaseUrl('  api.example.test/  ');
    expect(getApiBaseUrl()).toBe('https://api.example.test');
    setApiBaseUrl('https://exa mple.test');
    expect(getApiBaseUrl()).toBeNull();
    expect(storage().contains('api_base_url')).toBe(false);
  });

  it('take pending values once', () => {
    persistNotificationTap({ remote_config: '{"domain":"a.test"}' });
    expect(takePendingRoute()).toBe('/notifications');
    expect(takePendingRemoteConfig()).toBe('{"domain":"a.test"}');
    expect(takePendingRoute()).toBeNull();
    expect(takePendingRemoteConfig()).toBeNull();
  });
});

describe('normalizeHttpUrl', () => {
  it.each([
    ['  api.example.test/ ', 'https://api.example.test'],
    ['HTTP://Api.Example.test/v1/', 'http://api.example.test/v1'],
    ['https://api.example.test:8443/path?q=1', 'https://api.example.test:8443/path?q=1'],
    ['', null],
    ['   ', null],
    ['https://exa mple.test', null],
    ['https://', null],
  ])('%j gives %j', (text, expected) => {
    expect(normalizeHttpUrl(text)).toBe(expected);
  });
});

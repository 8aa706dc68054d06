import { getDesktopBootstrap } from '../platform/desktop-bootstrap';
import { log } from '../platform/diagnostics';
import { EncryptedStore, migratePlainStore, SECURE_STORE_ID } from './encrypted-store';
import { type Backing, defaultBacking, KeyValueStore, type Store } from './key-value-store';
import { normalizeHttpUrl } from './normalize-url';
import { SecretsInMemoryStore } from './secrets-in-memory';

// The id of the plain store, which on the desktop only holds what older
// builds wrote before the storage key existed.
export const PLAIN_STORE_ID = 'zolve.plain';

let current: Store | null = null;
let sessionKeyVersion = 0;

// Builds `storage` for this page: the encrypted store when the desktop
// program handed over a valid storage key, else the plain store with the
// secrets kept in memory.
export function openStorage(backing: Backing = defaultBacking()): Store {
  const plain = new KeyValueStore(PLAIN_STORE_ID, backing);
  const storageKey = getDesktopBootstrap()?.storageKey;
  current = null;
  if (typeof storageKey === 'string') {
    try {
      const secure = new EncryptedStore(new KeyValueStore(SECURE_STORE_ID, backing), storageKey);
      migratePlainStore(plain, secure);
      current = secure;
    } catch (error) {
      log.warn('encrypted storage unavailable; using the plain store', error);
    }
  }
  current ??= new SecretsInMemoryStore(plain);
  sessionKeyVersion = 0;
  return current;
}

export function storage(): Store {
  return current ?? openStorage();
}

export function getStringItem(key: string): string | null {
  return storage().getString(key) ?? null;
}

export function setStringItem(key: string, text: string): void {
  storage().set(key, text);
}

export function removeItem(key: string): void {
  storage().remove(key);
}

export function getItemJson<T = unknown>(key: string): T | null {
  const text = storage().getString(key);
  if (text === undefined) return null;
  try {
    const value = JSON.parse(text) as T;
    return value ? value : null;
  } catch {
    storage().remove(key);
    return null;
  }
}

export function setItemJson(key: string, value: unknown): void {
  storage().set(key, JSON.stringify(value));
}

export const SESSION_KEY = 'session_key';
export const API_BASE_URL_KEY = 'api_base_url';
export const TOKEN_KEY = 'token';
export const PENDING_REMOTE_CONFIG_KEY = 'pending_remote_config';
export const PENDING_ROUTE_KEY = 'pending_notification_route';

export function getSessionKey(): string | null {
  return getStringItem(SESSION_KEY);
}

// The version is raised before the write so that change listeners already
// see the new one.
export function setSessionKey(text: string): void {
  sessionKeyVersion += 1;
  setStringItem(SESSION_KEY, text);
}

export function getSessionKeyVersion(): number {
  return sessionKeyVersion;
}

export function getApiBaseUrl(): string | null {
  const stored = getStringItem(API_BASE_URL_KEY);
  return stored === null ? null : normalizeHttpUrl(stored);
}

export function setApiBaseUrl(text: string): void {
  const normalized = normalizeHttpUrl(text);
  if (normalized === null) removeItem(API_BASE_URL_KEY);
  else setStringItem(API_BASE_URL_KEY, normalized);
}

function onKeys(keys: readonly string[], listener: () => void): () => void {
  const subscription = storage().addOnValueChangedListener((key) => {
    if (keys.includes(key)) listener();
  });
  return () => subscription.remove();
}

export function onApiSessionChange(listener: () => void): () => void {
  return onKeys([API_BASE_URL_KEY, SESSION_KEY], listener);
}

interface PushData {
  remote_config?: unknown;
}

export function persistRemoteConfig(data: PushData | null | undefined): void {
  const config = data?.remote_config;
  if (typeof config === 'string' && config !== '') setStringItem(PENDING_REMOTE_CONFIG_KEY, config);
}

export function persistNotificationTap(data: PushData | null | undefined): void {
  persistRemoteConfig(data);
  setPendingRoute('/notifications');
}

function take(key: string): string | null {
  const value = getStringItem(key);
  if (value !== null) removeItem(key);
  return value;
}

export function takePendingRemoteConfig(): string | null {
  return take(PENDING_REMOTE_CONFIG_KEY);
}

export function takePendingRoute(): string | null {
  return take(PENDING_ROUTE_KEY);
}

export function setPendingRoute(route: string): void {
  setStringItem(PENDING_ROUTE_KEY, route);
}

export function onPendingRouteChange(listener: () => void): () => void {
  return onKeys([PENDING_ROUTE_KEY], listener);
}

export function getToken(): string | null {
  return getStringItem(TOKEN_KEY);
}

export function setToken(text: string): void {
  setStringItem(TOKEN_KEY, text);
}

export function removeToken(): void {
  removeItem(TOKEN_KEY);
}

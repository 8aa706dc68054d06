import { EncryptedStore, SECURE_STORE_ID } from '../../src/storage/encrypted-store';
import { type Backing, KeyValueStore } from '../../src/storage/key-value-store';
import { API_HOSTS, type FakeAccountApi } from '../../../tools/fake-account-api/fake-account-api.mjs';
import { TEST_IDENTITY, TEST_STORAGE_KEY } from '../support/contract';

// The page's encrypted store over a map, after its first run and set-up;
// `entries` gives the localStorage items to seed a page with.
function setUpStore(sessionKey: string, extra: Record<string, string | boolean>) {
  const items = new Map<string, string>();
  const backing: Backing = {
    getItem: (name) => items.get(name) ?? null,
    setItem: (name, value) => void items.set(name, value),
    removeItem: (name) => void items.delete(name),
    key: (index) => [...items.keys()][index] ?? null,
    get length() {
      return items.size;
    },
  };
  const store = new EncryptedStore(new KeyValueStore(SECURE_STORE_ID, backing), TEST_STORAGE_KEY);
  store.set('IS_FIRST_TIME', false);
  store.set('api_base_url', `https://${API_HOSTS[0]}`);
  store.set('session_key', sessionKey);
  for (const [key, value] of Object.entries(extra)) store.set(key, value);
  return { store, entries: () => Object.fromEntries(items) };
}

// As a device that finished its first run and signed in as `email` leaves it.
export function signedInStorage(api: FakeAccountApi, email: string, extra: Record<string, string | boolean> = {}): Record<string, string> {
  const { sessionKey, token } = api.seedSession(email, TEST_IDENTITY.hwid, TEST_IDENTITY.model);
  const { store, entries } = setUpStore(sessionKey, extra);
  store.set('token', token);
  return entries();
}

// A device that finished its first run and its set-up but is not signed in.
export function setUpStorage(api: FakeAccountApi, hwid: string = TEST_IDENTITY.hwid, extra: Record<string, string | boolean> = {}): Record<string, string> {
  return setUpStore(api.seedSessionKey(hwid), extra).entries();
}

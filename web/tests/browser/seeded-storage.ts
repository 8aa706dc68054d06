import { EncryptedStore, SECURE_STORE_ID } from '../../src/storage/encrypted-store';
import { type Backing, KeyValueStore } from '../../src/storage/key-value-store';
import { API_HOSTS, type FakeAccountApi } from '../../../tools/fake-account-api/fake-account-api.mjs';
import { TEST_IDENTITY, TEST_STORAGE_KEY } from '../support/contract';

// The page's encrypted store as a device that finished its first run and
// signed in as `email` leaves it: localStorage entries to seed a page with.
export function signedInStorage(api: FakeAccountApi, email: string, extra: Record<string, string | boolean> = {}): Record<string, string> {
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
  const { sessionKey, token } = api.seedSession(email, TEST_IDENTITY.hwid, TEST_IDENTITY.model);
  store.set('IS_FIRST_TIME', false);
  store.set('api_base_url', `https://${API_HOSTS[0]}`);
  store.set('session_key', sessionKey);
  store.set('token', token);
  for (const [key, value] of Object.entries(extra)) store.set(key, value);
  return Object.fromEntries(items);
}

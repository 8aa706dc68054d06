import { gcm } from '@noble/ciphers/aes.js';

import {
  base64ToBytes,
  bytesToBase64,
  type ChangeListener,
  checkKey,
  KeyValueStore,
  type Store,
  type StoredValue,
} from './key-value-store';

export const SECURE_STORE_ID = 'zolve.secure';
export const BAD_STORAGE_KEY_MESSAGE = 'The storage key must be 64 hex characters.';

type TypeLetter = 's' | 'n' | 'b' | 'u';

const NONCE_BYTES = 12;
const TAG_BYTES = 16;
const utf8 = new TextEncoder();
const fromUtf8 = new TextDecoder('utf-8', { fatal: true });

export function parseStorageKey(hex: string): Uint8Array {
  if (!/^[0-9a-fA-F]{64}$/.test(hex)) throw new Error(BAD_STORAGE_KEY_MESSAGE);
  const key = new Uint8Array(32);
  for (let i = 0; i < 32; i++) key[i] = parseInt(hex.slice(i * 2, i * 2 + 2), 16);
  return key;
}

// Every value is "v1:<type>:<base64 of nonce | ciphertext | tag>" under
// AES-256-GCM. The type letter and the entry's key are the additional data,
// so a value moved to another key, or read as another type, fails to open
// and reads as absent.
export class EncryptedStore implements Store {
  private readonly key: Uint8Array;

  constructor(
    private readonly inner: KeyValueStore,
    storageKeyHex: string,
  ) {
    this.key = parseStorageKey(storageKeyHex);
  }

  private seal(key: string, type: TypeLetter, plaintext: Uint8Array): string {
    const nonce = crypto.getRandomValues(new Uint8Array(NONCE_BYTES));
    const sealed = gcm(this.key, nonce, utf8.encode(`${type}:${key}`)).encrypt(plaintext);
    const payload = new Uint8Array(NONCE_BYTES + sealed.length);
    payload.set(nonce);
    payload.set(sealed, NONCE_BYTES);
    return `v1:${type}:${bytesToBase64(payload)}`;
  }

  private open(key: string, type: TypeLetter): Uint8Array | undefined {
    const text = this.inner.getRaw(key);
    if (text === undefined) return undefined;
    const prefix = `v1:${type}:`;
    if (!text.startsWith(prefix) || text.length === prefix.length) return undefined;
    const payload = base64ToBytes(text.slice(prefix.length));
    if (!payload || payload.length < NONCE_BYTES + TAG_BYTES) return undefined;
    try {
      return gcm(this.key, payload.subarray(0, NONCE_BYTES), utf8.encode(`${type}:${key}`)).decrypt(
        payload.subarray(NONCE_BYTES),
      );
    } catch {
      return undefined;
    }
  }

  private openText(key: string, type: TypeLetter): string | undefined {
    const bytes = this.open(key, type);
    if (!bytes) return undefined;
    try {
      return fromUtf8.decode(bytes);
    } catch {
      return undefined;
    }
  }

  set(key: string, value: StoredValue): void {
    checkKey(key);
    let type: TypeLetter;
    let plaintext: Uint8Array;
    if (typeof value === 'string') [type, plaintext] = ['s', utf8.encode(value)];
    else if (typeof value === 'number') [type, plaintext] = ['n', utf8.encode(String(value))];
    else if (typeof value === 'boolean') [type, plaintext] = ['b', utf8.encode(value ? 'true' : 'false')];
    else [type, plaintext] = ['u', value];
    this.inner.setRaw(key, this.seal(key, type, plaintext));
  }

  getString(key: string): string | undefined {
    return this.openText(key, 's');
  }

  getNumber(key: string): number | undefined {
    const text = this.openText(key, 'n');
    if (text === undefined || text.trim() === '') return undefined;
    const value = Number(text);
    return Number.isNaN(value) ? undefined : value;
  }

  getBoolean(key: string): boolean | undefined {
    const text = this.openText(key, 'b');
    return text === undefined ? undefined : text === 'true';
  }

  getBuffer(key: string): Uint8Array | undefined {
    return this.open(key, 'u');
  }

  remove(key: string): void {
    this.inner.remove(key);
  }

  contains(key: string): boolean {
    return this.inner.contains(key);
  }

  getAllKeys(): string[] {
    return this.inner.getAllKeys();
  }

  clearAll(): void {
    this.inner.clearAll();
  }

  addOnValueChangedListener(listener: ChangeListener): { remove(): void } {
    return this.inner.addOnValueChangedListener(listener);
  }

  importAllFrom(_other: Store): never {
    throw new Error('importAllFrom is not supported on the encrypted web store.');
  }
}

// Moves what older builds wrote in the clear into the encrypted store, then
// empties the plain store.
export function migratePlainStore(plain: Store, secure: Store): void {
  for (const key of plain.getAllKeys()) {
    if (key === 'IS_FIRST_TIME') {
      const value = plain.getBoolean(key);
      if (value !== undefined) secure.set(key, value);
    } else {
      const value = plain.getString(key);
      if (value !== undefined) secure.set(key, value);
    }
  }
  plain.clearAll();
}

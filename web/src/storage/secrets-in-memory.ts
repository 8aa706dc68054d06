import type { ChangeListener, Store, StoredValue } from './key-value-store';

// Items that must never reach the disk in the clear.
export const SECRET_KEYS: ReadonlySet<string> = new Set(['token', 'session_key']);

// The plain store for a page without a usable storage key: the secret items
// stay in memory for the life of the page (the user signs in again after a
// restart) and every other item goes to the plain store. Clear-text secrets
// that an older build left on disk are taken into memory and removed.
export class SecretsInMemoryStore implements Store {
  private readonly secrets = new Map<string, StoredValue>();
  private readonly listeners = new Set<ChangeListener>();

  constructor(private readonly plain: Store) {
    for (const key of plain.getAllKeys()) {
      if (!SECRET_KEYS.has(key)) continue;
      const value = plain.getString(key);
      if (value !== undefined) this.secrets.set(key, value);
      plain.remove(key);
    }
    plain.addOnValueChangedListener((key) => this.notify(key));
  }

  private notify(key: string): void {
    for (const listener of [...this.listeners]) listener(key);
  }

  private secret<T>(key: string, read: (value: StoredValue) => T | undefined): T | undefined {
    const value = this.secrets.get(key);
    return value === undefined ? undefined : read(value);
  }

  set(key: string, value: StoredValue): void {
    if (!SECRET_KEYS.has(key)) return this.plain.set(key, value);
    this.secrets.set(key, value);
    this.notify(key);
  }

  getString(key: string): string | undefined {
    if (!SECRET_KEYS.has(key)) return this.plain.getString(key);
    return this.secret(key, (v) => (v instanceof Uint8Array ? undefined : String(v)));
  }

  getNumber(key: string): number | undefined {
    if (!SECRET_KEYS.has(key)) return this.plain.getNumber(key);
    return this.secret(key, (v) => (typeof v === 'number' ? v : undefined));
  }

  getBoolean(key: string): boolean | undefined {
    if (!SECRET_KEYS.has(key)) return this.plain.getBoolean(key);
    return this.secret(key, (v) => (typeof v === 'boolean' ? v : undefined));
  }

  getBuffer(key: string): Uint8Array | undefined {
    if (!SECRET_KEYS.has(key)) return this.plain.getBuffer(key);
    return this.secret(key, (v) => (v instanceof Uint8Array ? v : undefined));
  }

  remove(key: string): void {
    if (!SECRET_KEYS.has(key)) return this.plain.remove(key);
    this.secrets.delete(key);
    this.notify(key);
  }

  contains(key: string): boolean {
    return SECRET_KEYS.has(key) ? this.secrets.has(key) : this.plain.contains(key);
  }

  getAllKeys(): string[] {
    return [...this.plain.getAllKeys(), ...this.secrets.keys()];
  }

  clearAll(): void {
    this.secrets.clear();
    this.plain.clearAll();
  }

  addOnValueChangedListener(listener: ChangeListener): { remove(): void } {
    this.listeners.add(listener);
    return { remove: () => this.listeners.delete(listener) };
  }
}

// A named set of entries over the web view's local storage: one item per
// entry, named "<id>\<key>". Without local storage the entries live in
// memory for the life of the page.

export type StoredValue = string | number | boolean | Uint8Array;
export type ChangeListener = (key: string) => void;

// What every store of the page offers (plain, encrypted, memory-backed).
export interface Store {
  set(key: string, value: StoredValue): void;
  getString(key: string): string | undefined;
  getNumber(key: string): number | undefined;
  getBoolean(key: string): boolean | undefined;
  getBuffer(key: string): Uint8Array | undefined;
  remove(key: string): void;
  contains(key: string): boolean;
  getAllKeys(): string[];
  clearAll(): void;
  addOnValueChangedListener(listener: ChangeListener): { remove(): void };
}

export interface Backing {
  getItem(name: string): string | null;
  setItem(name: string, value: string): void;
  removeItem(name: string): void;
  key(index: number): string | null;
  readonly length: number;
}

class MemoryBacking implements Backing {
  private readonly items = new Map<string, string>();
  getItem(name: string) {
    return this.items.get(name) ?? null;
  }
  setItem(name: string, value: string) {
    this.items.set(name, value);
  }
  removeItem(name: string) {
    this.items.delete(name);
  }
  key(index: number) {
    return [...this.items.keys()][index] ?? null;
  }
  get length() {
    return this.items.size;
  }
}

let sharedMemory: MemoryBacking | null = null;

// The web view's local storage when it is there and writable, else memory.
export function defaultBacking(): Backing {
  try {
    const storage = globalThis.localStorage;
    const probe = '__zolve_probe__';
    storage.setItem(probe, probe);
    storage.removeItem(probe);
    return storage;
  } catch {
    sharedMemory ??= new MemoryBacking();
    return sharedMemory;
  }
}

export function memoryBacking(): Backing {
  return new MemoryBacking();
}

export function checkKey(key: string): void {
  if (key === '' || key.includes('\\')) {
    throw new Error(`Invalid storage key "${key}": keys are not empty and hold no backslash.`);
  }
}

export function bytesToBase64(bytes: Uint8Array): string {
  let binary = '';
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary);
}

// Strict standard base64; undefined for anything else.
export function base64ToBytes(text: string): Uint8Array | undefined {
  if (!/^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/.test(text)) return undefined;
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// Unpadded URL-safe base64 (RFC 4648 section 5).
export function bytesToBase64Url(bytes: Uint8Array): string {
  return bytesToBase64(bytes).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

// URL-safe base64, padded or not; undefined for anything else.
export function base64UrlToBytes(text: string): Uint8Array | undefined {
  if (!/^[A-Za-z0-9_-]*={0,2}$/.test(text)) return undefined;
  const bare = text.replace(/=+$/, '');
  if (bare.length % 4 === 1) return undefined;
  const padded = bare + '='.repeat((4 - (bare.length % 4)) % 4);
  if (text.length !== bare.length && text.length !== padded.length) return undefined;
  return base64ToBytes(padded.replace(/-/g, '+').replace(/_/g, '/'));
}

// Plain entries: text as is, numbers and booleans as their text, bytes as
// base64.
export class KeyValueStore implements Store {
  private readonly listeners = new Set<ChangeListener>();
  private readonly prefix: string;

  constructor(
    readonly id: string,
    private readonly backing: Backing = defaultBacking(),
  ) {
    if (id === '' || id.includes('\\')) throw new Error(`Invalid store id "${id}".`);
    this.prefix = `${id}\\`;
  }

  setRaw(key: string, text: string): void {
    checkKey(key);
    this.backing.setItem(this.prefix + key, text);
    this.notify(key);
  }

  getRaw(key: string): string | undefined {
    return this.backing.getItem(this.prefix + key) ?? undefined;
  }

  set(key: string, value: StoredValue): void {
    this.setRaw(key, value instanceof Uint8Array ? bytesToBase64(value) : String(value));
  }

  getString(key: string): string | undefined {
    return this.getRaw(key);
  }

  getNumber(key: string): number | undefined {
    const text = this.getRaw(key);
    if (text === undefined || text.trim() === '') return undefined;
    const value = Number(text);
    return Number.isNaN(value) ? undefined : value;
  }

  getBoolean(key: string): boolean | undefined {
    const text = this.getRaw(key);
    return text === undefined ? undefined : text === 'true';
  }

  getBuffer(key: string): Uint8Array | undefined {
    const text = this.getRaw(key);
    return text === undefined ? undefined : base64ToBytes(text);
  }

  remove(key: string): void {
    this.backing.removeItem(this.prefix + key);
    this.notify(key);
  }

  contains(key: string): boolean {
    return this.backing.getItem(this.prefix + key) !== null;
  }

  getAllKeys(): string[] {
    const keys: string[] = [];
    for (let i = 0; i < this.backing.length; i++) {
      const name = this.backing.key(i);
      if (name !== null && name.startsWith(this.prefix)) keys.push(name.slice(this.prefix.length));
    }
    return keys;
  }

  clearAll(): void {
    for (const key of this.getAllKeys()) this.backing.removeItem(this.prefix + key);
  }

  addOnValueChangedListener(listener: ChangeListener): { remove(): void } {
    this.listeners.add(listener);
    return { remove: () => this.listeners.delete(listener) };
  }

  notify(key: string): void {
    for (const listener of [...this.listeners]) listener(key);
  }
}

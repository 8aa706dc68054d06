import axios from 'axios';

import { buildSettings, DNS_SERVERS, DOMAIN_ENDPOINTS } from '../platform/build-settings';
import { log } from '../platform/diagnostics';
import { resolve } from '../platform/dns-bridge';
import { normalizeHttpUrl } from '../storage/normalize-url';
import { decryptStatic, hexDecode } from './session-crypto';
import { pageAdapter } from './transport-adapter';

export const STORAGE_COPY_TIMEOUT_MS = 10_000;
export const DOMAIN_CLIENT_TIMEOUT_MS = 5_000;

// The plain client of the candidate hosts and the storage copies: no token,
// no encryption, no dialogs.
export const domainClient = axios.create({
  adapter: pageAdapter,
  timeout: DOMAIN_CLIENT_TIMEOUT_MS,
  headers: { 'Content-Type': 'application/json' },
});

// Uniformly random order (Fisher-Yates).
export function shuffle<T>(list: readonly T[]): T[] {
  const out = [...list];
  for (let i = out.length - 1; i >= 1; i--) {
    const j = Math.floor(Math.random() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

// The published list: base64 of AES-256-GCM ciphertext and tag under the
// build's key and fixed nonce, whose plaintext is a JSON array of host names.
// Null when it is unreadable.
export function readDomainList(text: unknown): string[] | null {
  if (typeof text !== 'string') return null;
  const plain = decryptStatic(
    hexDecode(buildSettings.DOMAIN_DATA_ENCRYPTION_KEY),
    hexDecode(buildSettings.DOMAIN_DATA_IV),
    text.trim(),
  );
  if (!plain) return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(plain));
  } catch {
    return null;
  }
  if (!Array.isArray(parsed)) return null;
  return parsed.filter((entry): entry is string => typeof entry === 'string' && entry.trim() !== '');
}

// Only the DNS-over-HTTPS entries: a plain UDP answer can be forged or
// watched on the path. The storage copies cover networks that block DoH.
export function dohServers(servers: readonly string[] = DNS_SERVERS): string[] {
  return servers.filter((entry) => /^https:\/\//i.test(entry));
}

async function fromDns(): Promise<string[] | null> {
  const record = buildSettings.DOH_RECORD.trim();
  const servers = dohServers();
  if (record === '' || servers.length === 0) return null;
  try {
    const answers = await resolve(record, 'TXT', servers);
    const list = Array.isArray(answers) && answers.length ? readDomainList(answers[0]) : null;
    if (list && list.length) return list;
    log.warn('[DoH] no readable domain list in', record);
  } catch (error) {
    log.warn('[DoH] lookup failed', error);
  }
  return null;
}

async function fromStorageCopy(url: string): Promise<string[]> {
  const response = await domainClient.get<string>(url, {
    timeout: STORAGE_COPY_TIMEOUT_MS,
    transformResponse: [(data: unknown) => data],
  });
  const list = readDomainList(response.data);
  if (!list || !list.length) throw new Error('unreadable or empty domain list');
  return list;
}

async function fromStorageCopies(): Promise<string[] | null> {
  const urls = DOMAIN_ENDPOINTS.map((url) => normalizeHttpUrl(url)).filter((url): url is string => url !== null);
  if (!urls.length) return null;
  try {
    // The first readable copy wins, without waiting for the others.
    return await Promise.any(
      urls.map((url) =>
        fromStorageCopy(url).catch((error: unknown) => {
          log.warn('domain list copy failed', url, error);
          throw error;
        }),
      ),
    );
  } catch {
    return null;
  }
}

// The candidate domains in random order, or null when no source has a list.
export async function getDomainList(): Promise<string[] | null> {
  const list = (await fromDns()) ?? (await fromStorageCopies());
  return list && list.length ? shuffle(list) : null;
}

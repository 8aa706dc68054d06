import { gcm } from '@noble/ciphers/aes.js';
import { x25519 } from '@noble/curves/ed25519.js';
import { hkdf } from '@noble/hashes/hkdf.js';
import { sha256 } from '@noble/hashes/sha2.js';

import { buildSettings } from '../platform/build-settings';
import { base64ToBytes, base64UrlToBytes, bytesToBase64, bytesToBase64Url } from '../storage/key-value-store';
import { getSessionKey } from '../storage/storage';

export const NO_SESSION_KEY_MESSAGE = 'No AES session key found in storage.';
export const BAD_SERVER_KEY_MESSAGE = 'Server public key must be 32 bytes (base64url).';

const NONCE_BYTES = 12;
const TAG_BYTES = 16;
const KEY_BYTES = 32;
const utf8 = new TextEncoder();
const fromUtf8 = new TextDecoder();

// The stored session key's bytes; the caller wipes them after use.
function sessionKeyBytes(): Uint8Array {
  const stored = getSessionKey();
  const bytes = stored === null ? undefined : base64ToBytes(stored);
  if (!bytes || bytes.length !== KEY_BYTES) throw new Error(NO_SESSION_KEY_MESSAGE);
  return bytes;
}

// Standard base64 of nonce | ciphertext | tag under the session key.
export function encrypt(value: unknown): string {
  const plaintext = utf8.encode(typeof value === 'string' ? value : JSON.stringify(value));
  const key = sessionKeyBytes();
  try {
    const nonce = crypto.getRandomValues(new Uint8Array(NONCE_BYTES));
    const sealed = gcm(key, nonce).encrypt(plaintext);
    const out = new Uint8Array(NONCE_BYTES + sealed.length);
    out.set(nonce);
    out.set(sealed, NONCE_BYTES);
    return bytesToBase64(out);
  } finally {
    key.fill(0);
  }
}

// Fails without a session key or on text that is not base64; null when the
// text is too short or does not authenticate.
export function decrypt(text: string): string | null {
  const key = sessionKeyBytes();
  try {
    const bytes = base64ToBytes(text);
    if (!bytes) throw new Error('The encrypted text is not base64.');
    if (bytes.length < NONCE_BYTES + TAG_BYTES) return null;
    try {
      return fromUtf8.decode(gcm(key, bytes.subarray(0, NONCE_BYTES)).decrypt(bytes.subarray(NONCE_BYTES)));
    } catch {
      return null;
    }
  } finally {
    key.fill(0);
  }
}

// AES-GCM with a fixed key and nonce (the published domain list); null on
// any failure.
export function decryptStatic(key: Uint8Array, iv: Uint8Array, text: string): Uint8Array | null {
  try {
    const bytes = base64ToBytes(text);
    if (!bytes || bytes.length < TAG_BYTES) return null;
    return gcm(key, iv).decrypt(bytes);
  } catch {
    return null;
  }
}

export function hexDecode(text: string): Uint8Array {
  const bytes = new Uint8Array(text.length >> 1);
  for (let i = 0; i < bytes.length; i++) bytes[i] = parseInt(text.slice(i * 2, i * 2 + 2), 16);
  return bytes;
}

export function generateEphemeralKeypair(): { publicKey: string; secretKey: Uint8Array } {
  const secretKey = x25519.utils.randomSecretKey();
  return { publicKey: bytesToBase64Url(x25519.getPublicKey(secretKey)), secretKey };
}

// Fails on a key that is not 32 bytes, and on a low-order key (which would
// give a shared secret that anyone can compute).
export function computeSharedSecret(secretKey: Uint8Array, serverPublicKey: string): Uint8Array {
  const peer = base64UrlToBytes(serverPublicKey.trim());
  if (!peer || peer.length !== KEY_BYTES) throw new Error(BAD_SERVER_KEY_MESSAGE);
  return x25519.getSharedSecret(secretKey, peer);
}

export function deriveSessionKey(sharedSecret: Uint8Array): string {
  const key = hkdf(
    sha256,
    sharedSecret,
    utf8.encode(buildSettings.HKDF_SALT_LABEL),
    utf8.encode(buildSettings.HKDF_INFO_LABEL),
    KEY_BYTES,
  );
  try {
    return bytesToBase64(key);
  } finally {
    key.fill(0);
  }
}

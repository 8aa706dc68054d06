// A stand-in for the provider's side of the page's traffic: the publisher of
// the encrypted domain list (its TXT record and two storage copies), the
// candidate hosts that assign the API host, and the account API itself with
// its envelope, key exchange, per-device session keys and encrypted bodies.
//
// It speaks the desktop program's http_request contract: handle(req) takes
// {method, url, headers, body, timeoutMs} and resolves {status, headers,
// body}, or rejects with {code, message} as the desktop program does.
// resolve({hostname, recordType, servers}) answers dns_resolve.
//
// Only node: modules; everything it knows is seeded, so a seed gives the
// same users, servers and notifications every time.
import {
  createCipheriv,
  createDecipheriv,
  createPrivateKey,
  createPublicKey,
  diffieHellman,
  generateKeyPairSync,
  hkdfSync,
  randomBytes,
} from 'node:crypto';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

// The harmless values of the front end's test build (web/.env.test).
export const TEST_SETTINGS = Object.freeze({
  domainKeyHex: '000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f',
  domainIvHex: 'a0a1a2a3a4a5a6a7a8a9aaab',
  dohRecord: '_domains.zolve.example.test',
  storageUrls: ['https://storage-a.example.test/domains.txt', 'https://storage-b.example.test/domains.txt'],
  saltLabel: 'zolve-test-salt',
  infoLabel: 'zolve-test-key',
});

export const CANDIDATE_HOSTS = ['cand-a.zolve.example.test', 'cand-b.zolve.example.test', 'cand-c.zolve.example.test'];
export const API_HOSTS = ['api-1.zolve.example.test', 'api-2.zolve.example.test'];

export const USERS = Object.freeze({
  free: { email: 'free@zolve.example.test', password: 'free-password-1' },
  premium: { email: 'premium@zolve.example.test', password: 'premium-password-1', deviceLimit: 2 },
  inactive: { email: 'inactive@zolve.example.test', password: 'inactive-password-1' },
  passwordless: { email: 'nopass@zolve.example.test', password: null },
});

const SERVER_COUNT = 2000;
const REGIONS = [
  ['Singapore', 'SG'],
  ['Japan', 'JP'],
  ['Thailand', 'TH'],
  ['United States', 'US'],
  ['Germany', 'DE'],
  ['Netherlands', 'NL'],
  ['India', 'IN'],
  ['Hong Kong', 'HK'],
];
const OTP_LIFETIME_S = 300;
// The code of the first QR sign-in of every fake.
export const FIRST_QR_CODE = 'Q7ZK3M';

const QR_LIFETIME_S = 120;
const NOTIFICATION_COUNT = 25;
const NOTIFICATION_PAGE = 10;

// By directory name: under a DOM test environment URL is the DOM's, whose
// file URLs node:fs does not take.
const here = import.meta.dirname ?? dirname(fileURLToPath(import.meta.url));
const ENGINE_CONFIG = readFileSync(join(here, '..', 'fixtures', 'engine-config', 'vless-reality.input.json'), 'utf8');

// Seeded pseudo-random numbers (mulberry32).
function seeded(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const fromBase64Url = (text) => Buffer.from(text.replace(/-/g, '+').replace(/_/g, '/'), 'base64');
const toBase64Url = (bytes) => Buffer.from(bytes).toString('base64url');

// Strict standard base64 (padded).
function strictBase64(text) {
  if (typeof text !== 'string' || !/^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/.test(text)) {
    return null;
  }
  return Buffer.from(text, 'base64');
}

function sealGcm(key, nonce, plaintext) {
  const cipher = createCipheriv('aes-256-gcm', key, nonce);
  const body = Buffer.concat([cipher.update(plaintext), cipher.final()]);
  return Buffer.concat([body, cipher.getAuthTag()]);
}

function openGcm(key, nonce, sealed) {
  if (sealed.length < 16) return null;
  try {
    const decipher = createDecipheriv('aes-256-gcm', key, nonce);
    decipher.setAuthTag(sealed.subarray(sealed.length - 16));
    return Buffer.concat([decipher.update(sealed.subarray(0, sealed.length - 16)), decipher.final()]);
  } catch {
    return null;
  }
}

// The published form of a domain list: base64 of ciphertext and tag under
// the build's key and fixed nonce. `plaintext` is the JSON text (or any text,
// to publish a broken list).
export function sealDomainList(plaintext, settings = TEST_SETTINGS) {
  const key = Buffer.from(settings.domainKeyHex, 'hex');
  const iv = Buffer.from(settings.domainIvHex, 'hex');
  return sealGcm(key, iv, Buffer.from(plaintext, 'utf8')).toString('base64');
}

// Session-body encryption: base64 of nonce | ciphertext | tag.
function encryptBody(key, text) {
  const nonce = randomBytes(12);
  return Buffer.concat([nonce, sealGcm(key, nonce, Buffer.from(text, 'utf8'))]).toString('base64');
}

function decryptBody(key, text) {
  const bytes = strictBase64(text);
  if (!bytes || bytes.length < 28) return null;
  const plain = openGcm(key, bytes.subarray(0, 12), bytes.subarray(12));
  return plain === null ? null : plain.toString('utf8');
}

// X25519 from raw 32-byte keys through node's key objects.
const X25519_SPKI_PREFIX = Buffer.from('302a300506032b656e032100', 'hex');

function x25519Shared(privateKey, peerRaw) {
  const peer = createPublicKey({ key: Buffer.concat([X25519_SPKI_PREFIX, peerRaw]), format: 'der', type: 'spki' });
  return diffieHellman({ privateKey, publicKey: peer });
}

function rawPublicKey(publicKey) {
  return publicKey.export({ format: 'der', type: 'spki' }).subarray(X25519_SPKI_PREFIX.length);
}

function envelope(data, extra = {}) {
  return { success: true, code: 0, message: '', data, meta: null, errors: null, ...extra };
}

function refusal(code, message, data = null) {
  return { success: false, code, message, data, meta: null, errors: null };
}

function invalid(errors, message = 'The given data was invalid.') {
  return { success: false, code: -1, message, data: null, meta: null, errors };
}

function header(headers, name) {
  const wanted = name.toLowerCase();
  for (const [key, value] of Object.entries(headers ?? {})) {
    if (key.toLowerCase() === wanted) return value;
  }
  return undefined;
}

function networkError(message) {
  return { code: 'ERR_NETWORK', message };
}

export function createFakeAccountApi(seed = 1, options = {}) {
  const settings = { ...TEST_SETTINGS, ...(options.settings ?? {}) };
  const random = seeded(seed);
  const pick = (list) => list[Math.floor(random() * list.length)];
  const token = () => Array.from({ length: 40 }, () => Math.floor(random() * 16).toString(16)).join('');
  const storageHosts = new Map(settings.storageUrls.map((url) => [new URL(url).host, new URL(url).pathname]));

  const state = {
    // hwid -> session key (32 bytes)
    sessionKeys: new Map(),
    // hwid -> { os, os_version } the device sent at its key exchange
    systems: new Map(),
    // email -> user
    users: new Map(),
    // token -> { email, hwid, deviceId }
    tokens: new Map(),
    otps: new Map(),
    otpReferences: new Map(),
    qr: new Map(),
    down: new Set(),
    faults: new Map(),
    exchanges: 0,
    nextId: 1,
  };

  const published = {
    txt: sealDomainList(JSON.stringify(CANDIDATE_HOSTS), settings),
    copies: Object.fromEntries(settings.storageUrls.map((url) => [url, sealDomainList(JSON.stringify(CANDIDATE_HOSTS), settings)])),
    // What the candidates assign: the first API host that is up, or this.
    assign: null,
  };

  function addUser(email, password, subscription = null, active = true) {
    const user = {
      uid: `U${String(state.nextId++).padStart(6, '0')}`,
      email,
      password,
      active,
      subscription,
      devices: [],
    };
    state.users.set(email, user);
    return user;
  }

  const now = () => Date.now();
  addUser(USERS.free.email, USERS.free.password);
  addUser(USERS.premium.email, USERS.premium.password, {
    name: 'Premium',
    starts_at: new Date(now() - 86_400_000).toISOString(),
    expires_at: new Date(now() + 30 * 86_400_000).toISOString(),
    device_limit: USERS.premium.deviceLimit,
  });
  addUser(USERS.inactive.email, USERS.inactive.password, null, false);
  addUser(USERS.passwordless.email, null);

  // options.servers replaces the seeded list (a world whose servers answer
  // pings); options.engineConfig what a connect hands out, and
  // options.serverConfigs (server id to configuration) what a connect to one
  // server hands out instead.
  const engineConfig = options.engineConfig ?? ENGINE_CONFIG;
  const serverConfigs = options.serverConfigs ?? {};
  const servers = options.servers ?? Array.from({ length: SERVER_COUNT }, (_, i) => {
    const [region, regionCode] = pick(REGIONS);
    const tier = random() < 0.3 ? 'Free' : 'Premium';
    const pingable = random() < 0.97;
    return {
      id: i + 1,
      name: `${region} ${i + 1}`,
      region,
      region_code: regionCode,
      tier,
      is_premium: tier === 'Premium',
      is_connectable: random() < 0.95,
      ping_ip_address: pingable ? `198.18.${(i >> 8) & 255}.${i & 255}` : undefined,
    };
  });

  // The newest first; the first 20 unread. The newest three carry actions:
  // a route of the page, an https link, and a link the page must not offer.
  const ACTIONS = [
    { route: { destination: '/servers', label: { en: 'See servers', mm: 'ဆာဗာများ ကြည့်ရန်' } } },
    { external_link: { destination: 'https://news.example.test/offer', label: { en: 'Read the offer' } } },
    { external_link: { destination: 'file:///etc/passwd' }, route: { destination: '/no-such-screen' } },
  ];
  const notifications = Array.from({ length: NOTIFICATION_COUNT }, (_, i) => ({
    id: NOTIFICATION_COUNT - i,
    type: 'announcement',
    title: { en: `Notice ${NOTIFICATION_COUNT - i}`, mm: `အသိပေးချက် ${NOTIFICATION_COUNT - i}` },
    body: { en: `Details of notice ${NOTIFICATION_COUNT - i}.`, mm: `အသိပေးချက် ${NOTIFICATION_COUNT - i} ၏ အသေးစိတ်။` },
    created_at: new Date(Date.UTC(2026, 0, 1) - i * 3_600_000).toISOString(),
    read_at: i >= 20 ? new Date(Date.UTC(2026, 0, 2)).toISOString() : null,
    data: ACTIONS[i] ?? {},
  }));
  const markRead = (n) => {
    n.read_at ??= new Date(now()).toISOString();
  };

  const decryptedLog = [];

  // What GET /versions/linux answers; tests replace it or its fields.
  const versions = {
    version: '1.6.1',
    minimum_required_version: '1.0.0',
    release_notes: 'Fixes and improvements.',
    direct_download_url: 'https://downloads.example.test/zolve_1.6.1_amd64.deb',
  };

  function grouped() {
    const out = {};
    for (const server of servers) {
      out[server.tier] ??= {};
      (out[server.tier][server.region] ??= []).push(server);
    }
    return out;
  }

  function customer(user) {
    return {
      uid: user.uid,
      email: user.email,
      hasPassword: user.password !== null,
      currentSubscription: user.subscription,
    };
  }

  function signIn(user, hwid, model) {
    let device = user.devices.find((d) => d.hwid === hwid);
    if (!device) {
      device = {
        id: state.nextId++,
        hwid,
        device_model: (model ?? 'Unknown / PC').split(' / ').pop(),
        ...state.systems.get(hwid),
        last_active_at: new Date(now()).toISOString(),
      };
      user.devices.push(device);
    }
    const issued = token();
    state.tokens.set(issued, { email: user.email, hwid, deviceId: device.id });
    return { token: issued };
  }

  function newOtp(email, purpose) {
    const otp = String(Math.floor(random() * 1_000_000)).padStart(6, '0');
    const refCode = Array.from({ length: 6 }, () => pick('ABCDEFGHJKLMNPQRSTUVWXYZ23456789')).join('');
    state.otps.set(email, { otp, refCode, purpose, expiresAt: now() + OTP_LIFETIME_S * 1000 });
    return { otp_expire_in: OTP_LIFETIME_S, ref_code: refCode };
  }

  const emailPattern = /^[^@\s]+@[^@\s]+\.[^@\s]+$/;

  function checkNewPassword(body) {
    const errors = {};
    if (typeof body.password !== 'string' || body.password.length < 8) {
      errors.password = ['The password must be at least 8 characters.'];
    } else if (body.password !== body.confirm_password) {
      errors.confirm_password = ['The password confirmation does not match.'];
    }
    return Object.keys(errors).length ? errors : null;
  }

  // Each route answers [status, envelope].
  const routes = {
    'POST /auth/login': ({ body, hwid, headers }) => {
      const user = state.users.get(String(body.email ?? '').toLowerCase());
      if (!user) return [422, invalid({ email: ['These credentials do not match our records.'] })];
      if (user.password === null) return [422, invalid({ password: ['This account has no password yet. Sign in with a code.'] })];
      if (user.password !== body.password) return [422, invalid({ password: ['The password is incorrect.'] })];
      if (!user.active) return [200, refusal(1011, 'Your account is not active.')];
      return [200, envelope(signIn(user, hwid, header(headers, 'X-Device-Model')))];
    },
    'POST /auth/request-otp': ({ body }) => {
      const email = String(body.email ?? '').toLowerCase();
      if (!emailPattern.test(email)) return [422, invalid({ email: ['The email must be a valid email address.'] })];
      if (state.users.has(email)) return [422, invalid({ email: ['The email has already been taken.'] })];
      return [200, envelope(newOtp(email, 'register'))];
    },
    'POST /auth/forget-password': ({ body }) => {
      const email = String(body.email ?? '').toLowerCase();
      if (!state.users.has(email)) return [422, invalid({ email: ['We could not find an account with that email.'] })];
      return [200, envelope(newOtp(email, 'reset'))];
    },
    'POST /auth/verify-otp': ({ body }) => {
      const email = String(body.email ?? '').toLowerCase();
      const entry = state.otps.get(email);
      if (!entry || entry.expiresAt < now() || entry.otp !== String(body.otp ?? '')) {
        return [422, invalid({ otp: ['The code is invalid or has expired.'] })];
      }
      state.otps.delete(email);
      const reference = token();
      state.otpReferences.set(reference, { email, purpose: entry.purpose });
      return [200, envelope({ otp_reference_code: reference })];
    },
    'POST /auth/register': ({ body, hwid, headers }) => {
      const reference = state.otpReferences.get(String(body.otp_reference_code ?? ''));
      if (!reference || reference.purpose !== 'register') return [200, refusal(0, 'The verification has expired. Start again.')];
      const errors = checkNewPassword(body);
      if (errors) return [422, invalid(errors)];
      state.otpReferences.delete(body.otp_reference_code);
      const user = addUser(reference.email, body.password);
      return [200, envelope(signIn(user, hwid, header(headers, 'X-Device-Model')))];
    },
    'POST /auth/reset-password': ({ body }) => {
      const reference = state.otpReferences.get(String(body.otp_reference_code ?? ''));
      if (!reference || reference.purpose !== 'reset') return [200, refusal(0, 'The verification has expired. Start again.')];
      const errors = checkNewPassword(body);
      if (errors) return [422, invalid(errors)];
      state.otpReferences.delete(body.otp_reference_code);
      state.users.get(reference.email).password = body.password;
      return [200, envelope(null, { message: 'Your password has been reset.' })];
    },
    'POST /auth/qr-login/generate': () => {
      // The first code is fixed, so a picture of its QR code can stand in
      // for a camera.
      const code = state.qr.size === 0 ? FIRST_QR_CODE : Array.from({ length: 6 }, () => pick('ABCDEFGHJKLMNPQRSTUVWXYZ23456789')).join('');
      const secret = token();
      state.qr.set(code, { code, secret, expiresAt: now() + QR_LIFETIME_S * 1000, approvedBy: null, handled: false });
      return [200, envelope({ code, secret, expires_in: QR_LIFETIME_S })];
    },
    'POST /auth/qr-login/poll': ({ body, hwid, headers }) => {
      const entry = [...state.qr.values()].find((e) => e.secret === body.secret);
      if (!entry) return [200, refusal(3001, 'QR code not found.')];
      if (entry.handled) return [200, refusal(3003, 'This QR code has already been used.')];
      if (entry.expiresAt < now()) return [200, refusal(3002, 'This QR code has expired.')];
      if (!entry.approvedBy) return [200, refusal(3004, 'Waiting for approval.')];
      entry.handled = true;
      return [200, envelope(signIn(state.users.get(entry.approvedBy), hwid, header(headers, 'X-Device-Model')))];
    },
    'POST /auth/qr-login/approve': ({ body, user }) => {
      const entry = state.qr.get(String(body.code ?? '').toUpperCase());
      if (!entry) return [200, refusal(3001, 'QR code not found.')];
      if (entry.handled || entry.approvedBy) return [200, refusal(3003, 'This QR code has already been used.')];
      if (entry.expiresAt < now()) return [200, refusal(3002, 'This QR code has expired.')];
      entry.approvedBy = user.email;
      return [200, envelope(null, { message: 'Device approved.' })];
    },
    'POST /auth/set-password': ({ body, user }) => {
      if (user.password !== null) return [422, invalid({ password: ['This account already has a password.'] })];
      const errors = checkNewPassword(body);
      if (errors) return [422, invalid(errors)];
      user.password = body.password;
      return [200, envelope(null, { message: 'Password set.' })];
    },
    'POST /auth/update-password': ({ body, user }) => {
      if (user.password === null || user.password !== body.current_password) {
        return [422, invalid({ current_password: ['The current password is incorrect.'] })];
      }
      const errors = checkNewPassword(body);
      if (errors) return [422, invalid(errors)];
      user.password = body.password;
      return [200, envelope(null, { message: 'Password updated.' })];
    },
    'POST /auth/logout': ({ bearer }) => {
      state.tokens.delete(bearer);
      return [200, envelope(null)];
    },
    'DELETE /account/delete': ({ user }) => {
      state.users.delete(user.email);
      for (const [issued, owner] of state.tokens) if (owner.email === user.email) state.tokens.delete(issued);
      return [200, envelope(null, { message: 'Your account has been deleted.' })];
    },
    'GET /auth/me': ({ user }) => [200, envelope({ customer: customer(user) })],
    'GET /servers': () => [200, envelope(grouped())],
    'POST /servers/connect': ({ body, user }) => {
      const server = servers.find((s) => s.id === Number(body.server_id));
      if (!server) return [200, refusal(1004, 'You are not allowed to use this server.')];
      if (!server.is_connectable) return [200, refusal(1001, 'This server cannot accept connections right now.')];
      if (server.is_premium && !user.subscription) return [200, refusal(1009, 'This server needs a Premium plan.')];
      const limit = user.subscription?.device_limit ?? 1;
      if (user.devices.length > limit) return [200, refusal(1010, 'Device limit reached.')];
      const clientConfig = serverConfigs[server.id] ?? engineConfig;
      return [200, envelope({ client_config: clientConfig, expires_in_minutes: user.subscription ? null : 60 })];
    },
    'GET /devices': ({ user, hwid }) => [
      200,
      envelope(user.devices.map(({ hwid: owner, ...d }) => ({ ...d, is_current_device: owner === hwid }))),
    ],
    'GET /notifications': ({ query }) => {
      const start = Number(query.get('cursor') ?? 0) || 0;
      const page = notifications.slice(start, start + NOTIFICATION_PAGE);
      const next = start + NOTIFICATION_PAGE < notifications.length ? String(start + NOTIFICATION_PAGE) : null;
      return [200, envelope(page, { meta: { next_cursor: next } })];
    },
    'GET /notifications/unread-count': () => [
      200,
      envelope({ unread_count: notifications.filter((n) => n.read_at === null).length }),
    ],
    'PATCH /notifications/read-all': () => {
      for (const n of notifications) markRead(n);
      return [200, envelope(null)];
    },
    'GET /settings/bypass-presets': () => [
      200,
      envelope({
        version: '1',
        presets: [
          { slug: 'banking', label: 'Local banks', category: 'finance', icon: 'credit-card', color: '#1e88e5', domains: ['kbzpay.example.test', 'wavemoney.example.test'] },
          { slug: 'streaming', label: 'Streaming', category: 'media', icon: 'tv', color: '#e53935', domains: ['video.example.test'] },
        ],
      }),
    ],
    // Fields left undefined are left out of the answer.
    'GET /versions/linux': () => [200, envelope(versions)],
  };

  // Routes with a path parameter.
  const patterns = [
    [/^DELETE \/devices\/(\d+)$/, ({ user }, id) => {
      const at = user.devices.findIndex((d) => d.id === Number(id));
      if (at < 0) return [404, refusal(0, 'Device not found.')];
      const [removed] = user.devices.splice(at, 1);
      for (const [issued, owner] of state.tokens) if (owner.deviceId === removed.id) state.tokens.delete(issued);
      return [200, envelope(null, { message: 'Device revoked.' })];
    }],
    [/^PATCH \/notifications\/(\d+)\/read$/, (_ctx, id) => {
      const entry = notifications.find((n) => n.id === Number(id));
      if (!entry) return [404, refusal(0, 'Notification not found.')];
      markRead(entry);
      return [200, envelope(null)];
    }],
  ];

  const PUBLIC = new Set([
    'POST /auth/login',
    'POST /auth/request-otp',
    'POST /auth/forget-password',
    'POST /auth/verify-otp',
    'POST /auth/register',
    'POST /auth/reset-password',
    'POST /auth/qr-login/generate',
    'POST /auth/qr-login/poll',
    // Asked before and after sign-in alike.
    'GET /versions/linux',
  ]);

  function findRoute(method, path) {
    const name = `${method} ${path}`;
    if (routes[name]) return { name, run: (ctx) => routes[name](ctx) };
    for (const [pattern, run] of patterns) {
      const match = pattern.exec(name);
      if (match) return { name, run: (ctx) => run(ctx, match[1]) };
    }
    return null;
  }

  function takeFault(url) {
    for (const key of [url.href, `${url.host}${url.pathname}`, url.pathname]) {
      const queue = state.faults.get(key);
      if (queue && queue.length) {
        const fault = queue.shift();
        if (!queue.length) state.faults.delete(key);
        return fault;
      }
    }
    return null;
  }

  function answer(status, body) {
    return { status, headers: { 'content-type': 'application/json' }, body };
  }

  function keyExchange(req, hwid) {
    let body;
    try {
      body = JSON.parse(req.body ?? '');
    } catch {
      return answer(422, JSON.stringify(invalid({ public_key: ['The public key is required.'] })));
    }
    if (!hwid) return answer(200, JSON.stringify(refusal(2001, 'The device id is missing.')));
    const peer = typeof body.public_key === 'string' && /^[A-Za-z0-9_-]{43}$/.test(body.public_key) ? fromBase64Url(body.public_key) : null;
    if (!peer || peer.length !== 32) {
      return answer(422, JSON.stringify(invalid({ public_key: ['The public key must be 32 bytes of base64url.'] })));
    }
    const { privateKey, publicKey } = generateKeyPairSync('x25519');
    let shared;
    try {
      shared = x25519Shared(privateKey, peer);
    } catch {
      return answer(422, JSON.stringify(invalid({ public_key: ['The public key is not usable.'] })));
    }
    const key = Buffer.from(hkdfSync('sha256', shared, settings.saltLabel, settings.infoLabel, 32));
    state.sessionKeys.set(hwid, key);
    const text = (value) => (typeof value === 'string' ? value : undefined);
    state.systems.set(hwid, { os: text(body.os), os_version: text(body.os_version) });
    state.exchanges += 1;
    const reply = envelope({ public_key: toBase64Url(rawPublicKey(publicKey)) });
    decryptedLog.push({ method: 'POST', host: new URL(req.url).host, path: '/auth/exchange-keys', status: 200, request: body, response: reply });
    return answer(200, JSON.stringify(reply));
  }

  // A fault that shapes the answer of the route.
  function shaped(fault, status, reply, key) {
    const text = JSON.stringify(reply);
    if (fault?.kind === 'plain-json' || !key) return answer(status, text);
    if (fault?.kind === 'non-base64') return answer(status, '<html><body>Sign in to use this Wi-Fi</body></html>');
    const sealed = encryptBody(key, text);
    if (fault?.kind === 'tampered') {
      const bytes = Buffer.from(sealed, 'base64');
      bytes[bytes.length - 1] ^= 0x01;
      return answer(status, bytes.toString('base64'));
    }
    return answer(status, sealed);
  }

  function api(req, url, fault) {
    const method = req.method.toUpperCase();
    const path = url.pathname;
    const hwid = header(req.headers, 'X-Device-HWID') || '';
    if (method === 'POST' && path === '/auth/exchange-keys') {
      if (fault?.kind === 'envelope') return answer(fault.status ?? 200, JSON.stringify(fault.envelope));
      return keyExchange(req, hwid);
    }
    const key = hwid ? state.sessionKeys.get(hwid) : undefined;
    const entry = { method, host: url.host, path: url.pathname + url.search, status: 0, request: null, response: null };
    decryptedLog.push(entry);
    const reply = (status, body, sessionKey = key) => {
      entry.status = status;
      entry.response = body;
      return shaped(fault, status, body, sessionKey);
    };
    // The secure-session refusals go out in the clear: the device may hold
    // another key than this server, or none.
    if (!hwid) return reply(200, refusal(2001, 'The device id is missing.'), null);
    if (!key) return reply(200, refusal(2002, 'This device has no secure session.'), null);
    let body = {};
    if (method !== 'GET' && method !== 'HEAD' && req.body !== null && req.body !== undefined) {
      let outer;
      try {
        outer = JSON.parse(req.body);
      } catch {
        outer = null;
      }
      if (!outer || typeof outer.data !== 'string') return reply(200, refusal(2003, 'The request is not encrypted.'), null);
      const plain = decryptBody(key, outer.data);
      if (plain === null) return reply(200, refusal(2002, 'This device has no secure session.'), null);
      try {
        body = JSON.parse(plain);
      } catch {
        body = plain;
      }
      entry.request = body;
    }
    if (fault?.kind === 'envelope') return reply(fault.status ?? 200, fault.envelope);
    const route = findRoute(method, path);
    if (!route) return reply(404, refusal(0, 'Not found.'));
    const ctx = { body: body ?? {}, hwid, headers: req.headers, query: url.searchParams, user: null, bearer: null };
    if (!PUBLIC.has(route.name)) {
      const bearer = /^Bearer (.+)$/.exec(header(req.headers, 'Authorization') ?? '')?.[1];
      const owner = bearer ? state.tokens.get(bearer) : undefined;
      const user = owner ? state.users.get(owner.email) : undefined;
      if (!user) return reply(401, refusal(0, 'Unauthenticated.'));
      if (!user.active) return reply(200, refusal(1011, 'Your account is not active.'));
      ctx.user = user;
      ctx.bearer = bearer;
    }
    const [status, result] = route.run(ctx);
    return reply(status, result);
  }

  function candidate(req, url) {
    if (req.method.toUpperCase() !== 'POST' || url.pathname !== '/assign-domain') {
      return answer(404, JSON.stringify(refusal(0, 'Not found.')));
    }
    let body = null;
    try {
      body = JSON.parse(req.body ?? '');
    } catch {
      // answered below
    }
    if (!body || typeof body.hwid !== 'string' || body.hwid === '') {
      return answer(422, JSON.stringify(invalid({ hwid: ['The hwid is required.'] })));
    }
    const domain = published.assign ?? API_HOSTS.find((host) => !state.down.has(host)) ?? API_HOSTS[0];
    return answer(200, JSON.stringify(envelope({ domain })));
  }

  function storageCopy(req, url) {
    const text = published.copies[`https://${url.host}${url.pathname}`];
    if (req.method.toUpperCase() !== 'GET' || text === undefined || text === null) {
      return answer(404, '<html>Not Found</html>');
    }
    return { status: 200, headers: { 'content-type': 'text/plain' }, body: text };
  }

  function wait(ms) {
    return new Promise((resolve) => setTimeout(resolve, ms));
  }

  async function handle(req) {
    let url;
    try {
      url = new URL(req.url);
    } catch (error) {
      throw networkError(`invalid request URL: ${error.message}`);
    }
    if (url.protocol !== 'https:') {
      throw networkError(`blocked request: the '${url.protocol.slice(0, -1)}' scheme is not allowed, only https`);
    }
    const fault = takeFault(url);
    if (fault?.kind === 'delay') await wait(fault.ms);
    if (fault?.kind === 'hold') await fault.until;
    if (fault?.kind === 'timeout') {
      await new Promise((resolve) => {
        if (req.timeoutMs > 0) setTimeout(resolve, req.timeoutMs);
      });
      throw { code: 'ECONNABORTED', message: 'operation timed out' };
    }
    if (fault?.kind === 'transport') throw networkError(fault.message ?? 'error sending request: connection reset');
    if (fault?.kind === 'status') return answer(fault.status, fault.body ?? JSON.stringify(refusal(0, fault.message ?? 'Server Error')));
    const host = url.host;
    if (state.down.has(host)) throw networkError(`error sending request for url (${url.href}): tcp connect error: Connection refused (os error 111)`);
    if (storageHosts.has(host)) return storageCopy(req, url);
    if (CANDIDATE_HOSTS.includes(host)) return candidate(req, url);
    if (API_HOSTS.includes(host)) return api(req, url, fault);
    throw networkError(`error sending request for url (${url.href}): dns error: no record for ${url.hostname}`);
  }

  const txtLookups = [];

  async function resolve({ hostname, recordType, servers: resolvers }) {
    txtLookups.push({ hostname, recordType, servers: resolvers });
    if (state.down.has('dns')) throw 'dns: every DNS server failed';
    if (hostname !== settings.dohRecord || String(recordType).toUpperCase() !== 'TXT' || published.txt === null) {
      return [];
    }
    return [published.txt];
  }

  return {
    handle,
    resolve,
    published,
    servers,
    log: decryptedLog,
    txtLookups,
    versions,
    get exchanges() {
      return state.exchanges;
    },
    // Queues a fault for the next request whose URL, host and path, or path
    // matches `where`.
    failNext(where, fault) {
      const queue = state.faults.get(where) ?? [];
      queue.push(fault);
      state.faults.set(where, queue);
    },
    forgetSessionKeys() {
      state.sessionKeys.clear();
    },
    hasSessionKey(hwid) {
      return state.sessionKeys.has(hwid);
    },
    // A host (or "dns" for the TXT lookups) that refuses every connection.
    hostDown(host, down = true) {
      if (down) state.down.add(host);
      else state.down.delete(host);
    },
    otpFor(email) {
      return state.otps.get(String(email).toLowerCase())?.otp ?? null;
    },
    approveQr(code, email = USERS.premium.email) {
      const entry = state.qr.get(code);
      if (!entry || !state.users.has(email)) return false;
      entry.approvedBy = email;
      return true;
    },
    // A device already set up and signed in, as a page that went through the
    // key exchange and a sign-in: its session key (standard base64, as the
    // page stores it) and a token for the user.
    seedSession(email, hwid, model) {
      const user = state.users.get(String(email).toLowerCase());
      if (!user) throw new Error(`no such user: ${email}`);
      const key = randomBytes(32);
      state.sessionKeys.set(hwid, key);
      return { sessionKey: key.toString('base64'), token: signIn(user, hwid, model).token };
    },
    // A device set up but not signed in: its session key alone.
    seedSessionKey(hwid) {
      const key = randomBytes(32);
      state.sessionKeys.set(hwid, key);
      return key.toString('base64');
    },
    tokensOf(email) {
      return [...state.tokens].filter(([, owner]) => owner.email === email).map(([issued]) => issued);
    },
  };
}

import { AxiosError } from 'axios';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { ApiError, ValidationError } from '../../../src/api/api-error';
import { client } from '../../../src/api/client';
import { performKeyExchange } from '../../../src/api/key-exchange';
import { getDeviceInfo } from '../../../src/platform/device-info';
import { closeDialog } from '../../../src/shell/dialog-service';
import { setNavigator } from '../../../src/shell/navigation';
import { getSessionKey, getToken, removeItem, setToken } from '../../../src/storage/storage';
import { useAuthStore } from '../../../src/stores/auth-store';
import { base64ToBytes } from '../../../src/storage/key-value-store';
import { USERS } from '../../../../tools/fake-account-api/fake-account-api.mjs';
import { type ApiPage, readyPage, settle, shown } from './api-page';

async function signIn(page: ApiPage, email = USERS.free.email, password = USERS.free.password): Promise<string> {
  const response = await settle(client.post('/auth/login', { email, password }));
  const token = response.data.data.token as string;
  setToken(token);
  void page;
  return token;
}

function errorOf(promise: Promise<unknown>): Promise<unknown> {
  return settle(promise.then(
    () => {
      throw new Error('expected a failure');
    },
    (error: unknown) => error,
  ));
}

describe('API client', () => {
  let page: ApiPage;
  beforeEach(async () => {
    page = await readyPage();
  });
  afterEach(() => {
    removeItem('token');
    useAuthStore.setState({ isAuthenticated: false, token: null });
  });

  it('sends the identification headers and the token, and encrypts the body', async () => {
    const token = await signIn(page);
    const me = await settle(client.get('/auth/me'));
    expect(me.data.data.customer.email).toBe(USERS.free.email);
    const [login, get] = page.httpCalls().filter((r) => r.url.endsWith('/auth/login') || r.url.endsWith('/auth/me'));
    expect(JSON.parse(login.body!)).toEqual({ data: expect.stringMatching(/^[A-Za-z0-9+/]+={0,2}$/) });
    expect(login.body).not.toContain(USERS.free.password);
    expect(get).toMatchObject({ method: 'GET', url: 'https://api-1.zolve.example.test/auth/me', body: null, timeoutMs: 15000 });
    expect(get.headers).toMatchObject({ Authorization: `Bearer ${token}`, 'X-App-Platform': 'web', 'X-Device-Hwid': expect.any(String) });
  });

  it('seals two sendings of one body under different 12-byte nonces', async () => {
    const body = { email: USERS.free.email, password: USERS.free.password };
    await settle(client.post('/auth/login', body));
    await settle(client.post('/auth/login', body));
    const [first, second] = page
      .httpCalls()
      .filter((r) => r.url.endsWith('/auth/login'))
      .map((r) => base64ToBytes(JSON.parse(r.body!).data as string)!);
    expect(first.length).toBe(second.length);
    expect(first.subarray(0, 12)).not.toEqual(second.subarray(0, 12));
    // Both still open under the session key: only the nonce and what it seals differ.
    expect(page.api.log.filter((e) => e.path === '/auth/login').map((e) => e.request)).toEqual([body, body]);
  });

  it('fails a write without a session key before sending it', async () => {
    removeItem('session_key');
    const before = page.httpCalls().length;
    const error = await errorOf(client.post('/auth/login', { email: 'a@b.test', password: 'x' }));
    expect((error as Error).message).toBe('No AES session key found in storage.');
    expect(page.httpCalls().length).toBe(before);
    expect(shown().errorDialog).toBeNull();
  });

  it('sends a body of null unencrypted', async () => {
    await signIn(page);
    await settle(client.post('/auth/logout', null));
    expect(page.httpCalls().at(-1)).toMatchObject({ method: 'POST', body: null });
  });

  it('renews a lost key once for two reads in flight, and resends each once', async () => {
    await signIn(page);
    removeItem('session_key');
    const exchanges = page.api.exchanges;
    const [a, b] = await settle(Promise.all([client.get('/auth/me'), client.get('/auth/me')]));
    expect(a.data.data.customer.email).toBe(USERS.free.email);
    expect(b.data.data.customer.email).toBe(USERS.free.email);
    expect(page.api.exchanges).toBe(exchanges + 1);
    expect(page.httpCalls().filter((r) => r.url.endsWith('/auth/me'))).toHaveLength(4);
    expect(shown().errorDialog).toBeNull();
  });

  it.each([
    ['a body that is not base64', { kind: 'non-base64' as const }],
    ['a tampered body of a write', { kind: 'tampered' as const }],
  ])('shows the unreadable-answer dialog for %s', async (_name, fault) => {
    await signIn(page);
    page.api.failNext('/auth/qr-login/approve', fault);
    const error = await errorOf(client.post('/auth/qr-login/approve', { code: 'NOCODE' }));
    expect(error).toBeInstanceOf(ApiError);
    expect((error as ApiError).message).toBe('Response decryption failed');
    expect(shown().errorDialog?.message).toEqual({ key: 'errors.unreadable_response', values: { code: 3011 } });
    // A write is not resent.
    expect(page.httpCalls().filter((r) => r.url.endsWith('/qr-login/approve'))).toHaveLength(1);
  });

  it('resolves a refusal and lets the caller read its code', async () => {
    await signIn(page);
    const premium = page.api.servers.find((s) => s.is_premium && s.is_connectable)!;
    const answer = await settle(client.post('/servers/connect', { server_id: premium.id }));
    expect(answer.data).toMatchObject({ success: false, code: 1009 });
    expect(shown()).toMatchObject({ dialog: null, errorDialog: null });
  });

  it.each([
    ['signed out', false, '/guest-support'],
    ['signed in', true, '/support'],
  ])('offers support or sign-out for an account that is not active, %s', async (_name, signedIn, supportPath) => {
    const navigate = vi.fn();
    setNavigator(navigate);
    useAuthStore.setState({ isAuthenticated: signedIn });
    const answer = await settle(client.post('/auth/login', USERS.inactive));
    expect(answer.data).toMatchObject({ success: false, code: 1011 });
    const dialog = shown().dialog!;
    expect(dialog.title).toEqual({ key: 'settings.not_active_title' });
    expect(dialog.actions.map((a) => [a.label, a.variant])).toEqual([
      [{ key: 'support.title' }, 'primary'],
      [{ key: 'settings.sign_out' }, 'destructive'],
    ]);
    closeDialog({ action: dialog.actions[0] });
    expect(navigate).toHaveBeenCalledWith(supportPath, {});
  });

  it('renews the key once on 2002, then shows the secure-session dialog', async () => {
    await signIn(page);
    const exchanges = page.api.exchanges;
    const refusal = { success: false, code: 2002, message: 'no session' };
    page.api.failNext('/auth/me', { kind: 'envelope', envelope: refusal });
    page.api.failNext('/auth/me', { kind: 'envelope', envelope: refusal });
    const answer = await settle(client.get('/auth/me'));
    expect(answer.data.code).toBe(2002);
    expect(page.api.exchanges).toBe(exchanges + 1);
    expect(shown().errorDialog?.message).toEqual({ key: 'errors.secure_session_failed', values: { code: 2002 } });
  });

  it('recovers silently when the server forgot the session keys', async () => {
    await signIn(page);
    page.api.forgetSessionKeys();
    const answer = await settle(client.get('/auth/me'));
    expect(answer.data.success).toBe(true);
    expect(shown().errorDialog).toBeNull();
  });

  it('signs out silently on a 401 for the current token only', async () => {
    setToken('revoked-token');
    await errorOf(client.get('/auth/me'));
    expect(getToken()).toBeNull();
    expect(shown()).toMatchObject({ dialog: null, errorDialog: null });

    setToken('older-token');
    page.api.failNext('/auth/me', { kind: 'delay', ms: 500 });
    const stale = errorOf(client.get('/auth/me'));
    const current = await signIn(page);
    expect(((await stale) as ApiError).status).toBe(401);
    expect(getToken()).toBe(current);
  });

  it.each([
    ['with field errors', { success: false, code: -1, message: 'Invalid', errors: { email: ['Taken'] } }, ValidationError, null],
    ['without field errors', { success: false, code: 7, message: 'Try later' }, ApiError, 'Try later'],
  ])('a 422 %s', async (_name, envelope, kind, dialogMessage) => {
    page.api.failNext('/auth/request-otp', { kind: 'envelope', status: 422, envelope });
    const error = await errorOf(client.post('/auth/request-otp', { email: 'new@zolve.example.test' }));
    expect(error).toBeInstanceOf(kind);
    expect((error as ApiError).status).toBe(422);
    expect(shown().errorDialog?.message ?? null).toEqual(dialogMessage);
  });

  it('shows the server-problem text for a 5xx, and nothing for the QR results', async () => {
    await signIn(page);
    page.api.failNext('/auth/me', { kind: 'envelope', status: 503, envelope: { success: false, code: 0, message: 'down' } });
    const error = (await errorOf(client.get('/auth/me'))) as ApiError;
    expect([error.status, error.message]).toEqual([503, 'down']);
    expect(shown().errorDialog?.message).toEqual({ key: 'errors.server_problem', values: { status: 503 } });

    page.api.failNext('/auth/qr-login/approve', { kind: 'envelope', status: 404, envelope: { success: false, code: 3002, message: 'expired' } });
    const before = shown().errorDialog;
    expect(((await errorOf(client.post('/auth/qr-login/approve', { code: 'X' }))) as ApiError).code).toBe(3002);
    expect(shown().errorDialog).toBe(before);
  });

  it('drops the answer of a cancelled request', async () => {
    await signIn(page);
    page.api.failNext('/auth/me', { kind: 'delay', ms: 1000 });
    const controller = new AbortController();
    const pending = errorOf(client.get('/auth/me', { signal: controller.signal }));
    setTimeout(() => controller.abort(), 100);
    const error = (await pending) as AxiosError;
    expect(error.code).toBe('ERR_CANCELED');
    await settle(new Promise((resolve) => setTimeout(resolve, 2000)));
    expect(shown()).toMatchObject({ dialog: null, errorDialog: null, toasts: [] });
  });

  it('keeps quiet requests quiet', async () => {
    await signIn(page);
    page.api.failNext('/auth/me', { kind: 'non-base64' });
    await errorOf(client.get('/auth/me', { quiet: true }));
    expect(shown().errorDialog).toBeNull();
  });
});

describe('key exchange', () => {
  let page: ApiPage;
  beforeEach(async () => {
    page = await readyPage();
  });

  it.each([
    ['31 bytes', 'A'.repeat(41) + 'E'],
    ['33 bytes', 'A'.repeat(44)],
    ['a low-order point', 'A'.repeat(43)],
    ['no key at all', undefined],
  ])('refuses a server key of %s and keeps the old key', async (_name, publicKey) => {
    const before = getSessionKey();
    page.api.failNext('/auth/exchange-keys', {
      kind: 'envelope',
      envelope: { success: true, code: 0, data: publicKey === undefined ? {} : { public_key: publicKey } },
    });
    expect(await settle(performKeyExchange(await getDeviceInfo()))).toBe(false);
    expect(getSessionKey()).toBe(before);
  });

  it('shares one exchange between callers', async () => {
    const device = await getDeviceInfo();
    const before = page.httpCalls().length;
    const results = await settle(Promise.all([performKeyExchange(device), performKeyExchange(device), performKeyExchange(device)]));
    expect(results).toEqual([true, true, true]);
    expect(page.httpCalls().slice(before).filter((r) => r.url.endsWith('/auth/exchange-keys'))).toHaveLength(1);
    expect(getSessionKey()).toMatch(/^[A-Za-z0-9+/]{43}=$/);
  });
});

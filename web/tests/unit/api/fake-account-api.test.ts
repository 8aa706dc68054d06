import { beforeEach, describe, expect, it } from 'vitest';

import { client } from '../../../src/api/client';
import { performKeyExchange } from '../../../src/api/key-exchange';
import { getDeviceInfo } from '../../../src/platform/device-info';
import { removeItem, setToken } from '../../../src/storage/storage';
import { USERS } from '../../../../tools/fake-account-api/fake-account-api.mjs';
import { type ApiPage, readyPage, settle } from './api-page';

// The page's own client against the fake: every endpoint the screens use.
const call = async (method: 'get' | 'post' | 'patch' | 'delete', path: string, body?: unknown) => {
  const send = method === 'get' || method === 'delete' ? client[method](path) : client[method](path, body);
  return (await settle(send.catch((error: { status?: number; code?: unknown; errors?: unknown }) => ({ data: { failed: error.status, code: error.code, errors: error.errors } })))).data;
};

async function signInAs(user: { email: string; password: string }) {
  const answer = await call('post', '/auth/login', user);
  setToken(answer.data.token);
  return answer.data.token as string;
}

describe('fake account API, through the page client', () => {
  let page: ApiPage;
  beforeEach(async () => {
    page = await readyPage();
    removeItem('token');
  });

  it('signs up with a code, signs in, and serves the account', async () => {
    const email = 'new@zolve.example.test';
    expect((await call('post', '/auth/request-otp', { email })).data).toMatchObject({ otp_expire_in: 300, ref_code: expect.any(String) });
    expect(await call('post', '/auth/verify-otp', { email, otp: '000000' === page.api.otpFor(email) ? '111111' : '000000' })).toMatchObject({ failed: 422, errors: { otp: expect.any(Array) } });
    const verified = await call('post', '/auth/verify-otp', { email, otp: page.api.otpFor(email) });
    const reference = verified.data.otp_reference_code;
    expect(await call('post', '/auth/register', { otp_reference_code: reference, password: 'short', confirm_password: 'short' })).toMatchObject({ failed: 422 });
    const registered = await call('post', '/auth/register', { otp_reference_code: reference, password: 'long-enough-1', confirm_password: 'long-enough-1' });
    setToken(registered.data.token);
    expect((await call('get', '/auth/me')).data.customer).toMatchObject({ email, hasPassword: true, currentSubscription: null });
    expect(await call('post', '/auth/login', { email, password: 'wrong' })).toMatchObject({ failed: 422, errors: { password: expect.any(Array) } });
  });

  it('refuses in the envelope: premium server for a free user, inactive account; 401 for a bad token', async () => {
    await signInAs(USERS.free);
    const servers = (await call('get', '/servers')).data;
    const flat = Object.values(servers as Record<string, Record<string, unknown[]>>).flatMap((regions) => Object.values(regions).flat());
    expect(flat).toHaveLength(2000);
    const premium = page.api.servers.find((s) => s.is_premium && s.is_connectable)!;
    const free = page.api.servers.find((s) => !s.is_premium && s.is_connectable)!;
    expect(await call('post', '/servers/connect', { server_id: premium.id })).toMatchObject({ success: false, code: 1009 });
    const config = await call('post', '/servers/connect', { server_id: free.id });
    expect(JSON.parse(config.data.client_config).outbounds).toBeDefined();
    expect(config.data.expires_in_minutes).toBe(60);
    expect((await call('post', '/auth/login', USERS.inactive)).code).toBe(1011);
    setToken('not-a-token');
    expect(await call('get', '/auth/me')).toMatchObject({ failed: 401 });
  });

  it('lists and revokes devices, pages notifications and marks them read', async () => {
    await signInAs(USERS.premium);
    const devices = (await call('get', '/devices')).data;
    expect(devices).toEqual([expect.objectContaining({ is_current_device: true, device_model: expect.any(String), os_version: expect.any(String) })]);
    const first = await call('get', '/notifications');
    expect(first.data).toHaveLength(10);
    expect(first.meta.next_cursor).toBe('10');
    const last = await call('get', `/notifications?cursor=20`);
    expect(last.meta.next_cursor).toBeNull();
    const unread = (await call('get', '/notifications/unread-count')).data.unread_count;
    await call('patch', `/notifications/${first.data[0].id}/read`);
    expect((await call('get', '/notifications/unread-count')).data.unread_count).toBe(unread - 1);
    await call('patch', '/notifications/read-all');
    expect((await call('get', '/notifications/unread-count')).data.unread_count).toBe(0);
    expect((await call('get', '/settings/bypass-presets')).data.presets.length).toBeGreaterThan(0);
    expect((await call('get', '/versions/linux')).data).toHaveProperty('direct_download_url');
    expect((await call('delete', `/devices/${devices[0].id}`)).success).toBe(true);
    expect(await call('get', '/auth/me')).toMatchObject({ failed: 401 });
  });

  it.each([
    ['Linux', '6.1.0-28-amd64'],
    ['macOS', '14.5'],
  ])('lists a device with the os %s and os_version %s it sent at its key exchange', async (os, osVersion) => {
    expect(await settle(performKeyExchange({ ...(await getDeviceInfo()), os, osVersion }))).toBe(true);
    await signInAs(USERS.premium);
    expect((await call('get', '/devices')).data).toEqual([expect.objectContaining({ os, os_version: osVersion })]);
  });

  it('signs a device in by an approved QR code', async () => {
    const generated = (await call('post', '/auth/qr-login/generate')).data;
    expect(generated.code).toMatch(/^[A-Z0-9]{6}$/);
    expect((await call('post', '/auth/qr-login/poll', { secret: generated.secret })).code).toBe(3004);
    await signInAs(USERS.free);
    expect((await call('post', '/auth/qr-login/approve', { code: generated.code })).success).toBe(true);
    removeItem('token');
    expect((await call('post', '/auth/qr-login/poll', { secret: generated.secret })).data.token).toEqual(expect.any(String));
    expect((await call('post', '/auth/qr-login/poll', { secret: generated.secret })).code).toBe(3003);
  });

  it('sets, updates and resets passwords, signs out and deletes the account', async () => {
    expect(await call('post', '/auth/login', { email: USERS.passwordless.email, password: 'x' })).toMatchObject({ failed: 422 });
    expect(await call('post', '/auth/forget-password', { email: USERS.passwordless.email })).toMatchObject({ success: true });
    const otp = page.api.otpFor(USERS.passwordless.email);
    const reference = (await call('post', '/auth/verify-otp', { email: USERS.passwordless.email, otp })).data.otp_reference_code;
    await call('post', '/auth/reset-password', { otp_reference_code: reference, password: 'first-pass-1', confirm_password: 'first-pass-1' });
    const token = await signInAs({ email: USERS.passwordless.email, password: 'first-pass-1' });
    expect(await call('post', '/auth/set-password', { password: 'other-pass-1', confirm_password: 'other-pass-1' })).toMatchObject({ failed: 422 });
    expect(await call('post', '/auth/update-password', { current_password: 'wrong', password: 'next-pass-1', confirm_password: 'next-pass-1' })).toMatchObject({ errors: { current_password: expect.any(Array) } });
    expect((await call('post', '/auth/update-password', { current_password: 'first-pass-1', password: 'next-pass-1', confirm_password: 'next-pass-1' })).success).toBe(true);
    await call('post', '/auth/logout');
    expect(page.api.tokensOf(USERS.passwordless.email)).not.toContain(token);
    await signInAs({ email: USERS.passwordless.email, password: 'next-pass-1' });
    expect((await call('delete', '/account/delete')).success).toBe(true);
    expect(await call('post', '/auth/login', { email: USERS.passwordless.email, password: 'next-pass-1' })).toMatchObject({ failed: 422 });
  });

  it('keeps a decrypted log of what went over the wire', () => {
    expect(page.api.log.at(-1)).toMatchObject({ path: '/auth/exchange-keys', request: { public_key: expect.any(String) } });
  });
});

import axios, { AxiosError } from 'axios';
import { beforeEach, describe, expect, it } from 'vitest';

import { getAppHeaders, timezoneOffsetMinutes } from '../../../src/api/app-headers';
import { handleFormError } from '../../../src/api/form-error';
import { ValidationError } from '../../../src/api/api-error';
import { transportAdapter } from '../../../src/api/transport-adapter';
import { TEST_IDENTITY } from '../../support/contract';
import type { FakeDesktop } from '../../support/fake-desktop';
import { desktopPage } from '../helpers';
import { openStorage, setStringItem } from '../../../src/storage/storage';
import { resetShellForTests, useToastStore } from '../../../src/shell/dialog-service';

const plain = () => axios.create({ adapter: transportAdapter, baseURL: 'https://api.example.test/v1', timeout: 1234 });

describe('desktop transport', () => {
  let desk: FakeDesktop;
  beforeEach(() => {
    desk = desktopPage(TEST_IDENTITY);
  });

  it('builds the http_request argument', async () => {
    desk.setHandler('http_request', () => ({ status: 200, headers: { 'content-type': 'application/json' }, body: '{"ok":1}' }));
    const answer = await plain().patch('/items/7', { a: 1 }, { params: { q: 'x y' }, headers: { 'x-custom-name': 'v' } });
    expect(answer.data).toEqual({ ok: 1 });
    expect(desk.callsOf('http_request')[0].args.req).toMatchObject({
      method: 'PATCH',
      url: 'https://api.example.test/v1/items/7?q=x+y',
      headers: { 'X-Custom-Name': 'v', 'Content-Type': 'application/json' },
      body: '{"a":1}',
      timeoutMs: 1234,
    });
  });

  it.each([
    ['a command failure object', { code: 'ECONNABORTED', message: 'timed out' }, 'ECONNABORTED', 'timed out'],
    ['any other failure', 'Command http_request not found', 'ERR_NETWORK', 'Command http_request not found'],
  ])('turns %s into a transport error', async (_name, value, code, message) => {
    desk.failNext('http_request', value);
    const error = (await plain().get('/x').catch((e: unknown) => e)) as AxiosError;
    expect([error.code, error.message, error.response]).toEqual([code, message, undefined]);
  });

  it.each([
    [404, 'ERR_BAD_REQUEST'],
    [302, 'ERR_BAD_REQUEST'],
    [503, 'ERR_BAD_RESPONSE'],
  ])('fails a status %i with %s and parses its JSON body', async (status, code) => {
    desk.setHandler('http_request', () => ({ status, headers: {}, body: '{"message":"m"}' }));
    const error = (await plain().get('/x').catch((e: unknown) => e)) as AxiosError;
    expect([error.code, error.message, error.response?.data]).toEqual([code, `Request failed with status code ${status}`, { message: 'm' }]);
  });

  it('fails an already cancelled request without invoking the command', async () => {
    const controller = new AbortController();
    controller.abort();
    const error = (await plain().get('/x', { signal: controller.signal }).catch((e: unknown) => e)) as AxiosError;
    expect(error.code).toBe('ERR_CANCELED');
    expect(desk.callsOf('http_request')).toHaveLength(0);
  });
});

describe('identification headers', () => {
  it.each([
    ['Asia/Yangon', '2026-07-01T00:00:00Z', 390],
    ['America/New_York', '2026-01-15T12:00:00Z', -300],
    ['America/New_York', '2026-07-15T12:00:00Z', -240],
    ['UTC', '2026-01-15T12:00:00Z', 0],
  ])('%s at %s is %i minutes east of UTC', (zone, at, minutes) => {
    expect(timezoneOffsetMinutes(zone, new Date(at))).toBe(minutes);
  });

  it('carry the device and the language, and never a token', async () => {
    desktopPage(TEST_IDENTITY);
    openStorage();
    setStringItem('local', 'mm');
    setStringItem('token', 'secret-token');
    const headers = await getAppHeaders();
    expect(headers).toMatchObject({
      'X-App-Version': TEST_IDENTITY.appVersion,
      'X-App-Build': 'unknown',
      'X-Device-HWID': TEST_IDENTITY.hwid,
      'X-Device-Model': TEST_IDENTITY.model,
      'X-Device-OS': 'Windows',
      'X-Device-OS-Version': 'unknown',
      'Accept-Language': 'mm',
    });
    expect(JSON.stringify(headers)).not.toContain('secret-token');
  });
});

describe('handleFormError', () => {
  beforeEach(() => {
    desktopPage(TEST_IDENTITY);
    resetShellForTests();
  });

  const form = () => {
    const shownOn: Record<string, string> = {};
    return { shownOn, hasField: (name: string) => name === 'email', setFieldError: (name: string, m: string) => (shownOn[name] = m) };
  };

  it('puts field messages on their fields and the rest in one toast', () => {
    const f = form();
    handleFormError(new ValidationError('bad', { email: ['Taken', 'Second'], otp: ['Wrong code'], ref: ['Expired'] }), f);
    expect(f.shownOn).toEqual({ email: 'Taken' });
    expect(useToastStore.getState().toasts.map((t) => t.title)).toEqual(['Wrong code\nExpired']);
  });

  it.each([
    ['a transport failure', new AxiosError('down', 'ERR_NETWORK', { headers: {} } as never), [{ key: 'errors.cant_connect' }]],
    ['a cancellation', new axios.CanceledError(), []],
  ])('shows %s once', (_name, error, toasts) => {
    handleFormError(error, form());
    expect(useToastStore.getState().toasts.map((t) => t.title)).toEqual(toasts);
  });
});

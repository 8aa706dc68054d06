import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { client } from '../../../src/api/client';
import { dohServers, readDomainList } from '../../../src/api/domain-list';
import { assignDomain } from '../../../src/api/host-discovery';
import { networkFailureCount } from '../../../src/api/host-failover';
import { closeDialog, useDialogStore } from '../../../src/shell/dialog-service';
import { getApiBaseUrl, setApiBaseUrl, setToken } from '../../../src/storage/storage';
import { buildSettings } from '../../../src/platform/build-settings';
import {
  API_HOSTS,
  CANDIDATE_HOSTS,
  sealDomainList,
  TEST_SETTINGS,
  USERS,
} from '../../../../tools/fake-account-api/fake-account-api.mjs';
import { type ApiPage, apiPage, readyPage, settle, shown } from './api-page';

const [STORAGE_A, STORAGE_B] = TEST_SETTINGS.storageUrls;

function publishEverywhere(page: ApiPage, text: string | null) {
  page.api.published.txt = text;
  page.api.published.copies[STORAGE_A] = text;
  page.api.published.copies[STORAGE_B] = text;
}

function tamperedTag(): string {
  const bytes = Buffer.from(sealDomainList(JSON.stringify(CANDIDATE_HOSTS)), 'base64');
  bytes[bytes.length - 1] ^= 1;
  return bytes.toString('base64');
}

describe('API host discovery', () => {
  let page: ApiPage;
  beforeEach(() => {
    page = apiPage();
  });

  it('shares the publisher settings with the build', () => {
    expect(TEST_SETTINGS).toMatchObject({
      domainKeyHex: buildSettings.DOMAIN_DATA_ENCRYPTION_KEY,
      domainIvHex: buildSettings.DOMAIN_DATA_IV,
      dohRecord: buildSettings.DOH_RECORD,
      storageUrls: buildSettings.DOMAIN_ENDPOINTS.split(','),
      saltLabel: buildSettings.HKDF_SALT_LABEL,
      infoLabel: buildSettings.HKDF_INFO_LABEL,
    });
  });

  it('assigns a host from the TXT list, asking only DNS-over-HTTPS servers', async () => {
    expect(await settle(assignDomain())).toEqual({ success: true });
    expect(API_HOSTS.map((h) => `https://${h}`)).toContain(getApiBaseUrl());
    expect(page.api.txtLookups).toEqual([{ hostname: TEST_SETTINGS.dohRecord, recordType: 'TXT', servers: dohServers() }]);
    expect(dohServers().length).toBeGreaterThan(0);
    expect(dohServers().every((s) => s.startsWith('https://'))).toBe(true);
    const calls = page.httpCalls();
    expect(calls.every((r) => !r.url.includes('storage-'))).toBe(true);
    const assign = calls.find((r) => r.url.endsWith('/assign-domain'))!;
    expect(assign.headers.Authorization).toBeUndefined();
    expect(JSON.parse(assign.body!)).toEqual({ hwid: expect.any(String) });
  });

  it('takes the first readable storage copy at once when the TXT text is unreadable and a copy hangs', async () => {
    page.api.published.txt = 'not a list';
    page.api.failNext(STORAGE_A, { kind: 'timeout' });
    const started = Date.now();
    expect(await settle(assignDomain())).toEqual({ success: true });
    expect(Date.now() - started).toBeLessThan(1000);
  });

  it.each([
    ['bad base64', '***'],
    ['fewer than 16 bytes', Buffer.alloc(8).toString('base64')],
    ['a bad tag', tamperedTag()],
    ['no array', sealDomainList('{"domains":["a.test"]}')],
    ['an empty list', sealDomainList('[]')],
  ])('fails with 3001 on a list with %s', async (_name, text) => {
    expect(readDomainList(text) ?? []).toEqual([]);
    publishEverywhere(page, text);
    setApiBaseUrl('https://kept.example.test');
    expect(await settle(assignDomain())).toEqual({ success: false, code: 3001 });
    expect(shown().dialog).toMatchObject({
      title: { key: 'errors.init_failed_title' },
      message: { key: 'errors.init_failed_message', values: { code: 3001 } },
      dismissible: false,
    });
    expect(getApiBaseUrl()).toBe('https://kept.example.test');
  });

  it.each([
    ['every candidate down', (p: ApiPage) => CANDIDATE_HOSTS.forEach((h) => p.api.hostDown(h))],
    ['an assigned domain that does not normalise', (p: ApiPage) => (p.api.published.assign = 'not a host')],
  ])('fails with 3002 with %s, keeps the stored URL, and Retry recovers', async (_name, breakIt) => {
    breakIt(page);
    setApiBaseUrl('https://kept.example.test');
    const onRetrySuccess = vi.fn();
    expect(await settle(assignDomain({ onRetrySuccess }))).toEqual({ success: false, code: 3002 });
    expect(getApiBaseUrl()).toBe('https://kept.example.test');
    const dialog = useDialogStore.getState().current!;
    expect(dialog.message).toEqual({ key: 'errors.init_failed_message', values: { code: 3002 } });

    CANDIDATE_HOSTS.forEach((h) => page.api.hostDown(h, false));
    page.api.published.assign = null;
    closeDialog({ action: dialog.actions[0] });
    await settle(new Promise((resolve) => setTimeout(resolve, 500)));
    expect(onRetrySuccess).toHaveBeenCalledOnce();
    expect(getApiBaseUrl()).toBe(`https://${API_HOSTS[0]}`);
  });
});

describe('API host failover', () => {
  let page: ApiPage;
  beforeEach(async () => {
    page = await readyPage();
    const login = await settle(client.post('/auth/login', USERS.free));
    setToken(login.data.data.token);
  });
  afterEach(() => {
    vi.restoreAllMocks();
  });

  const me = () => settle(client.get('/auth/me').then((r) => r, (e: unknown) => e));
  const assignCalls = () => page.httpCalls().filter((r) => r.url.endsWith('/assign-domain')).length;

  it('counts consecutive failures only: fail, fail, ok, fail leaves 1', async () => {
    page.api.hostDown(API_HOSTS[0]);
    await me();
    await me();
    page.api.hostDown(API_HOSTS[0], false);
    await me();
    expect(networkFailureCount()).toBe(0);
    page.api.hostDown(API_HOSTS[0]);
    await me();
    expect(networkFailureCount()).toBe(1);
  });

  it('offline: shows the offline dialog once and never reassigns', async () => {
    vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(false);
    page.api.hostDown(API_HOSTS[0]);
    const emitted: unknown[] = [];
    const stop = useDialogStore.subscribe((s) => emitted.push(s.current?.title));
    for (let i = 0; i < 3; i++) await me();
    stop();
    expect(emitted).toEqual([{ key: 'errors.no_internet_title' }]);
    expect(assignCalls()).toBe(0);
    expect(networkFailureCount()).toBe(0);
  });

  it('resends once, uncounted, a request whose host changed in flight', async () => {
    page.api.failNext('/auth/me', { kind: 'delay', ms: 300 });
    const pending = me();
    await vi.advanceTimersByTimeAsync(50);
    page.api.hostDown(API_HOSTS[0]);
    setApiBaseUrl(`https://${API_HOSTS[1]}`);
    const answer = (await pending) as { data: { success: boolean } };
    expect(answer.data.success).toBe(true);
    expect(networkFailureCount()).toBe(0);
    expect(assignCalls()).toBe(0);
  });

  it('tells the user once when the resend on the new host fails too', async () => {
    page.api.failNext('/auth/me', { kind: 'delay', ms: 300 });
    const pending = me();
    await vi.advanceTimersByTimeAsync(50);
    API_HOSTS.forEach((h) => page.api.hostDown(h));
    setApiBaseUrl(`https://${API_HOSTS[1]}`);
    expect(((await pending) as { code: string }).code).toBe('ERR_NETWORK');
    expect(shown().toasts.map((t) => t.title)).toEqual([{ key: 'errors.setup_failed' }]);
    expect(shown().errorDialog).toBeNull();
    expect(assignCalls()).toBe(0);
  });

  it('runs one reassignment for two third failures and resends both', async () => {
    page.api.hostDown(API_HOSTS[0]);
    await me();
    await me();
    const [a, b] = (await settle(Promise.all([me(), me()]))) as Array<{ data: { success: boolean }; config: { url: string } }>;
    expect([a.data.success, b.data.success]).toEqual([true, true]);
    expect(assignCalls()).toBe(1);
    expect(getApiBaseUrl()).toBe(`https://${API_HOSTS[1]}`);
    expect(networkFailureCount()).toBe(0);
  });
});

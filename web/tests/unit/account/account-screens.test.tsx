import { cleanup, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';

import { client } from '../../../src/api/client';
import { useBypassSettingsStore } from '../../../src/bypass/bypass-store';
import { en } from '../../../src/i18n/resources/en';
import { closeErrorDialog, useDialogStore, useErrorDialogStore, useToastStore } from '../../../src/shell/dialog-service';
import { useAuthStore } from '../../../src/stores/auth-store';
import { FIRST_QR_CODE, USERS } from '../../../../tools/fake-account-api/fake-account-api.mjs';
import { settle } from '../api/api-page';
import { screenPage } from './screen-page';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const dialog = () => screen.getByRole('alertdialog');
const dialogTitle = () => useDialogStore.getState().current?.title;
const press = (name: string) => fireEvent.click(within(dialog()).getByRole('button', { name }));
const requests = (page: { api: { log: { method: string; path: string }[] } }, path: string) => page.api.log.filter((e) => e.path === path);

describe('QR approval', () => {
  it('asks before sending a code, keeps a refused code from going out again within 5 s, and approves', async () => {
    const page = await screenPage('/qr-login-approve', USERS.premium);
    await settle(client.post('/auth/qr-login/generate'));
    fireEvent.click(screen.getByRole('tab', { name: en.auth.qr_tab_manual }));
    const input = () => screen.getByLabelText(en.auth.enter_code_manually) as HTMLInputElement;

    fireEvent.change(input(), { target: { value: 'zzzzz9' } });
    await page.flush();
    expect(dialog().textContent).toContain('ZZZZZ9');
    expect(requests(page, '/auth/qr-login/approve')).toHaveLength(0);
    press(en.auth.qr_approve_confirm);
    await page.flush();
    expect(screen.getByRole('alert').textContent).toBe(en.auth.qr_error_not_found);
    expect(input().value).toBe('');

    fireEvent.change(input(), { target: { value: 'ZZZZZ9' } });
    await page.flush();
    expect(screen.queryByRole('alertdialog')).toBeNull();
    await page.flush(5_000);
    fireEvent.change(input(), { target: { value: 'ZZZZZ' } });
    fireEvent.change(input(), { target: { value: 'ZZZZZ9' } });
    await page.flush();
    press(en.common.cancel);
    await page.flush();
    expect(requests(page, '/auth/qr-login/approve')).toHaveLength(1);

    fireEvent.change(input(), { target: { value: FIRST_QR_CODE.toLowerCase() } });
    await page.flush();
    press(en.auth.qr_approve_confirm);
    await page.flush();
    expect(dialogTitle()).toEqual({ key: 'auth.device_approved' });
    expect(requests(page, '/auth/qr-login/approve').map((e) => (e as unknown as { request: unknown }).request)).toEqual([
      { code: 'ZZZZZ9' },
      { code: FIRST_QR_CODE },
    ]);
    press(en.common.ok);
    await page.flush();
    expect(page.path()).toBe('/sessions');
  });
});

describe('devices', () => {
  it('offers no revoke for this device, and a failed revoke keeps the device listed', async () => {
    const page = await screenPage('/sessions', USERS.premium);
    await page.flush();
    expect(screen.getByText(en.sessions.this_device)).toBeTruthy();
    expect(screen.queryByRole('button', { name: en.sessions.revoke_button })).toBeNull();
    expect(screen.getByText('You can add 1 more device.')).toBeTruthy();

    page.api.seedSession(USERS.premium.email, 'other-hwid', 'Maker / Other PC');
    fireEvent.focus(window);
    await page.flush();
    expect(screen.getByText(en.sessions.device_limit_reached)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: en.sessions.revoke_button }));
    const listed = (await settle(client.get('/devices'))).data.data as Array<{ id: number; is_current_device: boolean }>;
    page.api.failNext(`/devices/${listed.find((d) => !d.is_current_device)!.id}`, { kind: 'transport' });
    press(en.sessions.revoke_button);
    await page.flush(2_000);
    expect(useToastStore.getState().toasts.map((t) => t.title)).toContainEqual({ key: 'errors.cant_connect' });
    expect(document.querySelectorAll('.device-row')).toHaveLength(2);
  });
});

describe('domain bypass', () => {
  it('explains a refused input, saves while disconnected without connecting, and asks before discarding', async () => {
    const page = await screenPage('/settings/bypass-domains', USERS.free);
    const input = screen.getByRole('textbox', { name: en.bypass_domains.add });
    const add = (text: string) => {
      fireEvent.change(input, { target: { value: text } });
      fireEvent.submit(input);
    };
    for (const [text, message] of [
      ['  ', en.bypass_domains.domain_required],
      ['localhost', en.bypass_domains.invalid_domain],
    ]) {
      add(text);
      expect(screen.getByRole('alert').textContent).toBe(message);
    }
    fireEvent.change(input, { target: { value: 'x' } });
    expect(screen.queryByRole('alert')).toBeNull();
    add('https://www.Example.com/path');
    expect(screen.getByRole('button', { name: 'Remove example.com' })).toBeTruthy();
    add('example.com');
    expect(screen.getByRole('alert').textContent).toBe(en.bypass_domains.duplicate_domain);

    fireEvent.click(screen.getByRole('button', { name: en.common.save }));
    await page.flush();
    expect(useBypassSettingsStore.getState().settings.domains).toEqual(['example.com']);
    expect(useToastStore.getState().toasts.map((t) => t.title)).toContainEqual({ key: 'bypass_domains.saved' });
    expect(page.desk.calls.map((c) => c.command).filter((c) => c.startsWith('vpn_') && c !== 'vpn_status')).toEqual([]);
    expect(screen.queryByRole('button', { name: en.common.save })).toBeNull();

    add('example.org');
    fireEvent.click(screen.getByRole('button', { name: en.common.back }));
    await page.flush();
    expect(dialogTitle()).toEqual({ key: 'bypass_domains.discard_title' });
    press(en.common.cancel);
    await page.flush();
    expect(page.path()).toBe('/settings/bypass-domains');
    fireEvent.click(screen.getByRole('link', { name: en.tabs.home }));
    await page.flush();
    press(en.common.discard);
    await page.flush();
    expect(page.path()).toBe('/');
    expect(useBypassSettingsStore.getState().settings.domains).toEqual(['example.com']);
  });
});

describe('account deletion', () => {
  it('keeps the session when the deletion fails, and signs out when it succeeds even if the logout fails', async () => {
    const page = await screenPage('/settings', USERS.free);
    const remove = async () => {
      fireEvent.click(screen.getByRole('button', { name: en.settings.delete_account }));
      await page.flush();
      press(en.common.confirm);
      await page.flush(2_000);
    };
    page.api.failNext('/account/delete', { kind: 'status', status: 500 });
    await remove();
    expect(useErrorDialogStore.getState().current).not.toBeNull();
    expect(useAuthStore.getState().isAuthenticated).toBe(true);
    closeErrorDialog();

    page.api.failNext('/auth/logout', { kind: 'transport' });
    await remove();
    expect(requests(page, '/account/delete').at(-1)?.['status' as never]).toBe(200);
    expect(useAuthStore.getState().isAuthenticated).toBe(false);
    expect(page.path()).toBe('/login');
  });
});

describe('notification detail', () => {
  it('marks an unread notification read once, and finds none beyond the loaded pages', async () => {
    const page = await screenPage('/notifications/notification-detail?id=25', USERS.free);
    await page.flush(500);
    expect(screen.getByRole('heading', { name: 'Notice 25' })).toBeTruthy();
    // The list comes back with it read: no second request.
    await page.flush(5_000);
    expect(page.api.log.filter((e) => e.method === 'PATCH').map((e) => e.path)).toEqual(['/notifications/25/read']);
    cleanup();

    const later = await screenPage('/notifications/notification-detail?id=3', USERS.free);
    await later.flush(500);
    expect(screen.getByText(en.notifications.not_found)).toBeTruthy();
    expect(later.api.log.filter((e) => e.method === 'PATCH')).toEqual([]);
  });
});

// A screen that fails while it draws, whatever the cause: the document
// refuses to take this one text.
const REFUSED_TEXT = 'Maker / Undrawable PC';
function refuseToDraw(text: string) {
  const setter = Object.getOwnPropertyDescriptor(Node.prototype, 'textContent')!.set!;
  vi.spyOn(Node.prototype, 'textContent', 'set').mockImplementation(function (this: Node, value: string | null) {
    if (value === text) throw new Error('this text cannot be drawn');
    setter.call(this, value);
  });
}

describe('answers in shapes the screens do not expect', () => {
  const goodDevice = { id: 41, device_model: 'Maker / Good PC', os: 'Windows', is_current_device: true };
  const goodNotice = { id: 42, title: { en: 'Good notice' }, read_at: null };

  it.each([
    ['/devices', en.sessions.title, '.device-row', [null, goodDevice]],
    ['/devices', en.sessions.title, '.device-row', ['Maker / Text PC', 7, { id: {} }, goodDevice]],
    ['/notifications', en.tabs.notifications, '.notification-row', [null, goodNotice]],
    ['/notifications', en.tabs.notifications, '.notification-row', ['Good notice', { id: '' }, goodNotice]],
    // A drawn field of another kind leaves out its entry alone.
    [
      '/devices',
      en.sessions.title,
      '.device-row',
      [{ id: 44, device_model: { en: 'Object PC' } }, { id: 45, os: 7 }, { id: 46, os_version: ['13'] }, { id: 47, is_current_device: 'no' }, goodDevice],
    ],
    ['/notifications', en.tabs.notifications, '.notification-row', [{ id: 48, title: { en: 'Dated by a number' }, created_at: 5 }, { id: 49, type: {} }, goodNotice]],
  ])('%s: leaves out the entries that are not objects with an id, or draw a field of another kind (%#)', async (answered, screenName, rowClass, data) => {
    const page = await screenPage(answered === '/devices' ? '/' : '/notifications', USERS.free);
    page.api.failNext(answered, { kind: 'envelope', envelope: { success: true, code: 0, data } });
    if (answered === '/devices') fireEvent.click(screen.getByRole('link', { name: screenName }));
    else fireEvent.focus(window);
    await page.flush(500);
    expect(screen.queryByText(en.errors.screen_failed_title)).toBeNull();
    expect(screen.getByRole('heading', { name: screenName })).toBeTruthy();
    expect([...document.querySelectorAll(rowClass)].map((row) => row.textContent)).toEqual([expect.stringMatching(/Good/)]);
  });

  it('shows a screen that fails to draw as the error screen beside the rail; Retry asks again, Home leaves', async () => {
    const page = await screenPage('/', USERS.premium);
    // The answer is sound; drawing its one device fails.
    const broken = { success: true, code: 0, data: [{ id: 43, device_model: REFUSED_TEXT }] };
    refuseToDraw(REFUSED_TEXT);
    const openSessions = async () => {
      page.api.failNext('/devices', { kind: 'envelope', envelope: broken });
      fireEvent.click(screen.getByRole('link', { name: en.sessions.title }));
      await page.flush(500);
      expect(screen.getByRole('alert', { name: en.errors.screen_failed_title }).textContent).toContain(en.errors.screen_failed_message);
      expect(screen.getByRole('link', { name: en.tabs.settings })).toBeTruthy();
    };
    vi.spyOn(console, 'error').mockImplementation(() => undefined);

    await openSessions();
    fireEvent.click(screen.getByRole('button', { name: en.common.retry }));
    await page.flush(500);
    expect(screen.queryByRole('alert', { name: en.errors.screen_failed_title })).toBeNull();
    expect(screen.getByText(en.sessions.this_device)).toBeTruthy();

    fireEvent.click(screen.getByRole('link', { name: en.tabs.home }));
    await page.flush();
    await openSessions();
    fireEvent.click(screen.getByRole('button', { name: en.tabs.home }));
    await page.flush(500);
    expect(page.path()).toBe('/');
    expect(screen.queryByRole('alert', { name: en.errors.screen_failed_title })).toBeNull();
  });
});

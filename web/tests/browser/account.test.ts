import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { en } from '../../src/i18n/resources/en';
import { mm } from '../../src/i18n/resources/mm';
import { createFakeAccountApi, type FakeServer, FIRST_QR_CODE, USERS } from '../../../tools/fake-account-api/fake-account-api.mjs';
import { TEST_IDENTITY } from '../support/contract';
import { Harness } from './harness';
import { pingedAccountApi } from './pinged-api';
import { writeQrPng, writeQrY4m } from './qr-pictures';
import { setUpStorage, signedInStorage } from './seeded-storage';

// Chromium's fake camera plays a clip of the fake account API's first QR
// code, so the approving page scans what the signing-in page shows.
const pictures = mkdtempSync(join(tmpdir(), 'zolve-qr-'));
const harness = new Harness();
beforeAll(async () => {
  const clip = join(pictures, 'first-code.y4m');
  writeQrY4m(FIRST_QR_CODE, clip);
  await harness.start(['--use-fake-device-for-media-stream', `--use-file-for-fake-video-capture=${clip}`, '--use-fake-ui-for-media-stream']);
});
afterAll(async () => {
  await harness.stop();
  rmSync(pictures, { recursive: true, force: true });
});

const OTHER_DEVICE = { ...TEST_IDENTITY, hwid: 'a11ce000-1234-5678-9abc-def012345678', model: 'Other Maker / Other Laptop' };
const origin = () => harness.server.origin;

async function signedOutPage(api = createFakeAccountApi(31), path = '/login', identity = TEST_IDENTITY) {
  const watch = await harness.openPage({ api, identity, storage: setUpStorage(api, identity.hwid) });
  await watch.page.goto(`${origin()}${path}`);
  return watch;
}

async function signedInPage(
  api = createFakeAccountApi(32),
  email = USERS.premium.email,
  path = '/',
  extra: Record<string, string> = {},
  pingTable?: Record<string, number>,
) {
  const watch = await harness.openPage({ api, storage: signedInStorage(api, email, extra), pingTable });
  await watch.page.context().grantPermissions(['camera'], { origin: origin() });
  await watch.page.goto(`${origin()}${path}`);
  return watch;
}

const landsOn = (page: Page, path: string) => page.waitForURL((url) => url.pathname === path);

describe('signing in', () => {
  it('signs up with the code sent by e-mail', async () => {
    const { page, api, problems } = await signedOutPage();
    await page.getByRole('link', { name: en.auth.sign_up }).click();
    await landsOn(page, '/request-otp');
    const email = 'new-user@zolve.example.test';
    await page.getByLabel(en.auth.email).fill(email);
    await page.getByRole('button', { name: en.common.continue }).click();
    await landsOn(page, '/verify-otp');
    const sent = api.log.find((e) => e.path === '/auth/request-otp' && e.status === 200);
    expect(sent?.request).toEqual({ email });
    await page.getByLabel(en.auth.enter_verification_code).fill(api.otpFor(email)!);
    await landsOn(page, '/register');
    await page.getByLabel(en.auth.password, { exact: true }).fill('a-good-password');
    await page.getByLabel(en.auth.confirm_password).fill('a-good-password');
    await page.getByRole('button', { name: en.auth.create_account }).click();
    await landsOn(page, '/');
    await page.getByRole('link', { name: en.tabs.settings }).click();
    await page.getByText(email).waitFor();
    expect(problems).toEqual([]);
    await page.context().close();
  });

  it('shows a wrong password under its field, then signs in', async () => {
    const { page, problems } = await signedOutPage(createFakeAccountApi(33), '/login-password');
    await page.getByLabel(en.auth.email).fill(USERS.free.email);
    await page.getByLabel(en.auth.password).fill('not-the-password');
    await page.getByRole('button', { name: en.auth.login }).click();
    await page.getByRole('alert').getByText('The password is incorrect.').waitFor();
    await page.getByLabel(en.auth.password).fill(USERS.free.password);
    await page.getByRole('button', { name: en.auth.login }).click();
    await landsOn(page, '/');
    expect(problems).toEqual([]);
    await page.context().close();
  });

  it('resets a password and ends on the password sign-in', async () => {
    const { page, api, problems } = await signedOutPage(createFakeAccountApi(34), '/login-password');
    await page.getByRole('link', { name: en.auth.forgot_password }).click();
    await landsOn(page, '/forgot-password');
    await page.getByLabel(en.auth.email).fill(USERS.free.email);
    await page.getByRole('button', { name: en.auth.send_code }).click();
    await landsOn(page, '/verify-otp');
    await page.getByLabel(en.auth.enter_verification_code).fill(api.otpFor(USERS.free.email)!);
    await landsOn(page, '/reset-password');
    await page.getByLabel(en.auth.new_password, { exact: true }).fill('another-password');
    await page.getByLabel(en.auth.confirm_new_password).fill('another-password');
    await page.getByRole('button', { name: en.auth.reset_password }).click();
    await landsOn(page, '/login-password');
    expect(problems).toEqual([]);
    await page.context().close();
  });
});

describe('QR sign-in and devices', () => {
  it('signs a device in by the camera and by an image, and signs it out again by revoking it', async () => {
    const api = createFakeAccountApi(35);
    const other = await signedOutPage(api, '/qr-login', OTHER_DEVICE);
    await other.page.getByTestId('qr-code').getByText(FIRST_QR_CODE).waitFor();
    await other.page.getByRole('img', { name: FIRST_QR_CODE }).waitFor();

    const mine = await signedInPage(api, USERS.premium.email, '/sessions');
    await mine.page.getByRole('link', { name: en.auth.login_another_device }).click();
    await landsOn(mine.page, '/qr-login-approve');
    // The camera reads the code; nothing is sent before the confirmation.
    const confirm = mine.page.getByRole('alertdialog', { name: en.auth.qr_approve_confirm_title });
    await confirm.getByText(FIRST_QR_CODE, { exact: false }).waitFor({ timeout: 20_000 });
    expect(api.log.filter((e) => e.path === '/auth/qr-login/approve')).toEqual([]);
    await confirm.getByRole('button', { name: en.auth.qr_approve_confirm }).click();
    const done = mine.page.getByRole('alertdialog', { name: en.auth.device_approved });
    await done.waitFor();
    await landsOn(other.page, '/');
    await done.getByRole('button', { name: en.common.ok }).click();
    await landsOn(mine.page, '/sessions');

    // A second device shows its code; this one reads it from a picture.
    const third = await signedOutPage(api, '/qr-login', { ...OTHER_DEVICE, hwid: 'b0b00000-1234-5678-9abc-def012345678', model: 'Third / Tablet PC' });
    const code = (await third.page.getByTestId('qr-code').textContent({ timeout: 20_000 }))!.trim();
    expect(code).toMatch(/^[A-Z0-9]{6}$/);
    const png = join(pictures, 'second-code.png');
    await writeQrPng(code, png);
    await mine.page.getByRole('link', { name: en.auth.login_another_device }).click();
    await landsOn(mine.page, '/qr-login-approve');
    // The camera still shows the code used already: declined, and then
    // ignored while it stays in view.
    const again = mine.page.getByRole('alertdialog', { name: en.auth.qr_approve_confirm_title }).filter({ hasText: FIRST_QR_CODE });
    await again.getByRole('button', { name: en.common.cancel }).click();
    await mine.page.getByRole('tab', { name: en.auth.qr_tab_scanner }).click();
    await mine.page.waitForTimeout(1_000);
    expect(await mine.page.getByRole('alertdialog').count()).toBe(0);
    await mine.page.locator('input[type=file]').setInputFiles(png);
    const confirmPicture = mine.page.getByRole('alertdialog', { name: en.auth.qr_approve_confirm_title }).filter({ hasText: code });
    await confirmPicture.waitFor();
    await confirmPicture.getByRole('button', { name: en.auth.qr_approve_confirm }).click();
    await mine.page.getByRole('alertdialog', { name: en.auth.device_approved }).getByRole('button', { name: en.common.ok }).click();
    await landsOn(third.page, '/');

    // Revoking the first device signs it out at its next request.
    await landsOn(mine.page, '/sessions');
    const row = mine.page.locator('.device-row').filter({ hasText: 'Other Laptop' });
    await row.getByRole('button', { name: en.sessions.revoke_button }).click();
    await mine.page.getByRole('alertdialog', { name: en.sessions.revoke_session }).getByRole('button', { name: en.sessions.revoke_button }).click();
    await mine.page.getByText('Device revoked.').waitFor();
    await expect.poll(() => mine.page.locator('.device-row').filter({ hasText: 'Other Laptop' }).count()).toBe(0);
    await other.page.getByRole('link', { name: en.sessions.title }).click();
    await landsOn(other.page, '/login');

    for (const watch of [other, mine, third]) expect(watch.problems.filter((p) => !p.includes('401'))).toEqual([]);
    for (const watch of [other, mine, third]) await watch.page.context().close();
  });
});

describe('notifications and settings', () => {
  it('loads the notification pages as the list scrolls and marks an unread one read once', async () => {
    const api = createFakeAccountApi(36);
    const { page, problems } = await signedInPage(api, USERS.free.email, '/notifications');
    const pages = (log = api.log) => log.filter((e) => e.method === 'GET' && e.path.split('?')[0] === '/notifications').length;
    await page.locator('.notification-row').first().waitFor();
    // Scrolled to the end until all 25 are in.
    await expect
      .poll(
        async () => {
          await page.locator('main.notifications').evaluate((main) => main.scrollTo(0, main.scrollHeight));
          return page.locator('.notification-row').count();
        },
        { timeout: 20_000 },
      )
      .toBe(25);

    await page.locator('.notification-row.unread').first().click();
    await landsOn(page, '/notifications/notification-detail');
    await page.getByRole('heading', { name: 'Notice 25' }).waitFor();
    // A route of the page and an https link; the third's links are not offered.
    await page.getByRole('button', { name: 'See servers' }).waitFor();
    const patches = () => api.log.filter((e) => e.method === 'PATCH').map((e) => e.path);
    await expect.poll(patches, { timeout: 20_000 }).toEqual(['/notifications/25/read']);
    // Before the detail's request the list had asked for its three pages and
    // nothing more (the refresh after marking it read comes later).
    expect(pages(api.log.slice(0, api.log.findIndex((e) => e.method === 'PATCH')))).toBe(3);
    // Once the refreshed list shows it read, the detail has no reason to mark
    // it again: one request.
    await page.goBack();
    await landsOn(page, '/notifications');
    const notice25 = page.locator('.notification-row').filter({ has: page.getByText('Notice 25', { exact: true }) });
    await notice25.waitFor();
    await expect.poll(() => notice25.evaluate((row) => row.classList.contains('unread')), { timeout: 20_000 }).toBe(false);
    expect(patches()).toEqual(['/notifications/25/read']);
    expect(problems).toEqual([]);
    await page.context().close();
  });

  it('saves bypass domains while connected by restarting the tunnel with the rewritten configuration', async () => {
    const { api, pingTable } = pingedAccountApi(37);
    const { page, problems } = await signedInPage(api, USERS.premium.email, '/', {}, pingTable);
    await page.getByRole('button', { name: en.home.click_to_connect }).click();
    await page.getByRole('status').getByText(en.home.connected).waitFor();
    await page.getByRole('link', { name: en.tabs.settings }).click();
    await page.getByRole('link', { name: new RegExp(en.bypass_domains.row_label) }).click();
    await landsOn(page, '/settings/bypass-domains');
    await page.getByRole('switch').check();
    await page.getByRole('textbox', { name: en.bypass_domains.add }).fill('HTTPS://www.Example.org/path');
    await page.getByRole('textbox', { name: en.bypass_domains.add }).press('Enter');
    await page.getByRole('button', { name: `${en.bypass_domains.remove_domain.replace('{{domain}}', 'example.org')}` }).waitFor();
    await page.evaluate(() => {
      (window as unknown as { __zolveFake__: { calls: unknown[] } }).__zolveFake__.calls.length = 0;
    });
    await page.getByRole('button', { name: en.common.save }).click();
    const restart = page.getByRole('alertdialog', { name: en.bypass_domains.restart_title });
    await restart.getByRole('button', { name: en.bypass_domains.restart_confirm }).click();
    await page.getByText(en.bypass_domains.reconnect_notice).waitFor();
    await expect
      .poll(async () =>
        page.evaluate(() =>
          (window as unknown as { __zolveFake__: { calls: { command: string; args: { configJson?: string } }[] } }).__zolveFake__.calls
            .filter((c) => c.command === 'vpn_save_config')
            .map((c) => c.args.configJson),
        ),
      )
      .toHaveLength(1);
    const configJson = await page.evaluate(
      () =>
        (window as unknown as { __zolveFake__: { calls: { command: string; args: { configJson?: string } }[] } }).__zolveFake__.calls.find(
          (c) => c.command === 'vpn_save_config',
        )!.args.configJson!,
    );
    const config = JSON.parse(configJson);
    expect(config.routing.rules).toContainEqual(expect.objectContaining({ domain: ['domain:example.org'], outboundTag: 'direct' }));
    expect(config.outbounds).toContainEqual(expect.objectContaining({ tag: 'direct' }));
    expect(config.inbounds.every((inbound: { sniffing?: unknown }) => inbound.sniffing)).toBe(true);
    expect(problems).toEqual([]);
    await page.context().close();
  });

  it('keeps Burmese chosen in the settings after a reload', async () => {
    const { page, problems } = await signedInPage(createFakeAccountApi(38), USERS.free.email, '/settings');
    // The stored choice, encrypted: each write gives another text.
    const storedLanguage = () => page.evaluate(() => Object.entries(localStorage).find(([name]) => name.endsWith('\\local'))?.[1] ?? null);
    const before = await storedLanguage();
    await page.getByRole('radio', { name: /မြန်မာ/ }).click();
    await page.getByRole('heading', { name: mm.settings.title }).waitFor();
    // It is stored on the frame after the switch.
    await expect.poll(storedLanguage, { timeout: 20_000 }).not.toBe(before);
    await page.reload();
    await page.getByRole('heading', { name: mm.settings.title }).waitFor();
    await page.getByRole('link', { name: mm.tabs.home }).waitFor();
    expect(problems).toEqual([]);
    await page.context().close();
  });
});

describe('answers in shapes the screens do not expect', () => {
  it('leaves out entries that are not objects, and shows a screen that fails to draw as the Burmese error screen', async () => {
    const api = createFakeAccountApi(39);
    const { page, problems } = await signedInPage(api, USERS.free.email, '/', { local: 'mm' });
    const answer = (path: string, data: unknown) => api.failNext(path, { kind: 'envelope', envelope: { success: true, code: 0, data } });
    const failed = page.getByRole('alert', { name: mm.errors.screen_failed_title });
    await page.getByRole('link', { name: mm.sessions.title }).waitFor();

    answer('/devices', [null, 'Maker / Text PC', { id: 1, device_model: { en: 'An object for a text' } }]);
    await page.getByRole('link', { name: mm.sessions.title }).click();
    await page.getByRole('heading', { name: mm.sessions.manage_title }).waitFor();
    expect(await page.locator('.device-row').count()).toBe(0);
    answer('/notifications', [null, 'Notice']);
    await page.goto(`${origin()}/notifications`);
    await page.getByRole('heading', { name: mm.notifications.empty_title }).waitFor();

    await page.getByRole('button', { name: mm.common.back }).click();
    await landsOn(page, '/');
    // A sound answer whose one device the page cannot draw.
    await page.evaluate((refused) => {
      const setter = Object.getOwnPropertyDescriptor(Node.prototype, 'textContent')!.set!;
      Object.defineProperty(Node.prototype, 'textContent', {
        set(value: string | null) {
          if (value === refused) throw new Error('this text cannot be drawn');
          setter.call(this, value);
        },
      });
    }, 'Maker / Undrawable PC');
    answer('/devices', [{ id: 1, device_model: 'Maker / Undrawable PC' }]);
    await page.getByRole('link', { name: mm.sessions.title }).click();
    await failed.waitFor();
    expect(await failed.textContent()).toContain(mm.errors.screen_failed_message);
    await failed.getByRole('button', { name: mm.tabs.home }).click();
    await landsOn(page, '/');
    await page.getByRole('button', { name: mm.home.click_to_connect }).waitFor();
    expect(await failed.count()).toBe(0);
    // React reports the error it caught to the console, and only that.
    expect(problems).toEqual([expect.stringMatching(/^console error: Error: this text cannot be drawn/)]);
    await page.context().close();
  });

  it('shows and picks the servers beside one whose name is not text', async () => {
    const { api, pingTable } = pingedAccountApi(40);
    const fastest = api.servers.find((s) => s.tier === 'Free' && s.is_connectable)!;
    // Beside the server the home screen picks, so its region is open.
    const odd = { ...fastest, id: 90_001, name: { en: fastest.name } };
    api.servers.splice(api.servers.indexOf(fastest), 0, odd as unknown as FakeServer);
    const { page, problems } = await signedInPage(api, USERS.free.email, '/', {}, pingTable);
    await page.locator('.server-card').getByText(fastest.region, { exact: true }).waitFor();
    await page.getByRole('link', { name: en.tabs.servers }).click();
    await page.getByRole('searchbox', { name: en.servers.search_placeholder }).fill(fastest.name);
    const row = page.locator('.server-row').filter({ has: page.getByText(fastest.name, { exact: true }) });
    await row.waitFor();
    expect(await page.getByRole('alert', { name: en.errors.screen_failed_title }).count()).toBe(0);
    await row.click();
    await landsOn(page, '/');
    await expect.poll(() => api.log.filter((e) => e.path === '/servers/connect').map((e) => (e.request as { server_id: number }).server_id)).toEqual([
      fastest.id,
    ]);
    expect(problems).toEqual([]);
    await page.context().close();
  });
});

import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { en } from '../../src/i18n/resources/en';
import { mm } from '../../src/i18n/resources/mm';
import { createFakeAccountApi, type FakeAccountApi, USERS } from '../../../tools/fake-account-api/fake-account-api.mjs';
import { Harness } from './harness';
import { signedInStorage } from './seeded-storage';

const harness = new Harness();
beforeAll(() => harness.start());
afterAll(() => harness.stop());

const SHOTS = join(process.cwd(), 'test-results');
const DOWNLOAD = 'https://downloads.example.test/zolve_1.7.0_amd64.deb';

interface Options {
  user?: { email: string };
  storage?: Record<string, string>;
  // Answers update_install in this process; every call's arguments are kept.
  install?: (args: Record<string, unknown>) => unknown;
  clock?: boolean;
}

async function open(api: FakeAccountApi, { user = USERS.free, storage = {}, install = () => null, clock = false }: Options = {}) {
  const installs: Record<string, unknown>[] = [];
  const watch = await harness.openPage({
    api,
    storage: signedInStorage(api, user.email, storage),
    handlers: {
      update_install: (args) => {
        installs.push(args);
        return install(args);
      },
    },
  });
  if (clock) await watch.page.clock.install();
  await watch.page.goto(`${harness.server.origin}/`);
  // Simulated time of the synthetic link (the server pings and the speed
  // test) runs fifty times faster than the page's clock.
  await fake(watch.page, 'Object.assign(fake.link, { timeScale: 0.02 });');
  return { ...watch, installs };
}

function fake(page: Page, script: string) {
  return page.evaluate(`(() => { const fake = window.__zolveFake__; ${script} })()`);
}
const commands = (page: Page) =>
  page.evaluate(() => (window as unknown as { __zolveFake__: { calls: { command: string }[] } }).__zolveFake__.calls.map((c) => c.command));
const versionChecks = (api: FakeAccountApi) => api.log.filter((e) => e.path === '/versions/linux').length;
const title = (version: string) => en.desktop_update.title.replace('{{version}}', version);

describe('update dialog in Chromium', () => {
  it('offers a soft update, stays quiet once postponed, and offers a newer one after a focus', async () => {
    const api = createFakeAccountApi(31);
    Object.assign(api.versions, { version: '1.7.0', release_notes: 'Faster connects.', direct_download_url: DOWNLOAD });
    const { page, problems } = await open(api, { clock: true });
    const dialog = page.getByRole('alertdialog', { name: title('1.7.0') });
    await dialog.getByText('Faster connects.').waitFor();
    await dialog.getByRole('button', { name: en.desktop_update.later }).click();
    await dialog.waitFor({ state: 'detached' });

    const before = versionChecks(api);
    await page.reload();
    await page.getByRole('link', { name: en.tabs.home }).waitFor();
    await expect.poll(() => versionChecks(api)).toBeGreaterThan(before);
    // The answer has reached the page by now; give it time to draw.
    await page.waitForTimeout(500);
    expect(await page.getByRole('alertdialog').count()).toBe(0);

    api.versions.version = '1.7.1';
    await page.clock.fastForward(11_000);
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.getByRole('alertdialog', { name: title('1.7.1') }).waitFor();
    expect(problems).toEqual([]);
    await page.context().close();
  });

  it('breaks a word of the release notes that is wider than the dialog', async () => {
    const api = createFakeAccountApi(36);
    const word = 'Faster'.repeat(80);
    Object.assign(api.versions, { version: '1.7.0', release_notes: `Connects: ${word}`, direct_download_url: DOWNLOAD });
    const { page, problems } = await open(api);
    const dialog = page.getByRole('alertdialog', { name: title('1.7.0') });
    const notes = dialog.locator('.update-notes');
    await notes.waitFor();
    // Neither the notes nor the box that scrolls them is wider than its room.
    for (const box of [notes, dialog.locator('.dialog-message')]) {
      expect(await box.evaluate((el) => el.scrollWidth <= el.clientWidth)).toBe(true);
    }
    // The word goes on over several lines instead.
    expect(await notes.evaluate((el) => el.getBoundingClientRect().height > 4 * parseFloat(getComputedStyle(el).fontSize))).toBe(true);
    mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: join(SHOTS, 'update-long-word.png') });
    expect(problems).toEqual([]);
    await page.context().close();
  });

  it('holds a required update: no Later, Escape ignored; a failed install toasts and Install works again', async () => {
    const api = createFakeAccountApi(32);
    Object.assign(api.versions, { version: '1.7.0', minimum_required_version: '1.7.0', direct_download_url: DOWNLOAD });
    let calls = 0;
    const { page, problems, installs } = await open(api, {
      install: () => {
        calls += 1;
        if (calls === 1) throw 'update refused: the download failed';
        return null;
      },
    });
    const dialog = page.getByRole('alertdialog', { name: en.desktop_update.required_title });
    await dialog.getByText(en.desktop_update.required_message).waitFor();
    expect(await dialog.getByRole('button', { name: en.desktop_update.later }).count()).toBe(0);
    await page.keyboard.press('Escape');
    await page.mouse.click(5, 5);
    await dialog.waitFor();

    const install = dialog.getByRole('button', { name: en.desktop_update.install, exact: true });
    await install.click();
    await page.getByText(en.desktop_update.install_failed).waitFor();
    await expect.poll(() => install.isEnabled()).toBe(true);
    await install.click();
    await dialog.getByRole('button', { name: en.desktop_update.installing }).waitFor();
    // The page shows Installing as it sends the command, whose binding may
    // reach this process a moment later.
    await expect.poll(() => installs).toEqual([
      { url: DOWNLOAD, version: '1.7.0' },
      { url: DOWNLOAD, version: '1.7.0' },
    ]);
    // Failures of update_install are the page's to show; none leaks out.
    expect(problems.filter((p) => !p.includes('desktop update install failed'))).toEqual([]);
    await page.context().close();
  });

  it('starts in Burmese with a stored minimum when the check fails: required, without notes, installed with {}', async () => {
    const api = createFakeAccountApi(33);
    for (let i = 0; i < 20; i++) api.failNext('/versions/linux', { kind: 'status', status: 503 });
    const { page, problems, installs } = await open(api, { storage: { min_required_version: '1.7.0', local: 'mm' } });
    const dialog = page.getByRole('alertdialog', { name: mm.desktop_update.required_title });
    await dialog.waitFor();
    expect((await dialog.locator('.dialog-message').textContent())?.trim()).toBe(mm.desktop_update.required_message);
    await dialog.getByRole('button', { name: mm.desktop_update.install, exact: true }).click();
    await expect.poll(() => installs).toEqual([{}]);
    expect(problems).toEqual([]);
    await page.context().close();
  });

  it('with a required update, the tray toggle only shows the window', async () => {
    const api = createFakeAccountApi(34);
    api.versions.minimum_required_version = '1.7.0';
    const { page, problems } = await open(api);
    await page.getByRole('alertdialog', { name: en.desktop_update.required_title }).waitFor();
    await fake(page, 'fake.calls.length = 0;');
    const checks = versionChecks(api);
    await fake(page, `fake.emit('tray://toggle-vpn');`);
    await expect.poll(() => commands(page)).toContain('window_show');
    expect(versionChecks(api)).toBe(checks + 1);
    expect((await commands(page)).filter((c) => c !== 'http_request' && c !== 'vpn_ping')).toEqual(['window_show']);
    expect(problems).toEqual([]);
    await page.context().close();
  });
});

describe('speed test in Chromium', () => {
  async function runTest(page: Page) {
    await page.getByRole('button', { name: en.speed_test.start }).click();
    await page.getByRole('button', { name: en.speed_test.copy_report }).and(page.locator(':enabled')).waitFor({ timeout: 60_000 });
  }

  it('disconnected, measures only your network and asks to connect', async () => {
    const api = createFakeAccountApi(35);
    const { page, problems } = await open(api);
    await page.getByRole('link', { name: en.support.title }).click();
    await page.getByRole('link', { name: en.speed_test.title }).click();
    await page.waitForURL((url) => url.pathname === '/support/speed-test');
    await page.getByText(en.speed_test.connect_hint).waitFor();
    await runTest(page);
    const raw = page.getByRole('region', { name: en.speed_test.your_network });
    const tunnel = page.getByRole('region', { name: en.speed_test.through_vpn });
    expect(await raw.textContent()).toMatch(/\d+(\.\d)? Mbps/);
    expect(await tunnel.textContent()).not.toMatch(/\d/);
    expect(await page.locator('.ping-card').textContent()).toContain('42–42 ms');
    expect(await commands(page)).not.toContain('vpn_start');
    expect(problems).toEqual([]);
    await page.context().close();
  });

  it('connected, fills both columns and copies the report with the account id', async () => {
    const api = createFakeAccountApi(36);
    // Every server answers pings alike, so the first server, maybe a
    // premium one, is chosen.
    const { page, problems } = await open(api, { user: USERS.premium });
    await page.context().grantPermissions(['clipboard-read', 'clipboard-write'], { origin: harness.server.origin });
    await page.locator('.server-card .ping').waitFor();
    await page.getByRole('button', { name: en.home.click_to_connect }).click();
    await page.getByRole('status').getByText(en.home.connected).waitFor();
    await page.getByRole('link', { name: en.support.title }).click();
    await page.getByRole('link', { name: en.speed_test.title }).click();
    expect(await page.getByText(en.speed_test.connect_hint).count()).toBe(0);
    await runTest(page);
    for (const column of [en.speed_test.your_network, en.speed_test.through_vpn]) {
      const text = await page.getByRole('region', { name: column }).textContent();
      expect(text).toMatch(/\d+(\.\d)? Mbps.*\d+(\.\d)? Mbps/);
    }
    mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: join(SHOTS, 'speed-test-connected.png') });

    await page.getByRole('button', { name: en.speed_test.copy_report }).click();
    await page.getByText(en.common.copied).waitFor();
    const copied = await page.evaluate(() => navigator.clipboard.readText());
    const me = api.log.find((e) => e.path === '/auth/me')!.response as { data: { customer: { uid: string } } };
    expect(copied).toMatch(/^Speed test .*\nVPN: connected \(.+\)\n/);
    expect(copied).toContain('\nThrough the VPN\n');
    expect(copied.endsWith(`\nAccount ID: ${me.data.customer.uid}`)).toBe(true);
    expect(problems).toEqual([]);
    await page.context().close();
  });
});

import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { en } from '../../src/i18n/resources/en';
import { mm } from '../../src/i18n/resources/mm';
import { API_HOSTS, CANDIDATE_HOSTS, createFakeAccountApi } from '../../../tools/fake-account-api/fake-account-api.mjs';
import { fakeOptions, TEST_IDENTITY } from '../support/contract';
import { Harness, type PageOptions, violations } from './harness';
import { loadBuild, TEST_BUILD_DIR } from './static-server.mjs';

const harness = new Harness();
let server: Harness['server'];

beforeAll(async () => {
  await harness.start();
  server = harness.server;
});

afterAll(() => harness.stop());

const openPage = (options?: PageOptions) => harness.openPage(options);

describe('the built page in Chromium', () => {
  it('loads under the release policy, configures the resolver and switches the language', async () => {
    const { page, problems } = await openPage();
    await page.goto(`${server.origin}/`);
    await page.getByRole('heading', { name: en.onboarding.message }).waitFor();
    expect(new URL(page.url()).pathname).toBe('/onboarding');

    // The storage key left the global before any other script could read it.
    expect(await page.evaluate(() => 'storageKey' in (window.__ZOLVE_DESKTOP__ ?? {}))).toBe(false);
    const calls = await page.evaluate(
      () => (window as unknown as { __zolveFake__: { calls: { command: string; args: { config?: { servers?: string[] } } }[] } }).__zolveFake__.calls,
    );
    expect(calls.slice(0, 2).map((c) => c.command)).toEqual(['dns_configure', 'dns_set_enabled']);
    // The release build's whole server list, each server with its address.
    expect(calls[0].args.config?.servers).toEqual([
      'https://doh-a.example.test/dns-query#127.0.0.1',
      'https://doh-b.example.test/dns-query#127.0.0.2',
      '127.0.0.3',
    ]);
    expect(await page.evaluate(() => document.fonts.check('16px Feather'))).toBe(true);

    await page.getByRole('radio', { name: /မြန်မာ/ }).click();
    await page.getByRole('heading', { name: mm.onboarding.message }).waitFor();
    await page.getByRole('button', { name: mm.common.continue }).waitFor();
    await expect.poll(() => page.evaluate(() => localStorage.getItem('zolve.secure\\local'))).toMatch(/^v1:s:/);

    // The choice survives a reload, which is answered with the page itself.
    await page.goto(`${server.origin}/settings/bypass-domains`);
    await page.getByRole('heading', { name: mm.onboarding.message }).waitFor();
    const stored = await page.evaluate(() => Object.keys(localStorage));
    expect(stored.every((name) => name.startsWith('zolve.secure\\'))).toBe(true);

    expect(await violations(page)).toEqual([]);
    expect(problems).toEqual([]);
    await page.context().close();
  });

  it('serves every script under its hash and no request leaves loopback', async () => {
    expect(server.policy).toMatch(/^default-src 'self'( 'sha256-[A-Za-z0-9+/]{43}=')+; connect-src/);
    // The simulated desktop of development never ships.
    const scripts = [...loadBuild(TEST_BUILD_DIR)].filter(([path]) => path.endsWith('.js'));
    expect(scripts.some(([, bytes]) => bytes.includes('__zolveFake__'))).toBe(false);
    const { page, problems } = await openPage();
    await page.goto(`${server.origin}/qr-login`);
    await page.getByRole('heading', { name: en.auth.login_with_qr }).waitFor();
    // Reach out on purpose: the page's policy and the test both stop it.
    await page.evaluate(() => fetch('https://example.test/').catch(() => undefined));
    expect(problems.filter((p) => p.includes('example.test')).length).toBeGreaterThan(0);
    expect(await violations(page)).toEqual([expect.stringContaining('connect-src https://example.test')]);
    await page.context().close();
  });

  it('ships each font once, and of the icon font only the glyphs the page draws', () => {
    const build = loadBuild(TEST_BUILD_DIR);
    const names = [...build.keys()];
    const fonts = names.filter((path) => /\.(woff2?|ttf|otf)$/.test(path));
    // Every browser that runs the page loads woff2; a woff copy is never fetched.
    expect(fonts.filter((path) => path.endsWith('.woff'))).toEqual([]);
    const icons = fonts.filter((path) => /\.(ttf|otf)$/.test(path));
    expect(icons).toEqual([expect.stringMatching(/^\/assets\/Feather-[0-9a-f]+\.ttf$/)]);
    // The whole font is 56 KB; the few glyphs of the page take about 2 KB.
    expect(build.get(icons[0])!.length).toBeLessThan(8_000);
  });

  it('says on screen what kept the page from starting', async () => {
    const { storageKey: _key, hwid: _hwid, ...withoutHwid } = TEST_IDENTITY;
    for (const [desktop, step, detail] of [
      [null, en.startup.step_desktop, 'The desktop program is not available.'],
      [fakeOptions({ identity: withoutHwid }), en.startup.step_device, 'The desktop shell did not provide a hardware ID.'],
    ] as const) {
      const { page, problems } = await openPage({ desktop });
      await page.goto(`${server.origin}/`);
      await page.getByRole('heading', { name: en.startup.failed_title }).waitFor();
      await page.getByText(step).waitFor();
      expect(await page.locator('pre').textContent()).toContain(detail);
      expect(problems).toEqual([expect.stringMatching(/^console error: zolve start-up failed: (desktop|device): /)]);
      expect(await violations(page)).toEqual([]);
      await page.context().close();
    }
  });

  it('sets up on the first run: TXT list, assignment, key exchange, language, then /login', async () => {
    const { page, problems, api } = await openPage();
    await page.goto(`${server.origin}/`);
    await page.getByRole('heading', { name: en.onboarding.message }).waitFor();
    const commands = await page.evaluate(() =>
      (window as unknown as { __zolveFake__: { calls: { command: string; args: { req?: { url: string } } }[] } }).__zolveFake__.calls.map(
        (c) => (c.args.req ? c.args.req.url : c.command),
      ),
    );
    expect(commands.filter((c) => c === 'dns_resolve')).toHaveLength(1);
    expect(commands.some((c) => CANDIDATE_HOSTS.some((h) => c === `https://${h}/assign-domain`))).toBe(true);
    expect(commands).toContain(`https://${API_HOSTS[0]}/auth/exchange-keys`);
    expect(api.exchanges).toBe(1);
    const stored = await page.evaluate(() => Object.keys(localStorage));
    expect(stored).toEqual(expect.arrayContaining(['zolve.secure\\api_base_url', 'zolve.secure\\session_key']));

    await page.getByRole('radio', { name: /မြန်မာ/ }).click();
    await page.getByRole('button', { name: mm.common.continue }).click();
    await page.waitForURL((url) => url.pathname === '/login');
    expect(problems).toEqual([]);
    await page.context().close();
  });

  it('shows the 3002 dialog in Burmese while every candidate is down, and Retry recovers', async () => {
    const api = createFakeAccountApi(12);
    CANDIDATE_HOSTS.forEach((host) => api.hostDown(host));
    const { page, problems } = await openPage({ api });
    await page.addInitScript(() => localStorage.setItem('zolve.plain\\local', 'mm'));
    await page.goto(`${server.origin}/`);
    const dialog = page.getByRole('alertdialog', { name: mm.errors.init_failed_title });
    await dialog.waitFor();
    expect(await dialog.textContent()).toContain('3002');
    // Not dismissible: a click beside the card leaves it up.
    await page.mouse.click(5, 5);
    await dialog.waitFor();

    CANDIDATE_HOSTS.forEach((host) => api.hostDown(host, false));
    await dialog.getByRole('button', { name: mm.common.retry }).click();
    await page.getByRole('heading', { name: mm.onboarding.message }).waitFor();
    expect(problems).toEqual([]);
    await page.context().close();
  });

  it('offline, tells the user before offering to retry the set-up', async () => {
    const api = createFakeAccountApi(13);
    // The exchange fails only after the page has loaded and gone off line.
    API_HOSTS.forEach((host) => api.hostDown(host));
    let release = () => {};
    api.failNext('/auth/exchange-keys', { kind: 'hold', until: new Promise<void>((resolve) => (release = resolve)) });
    const { page, problems } = await openPage({ api });
    // Every chunk of the route in, or going off line would fail to load one.
    await page.goto(`${server.origin}/`, { waitUntil: 'networkidle' });
    await page.getByRole('heading', { name: en.common.app_name }).waitFor();
    await page.context().setOffline(true);
    await expect.poll(() => page.evaluate(() => navigator.onLine)).toBe(false);
    release();
    await page.getByRole('alertdialog', { name: en.errors.no_internet_title }).waitFor();
    await page.getByRole('button', { name: en.common.ok }).click();
    const setUp = page.getByRole('alertdialog', { name: en.errors.init_failed_title });
    await setUp.waitFor();
    expect(await setUp.textContent()).toContain('3010');

    API_HOSTS.forEach((host) => api.hostDown(host, false));
    await page.context().setOffline(false);
    await setUp.getByRole('button', { name: en.common.retry }).click();
    await page.getByRole('heading', { name: en.onboarding.message }).waitFor();
    expect(problems).toEqual([]);
    await page.context().close();
  });
});

import { join } from 'node:path';

import { type Browser, chromium, type Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { en } from '../../src/i18n/resources/en';
import { mm } from '../../src/i18n/resources/mm';
import { fakeOptions, TEST_IDENTITY } from '../support/contract';
import { type FakeDesktopOptions, installFakeDesktop } from '../support/fake-desktop';
import { loadBuild, startStaticServer } from './static-server.mjs';

const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

let server: Awaited<ReturnType<typeof startStaticServer>>;
let browser: Browser;

beforeAll(async () => {
  server = await startStaticServer(join(process.cwd(), 'dist'));
  // launch() starts Chromium on a fresh, empty profile folder of its own.
  browser = await chromium.launch({
    executablePath: process.env.ZOLVE_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_FLAGS,
  });
});

afterAll(async () => {
  await browser?.close();
  await server?.close();
});

interface Watch {
  page: Page;
  problems: string[];
}

// A page with the fake desktop installed before the page's scripts, that
// records every policy violation, page error and request off loopback.
// `desktop` null opens the page with no desktop program at all.
async function openPage(desktop: FakeDesktopOptions | null = fakeOptions({ identity: TEST_IDENTITY })): Promise<Watch> {
  const context = await browser.newContext();
  const page = await context.newPage();
  const problems: string[] = [];
  if (desktop) await page.addInitScript({ content: `(${installFakeDesktop.toString()})(window, ${JSON.stringify(desktop)});` });
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (event) => {
      const list = ((window as unknown as { __violations: string[] }).__violations ??= []);
      list.push(`${event.violatedDirective} ${event.blockedURI}`);
    });
  });
  page.on('request', (request) => {
    const url = new URL(request.url());
    const local = url.protocol === 'data:' || url.protocol === 'blob:' || url.origin === server.origin;
    if (!local) problems.push(`request off loopback: ${request.url()}`);
  });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console error: ${message.text()}`);
  });
  return { page, problems };
}

async function violations(page: Page): Promise<string[]> {
  return page.evaluate(() => (window as unknown as { __violations?: string[] }).__violations ?? []);
}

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
    const scripts = [...loadBuild(join(process.cwd(), 'dist'))].filter(([path]) => path.endsWith('.js'));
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
    const names = [...loadBuild(join(process.cwd(), 'dist')).keys()];
    const fonts = names.filter((path) => /\.(woff2?|ttf|otf)$/.test(path));
    // Every browser that runs the page loads woff2; a woff copy is never fetched.
    expect(fonts.filter((path) => path.endsWith('.woff'))).toEqual([]);
    const icons = fonts.filter((path) => /\.(ttf|otf)$/.test(path));
    expect(icons).toEqual([expect.stringMatching(/^\/assets\/Feather-[0-9a-f]+\.ttf$/)]);
    // The whole font is 56 KB; the few glyphs of the page take about 2 KB.
    expect(loadBuild(join(process.cwd(), 'dist')).get(icons[0])!.length).toBeLessThan(8_000);
  });

  it('says on screen what kept the page from starting', async () => {
    const { storageKey: _key, hwid: _hwid, ...withoutHwid } = TEST_IDENTITY;
    for (const [desktop, step, detail] of [
      [null, en.startup.step_desktop, 'The desktop program is not available.'],
      [fakeOptions({ identity: withoutHwid }), en.startup.step_device, 'The desktop shell did not provide a hardware ID.'],
    ] as const) {
      const { page, problems } = await openPage(desktop);
      await page.goto(`${server.origin}/`);
      await page.getByRole('heading', { name: en.startup.failed_title }).waitFor();
      await page.getByText(step).waitFor();
      expect(await page.locator('pre').textContent()).toContain(detail);
      expect(problems).toEqual([expect.stringMatching(/^console error: zolve start-up failed: (desktop|device): /)]);
      expect(await violations(page)).toEqual([]);
      await page.context().close();
    }
  });
});

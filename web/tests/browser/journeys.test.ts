import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

import type { Locator, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { en } from '../../src/i18n/resources/en';
import { mm } from '../../src/i18n/resources/mm';
import { type FakeAccountApi, USERS } from '../../../tools/fake-account-api/fake-account-api.mjs';
import { Harness } from './harness';
import { pingedAccountApi } from './pinged-api';
import { signedInStorage } from './seeded-storage';

const harness = new Harness();
beforeAll(() => harness.start());
afterAll(() => harness.stop());

const SHOTS = join(process.cwd(), 'test-results');

async function signedInPage(user: { email: string }, options: { seed?: number; language?: string; path?: string } = {}) {
  const { api, pingTable } = pingedAccountApi(options.seed ?? 21);
  const extra: Record<string, string> = options.language ? { local: options.language } : {};
  const watch = await harness.openPage({ api, storage: signedInStorage(api, user.email, extra), pingTable });
  await watch.page.goto(`${harness.server.origin}${options.path ?? '/'}`);
  return watch;
}

const vpnCalls = (page: Page) =>
  page.evaluate(() =>
    (window as unknown as { __zolveFake__: { calls: { command: string }[] } }).__zolveFake__.calls
      .map((c) => c.command)
      .filter((c) => c.startsWith('vpn_') && c !== 'vpn_ping'),
  );

const fake = (page: Page, script: string) => page.evaluate(`(() => { const fake = window.__zolveFake__; ${script} })()`);

const connects = (api: FakeAccountApi) => api.log.filter((e) => e.path === '/servers/connect').map((e) => (e.request as { server_id: number }).server_id);

describe('connecting in Chromium', () => {
  it('shows the initial server with its ping, connects, and switches server while connected', async () => {
    const { page, problems, api } = await signedInPage(USERS.free);
    const fastest = api.servers.find((s) => s.tier === 'Free' && s.is_connectable)!;
    const card = page.locator('.server-card');
    await card.getByText(fastest.region, { exact: true }).waitFor();
    await card.getByText('12ms').waitFor();

    await fake(page, 'fake.calls.length = 0;');
    await page.getByRole('button', { name: en.home.click_to_connect }).click();
    await page.getByRole('status').getByText(en.home.connected).waitFor();
    await page.getByText(en.home.security_badge).waitFor();
    expect(await vpnCalls(page)).toEqual(['vpn_set_session_expiry', 'vpn_status', 'vpn_save_config', 'vpn_start']);
    await page.getByText(new RegExp(`^\\d\\d:\\d\\d:\\d\\d ${en.home.remaining}$`)).waitFor();
    await page.locator('.plan-badge').getByText(en.common.badge_free).waitFor();
    mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: join(SHOTS, 'home-connected.png') });

    // Another server from the list while connected: the old tunnel stops first.
    await card.click();
    await page.waitForURL((url) => url.pathname === '/servers');
    const other = api.servers.find((s) => s.tier === 'Free' && s.is_connectable && s.region === fastest.region && s.id !== fastest.id)!;
    // The list is drawn virtualised: the search brings the row into view.
    await page.getByRole('searchbox', { name: en.servers.search_placeholder }).fill(other.name);
    // The card opens the region in the first tier that has it; the free
    // servers' block is the last one of that name.
    const freeBlock = page.locator('.region-header').filter({ hasText: fastest.region }).last();
    if ((await freeBlock.getAttribute('aria-expanded')) !== 'true') await freeBlock.click();
    await fake(page, 'fake.calls.length = 0;');
    await page.getByRole('button', { name: new RegExp(`^${other.name}\\b`) }).click();
    await page.waitForURL((url) => url.pathname === '/');
    await expect.poll(() => connects(api)).toEqual([fastest.id, other.id]);
    await expect.poll(() => vpnCalls(page)).toEqual(
      expect.arrayContaining(['vpn_delete_config', 'vpn_stop', 'vpn_save_config', 'vpn_start']),
    );
    await page.getByRole('status').getByText(en.home.connected).waitFor();
    await card.getByText(other.name, { exact: false }).waitFor();
    expect(problems).toEqual([]);
    await page.context().close();
  });

  it('explains ROUTE_FAILED and connects again without a new request; a dropped tunnel comes back', async () => {
    const { page, problems, api } = await signedInPage(USERS.free, { seed: 22 });
    await page.locator('.server-card .ping').waitFor();
    await fake(page, `
      fake.setHandler('vpn_start', () => {
        fake.status = 'Connecting';
        setTimeout(() => fake.emit('vpn://status', { status: 'Connecting' }), 0);
        setTimeout(() => {
          fake.status = 'Disconnected';
          fake.emit('vpn://error', { code: 'ROUTE_FAILED', severity: 'error', message: 'route add failed' });
          fake.emit('vpn://status', { status: 'Disconnected' });
        }, 5);
        return null;
      });`);
    await page.getByRole('button', { name: en.home.click_to_connect }).click();
    const dialog = page.getByRole('alertdialog', { name: en.vpn_errors.fatal_title });
    await dialog.waitFor();
    const text = await dialog.textContent();
    expect(text).toContain(en.vpn_errors.start_failed);
    expect(text).toContain(en.vpn_errors.guidance.try_again);
    expect(text).toContain('VPN-34');
    expect(connects(api)).toHaveLength(1);

    // The service takes it this time.
    await fake(page, `delete fake.handlers.vpn_start; fake.setHandler('vpn_start', () => {
      fake.status = 'Connected'; setTimeout(() => fake.emit('vpn://status', { status: 'Connected' }), 0); return null; });`);
    await dialog.getByRole('button', { name: en.vpn_errors.actions.connect_again }).click();
    await page.getByRole('status').getByText(en.home.connected).waitFor();
    expect(connects(api)).toHaveLength(1);

    // The tunnel drops and the service reconnects it.
    await fake(page, `
      fake.status = 'Connecting';
      fake.emit('vpn://error', { code: 'TUNNEL_DROPPED', severity: 'warning', message: 'dropped' });
      fake.emit('vpn://status', { status: 'Connecting' });`);
    await page.getByText(en.vpn_errors.tunnel_dropped).waitFor();
    await page.getByRole('button', { name: `${en.home.connecting}. ${en.home.tap_to_disconnect}` }).waitFor();
    await fake(page, `fake.status = 'Connected'; fake.emit('vpn://status', { status: 'Connected' });`);
    await page.getByRole('status').getByText(en.home.connected).waitFor();
    expect(problems).toEqual([]);
    await page.context().close();
  });

  it('connects in Burmese, and the tray connects after a reload on another tab', async () => {
    const { page, problems } = await signedInPage(USERS.premium, { seed: 23, language: 'mm', path: '/settings' });
    await page.waitForURL((url) => url.pathname === '/settings');
    await page.getByRole('link', { name: mm.tabs.home }).waitFor();
    await fake(page, 'fake.calls.length = 0;');
    // The home screen was never shown: the list and pings come from the tray's own press.
    await fake(page, `fake.emit('tray://toggle-vpn');`);
    await expect.poll(() => vpnCalls(page), { timeout: 20_000 }).toContain('vpn_start');
    await page.getByRole('link', { name: mm.tabs.home }).click();
    await page.getByRole('status').getByText(mm.home.connected).waitFor();
    await page.locator('.plan-badge').getByText(mm.common.badge_premium).waitFor();
    // A premium user has no count-down.
    expect(await page.getByText(mm.home.remaining).count()).toBe(0);
    expect(problems).toEqual([]);
    await page.context().close();
  });

  it("ends a free user's session with Session Expired when its count-down runs out", async () => {
    const { api, pingTable } = pingedAccountApi(24);
    const watch = await harness.openPage({ api, storage: signedInStorage(api, USERS.free.email), pingTable });
    const { page, problems } = watch;
    await page.clock.install();
    await page.goto(`${harness.server.origin}/`);
    await page.locator('.server-card .ping').waitFor();
    await page.getByRole('button', { name: en.home.click_to_connect }).click();
    await page.getByRole('status').getByText(en.home.connected).waitFor();
    await page.getByText(`00:59:59 ${en.home.remaining}`).waitFor();
    // One jump, as after a sleep: the count-down reads the clock, not its ticks.
    await page.clock.fastForward(60 * 60_000);
    const dialog = page.getByRole('alertdialog', { name: en.home.session_expired });
    await dialog.waitFor();
    await page.getByRole('status').getByText(en.home.click_to_connect).waitFor();
    expect(await vpnCalls(page)).toContain('vpn_stop');
    expect(problems).toEqual([]);
    await page.context().close();
  });
});

// The share of an element's pixels in strong colour. A flag glyph is mostly
// colour; the empty boxes of a missing glyph are drawn in the text colour on
// the dark background and have none.
async function colourShare(element: Locator): Promise<number> {
  const png = (await element.screenshot({ animations: 'disabled' })).toString('base64');
  return element.page().evaluate(async (base64) => {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext('2d')!;
    context.drawImage(bitmap, 0, 0);
    const { data } = context.getImageData(0, 0, bitmap.width, bitmap.height);
    let coloured = 0;
    for (let i = 0; i < data.length; i += 4) {
      if (Math.max(data[i], data[i + 1], data[i + 2]) - Math.min(data[i], data[i + 1], data[i + 2]) > 80) coloured += 1;
    }
    return coloured / (data.length / 4);
  }, png);
}

describe('flags in Chromium', () => {
  it.each(['en', 'mm'])('draws the flags of the home card, the server list and the quick picks in colour (%s)', async (language) => {
    const { page, problems } = await signedInPage(USERS.free, { seed: 25, language });
    const texts = language === 'mm' ? mm : en;
    const shares: Record<string, number> = {};
    const measure = async (where: string) => {
      await page.locator(where).first().waitFor();
      shares[where] = await colourShare(page.locator(where).first());
    };
    await page.locator('.server-card .ping').waitFor();
    await measure('.server-card .flag');
    await page.getByRole('link', { name: texts.tabs.servers }).click();
    await measure('.server-list-rows .flag');
    await page.getByRole('searchbox', { name: texts.servers.search_placeholder }).focus();
    await measure('.quick-picks .flag');
    mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: join(SHOTS, `flags-${language}.png`) });
    for (const share of Object.values(shares)) expect(share).toBeGreaterThan(0.05);
    expect(problems).toEqual([]);
    await page.context().close();
  });
});

describe('switches in Chromium', () => {
  it.each([
    ['/', en.home.auto_mode],
    ['/settings/bypass-domains', new RegExp(en.bypass_domains.enable_label)],
  ])('draws the switch on %s as a track that takes the accent colour when on', async (path, name) => {
    const { page, problems } = await signedInPage(USERS.free, { seed: 26, path });
    const toggle = page.getByRole('switch', { name });
    await toggle.waitFor();
    const box = (await toggle.boundingBox())!;
    expect(box.width).toBeGreaterThan(1.5 * box.height);
    expect(await colourShare(toggle)).toBeLessThan(0.05);
    await toggle.click();
    await expect.poll(() => toggle.isChecked()).toBe(true);
    expect(await colourShare(toggle)).toBeGreaterThan(0.3);
    expect(problems).toEqual([]);
    await page.context().close();
  });
});

describe('server search in Chromium', () => {
  it('offers one clear button: the field draws none of its own', async () => {
    const { page, problems } = await signedInPage(USERS.free, { seed: 27, path: '/servers' });
    const field = page.getByRole('searchbox', { name: en.servers.search_placeholder });
    await field.fill('Ger');
    const box = (await field.boundingBox())!;
    // Where the browser's own clear button of a search field would be.
    await page.mouse.click(box.x + box.width - 8, box.y + box.height / 2);
    expect(await field.inputValue()).toBe('Ger');
    await page.locator('.search').getByRole('button', { name: en.servers.clear_search }).click();
    expect(await field.inputValue()).toBe('');
    expect(problems).toEqual([]);
    await page.context().close();
  });
});

// Whether `inner` is drawn wholly inside `outer` and inside the window.
async function drawnInside(inner: Locator, outer: Locator): Promise<boolean> {
  const [a, b] = [(await inner.boundingBox())!, (await outer.boundingBox())!];
  const view = inner.page().viewportSize()!;
  const within = (box: typeof a, x0: number, y0: number, x1: number, y1: number) =>
    box.x >= x0 - 0.5 && box.y >= y0 - 0.5 && box.x + box.width <= x1 + 0.5 && box.y + box.height <= y1 + 0.5;
  return within(a, b.x, b.y, b.x + b.width, b.y + b.height) && within(a, 0, 0, view.width, view.height);
}

// A name cut to its box with an ellipsis: more text than room.
const cutWithEllipsis = (name: Locator) =>
  name.evaluate((el) => el.scrollWidth > el.clientWidth && getComputedStyle(el).textOverflow === 'ellipsis');

// The left edges of a name's first and last letters as drawn.
const letterEdges = (name: Locator) =>
  name.evaluate((el) => {
    const text = el.firstChild!;
    const range = document.createRange();
    const edge = (at: number) => {
      range.setStart(text, at);
      range.setEnd(text, at + 1);
      return range.getBoundingClientRect().left;
    };
    return { first: edge(0), last: edge(text.textContent!.length - 1) };
  });

describe('long and right-to-left server names in Chromium', () => {
  const LONG_NAME = 'W'.repeat(600);
  const RTL_NAME = 'שרת מהיר';

  it('cuts a 600-letter name so the ping stays in view, and draws a right-to-left name right to left', async () => {
    const { api, pingTable } = pingedAccountApi(28);
    const fastest = api.servers.find((s) => s.tier === 'Free' && s.is_connectable)!;
    const other = api.servers.find((s) => s.tier === 'Free' && s.is_connectable && s.region === fastest.region && s.id !== fastest.id)!;
    fastest.name = LONG_NAME;
    other.name = RTL_NAME;
    const { page, problems } = await harness.openPage({ api, storage: signedInStorage(api, USERS.free.email), pingTable });
    await page.goto(`${harness.server.origin}/`);

    const card = page.locator('.server-card');
    await card.getByText('12ms').waitFor();
    expect(await drawnInside(card.locator('.ping'), card)).toBe(true);
    expect(await cutWithEllipsis(card.locator('.server-card-name'))).toBe(true);

    await page.getByRole('link', { name: en.tabs.servers }).click();
    const search = page.getByRole('searchbox', { name: en.servers.search_placeholder });
    // Focused and empty: the quick pick of the selected server.
    await search.focus();
    const pick = page.locator('.quick-pick').filter({ hasText: '12ms' }).first();
    await pick.waitFor();
    expect(await drawnInside(pick.locator('.ping'), pick)).toBe(true);
    expect(await cutWithEllipsis(pick.locator('.server-name'))).toBe(true);

    await search.fill('WWW');
    const row = page.locator('.server-row.selected');
    await row.getByText('12ms').waitFor();
    expect(await drawnInside(row.locator('.ping'), row)).toBe(true);
    expect(await cutWithEllipsis(row.locator('.server-name'))).toBe(true);
    mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: join(SHOTS, 'long-server-name.png') });

    await search.fill(RTL_NAME);
    const rtlRow = page.locator('.server-row').filter({ hasText: RTL_NAME });
    const rtlName = rtlRow.locator('.server-name');
    await rtlName.waitFor();
    let edges = await letterEdges(rtlName);
    expect(edges.first).toBeGreaterThan(edges.last);

    // Picked, it is the home card's server: its name, then its ping.
    await rtlRow.click();
    await page.waitForURL((url) => url.pathname === '/');
    const cardName = card.locator('.server-card-name');
    await cardName.getByText(RTL_NAME).waitFor();
    edges = await letterEdges(cardName);
    expect(edges.first).toBeGreaterThan(edges.last);
    await page.screenshot({ path: join(SHOTS, 'right-to-left-server-name.png') });
    expect(problems).toEqual([]);
    await page.context().close();
  });
});

// What the browser tests share: the built page served on loopback, one
// Chromium, and pages with the fake desktop whose http_request and
// dns_resolve reach a fake account API in this process.

import { type Browser, chromium, type Page } from 'playwright-core';

import { createFakeAccountApi, type FakeAccountApi, type HttpRequest } from '../../../tools/fake-account-api/fake-account-api.mjs';
import { fakeOptions, TEST_IDENTITY } from '../support/contract';
import { type FakeDesktop, type FakeDesktopOptions, installFakeDesktop } from '../support/fake-desktop';
import { startStaticServer, TEST_BUILD_DIR } from './static-server.mjs';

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

export interface Watch {
  page: Page;
  problems: string[];
  api: FakeAccountApi;
}

export const BINDINGS = { http_request: '__zolveHttpRequest', dns_resolve: '__zolveDnsResolve' };

async function settled(run: () => unknown): Promise<{ result: unknown } | { error: unknown }> {
  try {
    return { result: await run() };
  } catch (error) {
    return { error };
  }
}

export interface PageOptions {
  // null opens the page with no desktop program at all.
  desktop?: FakeDesktopOptions | null;
  api?: FakeAccountApi;
  // More commands answered in this process: command -> handler.
  handlers?: Record<string, (args: Record<string, unknown>) => unknown>;
  // vpn_ping answered inside the page from this table (host -> ms; any other
  // host gets no answer). A start pings every server up to three times, and
  // a binding's round trip to this process per ping takes that sweep from
  // seconds to tens of seconds on a loaded machine.
  pingTable?: Record<string, number>;
  // localStorage entries in place before the page's scripts run.
  storage?: Record<string, string>;
  // The device the fake desktop reports, when not the shared test one.
  identity?: typeof TEST_IDENTITY;
}

export class Harness {
  server!: Awaited<ReturnType<typeof startStaticServer>>;
  browser!: Browser;

  // `extraFlags`: more Chromium switches (a fake camera, for one).
  async start(extraFlags: string[] = []): Promise<void> {
    this.server = await startStaticServer(TEST_BUILD_DIR);
    // launch() starts Chromium on a fresh, empty profile folder of its own.
    this.browser = await chromium.launch({
      executablePath: process.env.ZOLVE_CHROMIUM ?? '/usr/bin/chromium',
      headless: true,
      args: [...CHROMIUM_FLAGS, ...extraFlags],
    });
  }

  async stop(): Promise<void> {
    await this.browser?.close();
    await this.server?.close();
  }

  // A page with the fake desktop installed before the page's scripts, that
  // records every policy violation, page error and request off loopback.
  async openPage({ desktop, api = createFakeAccountApi(11), handlers = {}, pingTable, storage, identity }: PageOptions = {}): Promise<Watch> {
    const context = await this.browser.newContext();
    const bindings: Record<string, string> = { ...BINDINGS };
    await context.exposeBinding(BINDINGS.http_request, (_source, args: { req: HttpRequest }) => settled(() => api.handle(args.req)));
    await context.exposeBinding(BINDINGS.dns_resolve, (_source, args: Parameters<FakeAccountApi['resolve']>[0]) =>
      settled(() => api.resolve(args)),
    );
    for (const [command, handler] of Object.entries(handlers)) {
      bindings[command] = `__zolve_${command}`;
      await context.exposeBinding(bindings[command], (_source, args: Record<string, unknown>) => settled(() => handler(args)));
    }
    const options = desktop === undefined ? fakeOptions({ identity: identity ?? TEST_IDENTITY, bindings }) : desktop;
    const page = await context.newPage();
    const problems: string[] = [];
    if (storage) {
      await page.addInitScript((entries: Record<string, string>) => {
        // Once per page, not again on a reload.
        if (sessionStorage.getItem('seeded')) return;
        sessionStorage.setItem('seeded', '1');
        for (const [name, value] of Object.entries(entries)) localStorage.setItem(name, value);
      }, storage);
    }
    if (options) await page.addInitScript({ content: `(${installFakeDesktop.toString()})(window, ${JSON.stringify(options)});` });
    if (options && pingTable) {
      await page.addInitScript((table: Record<string, number>) => {
        const fake = (window as unknown as { __zolveFake__: FakeDesktop }).__zolveFake__;
        fake.setHandler('vpn_ping', (args) => table[String(args.host)] ?? null);
      }, pingTable);
    }
    await page.addInitScript(() => {
      document.addEventListener('securitypolicyviolation', (event) => {
        const list = ((window as unknown as { __violations: string[] }).__violations ??= []);
        list.push(`${event.violatedDirective} ${event.blockedURI}`);
      });
    });
    const origin = this.server.origin;
    page.on('request', (request) => {
      const url = new URL(request.url());
      const local = url.protocol === 'data:' || url.protocol === 'blob:' || url.origin === origin;
      if (!local) problems.push(`request off loopback: ${request.url()}`);
    });
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
    page.on('console', (message) => {
      if (message.type() === 'error') problems.push(`console error: ${message.text()}`);
    });
    return { page, problems, api };
  }
}

export async function violations(page: Page): Promise<string[]> {
  return page.evaluate(() => (window as unknown as { __violations?: string[] }).__violations ?? []);
}

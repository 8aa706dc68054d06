// Timings of the built page in Chromium with 2,000 servers in 40 regions,
// printed for the record; the goals stand beside each figure. Nothing here
// fails on a slow machine.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';

import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, it } from 'vitest';

import { en } from '../../src/i18n/resources/en';
import { createFakeAccountApi, USERS } from '../../../tools/fake-account-api/fake-account-api.mjs';
import { Harness } from './harness';
import { signedInStorage } from './seeded-storage';
import { TEST_BUILD_DIR } from './static-server.mjs';

const harness = new Harness();
beforeAll(() => harness.start());
afterAll(() => harness.stop());

const REGIONS = 20;
const RUNS = 5;

function p95(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(sorted.length * 0.95) - 1)];
}

const fmt = (ms: number) => `${ms.toFixed(1)} ms`;

function report(name: string, values: number[], goal: string): void {
  if (values.length === 0) return console.log(`${name.padEnd(44)} no samples`);
  console.log(`${name.padEnd(44)} median ${fmt([...values].sort((a, b) => a - b)[values.length >> 1]).padStart(10)}  p95 ${fmt(p95(values)).padStart(10)}  (goal ${goal}, ${values.length} samples)`);
}

// Records, in the page, when the selector first matches after `mark()`.
const WATCHER = `(() => {
  const w = (window.__bench = { marks: {}, hits: {}, answers: [], mutations: [] });
  w.mark = (name) => (w.marks[name] = performance.now());
  new MutationObserver((records) => {
    const now = performance.now();
    for (const r of records) {
      const target = r.target.nodeType === 1 ? r.target : r.target.parentElement;
      if (target && target.closest && target.closest('.ping')) w.mutations.push(now);
    }
    const listChanged = records.some((r) => r.type === 'childList' && r.target.closest && r.target.closest('.server-list-scroll'));
    for (const name of Object.keys(w.marks)) {
      if (w.hits[name] !== undefined) continue;
      if (name.endsWith('|key') ? listChanged : document.querySelector(name)) w.hits[name] = now;
    }
  }).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
  // From the start of the navigation.
  w.marks['.power-button'] = 0;
  // A keystroke: from the key to the frame that draws what it changed.
  w.keyCosts = [];
  document.addEventListener('keydown', () => (w.keyAt = performance.now()), true);
  document.addEventListener('input', () => requestAnimationFrame(() => w.keyCosts.push(performance.now() - w.keyAt)), true);
})();`;

async function since(page: Page, name: string): Promise<number> {
  await page.waitForFunction((n) => (window as unknown as { __bench: { hits: Record<string, number> } }).__bench.hits[n] !== undefined, name);
  return page.evaluate((n) => {
    const w = (window as unknown as { __bench: { hits: Record<string, number>; marks: Record<string, number> } }).__bench;
    return w.hits[n] - w.marks[n];
  }, name);
}

let answers = 0;

async function openBenchPage() {
  const api = createFakeAccountApi(31);
  api.servers.forEach((server, i) => {
    server.region = `Region ${String(i % REGIONS).padStart(2, '0')}`;
    server.region_code = ['JP', 'SG', 'US', 'DE', 'GB'][i % 5];
    server.ping_ip_address = `127.0.${i >> 8}.${(i & 255) + 1}`;
  });
  const watch = await harness.openPage({
    api,
    storage: signedInStorage(api, USERS.premium.email),
    // Every answer a little different, so each sweep redraws the rows.
    handlers: { vpn_ping: () => 20 + (answers++ % 230) },
  });
  await watch.page.addInitScript({ content: WATCHER });
  return watch;
}

describe('speed', () => {
  it('prints the first screen, the server list, ping batches, search and chunk sizes', async () => {
    const first: number[] = [];
    const list: number[] = [];
    const keystrokes: number[] = [];
    const batches: number[] = [];
    for (let run = 0; run < RUNS; run++) {
      const { page } = await openBenchPage();
      await page.goto(`${harness.server.origin}/`);
      first.push(await since(page, '.power-button'));
      await page.locator('.server-card .ping').waitFor();

      // Open all 40 regions, then come back to the list from home with the
      // list in the data cache.
      await page.getByRole('link', { name: en.tabs.servers }).click();
      await page.locator('.region-header').first().waitFor();
      for (let guard = 0; guard < 200; guard++) {
        const done = await page.evaluate(() => {
          const closed = document.querySelector<HTMLButtonElement>('.region-header[aria-expanded="false"]');
          if (closed) {
            closed.click();
            return false;
          }
          const scroller = document.querySelector('.server-list-scroll')!;
          if (scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 2) return true;
          scroller.scrollTop += scroller.clientHeight;
          return false;
        });
        if (done) break;
        await page.waitForTimeout(20);
      }
      await page.getByRole('link', { name: en.tabs.home }).click();
      await page.locator('.power-button').waitFor();
      await page.evaluate(() => (window as unknown as { __bench: { mark(n: string): void } }).__bench.mark('.server-row'));
      await page.getByRole('link', { name: en.tabs.servers }).click();
      list.push(await since(page, '.server-row'));

      // The forced sweep: the time from each 6th answer to the rows drawn.
      await page.evaluate(() => {
        const fake = (window as unknown as { __zolveFake__: { handlers: Record<string, (a: unknown) => Promise<unknown>> } }).__zolveFake__;
        const w = (window as unknown as { __bench: { answers: number[]; mutations: number[] } }).__bench;
        const ping = fake.handlers.vpn_ping;
        fake.handlers.vpn_ping = async (args) => {
          const answer = await ping(args);
          w.answers.push(performance.now());
          return answer;
        };
        w.answers.length = 0;
        w.mutations.length = 0;
      });
      await page.getByRole('button', { name: en.servers.check_ping }).click();
      await page.waitForTimeout(1_500);
      batches.push(
        ...(await page.evaluate(() => {
          const w = (window as unknown as { __bench: { answers: number[]; mutations: number[] } }).__bench;
          const costs: number[] = [];
          let last = -Infinity;
          for (const at of w.mutations) {
            if (at - last < 1) continue;
            last = at;
            const before = w.answers.filter((a) => a <= at);
            if (before.length) costs.push(at - before[before.length - 1]);
          }
          return costs;
        })),
      );

      const search = page.getByRole('searchbox', { name: en.servers.search_placeholder });
      await search.click();
      await page.keyboard.type('Region 1', { delay: 50 });
      await page.waitForTimeout(200);
      keystrokes.push(...(await page.evaluate(() => (window as unknown as { __bench: { keyCosts: number[] } }).__bench.keyCosts)));
      await page.context().close();
    }
    console.log('');
    report('first screen (navigation to power button)', first, '800 ms');
    report('/servers drawn from cached data', list, '200 ms');
    report('a batch of 6 pings drawn', batches, '4 ms p95');
    report('a search keystroke drawn', keystrokes, '100 ms');

    const dir = join(TEST_BUILD_DIR, 'assets');
    const chunks = readdirSync(dir)
      .filter((name) => name.endsWith('.js'))
      .map((name) => ({ name, gzip: gzipSync(readFileSync(join(dir, name)), { level: 9 }).length }))
      .sort((a, b) => b.gzip - a.gzip);
    for (const chunk of chunks.slice(0, 8)) {
      console.log(`${(chunk.gzip / 1024).toFixed(1).padStart(8)} KB gzip  ${chunk.name}${chunk.name.startsWith('index-') ? '' : '  (route chunk goal 40 KB)'}`);
    }
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { en } from '../../src/i18n/resources/en';
import { mm } from '../../src/i18n/resources/mm';
import { buildSettings } from '../../src/platform/build-settings';
import { MISSING_HWID_MESSAGE } from '../../src/platform/desktop-bootstrap';
import { NO_DESKTOP_MESSAGE } from '../../src/platform/desktop-ipc';
import { boot } from '../../src/shell/boot';
import { resetStartupFailureForTests } from '../../src/shell/startup-failure';
import { getToken, setToken } from '../../src/storage/storage';
import { TEST_IDENTITY } from '../support/contract';
import { desktopPage, freshPage, localStorageItems } from './helpers';

// The identity object as a page might find it: a global that cannot be
// reassigned, holding a frozen object.
function lockIdentity(identity: Record<string, string>): void {
  Object.defineProperty(window, '__ZOLVE_DESKTOP__', {
    value: Object.freeze({ ...identity }),
    writable: false,
    configurable: true,
  });
}

function shownText(): string {
  return document.body.textContent ?? '';
}

describe('start-up', () => {
  let logged: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    resetStartupFailureForTests();
    document.body.replaceChildren();
    logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
  });
  afterEach(() => freshPage());

  it.each([
    {
      name: 'no desktop program',
      page: () => freshPage(),
      render: (): void => undefined,
      texts: en,
      step: 'step_desktop' as const,
      detail: NO_DESKTOP_MESSAGE,
    },
    {
      name: 'no hardware id, in the chosen language',
      page: () => {
        const { storageKey: _key, hwid: _hwid, ...identity } = TEST_IDENTITY;
        desktopPage(identity);
        localStorage.setItem('zolve.plain\\local', 'mm');
      },
      render: (): void => undefined,
      texts: mm,
      step: 'step_device' as const,
      detail: MISSING_HWID_MESSAGE,
    },
    {
      name: 'a window that cannot be drawn',
      page: () => desktopPage(TEST_IDENTITY),
      render: (): void => {
        throw new TypeError('no root to draw into');
      },
      texts: en,
      step: 'step_window' as const,
      detail: 'TypeError: no root to draw into',
    },
  ])('shows what failed and how to report it: $name', async ({ page, render, texts, step, detail }) => {
    page();
    await expect(boot(render)).resolves.toBe(false);
    const screen = document.querySelector('[role="alert"]');
    expect(screen).not.toBeNull();
    expect(shownText()).toContain(texts.startup.failed_title);
    expect(shownText()).toContain(texts.startup[step]);
    expect(shownText()).toContain(texts.startup.how_to_report.replace('{{link}}', buildSettings.LINK_TELEGRAM_SUPPORT));
    expect(document.querySelector('pre')?.textContent).toContain(detail);
    expect([...document.querySelectorAll('button')].map((b) => b.textContent)).toEqual([texts.common.copy, texts.common.retry]);
    // Written to the console in every build, the release build included.
    expect(logged).toHaveBeenCalledWith(expect.stringContaining(detail));
  });

  it('starts with a locked identity object, keeping secrets in memory only', async () => {
    desktopPage(null);
    lockIdentity(TEST_IDENTITY);
    const render = vi.fn();
    await expect(boot(render)).resolves.toBe(true);
    expect(render).toHaveBeenCalledOnce();
    expect(document.querySelector('[role="alert"]')).toBeNull();
    setToken('bearer-secret');
    expect(getToken()).toBe('bearer-secret');
    // The exposed key encrypts nothing, and no secret reaches the disk.
    expect(Object.keys(localStorageItems()).some((name) => name.startsWith('zolve.secure\\'))).toBe(false);
    expect(JSON.stringify(localStorageItems())).not.toContain('bearer-secret');
  });
});

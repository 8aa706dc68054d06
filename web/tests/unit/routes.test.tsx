import { render, screen } from '@testing-library/react';
import { createMemoryHistory, RouterProvider } from '@tanstack/react-router';
import { I18nextProvider } from 'react-i18next';
import { beforeEach, describe, expect, it } from 'vitest';

import { i18n, initI18n } from '../../src/i18n/i18n';
import { en } from '../../src/i18n/resources/en';
import { createQueryClient } from '../../src/shell/query-client';
import { createAppRouter } from '../../src/shell/router';
import { useAuthStore, useFirstRunStore } from '../../src/stores/auth-store';
import { openStorage, setToken, storage } from '../../src/storage/storage';
import { TEST_IDENTITY } from '../support/contract';
import { desktopPage } from './helpers';

async function land(path: string): Promise<string> {
  const router = createAppRouter(createQueryClient(), createMemoryHistory({ initialEntries: [path] }));
  await router.load();
  return router.state.location.pathname;
}

function page({ firstRun, signedIn }: { firstRun: boolean; signedIn: boolean }) {
  desktopPage(TEST_IDENTITY);
  openStorage();
  if (!firstRun) storage().set('IS_FIRST_TIME', false);
  if (signedIn) setToken('token');
  useFirstRunStore.getState().hydrate();
  useAuthStore.getState().hydrate();
}

describe('routes', () => {
  beforeEach(() => page({ firstRun: true, signedIn: false }));

  it.each([
    // first run: every (app) route goes to onboarding, even with a token
    [{ firstRun: true, signedIn: true }, '/', '/onboarding'],
    [{ firstRun: true, signedIn: true }, '/settings/bypass-domains', '/onboarding'],
    [{ firstRun: true, signedIn: false }, '/login', '/login'],
    // signed out after the first run
    [{ firstRun: false, signedIn: false }, '/servers', '/login'],
    [{ firstRun: false, signedIn: false }, '/notifications', '/login'],
    [{ firstRun: false, signedIn: false }, '/qr-login-approve', '/login'],
    [{ firstRun: false, signedIn: false }, '/guest-support', '/guest-support'],
    [{ firstRun: false, signedIn: false }, '/qr-login', '/qr-login'],
    // signed in
    [{ firstRun: false, signedIn: true }, '/login', '/'],
    [{ firstRun: false, signedIn: true }, '/support/speed-test', '/support/speed-test'],
    [{ firstRun: false, signedIn: true }, '/settings/dev-dialogs', '/settings'],
    [{ firstRun: false, signedIn: true }, '/notifications/notification-detail', '/notifications/notification-detail'],
  ])('%o: %s lands on %s', async (state, path, expected) => {
    page(state);
    expect(await land(path)).toBe(expected);
  });

  it('shows the not-found screen for unknown paths', async () => {
    page({ firstRun: false, signedIn: true });
    await initI18n();
    const router = createAppRouter(createQueryClient(), createMemoryHistory({ initialEntries: ['/no-such-screen'] }));
    render(
      <I18nextProvider i18n={i18n}>
        <RouterProvider router={router} />
      </I18nextProvider>,
    );
    expect(await screen.findByText(en.errors.not_found_title)).toBeTruthy();
    expect(screen.getByRole('link', { name: en.errors.not_found_go_home }).getAttribute('href')).toBe('/');
  });
});

import { QueryClientProvider } from '@tanstack/react-query';
import { createMemoryHistory, RouterProvider } from '@tanstack/react-router';
import { act, render } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { vi } from 'vitest';

import { i18n, initI18n } from '../../../src/i18n/i18n';
import { useApiSetupStore } from '../../../src/shell/api-setup';
import { setNavigator } from '../../../src/shell/navigation';
import { createQueryClient } from '../../../src/shell/query-client';
import { createAppRouter } from '../../../src/shell/router';
import { useUserStore } from '../../../src/shell/user-store';
import { setToken, storage } from '../../../src/storage/storage';
import { useAuthStore, useFirstRunStore } from '../../../src/stores/auth-store';
import { client } from '../../../src/api/client';
import { type ApiPage, readyPage, settle } from '../api/api-page';

export interface ScreenPage extends ApiPage {
  path(): string;
  search(): Record<string, unknown>;
  // Lets virtual time run so answers arrive and the screen redraws.
  flush(ms?: number): Promise<void>;
}

// The whole page at `path` after its first run, on fake timers, with its API
// host and session key; signed in as `user` when given.
export async function screenPage(path: string, user?: { email: string; password: string }, seed = 7): Promise<ScreenPage> {
  const page = await readyPage(seed);
  await initI18n();
  storage().set('IS_FIRST_TIME', false);
  useFirstRunStore.getState().hydrate();
  useUserStore.setState({ user: null });
  if (user) {
    const response = await settle(client.post('/auth/login', { email: user.email, password: user.password }));
    setToken(response.data.data.token as string);
    const me = await settle(client.get('/auth/me'));
    useUserStore.getState().setUser(me.data.data.customer);
  }
  useAuthStore.getState().hydrate();
  useApiSetupStore.setState({ ready: true });
  const queryClient = createQueryClient();
  const router = createAppRouter(queryClient, createMemoryHistory({ initialEntries: [path] }));
  setNavigator((to, options) => void router.navigate({ to, replace: options.replace, search: options.search }));
  render(
    <I18nextProvider i18n={i18n}>
      <QueryClientProvider client={queryClient}>
        <RouterProvider router={router} />
      </QueryClientProvider>
    </I18nextProvider>,
  );
  // Route chunks load in real time: a screen just opened waits for its own.
  const flush = async (ms = 50) => {
    await act(() => vi.advanceTimersByTimeAsync(ms));
    await act(() =>
      vi.waitFor(
        () => {
          if (router.state.status !== 'idle' || document.querySelector('main, form') === null) throw new Error('still loading');
        },
        { timeout: 10_000 },
      ),
    );
    await act(() => vi.advanceTimersByTimeAsync(10));
  };
  await flush();
  page.desk.calls.length = 0;
  return {
    ...page,
    path: () => router.state.location.pathname,
    search: () => router.state.location.search as Record<string, unknown>,
    flush,
  };
}

// Must come first: the simulated desktop has to exist before the platform
// flags are read.
import './platform/mock-desktop';
import './ui/global.css';

import { QueryClientProvider } from '@tanstack/react-query';
import { createRouter, RouterProvider } from '@tanstack/react-router';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';

import { i18n, initI18n } from './i18n/i18n';
import { routeTree } from './routeTree.gen';
import { createQueryClient } from './shell/query-client';
import { apiSessionReady, runApiSetup } from './shell/api-setup';
import { addSignOutStep } from './shell/sign-out';
import { configureResolver, loadStores } from './shell/startup';
import { openStorage } from './storage/storage';
import { loadFonts } from './ui/fonts';

const queryClient = createQueryClient();
// Signing out empties the data cache with the rest of the account's state.
addSignOutStep(() => queryClient.clear());
const router = createRouter({ routeTree, context: { queryClient } });

declare module '@tanstack/react-router' {
  interface Register {
    router: typeof router;
  }
}

async function start(): Promise<void> {
  // The storage key is taken from the identity object before anything else
  // runs, and the store is opened once.
  openStorage();
  await initI18n();
  const resolver = configureResolver();
  loadStores();
  // Settles at once when the API host and session key are both stored, so
  // the splash shows only while something is set up; a set-up sends its
  // requests once the desktop resolver has its servers.
  void (apiSessionReady() ? runApiSetup() : resolver.then(runApiSetup));
  await loadFonts();
  const root = document.getElementById('root');
  if (!root) return;
  createRoot(root).render(
    <StrictMode>
      <I18nextProvider i18n={i18n}>
        <QueryClientProvider client={queryClient}>
          <RouterProvider router={router} />
        </QueryClientProvider>
      </I18nextProvider>
    </StrictMode>,
  );
}

void start();

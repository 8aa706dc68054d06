// Must come first: a failure while the modules load is shown, not left blank.
import { endStartupGuard } from './shell/startup-guard';
import './ui/global.css';

import { QueryClientProvider } from '@tanstack/react-query';
import { RouterProvider } from '@tanstack/react-router';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';

import { currentLanguage, i18n } from './i18n/i18n';
import { apiSessionReady, runApiSetup } from './shell/api-setup';
import { boot } from './shell/boot';
import { createQueryClient } from './shell/query-client';
import { createAppRouter } from './shell/router';
import { addSignOutStep } from './shell/sign-out';
import { showStartupFailure } from './shell/startup-failure';

const queryClient = createQueryClient();
// Signing out empties the data cache with the rest of the account's state.
addSignOutStep(() => queryClient.clear());
const router = createAppRouter(queryClient);

declare module '@tanstack/react-router' {
  interface Register {
    router: typeof router;
  }
}

// Settles at once when the API host and session key are both stored, so the
// splash shows only while something is set up; a set-up sends its requests
// once the desktop resolver has its servers.
function startApiSetup(resolverConfigured: Promise<void>): void {
  void (apiSessionReady() ? runApiSetup() : resolverConfigured.then(runApiSetup));
}

function render(): void {
  const root = document.getElementById('root');
  if (!root) throw new Error('the page has no #root element');
  // An error that no boundary catches unmounts the whole tree; the failure
  // screen takes its place instead of an empty window.
  createRoot(root, { onUncaughtError: (error) => showStartupFailure('window', error, currentLanguage()) }).render(
    <StrictMode>
      <I18nextProvider i18n={i18n}>
        <QueryClientProvider client={queryClient}>
          <RouterProvider router={router} />
        </QueryClientProvider>
      </I18nextProvider>
    </StrictMode>,
  );
}

void boot(render, startApiSetup).finally(endStartupGuard);

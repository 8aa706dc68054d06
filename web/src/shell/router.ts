import type { QueryClient } from '@tanstack/react-query';
import { createRouter, type RouterHistory } from '@tanstack/react-router';

import { routeTree } from '../routeTree.gen';
import { ScreenError } from './ScreenError';

// The page's router. Every screen has its own error boundary, so a screen
// that fails to draw leaves the window around it (the rail) in place.
export function createAppRouter(queryClient: QueryClient, history?: RouterHistory) {
  return createRouter({ routeTree, context: { queryClient }, history, defaultErrorComponent: ScreenError });
}

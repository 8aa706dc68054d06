import { QueryClient } from '@tanstack/react-query';

export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        staleTime: 5_000,
        gcTime: 30_000,
        retry: 1,
        refetchOnWindowFocus: false,
      },
      mutations: {
        gcTime: 20_000,
      },
    },
  });
}

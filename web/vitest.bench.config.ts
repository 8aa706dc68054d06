import { defineConfig } from 'vitest/config';

// The browser-suite benchmark: timings of the built page in Chromium,
// printed, never asserted. Run with `npm run bench:browser`.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['tests/browser/**/*.bench.ts'],
    testTimeout: 300_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});

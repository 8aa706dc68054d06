import { defineConfig } from 'vitest/config';

// The browser tests drive Chromium against the built page; they run under
// tests/browser/run-isolated.sh.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['tests/browser/**/*.test.ts'],
    // A journey drives many screens; the machines that run it are shared.
    testTimeout: 120_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});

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
    // expect.poll waits as long as Playwright's own waits (its default is
    // 1 s, which a page on two loaded cores can need for one stop-and-start).
    expect: { poll: { timeout: 30_000 } },
    fileParallelism: false,
  },
});

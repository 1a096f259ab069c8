import { defineConfig } from 'vitest/config';

// The browser harness: plain Node tests that start the headless program and
// drive Chromium against it. One file at a time: each starts its own program.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/**/*.test.ts'],
    globalSetup: ['e2e/globalSetup.ts'],
    testTimeout: 120_000,
    hookTimeout: 120_000,
    fileParallelism: false
  }
});

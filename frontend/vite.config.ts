import { sveltekit } from '@sveltejs/kit/vite';
import tailwindcss from '@tailwindcss/vite';
import { defineConfig } from 'vitest/config';

declare const process: { env: Record<string, string | undefined> };

export default defineConfig({
  plugins: [tailwindcss(), sveltekit()],
  build: { reportCompressedSize: false },
  // Where feedback e-mail goes: a build setting, empty by default (the mail
  // program then opens without a recipient).
  define: { __BRINDLEX_FEEDBACK_ADDRESS__: JSON.stringify(process.env.BRINDLEX_FEEDBACK_ADDRESS ?? '') },
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts'],
    setupFiles: ['src/lib/testing/setup.ts'],
    restoreMocks: true,
    // The default 5 s per test is too little for a component test on two
    // loaded cores, beside the other tests (one took 6.6 s there).
    testTimeout: 30_000,
    hookTimeout: 30_000
  }
});

import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

/** @type {import('@sveltejs/kit').Config} */
const config = {
  preprocess: vitePreprocess(),
  compilerOptions: { runes: true },
  // The page policy travels with every page as a header from the program,
  // with the hashes of this build's scripts (tools/embed-assets).
  kit: {
    adapter: adapter({ pages: 'build', assets: 'build', fallback: 'index.html', strict: true }),
    output: { bundleStrategy: 'single' },
    // The icon set's icon modules, whose shapes $lib/icons reads (the
    // package's own entry points give only the components).
    alias: { $lucide: 'node_modules/@lucide/svelte/dist/icons' }
  }
};

export default config;

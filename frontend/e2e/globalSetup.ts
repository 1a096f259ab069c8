// Builds the harness script the browser tests load into pages.
import { build } from 'vite';

export default async function setup() {
  await build({ configFile: new URL('./fixture/vite.harness.config.ts', import.meta.url).pathname });
}

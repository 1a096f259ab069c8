// Builds the harness script the browser tests load into pages.
import { buildHarness } from './harness';

export default async function setup() {
  await buildHarness();
}

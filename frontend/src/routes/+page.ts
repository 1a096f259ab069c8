import { settingsService } from '$lib/settings.svelte';

// The main window is drawn once the settings store file has been read: the
// page's start then finds its settings and tabs in the cache and opens the
// restored tab or the new-tab dialog in the task that draws it, instead of
// drawing an empty window first and waiting for the store in another.
export async function load(): Promise<Record<string, never>> {
  await settingsService.init();
  return {};
}

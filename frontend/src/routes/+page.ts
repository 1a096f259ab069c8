import { settingsService } from '$lib/settings.svelte';
import { tabsStore } from '$lib/tabs/tabsStore.svelte';

// The main window is drawn once the settings store file has been read: the
// page's start then finds its settings and tabs in the cache and opens the
// restored tab or the new-tab dialog in the task that draws it, instead of
// drawing an empty window first and waiting for the store in another. The
// back end's tabs are asked for beside it: the restore then creates the
// missing ones while the window is drawn.
export async function load(): Promise<Record<string, never>> {
  tabsStore.listBackendTabsAhead();
  await settingsService.init();
  return {};
}

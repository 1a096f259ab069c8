import { settingsService } from '$lib/settings.svelte';
import { tabsStore } from '$lib/tabs/tabsStore.svelte';

// The main window is drawn once the settings store file has been read and
// the stored tabs exist in the back end: the page's start then finds its
// settings in the cache, the restored tab is drawn with the window's first
// frame (or the new-tab dialog opens in the task that draws it), and the
// restored sources start from the page's start, in the task that draws the
// window, instead of once a create's answer has waited for that task and
// its frame. The back end's tabs are asked for beside the store's read.
export async function load(): Promise<Record<string, never>> {
  tabsStore.listBackendTabsAhead();
  await settingsService.init();
  await tabsStore.restoreAhead();
  return {};
}

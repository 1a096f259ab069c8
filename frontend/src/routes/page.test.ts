import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { flushAsync, installMockShell, type MockShell } from '$lib/testing/mockShell';
import { resetStoreService } from '$lib/store';
import { settingsService } from '$lib/settings.svelte';
import { tabsStore } from '$lib/tabs/tabsStore.svelte';
import { load } from './+page';

let shell: MockShell;
beforeEach(() => {
  resetStoreService();
  shell = installMockShell();
});
// (the restore a load began is the page's to take: taken here when no page did)
afterEach(() => tabsStore.startRestored(Promise.resolve()));

describe('the main window route', () => {
  it('is drawn once the settings store has been read, its settings in the cache', async () => {
    shell.seedStore({ 'app.settings.v1': { fontSize: 17 } });
    shell.hold();
    let loaded = false;
    const done = load().then(() => (loaded = true));
    await flushAsync(3);
    expect(loaded).toBe(false);
    shell.release();
    await done;
    expect(settingsService.load().data.fontSize).toBe(17);
    // the page's own start reads from the cache: no second read of the file
    await settingsService.init();
    expect(shell.calls('plugin:store|entries')).toHaveLength(1);
  });

  it('is drawn once the stored tabs exist in the back end, their sources not yet started', async () => {
    shell.answer('list_tabs', []).answer('create_tab', null).answer('add_tab_source', null);
    const tab = { id: 't1', name: 'Files', createdAt: '', sources: [{ type: 'tcp', enabled: true, tcp: { port: 9000 } }], maxLogs: 10_000 };
    shell.seedStore({ brindlex_tabs_state: { tabs: [['t1', tab]], activeTabId: 't1' } });
    let answer: (value: null) => void = () => {};
    shell.answer('create_tab', () => new Promise((resolve) => (answer = resolve)));
    let loaded = false;
    const done = load().then(() => (loaded = true));
    await flushAsync(10);
    expect([loaded, shell.calls('create_tab').length]).toEqual([false, 1]);
    answer(null);
    await done;
    expect(tabsStore.activeTabId).toBe('t1');
    expect(shell.calls('add_tab_source')).toHaveLength(0);
    await tabsStore.startRestored(Promise.resolve());
    expect(shell.calls('add_tab_source')).toHaveLength(1);
  });
});

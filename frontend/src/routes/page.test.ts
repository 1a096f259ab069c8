import { beforeEach, describe, expect, it } from 'vitest';
import { flushAsync, installMockShell, type MockShell } from '$lib/testing/mockShell';
import { resetStoreService } from '$lib/store';
import { settingsService } from '$lib/settings.svelte';
import { load } from './+page';

let shell: MockShell;
beforeEach(() => {
  resetStoreService();
  shell = installMockShell();
});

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
});

import { beforeEach, describe, expect, it } from 'vitest';
import { pageSnapshot, SettingsService, UiState, wholeNumbers } from './settings.svelte';
import { resetStoreService, StoreService } from './store';
import { flushAsync, installMockShell, type MockShell } from './testing/mockShell';

let shell: MockShell;
let store: StoreService;
beforeEach(() => {
  shell = installMockShell();
  resetStoreService();
  store = new StoreService();
});

describe('settings record', () => {
  it('merges patches over every key already there', async () => {
    shell.seedStore({ 'app.settings.v1': { mcpPort: 3100, fontFamily: 'Iosevka' } });
    const s = new SettingsService(() => store);
    await s.init();
    s.savePatch({ fontSize: 14 });
    await s.savePatchAsync({ sidebarWidth: 300 });
    expect(shell.onDisk()['app.settings.v1']).toEqual({ mcpPort: 3100, fontFamily: 'Iosevka', fontSize: 14, sidebarWidth: 300 });
  });

  it('writes font size and sidebar width as whole numbers', async () => {
    const s = new SettingsService(() => store);
    await s.init();
    await s.savePatchAsync({ fontSize: 13.6, sidebarWidth: 280.4, other: 0.5 });
    expect(shell.onDisk()['app.settings.v1']).toEqual({ fontSize: 14, sidebarWidth: 280, other: 0.5 });
    const patch = { fontSize: 12 };
    expect(wholeNumbers(patch)).toBe(patch);
  });

  it('a burst of patches ends with the last merged record', async () => {
    const s = new SettingsService(() => store);
    await s.init();
    for (let i = 0; i < 500; i++) s.savePatch({ [`k${i % 5}`]: i });
    await store.settled();
    expect(shell.onDisk()['app.settings.v1']).toEqual({ k0: 495, k1: 496, k2: 497, k3: 498, k4: 499 });
    expect(shell.store().saves).toBeLessThanOrEqual(2);
  });

  it('saved queries only when they are a list', async () => {
    shell.seedStore({ 'app.settings.v1': { savedQueries: 'nope' } });
    const s = new SettingsService(() => store);
    await s.init();
    expect(s.getSavedQueries()).toEqual([]);
    s.setSavedQueries([{ name: 'a', query: 'b' }]);
    expect(s.getSavedQueries()).toEqual([{ name: 'a', query: 'b' }]);
  });

  it('profiles: save, list, delete; deleting a missing one writes nothing', async () => {
    const s = new SettingsService(() => store);
    await s.init();
    await s.loadProfilesAsync();
    await s.saveNamedProfile('work', { fontSize: 15 });
    expect(s.getProfileNames()).toEqual(['work']);
    expect(s.loadNamedProfile('constructor')).toBeUndefined();
    const saves = shell.store().saves;
    await expect(s.deleteNamedProfile('home')).resolves.toBe(false);
    expect(shell.store().saves).toBe(saves);
    await expect(s.deleteNamedProfile('work')).resolves.toBe(true);
    expect(shell.onDisk()['app.namedProfiles.v1']).toEqual({});
  });

  it('profile files go through the back end as two-space JSON', async () => {
    shell.answer('export_profile', null).answer('import_profile', '{"fontSize": 16}');
    const s = new SettingsService(() => store);
    await s.exportToFile('/tmp/p.json', { fontSize: 16 });
    expect(shell.calls('export_profile')[0].args).toEqual({ path: '/tmp/p.json', content: '{\n  "fontSize": 16\n}' });
    await expect(s.importFromFile('/tmp/p.json')).resolves.toEqual({ fontSize: 16 });
  });

  it.each([
    [{}, { fontSize: 12, fontFamily: 'monospace', sidebarExpanded: false, sidebarWidth: 280 }],
    [{ sidebarWidth: 99, sidebarExpanded: true }, { fontSize: 12, fontFamily: 'monospace', sidebarExpanded: true, sidebarWidth: 280 }],
    [{ sidebarWidth: 150, fontSize: 16, fontFamily: 'Fira Code' }, { fontSize: 16, fontFamily: 'Fira Code', sidebarExpanded: false, sidebarWidth: 150 }]
  ])('the page starts from the record %j', (record, snapshot) => {
    expect(pageSnapshot(record)).toEqual(snapshot);
  });
});

describe('UI state', () => {
  it.each([
    [650, 600],
    [150, 200],
    [333.7, 334]
  ])('sidebar width %d is kept as %d', async (width, kept) => {
    const ui = new UiState(() => store);
    ui.setSidebarWidth(width);
    await flushAsync();
    await store.settled();
    expect(ui.sidebarWidth).toBe(kept);
    expect((shell.onDisk().uiState as Record<string, unknown>).sidebarWidth).toBe(kept);
  });

  it('loads the stored copy and sets the font variables', async () => {
    shell.seedStore({ uiState: { fontSize: 15, fontFamily: 'Hack', sidebarWidth: 9000, autoScroll: false } });
    const ui = new UiState(() => store);
    await ui.loadFromPersistenceAsync();
    expect([ui.fontSize, ui.fontFamily, ui.sidebarWidth, ui.autoScroll]).toEqual([15, 'Hack', 600, false]);
    expect(document.documentElement.style.getPropertyValue('--log-font-size')).toBe('15px');
    expect(document.documentElement.style.getPropertyValue('--font-family')).toBe('Hack');
    ui.openSettings();
    ui.toggleKeyboardHelp();
    ui.closeAllModals();
    expect([ui.isSettingsOpen, ui.showKeyboardHelp]).toEqual([false, false]);
  });
});

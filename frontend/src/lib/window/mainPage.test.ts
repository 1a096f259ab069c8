import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { flushAsync, installMockShell, type MockShell } from '$lib/testing/mockShell';
import { resetStoreService, STORE_KEYS } from '$lib/store';
import { AutoDetectClient } from '$lib/autodetect/client.svelte';
import { DeletedTabsStore, TabsStore } from '$lib/tabs/tabsStore.svelte';
import { ListenerManager, MainPage } from './mainPage.svelte';
import { pipeStates } from '$lib/tabs/pipeState.svelte';

let shell: MockShell;
let page: MainPage;
let toasts: [string, string][];

function makePage(frame: (cb: () => void) => void = (cb) => setTimeout(cb, 0)): MainPage {
  toasts = [];
  const t = (type: string) => (m: string) => toasts.push([type, m]);
  const deleted = new DeletedTabsStore();
  return new MainPage({
    tabs: new TabsStore(deleted),
    deleted,
    autoDetect: new AutoDetectClient(),
    toast: { success: t('success'), error: t('error'), warning: t('warning'), info: t('info') },
    frame
  });
}

const tab = (id: string, name: string) => [
  id,
  { id, name, createdAt: '', sources: [], maxLogs: 10000, stats: { logCount: 0, memoryUsage: 0, lastActivity: '' } }
];

beforeEach(async () => {
  resetStoreService();
  shell = installMockShell({
    list_tabs: [],
    check_query: null,
    resend_tab_window: null,
    create_tab: null,
    close_tab: null,
    set_tab_order: null,
    set_aggregation_interval: null,
    list_tab_sources: [],
    set_tab_query: null,
    query_logs_window: { logs: [], total: 0 },
    get_tab_pinned_ids: [],
    list_tab_markers: [],
    aggregate_fields: {},
    'plugin:window|set_min_size': null,
    trigger_auto_detect: { success: true }
  });
});

afterEach(() => page?.teardown());

async function startWith(names: string[]): Promise<string[]> {
  page?.teardown();
  resetStoreService();
  shell.seedStore({
    [STORE_KEYS.tabsState]: { tabs: names.map((n, i) => tab(`t${i}`, n)), activeTabId: names.length ? 't0' : null }
  });
  page = makePage();
  await page.start();
  await flushAsync(10);
  return names.map((_, i) => `t${i}`);
}

describe('main page', () => {
  it('opens the new-tab dialog when no tab could be restored', async () => {
    await startWith([]);
    expect(page.tabsReady).toBe(true);
    expect(page.modals.newTab.open).toBe(true);
    expect(shell.calls('set_aggregation_interval')[0].args).toEqual({ seconds: 5 });
    page.teardown();
  });

  it('says once that a tab\'s piping failed and keeps the reason until it works again', async () => {
    await startWith(['Alpha']);
    shell.fireEvent('tab-pipe-failed', { tabId: 't0', error: 'Failed to write log: No space left on device' });
    await flushAsync();
    expect(toasts.filter(([type]) => type === 'error')).toEqual([['error', 'Log piping of "Alpha" failed: Failed to write log: No space left on device']]);
    expect(pipeStates.failure('t0')).toBe('Failed to write log: No space left on device');
    shell.fireEvent('tab-pipe-failed', { tabId: 't0', error: null });
    await flushAsync();
    expect(pipeStates.failure('t0')).toBeNull();
    expect(toasts.filter(([type]) => type === 'error')).toHaveLength(1);
    page.teardown();
  });

  it.each([
    ['opens the new-tab dialog on a fresh profile', [] as string[]],
    ['restores a stored tab into the back end', ['A']]
  ])('%s while the other start-up answers are still out', async (_, names) => {
    const never = () => new Promise(() => {});
    for (const command of ['take_startup_notices', 'get_mcp_server_status', 'set_aggregation_interval', 'is_updater_configured']) shell.answer(command, never);
    page?.teardown();
    resetStoreService();
    shell.seedStore({ [STORE_KEYS.tabsState]: { tabs: names.map((n, i) => tab(`t${i}`, n)), activeTabId: names.length ? 't0' : null } });
    page = makePage();
    void page.start();
    await flushAsync(20);
    expect(page.tabsReady).toBe(true);
    expect(page.modals.newTab.open).toBe(names.length === 0);
    expect(shell.calls('create_tab').map((c) => c.args.name)).toEqual(names);
    page.teardown();
  });

  it('asks for what the first screen shows nothing of only after the frame that follows the start', async () => {
    const later = ['take_startup_notices', 'set_aggregation_interval', 'plugin:app|version', 'plugin:window|set_min_size'];
    const frames: (() => void)[] = [];
    page?.teardown();
    resetStoreService();
    shell.seedStore({ [STORE_KEYS.tabsState]: { tabs: [], activeTabId: null } });
    page = makePage((cb) => frames.push(cb));
    await page.start();
    await flushAsync(10);
    expect(page.modals.newTab.open).toBe(true);
    for (const command of later) expect(shell.calls(command)).toHaveLength(0);
    for (const f of frames.splice(0)) f();
    await flushAsync(10);
    for (const command of later) expect(shell.calls(command), command).toHaveLength(1);
    page.teardown();
  });

  it('shows each start-up notice as a warning', async () => {
    const kept = 'processors.json could not be read and was kept as /d/processors.json.unreadable-20250131T140509Z; the processor store starts from its built-in items.';
    shell.answer('take_startup_notices', [kept]);
    await startWith([]);
    expect(shell.calls('take_startup_notices')).toHaveLength(1);
    expect(toasts).toContainEqual(['warning', kept]);
    page.teardown();
  });

  it.each([
    // tabs, active, event, payload, expected active
    [3, 't2', 'menu-next-tab', null, 't0'],
    [3, 't0', 'menu-prev-tab', null, 't2'],
    [3, 't0', 'menu-switch-tab', 5, 't0'],
    [3, 't2', 'menu-switch-tab', 1, 't0'],
    [1, 't0', 'menu-next-tab', null, 't0']
  ])('%d tabs on %s, %s %j → %s', async (n, active, event, payload, expected) => {
    const ids = await startWith(['A', 'B', 'C'].slice(0, n));
    page.tabs.switchTab(active);
    shell.fireEvent(event, payload);
    await flushAsync();
    expect(page.tabs.activeTabId).toBe(expected);
    expect(ids).toContain(expected);
    page.teardown();
  });

  it('closes through the menu only with more than one tab, without the field state', async () => {
    await startWith(['A']);
    shell.fireEvent('menu-close-tab', null);
    await flushAsync();
    expect(page.modals.closeTab.open).toBe(false);
    page.teardown();
    await startWith(['A', 'B']);
    page.tabs.updateStats('t0', { logCount: 1234 });
    shell.fireEvent('menu-close-tab', null);
    await flushAsync();
    expect(page.modals.closeTab).toEqual({ open: true, tabId: 't0', count: 1234 });
    await page.confirmCloseTab();
    expect(page.tabs.getTab('t0')).toBeNull();
    expect(page.deleted.history[0].tabState.visibleFields).toEqual([]);
    page.teardown();
  });

  it.each([
    [{ success: true, processorName: 'Nginx', matchRate: 80 }, ['warning', 'Format detected: Nginx (80% match - some logs may not parse)']],
    [{ success: true, processorName: 'Nginx', matchRate: 100 }, ['success', 'Format detected: Nginx']],
    [{ success: false, error: 'no provider' }, ['error', 'Format detection failed: no provider']]
  ])('shows the outcome of detection %j', async (result, expected) => {
    await startWith(['A']);
    shell.fireEvent('auto-detect-completed', { tabId: 't0', result });
    await flushAsync();
    expect(toasts).toEqual([expected]);
    page.teardown();
  });

  it('triggers detection once while one runs, answers request-active-tab only with a tab', async () => {
    await startWith(['A']);
    shell.hold();
    shell.fireEvent('auto-detect-ready', { tabId: 't0', sampleCount: 5 });
    shell.fireEvent('auto-detect-ready', { tabId: 't0', sampleCount: 6 });
    await flushAsync();
    shell.release();
    await flushAsync();
    expect(shell.calls('trigger_auto_detect')).toHaveLength(1);
    const before = shell.calls('plugin:event|emit').length;
    shell.fireEvent('request-active-tab', null);
    await flushAsync();
    expect(shell.calls('plugin:event|emit').slice(before).map((c) => c.args)).toEqual([
      { event: 'active-tab-changed', payload: { tabId: 't0' } }
    ]);
    page.teardown();
  });

  it('ignores a pipeline update without an id, and stops listening at teardown', async () => {
    await startWith(['A']);
    shell.fireEvent('pipeline-updated', { pipeline: { name: 'x' } });
    await flushAsync();
    expect(shell.calls('set_tab_pipeline')).toHaveLength(0);
    page.teardown();
    shell.fireEvent('menu-new-tab', null);
    await flushAsync();
    expect(page.modals.newTab.open).toBe(false);
  });

  it('a tab\'s own edited pipeline reaches that tab\'s record only, persisted, and re-parses it without a second send', async () => {
    const step = (processorId: string) => ({ processorId, stopOnSuccess: true });
    await startWith(['A', 'B']);
    shell.answer('set_tab_pipeline', null).answer('reparse_tab_logs', 3);
    const shared = { id: 'p1', name: 'Shared', steps: [step('json')] };
    page.tabs.updateTab('t0', { pipelineId: 'p1', pipeline: shared });
    page.tabs.updateTab('t1', { pipelineId: 'p1', pipeline: shared });
    await flushAsync();
    const sentBefore = shell.calls('set_tab_pipeline').length;
    const edited = { id: 'p1', name: 'Shared', steps: [step('json'), step('logfmt')], multilineRule: null };
    shell.fireEvent('pipeline-updated', { tabId: 't1', pipeline: edited });
    await flushAsync(10);
    expect(shell.calls('set_tab_pipeline').length).toBe(sentBefore);
    expect(shell.calls('reparse_tab_logs').map((c) => c.args.tabId)).toEqual(['t1']);
    expect(page.tabs.getTab('t1')).toMatchObject({ pipelineId: 'p1', pipeline: edited });
    expect(page.tabs.getTab('t0')?.pipeline).toEqual(shared);
    await flushAsync(10);
    const saved = shell.store().values.get(STORE_KEYS.tabsState) as { tabs: [string, { pipeline?: unknown }][] };
    expect(saved.tabs.find(([id]) => id === 't1')?.[1].pipeline).toEqual(edited);
    shell.fireEvent('pipeline-updated', { tabId: 'gone', pipeline: edited });
    await flushAsync(10);
    expect(shell.calls('reparse_tab_logs')).toHaveLength(1);
    page.teardown();
  });

  it('a changed processor re-sends and re-parses the pipelines of the tabs that use it', async () => {
    const step = (processorId: string) => ({ processorId, stopOnSuccess: true });
    await startWith(['A', 'B', 'C']);
    shell.answer('set_tab_pipeline', null).answer('reparse_tab_logs', 3).answer('list_processors', []);
    page.tabs.updateTab('t0', { pipelineId: 'p1', pipeline: { id: 'p1', name: 'P1', steps: [step('json'), step('mine')] } });
    page.tabs.updateTab('t1', { pipelineId: 'p2', pipeline: { id: 'p2', name: 'P2', steps: [step('other')] } });
    await flushAsync();
    const before = shell.calls('set_tab_pipeline').length;
    shell.fireEvent('processor-updated', { processor: { id: 'mine', name: 'Mine' } });
    await flushAsync(10);
    expect(shell.calls('set_tab_pipeline').slice(before).map((c) => [c.args.tabId, (c.args.pipeline as { id: string }).id])).toEqual([['t0', 'p1']]);
    expect(shell.calls('reparse_tab_logs').map((c) => c.args.tabId)).toEqual(['t0']);
    page.teardown();
  });

  it('sends a changed query for the tab that changed, also when the tab switches first', async () => {
    await startWith(['A', 'B']);
    await flushAsync();
    const before = shell.calls('set_tab_query').length;
    const a = page.manager.getState('t0')!;
    a.searchTerm = 'level=error';
    page.queryChanged('t0');
    page.tabs.switchTab('t1');
    await flushAsync();
    const sent = shell.calls('set_tab_query').slice(before).map((c) => [c.args.tabId, c.args.query]);
    expect(sent).toContainEqual(['t0', 'level=error']);
    expect(sent).not.toContainEqual(['t1', 'level=error']);
    expect(page.tabs.getTab('t0')?.searchTerm).toBe('level=error');
    page.teardown();
  });
  it('sends a new tab\'s query once, with its initial load', async () => {
    await startWith(['A']);
    const before = shell.calls('set_tab_query').length;
    const made = await page.tabs.createTab({ name: 'B' });
    await flushAsync(10);
    expect(page.tabs.activeTabId).toBe(made.id);
    expect(page.manager.getState(made.id)?.isLoadingInitial).toBe(false);
    expect(shell.calls('set_tab_query').slice(before).map((c) => c.args)).toEqual([{ tabId: made.id, query: null, fieldFilters: null }]);
  });

  it('sends a restored tab\'s query only once the back end has the tab', async () => {
    page?.teardown();
    resetStoreService();
    const [id, record] = tab('t0', 'A') as [string, Record<string, unknown>];
    shell.seedStore({ [STORE_KEYS.tabsState]: { tabs: [[id, { ...record, searchTerm: 'level=error' }]], activeTabId: 't0' } });
    page = makePage();
    await page.start();
    await flushAsync(10);
    const order = shell.calls().map((c) => c.command).filter((c) => c === 'create_tab' || c === 'set_tab_query');
    expect(order[0]).toBe('create_tab');
    expect(shell.calls('set_tab_query').map((c) => [c.args.tabId, c.args.query])).toContainEqual(['t0', 'level=error']);
    expect(page.queryErrors).toEqual({});
  });
});

describe('a restored page', () => {
  it('sends the shown tab its viewport guard only once the back end has the tab', async () => {
    shell.answer('set_tab_viewport_guard', null);
    await startWith(['A', 'B']);
    const order = shell
      .calls()
      .map((c) => c.command)
      .filter((c) => c === 'create_tab' || c === 'set_tab_viewport_guard');
    expect(order.indexOf('set_tab_viewport_guard')).toBeGreaterThan(order.lastIndexOf('create_tab'));
    expect(shell.calls('set_tab_viewport_guard').map((c) => c.args)).toEqual([{ tabId: 't0', logIds: [], paused: false }]);
    // A switch afterwards: the guard at once.
    page.tabs.switchTab('t1');
    await flushAsync(5);
    expect(shell.calls('set_tab_viewport_guard').map((c) => c.args.tabId)).toEqual(['t0', 't1']);
  });
});

describe('a pause that overflowed', () => {
  it('sends the shown tab following again and tells the store its guard is over', async () => {
    shell.answer('set_tab_viewport_guard', null);
    const [t0] = await startWith(['A']);
    const state = page.manager.getState(t0)!;
    state.isPaused = true;
    state.autoScroll = false;
    const before = shell.calls('set_tab_viewport_guard').length;
    page.onPauseOverflow(t0);
    await flushAsync(5);
    expect([state.isPaused, state.autoScroll]).toEqual([false, true]);
    expect(shell.calls('set_tab_viewport_guard').slice(before).map((c) => c.args)).toEqual([{ tabId: t0, logIds: [], paused: false }]);
  });
});

describe('view mode', () => {
  it('the menu switches the shown tab between list and table and keeps the mode with the tab', async () => {
    await startWith(['A', 'B']);
    page.tabs.switchTab('t1');
    shell.fireEvent('menu-toggle-view-mode', null);
    await flushAsync();
    expect(page.manager.getState('t1')!.viewMode).toBe('table');
    expect(page.manager.getState('t0')!.viewMode).toBe('list');
    expect(page.persist.pending('t1')).toBe(true);
    page.persist.flush('t1');
    expect(page.tabs.getTab('t1')?.viewMode).toBe('table');
    page.setViewMode('list');
    page.persist.flush('t1');
    expect(page.tabs.getTab('t1')?.viewMode).toBe('list');
    page.teardown();
  });
});

describe('UI snapshot', () => {
  async function startWithSettings(settings: Record<string, unknown>): Promise<void> {
    page?.teardown();
    resetStoreService();
    shell.seedStore({
      [STORE_KEYS.settings]: settings,
      [STORE_KEYS.tabsState]: { tabs: [tab('t0', 'A'), tab('t1', 'B')], activeTabId: 't0' }
    });
    page = makePage();
    await page.start();
    await flushAsync(10);
  }
  const record = () => shell.onDisk()[STORE_KEYS.settings] as Record<string, unknown>;

  it('is saved with the tab record 1 s after a view change, keeping the keys the back end reads', async () => {
    await startWithSettings({ fontSize: 15, sidebarWidth: 320, sidebarExpanded: true, maxLogs: 5000, savedQueries: [{ name: 'q', query: 'a' }] });
    const a = page.manager.getState('t0')!;
    a.searchTerm = 'status>=500';
    a.fieldFilters = new Map([['level', new Set(['error', 'warn'])], ['host', new Set()]]);
    a.visibleFields = new Set(['$_source', 'host']);
    a.fieldColors = new Map([['host', '#ff0000']]);
    page.setViewMode('table');
    expect(record().searchTerm).toBeUndefined();
    page.persist.flush('t0');
    await flushAsync();
    expect(record()).toMatchObject({
      fontSize: 15,
      fontFamily: 'monospace',
      sidebarExpanded: true,
      sidebarWidth: 320,
      maxLogs: 5000,
      savedQueries: [{ name: 'q', query: 'a' }],
      searchTerm: 'status>=500',
      fieldFilters: [['level', ['error', 'warn']]],
      visibleFields: ['$_source', 'host'],
      fieldColors: [['host', '#ff0000']],
      queryHistory: []
    });
    for (const key of ['fieldOrder', 'knownFields', 'favoriteFields', 'hiddenFields', 'fieldAliases']) expect(record()).toHaveProperty(key);
    expect(page.tabs.getTab('t0')?.viewMode).toBe('table');
  });

  it('a submitted query reaches the saved history at once; the shown tab is the one saved', async () => {
    await startWithSettings({});
    page.tabs.switchTab('t1');
    await flushAsync();
    page.submitQuery('  level="error" ');
    await flushAsync();
    expect(page.persist.pending('t1')).toBe(true);
    expect(record()).toMatchObject({ searchTerm: '  level="error" ', queryHistory: ['level="error"'] });
  });
});

describe('ListenerManager', () => {
  it('disposes newest first, logs a failing disposer and runs the rest', async () => {
    const m = new ListenerManager();
    const order: number[] = [];
    m.add(() => order.push(1));
    m.add('not a function');
    m.add(() => {
      throw new Error('x');
    });
    m.addAsync(Promise.resolve(() => order.push(3)));
    m.addAsync(Promise.reject(new Error('nope')));
    await flushAsync();
    m.cleanup();
    expect(order).toEqual([3, 1]);
    expect(m.size).toBe(0);
  });
});

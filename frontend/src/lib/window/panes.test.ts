// The page's wiring of its panes on the mock shell: aggregation, filter
// buttons, hidden fields, header fields, markers, the MCP store.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushAsync, installMockShell, type MockShell } from '$lib/testing/mockShell';
import { resetStoreService, STORE_KEYS } from '$lib/store';
import { AutoDetectClient } from '$lib/autodetect/client.svelte';
import { DeletedTabsStore, TabsStore } from '$lib/tabs/tabsStore.svelte';
import { entryAbove } from '$lib/sidebar/markerController';
import { McpStore, MCP_SETTINGS_KEY } from '$lib/mcp/mcpStore.svelte';
import { MainPage } from './mainPage.svelte';
import type { TabWindowUpdate } from './tabState.svelte';

let shell: MockShell;
let page: MainPage;
let toasts: [string, string][];

const tab = (id: string, name: string) => [
  id,
  { id, name, createdAt: '', sources: [], maxLogs: 10000, stats: { logCount: 0, memoryUsage: 0, lastActivity: '' } }
];

beforeEach(async () => {
  resetStoreService();
  shell = installMockShell({
    create_tab: null,
    set_tab_order: null,
    set_aggregation_interval: null,
    list_tab_sources: [],
    set_tab_query: null,
    set_hidden_fields: null,
    query_logs_window: { logs: [], total: 0 },
    get_tab_pinned_ids: [],
    list_tab_markers: [],
    add_tab_marker: null,
    get_mcp_server_status: { running: false, client_count: 0 },
    aggregate_fields: { level: [{ value: 'info', count: 3 }] },
    'plugin:window|set_min_size': null
  });
  shell.seedStore({ [STORE_KEYS.tabsState]: { tabs: [tab('a', 'A'), tab('b', 'B')], activeTabId: 'a' } });
  toasts = [];
  const t = (type: string) => (m: string) => toasts.push([type, m]);
  const deleted = new DeletedTabsStore();
  page = new MainPage({
    tabs: new TabsStore(deleted),
    deleted,
    autoDetect: new AutoDetectClient(),
    toast: { success: t('success'), error: t('error'), warning: t('warning'), info: t('info') },
    frame: (cb) => setTimeout(cb, 0),
    mcp: new McpStore(null)
  });
  await page.start();
  await flushAsync(10);
});

afterEach(() => page.teardown());

const state = (id = 'a') => page.manager.getState(id)!;
const queries = () => shell.calls('set_tab_query').map((c) => [c.args.tabId, c.args.query, c.args.fieldFilters]);

describe('the aggregation', () => {
  it("keeps each tab's aggregation live and passes over the app-level one", async () => {
    expect(state().fieldAggregation.get('level')?.get('info')).toBe(3);
    shell.fireEvent('fields-aggregated', { tabId: 'b', fields: { host: [{ value: 'x', count: 1 }] } });
    shell.fireEvent('fields-aggregated', { tabId: null, fields: { app: [{ value: 'y', count: 9 }] } });
    await flushAsync();
    expect([...state('b').fieldAggregation.keys()]).toEqual(['host']);
    expect([...state('a').fieldAggregation.keys()]).toEqual(['level']);
  });
});

describe('the filter buttons', () => {
  it('write the filters into the query, put it in the history and send it with the includes', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    // (the store's answers, under the fake timers)
    const settle = async () => {
      for (let k = 0; k < 5; k++) await vi.advanceTimersByTimeAsync(0);
    };
    try {
      // The store holds 500 as a number only, 404 both ways, 7 not at all.
      const held: Record<string, number> = { 'status=500': 3, 'status="500"': 0, 'code=404': 1, 'code="404"': 2, 'code=7': 0, 'code="7"': 0 };
      shell.answer('query_logs_window', (args) => ({ logs: [], total: held[String(args.query)] ?? 0 }));
      state().searchTerm = 'timeout';
      shell.recorded.length = 0;
      page.filters.toggleFieldFilter('status', '500', 'include');
      page.filters.toggleFieldFilter('service', 'api', 'exclude');
      // The filters at once, their text once the store told the forms.
      expect([...state().fieldFilters]).toEqual([['status', new Set(['500'])]]);
      await settle();
      expect(state().searchTerm).toBe('timeout AND status=500 AND NOT service="api"');
      expect(state().queryHistory[0]).toBe(state().searchTerm);
      expect(queries()).toEqual([]);
      await vi.advanceTimersByTimeAsync(200);
      expect(queries()).toEqual([['a', state().searchTerm, [{ field: 'status', values: ['500'] }]]]);
      // cycling with no mode: include → exclude → none
      page.filters.toggleFieldFilter('status', '500');
      await settle();
      expect(state().searchTerm).toBe('timeout AND NOT service="api" AND NOT status=500');
      page.filters.toggleFieldFilter('status', '500');
      await settle();
      expect(state().searchTerm).toBe('timeout AND NOT service="api"');
      // Held both ways: both forms; held not at all: both, so the filter
      // keeps what the count stands for.
      page.filters.toggleFieldFilter('code', '404', 'include');
      page.filters.toggleFieldFilter('code', '7', 'include');
      await settle();
      expect(state().searchTerm).toBe('timeout AND (code="404" OR code=404 OR code="7" OR code=7) AND NOT service="api"');
    } finally {
      vi.useRealTimers();
    }
  });

  it('refuse what the query cannot say, changing nothing', () => {
    state().searchTerm = 'x';
    page.filters.toggleFieldFilter('@timestamp', 'now', 'include');
    page.filterByValue('user', { id: 1 }, 'include');
    page.filters.toggleFieldFilter('path', 'C:\\', 'include');
    expect(state().searchTerm).toBe('x');
    expect(toasts).toEqual([
      ['warning', 'Cannot filter @timestamp by this value'],
      ['warning', 'Cannot filter user by this value'],
      ['warning', 'Cannot filter path by this value']
    ]);
  });

  it('are read back from a typed query', () => {
    page.submitQuery('level="error" AND NOT host="a" AND msg:"x"');
    expect([...state().fieldFilters]).toEqual([['level', new Set(['error'])]]);
    expect([...state().fieldExcludeFilters]).toEqual([['host', new Set(['a'])]]);
  });

  it('say what the value menu did, and remove a filter already set', async () => {
    shell.answer('query_logs_window', (args) => ({ logs: [], total: args.query === 'code=404' ? 2 : 0 }));
    page.filterByValue('level', 'warn', 'include');
    page.filterByValue('level', 'warn', 'include');
    page.filterByValue('code', 404, 'exclude');
    expect(toasts).toEqual([
      ['info', 'Filtering by level: warn'],
      ['info', 'Excluding code: 404']
    ]);
    await flushAsync(5);
    expect(state().searchTerm).toBe('NOT code=404');
  });
});

describe('fields of the shown tab', () => {
  it('hides a field in the back end, then sends the query at once', async () => {
    shell.recorded.length = 0;
    await page.setFieldHidden('host', true);
    expect(shell.recorded.filter((c) => c.command === 'set_hidden_fields' || c.command === 'set_tab_query').map((c) => [c.command, c.args])).toEqual([
      ['set_hidden_fields', { tabId: 'a', fields: ['host'] }],
      ['set_tab_query', { tabId: 'a', query: '', fieldFilters: [] }]
    ]);
    shell.answer('set_hidden_fields', () => {
      throw 'nope';
    });
    shell.recorded.length = 0;
    await page.setFieldHidden('host', false);
    expect(shell.calls('set_tab_query')).toHaveLength(0);
  });

  it('keeps a field put in or taken out of the header with the tab', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      page.displayInHeader('user.id');
      page.displayInHeader('user.id');
      expect(state().fieldOrder).toEqual(['user.id']);
      expect(page.tabs.getTab('a')!.visibleFields).toBeUndefined();
      await vi.advanceTimersByTimeAsync(1000);
      expect(page.tabs.getTab('a')!.visibleFields).toContain('user.id');
      page.removeFromDisplay('user.id');
      await vi.advanceTimersByTimeAsync(1000);
      expect(page.tabs.getTab('a')!.visibleFields).not.toContain('user.id');
      expect(toasts.map((t) => t[1])).toEqual([
        'Added "user.id" to header display',
        'Added "user.id" to header display',
        'Removed "user.id" from header display'
      ]);
    } finally {
      vi.useRealTimers();
    }
  });

  it('toggles a field menu closed when the same field is asked again', () => {
    page.openFieldMenu(5, 5, 'host', 'a', { id: 'e1', Json: { raw: '', value: { host: 'a' } } });
    expect(page.menu?.kind).toBe('field');
    page.openFieldMenu(5, 5, 'host', 'a');
    expect(page.menu).toBeNull();
  });
});

describe('markers', () => {
  const push = (logs: unknown[], markers: unknown[] = []): TabWindowUpdate =>
    ({ tabId: 'a', window: { logs, total: logs.length }, pinnedIds: [], markers, unfilteredTotal: logs.length }) as TabWindowUpdate;

  it('finds the entry above, skipping markers; none at the top', () => {
    const logs = [{ id: 'e1' }, { id: 'm1', Marker: {} }, { id: 'e2' }];
    expect(entryAbove(logs, 'e2')).toBe('e1');
    expect(entryAbove(logs, 'e1')).toBeNull();
    expect(entryAbove(logs, 'gone')).toBeNull();
  });

  it('adds a marker above or below with the next number', async () => {
    page.manager.applyWindowSnapshot(push([{ id: 'e1', Plain: 'a' }, { id: 'e2', Plain: 'b' }], [{ id: 'marker-1', label: 'x', createdAt: '' }]));
    await page.markers.addMarkerAbove('e1');
    await page.markers.addMarkerBelow('e1');
    expect(shell.calls('add_tab_marker').map((c) => c.args)).toEqual([
      { tabId: 'a', label: 'Marker 2', insertedAfterLogId: null, color: null },
      { tabId: 'a', label: 'Marker 2', insertedAfterLogId: 'e1', color: null }
    ]);
  });
});

describe('the MCP store', () => {
  it('reads its settings, an older port key too, and counts a failed status as stopped', async () => {
    const storage = new Map<string, string>();
    const ls = { getItem: (k: string) => storage.get(k) ?? null, setItem: (k: string, v: string) => void storage.set(k, v) } as unknown as Storage;
    storage.set(MCP_SETTINGS_KEY, JSON.stringify({ enabled: true, ssePort: 4000, autoStart: 'yes' }));
    const store = new McpStore(ls);
    expect([store.enabled, store.port, store.autoStart]).toEqual([true, 4000, false]);
    shell.answer('get_mcp_server_status', { running: true, client_count: 2 });
    await store.refreshStatus();
    expect([store.isRunning, store.clientCount, store.connectionInfo]).toEqual([true, 2, 'http://localhost:4000']);
    // The running server's own port, when its status gives one, is what the status bar shows.
    expect(store.shownPort).toBe(4000);
    shell.answer('get_mcp_server_status', { running: true, client_count: 0, port: 4100 });
    await store.refreshStatus();
    expect(store.shownPort).toBe(4100);
    shell.answer('get_mcp_server_status', () => {
      throw 'gone';
    });
    await store.refreshStatus();
    expect([store.isRunning, store.clientCount, store.connectionInfo]).toEqual([false, 0, 'Not running']);
  });
});

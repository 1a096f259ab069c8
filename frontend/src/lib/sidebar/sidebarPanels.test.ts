import '$lib/testing/domPolyfills';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { flushAsync, installMockShell, type MockShell } from '$lib/testing/mockShell';
import { resetStoreService, STORE_KEYS } from '$lib/store';
import { AutoDetectClient } from '$lib/autodetect/client.svelte';
import { DeletedTabsStore, TabsStore } from '$lib/tabs/tabsStore.svelte';
import { MainPage } from '$lib/window/mainPage.svelte';
import { fieldLists } from './fieldList';
import SidebarPanels from './SidebarPanels.svelte';

let shell: MockShell;
let page: MainPage;

beforeEach(async () => {
  resetStoreService();
  shell = installMockShell({
    check_query: null,
    set_tab_order: null,
    create_tab: null,
    set_tab_query: null,
    set_hidden_fields: null,
    query_logs_window: { logs: [], total: 0 },
    get_tab_pinned_ids: [],
    list_tab_markers: [],
    aggregate_fields: {},
    set_aggregation_interval: null,
    list_tab_sources: [],
    'plugin:window|set_min_size': null
  });
  const record = { id: 'a', name: 'Alpha', createdAt: '', sources: [], maxLogs: 10000, stats: { logCount: 0, memoryUsage: 0, lastActivity: '' } };
  shell.seedStore({ [STORE_KEYS.tabsState]: { tabs: [['a', record]], activeTabId: 'a' } });
  const deleted = new DeletedTabsStore();
  page = new MainPage({ tabs: new TabsStore(deleted), deleted, autoDetect: new AutoDetectClient(), toast: { success() {}, error() {}, warning() {}, info() {} } });
  await page.start();
  await flushAsync(10);
});

afterEach(() => {
  cleanup();
  page.teardown();
});

describe('a tab without fields', () => {
  it('says fields come with entries only while it has none', async () => {
    const tab = page.manager.getState('a')!;
    render(SidebarPanels, { page, tab });
    const note = () => screen.getByText(/Pins and markers are listed here too/).textContent!.trim();
    expect(note()).toBe('Fields appear here as entries arrive. Pins and markers are listed here too.');
    // Entries on screen whose fields are not counted yet (or that have none).
    tab.totalLogCount = 2004;
    tab.unfilteredTotalCount = 2004;
    await flushAsync();
    expect(note()).toBe('No parsed fields yet. Pins and markers are listed here too.');
  });
});

describe('fields listed without values', () => {
  // The aggregation lists such fields (too many distinct values, or the
  // message fields) without values.
  const answer = {
    msg: [],
    ts: [],
    level: [
      { value: 'info', count: 3 },
      { value: 'warn', count: 1 }
    ],
    host: [{ value: 'a', count: 4 }]
  };

  it('are listed last, saying why they have no values, and can be starred and hidden', async () => {
    const tab = page.manager.getState('a')!;
    tab.updateFieldAggregation(answer);
    expect(tab.fieldAggregation.get('msg')?.size).toBe(0);
    render(SidebarPanels, { page, tab });
    const fields = screen.getAllByTestId('sidebar-field');
    expect(fields.map((f) => f.dataset.field)).toEqual(['level', 'msg', 'ts']);
    const msg = fields[1];
    // Each says what is known of it: a message field is never counted, any
    // other had too many values.
    const said = (f: HTMLElement) => {
      const note = within(f).getByText(/count/);
      return [note.textContent, note.title];
    };
    expect(said(msg)).toEqual(['not counted', 'The message texts are not counted']);
    expect(said(fields[2])).toEqual(['too many to count', 'More than 100 distinct values, or more than half as many as there are entries: the values are not counted']);
    // Nothing to unfold: no fold button, no count badge.
    expect(within(msg).queryByRole('button', { expanded: false })).toBeNull();
    expect(within(fields[0]).getByRole('button', { expanded: false }).textContent).toContain('2');

    await fireEvent.click(within(msg).getByRole('button', { name: 'Favorite' }));
    expect(tab.favoriteFields.has('msg')).toBe(true);
    await fireEvent.click(within(msg).getByRole('button', { name: 'Hide' }));
    await flushAsync();
    expect(shell.calls('set_hidden_fields').map((c) => c.args.fields)).toEqual([['msg']]);
    expect(screen.getAllByTestId('sidebar-field').map((f) => f.dataset.field)).toEqual(['level', 'ts']);
  });

  it('go with the favourites once starred, still without values', () => {
    const tab = page.manager.getState('a')!;
    tab.updateFieldAggregation(answer);
    const lists = fieldLists(tab.fieldAggregation, new Set(), new Set(['ts']), new Map(), new Map());
    expect(lists.multi.map((f) => [f.name, f.distinct])).toEqual([
      ['ts', 0],
      ['level', 2],
      ['msg', 0]
    ]);
    expect(lists.single.map((f) => f.name)).toEqual(['host']);
  });
});

describe('pinned entries', () => {
  it('read as their time and the start of their message, colours and breaks taken out', async () => {
    const tab = page.manager.getState('a')!;
    tab.logs = [
      { id: 'log-1', Json: { value: { level: 'info', msg: 'cache \u001b[31mmiss\u001b[0m\n  for user:42', ts: '2024-01-15T10:30:00Z' }, raw: '' } },
      { id: 'log-2', Plain: 'x'.repeat(400) }
    ];
    tab.pinnedLogs = new Set(['log-1', 'log-2', 'log-gone']);
    render(SidebarPanels, { page, tab });
    await flushAsync();
    const rows = screen.getAllByTestId('sidebar-pin').map((r) => r.querySelector('div[role="button"]')!.textContent!.trim());
    expect(rows[0]).toMatch(/10:30:00.* cache miss for user:42$/);
    expect(rows[1]).toBe('x'.repeat(120));
    // Not held by the page: its number.
    expect(rows[2]).toBe('Pinned #3');
  });
});

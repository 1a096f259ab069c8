import { beforeEach, describe, expect, it } from 'vitest';
import { flushAsync, installMockShell, type MockShell } from '$lib/testing/mockShell';
import { resetStoreService, STORE_KEYS, storeService } from '$lib/store';
import { DeletedTabsStore, TabsStore } from './tabsStore.svelte';
import { backendSource, clampMaxLogs, closeTabMessage, sameBackendSource, type TabRecord, type TabSource } from './types';

function logLines(shell: MockShell): string[] {
  return shell.calls('plugin:log|log').flatMap((c) => (c.args.entries as { message: string }[]).map((e) => e.message));
}

function record(id: string, name: string, extra: Partial<TabRecord> = {}): [string, TabRecord] {
  return [
    id,
    {
      id,
      name,
      createdAt: '2026-01-01T00:00:00Z',
      sources: [],
      maxLogs: 10_000,
      stats: { logCount: 0, memoryUsage: 0, lastActivity: '2026-01-01T00:00:00Z' },
      ...extra
    }
  ];
}

const tcp = (port: number, enabled = true, bind?: string): TabSource => ({
  type: 'tcp',
  enabled,
  tcp: { port, ...(bind ? { bind_address: bind } : {}) }
});
const pipeline = { id: 'p1', name: 'P', steps: [{ processorId: 'x', stopOnSuccess: true }] };

let shell: MockShell;
let deleted: DeletedTabsStore;
let tabs: TabsStore;

beforeEach(() => {
  resetStoreService();
  shell = installMockShell({
    list_tabs: [],
    create_tab: null,
    close_tab: null,
    set_tab_order: null,
    set_tab_pipeline: null,
    add_tab_source: null,
    set_tab_name: null,
    set_tab_log_limit: null
  });
  deleted = new DeletedTabsStore();
  tabs = new TabsStore(deleted);
});

describe('restore at start-up', () => {
  it('creates every tab, settles them, then order, pipelines and enabled sources', async () => {
    shell.seedStore({
      [STORE_KEYS.tabsState]: {
        tabs: [
          record('a', 'A', { pipeline, sources: [tcp(9000), tcp(9001, false)] }),
          record('b', 'B', { pipeline: { ...pipeline, steps: [] } }),
          record('c', 'C', { sources: [{ type: 'file', enabled: true, file: { path: '/l' } }] })
        ],
        activeTabId: 'b'
      }
    });
    // The back end still has tab "a" (a page reload): it is not created
    // again, so no request fails; one that fails all the same (another
    // window made it meanwhile) is not logged.
    shell.answer('list_tabs', ['a']);
    shell.answer('create_tab', (args: Record<string, unknown>) => {
      if (args.tabId !== 'c') return null;
      throw 'Tab with ID c already exists';
    });
    await tabs.initialize();
    await flushAsync();
    const names = shell.recorded.map((c) => c.command).filter((c) => !c.startsWith('plugin:'));
    expect(names).toEqual(['list_tabs', 'create_tab', 'create_tab', 'set_tab_order', 'set_tab_pipeline', 'add_tab_source', 'add_tab_source']);
    expect(shell.calls('create_tab').map((c) => c.args.tabId)).toEqual(['b', 'c']);
    expect(shell.calls('set_tab_order')[0].args).toEqual({ order: ['a', 'b', 'c'] });
    expect(shell.calls('add_tab_source').map((c) => c.args)).toEqual([
      { tabId: 'a', sourceType: { type: 'tcp', port: 9000, bind_address: '127.0.0.1' } },
      { tabId: 'c', sourceType: { type: 'file', path: '/l', load_existing: false } }
    ]);
    expect(tabs.activeTabId).toBe('b');
    expect(logLines(shell).some((l) => l.includes('already exists'))).toBe(false);
  });

  it("with the back end's tabs asked for ahead, creates the missing ones without asking again", async () => {
    shell.seedStore({ [STORE_KEYS.tabsState]: { tabs: [record('a', 'A'), record('b', 'B')], activeTabId: 'a' } });
    shell.answer('list_tabs', ['a']);
    tabs.listBackendTabsAhead();
    tabs.listBackendTabsAhead();
    await storeService().init();
    await flushAsync();
    // every answer held from here: the creation goes out on the list in
    // hand, before the page would draw the restored tabs
    shell.hold();
    const order: string[] = [];
    tabs.subscribe(() => queueMicrotask(() => order.push(`drawn after ${shell.calls('create_tab').length} creates`)));
    const done = tabs.initialize();
    await flushAsync();
    expect(shell.calls('create_tab').map((c) => c.args.tabId)).toEqual(['b']);
    expect(order[0]).toBe('drawn after 1 creates');
    expect(shell.calls('list_tabs')).toHaveLength(1);
    shell.release();
    await done;
  });

  it('waits for every create_tab before anything refers to the tabs', async () => {
    shell.seedStore({ [STORE_KEYS.tabsState]: { tabs: [record('a', 'A', { pipeline })], activeTabId: 'a' } });
    await storeService().init(); // the stored tabs are read from the cache
    shell.hold();
    const done = tabs.initialize();
    await flushAsync();
    expect(shell.calls('list_tabs')).toHaveLength(1);
    // The list answered; the creation held.
    shell.release();
    shell.hold();
    await flushAsync();
    expect(shell.calls('create_tab')).toHaveLength(1);
    expect(shell.calls('set_tab_pipeline')).toHaveLength(0);
    shell.release();
    await done;
    expect(shell.calls('set_tab_pipeline')).toHaveLength(1);
  });

  it('restores piping with a path and a switched-off detection before the sources start', async () => {
    shell.answer('set_tab_pipe_logs', null).answer('set_auto_detect_enabled', null);
    shell.seedStore({
      [STORE_KEYS.tabsState]: {
        tabs: [
          record('a', 'A', { pipeLogsEnabled: true, pipeLogsPath: '/tmp/a.log', autoDetectEnabled: false, sources: [tcp(9000)] }),
          record('b', 'B', { pipeLogsEnabled: true, pipeLogsPath: '  ' }),
          record('c', 'C', { pipeLogsEnabled: false, pipeLogsPath: '/tmp/c.log', autoDetectEnabled: true })
        ],
        activeTabId: 'a'
      }
    });
    await tabs.initialize();
    const names = shell.recorded.map((c) => c.command).filter((c) => !c.startsWith('plugin:') && c !== 'create_tab' && c !== 'list_tabs');
    expect(names).toEqual(['set_tab_order', 'set_tab_pipe_logs', 'set_auto_detect_enabled', 'add_tab_source']);
    expect(shell.calls('set_tab_pipe_logs')[0].args).toEqual({ tabId: 'a', enabled: true, path: '/tmp/a.log' });
    expect(shell.calls('set_auto_detect_enabled')[0].args).toEqual({ tabId: 'a', enabled: false });
  });

  it('starts the sources only once what they wait for has settled, settled either way', async () => {
    for (const outcome of ['resolve', 'reject'] as const) {
      resetStoreService();
      shell.recorded.length = 0;
      tabs = new TabsStore(new DeletedTabsStore());
      shell.seedStore({ [STORE_KEYS.tabsState]: { tabs: [record('a', 'A', { pipeline, sources: [tcp(9000)] })], activeTabId: 'a' } });
      let settle: () => void = () => {};
      const gate = new Promise<void>((resolve, reject) => (settle = outcome === 'resolve' ? resolve : () => reject(new Error('no LLM settings'))));
      const done = tabs.initialize(gate);
      await flushAsync(10);
      // Shown and set up, the sources not started.
      expect(tabs.tabs.map((t) => t.id)).toEqual(['a']);
      expect(shell.calls('set_tab_pipeline')).toHaveLength(1);
      expect(shell.calls('add_tab_source')).toHaveLength(0);
      settle();
      await done;
      expect(shell.calls('add_tab_source')).toHaveLength(1);
    }
  });

  it('starts with no tabs when nothing is stored', async () => {
    await tabs.initialize();
    expect(tabs.tabs).toEqual([]);
    expect(shell.calls('create_tab')).toHaveLength(0);
  });
});

describe('tab operations', () => {
  it('adds a tab only after the back end made it, and keeps it out on a refusal', async () => {
    shell.answer('create_tab', () => {
      throw 'A tab named "X" already exists';
    });
    await expect(tabs.createTab({ name: 'X' })).rejects.toThrow('already exists');
    expect(tabs.tabs).toHaveLength(0);
    shell.answer('create_tab', null);
    const t = await tabs.createTab();
    expect(t.name).toBe('Tab 1');
    expect(tabs.activeTabId).toBe(t.id);
    await flushAsync();
    expect((shell.onDisk()[STORE_KEYS.tabsState] as { tabs: unknown[] }).tabs).toHaveLength(1);
  });

  it('gives default and copy names a unique form', async () => {
    const a = await tabs.createTab({ name: 'Tab 2' });
    const b = await tabs.createTab(); // "Tab 2" is taken
    expect(b.name).toBe('Tab 2 (1)');
    const c = await tabs.duplicateTab(a.id);
    const d = await tabs.duplicateTab(a.id);
    expect([c?.name, d?.name]).toEqual(['Tab 2 (copy)', 'Tab 2 (copy) (1)']);
    expect(tabs.isNameTaken('  tab 2 (COPY) ')).toBe(true);
    expect(tabs.isNameTaken('tab 2', a.id)).toBe(false);
  });

  it('reorders by the list and keeps tabs the list leaves out', async () => {
    const ids = [];
    for (const n of ['A', 'B', 'C', 'D']) ids.push((await tabs.createTab({ name: n })).id);
    tabs.reorderTabs([ids[2], 'nope', ids[0]]);
    expect(tabs.tabs.map((t) => t.name)).toEqual(['C', 'A', 'B', 'D']);
    await flushAsync();
    expect(shell.calls('set_tab_order').at(-1)?.args.order).toEqual([ids[2], ids[0], ids[1], ids[3]]);
  });

  it('sends the order one call at a time, so the newest order is the one the back end keeps', async () => {
    const ids = [];
    for (const n of ['A', 'B', 'C']) ids.push((await tabs.createTab({ name: n })).id);
    await flushAsync();
    const answered: (() => void)[] = [];
    shell.answer('set_tab_order', () => new Promise<null>((resolve) => answered.push(() => resolve(null))));
    const before = shell.calls('set_tab_order').length;
    const sent = () => shell.calls('set_tab_order').slice(before).map((c) => c.args.order);
    tabs.reorderTabs([ids[2], ids[0], ids[1]]);
    tabs.reorderTabs([ids[1], ids[2], ids[0]]);
    tabs.switchTab(ids[0]);
    tabs.reorderTabs([ids[0], ids[1], ids[2]]);
    await flushAsync();
    // One in flight; the changes meanwhile wait for it.
    expect(sent()).toEqual([[ids[2], ids[0], ids[1]]]);
    answered.shift()!();
    await flushAsync();
    // Then one call with the order as it is now, and nothing after it.
    expect(sent()).toEqual([[ids[2], ids[0], ids[1]], [ids[0], ids[1], ids[2]]]);
    answered.shift()!();
    await flushAsync();
    expect(sent()).toHaveLength(2);
    // A failed call does not stop the next.
    shell.answer('set_tab_order', () => {
      throw 'busy';
    });
    tabs.reorderTabs([ids[2], ids[1], ids[0]]);
    await flushAsync();
    shell.answer('set_tab_order', null);
    tabs.reorderTabs([ids[1], ids[0], ids[2]]);
    await flushAsync();
    expect(sent().slice(2)).toEqual([
      [ids[2], ids[1], ids[0]],
      [ids[1], ids[0], ids[2]]
    ]);
  });

  it('closes into the history, newest first, keeping ten', async () => {
    const made = [];
    for (let i = 0; i < 11; i++) made.push(await tabs.createTab({ name: `T${i}` }));
    shell.answer('close_tab', () => {
      throw 'Tab gone not found';
    });
    for (const t of made) await tabs.deleteTab(t.id);
    expect(tabs.tabs).toHaveLength(0);
    expect(tabs.activeTabId).toBeNull();
    expect(deleted.count).toBe(10);
    expect(deleted.history[0].tab.name).toBe('T10');
    expect(deleted.history[9].tab.name).toBe('T1');
  });

  it('keeps a tab closed while the history is still being read, first, beside the stored ones', async () => {
    const stored = (name: string) => ({ tab: record(name, name)[1], tabState: {}, deletedAt: '2026-01-01T00:00:00Z' });
    shell.seedStore({ [STORE_KEYS.deletedTabs]: [stored('Old1'), stored('Old2')] });
    const made = await tabs.createTab({ name: 'New' });
    shell.hold();
    const reading = deleted.initialize();
    await flushAsync();
    const closing = tabs.deleteTab(made.id);
    shell.release();
    await Promise.all([reading, closing]);
    expect(deleted.history.map((d) => d.tab.name)).toEqual(['New', 'Old1', 'Old2']);
  });

  it('restores a closed tab under a unique name with its pipeline and field state', async () => {
    const old = await tabs.createTab({ name: 'Web', sources: [tcp(9000), tcp(9001, false), tcp(9002)] });
    tabs.updateTab(old.id, { pipeline, pipelineId: 'p1', queryHistory: ['level=error'] });
    await tabs.deleteTab(old.id, null);
    await tabs.createTab({ name: ' WEB ' });
    // Its enabled sources start; one that cannot keeps the reason.
    shell.answer('add_tab_source', (args: Record<string, unknown>) => {
      if ((args.sourceType as { port: number }).port === 9002) throw 'Port 9002 is already in use';
      return null;
    });
    const restored = await tabs.restoreDeletedTab(0);
    expect(restored?.name).toBe('Web (1)');
    expect(restored?.sources).toEqual([tcp(9000), tcp(9001, false), { ...tcp(9002), status: 'error', error: 'Port 9002 is already in use' }]);
    expect(restored?.queryHistory).toEqual(['level=error']);
    expect(tabs.getTab(restored!.id)?.pipelineId).toBe('p1');
    expect(shell.calls('set_tab_pipeline').at(-1)?.args.tabId).toBe(restored!.id);
    expect(shell.calls('add_tab_source').map((c) => [c.args.tabId, (c.args.sourceType as { port: number }).port])).toEqual([
      [restored!.id, 9000],
      [restored!.id, 9002]
    ]);
    await flushAsync();
    expect(logLines(shell)).toContain('[TabsStore] Restored deleted tab: Web as "Web (1)"');
    expect(await tabs.restoreDeletedTab(5)).toBeNull();
  });

  it('mirrors a name and a limit to the back end without waiting', async () => {
    const t = await tabs.createTab({ name: 'A' });
    tabs.updateTab(t.id, { name: 'B', maxLogs: 5000 });
    expect(tabs.getTab(t.id)?.name).toBe('B');
    await flushAsync();
    expect(shell.calls('set_tab_name')[0].args).toEqual({ tabId: t.id, name: 'B' });
    expect(shell.calls('set_tab_log_limit')[0].args).toEqual({ tabId: t.id, limit: 5000 });
  });
});

describe('source helpers', () => {
  it.each([
    [tcp(9000), { type: 'tcp', port: 9000, bind_address: '127.0.0.1' }],
    [tcp(9000, true, '0.0.0.0'), { type: 'tcp', port: 9000, bind_address: '0.0.0.0' }],
    [{ type: 'udp', enabled: true, udp: { port: 5, bind_address: '[::]' } }, { type: 'udp', port: 5, bind_address: '[::]' }],
    [{ type: 'file', enabled: true, file: { path: '/a' } }, { type: 'file', path: '/a', load_existing: false }],
    [{ type: 'file', enabled: true, file: { path: '/a', loadExisting: true } }, { type: 'file', path: '/a', load_existing: true }],
    [{ type: 'http', enabled: true }, null]
  ] as [TabSource, unknown][])('back-end form of %j', (source, expected) => {
    expect(backendSource(source)).toEqual(expected);
  });

  it.each([
    [{ type: 'tcp', port: 1, bind_address: '127.0.0.1' }, { type: 'tcp', port: 1 }, true],
    [{ type: 'tcp', port: 1, bind_address: '0.0.0.0' }, { type: 'tcp', port: 1 }, false],
    [{ type: 'tcp', port: 1 }, { type: 'udp', port: 1 }, false],
    [{ type: 'file', path: '/a', load_existing: true }, { type: 'file', path: '/a', load_existing: false }, false],
    [{ type: 'file', path: '/a', load_existing: true }, { type: 'file', path: '/a', load_existing: true }, true]
  ])('%j and %j are one source: %s', (a, b, same) => {
    expect(sameBackendSource(a as never, b as never)).toBe(same);
  });

  it.each([
    ['', 10_000],
    [undefined, 10_000],
    ['abc', 10_000],
    [50, 1_000],
    [250_000, 100_000],
    ['20000', 20_000]
  ])('limit %j clamps to %d', (input, expected) => {
    expect(clampMaxLogs(input)).toBe(expected);
  });

  it.each([
    [0, 'Close this tab?'],
    [1, 'Close this tab? It contains 1 log entry that will be lost.'],
    [1234, 'Close this tab? It contains 1,234 log entries that will be lost.']
  ])('close message for %d', (n, text) => {
    expect(closeTabMessage(n)).toBe(text);
  });
});

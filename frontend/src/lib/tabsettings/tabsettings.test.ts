import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installMockShell, type MockShell } from '$lib/testing/mockShell';
import { resetStoreService } from '$lib/store';
import { DeletedTabsStore, TabsStore } from '$lib/tabs/tabsStore.svelte';
import type { TabRecord, TabSource } from '$lib/tabs/types';
import { NAME_TAKEN, PATH_NOT_ABSOLUTE, pipelineToSync, sameConfiguration, sourceChanges, TabSettingsHandler, type TabView } from './handlers';

const tcp = (port: number, extra: Partial<TabSource> = {}, bind?: string): TabSource => ({
  type: 'tcp',
  enabled: true,
  tcp: { port, ...(bind ? { bind_address: bind } : {}) },
  ...extra
});
const file = (path: string, loadExisting: boolean, enabled = true): TabSource => ({ type: 'file', enabled, file: { path, loadExisting } });
const pipelineA = { id: 'pa', name: 'A', steps: [{ processorId: 'x', stopOnSuccess: true }], multilineRule: null };

let shell: MockShell;
let tabs: TabsStore;
let view: TabView & { limit?: number; persisted: number };
let handler: TabSettingsHandler;
let autoDetectCalls: [string, boolean][];
let autoDetectFails: string | null;

function seed(record: Partial<TabRecord>) {
  const full: TabRecord = {
    id: 't1',
    name: 'Main',
    createdAt: '',
    sources: [],
    maxLogs: 10_000,
    stats: { logCount: 0, memoryUsage: 0, lastActivity: '' },
    ...record
  };
  tabs.map = new Map([
    ['t1', full],
    ['t2', { ...full, id: 't2', name: 'Other' }]
  ]);
}

beforeEach(() => {
  resetStoreService();
  shell = installMockShell({
    set_tab_name: null,
    set_tab_log_limit: null,
    set_tab_order: null,
    add_tab_source: null,
    remove_tab_source: null,
    set_tab_pipeline: null,
    reparse_tab_logs: 12,
    set_tab_pipe_logs: null
  });
  tabs = new TabsStore(new DeletedTabsStore());
  seed({});
  view = {
    visibleFields: new Set(),
    fieldOrder: [],
    fieldColors: new Map(),
    fieldAliases: {},
    markReparsed() {},
    persisted: 0
  };
  autoDetectCalls = [];
  autoDetectFails = null;
  handler = new TabSettingsHandler('t1', {
    tabs,
    views: {
      getState: () => view,
      setMaxLogLimit: (limit) => (view.limit = limit),
      persistFilterState: () => view.persisted++
    },
    autoDetect: {
      setEnabled: async (tabId, on) => {
        autoDetectCalls.push([tabId, on]);
        if (autoDetectFails) throw new Error(autoDetectFails);
      }
    }
  });
});

const backend = (s: MockShell) => s.recorded.filter((c) => !c.command.startsWith('plugin:') && c.command !== 'set_tab_order');

describe('entry limit', () => {
  it.each([
    [500, 1_000],
    [120_000, 100_000],
    [25_000, 25_000],
    ['30000', 30_000],
    [2_500.4, 2_500]
  ])('%j is kept as %d and sent once', async (typed, kept) => {
    await handler.save('maxLogs', typed);
    expect(tabs.getTab('t1')?.maxLogs).toBe(kept);
    expect(view.limit).toBe(kept);
    expect(backend(shell)).toEqual([{ command: 'set_tab_log_limit', args: { tabId: 't1', limit: kept } }]);
  });

  it('reports the back end refusing it', async () => {
    shell.answer('set_tab_log_limit', () => {
      throw 'Tab t1 not found';
    });
    await expect(handler.save('maxLogs', 5_000)).rejects.toThrow('Tab t1 not found');
  });
});

describe('tab name', () => {
  it.each([
    ['  Renamed  ', 'Renamed', 1],
    ['   ', 'Main', 0], // blank keeps the old name
    ['Main', 'Main', 0]
  ])('%j leaves the name %j after %d call', async (typed, name, calls) => {
    await handler.save('tabName', typed);
    expect(tabs.getTab('t1')?.name).toBe(name);
    expect(shell.calls('set_tab_name')).toHaveLength(calls);
  });

  it('refuses a taken name and keeps the old one until the back end took the new', async () => {
    await expect(handler.save('tabName', ' other ')).rejects.toThrow(NAME_TAKEN);
    expect(shell.calls('set_tab_name')).toHaveLength(0);
    shell.answer('set_tab_name', () => {
      throw 'Tab t1 not found';
    });
    await expect(handler.save('tabName', 'New')).rejects.toThrow('Tab t1 not found');
    expect(tabs.getTab('t1')?.name).toBe('Main');
  });
});

describe('auto-detection switch', () => {
  it('stores the flag only once the back end switched', async () => {
    autoDetectFails = 'Tab t1 not found';
    const console = vi.spyOn(globalThis.console, 'error').mockImplementation(() => {});
    await expect(handler.save('autoDetectEnabled', false)).rejects.toThrow('Tab t1 not found');
    expect(console).toHaveBeenCalledWith('Failed to update auto-detect setting:', expect.any(Error));
    expect(tabs.getTab('t1')?.autoDetectEnabled).toBeUndefined();
    autoDetectFails = null;
    await handler.save('autoDetectEnabled', false);
    expect(tabs.getTab('t1')?.autoDetectEnabled).toBe(false);
    expect(autoDetectCalls).toEqual([
      ['t1', false],
      ['t1', false]
    ]);
  });
});

describe('sources', () => {
  const tcp9000 = { type: 'tcp', port: 9000, bind_address: '127.0.0.1' };
  it.each([
    {
      name: 'bind address moved',
      before: [tcp(9000)],
      after: [tcp(9000, {}, '[::]')],
      stop: [tcp9000],
      start: [{ type: 'tcp', port: 9000, bind_address: '[::]' }]
    },
    { name: 'disabled', before: [tcp(9000)], after: [tcp(9000, { enabled: false })], stop: [tcp9000], start: [] },
    { name: 'enabled again', before: [tcp(9000, { enabled: false })], after: [tcp(9000)], stop: [], start: [tcp9000] },
    {
      name: 'load-existing flag changed',
      before: [file('/var/log/a', false)],
      after: [file('/var/log/a', true)],
      stop: [{ type: 'file', path: '/var/log/a', load_existing: false }],
      start: [{ type: 'file', path: '/var/log/a', load_existing: true }]
    },
    {
      name: 'status only',
      before: [tcp(9000, { status: 'active' })],
      after: [tcp(9000, { status: 'error', error: 'Address in use' })],
      stop: [],
      start: []
    },
    { name: 'removed', before: [tcp(9000), tcp(9001)], after: [tcp(9001)], stop: [tcp9000], start: [] },
    { name: 'a disabled one removed', before: [tcp(9000, { enabled: false })], after: [], stop: [], start: [] }
  ])('$name', async ({ before, after, stop, start }) => {
    seed({ sources: before });
    expect(sourceChanges(before, after)).toEqual({ stop, start });
    await handler.save('sources', after);
    expect(shell.calls('remove_tab_source').map((c) => c.args.sourceType)).toEqual(stop);
    expect(shell.calls('add_tab_source').map((c) => c.args.sourceType)).toEqual(start);
    expect(tabs.getTab('t1')?.sources).toEqual(after);
  });

  it('stores the list when a start fails, the source marked with the back end text, and reports it', async () => {
    shell.answer('add_tab_source', () => {
      throw 'Failed to bind TCP listener on 127.0.0.1:9001: Address already in use';
    });
    await expect(handler.save('sources', [tcp(9001)])).rejects.toThrow('Address already in use');
    // The row keeps why its source reads nothing.
    expect(tabs.getTab('t1')?.sources).toEqual([tcp(9001, { status: 'error', error: 'Failed to bind TCP listener on 127.0.0.1:9001: Address already in use' })]);
  });

  it('compares configuration only', () => {
    expect(sameConfiguration([tcp(9000, { status: 'active' })], [tcp(9000, { status: 'error', error: 'x' })])).toBe(true);
    expect(sameConfiguration([tcp(9000)], [tcp(9000, { enabled: false })])).toBe(false);
  });
});

describe('pipeline', () => {
  it('re-parses only when the pipeline id changes; none clears it', async () => {
    await handler.save('pipeline', { pipeline: pipelineA, pipelineId: 'pa' });
    expect(tabs.getTab('t1')).toMatchObject({ pipelineId: 'pa', pipeline: pipelineA });
    await handler.save('pipeline', { pipeline: pipelineA, pipelineId: 'pa' });
    await handler.save('pipeline', { pipeline: null, pipelineId: null });
    expect(backend(shell).map((c) => c.command)).toEqual(['set_tab_pipeline', 'reparse_tab_logs', 'set_tab_pipeline', 'set_tab_pipeline', 'reparse_tab_logs']);
    expect(shell.calls('set_tab_pipeline')[2].args).toEqual({ tabId: 't1', pipeline: null });
    const t = tabs.getTab('t1')!;
    expect('pipelineId' in t || 'pipeline' in t).toBe(false);
  });

  it('syncs at opening only a pipeline the tab has', () => {
    expect(pipelineToSync(null)).toBeNull();
    expect(pipelineToSync({ pipeline: undefined } as unknown as TabRecord)).toBeNull();
    expect(pipelineToSync({ pipeline: pipelineA } as unknown as TabRecord)).toBe(pipelineA);
  });
});

describe('piping', () => {
  it('on without a path sends nothing until a path comes; off sends a null path', async () => {
    await handler.save('pipeLogsEnabled', true);
    expect(shell.calls('set_tab_pipe_logs')).toHaveLength(0);
    await handler.save('pipeLogsPath', '  /tmp/out.log ');
    await handler.save('pipeLogsEnabled', false);
    await handler.save('pipeLogsEnabled', true);
    expect(shell.calls('set_tab_pipe_logs').map((c) => c.args)).toEqual([
      { tabId: 't1', enabled: true, path: '/tmp/out.log' },
      { tabId: 't1', enabled: false, path: null },
      { tabId: 't1', enabled: true, path: '/tmp/out.log' }
    ]);
    expect(tabs.getTab('t1')).toMatchObject({ pipeLogsEnabled: true, pipeLogsPath: '/tmp/out.log' });
  });

  it('refuses a relative path and stops writing when the path is cleared', async () => {
    seed({ pipeLogsEnabled: true, pipeLogsPath: '/tmp/out.log' });
    await expect(handler.save('pipeLogsPath', 'out.log')).rejects.toThrow(PATH_NOT_ABSOLUTE);
    expect(tabs.getTab('t1')?.pipeLogsPath).toBe('/tmp/out.log');
    await handler.save('pipeLogsPath', '');
    expect(shell.calls('set_tab_pipe_logs').map((c) => c.args)).toEqual([{ tabId: 't1', enabled: false, path: null }]);
  });

  it('reports a refused piping path', async () => {
    seed({ pipeLogsEnabled: true });
    shell.answer('set_tab_pipe_logs', () => {
      throw 'Failed to open log file: Permission denied';
    });
    await expect(handler.save('pipeLogsPath', '/root/x.log')).rejects.toThrow('Permission denied');
  });
});

describe('fields', () => {
  it('writes the field settings into the view state and persists them', async () => {
    await handler.save('fields', {
      visibleFields: ['level', 'msg'],
      fieldOrder: ['msg', 'level'],
      fieldColors: [['level', '#f00']],
      fieldAliases: { severity: ['level', 'lvl'] }
    });
    expect([...view.visibleFields]).toEqual(['level', 'msg']);
    expect(view.fieldOrder).toEqual(['msg', 'level']);
    expect([...view.fieldColors]).toEqual([['level', '#f00']]);
    expect(view.fieldAliases).toEqual({ severity: ['level', 'lvl'] });
    expect(view.persisted).toBe(1);
  });
});

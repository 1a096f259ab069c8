import { describe, expect, it, vi } from 'vitest';
import * as log from '$lib/log';
import { flushAsync, installMockShell } from '$lib/testing/mockShell';
import { resetStoreService, STORE_KEYS } from '$lib/store';
import { ProcessorsStore } from '$lib/stores/processors.svelte';
import type { LogPipeline } from '$lib/library';
import type { TabRecord } from '$lib/tabs/types';
import { TabReparser } from '$lib/tabs/reparse';
import { inputOptions, NO_TAB, readTabRecords, TabPipelineEditor, testInputKey } from './tabPipeline.svelte';

const pipeline = (id: string, start = 'x'): LogPipeline => ({
  id,
  name: 'Mine',
  steps: [{ processorId: '00000000-0000-0000-0000-000000000001', stopOnSuccess: true }],
  multilineRule: { startPattern: start, patternType: 'grok', includeBlankLines: false, timeoutMs: 100 }
});
const record = (id: string, p?: LogPipeline): TabRecord => ({ id, name: `Tab ${id}`, createdAt: '', sources: [{ type: 'tcp', enabled: true, tcp: { port: 5000 } }], maxLogs: 1000, stats: { logCount: 0, memoryUsage: 0, lastActivity: '' }, ...(p ? { pipeline: p, pipelineId: 'shared' } : {}) });

function editor(tabs: TabRecord[], set = vi.fn(async () => null)) {
  const emitted: [string, unknown][] = [];
  const e = new TabPipelineEditor({
    processors: new ProcessorsStore(),
    readTabs: async () => new Map(tabs.map((t) => [t.id, t])),
    setTabPipeline: set,
    emit: async (event, payload) => void emitted.push([event, payload])
  });
  return { e, set, emitted };
}

describe('tab pipeline editor', () => {
  it.each([
    [null, NO_TAB],
    ['nope', 'Tab not found: nope']
  ])('opening for %s shows "%s" and no editor', async (tabId, text) => {
    installMockShell({ list_processors: [] });
    const { e } = editor([record('t1')]);
    await e.start(tabId);
    expect(e.phase).toBe('failed');
    expect(e.failure).toBe(text);
  });

  it('reads the stored tabs only: no tab, pipeline or source is sent at start', async () => {
    resetStoreService();
    const shell = installMockShell({ list_processors: [] });
    shell.seedStore({ [STORE_KEYS.tabsState]: { tabs: [['t1', record('t1', pipeline('p1'))]], activeTabId: 't1' } });
    const e = new TabPipelineEditor();
    await e.start('t1');
    expect(e.phase).toBe('ready');
    expect(e.pipeline).toEqual(pipeline('p1'));
    const sent = shell.calls().map((c) => c.command).filter((c) => !c.startsWith('plugin:'));
    expect(sent).toEqual(['list_processors']);
    expect((await readTabRecords()).get('t1')?.name).toBe('Tab t1');
  });

  it('a tab without a pipeline starts from the default one; the first change applies it', async () => {
    installMockShell({ list_processors: [] });
    const { e, set, emitted } = editor([record('t1')]);
    await e.start('t1');
    expect(e.pipeline).toMatchObject({ name: 'Default Pipeline', steps: [{ processorId: '00000000-0000-0000-0000-000000000001', stopOnSuccess: true }] });
    expect(set).not.toHaveBeenCalled();
    e.change({ ...e.pipeline, steps: [] });
    await e.settled();
    expect(set).toHaveBeenCalledWith('t1', expect.objectContaining({ steps: [] }));
    expect(emitted).toEqual([['pipeline-updated', { tabId: 't1', pipeline: expect.objectContaining({ steps: [] }) }]]);
  });

  it('sends one change at a time; the newest waiting change replaces older ones', async () => {
    installMockShell({ list_processors: [] });
    const releases: (() => void)[] = [];
    const set = vi.fn((_tabId: string, _p: LogPipeline) => new Promise<null>((resolve) => releases.push(() => resolve(null))));
    const { e, emitted } = editor([record('t1', pipeline('p1'))], set);
    await e.start('t1');
    for (let i = 1; i <= 20; i++) e.setRule({ startPattern: `x${i}` });
    expect(set).toHaveBeenCalledTimes(1);
    releases.shift()!();
    await flushAsync();
    expect(set).toHaveBeenCalledTimes(2);
    releases.shift()!();
    await e.settled();
    const sent = set.mock.calls.map((c) => (c[1] as LogPipeline & { multilineRule: { startPattern: string } }).multilineRule.startPattern);
    expect(sent).toEqual(['x1', 'x20']);
    expect(emitted).toHaveLength(2);
    expect(e.pipeline.multilineRule).toMatchObject({ startPattern: 'x20' });
  });

  it('a failed apply is logged, keeps the edit and lets the next change through', async () => {
    installMockShell({ list_processors: [] });
    const errors = vi.spyOn(log, 'error');
    const set = vi.fn().mockRejectedValueOnce(new Error('Tab t1 not found')).mockResolvedValue(null);
    const { e, emitted } = editor([record('t1', pipeline('p1'))], set);
    await e.start('t1');
    e.setRule({ startPattern: 'a' });
    await e.settled();
    expect(emitted).toHaveLength(0);
    expect(e.pipeline.multilineRule).toMatchObject({ startPattern: 'a' });
    expect(errors).toHaveBeenCalledWith('[PipelineEditor] Failed to set tab pipeline: Tab t1 not found');
    e.setRule({ startPattern: 'b' });
    await e.settled();
    expect(emitted).toHaveLength(1);
  });

  it('keeps the test input per pipeline id', async () => {
    installMockShell({ list_processors: [] });
    localStorage.setItem(testInputKey('p9'), 'saved lines');
    const { e } = editor([record('t1', pipeline('p9'))]);
    await e.start('t1');
    expect(e.testInput).toBe('saved lines');
    e.setTestInput('new lines');
    e.teardown();
    expect(localStorage.getItem('pipeline-test-input:p9')).toBe('new lines');
    expect(testInputKey(undefined)).toBe('pipeline-test-input:default');
  });

  it('shows a test\'s error instead of its entries, and a rejected test\'s text', async () => {
    installMockShell({ list_processors: [] });
    const preview = vi.fn().mockResolvedValueOnce({ entries: [{ raw: 'a' }], totalDurationMs: 1, error: 'Invalid regex: x' }).mockRejectedValueOnce(new Error('boom'));
    const e = new TabPipelineEditor({ processors: new ProcessorsStore(), readTabs: async () => new Map([['t1', record('t1')]]), preview });
    await e.start('t1');
    e.setTestInput('a');
    await e.runTest();
    expect(e.results).toEqual([]);
    expect(e.testError).toBe('Invalid regex: x');
    await e.runTest();
    expect(e.testError).toBe('boom');
    e.dismissTestError();
    expect(e.testError).toBeNull();
  });

  it.each([
    [null, ['', 'content', 'log', 'message', 'msg', 'body']],
    ['msg', ['', 'content', 'log', 'message', 'msg', 'body']],
    ['payload.text', ['', 'content', 'log', 'message', 'msg', 'body', 'payload.text']]
  ])('the input select for %s offers %j', (field, values) => {
    expect(inputOptions(field).map((o) => o.value)).toEqual(values);
  });
});

describe('re-parses per tab', () => {
  it('runs one at a time per tab, and one more after however many requests came meanwhile', async () => {
    installMockShell();
    const running: string[] = [];
    const releases: (() => void)[] = [];
    const reparser = new TabReparser((tabId) => {
      running.push(tabId);
      return new Promise((resolve) => releases.push(() => resolve(0)));
    });
    void reparser.request('a');
    void reparser.request('b');
    for (let i = 0; i < 5; i++) void reparser.request('a');
    expect(running).toEqual(['a', 'b']);
    releases.shift()!();
    await flushAsync();
    expect(running).toEqual(['a', 'b', 'a']);
    releases.shift()!();
    releases.shift()!();
    await flushAsync();
    expect(running).toEqual(['a', 'b', 'a']);
  });
});

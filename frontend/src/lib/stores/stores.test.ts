import { beforeEach, describe, expect, it } from 'vitest';
import type { LogProcessor } from '$lib/library';
import { flushAsync, installMockShell, type MockShell } from '$lib/testing/mockShell';
import { PipelinesStore } from './pipelines.svelte';
import { ProcessorsStore } from './processors.svelte';

const proc = (id: string, isBuiltIn = false, type = 'json'): LogProcessor =>
  ({ id, name: `P ${id}`, type, isBuiltIn }) as LogProcessor;

const JSON_ID = '00000000-0000-0000-0000-000000000001';
const WRAP_ID = '00000000-0000-0000-0001-000000000007';

let shell: MockShell;
beforeEach(() => {
  shell = installMockShell({ list_processors: [proc(JSON_ID, true), proc(WRAP_ID, true, 'regex'), proc('c1'), proc('c2', false, 'grok')] });
});

describe('processors store', () => {
  it('splits the list as the pages need it', async () => {
    const s = new ProcessorsStore();
    await s.refresh();
    expect(s.builtInProcessors.map((p) => p.id)).toEqual([JSON_ID, WRAP_ID]);
    expect(s.customProcessors.map((p) => p.id)).toEqual(['c1', 'c2']);
    expect(s.contentProcessors.map((p) => p.id)).toEqual([JSON_ID]);
    expect(s.wrapperProcessors.map((p) => p.id)).toEqual([WRAP_ID]);
    expect(s.getProcessorsByType('grok').map((p) => p.id)).toEqual(['c2']);
    expect(s.getProcessor('nope')).toBeUndefined();
    expect(s.loading).toBe(false);
  });

  it('saves in place or at the end', async () => {
    const s = new ProcessorsStore();
    await s.refresh();
    shell.answer('save_processor', (a: Record<string, unknown>) => ({ ...(a.request as object), isBuiltIn: false }));
    await s.save({ id: 'c1', name: 'renamed', type: 'json' });
    await s.save({ id: 'c3', name: 'new', type: 'json' });
    expect(s.processors.map((p) => [p.id, p.name])).toEqual([
      [JSON_ID, `P ${JSON_ID}`],
      [WRAP_ID, `P ${WRAP_ID}`],
      ['c1', 'renamed'],
      ['c2', 'P c2'],
      ['c3', 'new']
    ]);
  });

  it.each([
    [JSON_ID, 'Cannot delete built-in processor'],
    ['absent', 'Processor not found']
  ])('refuses to delete %s without asking the back end', async (id, error) => {
    const s = new ProcessorsStore();
    await s.refresh();
    await expect(s.delete(id)).resolves.toBe(false);
    expect(s.error).toBe(error);
    expect(shell.calls('delete_processor')).toHaveLength(0);
  });

  it('failures never reject: the text is kept and the list stays', async () => {
    const s = new ProcessorsStore();
    await s.refresh();
    shell
      .answer('list_processors', () => {
        throw 'store locked';
      })
      .answer('duplicate_processor', () => {
        throw 'Processor x not found';
      })
      .answer('delete_processor', () => {
        throw 'busy';
      });
    await s.refresh();
    expect(s.error).toBe('store locked');
    expect(s.processors).toHaveLength(4);
    await expect(s.duplicate('x')).resolves.toBeNull();
    expect(s.error).toBe('Processor x not found');
    await expect(s.delete('c1')).resolves.toBe(false);
    expect(s.error).toBe('busy');
    s.clearError();
    expect(s.error).toBeNull();
  });

  it('drops a refresh answer that a newer refresh or a local change overtook', async () => {
    const s = new ProcessorsStore();
    let calls = 0;
    const answers = [[proc('old')], [proc('newer')], [proc('after-change')]];
    shell.answer('list_processors', () => answers[calls++]);
    shell.hold();
    const first = s.refresh();
    const second = s.refresh();
    shell.release();
    await Promise.all([first, second]);
    expect(s.processors.map((p) => p.id)).toEqual(['newer']);

    // a copy made while a refresh is on its way: the answer may predate it
    calls = 0;
    answers[0] = [proc('stale')];
    answers[1] = [proc('stale'), proc('copy')];
    shell.answer('duplicate_processor', proc('copy'));
    shell.hold();
    const refreshing = s.refresh();
    await flushAsync(1);
    const copying = s.duplicate('stale');
    shell.release();
    await Promise.all([refreshing, copying]);
    expect(s.processors.map((p) => p.id)).toEqual(['stale', 'copy']);
    expect(shell.calls('list_processors').length).toBeGreaterThanOrEqual(4);
  });
});

describe('pipelines store', () => {
  it('speaks of pipelines in its texts', async () => {
    shell.answer('list_pipelines', [{ id: 'b', name: 'B', steps: [], isBuiltIn: true }]);
    const s = new PipelinesStore();
    await s.refresh();
    expect(s.builtInPipelines).toHaveLength(1);
    await s.delete('b');
    expect(s.error).toBe('Cannot delete built-in pipeline');
    await s.delete('zz');
    expect(s.error).toBe('Pipeline not found');
  });
});

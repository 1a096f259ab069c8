import { beforeEach, describe, expect, it } from 'vitest';
import { installMockShell, type MockShell } from '$lib/testing/mockShell';
import { toast } from '$lib/toast.svelte';
import { openChildWindow, openPipelineConfig } from './openPipelineConfig';

let shell: MockShell;
beforeEach(() => {
  shell = installMockShell({ open_child_window: null });
  toast.toasts = [];
});

describe('openPipelineConfig', () => {
  it.each([
    [undefined, undefined, '/pipeline-config'],
    ['p 1', undefined, '/pipeline-config?id=p+1'],
    [null, 't1', '/pipeline-config?tabId=t1'],
    ['p1', 't&1', '/pipeline-config?id=p1&tabId=t%261']
  ])('pipeline %s, tab %s opens %s', async (id, tabId, url) => {
    await expect(openPipelineConfig(id, tabId)).resolves.toBe(true);
    expect(shell.calls('open_child_window')[0].args).toEqual({
      label: 'pipeline-config',
      url,
      title: 'Pipeline Configuration',
      width: 1400,
      height: 900
    });
  });

  it('shows a failure to the user', async () => {
    shell.answer('open_child_window', () => {
      throw 'Failed to create window: no display';
    });
    await expect(openPipelineConfig()).resolves.toBe(false);
    expect(toast.toasts.map((t) => [t.type, t.message])).toEqual([['error', 'Failed to create window: no display']]);
  });

  it('child windows default to 1200 x 800', async () => {
    await openChildWindow({ label: 'x', url: '/x', title: 'X' });
    expect(shell.calls('open_child_window')[0].args).toMatchObject({ width: 1200, height: 800 });
  });
});

import '$lib/testing/domPolyfills';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Component } from 'svelte';
import { flushAsync, installMockShell, type MockShell } from '$lib/testing/mockShell';
import { ProcessorsStore } from '$lib/stores/processors.svelte';
import { toast } from '$lib/toast.svelte';
import ProcessorsPanel from './ProcessorsPanel.svelte';
import PatternsPanel from './packs/PatternsPanel.svelte';
import { GrokPacksStore } from './packs/store.svelte';

// The processor and pack panels keep a copy of their store: the first load's
// error, reloads on the windows' change events and on the reload signal, and
// their own deletes.
const panels = [
  {
    name: 'processors',
    component: ProcessorsPanel as Component<Record<string, unknown>>,
    store: () => new ProcessorsStore(),
    list: 'list_processors',
    remove: 'delete_processor',
    dependents: ['get_processor_dependents', { pipelines: [] }],
    event: 'processor-updated',
    failText: 'Failed to delete processor',
    row: (id: string) => ({ id, name: `Name ${id}`, type: 'grok', pattern: '%{WORD:w}', isBuiltIn: false, createdAt: id })
  },
  {
    name: 'packs',
    component: PatternsPanel as Component<Record<string, unknown>>,
    store: () => new GrokPacksStore(),
    list: 'list_grok_pattern_packs',
    remove: 'delete_grok_pattern_pack',
    dependents: ['get_grok_pack_dependents', { processors: [] }],
    event: 'grok-pack-updated',
    failText: 'Failed to delete pack',
    row: (id: string) => ({ id, name: `Name ${id}`, category: 'Custom', patterns: [{ name: 'P', pattern: 'x' }], isBuiltIn: false, createdAt: id })
  }
] as const;

let shell: MockShell;

beforeEach(() => {
  shell = installMockShell();
  toast.toasts = [];
});
afterEach(() => cleanup());

const names = () => screen.queryAllByTestId('list-row').map((r) => r.getAttribute('aria-label'));

describe.each(panels)('the $name panel', (panel) => {
  function open(props: Record<string, unknown> = {}) {
    const store = panel.store();
    const handlers = { onSelect: vi.fn(), onNew: vi.fn(), onDeleted: vi.fn() };
    const view = render(panel.component, { props: { selectedId: null, store, ...handlers, ...props } });
    return { store, view, ...handlers };
  }

  it('shows the first load error; later loads come on change events and show none', async () => {
    shell.answer(panel.list, () => {
      throw 'Store locked';
    });
    open();
    await flushAsync();
    expect(screen.getByTestId('list-error').textContent).toBe('Store locked');
    cleanup();

    shell.answer(panel.list, [panel.row('a')]);
    open();
    await flushAsync();
    expect(names()).toEqual(['Name a']);
    shell.answer(panel.list, [panel.row('a'), panel.row('b')]);
    shell.fireEvent(panel.event, {});
    await flushAsync();
    expect(names()).toEqual(['Name a', 'Name b']);

    // a later failure keeps the rows and shows no error
    shell.answer(panel.list, () => {
      throw 'Store locked again';
    });
    shell.fireEvent(panel.event, {});
    await flushAsync();
    expect(names()).toEqual(['Name a', 'Name b']);
    expect(screen.queryByTestId('list-error')).toBeNull();
  });

  it('takes the store again when the reload signal moves', async () => {
    shell.answer(panel.list, [panel.row('a')]);
    const { store, view } = open({ reloadSignal: 0 });
    await flushAsync();
    shell.answer(panel.list, [panel.row('a'), panel.row('c')]);
    await store.refresh();
    await flushAsync();
    expect(names()).toEqual(['Name a']);
    await view.rerender({ reloadSignal: 1 });
    await flushAsync();
    expect(names()).toEqual(['Name a', 'Name c']);
  });

  it('a delete that fails is a toast and keeps the row; one that works drops it', async () => {
    shell.answer(panel.list, [panel.row('a'), panel.row('b')]);
    shell.answer(panel.dependents[0], panel.dependents[1]);
    shell.answer(panel.remove, () => {
      throw 'Permission denied';
    });
    const { onDeleted } = open();
    await flushAsync();
    const deleteA = async () => {
      await fireEvent.click(screen.getByRole('button', { name: 'Delete Name a' }));
      await flushAsync();
      await fireEvent.click(screen.getByRole('button', { name: 'Click again to delete Name a' }));
      await flushAsync();
    };
    await deleteA();
    expect(toast.toasts.map((t) => t.message)).toEqual(['Permission denied']);
    expect(names()).toEqual(['Name a', 'Name b']);
    expect(onDeleted).not.toHaveBeenCalled();

    shell.answer(panel.remove, null);
    await deleteA();
    expect(names()).toEqual(['Name b']);
    expect(onDeleted).toHaveBeenCalledWith('a');
  });
});

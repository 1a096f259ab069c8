import { afterEach, describe, expect, it, vi } from 'vitest';
import { PerTabDebounce } from '$lib/window/manager.svelte';
import { TabState } from '$lib/window/tabState.svelte';
import { buildColumns } from './columns';
import { removeColumn, reorderColumns, resizeColumn, type TableHost } from './tableActions';

function setUp(init: Partial<ConstructorParameters<typeof TabState>[0]> = {}) {
  const state = new TabState({ tabId: 't1', ...init });
  const saved: { fieldOrder: string[]; visible: string[]; widths: [string, number][] }[] = [];
  const debounce = new PerTabDebounce(1000);
  const toasts: string[] = [];
  const snapshots: string[][] = [];
  const host: TableHost = {
    saveSnapshot: () => snapshots.push([...state.fieldOrder]),
    persist: (tabId) =>
      debounce.schedule(tabId, () =>
        saved.push({ fieldOrder: [...state.fieldOrder], visible: [...state.visibleFields], widths: [...state.columnWidths] })
      ),
    toast: { success: (m) => toasts.push(m) }
  };
  const columns = () => buildColumns(state.fieldOrder, state.visibleFields, state.columnWidths).map((c) => c.id);
  return { state, saved, host, toasts, columns, snapshots };
}

describe('table edits', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it('a reorder becomes the field order, hidden ids after it, and is saved once 1 s after the last edit', () => {
    vi.useFakeTimers();
    const { state, saved, host, columns, snapshots } = setUp({ fieldOrder: ['hidden'], visibleFields: ['$_source', 'host'] });
    expect(columns()).toEqual(['$severity', '$timestamp', '$summary', 'host']);
    reorderColumns(state, host, ['$severity', '$summary', '$timestamp', 'host']);
    vi.advanceTimersByTime(600);
    reorderColumns(state, host, ['host', '$severity', '$summary', '$timestamp']);
    vi.advanceTimersByTime(999);
    expect(saved).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(saved).toHaveLength(1);
    expect(saved[0].fieldOrder).toEqual(['host', '$severity', '$summary', '$timestamp', 'hidden']);
    expect(columns()).toEqual(['host', '$severity', '$summary', '$timestamp']);
    // The page's UI snapshot is saved at every reorder, not only after the pause.
    expect(snapshots).toHaveLength(2);
    expect(snapshots[1]).toEqual(saved[0].fieldOrder);
  });

  it('a resize keeps the floor and is saved; a removal takes the field out and says so', () => {
    vi.useFakeTimers();
    const { state, saved, host, toasts, columns, snapshots } = setUp({ fieldOrder: ['user.id', '$summary'], visibleFields: ['$_source', 'user.id'] });
    resizeColumn(state, host, 'user.id', 12);
    expect(snapshots).toHaveLength(0);
    removeColumn(state, host, '$summary');
    expect(toasts).toEqual([]);
    removeColumn(state, host, 'user.id');
    vi.advanceTimersByTime(1000);
    expect(saved).toHaveLength(1);
    expect(saved[0].widths).toContainEqual(['user.id', 30]);
    expect(saved[0].fieldOrder).toEqual(['$summary']);
    expect(saved[0].visible).toEqual(['$_source']);
    expect(toasts).toEqual(['Removed "user.id" from header display']);
    expect(snapshots).toEqual([['$summary']]);
    expect(columns()).toEqual(['$summary', '$severity', '$timestamp']);
  });
});

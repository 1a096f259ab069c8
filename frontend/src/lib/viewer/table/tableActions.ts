// What the table's header edits do to the tab's state. Each edit also starts
// the tab's delayed save (the page's 1,000 ms persistence), so widths, order
// and removed columns are in the tab record when the program restarts; a
// reorder or a removal also saves the page's UI snapshot at once.

import { fieldOrderAfterReorder, MIN_WIDTH, withoutColumn } from './columns';

export interface TableStateLike {
  readonly tabId: string;
  fieldOrder: string[];
  visibleFields: Set<string>;
  setColumnWidth(column: string, width: number): void;
}

export interface TableHost {
  // Starts (or restarts) the tab's delayed save.
  persist: (tabId: string) => void;
  // Saves the page's UI snapshot now.
  saveSnapshot?: () => void;
  toast: { success(message: string): unknown };
}

export function resizeColumn(state: TableStateLike, host: TableHost, id: string, width: number): void {
  state.setColumnWidth(id, Math.max(MIN_WIDTH, Math.round(width)));
  host.persist(state.tabId);
}

// `columnIds` is the new order of the columns.
export function reorderColumns(state: TableStateLike, host: TableHost, columnIds: string[]): void {
  state.fieldOrder = fieldOrderAfterReorder(columnIds, state.fieldOrder);
  host.saveSnapshot?.();
  host.persist(state.tabId);
}

export function removeColumn(state: TableStateLike, host: TableHost, id: string): void {
  const next = withoutColumn(id, state.visibleFields, state.fieldOrder);
  if (!next) return;
  state.visibleFields = next.visibleFields;
  state.fieldOrder = next.fieldOrder;
  host.saveSnapshot?.();
  host.persist(state.tabId);
  host.toast.success(`Removed "${id}" from header display`);
}

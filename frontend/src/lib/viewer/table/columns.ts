// The table view's columns: which ids become columns and in what order, their
// labels and widths, and the edits the header makes (resize, reorder, remove
// with a two-click confirmation). No page here: the component calls these.

import { DEFAULT_COLUMN_WIDTHS } from '$lib/window/tabState.svelte';

export interface Column {
  id: string;
  label: string;
  width: number;
}

export const SEVERITY = '$severity';
export const TIMESTAMP = '$timestamp';
export const SUMMARY = '$summary';
export const SOURCE = '$_source';

// Columns that are always there and cannot be removed.
export const FIXED_COLUMNS: readonly string[] = [SEVERITY, TIMESTAMP, SUMMARY];

export const DEFAULT_WIDTH = 150;
export const MIN_WIDTH = 30;
// The pin cell in front of the columns and the room kept after them.
export const PIN_CELL_WIDTH = 32;
export const TRAILING_SPACE = 16;
export const HEADER_HEIGHT = 32;

export const ROW_HEIGHTS = { compact: 28, normal: 36, expanded: 48 } as const;
export type DisplayMode = keyof typeof ROW_HEIGHTS;

// An expanded row before and after it is measured.
export const MAX_EXPANDED_HEIGHT = 1200;
export const MAX_JSON_ESTIMATE = 800;

const DEFAULTS = new Map(DEFAULT_COLUMN_WIDTHS);

export function isFixedColumn(id: string): boolean {
  return FIXED_COLUMNS.includes(id);
}

export function columnLabel(id: string): string {
  switch (id) {
    case SEVERITY:
      return '';
    case TIMESTAMP:
      return 'Timestamp';
    case SUMMARY:
      return 'Message';
    case SOURCE:
      return 'Source';
    default:
      return id;
  }
}

// What a column is called where its header text is not enough: the
// severity column's header draws no text in its narrow cell.
export function columnName(id: string): string {
  return id === SEVERITY ? 'Severity' : columnLabel(id);
}

// The tab's width for the column (its defaults when the tab's map lacks
// one), else 150 px; never below 30 px.
export function columnWidth(id: string, widths: ReadonlyMap<string, number>): number {
  const w = widths.get(id) ?? DEFAULTS.get(id);
  return Math.max(MIN_WIDTH, typeof w === 'number' && Number.isFinite(w) ? w : DEFAULT_WIDTH);
}

// The columns, from the tab's field order, then the fixed columns, then the
// visible fields that are not "$" names; an id is taken once, and only when
// it is fixed or visible.
export function buildColumns(
  fieldOrder: readonly string[],
  visibleFields: ReadonlySet<string>,
  widths: ReadonlyMap<string, number>
): Column[] {
  const candidates = [...fieldOrder, ...FIXED_COLUMNS, ...[...visibleFields].filter((f) => !f.startsWith('$'))];
  const seen = new Set<string>();
  const out: Column[] = [];
  for (const id of candidates) {
    if (seen.has(id) || !(isFixedColumn(id) || visibleFields.has(id))) continue;
    seen.add(id);
    out.push({ id, label: columnLabel(id), width: columnWidth(id, widths) });
  }
  return out;
}

// The pin cell, the columns and the room after them.
export function totalWidth(columns: readonly Column[]): number {
  return PIN_CELL_WIDTH + columns.reduce((sum, c) => sum + c.width, 0) + TRAILING_SPACE;
}

// The columns as drawn in a view `viewWidth` wide: the last one takes the
// room the others leave (never less than its own width), so the table has
// no blank band on its right. The same array when nothing changes.
export function stretchLast(columns: readonly Column[], viewWidth: number): readonly Column[] {
  if (columns.length === 0 || !(viewWidth > 0)) return columns;
  const last = columns[columns.length - 1];
  const others = columns.reduce((sum, c) => sum + c.width, 0) - last.width;
  const room = Math.floor(viewWidth - PIN_CELL_WIDTH - others);
  if (room <= last.width) return columns;
  return [...columns.slice(0, -1), { ...last, width: room }];
}

export function resizedWidth(startWidth: number, movedBy: number): number {
  return Math.max(MIN_WIDTH, Math.round(startWidth + movedBy));
}

// The ids after dropping `dragged` onto `target`: the dragged id goes to the
// target's index as it was before the dragged id was taken out, so a drop on
// the right neighbour swaps the two. Null when nothing changes.
export function reorderIds(ids: readonly string[], dragged: string, target: string): string[] | null {
  if (dragged === target) return null;
  const from = ids.indexOf(dragged);
  const to = ids.indexOf(target);
  if (from < 0 || to < 0) return null;
  const out = ids.filter((id) => id !== dragged);
  out.splice(to, 0, dragged);
  return out;
}

// The tab's new field order after the columns were reordered: the columns in
// their new order, then the field-order ids that are not columns (hidden
// fields keep their place relative to each other).
export function fieldOrderAfterReorder(columnIds: readonly string[], previous: readonly string[]): string[] {
  const columns = new Set(columnIds);
  return [...columnIds, ...previous.filter((id) => !columns.has(id))];
}

// Visible fields and field order without the removed column; fixed columns
// stay.
export function withoutColumn(
  id: string,
  visibleFields: ReadonlySet<string>,
  fieldOrder: readonly string[]
): { visibleFields: Set<string>; fieldOrder: string[] } | null {
  if (isFixedColumn(id)) return null;
  const visible = new Set(visibleFields);
  visible.delete(id);
  return { visibleFields: visible, fieldOrder: fieldOrder.filter((f) => f !== id) };
}

// A horizontal wheel turn: with Shift by the vertical amount, or when it moves
// more sideways than up or down; null for an ordinary vertical turn.
export function horizontalWheelDelta(e: { deltaX: number; deltaY: number; shiftKey: boolean }): number | null {
  if (e.shiftKey) return e.deltaY !== 0 ? e.deltaY : e.deltaX;
  if (Math.abs(e.deltaX) > Math.abs(e.deltaY)) return e.deltaX;
  return null;
}

// The height of a table row: one row for markers and collapsed entries; an
// expanded entry its measured content plus the row (at most 1,200 px), or
// before it is measured an estimate from its JSON keys.
export function tableItemSize(
  rowHeight: number,
  options: { marker: boolean; expanded: boolean; measured?: number; jsonKeys?: number | null }
): number {
  if (options.marker || !options.expanded) return rowHeight;
  if (typeof options.measured === 'number' && options.measured > 0)
    return Math.min(options.measured + rowHeight, MAX_EXPANDED_HEIGHT);
  if (typeof options.jsonKeys === 'number') return Math.min(rowHeight + 100 + 30 * options.jsonKeys, MAX_JSON_ESTIMATE);
  return rowHeight + 250;
}

export const REMOVE_CONFIRM_MS = 3000;

type Timers = {
  set: (run: () => void, ms: number) => unknown;
  clear: (handle: unknown) => void;
};

const realTimers: Timers = {
  set: (run, ms) => setTimeout(run, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>)
};

// The remove buttons' two-click confirmation: the first click arms a column
// for 3 s, a second click on the same column within that time confirms; after
// 3 s the arm lapses by itself (so a late second click arms again).
export class RemoveArm {
  armed: string | null = null;
  private handle: unknown = null;

  constructor(
    private readonly onChange: (armed: string | null) => void = () => {},
    private readonly timers: Timers = realTimers
  ) {}

  // True when this click confirms the removal of `id`.
  click(id: string): boolean {
    if (this.armed === id) {
      this.disarm();
      return true;
    }
    this.stopTimer();
    this.armed = id;
    this.handle = this.timers.set(() => {
      this.handle = null;
      this.armed = null;
      this.onChange(null);
    }, REMOVE_CONFIRM_MS);
    this.onChange(id);
    return false;
  }

  disarm(): void {
    this.stopTimer();
    if (this.armed === null) return;
    this.armed = null;
    this.onChange(null);
  }

  private stopTimer(): void {
    if (this.handle !== null) this.timers.clear(this.handle);
    this.handle = null;
  }
}

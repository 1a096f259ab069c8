// What the page and the scroll controller ask of the shown view (the list or
// the table), and the row actions that the page wires once their owners exist.

import type { Range } from './layout';
import type { LogItem, MarkerItem } from '$lib/window/tabState.svelte';
import type { ValueMenuRequest } from '$lib/components/jsonTree';

export interface Viewer {
  scrollToBottom(): void;
  // Always centred.
  scrollToIndex(index: number): void;
  isAtBottom(): boolean;
  getScrollTop(): number;
  setScrollTop(position: number): void;
  isReady(): boolean;
  // The rendered range, overscan included.
  getVisibleRange(): Range;
}

// Callbacks for actions whose menus and dialogs live elsewhere; a missing one
// leaves the action out.
export interface RowActions {
  // Right-click on an entry row.
  onRowMenu?: (event: MouseEvent, item: LogItem, index: number) => void;
  // A click or Enter on a header field chip (with the entry, so the menu
  // can read the field's whole value).
  onFieldMenu?: (event: MouseEvent | KeyboardEvent, field: string, preview: string, item?: LogItem) => void;
  // "Parser & Raw Log Info" of an expanded entry.
  onParseInfo?: (item: LogItem) => void;
  // A click on a value of an expanded entry's JSON tree.
  onValueMenu?: (request: ValueMenuRequest) => void;
  // "Edit label" or a double-click on a marker.
  onMarkerRename?: (marker: MarkerItem) => void;
}

// The keys that open an element's context menu from the keyboard: the Menu
// key and Shift+F10.
export function isMenuKey(event: KeyboardEvent): boolean {
  return event.key === 'ContextMenu' || (event.key === 'F10' && event.shiftKey && !event.ctrlKey && !event.altKey && !event.metaKey);
}

// A pointer position for a menu opened from the keyboard on an element:
// just inside its top-left corner.
export function menuPointAt(el: Element): { clientX: number; clientY: number } {
  const r = el.getBoundingClientRect();
  return { clientX: Math.round(r.left + 24), clientY: Math.round(r.top + Math.min(r.height, 28)) };
}

// The main window's three context menus: on an entry, on a value of an
// entry's JSON view, and on a field of an entry's header line.

import type { ValueMenuRequest } from '$lib/components/jsonTree';
import type { MenuItem } from './menuLogic';

export interface EntryMenuActions {
  parserDetail: () => void;
  markerAbove: () => void;
  markerBelow: () => void;
}

export function entryMenuItems(a: EntryMenuActions): MenuItem[] {
  return [
    { label: 'Parser Detail', icon: 'info.circle', action: a.parserDetail },
    { label: 'Add Marker Above', icon: 'chevron.up', action: a.markerAbove },
    { label: 'Add Marker Below', icon: 'chevron.down', action: a.markerBelow }
  ];
}

export interface ValueMenuActions {
  copy: (value: unknown) => void;
  filter: (field: string, value: unknown) => void;
  exclude: (field: string, value: unknown) => void;
  displayInHeader: (path: string) => void;
}

export function valueMenuItems(r: ValueMenuRequest, a: ValueMenuActions): MenuItem[] {
  const items: MenuItem[] = [{ label: 'Copy value', icon: 'doc.on.doc', action: () => a.copy(r.value) }];
  if (r.isJsonString && r.onToggleRaw) {
    items.push({ label: r.showingRaw ? 'Show as tree' : 'Show raw string', icon: 'curlybraces', action: r.onToggleRaw });
  }
  if (r.fieldKey) {
    const key = r.fieldKey;
    items.push({ label: 'Filter by this value', icon: 'equal', action: () => a.filter(key, r.value) });
    items.push({ label: 'Exclude this value', icon: 'equal-not', action: () => a.exclude(key, r.value) });
  }
  if (r.fieldPath) {
    const path = r.fieldPath;
    items.push({ label: 'Display in header', icon: 'eye', action: () => a.displayInHeader(path) });
  }
  return items;
}

export interface FieldMenuActions {
  copy: () => void;
  filter: () => void;
  exclude: () => void;
  removeFromDisplay: () => void;
}

export function fieldMenuItems(field: string, a: FieldMenuActions): MenuItem[] {
  const items: MenuItem[] = [
    { label: 'Copy value', icon: 'doc.on.doc', action: a.copy },
    { label: 'Filter by this value', icon: 'equal', action: a.filter },
    { label: 'Exclude this value', icon: 'equal-not', action: a.exclude }
  ];
  if (!field.startsWith('$')) items.push({ label: 'Remove from display', icon: 'eye.slash', action: a.removeFromDisplay, danger: true });
  return items;
}

// The text a filter compares for a value from an entry: text as it is,
// numbers and booleans as written; null for objects, arrays and null, which
// no field filter can name.
export function filterText(value: unknown): string | null {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' || typeof value === 'boolean') return JSON.stringify(value);
  return null;
}

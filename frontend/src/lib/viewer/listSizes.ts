// Row heights of the list view.

import { isMarkerItem, type WindowItem } from '$lib/window/tabState.svelte';

export const COLLAPSED_ROW = 36;
export const MARKER_ROW = 50;
export const EXPANDED_CAP = 1200;
export const EXPANDED_EXTRA = 20; // room below an expanded entry's content
export const MEASURE_TOLERANCE = 5; // px a measurement may differ before it is stored
export const PRUNE_EVERY_MS = 5000;
export const SELF_SCROLL_MS = 500;

function isObject(v: unknown): v is Record<string, unknown> {
  return !!v && typeof v === 'object' && !Array.isArray(v);
}

// Before an expanded entry is measured: a JSON entry by its top-level keys,
// anything else 250 px.
export function estimatedExpandedHeight(item: WindowItem): number {
  const json = (item as { Json?: { value?: unknown } }).Json;
  if (isObject(json)) {
    const keys = isObject(json.value) ? Object.keys(json.value).length : 0;
    return Math.min(100 + 30 * keys, 800);
  }
  return 250;
}

export function listItemSize(item: WindowItem | undefined, expanded: ReadonlySet<string>, heights: ReadonlyMap<string, number>): number {
  if (!item) return COLLAPSED_ROW;
  if (isMarkerItem(item)) return MARKER_ROW;
  const id = item.id;
  if (typeof id !== 'string' || !expanded.has(id)) return COLLAPSED_ROW;
  const measured = heights.get(id);
  if (measured !== undefined) return Math.min(measured, EXPANDED_CAP);
  return estimatedExpandedHeight(item);
}

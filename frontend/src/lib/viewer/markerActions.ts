// The marker row's own actions. The back end owns markers: deleting only
// sends, and the next window push brings the markers without it.

import * as log from '$lib/log';
import { errorText, invoke } from '$lib/shell';
import { toast } from '$lib/toast.svelte';
import { readTime } from './time';

export async function removeMarker(tabId: string, markerId: string): Promise<void> {
  try {
    await invoke('remove_tab_marker', { tabId, markerId });
  } catch (error) {
    log.error(`[MarkerController] Failed to remove marker: ${errorText(error)}`);
  }
}

export async function copyMarkerLabel(label: string): Promise<void> {
  if (!label) return;
  try {
    await navigator.clipboard.writeText(label);
    toast.info(`Copied: ${label}`);
  } catch (error) {
    log.error(`[Marker] Failed to copy label: ${errorText(error)}`);
  }
}

// The creation time in the locale's date-and-time form ('' for no date).
export function markerTime(createdAt: string): string {
  const t = readTime(createdAt);
  return Number.isNaN(t) ? '' : new Date(t).toLocaleString();
}

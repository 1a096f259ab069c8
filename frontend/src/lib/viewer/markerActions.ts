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

const two = (n: number) => (n < 10 ? `0${n}` : String(n));

// The creation time of day, "HH:MM:SS" on the 24-hour clock the rows use
// ('' for no date).
export function markerClock(createdAt: string): string {
  const t = readTime(createdAt);
  if (Number.isNaN(t)) return '';
  const d = new Date(t);
  return `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`;
}

// The creation date in the locale's form and the 24-hour time ('' for no date).
export function markerTime(createdAt: string): string {
  const t = readTime(createdAt);
  return Number.isNaN(t) ? '' : `${new Date(t).toLocaleDateString()} ${markerClock(createdAt)}`;
}

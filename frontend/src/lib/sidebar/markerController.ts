// Markers of the shown tab: added above or below an entry, renamed, jumped
// to and removed. The back end owns markers: these only send, and the next
// window push brings them.

import * as log from '$lib/log';
import { errorText, invoke } from '$lib/shell';
import { removeMarker } from '$lib/viewer/markerActions';

export interface MarkerState {
  readonly tabId: string;
  readonly logs: readonly unknown[];
  readonly markerEntries: ReadonlyMap<string, unknown>;
  autoScroll: boolean;
  // The list index of an entry (a window held only in part: by id).
  indexOfId?(id: string): number;
  scrollToMarker(id: string): void;
}

function isMarker(item: unknown): boolean {
  return !!item && typeof item === 'object' && 'Marker' in (item as object);
}

function idOf(item: unknown): string | undefined {
  const id = (item as { id?: unknown } | null)?.id;
  return typeof id === 'string' ? id : undefined;
}

// The entry (never a marker) directly above `logId` in the window; null when
// `logId` is the first entry or not in the window (the marker then goes to
// the top).
export function entryAbove(logs: readonly unknown[], logId: string, indexOf?: (id: string) => number): string | null {
  const at = indexOf ? indexOf(logId) : logs.findIndex((it) => !isMarker(it) && idOf(it) === logId);
  for (let i = at - 1; i >= 0; i--) {
    if (!isMarker(logs[i])) return idOf(logs[i]) ?? null;
  }
  return null;
}

export class MarkerController {
  constructor(private readonly activeState: () => MarkerState | null) {}

  private state(): MarkerState | null {
    const s = this.activeState();
    if (!s) log.warn('[MarkerController] No active state!');
    return s;
  }

  private nextLabel(s: MarkerState): string {
    return `Marker ${s.markerEntries.size + 1}`;
  }

  async addMarkerAbove(logId: string): Promise<void> {
    const s = this.state();
    if (!s) return;
    try {
      await invoke('add_tab_marker', { tabId: s.tabId, label: this.nextLabel(s), insertedAfterLogId: entryAbove(s.logs, logId, s.indexOfId?.bind(s)), color: null });
    } catch (error) {
      log.error(`[MarkerController] Failed to add marker above: ${errorText(error)}`);
    }
  }

  async addMarkerBelow(logId: string): Promise<void> {
    const s = this.state();
    if (!s) return;
    try {
      await invoke('add_tab_marker', { tabId: s.tabId, label: this.nextLabel(s), insertedAfterLogId: logId, color: null });
    } catch (error) {
      log.error(`[MarkerController] Failed to add marker below: ${errorText(error)}`);
    }
  }

  async updateMarkerLabel(markerId: string, label: string): Promise<void> {
    const s = this.state();
    if (!s) return;
    try {
      await invoke('update_tab_marker', { tabId: s.tabId, markerId, label, color: null });
    } catch (error) {
      log.error(`[MarkerController] Failed to update marker: ${errorText(error)}`);
    }
  }

  jumpToMarker(markerId: string): void {
    log.info(`[MarkerController] jumpToMarker called: ${markerId}`);
    const s = this.state();
    if (!s) return;
    s.scrollToMarker(markerId);
    s.autoScroll = false;
  }

  async removeMarker(markerId: string): Promise<void> {
    const s = this.state();
    if (!s) return;
    await removeMarker(s.tabId, markerId);
  }
}

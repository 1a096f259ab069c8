// Keeps every tab's source statuses current (a poll every two seconds) and
// restarts the shown tab's listeners on request.

import * as log from '$lib/log';
import { errorText, invoke } from '$lib/shell';
import type { ToastService } from '$lib/toast.svelte';
import type { TabsStore } from '$lib/tabs/tabsStore.svelte';
import {
  DEFAULT_BIND_ADDRESS,
  backendSource,
  isNetworkKind,
  sameBackendSource,
  type BackendSourceInfo,
  type InitialLoadSkipped,
  type RequestsRefused,
  type SourceStatus,
  type TabSource
} from '$lib/tabs/types';
import { fileNotesOf, sameFileNotes } from './fileNotes';
import { skippedOf } from './initialLoad';
import { refusedOf, reportRefused } from './refusals';

export const NOT_RUNNING = 'Source not running in backend';

// The back-end entry a configured source stands for, by the main window's
// one comparison of sources: same kind, port and bind address (network) or
// same path (file). The poll and the status bar's panel both use it.
export function matchBackend(source: TabSource, list: BackendSourceInfo[]): BackendSourceInfo | undefined {
  if (isNetworkKind(source.type)) {
    const part = source[source.type];
    const bind = part?.bind_address || DEFAULT_BIND_ADDRESS;
    return list.find((b) => b.type === source.type && b.port === part?.port && (b.bind_address || DEFAULT_BIND_ADDRESS) === bind);
  }
  const path = source.file?.path;
  return list.find((b) => b.type === 'file' && b.path === path);
}

// The status a source shows: "disabled" when off, else its back-end entry's.
export function displayedStatus(source: TabSource, list: BackendSourceInfo[]): string {
  if (!source.enabled) return 'disabled';
  const found = matchBackend(source, list);
  if (!found) return 'error';
  return typeof found.status === 'string' ? found.status : 'error';
}

// The datagrams a UDP source's entry says were dropped, when some were.
export function droppedOf(info: BackendSourceInfo | undefined): number | undefined {
  const n = info?.datagrams_dropped;
  return typeof n === 'number' && Number.isFinite(n) && n > 0 ? n : undefined;
}

export function droppedText(n: number): string {
  const count = n.toLocaleString('en-US');
  return `${count} ${n === 1 ? 'datagram' : 'datagrams'} dropped: they came faster than this tab could store them`;
}

// The tab a running source's entry says holds it back (that tab takes the
// source's lines slower than they come, so every tab on the source gets
// them at its pace), when one does.
export function heldBackByOf(info: BackendSourceInfo | undefined): string | undefined {
  const name = info?.held_back_by;
  return typeof name === 'string' && name !== '' ? name : undefined;
}

export function heldBackText(name: string): string {
  return `held back by ${name}`;
}

// The status a back-end entry gives its source: its state, or "error" with
// the back end's reason (a file source whose file cannot be read yet is
// listed so while it is tried again).
export function infoStatus(found: BackendSourceInfo): { status: SourceStatus; error?: string } {
  const st = found.status;
  if (typeof st === 'string') return { status: st as SourceStatus };
  const message = (st as { error?: { message?: unknown } } | null)?.error?.message;
  if (message !== undefined) return { status: 'error', error: String(message) };
  return { status: 'active' };
}

// A source whose start the back end refused, marked with the reason (the
// status poll keeps it while the back end does not list the source).
export function failedStart(source: TabSource, error: unknown): TabSource {
  return { ...source, status: 'error', error: errorText(error) };
}

function polledStatus(source: TabSource, list: BackendSourceInfo[]): { status: SourceStatus; error?: string; skipped?: InitialLoadSkipped } {
  if (!source.enabled) return { status: 'stopped' };
  const found = matchBackend(source, list);
  // Not running: the reason it failed to start, when that is known.
  if (!found) return { status: 'error', error: source.status === 'error' && source.error ? source.error : NOT_RUNNING };
  // A file over the initial-load limit, as long as it runs so.
  const skipped = source.type === 'file' && source.file?.loadExisting ? skippedOf(found) : undefined;
  return { ...infoStatus(found), skipped };
}

const sameSkipped = (a?: InitialLoadSkipped, b?: InitialLoadSkipped) => a?.size === b?.size && a?.limit === b?.limit;

export class SourceController {
  private timer: ReturnType<typeof setInterval> | null = null;
  private polling = false;
  // Per tab and HTTP source, the refused requests already told of in a toast
  // (the tab's record loses its count when its sources are saved again).
  private readonly refusalsTold = new Map<string, number>();

  constructor(
    private readonly tabs: TabsStore,
    private readonly toasts?: ToastService
  ) {}

  startPolling(periodMs = 2000): void {
    if (this.timer) return;
    void this.poll();
    this.timer = setInterval(() => void this.poll(), periodMs);
  }

  stopPolling(): void {
    if (this.timer) clearInterval(this.timer);
    this.timer = null;
  }

  async poll(): Promise<void> {
    if (this.polling) return;
    this.polling = true;
    try {
      await this.tabs.sourcesRestored;
      for (const tab of this.tabs.tabs) {
        let list: BackendSourceInfo[];
        try {
          list = (await invoke<BackendSourceInfo[]>('list_tab_sources', { tabId: tab.id })) ?? [];
        } catch (error) {
          log.error(`[SourceController] Failed to list sources for tab ${tab.id}: ${errorText(error)}`);
          continue;
        }
        const current = this.tabs.getTab(tab.id);
        if (!current) continue;
        let changed = false;
        const sources = (current.sources ?? []).map((s) => {
          const next = polledStatus(s, list);
          const dropped = s.type === 'udp' && s.enabled ? droppedOf(matchBackend(s, list)) : undefined;
          const notes = s.type === 'file' && s.enabled ? fileNotesOf(matchBackend(s, list)) : undefined;
          const refused = s.type === 'http' && s.enabled ? refusedOf(matchBackend(s, list)) : undefined;
          if (refused) this.tellRefusals(tab.id, current.name, s, refused);
          if (
            next.status === s.status &&
            next.error === s.error &&
            sameSkipped(next.skipped, s.initialLoadSkipped) &&
            dropped === s.datagramsDropped &&
            sameFileNotes(notes, s.fileNotes) &&
            refused?.count === s.requestsRefused?.count
          )
            return s;
          changed = true;
          const out: TabSource = { ...s, status: next.status };
          if (next.error !== undefined) out.error = next.error;
          else delete out.error;
          if (next.skipped) out.initialLoadSkipped = next.skipped;
          else delete out.initialLoadSkipped;
          if (dropped !== undefined) out.datagramsDropped = dropped;
          else delete out.datagramsDropped;
          if (notes) out.fileNotes = notes;
          else delete out.fileNotes;
          if (refused) out.requestsRefused = refused;
          else delete out.requestsRefused;
          return out;
        });
        if (changed) this.tabs.updateTab(tab.id, { sources });
      }
    } finally {
      this.polling = false;
    }
  }

  // A toast for each HTTP source that refused requests since the last one told.
  private tellRefusals(tabId: string, tabName: string, s: TabSource, refused: RequestsRefused): void {
    const part = s.http;
    const key = `${tabId}|${part?.port}|${part?.bind_address || DEFAULT_BIND_ADDRESS}`;
    if ((this.refusalsTold.get(key) ?? 0) >= refused.count) return;
    this.refusalsTold.set(key, refused.count);
    reportRefused(tabName, part?.port ?? 0, refused, this.toasts);
  }

  // Restarts the shown tab's enabled sources. A file source the back end
  // lists as active is left running: removing and adding it again would load
  // the whole file once more.
  async restartListeners(): Promise<void> {
    const tab = this.tabs.activeTab;
    if (!tab) return;
    log.info(`[SourceController] Restarting listeners for tab ${tab.id}`);
    let running: BackendSourceInfo[] = [];
    try {
      running = (await invoke<BackendSourceInfo[]>('list_tab_sources', { tabId: tab.id })) ?? [];
    } catch (error) {
      log.error(`[SourceController] Failed to list sources for tab ${tab.id}: ${errorText(error)}`);
    }
    // By position: the poll may put new copies of the sources in meanwhile.
    const failed = new Map<number, unknown>();
    for (const [index, source] of (tab.sources ?? []).entries()) {
      if (!source.enabled) continue;
      const sourceType = backendSource(source);
      if (!sourceType) continue;
      if (sourceType.type === 'file' && running.some((r) => sameBackendSource(r, sourceType) && r.status === 'active')) {
        continue;
      }
      try {
        await invoke('remove_tab_source', { tabId: tab.id, sourceType });
        await invoke('add_tab_source', { tabId: tab.id, sourceType });
      } catch (error) {
        log.error(`[SourceController] Failed to restart source: ${errorText(error)}`);
        failed.set(index, error);
      }
    }
    if (failed.size > 0) {
      const current = this.tabs.getTab(tab.id);
      if (current) this.tabs.updateTab(tab.id, { sources: current.sources.map((s, i) => (failed.has(i) ? failedStart(s, failed.get(i)) : s)) });
    }
    await this.poll();
  }
}

// The back end's list of the shown tab's sources, for the status bar: read
// when the bar appears, when another tab is shown, every 2 s, on
// "source-changed" for the shown tab (or for none), and after a reload.

import * as log from '$lib/log';
import { errorText, invoke } from '$lib/shell';
import { fileNotesOf } from '$lib/sources/fileNotes';
import { displayedStatus, heldBackByOf, matchBackend } from '$lib/sources/sourceController';
import type { BackendSourceInfo, FileNotes, TabSource } from '$lib/tabs/types';

export const SOURCES_EVERY_MS = 2000;

export class ShownSources {
  list = $state.raw<BackendSourceInfo[]>([]);
  private tabId: string | null = null;
  private timer: ReturnType<typeof setInterval> | null = null;
  private asked = 0;

  // `ready` settles once the back end holds the restored tabs: at a start the
  // shown tab is known before its create_tab has been answered, and asking
  // for its sources then only gets "not found".
  constructor(
    private readonly request: (tabId: string) => Promise<BackendSourceInfo[]> = (tabId) => invoke('list_tab_sources', { tabId }),
    private readonly ready: () => Promise<void> = () => Promise.resolve(),
  ) {}

  show(tabId: string | null): void {
    if (tabId === this.tabId) return;
    this.tabId = tabId;
    this.list = [];
    void this.load();
  }

  start(): void {
    if (this.timer) return;
    this.timer = setInterval(() => void this.load(), SOURCES_EVERY_MS);
  }

  stop(): void {
    if (this.timer) clearInterval(this.timer);
    this.timer = null;
  }

  // "source-changed": its payload is a tab id or nothing.
  changed(payload: unknown): void {
    if (payload === null || payload === undefined || payload === '' || payload === this.tabId) void this.load();
  }

  async load(): Promise<void> {
    const tabId = this.tabId;
    const mine = ++this.asked;
    if (!tabId) {
      this.list = [];
      return;
    }
    let next: BackendSourceInfo[];
    try {
      await this.ready();
      next = (await this.request(tabId)) ?? [];
    } catch (error) {
      log.error(`[Statusbar] Failed to load tab sources: ${errorText(error)}`);
      next = [];
    }
    if (mine === this.asked && tabId === this.tabId) this.list = Array.isArray(next) ? next : [];
  }

  statusOf(source: TabSource): string {
    return displayedStatus(source, this.list);
  }

  // A file source's rotations, truncations and compression, when it has any.
  notesOf(source: TabSource): FileNotes | undefined {
    if (source.type !== 'file' || !source.enabled) return undefined;
    return fileNotesOf(matchBackend(source, this.list));
  }

  // The tab that holds the source back now, for a running source.
  heldBackBy(source: TabSource): string | undefined {
    return source.enabled ? heldBackByOf(matchBackend(source, this.list)) : undefined;
  }
}

export function statusDotClass(status: string): string {
  switch (status) {
    case 'active':
      return 'text-success';
    case 'stopped':
      return 'text-base-content/50';
    case 'disabled':
      return 'text-base-content/25';
    default:
      return 'text-error';
  }
}

// "TCP: 9000", "FILE: /var/log/app.log".
export function sourceLabel(source: TabSource): string {
  const kind = source.type.toUpperCase();
  if (source.type === 'file') return `${kind}: ${source.file?.path ?? ''}`;
  const part = source[source.type];
  return `${kind}: ${part?.port ?? ''}`;
}

export function sourceIcon(source: TabSource): string {
  if (source.type === 'http') return 'antenna.radiowaves.left.and.right';
  if (source.type === 'file') return 'document';
  return 'network';
}

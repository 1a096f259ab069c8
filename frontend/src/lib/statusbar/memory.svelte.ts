// The process memory the status bar shows: a chain of small requests (the
// first 100 ms after the bar appears, the next 1 s after a success, 5 s
// after a failure), with each tab's figures and the entries a memory bound
// took from it, and the detailed figures while the memory panel is open
// (at once, then every 2 s, never two requests at once).

import * as log from '$lib/log';
import { errorText, invoke } from '$lib/shell';

// One tab's entries: the bytes they take, the tab's own byte bound, and how
// many entries a memory bound took from it that its entry limit would have
// kept.
export interface TabMemoryUse {
  tab_id: string;
  bytes: number;
  bound: number;
  dropped: number;
}

export interface MemoryUsage {
  physical_mem: number;
  virtual_mem: number;
  // What all tabs' entries take together with the lines on their way to
  // them (that part alone in held_bytes), their bound, and the entries it took.
  stores_bytes?: number;
  stores_bound?: number;
  stores_dropped?: number;
  held_bytes?: number;
  tabs?: TabMemoryUse[];
}

// The tabs together are at the bound of all stores: it has taken entries
// and they still hold nine tenths of it or more.
export function atStoresBound(usage: MemoryUsage | null): boolean {
  if (!usage) return false;
  const bound = Number(usage.stores_bound) || 0;
  return (Number(usage.stores_dropped) || 0) > 0 && bound > 0 && (Number(usage.stores_bytes) || 0) >= bound * 0.9;
}

export interface DetailedMemoryStats {
  processPhysicalMem: number;
  processVirtualMem: number;
  components: { logStoreTotal: number; aggregationCache: number; other: number };
  tabs: { tabName: string; logCount: number; totalBytes: number; logStoreBytes?: number; droppedEntries?: number; [key: string]: unknown }[];
  storesBoundBytes?: number;
  storesDroppedEntries?: number;
  // What the bound counts: the entries of all tabs and the lines on their
  // way to them (that part alone in heldBytes).
  storesBytes?: number;
  heldBytes?: number;
}

// A part of the bound of all stores, as a per cent for a bar (0 to 100).
export function boundShare(bytes: number | undefined, bound: number | undefined): number {
  const b = Number(bound) || 0;
  if (!(b > 0)) return 0;
  return Math.min(100, Math.max(0, ((Number(bytes) || 0) / b) * 100));
}

export type Send = <T>(command: string) => Promise<T>;

// The notice of a tab whose entries reached a memory bound.
export function droppedNotice(tabName: string | undefined, dropped: number): string {
  const what = dropped === 1 ? '1 of its oldest entries was' : `${dropped.toLocaleString()} of its oldest entries were`;
  return `${tabName ? `"${tabName}"` : 'This tab'} reached the memory bound: ${what} dropped before the entry limit`;
}
const send: Send = (command) => invoke(command);

export const MEMORY_FIRST_MS = 100;
export const MEMORY_NEXT_MS = 1000;
export const MEMORY_RETRY_MS = 5000;
export const DETAIL_EVERY_MS = 2000;

// Called when a tab's dropped count rose since the last answer (a tab first
// seen after the first answer counts from 0; those of the first answer are
// where counting starts).
export type DroppedListener = (tabId: string, dropped: number) => void;

export class MemoryWatcher {
  usage = $state<MemoryUsage | null>(null);
  private timer: ReturnType<typeof setTimeout> | null = null;
  private running = false;
  private dropped: Map<string, number> | null = null;

  constructor(
    private readonly request: Send = send,
    private readonly onDropped: DroppedListener = () => {}
  ) {}

  // The tab's figures in the last answer.
  tab(tabId: string | null): TabMemoryUse | null {
    if (!tabId) return null;
    return this.usage?.tabs?.find((t) => t.tab_id === tabId) ?? null;
  }

  private noteDropped(usage: MemoryUsage): void {
    const first = this.dropped === null;
    const seen = new Map<string, number>();
    for (const t of Array.isArray(usage.tabs) ? usage.tabs : []) {
      const n = Number(t.dropped) || 0;
      seen.set(t.tab_id, n);
      if (!first && n > (this.dropped!.get(t.tab_id) ?? 0)) this.onDropped(t.tab_id, n);
    }
    this.dropped = seen;
  }

  start(): void {
    if (this.running) return;
    this.running = true;
    this.schedule(MEMORY_FIRST_MS);
  }

  stop(): void {
    this.running = false;
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }

  private schedule(ms: number): void {
    this.timer = setTimeout(() => void this.tick(), ms);
  }

  private async tick(): Promise<void> {
    this.timer = null;
    let next = MEMORY_NEXT_MS;
    try {
      const usage = await this.request<MemoryUsage>('get_memory_usage');
      this.usage = usage;
      if (usage) this.noteDropped(usage);
    } catch (error) {
      log.error(`[Statusbar] Failed to get memory usage: ${errorText(error)}`);
      next = MEMORY_RETRY_MS;
    }
    if (this.running) this.schedule(next);
  }
}

export class MemoryDetails {
  stats = $state.raw<DetailedMemoryStats | null>(null);
  private timer: ReturnType<typeof setInterval> | null = null;
  private pending = false;

  constructor(private readonly request: Send = send) {}

  start(): void {
    if (this.timer) return;
    void this.fetch();
    this.timer = setInterval(() => void this.fetch(), DETAIL_EVERY_MS);
  }

  stop(): void {
    if (this.timer) clearInterval(this.timer);
    this.timer = null;
  }

  private async fetch(): Promise<void> {
    if (this.pending) return;
    this.pending = true;
    try {
      this.stats = await this.request<DetailedMemoryStats>('get_detailed_memory_stats');
    } catch (error) {
      log.error(`[MemoryDropdown] Failed to fetch stats: ${errorText(error)}`);
    } finally {
      this.pending = false;
    }
  }
}

// Each breakdown segment's share of the process's physical memory, at
// least half a per cent so that it stays visible; none for a size of 0.
export function breakdown(stats: DetailedMemoryStats): { name: string; bytes: number; percent: number }[] {
  const total = stats.processPhysicalMem;
  if (!(total > 0)) return [];
  const c = stats.components ?? { logStoreTotal: 0, aggregationCache: 0, other: 0 };
  return [
    { name: 'Log Storage', bytes: c.logStoreTotal },
    { name: 'Cache', bytes: c.aggregationCache },
    { name: 'Other', bytes: c.other }
  ].map((s) => ({ ...s, percent: Math.max(0.5, (s.bytes / total) * 100) }));
}

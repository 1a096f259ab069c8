// The process memory the status bar shows: a chain of small requests (the
// first 100 ms after the bar appears, the next 1 s after a success, 5 s
// after a failure), and the detailed figures while the memory panel is open
// (at once, then every 2 s, never two requests at once).

import * as log from '$lib/log';
import { errorText, invoke } from '$lib/shell';

export interface MemoryUsage {
  physical_mem: number;
  virtual_mem: number;
}

export interface DetailedMemoryStats {
  processPhysicalMem: number;
  processVirtualMem: number;
  components: { logStoreTotal: number; aggregationCache: number; other: number };
  tabs: { tabName: string; logCount: number; totalBytes: number; [key: string]: unknown }[];
}

export type Send = <T>(command: string) => Promise<T>;
const send: Send = (command) => invoke(command);

export const MEMORY_FIRST_MS = 100;
export const MEMORY_NEXT_MS = 1000;
export const MEMORY_RETRY_MS = 5000;
export const DETAIL_EVERY_MS = 2000;

export class MemoryWatcher {
  usage = $state<MemoryUsage | null>(null);
  private timer: ReturnType<typeof setTimeout> | null = null;
  private running = false;

  constructor(private readonly request: Send = send) {}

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
      this.usage = await this.request<MemoryUsage>('get_memory_usage');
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

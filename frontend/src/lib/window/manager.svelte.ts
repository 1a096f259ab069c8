// One TabState per tab of the tabs store, and the road of the back end's
// window pushes to them. A push carries the whole filtered window (up to the
// tab's limit, 100,000 entries), so the manager keeps only the newest
// unparsed text per tab and parses it in a task of its own before the next
// frame (see `beforeNextFrame`): texts superseded before then are never
// parsed. A tab that is not shown keeps its text unparsed until it is, its
// count read from the text's tail.

import * as log from '$lib/log';
import { errorText, invoke, listenRaw, listenWindows, nextTask, onReconnect, windowsAsObjects, type Unlisten } from '$lib/shell';
import type { TabsStore } from '$lib/tabs/tabsStore.svelte';
import { TabState, type TabWindowUpdate } from './tabState.svelte';

export const WINDOW_EVENT = 'tab-window-updated';

const HEAD = '{"tabId":';
const TAIL = /"unfilteredTotal":(\d+)\s*\}\s*$/;

// The tab id of a push text: the record's first key, read without parsing
// the rest; null when the text does not start that way.
export function pushTabId(text: string): string | null {
  if (!text.startsWith(HEAD)) return null;
  const i = HEAD.length;
  if (text[i] !== '"') return null;
  let end = i + 1;
  let escaped = false;
  for (; end < text.length; end++) {
    const c = text.charCodeAt(end);
    if (c === 92) {
      escaped = true;
      end++; // the escaped character
    } else if (c === 34) break;
  }
  if (end >= text.length) return null;
  const body = text.slice(i, end + 1);
  if (!escaped) return body.slice(1, -1);
  try {
    return JSON.parse(body) as string;
  } catch {
    return null;
  }
}

// The trailing `unfilteredTotal` of a push text, or null.
export function pushUnfilteredTotal(text: string): number | null {
  const m = TAIL.exec(text.length > 64 ? text.slice(-64) : text);
  return m ? Number(m[1]) : null;
}

export type FrameScheduler = (callback: () => void) => void;

// Runs each callback in a task of its own before the next frame, one
// callback a frame at most: one asked for after another ran since the last
// frame waits for that frame, then a task after it. A push applied there
// updates the page in that task, and the frame's own task only lays out
// and paints what changed (a push applied in the frame's callbacks made
// one task of both: 50-90 ms a push on a loaded machine while a large file
// came in, every row in view new each time). A page that draws no frames
// (hidden) applies one push, and the next once it draws again.
export function beforeNextFrame(
  task: (fn: () => void) => void = nextTask,
  frame: ((fn: () => void) => void) | null = typeof requestAnimationFrame === 'function' ? (fn) => requestAnimationFrame(() => fn()) : null
): FrameScheduler {
  if (!frame) return (callback) => setTimeout(callback, 16);
  // Whether a callback was queued since the last frame.
  let used = false;
  const schedule = (callback: () => void): void => {
    if (used) {
      frame(() => schedule(callback));
      return;
    }
    used = true;
    frame(() => (used = false));
    task(callback);
  };
  return schedule;
}

export interface ApplyTiming {
  tabId: string;
  parseMs: number;
  applyMs: number;
  receivedAt: number;
}

export class TabStateManager {
  private readonly states = new Map<string, TabState>();
  // Newest unparsed push per tab, with when it arrived.
  // A push that came as a delta is already an object.
  private readonly pending = new Map<string, { text: string | null; update?: TabWindowUpdate; at: number }>();
  private frameScheduled = false;
  private unlistenRaw: Unlisten | null = null;
  private unlistenWindows: Unlisten | null = null;
  private unlistenReconnect: Unlisten | null = null;
  private unsubscribe: (() => void) | null = null;
  // Counters for the page's diagnostics and the benchmarks.
  pushesReceived = 0;
  pushesApplied = 0;
  onApplied: ((timing: ApplyTiming) => void) | null = null;
  // Bumped whenever states come or go, so views can react.
  version = $state(0);

  constructor(
    private readonly tabs: TabsStore,
    private readonly frame: FrameScheduler = beforeNextFrame(),
    private readonly now: () => number = () => performance.now()
  ) {}

  // Follows the tab list and listens to the pushes (until `stop`).
  start(): void {
    if (!this.unsubscribe) {
      this.unsubscribe = this.tabs.subscribe(() => this.syncWithTabs());
      this.syncWithTabs();
    }
    if (!this.unlistenRaw) this.unlistenRaw = listenRaw((data, event) => this.receive(event, data));
    if (!this.unlistenWindows)
      this.unlistenWindows = listenWindows((update, at) => this.receiveUpdate(update as TabWindowUpdate, at));
    // A new event stream starts every tab at its newest range: each asks
    // again for the range it held.
    if (!this.unlistenReconnect)
      this.unlistenReconnect = onReconnect(() => {
        for (const state of this.states.values()) state.reassertRange();
      });
  }

  stop(): void {
    this.unlistenRaw?.();
    this.unlistenRaw = null;
    this.unlistenWindows?.();
    this.unlistenWindows = null;
    this.unlistenReconnect?.();
    this.unlistenReconnect = null;
    this.unsubscribe?.();
    this.unsubscribe = null;
  }

  getState(tabId: string): TabState | null {
    const existing = this.states.get(tabId);
    if (existing) return existing;
    const record = this.tabs.getTab(tabId);
    if (!record) return null;
    return this.createStateForTab(tabId, { maxLogLimit: record.maxLogs });
  }

  get activeState(): TabState | null {
    const id = this.tabs.activeTabId;
    return id ? this.getState(id) : null;
  }

  hasState(tabId: string): boolean {
    return this.states.has(tabId);
  }

  createStateForTab(tabId: string, options: { maxLogLimit?: number } = {}): TabState {
    const record = this.tabs.getTab(tabId);
    const state = new TabState({
      tabId,
      maxLogLimit: options.maxLogLimit ?? record?.maxLogs,
      searchTerm: record?.searchTerm,
      fieldFilters: record?.fieldFilters,
      queryHistory: record?.queryHistory,
      fieldAliases: record?.fieldAliases,
      visibleFields: record?.visibleFields,
      fieldOrder: record?.fieldOrder,
      fieldColors: record?.fieldColors,
      viewMode: record?.viewMode,
      columnWidths: record?.columnWidths
    });
    this.states.set(tabId, state);
    this.version++;
    // A restored tab is read once the back end has it.
    Promise.resolve(this.tabs.backendReady)
      .then(async () => {
        if (this.states.get(tabId) !== state) return;
        await state.loadInitialLogs();
        // The record's count is the one kept from before: now it is the
        // back end's.
        if (this.states.get(tabId) === state) this.updateTabStats(tabId);
      })
      .catch((error) => log.error(`[TabStateManager] Failed to load initial logs for tab ${tabId}: ${errorText(error)}`));
    return state;
  }

  destroyStateForTab(tabId: string): void {
    const state = this.states.get(tabId);
    if (!state) return;
    state.destroy();
    this.states.delete(tabId);
    this.pending.delete(tabId);
    this.version++;
  }

  private syncWithTabs(): void {
    const ids = new Set(this.tabs.map.keys());
    for (const id of [...this.states.keys()]) if (!ids.has(id)) this.destroyStateForTab(id);
    for (const record of this.tabs.map.values()) {
      if (!this.states.has(record.id)) this.createStateForTab(record.id, { maxLogLimit: record.maxLogs });
    }
    // Tabs in the background hold only their newest rows; the shown tab
    // may have a text waiting.
    const active = this.tabs.activeTabId;
    for (const [id, state] of this.states) state.setShown(id === active);
    if (active && this.pending.has(active)) this.scheduleFrame();
  }

  // One event from the stream, as text.
  receive(event: string, data: string): void {
    // A stream with deltas hands every window push over parsed.
    if (event !== WINDOW_EVENT || windowsAsObjects()) return;
    this.pushesReceived++;
    let tabId = pushTabId(data);
    if (tabId === null) {
      // Not in the expected shape: parse it whole to learn the tab.
      try {
        const parsed = JSON.parse(data) as Partial<TabWindowUpdate>;
        tabId = typeof parsed.tabId === 'string' ? parsed.tabId : null;
      } catch {
        log.error('[TabStateManager] A window push is not JSON');
        return;
      }
      if (tabId === null) return;
    }
    const state = this.states.get(tabId);
    if (!state) return;
    state.pushesReceived++;
    state.pushArrived();
    this.pending.set(tabId, { text: data, at: this.now() });
    this.scheduleFrame();
  }

  // One push rebuilt from a delta by the shell.
  receiveUpdate(update: TabWindowUpdate, at: number): void {
    const tabId = update?.tabId;
    const state = typeof tabId === 'string' ? this.states.get(tabId) : undefined;
    if (!state) return;
    this.pushesReceived++;
    state.pushesReceived++;
    state.pushArrived();
    this.pending.set(tabId, { text: null, update, at });
    this.scheduleFrame();
  }

  private scheduleFrame(): void {
    if (this.frameScheduled) return;
    this.frameScheduled = true;
    this.frame(() => {
      this.frameScheduled = false;
      this.applyPending();
    });
  }

  // Applies what waits for the shown tab; others only get their counts.
  applyPending(): void {
    const active = this.tabs.activeTabId;
    for (const [tabId, { text, update, at }] of [...this.pending]) {
      if (tabId === active) {
        this.pending.delete(tabId);
        this.applyText(tabId, text, at, update);
      } else {
        const total = update ? Number(update.unfilteredTotal) : text !== null ? pushUnfilteredTotal(text) : null;
        const state = this.states.get(tabId);
        if (state && total !== null && state.unfilteredTotalCount !== total) {
          state.unfilteredTotalCount = total;
          this.updateTabStats(tabId);
        }
      }
    }
  }

  // Parses and applies any text a tab still holds (a tab becoming shown).
  flushTab(tabId: string): void {
    const entry = this.pending.get(tabId);
    if (!entry) return;
    this.pending.delete(tabId);
    this.applyText(tabId, entry.text, entry.at, entry.update);
  }

  private applyText(tabId: string, text: string | null, receivedAt: number, parsed?: TabWindowUpdate): void {
    const t0 = this.now();
    let update: TabWindowUpdate;
    if (parsed) update = parsed;
    else {
      try {
        update = JSON.parse(text ?? '') as TabWindowUpdate;
      } catch {
        log.error(`[TabStateManager] A window push for tab ${tabId} is not JSON`);
        return;
      }
    }
    const t1 = this.now();
    this.applyWindowSnapshot(update);
    const t2 = this.now();
    this.onApplied?.({ tabId, parseMs: t1 - t0, applyMs: t2 - t1, receivedAt });
  }

  applyWindowSnapshot(update: TabWindowUpdate): void {
    const state = this.states.get(update?.tabId);
    if (!state) return;
    state.applyWindowSnapshot(update);
    this.pushesApplied++;
    this.updateTabStats(update.tabId);
  }

  // The tab record is only replaced when its counts change: every record
  // change redraws the tab bar, and a full tab under a live feed keeps its
  // count push after push.
  updateTabStats(tabId: string): void {
    const state = this.states.get(tabId);
    const record = this.tabs.getTab(tabId);
    if (!state || !record) return;
    const { logCount } = state.getStats();
    if (record.stats?.logCount === logCount && record.stats?.memoryUsage === 0) return;
    this.tabs.updateStats(tabId, { logCount, memoryUsage: 0 });
  }

  persistFilterState(tabId: string): void {
    const state = this.states.get(tabId);
    if (!state || !this.tabs.getTab(tabId)) return;
    this.tabs.updateTab(tabId, {
      searchTerm: state.searchTerm,
      fieldFilters: [...state.fieldFilters].map(([f, v]) => [f, [...v]] as [string, string[]]),
      queryHistory: [...state.queryHistory],
      fieldAliases: { ...state.fieldAliases },
      visibleFields: [...state.visibleFields],
      fieldOrder: [...state.fieldOrder],
      fieldColors: [...state.fieldColors],
      viewMode: state.viewMode,
      columnWidths: [...state.columnWidths]
    });
  }

  setMaxLogLimit(limit: number, tabId?: string): void {
    if (tabId) this.states.get(tabId)?.setMaxLogLimit(limit);
    else for (const s of this.states.values()) s.setMaxLogLimit(limit);
  }

  // Clears the shown tab, keeping pinned entries.
  async clearActiveTab(toast: { success(m: string): unknown; error(m: string): unknown }): Promise<void> {
    const state = this.activeState;
    if (!state) return;
    try {
      await invoke('clear_tab_logs', { tabId: state.tabId, keepPinned: true });
    } catch (error) {
      log.error(`Failed to clear logs: ${errorText(error)}`);
      toast.error('Failed to clear logs');
      return;
    }
    state.clearLogs(true);
    state.fieldFilters = new Map();
    state.fieldExcludeFilters = new Map();
    state.autoScroll = true;
    state.focusedLogIndex = -1;
    this.updateTabStats(state.tabId);
    toast.success('Tab logs cleared (kept pinned)');
  }
}

// Pin actions of the viewers, the sidebar and the keyboard: they only send;
// the new pin set comes with the next push.
export class PinController {
  constructor(private readonly tabs: TabsStore) {}

  async togglePinLog(logId: string): Promise<void> {
    const tabId = this.tabs.activeTabId;
    if (!logId || !tabId) return;
    try {
      await invoke('toggle_tab_pin', { tabId, logId });
    } catch (error) {
      log.error(`[PinController] Failed to toggle pin: ${errorText(error)}`);
    }
  }

  async clearAllPins(): Promise<void> {
    const tabId = this.tabs.activeTabId;
    if (!tabId) return;
    try {
      await invoke('clear_tab_pins', { tabId });
    } catch (error) {
      log.error(`[PinController] Failed to clear all pins: ${errorText(error)}`);
    }
  }
}

// Work delayed per tab: each tab's own timer, so a change in one tab is never
// sent for another; `flush` runs what waits at once (a tab switch, teardown).
export class PerTabDebounce {
  private readonly timers = new Map<string, { timer: ReturnType<typeof setTimeout>; run: () => void }>();

  constructor(private readonly delayMs: number) {}

  schedule(tabId: string, run: () => void): void {
    const old = this.timers.get(tabId);
    if (old) clearTimeout(old.timer);
    const timer = setTimeout(() => {
      this.timers.delete(tabId);
      run();
    }, this.delayMs);
    this.timers.set(tabId, { timer, run });
  }

  flush(tabId?: string): void {
    for (const [id, entry] of [...this.timers]) {
      if (tabId !== undefined && id !== tabId) continue;
      clearTimeout(entry.timer);
      this.timers.delete(id);
      entry.run();
    }
  }

  cancel(tabId: string): void {
    const old = this.timers.get(tabId);
    if (old) clearTimeout(old.timer);
    this.timers.delete(tabId);
  }

  pending(tabId: string): boolean {
    return this.timers.has(tabId);
  }
}

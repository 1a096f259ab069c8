// The main window's tabs: the records (the truth across restarts), their
// persistence in the store file, and the back-end calls that mirror them.
// The back end forgets its tabs when it exits; `initialize` rebuilds them.

import * as log from '$lib/log';
import type { LogPipeline } from '$lib/library';
import { emit, errorText, invoke } from '$lib/shell';
import { STORE_KEYS, storeService } from '$lib/store';
import {
  backendSource,
  DEFAULT_MAX_LOGS,
  nameKey,
  newUuid,
  type TabRecord,
  type TabSource,
  type TabStats
} from './types';

export interface TabViewSnapshot {
  visibleFields: string[];
  fieldOrder: string[];
  fieldColors: [string, string][];
  fieldAliases: Record<string, string>;
  queryHistory: string[];
  knownFields: string[];
  favoriteFields: string[];
  hiddenFields: string[];
}

export interface DeletedTab {
  tab: TabRecord;
  tabState: TabViewSnapshot;
  deletedAt: string;
}

export const DELETED_TABS_LIMIT = 10;

function copy<T>(value: T): T {
  return value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T);
}

function emptySnapshot(record: TabRecord): TabViewSnapshot {
  return {
    visibleFields: [],
    fieldOrder: [],
    fieldColors: [],
    fieldAliases: {},
    queryHistory: Array.isArray(record.queryHistory) ? [...record.queryHistory] : [],
    knownFields: [],
    favoriteFields: [],
    hiddenFields: []
  };
}

export class DeletedTabsStore {
  history = $state.raw<DeletedTab[]>([]);
  private initialized = false;

  get deletedTabs(): DeletedTab[] {
    return this.history;
  }
  get count(): number {
    return this.history.length;
  }

  async initialize(): Promise<void> {
    if (this.initialized) return;
    this.initialized = true;
    try {
      const stored = await storeService().get<unknown>(STORE_KEYS.deletedTabs);
      if (Array.isArray(stored)) {
        // (a tab closed while the history was read comes first)
        this.history = [...this.history, ...(stored as DeletedTab[])].slice(0, DELETED_TABS_LIMIT);
        log.info(`[DeletedTabsStore] Loaded ${this.history.length} deleted tabs from storage`);
      }
    } catch (error) {
      log.error(`[DeletedTabsStore] Failed to load: ${errorText(error)}`);
    }
  }

  addDeletedTab(record: TabRecord, view?: TabViewSnapshot | null): void {
    const entry: DeletedTab = {
      tab: copy(record),
      tabState: copy(view ?? emptySnapshot(record)),
      deletedAt: new Date().toISOString()
    };
    this.history = [entry, ...this.history].slice(0, DELETED_TABS_LIMIT);
    this.persist();
    log.info(`[DeletedTabsStore] Added deleted tab: ${record.name} (${record.id})`);
  }

  getDeletedTab(index: number): DeletedTab | null {
    return this.history[index] ?? null;
  }

  removeFromHistory(index: number): DeletedTab | null {
    if (!Number.isInteger(index) || index < 0 || index >= this.history.length) return null;
    const entry = this.history[index];
    this.history = this.history.filter((_, i) => i !== index);
    this.persist();
    return entry;
  }

  clearHistory(): void {
    this.history = [];
    this.persist();
  }

  private persist(): void {
    storeService()
      .set(STORE_KEYS.deletedTabs, this.history)
      .catch((error) => log.error(`[DeletedTabsStore] Failed to persist: ${errorText(error)}`));
  }
}

export type TabsListener = () => void;

export class TabsStore {
  // Replaced whole on every change; map order is the tab order.
  map = $state.raw<Map<string, TabRecord>>(new Map());
  activeTabId = $state<string | null>(null);
  private readonly listeners = new Set<TabsListener>();
  // Settles once the back end has every restored tab (at once when none
  // were restored): what reads a tab's logs waits for it.
  backendReady: Promise<void> = Promise.resolve();
  // Settles once the restored tabs' sources have been started (or refused):
  // before that a source the back end does not list yet is not one that
  // failed.
  sourcesRestored: Promise<void> = Promise.resolve();
  // The back end's tab ids when they were asked for ahead of the restore
  // (beside the store's read at a window's start); the restore takes them.
  private listing: Promise<unknown[]> | null = null;
  private listed: unknown[] | null = null;

  constructor(private readonly deleted: DeletedTabsStore) {}

  // Asks for the back end's tab ids now, for the restore to come: its
  // creates then go out without waiting for that answer first.
  listBackendTabsAhead(): void {
    if (this.listing) return;
    this.listing = invoke<unknown[]>('list_tabs');
    this.listing.then(
      (ids) => (this.listed = Array.isArray(ids) ? ids : []),
      () => undefined
    );
  }

  get tabs(): TabRecord[] {
    return [...this.map.values()];
  }
  get activeTab(): TabRecord | null {
    return this.activeTabId ? (this.map.get(this.activeTabId) ?? null) : null;
  }
  getTab(id: string): TabRecord | null {
    return this.map.get(id) ?? null;
  }

  // Called after every change of the tab list or of a record.
  subscribe(listener: TabsListener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private replace(map: Map<string, TabRecord>): void {
    this.map = map;
    this.notify();
  }

  private notify(): void {
    for (const l of [...this.listeners]) {
      try {
        l();
      } catch (error) {
        log.error(`[TabsStore] listener failed: ${errorText(error)}`);
      }
    }
  }

  private put(record: TabRecord): void {
    const map = new Map(this.map);
    map.set(record.id, record);
    this.replace(map);
  }

  // `beforeSources` settles before the restored sources start (their first
  // lines may start an automatic detection, which reads the LLM settings).
  async initialize(beforeSources: Promise<unknown> = Promise.resolve()): Promise<void> {
    let restored = () => {};
    this.sourcesRestored = new Promise<void>((resolve) => (restored = resolve));
    try {
      await this.restore(beforeSources);
    } finally {
      restored();
    }
  }

  private async restore(beforeSources: Promise<unknown>): Promise<void> {
    let stored: { tabs?: unknown; activeTabId?: unknown } | null;
    try {
      stored = await storeService().get(STORE_KEYS.tabsState);
      if (!stored || !Array.isArray(stored.tabs)) return;
      const map = new Map<string, TabRecord>();
      for (const pair of stored.tabs) {
        if (Array.isArray(pair) && typeof pair[0] === 'string' && pair[1] && typeof pair[1] === 'object') {
          map.set(pair[0], { ...(pair[1] as TabRecord), id: pair[0] });
        }
      }
      const active = typeof stored.activeTabId === 'string' && map.has(stored.activeTabId) ? stored.activeTabId : null;
      this.activeTabId = active ?? (map.size > 0 ? map.keys().next().value! : null);
      // Shown before the back end has them: readers wait until it does.
      let created = () => {};
      this.backendReady = new Promise<void>((resolve) => (created = resolve));
      this.replace(map);
      try {
        // A page loaded into a running program (a reload, a second window)
        // finds its tabs there already: only the missing ones are created,
        // so no request fails for one that exists.
        let existing = new Set<string>();
        try {
          // The back end's tab ids.
          // (an answer in hand is taken without a wait: the creates then go
          // out before the page draws the restored tabs)
          const inHand = this.listed;
          const asked = inHand ? null : (this.listing ?? invoke<unknown[]>('list_tabs'));
          this.listing = null;
          this.listed = null;
          const listed = inHand ?? (await asked);
          if (Array.isArray(listed)) existing = new Set(listed.filter((id): id is string => typeof id === 'string'));
        } catch (error) {
          log.warn(`[TabsStore] Failed to list the back end's tabs: ${errorText(error)}`);
        }
        // Each call is its own task on the bridge: wait until every tab
        // exists before anything refers to it.
        await Promise.allSettled(
          this.tabs.filter((t) => !existing.has(t.id)).map((t) =>
            invoke('create_tab', { tabId: t.id, name: t.name, maxLogs: t.maxLogs ?? DEFAULT_MAX_LOGS }).catch((error) => {
              const text = errorText(error);
              if (!text.includes('already exists')) log.error(`[TabsStore] Failed to sync tab to backend: ${text}`);
            })
          )
        );
      } finally {
        created();
      }
    } catch (error) {
      log.error(`[TabsStore] Failed to load tabs: ${errorText(error)}`);
      return;
    }
    try {
      const tabs = this.tabs;
      this.syncOrder();
      log.info('[TabsStore] Syncing pipelines to backend for all tabs...');
      for (const t of tabs) {
        if (!t.pipeline || !Array.isArray(t.pipeline.steps) || t.pipeline.steps.length === 0) continue;
        try {
          await invoke('set_tab_pipeline', { tabId: t.id, pipeline: t.pipeline });
          log.info(`[TabsStore] Synced pipeline for tab ${t.id} (${t.name})`);
        } catch (error) {
          log.error(`[TabsStore] Failed to sync pipeline for tab ${t.id}: ${errorText(error)}`);
        }
      }
      log.info('[TabsStore] Pipeline sync complete');
      // Piping and a switched-off detection live in the back end's tab, which
      // starts without them: both are set before any source sends a line.
      for (const t of tabs) {
        if (t.pipeLogsEnabled === true && typeof t.pipeLogsPath === 'string' && t.pipeLogsPath.trim() !== '') {
          try {
            await invoke('set_tab_pipe_logs', { tabId: t.id, enabled: true, path: t.pipeLogsPath.trim() });
          } catch (error) {
            log.error(`[TabsStore] Failed to restore log piping for tab ${t.id}: ${errorText(error)}`);
          }
        }
        if (t.autoDetectEnabled === false) {
          try {
            await invoke('set_auto_detect_enabled', { tabId: t.id, enabled: false });
          } catch (error) {
            log.error(`[TabsStore] Failed to restore auto-detect setting for tab ${t.id}: ${errorText(error)}`);
          }
        }
      }
      await beforeSources.catch(() => undefined);
      log.info('[TabsStore] Restoring sources for all tabs...');
      for (const t of tabs) {
        const sources = Array.isArray(t.sources) ? t.sources : [];
        if (sources.length === 0) continue;
        log.info(`[TabsStore] Restoring ${sources.length} sources for tab ${t.id} (${t.name})`);
        // The sources the back end refused keep the reason (by position).
        const failed = new Map<number, unknown>();
        for (const [index, source] of sources.entries()) {
          if (!source.enabled) {
            log.info(`[TabsStore] Skipping disabled source: ${JSON.stringify(source)}`);
            continue;
          }
          const sourceType = backendSource(source);
          if (!sourceType) continue;
          try {
            log.info(`[TabsStore] Starting source: ${JSON.stringify(sourceType)}`);
            await invoke('add_tab_source', { tabId: t.id, sourceType });
            log.info('[TabsStore] Source started successfully');
          } catch (error) {
            log.error(`[TabsStore] Failed to restore source: ${errorText(error)}`);
            failed.set(index, error);
          }
        }
        const current = this.map.get(t.id);
        if (failed.size > 0 && current)
          this.updateTab(t.id, { sources: current.sources.map((s, i) => (failed.has(i) ? { ...s, status: 'error' as const, error: errorText(failed.get(i)) } : s)) });
      }
      log.info('[TabsStore] Source restoration complete');
    } catch (error) {
      log.error(`[TabsStore] Failed to initialize tabs: ${errorText(error)}`);
    }
  }

  // `beforeShown` runs once the back end holds the new tab, before the page
  // builds its view: what it sends goes out ahead of that work. When it
  // returns a promise, the tab is shown once that settles, so a chain of
  // calls it makes is not held up behind the view's first render.
  async createTab(
    options: {
      name?: string;
      sources?: TabSource[];
      maxLogs?: number;
      beforeShown?: (record: TabRecord) => void | Promise<unknown>;
    } = {}
  ): Promise<TabRecord> {
    const now = new Date().toISOString();
    const name = options.name?.trim() ? options.name.trim() : this.generateUniqueName(`Tab ${this.map.size + 1}`);
    const record: TabRecord = {
      id: newUuid(),
      name,
      createdAt: now,
      sources: copy(options.sources ?? []),
      maxLogs: options.maxLogs ?? DEFAULT_MAX_LOGS,
      stats: { logCount: 0, memoryUsage: 0, lastActivity: now }
    };
    try {
      await invoke('create_tab', { tabId: record.id, name: record.name, maxLogs: record.maxLogs });
    } catch (error) {
      log.error(`[TabsStore] Failed to create tab in backend: ${errorText(error)}`);
      throw error;
    }
    await options.beforeShown?.(record);
    const map = new Map(this.map);
    map.set(record.id, record);
    this.activeTabId = record.id;
    this.replace(map);
    this.saveToPersistence();
    return record;
  }

  updateTab(id: string, patch: Partial<TabRecord>): void {
    const old = this.map.get(id);
    if (!old) return;
    this.put({ ...old, ...patch, id });
    if (typeof patch.maxLogs === 'number') {
      invoke('set_tab_log_limit', { tabId: id, limit: patch.maxLogs }).catch((error) =>
        log.error(`[TabsStore] Failed to update tab log limit: ${errorText(error)}`)
      );
    }
    if (typeof patch.name === 'string') {
      invoke('set_tab_name', { tabId: id, name: patch.name }).catch((error) =>
        log.error(`[TabsStore] Failed to update tab name: ${errorText(error)}`)
      );
    }
    this.saveToPersistence();
  }

  // Changes the record and saves the list, sending nothing to the back end
  // (for callers that have sent the matching command themselves). A key
  // patched to undefined leaves the record.
  updateRecord(id: string, patch: Partial<TabRecord>): void {
    const old = this.map.get(id);
    if (!old) return;
    const next: TabRecord = { ...old, ...patch, id };
    for (const [key, value] of Object.entries(patch)) if (value === undefined) delete next[key];
    this.put(next);
    this.saveToPersistence();
  }

  async deleteTab(id: string, view?: TabViewSnapshot | null): Promise<void> {
    const record = this.map.get(id);
    if (!record) return;
    this.deleted.addDeletedTab(record, view);
    try {
      await invoke('close_tab', { tabId: id });
    } catch (error) {
      log.error(`[TabsStore] Failed to close tab in backend: ${errorText(error)}`);
    }
    const map = new Map(this.map);
    map.delete(id);
    if (this.activeTabId === id) this.activeTabId = map.size > 0 ? map.keys().next().value! : null;
    this.replace(map);
    this.saveToPersistence();
  }

  switchTab(id: string): void {
    if (!this.map.has(id)) return;
    this.activeTabId = id;
    this.notify();
    this.saveToPersistence();
    emit('active-tab-changed', { tabId: id }).catch(() => undefined);
  }

  // The tabs in the given order; tabs the list leaves out keep their order
  // behind the listed ones (their records are never dropped by a reorder).
  reorderTabs(ids: string[]): void {
    const map = new Map<string, TabRecord>();
    for (const id of ids) {
      const record = this.map.get(id);
      if (record && !map.has(id)) map.set(id, record);
    }
    for (const [id, record] of this.map) if (!map.has(id)) map.set(id, record);
    this.replace(map);
    this.saveToPersistence();
  }

  async restoreDeletedTab(index: number): Promise<TabRecord | null> {
    const entry = this.deleted.removeFromHistory(index);
    if (!entry) return null;
    const old = entry.tab;
    const name = this.generateUniqueName(old.name);
    const record = await this.createTab({ name, sources: old.sources ?? [], maxLogs: old.maxLogs });
    const patch: Partial<TabRecord> = {};
    if (old.pipeline) {
      patch.pipeline = old.pipeline;
      if (old.pipelineId) patch.pipelineId = old.pipelineId;
      try {
        await invoke('set_tab_pipeline', { tabId: record.id, pipeline: old.pipeline });
      } catch (error) {
        log.error(`[TabsStore] Failed to restore pipeline: ${errorText(error)}`);
      }
    }
    // Its enabled sources start, as at start-up; one that cannot keeps the
    // back end's reason on the record, where the sources are shown.
    const sources = await this.startSources(record.id, record.sources ?? []);
    if (sources) patch.sources = sources;
    const view = entry.tabState ?? emptySnapshot(old);
    patch.fieldAliases = view.fieldAliases ?? {};
    patch.visibleFields = view.visibleFields ?? [];
    patch.fieldOrder = view.fieldOrder ?? [];
    patch.fieldColors = view.fieldColors ?? [];
    patch.queryHistory = view.queryHistory ?? [];
    if (old.pipeLogsEnabled !== undefined) patch.pipeLogsEnabled = old.pipeLogsEnabled;
    if (old.pipeLogsPath !== undefined) patch.pipeLogsPath = old.pipeLogsPath;
    const current = this.map.get(record.id) ?? record;
    const restored = { ...current, ...patch };
    this.put(restored);
    this.saveToPersistence();
    log.info(`[TabsStore] Restored deleted tab: ${old.name}${name !== old.name ? ` as "${name}"` : ''}`);
    return restored;
  }

  // Starts a tab's enabled sources one by one; the sources with the start
  // failures marked, or null when none failed.
  private async startSources(tabId: string, sources: TabSource[]): Promise<TabSource[] | null> {
    let failed = false;
    const out: TabSource[] = [];
    for (const source of sources) {
      const sourceType = source.enabled ? backendSource(source) : null;
      if (!sourceType) {
        out.push(source);
        continue;
      }
      try {
        log.info(`[TabsStore] Starting source: ${JSON.stringify(sourceType)}`);
        await invoke('add_tab_source', { tabId, sourceType });
        out.push(source);
      } catch (error) {
        const text = errorText(error);
        log.error(`[TabsStore] Failed to restore source: ${text}`);
        out.push({ ...source, status: 'error', error: text });
        failed = true;
      }
    }
    return failed ? out : null;
  }

  async duplicateTab(id: string): Promise<TabRecord | null> {
    const old = this.map.get(id);
    if (!old) return null;
    return this.createTab({
      name: this.generateUniqueName(`${old.name} (copy)`),
      sources: old.sources,
      maxLogs: old.maxLogs
    });
  }

  private changeSources(id: string, change: (sources: TabSource[]) => TabSource[]): void {
    const old = this.map.get(id);
    if (!old) return;
    this.put({ ...old, sources: change([...(old.sources ?? [])]) });
    this.saveToPersistence();
  }

  addSource(id: string, source: TabSource): void {
    this.changeSources(id, (s) => [...s, source]);
  }
  removeSource(id: string, index: number): void {
    this.changeSources(id, (s) => s.filter((_, i) => i !== index));
  }
  updateSource(id: string, index: number, patch: Partial<TabSource>): void {
    this.changeSources(id, (s) => s.map((src, i) => (i === index ? { ...src, ...patch } : src)));
  }
  toggleSource(id: string, index: number): void {
    this.changeSources(id, (s) => s.map((src, i) => (i === index ? { ...src, enabled: !src.enabled } : src)));
  }

  updateStats(id: string, patch: Partial<TabStats>): void {
    const old = this.map.get(id);
    if (!old) return;
    this.put({ ...old, stats: { ...old.stats, ...patch, lastActivity: new Date().toISOString() } });
  }

  incrementLogCount(id: string): void {
    const old = this.map.get(id);
    if (!old) return;
    this.updateStats(id, { logCount: (old.stats?.logCount ?? 0) + 1 });
  }

  isNameTaken(name: string, ignoreId?: string): boolean {
    const key = nameKey(name);
    for (const t of this.map.values()) if (t.id !== ignoreId && nameKey(t.name) === key) return true;
    return false;
  }

  generateUniqueName(name: string): string {
    if (!this.isNameTaken(name)) return name;
    for (let n = 1; ; n++) {
      const candidate = `${name} (${n})`;
      if (!this.isNameTaken(candidate)) return candidate;
    }
  }

  async updatePipelineAndReparse(pipelineId: string, pipeline: LogPipeline): Promise<void> {
    for (const t of this.tabs) {
      if (t.pipelineId !== pipelineId) continue;
      try {
        this.put({ ...(this.map.get(t.id) ?? t), pipeline });
        await invoke('set_tab_pipeline', { tabId: t.id, pipeline });
        const count = await invoke<number>('reparse_tab_logs', { tabId: t.id });
        log.info(`[TabsStore] Reparsed ${count} logs for tab ${t.id} (${t.name})`);
      } catch (error) {
        log.error(`[TabsStore] Failed to update pipeline for tab ${t.id}: ${errorText(error)}`);
      }
    }
    this.saveToPersistence();
  }

  // A processor of the library changed. A tab keeps the processors it was
  // sent with its pipeline, so each tab whose pipeline has a step naming the
  // processor gets its pipeline again and is parsed again; the ids of those
  // tabs are returned.
  async reapplyProcessor(processorId: string): Promise<string[]> {
    const touched: string[] = [];
    for (const t of this.tabs) {
      const pipeline = t.pipeline;
      if (!pipeline || !pipeline.steps?.some((s) => s.processorId === processorId)) continue;
      touched.push(t.id);
      try {
        await invoke('set_tab_pipeline', { tabId: t.id, pipeline });
        const count = await invoke<number>('reparse_tab_logs', { tabId: t.id });
        log.info(`[TabsStore] Reparsed ${count} logs for tab ${t.id} (${t.name}) after a processor change`);
      } catch (error) {
        log.error(`[TabsStore] Failed to re-apply the pipeline of tab ${t.id}: ${errorText(error)}`);
      }
    }
    return touched;
  }

  async reparseActiveTabLogs(): Promise<number> {
    const id = this.activeTabId;
    if (!id) return 0;
    try {
      return await invoke<number>('reparse_tab_logs', { tabId: id });
    } catch (error) {
      log.error(`[TabsStore] Failed to reparse logs: ${errorText(error)}`);
      return 0;
    }
  }

  async clearAllTabs(): Promise<void> {
    for (const id of this.map.keys()) {
      try {
        await invoke('close_tab', { tabId: id });
      } catch (error) {
        log.error(`Failed to close tab ${id} in backend: ${errorText(error)}`);
      }
    }
    this.activeTabId = null;
    this.replace(new Map());
    await this.createTab({ name: 'Main' });
  }

  saveToPersistence(): void {
    const state = { tabs: [...this.map.entries()], activeTabId: this.activeTabId };
    storeService()
      .set(STORE_KEYS.tabsState, state)
      .catch((error) => log.error(`Failed to save tabs: ${errorText(error)}`));
    this.syncOrder();
  }

  // The order goes to the back end one call at a time: calls in flight
  // together may arrive in any order, and an older order arriving last would
  // stay. A change meanwhile is sent, as the order is then, once the call
  // in flight has settled.
  private orderInFlight = false;
  private orderChanged = false;

  private syncOrder(): void {
    if (this.orderInFlight) {
      this.orderChanged = true;
      return;
    }
    this.orderInFlight = true;
    invoke('set_tab_order', { order: [...this.map.keys()] })
      .catch((error) => log.error(`[TabsStore] Failed to sync tab order: ${errorText(error)}`))
      .finally(() => {
        this.orderInFlight = false;
        if (!this.orderChanged) return;
        this.orderChanged = false;
        this.syncOrder();
      });
  }
}

export const deletedTabsStore = new DeletedTabsStore();
export const tabsStore = new TabsStore(deletedTabsStore);

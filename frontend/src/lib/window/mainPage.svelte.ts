// The main window's page: its start-up sequence, its subscriptions (back-end
// events, the application menu, other windows) and what they do, the modal
// state the page owns, and the teardown that undoes all of it.

import * as log from '$lib/log';
import type { LogPipeline } from '$lib/library';
import { emit, errorText, invoke, listen, plugin, type Unlisten } from '$lib/shell';
import { settingsService, pageSnapshot, uiState } from '$lib/settings.svelte';
import { applyFontFamily, applyFontSize, SettingsController } from '$lib/settings/controller';
import { profileSnapshot, type Profile } from '$lib/settings/profile';
import { llmSettings } from '$lib/llm/settings.svelte';
import { updateStore } from '$lib/updates/store.svelte';
import type { FeedbackCategory } from '$lib/feedback/feedback';
import { pipelinesStore } from '$lib/stores/pipelines.svelte';
import { processorsStore } from '$lib/stores/processors.svelte';
import { initializeThemeAsync } from '$lib/theme';
import { toast as toastService } from '$lib/toast.svelte';
import { PIPE_FAILED_EVENT, pipeStates, type PipeFailedPayload } from '$lib/tabs/pipeState.svelte';
import { AutoDetectClient, autoDetectClient, detectionToast, type AutoDetectResult } from '$lib/autodetect/client.svelte';
import { SourceController } from '$lib/sources/sourceController';
import { deletedTabsStore, tabsStore, type DeletedTabsStore, type TabsStore } from '$lib/tabs/tabsStore.svelte';
import { TabReparser } from '$lib/tabs/reparse';
import { isScrollIntent, SCROLL_INTENT_EVENTS, ScrollController } from '$lib/viewer/scrollController';
import { keepViewMemories } from '$lib/viewer/memory';
import { addToHistory } from '$lib/query/queryLogic';
import { SidebarController } from '$lib/sidebar/sidebarController.svelte';
import { MarkerController } from '$lib/sidebar/markerController';
import { FieldFilterController } from '$lib/filters/controller';
import { parseFilters } from '$lib/filters/filters';
import { shortcutRegistry, type ShortcutRegistry } from '$lib/shortcuts/registry.svelte';
import { KeyHandler } from '$lib/shortcuts/keyHandler';
import type { KeyContext } from '$lib/shortcuts/dispatch';
import { openModalCount } from '$lib/modalStack';
import { mcpStore, type McpStore } from '$lib/mcp/mcpStore.svelte';
import { copyEntry, copyText, valueCopyText } from '$lib/menus/copy';
import type { MenuItem } from '$lib/menus/menuLogic';
import { entryMenuItems, fieldMenuItems, filterText, valueMenuItems } from '$lib/menus/pageMenus';
import { refusalText } from '$lib/filters/controller';
import type { ValueMenuRequest } from '$lib/components/jsonTree';
import { valueAtPath } from '$lib/viewer/entry';
import type { LogItem } from './tabState.svelte';
import type { AggregationAnswer } from './tabState.svelte';
import { PerTabDebounce, PinController, TabStateManager } from './manager.svelte';

// The pipeline configuration window (the query bar's and the new-tab
// dialog's "Configure"); no pipeline or tab is named in its address there.
export { openPipelineConfig } from '$lib/library/openPipelineConfig';

export class ListenerManager {
  private disposers: (() => void)[] = [];

  add(disposer: unknown): void {
    if (typeof disposer === 'function') this.disposers.push(disposer as () => void);
  }

  addAsync(promise: Promise<unknown>): void {
    promise.then(
      (d) => this.add(d),
      (error) => log.error(`[listenerManager] Failed to register listener: ${errorText(error)}`)
    );
  }

  cleanup(): void {
    while (this.disposers.length > 0) {
      const d = this.disposers.pop()!;
      try {
        d();
      } catch (error) {
        log.error(`[listenerManager] Failed to dispose listener: ${errorText(error)}`);
      }
    }
  }

  get size(): number {
    return this.disposers.length;
  }
}

export const PAUSE_OVERFLOW_EVENT = 'tab-pause-overflow';
export const PAUSE_OVERFLOW_TOAST = 'Too many new lines while scrolled up: following the newest again';

export const MENU_EVENTS = [
  'menu-settings',
  'menu-clear-logs',
  'menu-toggle-autoscroll',
  'menu-toggle-view-mode',
  'menu-new-tab',
  'menu-close-tab',
  'menu-tab-settings',
  'menu-next-tab',
  'menu-prev-tab',
  'menu-switch-tab'
] as const;

export interface ModalState {
  settings: { open: boolean; page: string | null };
  newTab: { open: boolean };
  tabSettings: { open: boolean; tabId: string | null; page: string | null };
  keyboardHelp: { open: boolean };
  rename: { open: boolean; tabId: string | null; name: string };
  markerRename: { open: boolean; markerId: string | null; label: string };
  closeTab: { open: boolean; tabId: string | null; count: number };
  feedback: { open: boolean; category: FeedbackCategory | null; message: string };
}

function closedModals(): ModalState {
  return {
    settings: { open: false, page: null },
    newTab: { open: false },
    tabSettings: { open: false, tabId: null, page: null },
    keyboardHelp: { open: false },
    rename: { open: false, tabId: null, name: '' },
    markerRename: { open: false, markerId: null, label: '' },
    closeTab: { open: false, tabId: null, count: 0 },
    feedback: { open: false, category: null, message: '' }
  };
}

export interface PageDeps {
  tabs: TabsStore;
  deleted: DeletedTabsStore;
  autoDetect: AutoDetectClient;
  toast: { success(m: string): unknown; error(m: string): unknown; warning(m: string, duration?: number): unknown; info(m: string): unknown };
  frame?: (cb: () => void) => void;
  shortcuts?: ShortcutRegistry;
  mcp?: McpStore;
}

export interface OpenMenu {
  kind: 'entry' | 'value' | 'field';
  x: number;
  y: number;
  items: MenuItem[];
  // The field a field menu is for (the same field again closes it).
  field?: string;
}

// What the query bar offers the keyboard: its box and its dialogs.
export interface QueryBarApi {
  focus(): void;
  openSaveQueryDialog(): void;
  openSavedQueriesModal(): void;
  openHistoryModal(): void;
}

// The first entry in the log list's view (0 when the list is not shown).
function firstVisibleIndex(): number {
  if (typeof document === 'undefined') return 0;
  const list = document.querySelector('[data-log-list]');
  if (!list) return 0;
  const top = list.getBoundingClientRect().top;
  let best = -1;
  for (const row of list.querySelectorAll<HTMLElement>('.vl-row[data-index]')) {
    const r = row.getBoundingClientRect();
    if (r.bottom <= top + 1) continue;
    const i = Number(row.dataset.index);
    if (best < 0 || i < best) best = i;
  }
  return Math.max(0, best);
}

export class MainPage {
  readonly tabs: TabsStore;
  readonly deleted: DeletedTabsStore;
  readonly manager: TabStateManager;
  readonly pins: PinController;
  readonly sources: SourceController;
  readonly scroll: ScrollController;
  readonly autoDetect: AutoDetectClient;
  // Re-parses after a tab's own pipeline was edited, one per tab at a time.
  readonly reparser = new TabReparser();
  readonly sidebar = new SidebarController(() => this.saveUiSnapshot());
  readonly markers: MarkerController;
  readonly filters: FieldFilterController;
  readonly shortcuts: ShortcutRegistry;
  readonly keys: KeyHandler;
  readonly mcp: McpStore;
  readonly updates = updateStore;
  // Set by the query bar while it is on the page.
  queryBar: QueryBarApi | null = null;
  // Opens the parser information dialog of an entry (set by the log pane).
  parseInfo: ((item: LogItem) => void) | null = null;
  menu = $state.raw<OpenMenu | null>(null);
  readonly listeners = new ListenerManager();
  readonly querySend = new PerTabDebounce(200);
  readonly persist = new PerTabDebounce(1000);
  private readonly toast: PageDeps['toast'];

  modals = $state<ModalState>(closedModals());
  tabsReady = $state(false);
  filtering = $state(false);
  // The back end's answer to the last failed query send, per tab.
  queryErrors = $state<Record<string, string>>({});
  private querySeq = 0;
  private lastActiveTabId: string | null = null;
  // The page's fonts and sidebar as read from the settings record at start;
  // they go back into the record with every UI snapshot.
  view = $state({ fontSize: 12, fontFamily: 'monospace', sidebarExpanded: false, sidebarWidth: 280 });
  readonly settingsController: SettingsController;
  // Snapshots are written only once the record was read: merging into a
  // record that failed to load would replace the keys the back end reads.
  private settingsLoaded = false;
  private torn = false;
  // Runs a callback in the next animation frame (the tests' runs it in a task).
  private readonly frame: (cb: () => void) => void;

  constructor(deps: PageDeps = { tabs: tabsStore, deleted: deletedTabsStore, autoDetect: autoDetectClient, toast: toastService }) {
    this.tabs = deps.tabs;
    this.deleted = deps.deleted;
    this.autoDetect = deps.autoDetect;
    this.toast = deps.toast;
    this.settingsController = new SettingsController(settingsService, uiState, deps.toast);
    this.frame = deps.frame ?? ((cb) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(() => cb()) : setTimeout(cb, 0)));
    this.manager = new TabStateManager(this.tabs, deps.frame);
    this.pins = new PinController(this.tabs);
    this.sources = new SourceController(this.tabs);
    this.scroll = new ScrollController({
      activeState: () => this.manager.activeState,
      getState: (tabId) => this.manager.getState(tabId),
      activeTabId: () => this.tabs.activeTabId
    });
    this.markers = new MarkerController(() => this.manager.activeState);
    this.filters = new FieldFilterController({
      activeState: () => this.manager.activeState,
      countMatching: (tabId, query) =>
        invoke<{ total?: unknown }>('query_logs_window', { tabId, query, messageField: 'message', direction: 'latest', limit: 1 }).then(
          (w) => (typeof w?.total === 'number' ? w.total : null),
          () => null
        ),
      queryChanged: (tabId) => this.queryChanged(tabId),
      saveUiSnapshot: () => this.saveUiSnapshot(),
      warn: (m) => this.toast.warning(m)
    });
    this.shortcuts = deps.shortcuts ?? shortcutRegistry;
    this.mcp = deps.mcp ?? mcpStore;
    this.keys = new KeyHandler(this.shortcuts, this.keyContext(), firstVisibleIndex);
  }

  // What the key handlers may do on this page.
  keyContext(): KeyContext {
    const doc = typeof document !== 'undefined' ? document : null;
    const list = () => doc?.querySelector<HTMLElement>('[data-log-list]') ?? null;
    return {
      view: () => this.manager.activeState,
      overlayOpen: () => openModalCount() > 0,
      vimMode: () => true,
      listHeight: () => list()?.clientHeight ?? null,
      hasTextSelection: () => {
        const sel = typeof window !== 'undefined' ? window.getSelection() : null;
        return !!sel && !sel.isCollapsed && sel.toString().length > 0;
      },
      actions: {
        openSettings: () => this.openSettings(),
        toggleHelp: () => this.toggleKeyboardHelp(),
        focusSearch: () => this.queryBar?.focus(),
        clearLogs: () => void this.manager.clearActiveTab(this.toast),
        openSaveQuery: () => this.queryBar?.openSaveQueryDialog(),
        openSavedQueries: () => this.queryBar?.openSavedQueriesModal(),
        openHistory: () => this.queryBar?.openHistoryModal(),
        newTab: () => this.openNewTab(),
        tabIds: () => [...this.tabs.map.keys()],
        activeTabId: () => this.tabs.activeTabId,
        switchTab: (id) => this.tabs.switchTab(id),
        closeTab: (id) => this.openCloseTab(id),
        tabSettings: (id) => this.openTabSettings(id),
        toggleSidebar: () => this.sidebar.toggle(),
        toggleAutoScroll: () => this.scroll.toggleAutoScroll(),
        toggleViewMode: () => this.toggleViewMode(),
        togglePin: (id) => void this.pins.togglePinLog(id),
        addMarkerAbove: (id) => void this.markers.addMarkerAbove(id),
        copyEntry: (item) => void copyEntry(item, this.toast),
        scrollToIndex: (i) => this.scroll.getViewer()?.scrollToIndex(i),
        scrollBy: (px) => list()?.scrollBy({ top: px, behavior: 'smooth' })
      }
    };
  }

  // ---- modals ---------------------------------------------------------------

  openSettings(page: string | null = null): void {
    this.modals.settings = { open: true, page };
  }
  openFeedback(category: FeedbackCategory | null = null, message = ''): void {
    this.modals.feedback = { open: true, category, message };
  }
  closeFeedback(): void {
    this.modals.feedback = { open: false, category: null, message: '' };
  }
  // The tab settings' way to the processors: the settings at "Parsing".
  openProcessorManager(): void {
    this.closeTabSettings();
    this.openSettings('parsing');
  }
  openNewTab(): void {
    this.modals.newTab = { open: true };
  }
  closeNewTab(): void {
    this.modals.newTab = { open: false };
  }
  openTabSettings(tabId: string, page: string | null = null): void {
    this.modals.tabSettings = { open: true, tabId, page };
  }
  closeTabSettings(): void {
    this.modals.tabSettings = { open: false, tabId: null, page: null };
  }
  openRename(tabId: string): void {
    this.modals.rename = { open: true, tabId, name: this.tabs.getTab(tabId)?.name ?? '' };
  }
  closeRename(): void {
    this.modals.rename = { open: false, tabId: null, name: '' };
  }
  toggleKeyboardHelp(): void {
    this.modals.keyboardHelp = { open: !this.modals.keyboardHelp.open };
  }
  closeKeyboardHelp(): void {
    this.modals.keyboardHelp = { open: false };
  }
  closeSettings(): void {
    this.modals.settings = { open: false, page: null };
  }
  openMarkerRename(markerId: string, label: string): void {
    this.modals.markerRename = { open: true, markerId, label };
  }
  closeMarkerRename(): void {
    this.modals.markerRename = { open: false, markerId: null, label: '' };
  }
  openCloseTab(tabId: string): void {
    this.modals.closeTab = { open: true, tabId, count: this.entryCount(tabId) };
  }
  closeCloseTab(): void {
    this.modals.closeTab = { open: false, tabId: null, count: 0 };
  }

  entryCount(tabId: string): number {
    return this.tabs.getTab(tabId)?.stats?.logCount ?? 0;
  }

  // The menu's and the keyboard's close: without the field state.
  async confirmCloseTab(): Promise<void> {
    const id = this.modals.closeTab.tabId;
    this.closeCloseTab();
    if (id) await this.tabs.deleteTab(id);
  }

  // The tab bar's close: the tab's field state goes into the history.
  async closeTabWithSnapshot(tabId: string): Promise<void> {
    const state = this.manager.hasState(tabId) ? this.manager.getState(tabId) : null;
    this.persist.flush(tabId);
    this.querySend.cancel(tabId);
    await this.tabs.deleteTab(tabId, state ? state.viewSnapshot() : null);
  }

  // ---- start-up -------------------------------------------------------------

  private async showStartupNotices(): Promise<void> {
    try {
      const notices = await invoke<unknown>('take_startup_notices');
      if (!Array.isArray(notices)) return;
      for (const text of notices) if (typeof text === 'string' && text !== '') this.toast.warning(text, 0);
    } catch (error) {
      log.warn(`[Page] Failed to read the start-up notices: ${errorText(error)}`);
    }
  }

  async start(): Promise<void> {
    // 1, 2: settings and the page's snapshot of them (the tab records are
    // read from the same store)
    try {
      await settingsService.init();
      await settingsService.loadProfilesAsync();
      const snap = pageSnapshot(settingsService.load().data);
      this.view = snap;
      this.sidebar.load({ expanded: snap.sidebarExpanded, width: snap.sidebarWidth });
      this.settingsLoaded = true;
      if (typeof document !== 'undefined') {
        document.documentElement.style.setProperty('--log-font-size', `${snap.fontSize}px`);
        document.documentElement.style.setProperty('--font-family', snap.fontFamily);
      }
      await uiState.loadFromPersistenceAsync();
    } catch (error) {
      log.error(`[Page] Failed to load settings: ${errorText(error)}`);
    }
    if (this.torn) return;
    // What does not gate the tabs is asked for beside them, each call on its
    // own: the user's own keys (a failed load keeps the defaults), the theme
    // and the stores hub (the LLM, MCP and platform-AI stores hook in here).
    void this.shortcuts.load();
    const llmLoaded = this.initStoresHub();
    void initializeThemeAsync().catch(() => undefined);
    // What the first screen shows nothing of goes out once the frame after
    // this task has been drawn: every request costs the page's one thread
    // time, and the new-tab dialog or the restored tab comes first. The
    // start-up notices (said once, until dismissed), the aggregation
    // interval, the update check (6, downloading what it finds) and the
    // window's least size (16).
    this.frame(() =>
      setTimeout(() => {
        if (this.torn) return;
        void this.showStartupNotices();
        invoke('set_aggregation_interval', { seconds: 5 }).catch((error) =>
          log.error(`[Aggregation] Failed to set aggregation interval: ${errorText(error)}`)
        );
        void this.updates.initialize().then(() => this.updates.checkAndDownload());
        plugin('window', 'set_min_size', { width: 800, height: 600 }).catch(() => console.debug('Window API not available'));
      }, 0)
    );
    // 7: subscriptions
    this.registerEvents();
    // 9
    this.sources.startPolling(2000);
    // 10, 11: the closed tabs' history beside the tabs. A restored tab's
    // sources start once the LLM settings are in, so an automatic detection
    // of their first lines has its configuration.
    void this.deleted.initialize();
    this.manager.start();
    this.listeners.add(() => this.manager.stop());
    this.tabs
      .initialize(llmLoaded)
      .catch((error) => log.error(`[Page] Failed to initialize tabs: ${errorText(error)}`))
      .finally(() => {
        this.tabsReady = true;
        // The tab shown while the tabs were restored gets its query and its
        // guard now.
        if (this.lastActiveTabId && this.lastActiveTabId === this.tabs.activeTabId) {
          this.sendShownQuery();
          this.scroll.resetGuard(this.lastActiveTabId);
        }
        this.onTabsChanged();
      });
    this.listeners.add(this.tabs.subscribe(() => this.onTabsChanged()));
    // 12: the keyboard (the vim keys too: always on in the main window)
    this.listeners.add(this.keys.attachUniversal());
    this.listeners.add(this.keys.attachVim());
    // 13: a wheel, a scrolling key or the scroll bar in the log list is the
    // user's scrolling
    if (typeof document !== 'undefined') {
      const onIntent = (event: Event) => {
        if (!isScrollIntent(event)) return;
        const state = this.manager.activeState;
        if (state) state.lastUserScrollIntentAt = Date.now();
      };
      for (const type of SCROLL_INTENT_EVENTS) {
        document.addEventListener(type, onIntent, { capture: true, passive: true });
        this.listeners.add(() => document.removeEventListener(type, onIntent, { capture: true }));
      }
    }
    // 14: the layout follows the system colour scheme for every window.
    // 15
    this.registerMenu();
    // 17
    if (!(this.sidebar.width >= 100)) this.sidebar.width = 280;
    // 18
    this.scroll.scrollToBottom();
  }

  // The stores hub: the LLM, MCP and platform-AI stores hook in here.
  // Settles once the LLM settings are in (with the current provider's key),
  // so that automatic detection has its configuration at once.
  protected initStoresHub(): Promise<void> {
    this.autoDetect.setLlmConfigSource(llmSettings.autoDetectSource());
    this.mcp.initialize().catch((error) => log.error(`[Page] Failed to read the MCP server's state: ${errorText(error)}`));
    return llmSettings.load().catch((error) => log.error(`[Page] Failed to load LLM settings: ${errorText(error)}`));
  }

  // ---- settings dialog ---------------------------------------------------------

  // Resolves with the settings record's write (the dialog's save indicator).
  saveSettings(fontSize: number, fontFamily: string, saveWindowSize: boolean): Promise<void> {
    this.view.fontSize = Math.round(fontSize);
    this.view.fontFamily = fontFamily;
    return this.settingsController.saveSettings(fontSize, fontFamily, saveWindowSize);
  }

  profile(): Record<string, unknown> {
    const state = this.manager.activeState;
    return profileSnapshot(
      { ...this.view, sidebarExpanded: this.sidebar.expanded, sidebarWidth: this.sidebar.width },
      state ? state.viewSnapshot() : null
    );
  }

  async exportProfile(path: string): Promise<void> {
    await this.settingsController.exportProfile(path, this.profile());
  }

  async importProfile(path: string): Promise<void> {
    const profile = await this.settingsController.importProfile(path);
    if (profile) this.applyProfile(profile);
  }

  // A checked profile onto the page: fonts, the shown tab's fields and
  // history, the sidebar; then the settings record and the tab's record.
  applyProfile(p: Profile): void {
    try {
      if (p.fontSize !== undefined) {
        this.view.fontSize = p.fontSize;
        uiState.fontSize = p.fontSize;
        applyFontSize(p.fontSize);
      }
      if (p.fontFamily !== undefined) {
        this.view.fontFamily = p.fontFamily;
        uiState.fontFamily = p.fontFamily;
        applyFontFamily(p.fontFamily);
      }
      const state = this.manager.activeState;
      if (state) {
        if (p.visibleFields) state.visibleFields = new Set(p.visibleFields);
        if (p.fieldOrder) state.fieldOrder = [...p.fieldOrder];
        if (p.fieldColors) state.fieldColors = new Map(p.fieldColors);
        if (p.knownFields) state.knownFields = new Set(p.knownFields);
        if (p.favoriteFields) state.favoriteFields = new Set(p.favoriteFields);
        if (p.hiddenFields) state.hiddenFields = new Set(p.hiddenFields);
        if (p.fieldAliases) state.fieldAliases = { ...(p.fieldAliases as unknown as Record<string, string>) };
        if (p.queryHistory) state.queryHistory = [...p.queryHistory];
        this.manager.persistFilterState(state.tabId);
      }
      if (p.sidebarExpanded !== undefined) this.sidebar.expanded = p.sidebarExpanded;
      if (p.sidebarWidth !== undefined) this.sidebar.width = p.sidebarWidth;
      uiState.saveToPersistence();
      this.saveUiSnapshot();
    } catch (error) {
      log.error(`Failed to load profile: ${errorText(error)}`);
    }
  }

  private registerEvents(): void {
    const l = this.listeners;
    // "tab-window-updated" arrives as text through the manager's raw listener.
    l.addAsync(
      listen<{ pipeline?: { id?: string; name?: string; steps?: unknown[]; multilineRule?: unknown } }>('pipeline-updated', (e) =>
        void this.onPipelineUpdated(e.payload)
      )
    );
    l.addAsync(
      listen<{ processor?: { id?: string } }>('processor-updated', (e) => void this.onProcessorUpdated(e.payload))
    );
    l.addAsync(
      listen<{ tabId: string; status: unknown }>('auto-detect-status-changed', (e) => this.autoDetect.statusChanged(e.payload))
    );
    l.addAsync(
      listen<{ tabId: string; sampleCount?: number }>('auto-detect-ready', (e) => {
        const { tabId, sampleCount } = e.payload ?? ({} as { tabId: string });
        log.info(`[AutoDetect] Ready to trigger for tab ${tabId} with ${sampleCount} samples`);
        this.autoDetect.triggerAutomatic(tabId).catch((error) => log.error(`[AutoDetect] Auto-trigger failed: ${errorText(error)}`));
      })
    );
    l.addAsync(
      listen<{ tabId: string; result: unknown }>('auto-detect-completed', (e) => {
        const result = this.autoDetect.completed(e.payload);
        void this.onDetectionOutcome(e.payload?.tabId, result);
      })
    );
    l.addAsync(listen<{ tabId?: string }>(PAUSE_OVERFLOW_EVENT, (e) => this.onPauseOverflow(e.payload?.tabId)));
    l.addAsync(listen<PipeFailedPayload>(PIPE_FAILED_EVENT, (e) => this.onPipeFailed(e.payload)));
    this.registerAggregation();
    l.addAsync(
      listen('request-active-tab', () => {
        const id = this.tabs.activeTabId;
        if (id) emit('active-tab-changed', { tabId: id }).catch(() => undefined);
      })
    );
  }

  // Writing a tab's lines to its piping file started failing: said once, and
  // kept as the tab's piping state until writes get through again.
  onPipeFailed(payload: PipeFailedPayload | null | undefined): void {
    const failure = pipeStates.apply(payload);
    if (failure === null || typeof payload?.tabId !== 'string') return;
    const name = this.tabs.tabs.find((t) => t.id === payload.tabId)?.name;
    this.toast.error(`Log piping${name ? ` of "${name}"` : ''} failed: ${failure}`);
  }

  // A tab's store stopped sparing what the user read: too much arrived while
  // the tab was scrolled up. Its view follows the newest entries again, and
  // the store is told the guard is over (a guard the page sent meanwhile
  // would pause it again).
  onPauseOverflow(tabId: string | undefined): void {
    if (!tabId || !this.manager.hasState(tabId)) return;
    const state = this.manager.getState(tabId)!;
    state.isPaused = false;
    if (tabId === this.tabs.activeTabId) this.scroll.resetGuard(tabId);
    state.autoScroll = true;
    state.focusedLogIndex = -1;
    state.savedScrollTop = 0;
    if (tabId === this.tabs.activeTabId) this.toast.warning(PAUSE_OVERFLOW_TOAST);
  }

  // The shown tab's first aggregation, then every "fields-aggregated": the
  // query bar's completions and the sidebar read what arrives. The
  // app-level store's aggregation (no tab id) is not a tab's.
  private registerAggregation(): void {
    const active = this.tabs.activeTabId;
    if (active) {
      invoke<AggregationAnswer>('aggregate_fields', { tabId: active, messageField: 'message', query: null })
        .then((fields) => this.manager.getState(active)?.updateFieldAggregation(fields ?? {}))
        .catch((error) => log.error(`[Aggregation] Failed to fetch initial aggregation: ${errorText(error)}`));
    }
    this.listeners.addAsync(
      listen<{ tabId?: string | null; fields?: AggregationAnswer }>('fields-aggregated', (e) => this.onFieldsAggregated(e.payload))
    );
  }

  onFieldsAggregated(payload: { tabId?: string | null; fields?: AggregationAnswer } | null): void {
    const tabId = payload?.tabId;
    if (typeof tabId !== 'string' || !tabId) return;
    if (!this.manager.hasState(tabId)) return;
    this.manager.getState(tabId)?.updateFieldAggregation(payload?.fields ?? {});
  }

  // ---- context menus ------------------------------------------------------------

  closeMenu(): void {
    this.menu = null;
  }

  openEntryMenu(x: number, y: number, item: LogItem): void {
    const id = typeof item.id === 'string' ? item.id : '';
    this.menu = {
      kind: 'entry',
      x,
      y,
      items: entryMenuItems({
        parserDetail: () => this.parseInfo?.(item),
        markerAbove: () => void this.markers.addMarkerAbove(id),
        markerBelow: () => void this.markers.addMarkerBelow(id)
      })
    };
  }

  openValueMenu(request: ValueMenuRequest): void {
    this.menu = {
      kind: 'value',
      x: request.x,
      y: request.y,
      items: valueMenuItems(request, {
        copy: (value) => void copyText(valueCopyText(value), 'Value copied to clipboard', this.toast),
        filter: (field, value) => this.filterByValue(field, value, 'include'),
        exclude: (field, value) => this.filterByValue(field, value, 'exclude'),
        displayInHeader: (path) => this.displayInHeader(path)
      })
    };
  }

  // A header field: its full value is read from the entry (the header shows
  // a shortened preview).
  openFieldMenu(x: number, y: number, field: string, preview: string, item?: LogItem): void {
    if (this.menu?.kind === 'field' && this.menu.field === field) {
      this.closeMenu();
      return;
    }
    const value = item ? this.fieldValue(item, field) : preview;
    const text = value === undefined ? preview : value;
    this.menu = {
      kind: 'field',
      x,
      y,
      field,
      items: fieldMenuItems(field, {
        copy: () => void copyText(valueCopyText(text), 'Value copied to clipboard', this.toast),
        filter: () => this.filterByValue(field, text, 'include'),
        exclude: () => this.filterByValue(field, text, 'exclude'),
        removeFromDisplay: () => this.removeFromDisplay(field)
      })
    };
  }

  private fieldValue(item: LogItem, field: string): unknown {
    const structured = (item.Structured as { fields?: unknown } | undefined)?.fields;
    const json = (item.Json as { value?: unknown } | undefined)?.value;
    const fields = structured ?? json;
    if (!fields || typeof fields !== 'object') return undefined;
    return valueAtPath(fields, field);
  }

  // "Filter by this value" and "Exclude this value": a filter already set
  // is removed again.
  filterByValue(field: string, value: unknown, mode: 'include' | 'exclude'): void {
    const text = filterText(value);
    if (text === null) {
      this.toast.warning(refusalText(field));
      return;
    }
    const state = this.manager.activeState;
    if (!state) return;
    const wasSet = (mode === 'include' ? state.fieldFilters : state.fieldExcludeFilters).get(field)?.has(text) ?? false;
    const changed = mode === 'include' ? this.filters.handleFieldClick(field, text) : this.filters.handleFieldExclude(field, text);
    if (changed && !wasSet) this.toast.info(mode === 'include' ? `Filtering by ${field}: ${text}` : `Excluding ${field}: ${text}`);
  }

  displayInHeader(path: string): void {
    const state = this.manager.activeState;
    if (!state) return;
    state.visibleFields = new Set([...state.visibleFields, path]);
    if (!state.fieldOrder.includes(path)) state.fieldOrder = [...state.fieldOrder, path];
    this.saveUiSnapshot();
    this.viewChanged(state.tabId);
    this.toast.success(`Added "${path}" to header display`);
  }

  removeFromDisplay(field: string): void {
    const state = this.manager.activeState;
    if (!state) return;
    const visible = new Set(state.visibleFields);
    visible.delete(field);
    state.visibleFields = visible;
    state.fieldOrder = state.fieldOrder.filter((f) => f !== field);
    this.saveUiSnapshot();
    this.viewChanged(state.tabId);
    this.toast.success(`Removed "${field}" from header display`);
  }

  // ---- fields of the shown tab ------------------------------------------------

  toggleFavorite(field: string): void {
    const state = this.manager.activeState;
    if (!state) return;
    const next = new Set(state.favoriteFields);
    if (next.has(field)) next.delete(field);
    else next.add(field);
    state.favoriteFields = next;
    this.saveUiSnapshot();
  }

  // Hides or shows a field: the back end leaves hidden fields out of the
  // window it pushes, so the query is sent again at once.
  async setFieldHidden(field: string, hidden: boolean): Promise<void> {
    const state = this.manager.activeState;
    if (!state || state.hiddenFields.has(field) === hidden) return;
    const next = new Set(state.hiddenFields);
    if (hidden) next.add(field);
    else next.delete(field);
    state.hiddenFields = next;
    this.saveUiSnapshot();
    try {
      await invoke('set_hidden_fields', { tabId: state.tabId, fields: [...next] });
    } catch (error) {
      log.error(`Failed to update hidden fields in backend: ${errorText(error)}`);
      return;
    }
    this.querySend.cancel(state.tabId);
    await this.sendQuery(state.tabId);
  }

  // The query text changed other than through the filter buttons: the
  // filters are read back from it, so the text stays their one source.
  filtersFromText(tabId: string): void {
    if (this.filters.rewriting) return;
    const state = this.manager.getState(tabId);
    if (!state) return;
    const { include, exclude } = parseFilters(state.searchTerm);
    state.fieldFilters = include;
    state.fieldExcludeFilters = exclude;
  }

  async onPipelineUpdated(payload: { tabId?: unknown; pipeline?: { id?: string; name?: string; steps?: unknown[]; multilineRule?: unknown } } | null): Promise<void> {
    const p = payload?.pipeline;
    // A tab's own pipeline changed (the tab pipeline editor has already sent
    // it to that tab): only that tab's record follows, and it is parsed again.
    if (typeof payload?.tabId === 'string') {
      if (p && typeof p === 'object' && Array.isArray(p.steps)) await this.onTabPipelineEdited(payload.tabId, p);
      return;
    }
    if (!p || typeof p.id !== 'string' || !p.id) return;
    log.info(`[Pipeline] Updated: ${p.name}, reparsing affected tabs...`);
    const pipeline: LogPipeline = {
      id: p.id,
      name: String(p.name ?? ''),
      steps: (Array.isArray(p.steps) ? p.steps : []) as LogPipeline['steps'],
      multilineRule: p.multilineRule ?? null
    };
    for (const t of this.tabs.tabs) if (t.pipelineId === p.id) this.manager.getState(t.id)?.markReparsed();
    try {
      await this.tabs.updatePipelineAndReparse(p.id, pipeline);
    } catch (error) {
      log.error(`[Pipeline] Failed to re-apply: ${errorText(error)}`);
    }
  }

  async onTabPipelineEdited(tabId: string, p: { id?: string; name?: string; steps?: unknown[]; multilineRule?: unknown }): Promise<void> {
    const record = this.tabs.getTab(tabId);
    if (!record) return;
    const pipeline: LogPipeline = {
      id: typeof p.id === 'string' && p.id ? p.id : (record.pipeline?.id ?? crypto.randomUUID()),
      name: String(p.name ?? ''),
      steps: p.steps as LogPipeline['steps'],
      multilineRule: p.multilineRule ?? null
    };
    this.tabs.updateTab(tabId, { pipeline });
    this.manager.getState(tabId)?.markReparsed();
    await this.reparser.request(tabId);
  }

  // A library processor changed: the tabs whose pipelines use it parse with
  // the new version (and the window's processor list follows).
  async onProcessorUpdated(payload: { processor?: { id?: string } } | null): Promise<void> {
    const id = payload?.processor?.id;
    if (typeof id !== 'string' || !id) return;
    void processorsStore.refresh();
    for (const t of this.tabs.tabs) if (t.pipeline?.steps?.some((s) => s.processorId === id)) this.manager.getState(t.id)?.markReparsed();
    await this.tabs.reapplyProcessor(id);
  }

  async onDetectionOutcome(tabId: string | undefined, result: AutoDetectResult): Promise<void> {
    if (result.success && result.pipelineId && tabId) {
      await pipelinesStore.refresh();
      const found = pipelinesStore.getPipeline(result.pipelineId);
      if (found) {
        this.tabs.updateTab(tabId, {
          pipelineId: found.id,
          pipeline: {
            id: found.id,
            name: found.name,
            steps: found.steps,
            multilineRule: (found.multilineRule as unknown) ?? null
          }
        });
        this.manager.getState(tabId)?.markReparsed();
        log.info(`[AutoDetect] Synced pipeline '${found.name}' to tab ${tabId}`);
      }
    }
    const t = detectionToast(result);
    this.toast[t.type](t.message);
  }

  private registerMenu(): void {
    const on = (name: string, fn: (payload: unknown) => void) => this.listeners.addAsync(listen(name, (e) => fn(e.payload)));
    on('menu-settings', () => this.openSettings());
    on('menu-clear-logs', () => void this.manager.clearActiveTab(this.toast));
    on('menu-toggle-autoscroll', () => this.scroll.toggleAutoScroll());
    on('menu-toggle-view-mode', () => this.toggleViewMode());
    on('menu-new-tab', () => this.openNewTab());
    on('menu-close-tab', () => {
      const id = this.tabs.activeTabId;
      if (id && this.tabs.map.size > 1) this.openCloseTab(id);
    });
    on('menu-tab-settings', () => {
      const id = this.tabs.activeTabId;
      if (id) this.openTabSettings(id);
    });
    on('menu-next-tab', () => this.stepTab(1));
    on('menu-prev-tab', () => this.stepTab(-1));
    on('menu-switch-tab', (payload) => {
      const n = Number(payload);
      const ids = [...this.tabs.map.keys()];
      if (Number.isInteger(n) && n >= 1 && n <= ids.length) this.tabs.switchTab(ids[n - 1]);
    });
  }

  stepTab(delta: number): void {
    const ids = [...this.tabs.map.keys()];
    if (ids.length < 2) return;
    const at = ids.indexOf(this.tabs.activeTabId ?? '');
    this.tabs.switchTab(ids[(at + delta + ids.length) % ids.length]);
  }

  // ---- reactions ------------------------------------------------------------

  private onTabsChanged(): void {
    if (this.tabsReady && this.tabs.map.size === 0 && !this.modals.newTab.open) this.openNewTab();
    const active = this.tabs.activeTabId;
    if (active !== this.lastActiveTabId) {
      const previous = this.lastActiveTabId;
      this.lastActiveTabId = active;
      if (previous) {
        this.querySend.flush(previous);
        this.persist.flush(previous);
      }
      if (active) this.filtersFromText(active);
      // Restored tabs are shown before the back end has them: their query
      // goes once every tab exists (below, when the tabs are ready).
      if (this.tabsReady) this.sendShownQuery();
      // The guard starts over for the shown tab (a restored one's once the
      // back end has it), and its position comes back.
      this.scroll.tabSwitched(active, this.tabsReady);
    }
    keepViewMemories(this.tabs.map.keys());
  }

  private sendShownQuery(): void {
    const active = this.tabs.activeTabId;
    if (!active || !this.manager.hasState(active)) return;
    this.manager.flushTab(active);
    // A tab whose initial load has not begun (a new tab) sends its query
    // with it; a query text is sent here too, to be checked.
    const state = this.manager.getState(active);
    if (state?.initialQueryDue && !state.searchTerm.trim() && state.includeFilters().length === 0) return;
    void this.sendQuery(active);
  }

  // The shown tab's query changed: sent 200 ms after the last change, and
  // the tab's record written 1 s after it, both for that tab.
  queryChanged(tabId: string): void {
    this.querySend.schedule(tabId, () => void this.sendQuery(tabId));
    this.viewChanged(tabId);
  }

  // The shown tab's list/table switch; kept with the tab like its other view
  // settings.
  toggleViewMode(): void {
    const state = this.manager.activeState;
    if (!state) return;
    state.toggleViewMode();
    this.viewChanged(state.tabId);
  }

  setViewMode(mode: 'list' | 'table'): void {
    const state = this.manager.activeState;
    if (!state || state.viewMode === mode) return;
    state.setViewMode(mode);
    this.viewChanged(state.tabId);
  }

  // The query bar's submit: the shown tab's query becomes the text as typed
  // and the trimmed text goes first in its history. It is sent at once (a
  // filter change waits for the pause above; Enter is the user's own "now"),
  // before the page's settings are written, so the query is the first
  // request on its way.
  submitQuery(text: string): void {
    const state = this.manager.activeState;
    if (!state) return;
    state.searchTerm = text;
    this.filtersFromText(state.tabId);
    state.queryHistory = addToHistory(state.queryHistory, text, state.historySize);
    this.querySend.cancel(state.tabId);
    const sent = this.sendQuery(state.tabId);
    const save = () => this.saveUiSnapshot();
    void sent.then(save, save);
    this.viewChanged(state.tabId);
  }

  // A view setting of a tab changed: 1 s after the last change the page's UI
  // snapshot is saved and the tab's record written.
  viewChanged(tabId: string): void {
    this.persist.schedule(tabId, () => {
      this.saveUiSnapshot();
      this.manager.persistFilterState(tabId);
    });
  }

  // Every UI snapshot key: the page's fonts and sidebar, and the shown tab's
  // fields, history, query text and include filters.
  uiSnapshot(): Record<string, unknown> {
    const snapshot: Record<string, unknown> = {
      ...this.view,
      sidebarExpanded: this.sidebar.expanded,
      sidebarWidth: this.sidebar.width
    };
    const state = this.manager.activeState;
    if (state) {
      Object.assign(snapshot, state.viewSnapshot(), {
        searchTerm: state.searchTerm,
        fieldFilters: state.includeFilters().map(({ field, values }) => [field, values])
      });
    }
    return snapshot;
  }

  // Writes the UI snapshot into the settings record at once (the record's
  // other keys are kept by the merge).
  saveUiSnapshot(): void {
    if (!this.settingsLoaded || this.torn) return;
    settingsService.savePatch(this.uiSnapshot());
  }

  // Sends go one after another: a query submitted while one is on its way
  // follows it (so the back end ends with the newest), and the text it
  // sends is the one current when its turn comes. So a send asked for while
  // one for the same tab waits its turn is that one, and one asked for while
  // the same text and filters are on their way (Enter pressed again) is the
  // send on its way: the back end is asked once.
  sendQuery(tabId: string): Promise<void> {
    const waiting = this.queryWaiting.get(tabId);
    if (waiting) return waiting;
    const going = this.queryGoing;
    if (going && going.tabId === tabId && going.key === this.queryKey(tabId)) return going.run;
    const seq = ++this.querySeq;
    this.filtering = true;
    // With nothing on its way the request goes out in this task.
    const queued = this.queryBusy > 0;
    const run = queued ? this.queryLane.then(() => this.sendNow(tabId, seq)) : this.sendNow(tabId, seq);
    if (queued) this.queryWaiting.set(tabId, run);
    this.queryBusy++;
    const done = () => {
      this.queryBusy--;
    };
    this.queryLane = run.then(done, done);
    return run;
  }

  private queryLane: Promise<void> = Promise.resolve();
  // Sends asked for and not yet answered; the ones waiting their turn, per
  // tab; the one on its way, with what it sent.
  private queryBusy = 0;
  private readonly queryWaiting = new Map<string, Promise<void>>();
  private queryGoing: { tabId: string; key: string; run: Promise<void> } | null = null;

  private queryKey(tabId: string): string {
    const state = this.manager.getState(tabId);
    return state ? JSON.stringify([state.searchTerm, state.includeFilters()]) : '';
  }

  private async sendNow(tabId: string, seq: number): Promise<void> {
    this.queryWaiting.delete(tabId);
    const state = this.manager.getState(tabId);
    let finished = () => {};
    let going: { tabId: string; key: string; run: Promise<void> } | null = null;
    try {
      if (!state) return;
      const query = state.searchTerm;
      const fieldFilters = state.includeFilters();
      going = { tabId, key: JSON.stringify([query, fieldFilters]), run: new Promise<void>((resolve) => (finished = resolve)) };
      this.queryGoing = going;
      await invoke('set_tab_query', { tabId, query, fieldFilters });
      // A text the query language does not accept still filters (as a
      // keyword search); its parser's error is shown under the box, as is
      // the warning that a regular expression stopped at its limit on some
      // of the tab's values.
      const problem = query.trim()
        ? await invoke<string | null>('check_query', { query, tabId }).catch((error) => {
            log.warn(`[Page] Failed to check the query: ${errorText(error)}`);
            return null;
          })
        : null;
      if (typeof problem === 'string' && problem) this.queryErrors = { ...this.queryErrors, [tabId]: problem };
      else if (tabId in this.queryErrors) {
        const { [tabId]: _, ...rest } = this.queryErrors;
        this.queryErrors = rest;
      }
    } catch (error) {
      const text = errorText(error);
      log.error(`[Page] Failed to sync query with backend: ${text}`);
      this.queryErrors = { ...this.queryErrors, [tabId]: text };
    } finally {
      if (seq === this.querySeq) this.filtering = false;
      if (going && this.queryGoing === going) this.queryGoing = null;
      finished();
    }
  }

  teardown(): void {
    this.sidebar.flush();
    this.torn = true;
    this.sources.stopPolling();
    this.querySend.flush();
    this.persist.flush();
    this.scroll.dispose();
    this.keys.detachAll();
    this.listeners.cleanup();
  }
}

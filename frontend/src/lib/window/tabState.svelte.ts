// What the main window keeps of each open tab: the window of entries the
// back end last pushed, its pins and markers, the query and filters, the
// fields seen so far and the per-tab view settings. The back end owns the
// entries; this state is filled once by an initial fetch and then by every
// "tab-window-updated" push, which carries the whole filtered window.
//
// On a stream that carries ranges (the program's own) the state holds only
// a range of the window around what the page shows (`ranged`): `logs` then
// still stands for the whole window, its entries outside the range reading
// as placeholders, and the views ask for other ranges as they scroll
// (`showRows`). Everything that looks an entry up does so by id
// (`indexOfId`, `entryById`, `fetchEntries`, `revealEntry`).

import { ValueCounts } from './valueCounts';
import * as log from '$lib/log';
import { errorText, invoke, spaceAcks, windowsAsRanges, type WindowRange } from '$lib/shell';
import { shiftShape } from '$lib/viewer/layout';
import { notedShift } from '$lib/windowShape';
import { entrySeq, RangedWindow } from './rangedWindow';
import { isMarkerItem, type LogItem, type MarkerItem, type TabMarker, type WindowItem } from './items';

export { isMarkerItem, type LogItem, type MarkerItem, type TabMarker, type WindowItem };

export interface LogWindow {
  logs: LogItem[];
  has_more_before?: boolean;
  has_more_after?: boolean;
  total?: number;
  [key: string]: unknown;
}

export interface TabWindowUpdate {
  tabId: string;
  window: LogWindow;
  pinnedIds: string[];
  markers: TabMarker[];
  unfilteredTotal: number;
  // A ranged stream's push: the range the page holds (`window.logs` is empty).
  range?: WindowRange;
}

// An entry read by id, and its position in the window (null: not in it).
export interface EntryById {
  id: string;
  position: number | null;
  entry: LogItem | null;
}

// Entries a ranged page holds on each side of what it shows, and how close
// to the edge of the range the view may come before the next one is asked.
export const RANGE_SIDE = 2000;
export const RANGE_MARGIN = 600;
// A window of up to this many entries is held whole, as the page held
// every window before it held ranges: any scroll or jump in it is answered
// at once.
export const HOLD_WHOLE_UP_TO = 10_000;
// A view that jumps away from what is held (the thumb dragged, a far
// reveal) first asks for this many entries on each side, which arrive
// sooner, and then for the full range around them.
export const JUMP_SIDE = 120;
// After a jump, the rest of the range around the view (the margin for the
// next scrolls) is asked for once the view has not jumped again for this
// long: a thumb dragged across the list asks only for the rows it shows on
// its way, and the larger range once it rests.
export const MARGIN_SETTLE_MS = 120;
// A tab not shown that follows its newest entries holds only this many of
// them (the first screen when it is shown again; the rest of the range is
// asked for then): a burst into a tab in the background costs the page its
// counts and a few rows, not every line that arrived.
export const HIDDEN_TAIL = 200;
// How often a paused view takes its tab's ranges, at most.
export const PAUSED_RANGE_MS = 500;
// A tab asks for its first field aggregation once its window is quiet: a
// push came since its query went out (the range asked with it brings one)
// and none for this long after it, or this long after its query at most.
// Counting the fields of a store that is still being filled (a file
// loading into a new tab) holds up the filling, and its answer would be
// out of date at once.
export const AGGREGATE_QUIET_MS = 100;
export const AGGREGATE_WAIT_MS = 1000;

export type AggregationAnswer = Record<string, { value: string; count: number }[]>;

export const DEFAULT_COLUMN_WIDTHS: [string, number][] = [
  ['$severity', 32],
  ['$timestamp', 140],
  ['$_source', 100],
  ['$summary', 500]
];

const MAX_FIELD_DEPTH = 3;

function markerItem(m: TabMarker): MarkerItem {
  return {
    id: m.id,
    Marker: {
      label: m.label,
      createdAt: m.createdAt,
      color: m.color ?? null,
      insertedAfterLogId: m.insertedAfterLogId ?? null
    }
  };
}

// The id of a window's newest entry: the one the window names, else the
// last of the entries given (those at the window's end).
function newestOf(window: LogWindow | null | undefined, tail: readonly unknown[]): string | null {
  const named = window?.last_id;
  if (typeof named === 'string') return named;
  for (let i = tail.length - 1; i >= 0; i--) {
    const item = tail[i];
    if (isMarkerItem(item)) continue;
    const id = (item as LogItem | null)?.id;
    return typeof id === 'string' ? id : null;
  }
  return null;
}

function sameOrder(a: Iterable<string>, b: Iterable<string>): boolean {
  const x = [...a];
  const y = [...b];
  return x.length === y.length && x.every((id, i) => id === y[i]);
}

function sameMarker(a: MarkerItem, b: MarkerItem): boolean {
  const x = a.Marker;
  const y = b.Marker;
  return a.id === b.id && x.label === y.label && x.createdAt === y.createdAt && x.color === y.color && x.insertedAfterLogId === y.insertedAfterLogId;
}

// Field paths of one value: object keys joined with ".", "[*]" for arrays of
// objects, at most three segments deep.
export function collectFieldPaths(value: unknown, into: Set<string>, prefix = '', depth = 0): void {
  if (!value || typeof value !== 'object' || Array.isArray(value) || depth >= MAX_FIELD_DEPTH) return;
  for (const [key, child] of Object.entries(value as Record<string, unknown>)) {
    const path = prefix ? `${prefix}.${key}` : key;
    into.add(path);
    if (Array.isArray(child)) {
      const first = child[0];
      if (first && typeof first === 'object' && !Array.isArray(first)) {
        collectFieldPaths(first, into, `${path}[*]`, depth + 1);
      }
    } else if (child && typeof child === 'object') {
      collectFieldPaths(child, into, path, depth + 1);
    }
  }
}

// Field paths of many values into one set. The entries of a tab mostly
// share one flat shape (a processor's fields, the same keys of every JSON
// line): a flat object with the keys of the last flat object seen, in the
// same order, adds no path, so it costs a look at its keys instead of a
// walk. A burst brings thousands of new entries per push.
export class FieldPathCollector {
  private lastFlat: string[] | null = null;

  constructor(private readonly into: Set<string>) {}

  add(value: unknown): void {
    if (!value || typeof value !== 'object' || Array.isArray(value)) return;
    const record = value as Record<string, unknown>;
    const keys = Object.keys(record);
    let flat = true;
    for (let i = 0; flat && i < keys.length; i++) {
      const child = record[keys[i]];
      if (child !== null && typeof child === 'object') flat = false;
    }
    const last = this.lastFlat;
    if (flat && last !== null && last.length === keys.length && keys.every((k, i) => k === last[i])) return;
    collectFieldPaths(value, this.into);
    this.lastFlat = flat ? keys : null;
  }
}

function entryFields(item: LogItem): unknown {
  const json = item.Json as { value?: unknown } | undefined;
  if (json && typeof json === 'object') return json.value;
  const structured = item.Structured as { fields?: unknown } | undefined;
  if (structured && typeof structured === 'object') return structured.fields;
  return undefined;
}

export interface TabStateInit {
  tabId: string;
  maxLogLimit?: number;
  searchTerm?: string;
  fieldFilters?: [string, string[]][];
  queryHistory?: string[];
  fieldAliases?: Record<string, string>;
  visibleFields?: string[];
  fieldOrder?: string[];
  fieldColors?: [string, string][];
  viewMode?: 'list' | 'table';
  columnWidths?: [string, number][];
  // Whether the window comes as ranges (default: as the stream carries
  // it), and how many entries a range holds on each side of the view.
  ranged?: boolean;
  rangeSide?: number;
  rangeMargin?: number;
  holdWholeUpTo?: number;
  jumpSide?: number;
}

export class TabState {
  readonly tabId: string;
  // The window, replaced whole per push: never deep proxies.
  logs = $state.raw<WindowItem[]>([]);
  pinnedLogs = $state.raw<Set<string>>(new Set());
  expandedLogs = $state.raw<Set<string>>(new Set());
  logIdCounter = 0;
  hasMoreBefore = $state(false);
  hasMoreAfter = $state(false);
  totalLogCount = $state(0);
  unfilteredTotalCount = $state(0);
  isLoadingInitial = $state(false);
  pageSize = 200;
  markers = $state.raw<Set<string>>(new Set());
  markerEntries = $state.raw<Map<string, MarkerItem>>(new Map());
  searchTerm = $state('');
  queryHistory = $state.raw<string[]>([]);
  historySize = 50;
  fieldFilters = $state.raw<Map<string, Set<string>>>(new Map());
  fieldExcludeFilters = $state.raw<Map<string, Set<string>>>(new Map());
  visibleFields = $state.raw<Set<string>>(new Set(['$_source']));
  fieldOrder = $state.raw<string[]>([]);
  fieldColors = $state.raw<Map<string, string>>(new Map());
  fieldAliases = $state.raw<Record<string, string>>({});
  knownFields = $state.raw<Set<string>>(new Set());
  favoriteFields = $state.raw<Set<string>>(new Set());
  hiddenFields = $state.raw<Set<string>>(new Set());
  fieldAggregation = $state.raw<Map<string, Map<string, number>>>(new Map());
  viewMode = $state<'list' | 'table'>('list');
  columnWidths = $state.raw<Map<string, number>>(new Map(DEFAULT_COLUMN_WIDTHS));
  autoScroll = $state(true);
  isUserScrolling = $state(false);
  // Whether the view left the tail (the back end holds the tab's entries
  // meanwhile); it also sets how often the tab's ranges are taken.
  private paused = $state(false);
  get isPaused(): boolean {
    return this.paused;
  }
  set isPaused(value: boolean) {
    this.paused = value;
    this.spaceRanges();
  }
  focusedLogIndex = $state(-1);
  lastUserScrollIntentAt = 0;
  isProgrammaticScroll = false;
  savedScrollTop = 0;
  // The entry at the top of the shown view and how many pixels of it are
  // above the view, kept as the view scrolls: a view made anew (the list
  // switched to the table) opens at the same entry.
  readingAt: { id: string; offset: number } | null = null;
  scrollTimeout: ReturnType<typeof setTimeout> | null = null;
  maxLogLimit = $state(10_000);
  // The range held of the window, on a stream that carries ranges.
  ranged = $state.raw<RangedWindow | null>(null);
  // Entries in the window (what `logs` stands for, without the markers).
  windowSize = $state(0);
  // The id of the window's newest entry as the last push named it, held
  // or not (the status bar's rate reads its insertion number).
  newestId: string | null = null;
  // Range requests: the last one sent, the last one a push answered, and
  // the window positions the last one sent asked to hold.
  private rangeAsked = 0;
  private rangeAnswered = 0;
  private rangeTarget: { from: number; to: number } | null = null;
  private lastAsk: Record<string, unknown> | null = null;
  private rangeWaiters: { id: number; resolve: () => void }[] = [];
  // Until when a view just jumped to (its own rows held) waits for the
  // rest of its range, the timer that looks again then, and the rows the
  // view last showed, in the list they were shown in.
  private settleUntil = 0;
  private marginTimer: ReturnType<typeof setTimeout> | null = null;
  private lastShown: { start: number; end: number; model: RangedWindow } | null = null;
  private readonly rangedMode: boolean | undefined;
  readonly rangeSide: number = RANGE_SIDE;
  readonly rangeMargin: number = RANGE_MARGIN;
  readonly holdWholeUpTo: number = HOLD_WHOLE_UP_TO;
  readonly jumpSide: number = JUMP_SIDE;
  // Whether the tab is the one shown (the manager says so when that changes).
  private shown = true;
  // A following tab sent to the background cuts its range to its newest
  // rows with its next push: until then the range it holds costs nothing,
  // and a tab shown again before any push still holds its full range.
  private hiddenCutDue = false;
  // The initial load's tail request has not gone out yet: the pushes that
  // come meanwhile ask for no range of their own (it follows at once).
  private initialAskDue = false;
  // When the last push arrived, and the timer that waits for a quiet window.
  private lastPushAt = -Infinity;
  private quietTimer: ReturnType<typeof setTimeout> | null = null;
  // When a field aggregation was last applied (ms since the epoch).
  private aggregationAppliedAt = -1;
  // Expanded entries as last held, kept while they are expanded, and the
  // ids the back end was last asked to track.
  private expandedItems = new Map<string, LogItem>();
  private trackedSent = '';

  // Pushes received for this tab (parsed or not): an initial load that sees
  // this move while it runs leaves the window to the push.
  pushesReceived = 0;
  // The last window array received, and whether it held no markers.
  private lastReceived: LogItem[] | null = null;
  private receivedClean = true;
  // The entry count of `logs`, for the array it was counted for.
  private counted: { logs: WindowItem[]; entries: number } | null = null;
  // Entry ids whose fields were collected already.
  private discovered = new Set<string>();
  // A window whose entries all had their fields collected, though the ids of
  // its newest ones may not be in `discovered` yet: they are added there when
  // an id is next looked up (see collectAppended).
  private discoveredWindow: readonly LogItem[] | null = null;
  private fullDiscovery = true;

  constructor(init: TabStateInit) {
    this.tabId = init.tabId;
    if (typeof init.maxLogLimit === 'number') this.maxLogLimit = init.maxLogLimit;
    if (typeof init.searchTerm === 'string') this.searchTerm = init.searchTerm;
    if (Array.isArray(init.fieldFilters)) {
      this.fieldFilters = new Map(init.fieldFilters.map(([f, v]) => [f, new Set(v)]));
    }
    if (Array.isArray(init.queryHistory)) this.queryHistory = [...init.queryHistory];
    if (init.fieldAliases && typeof init.fieldAliases === 'object') this.fieldAliases = { ...init.fieldAliases };
    if (Array.isArray(init.visibleFields)) this.visibleFields = new Set(init.visibleFields);
    if (Array.isArray(init.fieldOrder)) this.fieldOrder = [...init.fieldOrder];
    if (Array.isArray(init.fieldColors)) this.fieldColors = new Map(init.fieldColors);
    if (init.viewMode === 'list' || init.viewMode === 'table') this.viewMode = init.viewMode;
    if (Array.isArray(init.columnWidths)) this.columnWidths = new Map(init.columnWidths);
    this.rangedMode = init.ranged;
    if (typeof init.rangeSide === 'number' && init.rangeSide > 0) this.rangeSide = init.rangeSide;
    if (typeof init.rangeMargin === 'number' && init.rangeMargin >= 0) this.rangeMargin = init.rangeMargin;
    if (typeof init.holdWholeUpTo === 'number' && init.holdWholeUpTo >= 0) this.holdWholeUpTo = init.holdWholeUpTo;
    if (typeof init.jumpSide === 'number' && init.jumpSide > 0) this.jumpSide = init.jumpSide;
  }

  // The include filters in the back end's form; fields with no values skipped.
  includeFilters(): { field: string; values: string[] }[] {
    const out: { field: string; values: string[] }[] = [];
    for (const [field, values] of this.fieldFilters) if (values.size > 0) out.push({ field, values: [...values] });
    return out;
  }

  // Whether this tab's window comes as ranges.
  get isRanged(): boolean {
    return this.rangedMode ?? windowsAsRanges();
  }

  // Whether the initial load has yet to send the tab's query (it sends it
  // first thing).
  get initialQueryDue(): boolean {
    return !this.initialQuerySent;
  }
  private initialQuerySent = false;

  async loadInitialLogs(): Promise<void> {
    if (this.isLoadingInitial) return;
    this.isLoadingInitial = true;
    this.initialQuerySent = true;
    if (this.isRanged) {
      try {
        await this.loadInitialRange();
      } catch (error) {
        log.error(`[TabState] Failed to load initial logs: ${errorText(error)}`);
      } finally {
        this.isLoadingInitial = false;
      }
      return;
    }
    const pushesAtStart = this.pushesReceived;
    try {
      const filters = this.includeFilters();
      await invoke('set_tab_query', {
        tabId: this.tabId,
        query: this.searchTerm.trim() ? this.searchTerm : null,
        fieldFilters: filters.length > 0 ? filters : null
      });
      const [window, , pins, markers, aggregation] = await Promise.all([
        this.fetchWindow(this.pageSize),
        // The first page is the newest entries only: the whole window (and
        // the back end's counts) comes as a push, asked for here, as a page
        // that loads into a running program would otherwise wait for the
        // next new line.
        invoke('resend_tab_window', { tabId: this.tabId }).catch((error) =>
          log.warn(`[TabState] Failed to ask for the window of tab ${this.tabId}: ${errorText(error)}`)
        ),
        invoke<string[]>('get_tab_pinned_ids', { tabId: this.tabId }).catch(() => [] as string[]),
        invoke<TabMarker[]>('list_tab_markers', { tabId: this.tabId }).catch(() => [] as TabMarker[]),
        invoke<AggregationAnswer>('aggregate_fields', { tabId: this.tabId, messageField: 'message', query: null }).catch(
          () => ({}) as AggregationAnswer
        )
      ]);
      this.updateFieldAggregation(aggregation ?? {});
      // The query sent above makes the back end push its whole window; a push
      // that came meanwhile is newer than this 200-entry answer.
      if (this.pushesReceived !== pushesAtStart) return;
      this.pinnedLogs = new Set(Array.isArray(pins) ? pins : []);
      this.syncMarkersFromBackend(Array.isArray(markers) ? markers : []);
      this.applyWindowResponse(window);
      // Without a query the page's total is the store's: the count is the
      // back end's from the start, not one kept from an earlier session.
      if (!this.searchTerm.trim() && filters.length === 0) this.unfilteredTotalCount = this.totalLogCount;
    } catch (error) {
      log.error(`[TabState] Failed to load initial logs: ${errorText(error)}`);
    } finally {
      this.isLoadingInitial = false;
    }
  }

  // A ranged page's first fill: the query, then the newest range, which the
  // back end pushes at once with the counts, pins and markers.
  private async loadInitialRange(): Promise<void> {
    const filters = this.includeFilters();
    const askedBefore = this.rangeAsked;
    const queryAt = Date.now();
    this.initialAskDue = true;
    try {
      await invoke('set_tab_query', {
        tabId: this.tabId,
        query: this.searchTerm.trim() ? this.searchTerm : null,
        fieldFilters: filters.length > 0 ? filters : null
      });
    } finally {
      this.initialAskDue = false;
    }
    const aggregate = () =>
      invoke<AggregationAnswer>('aggregate_fields', { tabId: this.tabId, messageField: 'message', query: null }).catch(() => ({}) as AggregationAnswer);
    // Answered by a push, which a tab not shown applies when it is shown.
    // A window that is small when the answer comes is then asked for whole
    // (a file loading into the tab outgrows the size a push named meanwhile
    // before the request is answered). A view that asked for rows meanwhile
    // keeps them.
    if (this.rangeAsked === askedBefore) void this.askRange({ at: 'tail', before: this.tailSide(this.rangeSide), after: 0, follow: true });
    // An aggregation applied meanwhile (the page's own first one for the tab
    // it shows, or a "fields-aggregated" event) counts the same entries, as
    // it is asked for with no query: counting them again would only hold up
    // the store.
    void this.windowQuiet(queryAt).then(async () => {
      if (this.aggregationAppliedAt >= queryAt) return;
      this.updateFieldAggregation((await aggregate()) ?? {});
    });
  }

  // Resolves once a push arrived since `since` (the range asked with the
  // query brings one at once) and none for AGGREGATE_QUIET_MS after it, or
  // AGGREGATE_WAIT_MS after `since` at most. A newer wait (the query sent
  // again) takes the place of one under way, which then never resolves: one
  // timer at a time, the one `dispose` clears.
  private windowQuiet(since: number): Promise<void> {
    if (this.quietTimer) clearTimeout(this.quietTimer);
    this.quietTimer = null;
    return new Promise((resolve) => {
      const look = () => {
        this.quietTimer = null;
        const now = Date.now();
        const quiet = this.lastPushAt >= since ? now - this.lastPushAt : 0;
        const waited = now - since;
        if (quiet >= AGGREGATE_QUIET_MS || waited >= AGGREGATE_WAIT_MS) resolve();
        else this.quietTimer = setTimeout(look, Math.min(AGGREGATE_QUIET_MS - quiet, AGGREGATE_WAIT_MS - waited));
      };
      look();
    });
  }

  fetchWindow(limit: number): Promise<LogWindow> {
    const args: Record<string, unknown> = {
      tabId: this.tabId,
      messageField: 'message',
      direction: 'latest',
      limit
    };
    if (this.searchTerm.trim()) args.query = this.searchTerm;
    const filters = this.includeFilters();
    if (filters.length > 0) args.fieldFilters = filters;
    return invoke<LogWindow>('query_logs_window', args);
  }

  applyWindowSnapshot(update: TabWindowUpdate): void {
    if (update.range) {
      this.applyRange(update, update.range);
      return;
    }
    this.syncMarkers(Array.isArray(update.markers) ? update.markers : []);
    // Every push carries the pins: an unchanged list keeps the set, so rows
    // that show whether they are pinned are not updated for it.
    const pins = Array.isArray(update.pinnedIds) ? update.pinnedIds : [];
    if (!(pins.length === this.pinnedLogs.size && pins.every((id) => this.pinnedLogs.has(id)))) this.pinnedLogs = new Set(pins);
    this.unfilteredTotalCount = Number(update.unfilteredTotal) || 0;
    this.applyWindowResponse(update.window);
  }

  // A window that only lost entries at its head and gained some at its end
  // (the usual push under a live feed) is applied at the cost of what
  // arrived: only the new entries are looked at, and without markers the
  // received array itself becomes the window (it is never changed).
  applyWindowResponse(window: LogWindow | null | undefined): void {
    const received = Array.isArray(window?.logs) ? window.logs : [];
    const prev = this.lastReceived;
    // Noted as the next part of the same stream of entries: what it added
    // arrived after everything the last window held.
    const noted = prev ? notedShift(prev, received) : null;
    const shape = noted ?? (prev ? shiftShape(prev, received) : null);
    const from = shape ? received.length - shape.added : 0;
    let clean = shape ? this.receivedClean : true;
    for (let i = from; i < received.length; i++) {
      const item = received[i];
      this.ensureLogId(item);
      if (clean && isMarkerItem(item)) clean = false;
    }
    this.lastReceived = received;
    this.receivedClean = clean;
    this.newestId = newestOf(window, received);
    this.totalLogCount = Number(window?.total) || 0;
    this.hasMoreBefore = Boolean(window?.has_more_before);
    this.hasMoreAfter = Boolean(window?.has_more_after);
    this.logs = clean && this.markerEntries.size === 0 ? received : this.injectMarkers(received);
    if (noted && !this.fullDiscovery) this.collectAppended(received, from);
    else if (shape && !this.fullDiscovery) this.discoverAdded(received, from);
    else this.discoverNew(received);
  }

  // A ranged push: the counts, pins and markers, and the range held.
  private applyRange(update: TabWindowUpdate, range: WindowRange): void {
    const markers = Array.isArray(update.markers) ? update.markers : [];
    this.syncMarkers(markers);
    const pins = Array.isArray(update.pinnedIds) ? update.pinnedIds : [];
    if (!(pins.length === this.pinnedLogs.size && pins.every((id) => this.pinnedLogs.has(id)))) this.pinnedLogs = new Set(pins);
    this.unfilteredTotalCount = Number(update.unfilteredTotal) || 0;
    const window = update.window;
    this.newestId = newestOf(window, range.offset + range.logs.length === range.size ? range.logs : []);
    this.totalLogCount = Number(window?.total) || 0;
    this.hasMoreBefore = Boolean(window?.has_more_before);
    this.hasMoreAfter = Boolean(window?.has_more_after);
    const held = range.logs as readonly LogItem[];
    const items: MarkerItem[] = [];
    for (const m of markers) {
      const item = m && typeof m.id === 'string' ? this.markerEntries.get(m.id) : undefined;
      if (item) items.push(item);
    }
    // Expanded entries: the held ones as they are now; the others as last held.
    const expanded = this.expandedLogs;
    const kept = new Map<string, LogItem>();
    for (const id of expanded) {
      const item = this.expandedItems.get(id);
      if (item) kept.set(id, item);
    }
    const tracked: [number, LogItem][] = [];
    for (const [p, id] of range.tracked ?? []) {
      const h = p - range.offset;
      if (h >= 0 && h < held.length) kept.set(id, held[h]);
      else {
        const item = kept.get(id);
        if (item) tracked.push([p, item]);
      }
    }
    this.expandedItems = kept;
    const model = new RangedWindow({ size: range.size, offset: range.offset, held, markers: items, anchors: range.anchors, tracked, rangeId: range.id, pinned: range.pinned });
    this.ranged = model;
    this.windowSize = model.size;
    this.logs = model.toArray();
    this.lastReceived = null;
    this.discoverHeld(held);
    if (range.id > this.rangeAnswered) this.rangeAnswered = Math.min(range.id, this.rangeAsked);
    this.spaceRanges();
    if (this.rangeWaiters.length > 0) {
      const ready = this.rangeWaiters.filter((w) => w.id <= this.rangeAnswered);
      this.rangeWaiters = this.rangeWaiters.filter((w) => w.id > this.rangeAnswered);
      for (const w of ready) w.resolve();
    }
    // A small window not held whole (the first range, or one that shrank
    // below the size): asked for whole.
    if (this.initialAskDue) {
      // The initial load asks next, for this window's size.
    } else if (this.shown && model.size <= this.holdWholeUpTo && held.length < model.size && !this.rangePending && !this.askedWhole(model.size)) {
      if (this.autoScroll) void this.followTail();
      else void this.askAround(model, model.offset, false);
    } else if (this.autoScroll && !this.rangePending && this.lastAsk?.at === 'tail' && Number(this.lastAsk.before) > this.tailSide(this.side)) {
      // A tail asked for whole while the window was small, and the window
      // grew past that: back to the usual tail range, or every push of a
      // burst brings that many new rows.
      void this.followTail();
    }
  }

  // Whether the last range asked for holds a window of `size` whole: a
  // paced stream brings a large range in parts, one per frame, and the page
  // waits for the rest instead of asking again.
  private askedWhole(size: number): boolean {
    const ask = this.lastAsk;
    if (!ask) return false;
    const before = Number(ask.before);
    if (ask.at === 'tail') return this.autoScroll && before >= size;
    return before >= size && Number(ask.after) >= size;
  }

  // Fields of held entries not seen before.
  private discoverHeld(held: readonly LogItem[]): void {
    const known = new Set(this.knownFields);
    const before = known.size;
    const all = this.fullDiscovery;
    if (all) {
      this.fullDiscovery = false;
      this.discovered = new Set();
    }
    const fields = new FieldPathCollector(known);
    for (let i = 0; i < held.length; i++) {
      const id = held[i].id as string;
      if (!all && this.discovered.has(id)) continue;
      fields.add(entryFields(held[i]));
      this.discovered.add(id);
    }
    if (this.discovered.size > 2 * held.length + 1024) this.discovered = new Set(held.map((it) => it.id as string));
    if (known.size !== before) this.knownFields = known;
  }

  // ---- ranges ---------------------------------------------------------------

  // Sends a range request; resolves when a push answered it (or at once
  // when the request fails).
  askRange(ask: Record<string, unknown>): Promise<void> {
    const id = ++this.rangeAsked;
    if (ask.at !== 'keep') this.lastAsk = ask;
    const track = [...this.expandedLogs];
    this.trackedSent = track.join('\n');
    const answered = new Promise<void>((resolve) => this.rangeWaiters.push({ id, resolve }));
    this.spaceRanges();
    invoke('set_tab_window_range', { tabId: this.tabId, rangeId: id, ...ask, track }).catch((error) => {
      log.error(`[TabState] Failed to ask for a range: ${errorText(error)}`);
      this.rangeTarget = null;
      if (this.rangeAnswered < id) this.rangeAnswered = id;
      this.spaceRanges();
      const ready = this.rangeWaiters.filter((w) => w.id <= id);
      this.rangeWaiters = this.rangeWaiters.filter((w) => w.id > id);
      for (const w of ready) w.resolve();
    });
    return answered;
  }

  // Asks again for what was last asked (a new event stream starts from the
  // newest range).
  reassertRange(): void {
    if (!this.isRanged) return;
    this.askRange(this.lastAsk ?? { at: 'tail', before: this.tailSide(this.side), after: 0, follow: true });
  }

  // Entries a range at the tail holds: around `side` on each side when the
  // tab is shown, the first screen's worth when it is not.
  private tailSide(side: number): number {
    return this.shown ? 2 * side : Math.min(2 * side, HIDDEN_TAIL);
  }

  // The tab is shown, or no longer: one that follows its newest entries
  // asks for its tail range of that size.
  setShown(shown: boolean): void {
    if (this.shown === shown) return;
    this.shown = shown;
    if (!shown) {
      this.hiddenCutDue = this.isRanged && this.autoScroll && this.ranged !== null;
      return;
    }
    // Shown again before its range was cut: it holds its full range still.
    if (this.hiddenCutDue) {
      this.hiddenCutDue = false;
      return;
    }
    if (this.isRanged && this.autoScroll && this.ranged) void this.followTail();
  }

  // A push for this tab arrived (the manager says so before it is applied).
  // A following tab in the background then asks for its newest rows only.
  pushArrived(): void {
    this.lastPushAt = Date.now();
    if (!this.hiddenCutDue || this.shown) return;
    this.hiddenCutDue = false;
    if (this.isRanged && this.autoScroll && this.ranged) void this.followTail();
  }

  // Entries asked for on each side of a place: enough for the whole window
  // when it is small.
  private get side(): number {
    const n = this.windowSize;
    return n > 0 && n <= this.holdWholeUpTo ? Math.max(this.rangeSide, this.holdWholeUpTo) : this.rangeSide;
  }

  get rangePending(): boolean {
    return this.rangeAnswered < this.rangeAsked;
  }

  // A paused view with no rows asked for takes the tab's ranges only a few
  // times a second (its rows stay where they are; its counts change);
  // otherwise after every frame, so that rows asked for come at once.
  private rangesSpaced = false;
  spaceRanges(): void {
    const spaced = this.isPaused && !this.rangePending;
    if (spaced === this.rangesSpaced) return;
    this.rangesSpaced = spaced;
    spaceAcks(this.tabId, spaced ? PAUSED_RANGE_MS : 0);
  }

  // Hold the newest entries as they arrive.
  followTail(): Promise<void> {
    this.rangeTarget = null;
    return this.askRange({ at: 'tail', before: this.tailSide(this.side), after: 0, follow: true });
  }

  // Keep the range around list index `index` while the view stays there
  // (the user left the bottom): its rows stay held as new entries arrive.
  holdAround(index: number): Promise<void> | null {
    const m = this.ranged;
    if (!m || m.size === 0) return null;
    const p = this.nearestPosition(m, index);
    return this.askAround(m, p, false);
  }

  // The view shows list indexes [start, end]: a range holding them (and a
  // margin) is asked for when the one held does not.
  showRows(start: number, end: number): void {
    const m = this.ranged;
    if (!m || m.size === 0 || end < start) return;
    this.lastShown = { start, end, model: m };
    const p0 = this.nearestPosition(m, start);
    const p1 = this.nearestPosition(m, end);
    const lo = Math.max(0, p0 - this.rangeMargin);
    const hi = Math.min(m.size, p1 + 1 + this.rangeMargin);
    const heldTo = m.offset + m.held.length;
    if (m.offset <= lo && heldTo >= hi) return;
    // The newest range, held while following, grows at the end by itself
    // (and a paced stream's range cut short, toward its size).
    if (this.autoScroll && heldTo === m.size && m.offset <= p0) return;
    const t = this.rangeTarget;
    // A request on its way brings the rows in view: the margin is seen to
    // once it is answered.
    if (this.rangePending && t && t.from <= p0 && t.to > p1) return;
    const follow = this.autoScroll && p1 >= m.size - 1;
    // Just after a jump, a view whose own rows are held waits for the rest
    // of its range until it rests (a dragged thumb jumps again first).
    if (!follow && m.offset <= p0 && heldTo > p1 && Date.now() < this.settleUntil) {
      this.settleMargin();
      return;
    }
    // Nothing of the view held: a jump. Its rows come first, the rest of
    // the range with the next request (the margin then asks for it).
    const jump = !follow && (p1 < m.offset || p0 >= heldTo) && p1 - p0 + 1 < this.jumpSide;
    if (jump) this.settleUntil = Date.now() + MARGIN_SETTLE_MS;
    void this.askAround(m, Math.round((p0 + p1) / 2), follow, jump ? Math.min(this.side, this.jumpSide) : this.side);
  }

  // Looks at the view again once the wait after a jump is over (when the
  // list changed meanwhile, the view reports its rows again by itself).
  private settleMargin(): void {
    if (this.marginTimer) return;
    this.marginTimer = setTimeout(
      () => {
        this.marginTimer = null;
        const last = this.lastShown;
        if (last && last.model === this.ranged) this.showRows(last.start, last.end);
      },
      Math.max(0, this.settleUntil - Date.now())
    );
  }

  // The window position of the entry at or next to list index `index`.
  private nearestPosition(m: RangedWindow, index: number): number {
    const i = Math.min(Math.max(0, index), m.length - 1);
    for (let d = 0; d < m.length; d++) {
      const below = m.positionOf(i + d);
      if (below >= 0) return below;
      const above = m.positionOf(i - d);
      if (above >= 0) return above;
      if (i + d >= m.length && i - d < 0) break;
    }
    return 0;
  }

  // A range centred on window position `p`; named by a held entry and a
  // distance from it where one is held, so entries that leave before the
  // answer do not move it.
  private askAround(m: RangedWindow, p: number, follow: boolean, side = this.side): Promise<void> {
    this.rangeTarget = { from: Math.max(0, p - side), to: Math.min(m.size, p + side) };
    if (m.held.length > 0) {
      const k = Math.min(Math.max(0, p - m.offset), m.held.length - 1);
      const anchor = m.held[k].id;
      if (typeof anchor === 'string' && anchor.startsWith('log-'))
        return this.askRange({ at: 'anchor', anchorId: anchor, offset: p - (m.offset + k), before: side, after: side, follow });
    }
    return this.askRange({ at: 'position', position: p, before: side, after: side, follow });
  }

  // ---- by id ----------------------------------------------------------------

  // The list index of an entry or marker, -1 when the page does not hold it.
  indexOfId(id: string): number {
    if (this.ranged) return this.ranged.indexOfId(id);
    return this.logs.findIndex((it) => it.id === id);
  }

  // A held entry by id.
  entryById(id: string): LogItem | null {
    if (this.ranged) {
      const h = this.ranged.heldIndexOf(id);
      return h < 0 ? this.ranged.trackedEntry(id) : this.ranged.held[h];
    }
    const at = this.logs.findIndex((it) => it.id === id && !isMarkerItem(it));
    return at < 0 ? null : (this.logs[at] as LogItem);
  }

  // The list index of the next marker or pinned entry from `from` on
  // (`step` 1) or back (-1); -1 when there is none.
  nextPinOrMarker(from: number, step: 1 | -1): number {
    if (this.ranged) return this.ranged.nextPinOrMarker(from, step);
    const logs = this.logs;
    for (let i = from; i >= 0 && i < logs.length; i += step) {
      const item = logs[i];
      if (isMarkerItem(item)) return i;
      if (typeof item.id === 'string' && this.pinnedLogs.has(item.id)) return i;
    }
    return -1;
  }

  // The entries the page holds (and the markers among them).
  heldEntries(): readonly WindowItem[] {
    return this.ranged ? this.ranged.held : this.logs;
  }

  // The ids of the entries the page holds.
  *heldIds(): Generator<string> {
    const items: readonly WindowItem[] = this.ranged ? this.ranged.held : this.logs;
    for (let i = 0; i < items.length; i++) {
      const id = items[i].id;
      if (typeof id === 'string' && !isMarkerItem(items[i])) yield id;
    }
  }

  // Entries by id, held or not, with their window positions.
  async fetchEntries(ids: string[]): Promise<EntryById[]> {
    if (ids.length === 0) return [];
    if (!this.ranged) {
      return ids.map((id) => {
        const at = this.logs.findIndex((it) => it.id === id && !isMarkerItem(it));
        return { id, position: at < 0 ? null : at, entry: at < 0 ? null : (this.logs[at] as LogItem) };
      });
    }
    const missing = ids.filter((id) => this.ranged!.heldIndexOf(id) < 0);
    const fetched = new Map<string, EntryById>();
    if (missing.length > 0) {
      const answer = await invoke<EntryById[]>('query_tab_entries', { tabId: this.tabId, ids: missing });
      for (const e of Array.isArray(answer) ? answer : []) if (e && typeof e.id === 'string') fetched.set(e.id, e);
    }
    const m = this.ranged;
    return ids.map((id) => {
      const h = m ? m.heldIndexOf(id) : -1;
      if (m && h >= 0) return { id, position: m.offset + h, entry: m.held[h] };
      return fetched.get(id) ?? { id, position: null, entry: null };
    });
  }

  // Makes the entry held (asking for a range around it when it is not) and
  // resolves with its list index; -1 when it is not in the window.
  async revealEntry(id: string): Promise<number> {
    const now = this.indexOfId(id);
    if (now >= 0 || !this.ranged) return now;
    const [found] = await this.fetchEntries([id]);
    if (!found || found.position === null) return -1;
    const side = this.side;
    this.rangeTarget = { from: Math.max(0, found.position - side), to: found.position + side };
    await this.askRange({ at: 'anchor', anchorId: id, offset: 0, before: side, after: side, follow: false });
    return this.indexOfId(id);
  }

  ensureLogId(item: LogItem): LogItem {
    if (typeof item.id !== 'string' || item.id === '') item.id = `log-${this.tabId}-${this.logIdCounter++}`;
    return item;
  }

  // Asks for one pass over every entry at the next window (after a re-parse,
  // when stored entries may carry new fields under old ids).
  markReparsed(): void {
    this.fullDiscovery = true;
  }

  // Fields of the entries a push of the same stream appended (from `from`
  // on). Entries arrive in a stream once, so none of them was seen before:
  // they are read without looking their ids up, and the ids are only noted
  // (by the window) for a later push that is not of this stream. A push
  // under a live feed then costs what it added, not lookups in a set the
  // size of the window.
  private collectAppended(items: readonly LogItem[], from: number): void {
    this.discoveredWindow = items;
    if (from >= items.length) return;
    const known = new Set(this.knownFields);
    const before = known.size;
    const fields = new FieldPathCollector(known);
    for (let j = from; j < items.length; j++) fields.add(entryFields(items[j]));
    if (known.size !== before) this.knownFields = known;
  }

  // The ids of the window noted by collectAppended, into `discovered`.
  private foldDiscovered(): void {
    const w = this.discoveredWindow;
    if (w === null) return;
    this.discoveredWindow = null;
    for (let i = 0; i < w.length; i++) this.discovered.add(w[i].id as string);
  }

  // Fields of the entries from `from` on (the ones a push added).
  private discoverAdded(items: LogItem[], from: number): void {
    this.foldDiscovered();
    if (from >= items.length) return;
    const known = new Set(this.knownFields);
    const before = known.size;
    const fields = new FieldPathCollector(known);
    for (let j = from; j < items.length; j++) {
      const id = items[j].id as string;
      if (this.discovered.has(id)) continue;
      fields.add(entryFields(items[j]));
      this.discovered.add(id);
    }
    if (this.discovered.size > 2 * items.length + 1024) this.discovered = new Set(items.map((it) => it.id as string));
    if (known.size !== before) this.knownFields = known;
  }

  // Fields of entries not seen before. New entries come last in a window, so
  // the scan goes back from the end to the first id already known.
  private discoverNew(items: LogItem[]): void {
    const known = new Set(this.knownFields);
    const before = known.size;
    const fields = new FieldPathCollector(known);
    if (this.fullDiscovery) {
      this.fullDiscovery = false;
      this.discoveredWindow = null;
      this.discovered = new Set();
      for (const item of items) {
        fields.add(entryFields(item));
        this.discovered.add(item.id as string);
      }
    } else {
      this.foldDiscovered();
      let i = items.length - 1;
      while (i >= 0 && !this.discovered.has(items[i].id as string)) i--;
      for (let j = i + 1; j < items.length; j++) {
        fields.add(entryFields(items[j]));
        this.discovered.add(items[j].id as string);
      }
      // Forget ids that left the window, now and then.
      if (this.discovered.size > 2 * items.length + 1024) {
        this.discovered = new Set(items.map((it) => it.id as string));
      }
    }
    if (known.size !== before) this.knownFields = known;
  }

  discoverFields(item: LogItem): void {
    const known = new Set(this.knownFields);
    const before = known.size;
    collectFieldPaths(entryFields(item), known);
    if (known.size !== before) this.knownFields = known;
  }

  // Markers laid into the items in one pass: each marker after its entry
  // (later markers directly under the entry), markers without an entry at the
  // top (later ones first). A marker whose entry is not in the window keeps
  // its place by the entry's insertion number: older than every entry left
  // (evicted) at the top under those, else before the first newer entry;
  // one that cannot be placed so at the end.
  injectMarkers(items: WindowItem[]): WindowItem[] {
    const entries = items.filter((it) => !isMarkerItem(it));
    if (this.markerEntries.size === 0) return entries;
    const top: MarkerItem[] = [];
    const after = new Map<string, MarkerItem[]>();
    const present = new Set<string>();
    for (const item of entries) present.add(item.id as string);
    const away: { seq: number; marker: MarkerItem }[] = [];
    const end: MarkerItem[] = [];
    for (const m of this.markerEntries.values()) {
      const target = m.Marker.insertedAfterLogId;
      if (!target) top.unshift(m);
      else if (!present.has(target)) {
        const seq = entrySeq(target);
        if (seq >= 0) away.push({ seq, marker: m });
        else end.push(m);
      } else {
        const list = after.get(target);
        if (list) list.unshift(m);
        else after.set(target, [m]);
      }
    }
    away.sort((a, b) => a.seq - b.seq);
    const out: WindowItem[] = [...top];
    let next = 0;
    for (const item of entries) {
      const seq = entrySeq(item.id);
      while (next < away.length && seq >= 0 && away[next].seq < seq) out.push(away[next++].marker);
      out.push(item);
      const id = item.id as string;
      const list = after.get(id);
      if (list) for (const m of list) out.push(m);
    }
    while (next < away.length) out.push(away[next++].marker);
    for (const m of end) out.push(m);
    return out;
  }

  // Markers as window items; a marker that did not change keeps its item,
  // and an unchanged list leaves the state as it was (every push carries
  // the markers).
  syncMarkers(list: TabMarker[]): void {
    const old = this.markerEntries;
    const entries = new Map<string, MarkerItem>();
    let same = true;
    for (const m of list) {
      if (!m || typeof m.id !== 'string') continue;
      const next = markerItem(m);
      const was = old.get(m.id);
      if (was && sameMarker(was, next)) entries.set(m.id, was);
      else {
        entries.set(m.id, next);
        same = false;
      }
    }
    if (same && entries.size === old.size && sameOrder(entries.keys(), old.keys())) return;
    this.markerEntries = entries;
    this.markers = new Set(entries.keys());
  }

  syncMarkersFromBackend(list: TabMarker[]): void {
    this.syncMarkers(list);
  }

  trimWindow(items: WindowItem[]): WindowItem[] {
    if (items.length <= this.maxLogLimit) return items;
    this.hasMoreBefore = true;
    return items.slice(items.length - this.maxLogLimit);
  }

  updateFieldAggregation(fields: AggregationAnswer): void {
    this.aggregationAppliedAt = Date.now();
    const agg = new Map<string, Map<string, number>>();
    let known: Set<string> | null = null;
    for (const field in fields ?? {}) {
      const list = fields[field];
      agg.set(field, new ValueCounts(Array.isArray(list) ? list : []));
      if (!this.knownFields.has(field)) (known ??= new Set(this.knownFields)).add(field);
    }
    this.fieldAggregation = agg;
    if (known) this.knownFields = known;
  }

  clearLogs(keepPinned: boolean): void {
    if (this.ranged) {
      // Until the back end's push: the pinned entries held, on their own.
      const held = keepPinned ? this.ranged.held.filter((it) => this.pinnedLogs.has(it.id as string)) : [];
      if (!keepPinned) {
        this.pinnedLogs = new Set();
        this.expandedLogs = new Set();
        this.markerEntries = new Map();
        this.markers = new Set();
      }
      const model = new RangedWindow({ size: held.length, offset: 0, held, markers: [], anchors: [] });
      this.ranged = model;
      this.windowSize = model.size;
      this.logs = model.toArray();
    } else if (keepPinned) {
      this.logs = this.logs.filter((it) => !isMarkerItem(it) && this.pinnedLogs.has(it.id as string));
    } else {
      this.logs = [];
      this.pinnedLogs = new Set();
      this.expandedLogs = new Set();
      this.markerEntries = new Map();
      this.markers = new Set();
    }
    this.focusedLogIndex = -1;
    this.hasMoreBefore = false;
    this.hasMoreAfter = false;
    this.totalLogCount = 0;
    this.newestId = null;
  }

  expand(id: string): void {
    if (this.expandedLogs.has(id)) return;
    this.expandedLogs = new Set([...this.expandedLogs, id]);
    this.trackExpanded();
  }
  collapse(id: string): void {
    if (!this.expandedLogs.has(id)) return;
    const next = new Set(this.expandedLogs);
    next.delete(id);
    this.expandedLogs = next;
    this.trackExpanded();
  }

  // A ranged window keeps expanded entries sized wherever they are: the
  // back end tells where they are, the page keeps what they hold.
  private trackExpanded(): void {
    if (!this.ranged) return;
    for (const id of this.expandedLogs) {
      if (this.expandedItems.has(id)) continue;
      const item = this.entryById(id);
      if (item) this.expandedItems.set(id, item);
    }
    for (const id of [...this.expandedItems.keys()]) if (!this.expandedLogs.has(id)) this.expandedItems.delete(id);
    if ([...this.expandedLogs].join('\n') === this.trackedSent) return;
    void this.askRange({ at: 'keep' });
  }
  toggleExpand(id: string): void {
    if (this.expandedLogs.has(id)) this.collapse(id);
    else this.expand(id);
  }

  isMarker(id: string): boolean {
    return this.markers.has(id);
  }
  // The markers in the order the list shows them (those it does not show
  // after, in creation order), so the sidebar lists each where it stands.
  getMarkers(): MarkerItem[] {
    const list = [...this.markerEntries.values()];
    const at = new Map(list.map((m) => [m.id, this.indexOfId(m.id)]));
    const place = (m: MarkerItem) => {
      const i = at.get(m.id) ?? -1;
      return i < 0 ? Number.MAX_SAFE_INTEGER : i;
    };
    return list.map((m, k) => [m, k] as const).sort((a, b) => place(a[0]) - place(b[0]) || a[1] - b[1]).map(([m]) => m);
  }
  scrollToMarker(id: string): void {
    if (!this.markers.has(id)) return;
    const at = this.indexOfId(id);
    if (at >= 0) this.focusedLogIndex = at;
  }

  setMaxLogLimit(limit: number): void {
    this.maxLogLimit = limit;
    // A ranged window is cut by the back end.
    if (!this.ranged && this.logs.length > limit) this.logs = this.trimWindow(this.logs);
  }
  setViewMode(mode: 'list' | 'table'): void {
    this.viewMode = mode;
  }
  toggleViewMode(): void {
    this.viewMode = this.viewMode === 'list' ? 'table' : 'list';
  }
  setColumnWidth(column: string, width: number): void {
    this.columnWidths = new Map([...this.columnWidths, [column, width]]);
  }

  getStats() {
    const logs = this.logs;
    if (this.ranged) this.counted = { logs, entries: this.ranged.size };
    else if (this.counted?.logs !== logs) {
      let entries = 0;
      if (logs === this.lastReceived && this.receivedClean) entries = logs.length;
      else for (const it of logs) if (!isMarkerItem(it)) entries++;
      this.counted = { logs, entries };
    }
    const filtered = this.counted.entries;
    return {
      logCount: this.unfilteredTotalCount || filtered,
      filteredLogCount: filtered,
      pinnedCount: this.pinnedLogs.size,
      expandedCount: this.expandedLogs.size,
      knownFieldsCount: this.knownFields.size,
      activeFiltersCount: [...this.fieldFilters.values()].filter((s) => s.size > 0).length
    };
  }

  // The field settings kept with a closed tab.
  viewSnapshot() {
    return {
      visibleFields: [...this.visibleFields],
      fieldOrder: [...this.fieldOrder],
      fieldColors: [...this.fieldColors.entries()] as [string, string][],
      fieldAliases: { ...this.fieldAliases },
      queryHistory: [...this.queryHistory],
      knownFields: [...this.knownFields],
      favoriteFields: [...this.favoriteFields],
      hiddenFields: [...this.hiddenFields]
    };
  }

  destroy(): void {
    if (this.scrollTimeout) clearTimeout(this.scrollTimeout);
    this.scrollTimeout = null;
    if (this.marginTimer) clearTimeout(this.marginTimer);
    this.marginTimer = null;
    if (this.quietTimer) clearTimeout(this.quietTimer);
    this.quietTimer = null;
  }
}

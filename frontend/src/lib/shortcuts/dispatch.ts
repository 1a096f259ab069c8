// What a key press does in the main window. Two handlers, both functions of
// (event, registry, context): the universal one (system, navigation,
// actions, tabs, view) and the vim one (always on in the main window). The
// page gives the context: the shown tab's view state and the actions that
// exist; a missing action leaves its key to the browser.

import { matchesEvent, type KeyEventLike } from './keys';
import type { Shortcut } from './registry.svelte';

// The shown tab's view, as the keys move through it.
export interface KeyView {
  focusedLogIndex: number;
  // The shown entries (the tab's window, markers included).
  readonly logs: readonly unknown[];
  readonly pinnedLogs: ReadonlySet<string>;
  readonly expandedLogs: ReadonlySet<string>;
  toggleExpand(id: string): void;
  expand(id: string): void;
  collapse(id: string): void;
  // The next marker or pinned entry from an index (a window the page holds
  // only a range of knows where they are without walking it).
  nextPinOrMarker?(from: number, step: 1 | -1): number;
}

export interface KeyActions {
  openSettings?: () => void;
  toggleHelp?: () => void;
  focusSearch?: () => void;
  clearLogs?: () => void;
  openSaveQuery?: () => void;
  openSavedQueries?: () => void;
  openHistory?: () => void;
  newTab?: () => void;
  // The tab ids in tab order and the shown one.
  tabIds?: () => readonly string[];
  activeTabId?: () => string | null;
  switchTab?: (tabId: string) => void;
  closeTab?: (tabId: string) => void;
  tabSettings?: (tabId: string) => void;
  toggleSidebar?: () => void;
  toggleAutoScroll?: () => void;
  toggleViewMode?: () => void;
  togglePin?: (logId: string) => void;
  addMarkerAbove?: (logId: string) => void;
  copyEntry?: (item: Record<string, unknown>) => void;
  // Scrolls the list to an entry (its position kept in view).
  scrollToIndex?: (index: number) => void;
  // Scrolls the list by pixels, smoothly.
  scrollBy?: (pixels: number) => void;
}

export interface KeyContext {
  view: () => KeyView | null;
  // A dialog, menu, panel or pop-up is open: only system shortcuts act.
  overlayOpen: () => boolean;
  vimMode: () => boolean;
  // The log list's visible height (null when it is not on the page).
  listHeight: () => number | null;
  // Whether text is selected in the page (Ctrl+C is then the browser's).
  hasTextSelection: () => boolean;
  actions: KeyActions;
  now?: () => number;
}

export interface KeyPress extends KeyEventLike {
  target: EventTarget | null;
}

const ROW_HEIGHT = 36;
export const CHORD_MS = 600;
export const CHORD_FORGET_MS = 650;

export function isTextField(target: EventTarget | null): target is HTMLElement {
  if (!target || typeof (target as Element).tagName !== 'string') return false;
  const el = target as HTMLElement;
  const tag = el.tagName;
  if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
  if (tag === 'INPUT') {
    const type = ((el as HTMLInputElement).type || 'text').toLowerCase();
    return !['button', 'submit', 'reset', 'checkbox', 'radio', 'range', 'color', 'file', 'image'].includes(type);
  }
  return el.isContentEditable === true;
}

// Keys a focused control answers itself.
const CONTROL_KEYS = new Set(['Enter', ' ', 'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Home', 'End', 'PageUp', 'PageDown']);
const CONTROL_ROLES = new Set(['button', 'link', 'checkbox', 'radio', 'menuitem', 'menuitemcheckbox', 'menuitemradio', 'tab', 'separator', 'switch', 'option', 'slider', 'spinbutton']);

// Whether a focused control keeps this key: a button, link, checkbox,
// radio, menu item, tab, separator or drag handle keeps Enter, Space, the
// arrows and the page keys; a box scrolling its own content keeps the
// arrows and the page keys. An entry's own header keeps only Enter (it
// expands itself); the list's keys move through the entries from it, and
// Space pins it as the shortcut table says.
export function isControl(target: EventTarget | null, key: string): boolean {
  if (!CONTROL_KEYS.has(key)) return false;
  if (!target || typeof (target as Element).tagName !== 'string') return false;
  const el = target as HTMLElement;
  if (el.hasAttribute('data-entry-header')) return key === 'Enter';
  const tag = el.tagName;
  if (tag === 'BUTTON' || (tag === 'A' && el.hasAttribute('href')) || tag === 'SUMMARY') return true;
  if (tag === 'INPUT') return true;
  if (el.hasAttribute('data-drag-handle')) return true;
  // A box that scrolls its own content (an expanded entry's details)
  // keeps the arrows and the page keys.
  if (el.hasAttribute('data-own-scroll')) return key !== 'Enter' && key !== ' ';
  const role = el.getAttribute('role');
  return role !== null && CONTROL_ROLES.has(role);
}

function combination(s: Shortcut): { command: boolean } {
  const m = s.currentKeys.modifiers ?? {};
  return { command: Boolean(m.meta || m.ctrl) };
}

function isMarkerItem(item: unknown): boolean {
  return !!item && typeof item === 'object' && 'Marker' in (item as object);
}

function itemId(item: unknown): string | null {
  const id = (item as { id?: unknown } | null)?.id;
  return typeof id === 'string' && id !== '' ? id : null;
}

// The focused entry (never a marker), or null.
export function focusedEntry(view: KeyView | null): { item: Record<string, unknown>; id: string; index: number } | null {
  if (!view) return null;
  const i = view.focusedLogIndex;
  if (i < 0 || i >= view.logs.length) return null;
  const item = view.logs[i];
  if (isMarkerItem(item)) return null;
  const id = itemId(item);
  return id ? { item: item as Record<string, unknown>, id, index: i } : null;
}

function focusIndex(ctx: KeyContext, view: KeyView, index: number): void {
  view.focusedLogIndex = index;
  ctx.actions.scrollToIndex?.(index);
}

// Scrolls the list by its height times `fraction` and moves the focus by
// as many entries (at least 10), clamped to the window.
export function pageScroll(ctx: KeyContext, fraction: number): boolean {
  const height = ctx.listHeight() ?? 600;
  ctx.actions.scrollBy?.(height * fraction);
  const view = ctx.view();
  if (view && view.logs.length > 0) {
    const step = Math.max(10, Math.floor((height / ROW_HEIGHT) * Math.abs(fraction)));
    const from = view.focusedLogIndex < 0 ? 0 : view.focusedLogIndex;
    const to = Math.min(view.logs.length - 1, Math.max(0, from + Math.sign(fraction) * step));
    focusIndex(ctx, view, to);
  }
  return true;
}

function withFocused(ctx: KeyContext, run: (entry: NonNullable<ReturnType<typeof focusedEntry>>) => void): boolean {
  const entry = focusedEntry(ctx.view());
  if (!entry) return false;
  run(entry);
  return true;
}

function cycleTab(ctx: KeyContext, delta: number): boolean {
  const { tabIds, activeTabId, switchTab } = ctx.actions;
  if (!tabIds || !switchTab) return false;
  const ids = tabIds();
  if (ids.length < 2) return false;
  const at = ids.indexOf(activeTabId?.() ?? '');
  switchTab(ids[(at + delta + ids.length) % ids.length]);
  return true;
}

type Action = (ctx: KeyContext, press: KeyPress) => boolean;

function call(fn: (() => void) | undefined): boolean {
  if (!fn) return false;
  fn();
  return true;
}

const UNIVERSAL: Record<string, Action> = {
  'system.settings': (ctx) => call(ctx.actions.openSettings),
  'system.escape': (_ctx, press) => {
    if (!isTextField(press.target)) return false;
    // An open suggestion list closes itself.
    if (press.target.hasAttribute('data-autocomplete-open')) return false;
    press.target.blur();
    return true;
  },
  'system.help': (ctx) => call(ctx.actions.toggleHelp),
  'navigation.down': (ctx) => {
    const view = ctx.view();
    if (!view) return false;
    const n = view.logs.length;
    if (view.focusedLogIndex < 0) {
      if (n > 0) focusIndex(ctx, view, 0);
    } else if (view.focusedLogIndex < n - 1) focusIndex(ctx, view, view.focusedLogIndex + 1);
    return true;
  },
  'navigation.up': (ctx) => {
    const view = ctx.view();
    if (!view) return false;
    const n = view.logs.length;
    if (view.focusedLogIndex < 0) {
      if (n > 0) focusIndex(ctx, view, n - 1);
    } else if (view.focusedLogIndex > 0) focusIndex(ctx, view, view.focusedLogIndex - 1);
    return true;
  },
  'navigation.pageDown': (ctx) => pageScroll(ctx, 0.9),
  'navigation.pageUp': (ctx) => pageScroll(ctx, -0.9),
  'navigation.home': (ctx) => {
    const view = ctx.view();
    if (!view || view.logs.length === 0 || !ctx.actions.scrollToIndex) return false;
    ctx.actions.scrollToIndex(0);
    return true;
  },
  'navigation.end': (ctx) => {
    const view = ctx.view();
    if (!view || view.logs.length === 0 || !ctx.actions.scrollToIndex) return false;
    ctx.actions.scrollToIndex(view.logs.length - 1);
    return true;
  },
  'navigation.focusSearch': (ctx) => call(ctx.actions.focusSearch),
  'actions.expand': (ctx) => withFocused(ctx, (e) => ctx.view()!.toggleExpand(e.id)),
  'actions.pin': (ctx) => !!ctx.actions.togglePin && withFocused(ctx, (e) => ctx.actions.togglePin!(e.id)),
  'actions.copy': (ctx, press) => {
    // In a field or over selected text, Ctrl+C is the browser's copy.
    if (isTextField(press.target) || ctx.hasTextSelection() || !ctx.actions.copyEntry) return false;
    return withFocused(ctx, (e) => ctx.actions.copyEntry!(e.item));
  },
  'actions.clear': (ctx) => call(ctx.actions.clearLogs),
  'actions.saveQuery': (ctx) => call(ctx.actions.openSaveQuery),
  'actions.openSavedQueries': (ctx) => call(ctx.actions.openSavedQueries),
  'actions.openHistory': (ctx) => call(ctx.actions.openHistory),
  'tabs.new': (ctx) => call(ctx.actions.newTab),
  'tabs.close': (ctx) => {
    const { tabIds, activeTabId, closeTab } = ctx.actions;
    const id = activeTabId?.();
    if (!closeTab || !tabIds || !id || tabIds().length < 2) return false;
    closeTab(id);
    return true;
  },
  'tabs.settings': (ctx) => {
    const id = ctx.actions.activeTabId?.();
    if (!id || !ctx.actions.tabSettings) return false;
    ctx.actions.tabSettings(id);
    return true;
  },
  'tabs.next': (ctx) => cycleTab(ctx, 1),
  'tabs.prev': (ctx) => cycleTab(ctx, -1),
  'view.sidebar': (ctx) => call(ctx.actions.toggleSidebar),
  'view.autoScroll': (ctx) => call(ctx.actions.toggleAutoScroll),
  'view.mode': (ctx) => call(ctx.actions.toggleViewMode)
};
for (let n = 1; n <= 9; n++) {
  UNIVERSAL[`tabs.switch${n}`] = (ctx) => {
    const { tabIds, switchTab } = ctx.actions;
    if (!tabIds || !switchTab) return false;
    const ids = tabIds();
    if (n <= ids.length) switchTab(ids[n - 1]);
    return true;
  };
}

function tryEach(list: readonly Shortcut[], press: KeyPress, ctx: KeyContext, table: Record<string, Action>): boolean {
  for (const s of list) {
    if (!matchesEvent(s.currentKeys, press)) continue;
    const action = table[s.id];
    if (action && action(ctx, press)) return true;
  }
  return false;
}

// The universal handler. True when a shortcut acted (the caller then
// cancels the key).
export function handleUniversalKey(press: KeyPress, shortcuts: readonly Shortcut[], ctx: KeyContext): boolean {
  const overlay = ctx.overlayOpen();
  if (isTextField(press.target)) {
    if (press.key === 'Escape') {
      const esc = shortcuts.find((s) => s.id === 'system.escape');
      if (esc && matchesEvent(esc.currentKeys, press)) return UNIVERSAL['system.escape'](ctx, press);
    }
    const command = shortcuts.filter((s) => combination(s).command && (!overlay || s.category === 'system'));
    return tryEach(command, press, ctx, UNIVERSAL);
  }
  if (tryEach(shortcuts.filter((s) => s.category === 'system'), press, ctx, UNIVERSAL)) return true;
  if (overlay) return false;
  if (tryEach(shortcuts.filter((s) => s.category !== 'system' && combination(s).command), press, ctx, UNIVERSAL)) return true;
  if (isControl(press.target, press.key)) return false;
  return tryEach(
    shortcuts.filter((s) => s.category !== 'system' && s.category !== 'vim' && !combination(s).command),
    press,
    ctx,
    UNIVERSAL
  );
}

// ---- vim ------------------------------------------------------------------

// The two-key chords ("gg", "za"): when their first key was pressed.
export class VimChords {
  gAt = 0;
  zAt = 0;
  private gTimer: ReturnType<typeof setTimeout> | null = null;
  private zTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly now: () => number = () => Date.now()) {}

  time(): number {
    return this.now();
  }

  armG(): void {
    this.gAt = this.now();
    if (this.gTimer) clearTimeout(this.gTimer);
    this.gTimer = setTimeout(() => {
      this.gTimer = null;
      if (this.now() - this.gAt >= CHORD_MS) this.gAt = 0;
    }, CHORD_FORGET_MS);
  }

  armZ(): void {
    this.zAt = this.now();
    if (this.zTimer) clearTimeout(this.zTimer);
    this.zTimer = setTimeout(() => {
      this.zTimer = null;
      if (this.now() - this.zAt >= CHORD_MS) this.zAt = 0;
    }, CHORD_FORGET_MS);
  }

  gPending(): boolean {
    return this.gAt > 0 && this.now() - this.gAt < CHORD_MS;
  }

  zPending(): boolean {
    return this.zAt > 0 && this.now() - this.zAt < CHORD_MS;
  }

  clear(): void {
    this.gAt = 0;
    this.zAt = 0;
    if (this.gTimer) clearTimeout(this.gTimer);
    if (this.zTimer) clearTimeout(this.zTimer);
    this.gTimer = null;
    this.zTimer = null;
  }
}

function searchPinOrMarker(view: KeyView, from: number, step: 1 | -1): number {
  if (view.nextPinOrMarker) return view.nextPinOrMarker(from, step);
  for (let i = from; i >= 0 && i < view.logs.length; i += step) {
    const item = view.logs[i];
    if (isMarkerItem(item)) return i;
    const id = itemId(item);
    if (id && view.pinnedLogs.has(id)) return i;
  }
  return -1;
}

// The first entry in view, for a first j or k (clamped to the last entry).
export type FirstVisible = () => number;

function vimActions(chords: VimChords, firstVisible: FirstVisible): Record<string, Action> {
  const moveFromNothing = (ctx: KeyContext, view: KeyView): boolean => {
    if (view.logs.length === 0) return false;
    focusIndex(ctx, view, Math.min(view.logs.length - 1, Math.max(0, firstVisible())));
    return true;
  };
  return {
    'vim.down': (ctx) => {
      const view = ctx.view()!;
      if (view.focusedLogIndex < 0) return moveFromNothing(ctx, view);
      if (view.focusedLogIndex < view.logs.length - 1) focusIndex(ctx, view, view.focusedLogIndex + 1);
      return true;
    },
    'vim.up': (ctx) => {
      const view = ctx.view()!;
      if (view.focusedLogIndex < 0) return moveFromNothing(ctx, view);
      if (view.focusedLogIndex > 0) focusIndex(ctx, view, view.focusedLogIndex - 1);
      return true;
    },
    'vim.top': (ctx) => {
      const view = ctx.view()!;
      if (chords.gPending()) {
        chords.gAt = 0;
        if (view.logs.length > 0) focusIndex(ctx, view, 0);
        return true;
      }
      chords.armG();
      return true;
    },
    'vim.bottom': (ctx) => {
      const view = ctx.view()!;
      if (view.logs.length === 0) return false;
      focusIndex(ctx, view, view.logs.length - 1);
      return true;
    },
    'vim.expand': (ctx) => withFocused(ctx, (e) => ctx.view()!.expand(e.id)),
    'vim.collapse': (ctx) => withFocused(ctx, (e) => ctx.view()!.collapse(e.id)),
    'vim.toggle': () => {
      chords.armZ();
      return true;
    },
    'vim.marker': (ctx) => !!ctx.actions.addMarkerAbove && withFocused(ctx, (e) => ctx.actions.addMarkerAbove!(e.id)),
    'vim.prevPinOrMarker': (ctx) => {
      const view = ctx.view()!;
      if (view.logs.length === 0) return false;
      const from = view.focusedLogIndex < 0 ? view.logs.length - 1 : view.focusedLogIndex - 1;
      const found = searchPinOrMarker(view, from, -1);
      if (found >= 0) focusIndex(ctx, view, found);
      return true;
    },
    'vim.nextPinOrMarker': (ctx) => {
      const view = ctx.view()!;
      if (view.logs.length === 0) return false;
      const from = view.focusedLogIndex < 0 ? 0 : view.focusedLogIndex + 1;
      const found = searchPinOrMarker(view, from, 1);
      if (found >= 0) focusIndex(ctx, view, found);
      return true;
    },
    'vim.pin': (ctx) => !!ctx.actions.togglePin && withFocused(ctx, (e) => ctx.actions.togglePin!(e.id)),
    'vim.halfDown': (ctx, press) => !press.ctrlKey && pageScroll(ctx, 0.5),
    'vim.halfUp': (ctx, press) => !press.ctrlKey && pageScroll(ctx, -0.5)
  };
}

// Shortcuts that act without cancelling the key.
const KEEPS_DEFAULT = new Set(['vim.toggle']);

export interface VimOutcome {
  handled: boolean;
  // Whether the key's default is to be cancelled.
  cancel: boolean;
}

export function handleVimKey(
  press: KeyPress,
  shortcuts: readonly Shortcut[],
  ctx: KeyContext,
  chords: VimChords,
  firstVisible: FirstVisible = () => 0
): VimOutcome {
  const none = { handled: false, cancel: false };
  if (!ctx.vimMode() || isTextField(press.target) || ctx.overlayOpen()) return none;
  const view = ctx.view();
  if (!view) return none;
  if (press.key === 'Escape' && !press.metaKey && !press.ctrlKey && !press.altKey) {
    chords.clear();
    if (view.focusedLogIndex === -1) return none;
    view.focusedLogIndex = -1;
    return { handled: true, cancel: true };
  }
  if (press.key === 'a' && !press.metaKey && !press.ctrlKey && !press.altKey && !press.shiftKey && chords.zPending()) {
    chords.zAt = 0;
    const e = focusedEntry(view);
    if (e) view.toggleExpand(e.id);
    return { handled: true, cancel: true };
  }
  const actions = vimActions(chords, firstVisible);
  for (const s of shortcuts) {
    if (s.category !== 'vim' || !matchesEvent(s.currentKeys, press)) continue;
    const action = actions[s.id];
    if (action && action(ctx, press)) return { handled: true, cancel: !KEEPS_DEFAULT.has(s.id) };
  }
  return none;
}

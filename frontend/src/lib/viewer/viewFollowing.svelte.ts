// What the list view and the table view do alike over their virtual list:
// following the tail while auto-scroll is on, telling their own scrolls from
// the user's (only the user's reach the scroll controller), moving the view
// and the keyboard focus with the focused entry, expanding and pinning an
// entry without losing the place, and measuring expanded rows. Call
// `useViewFollowing` while the view's component is set up.

import { untrack } from 'svelte';
import type { Action } from 'svelte/action';
import type { Alignment, Range } from './layout';
import { MEASURE_TOLERANCE, SELF_SCROLL_MS } from './listSizes';
import { isScrollIntent, SCROLL_INTENT_EVENTS, USER_INTENT_MS, type ScrollController } from './scrollController';
import type { Viewer } from './types';
import type { TabState, WindowItem } from '$lib/window/tabState.svelte';

// What of the virtual list this uses.
export interface FollowedList {
  scrollToBottom(behavior?: ScrollBehavior): void;
  scrollToIndex(index: number, alignment?: Alignment, behavior?: ScrollBehavior): void;
  isAtBottom(): boolean;
  getScrollTop(): number;
  setScrollTop(position: number): void;
  isReady(): boolean;
  getVisibleRange(): Range;
  getElement(): HTMLElement | undefined;
  indexOfKey(key: string, hint?: number): number;
  updateItemSize(index: number, size: number): boolean;
  // The item at the view's top with the pixels of it above the view, and
  // the move that puts the view there again.
  topItem?(): { index: number; offset: number } | null;
  scrollToItem?(index: number, offset: number): void;
}

export interface ViewFollowingOptions {
  tab: () => TabState;
  controller: () => ScrollController;
  list: () => FollowedList | undefined;
  // The key of the newest item of the list (see `useRangedWindow`).
  tailKey: (items: readonly WindowItem[]) => string | null;
  onPin: (logId: string) => void;
  // Whether an event inside the list is the user moving it (by default
  // `isScrollIntent`).
  isIntent?: (event: Event) => boolean;
  // Expanded rows' measured heights, by entry id: `store` keeps a
  // measurement of a row's content (true when the row's size changed),
  // `forget` drops the height of an entry that collapsed.
  heights: {
    store: (id: string, height: number) => boolean;
    forget: (id: string) => void;
    sizeAt: (index: number) => number;
  };
  now?: () => number;
  frame?: (callback: () => void) => number;
  cancelFrame?: (handle: number) => void;
}

export interface ViewFollowing {
  // The virtual list's callbacks.
  onLayout: () => void;
  onAfterScroll: () => void;
  // On the view's box: an entry's header taking the keyboard focus.
  onFocusIn: (event: FocusEvent) => void;
  // A row's expand toggle and pin button.
  toggle: (index: number) => void;
  pin: (id: string) => void;
  // The "Follow new entries" button.
  jumpToBottom: () => void;
  // Passed to the rows: observes a row while it is expanded (an empty id:
  // not expanded).
  measure: Action<HTMLElement, string>;
  viewer: Viewer;
}

const HEADER = 'data-entry-header';
// Frames the keyboard focus waits for the focused entry's row to be drawn.
const FOCUS_TRIES = 30;

export function useViewFollowing(options: ViewFollowingOptions): ViewFollowing {
  const { tab, controller, list } = options;
  const now = options.now ?? (() => Date.now());
  const frame = options.frame ?? ((callback: () => void) => requestAnimationFrame(callback));
  const cancelFrame = options.cancelFrame ?? ((handle: number) => cancelAnimationFrame(handle));
  const isIntent = options.isIntent ?? isScrollIntent;

  // ---- following and own scrolls ----------------------------------------------

  let selfScrollUntil = 0;
  let lastIntentAt = 0;
  let lastKey: string | null | undefined = undefined;
  let opened = false;

  function markSelf() {
    selfScrollUntil = now() + SELF_SCROLL_MS;
  }

  function follow() {
    const l = list();
    if (!l) return;
    markSelf();
    l.scrollToBottom('auto');
    // Only the tail a tab follows ends its pause: a new view of a tab left
    // scrolled up goes to the bottom before its position comes back.
    if (tab().autoScroll) controller().followedToBottom();
  }

  // A new view of a tab that does not follow its tail (the list switched to
  // the table while the user reads) opens at the entry the view before it
  // showed at its top, at once: true when it did.
  function openAtReading(): boolean {
    const state = tab();
    const at = state.readingAt;
    const l = list();
    if (state.autoScroll || !at || !l?.scrollToItem) return false;
    const index = l.indexOfKey(at.id, state.focusedLogIndex >= 0 ? state.focusedLogIndex : 0);
    if (index < 0) return false;
    markSelf();
    l.scrollToItem(index, at.offset);
    return true;
  }

  // Where the view's top is, for the next view of the tab.
  function noteReading() {
    const top = list()?.topItem?.();
    if (!top) return;
    const id = tab().logs[top.index]?.id;
    if (typeof id === 'string' && id !== '') tab().readingAt = { id, offset: top.offset };
  }

  function onLayout() {
    const state = tab();
    const key = options.tailKey(state.logs);
    const changed = key !== lastKey;
    lastKey = key;
    if (key === null) return;
    const created = !opened;
    opened = true;
    // A new view with a window goes to the bottom once (or, when the tab
    // does not follow, to where the user was reading); after that only
    // while following. (A view's first layout may come before the view
    // holds its list: the list is there once the mount has ended.)
    if (created && !state.autoScroll && state.readingAt) {
      if (list()) {
        if (openAtReading()) return;
      } else {
        queueMicrotask(() => {
          if (!openAtReading()) follow();
        });
        return;
      }
    }
    if (created || (changed && state.autoScroll)) follow();
  }

  $effect(() => {
    if (tab().autoScroll) untrack(() => follow());
  });

  function onAfterScroll() {
    noteReading();
    const t = now();
    // Our own scrolls are not the user's, unless the user moved the list
    // just now (under a steady stream the own-scroll window never lapses).
    if (t < selfScrollUntil && t - lastIntentAt >= USER_INTENT_MS) return;
    controller().handleScroll();
  }

  // The user's moving of the list, seen on its box.
  $effect(() => {
    const el = list()?.getElement();
    if (!el) return;
    const onIntent = (event: Event) => {
      if (isIntent(event)) lastIntentAt = now();
    };
    for (const type of SCROLL_INTENT_EVENTS) el.addEventListener(type, onIntent, { passive: true });
    return () => {
      for (const type of SCROLL_INTENT_EVENTS) el.removeEventListener(type, onIntent);
    };
  });

  // ---- focus ------------------------------------------------------------------

  // The focused entry the view opened with is where the view opened (its
  // position is the reading one, see openAtReading): only a later change of
  // the focus moves the view. A smooth scroll to it from the top of a new
  // view would run over the whole tab, every row between drawn on the way.
  let lastFocus = untrack(() => tab().focusedLogIndex);
  // The focused entry changed by a click or by the keyboard focus on its
  // row: the row is where the user looks, the view stays.
  let focusByRow = false;
  let focusFrame = 0;

  $effect(() => {
    const f = tab().focusedLogIndex;
    untrack(() => {
      if (f === lastFocus) return;
      lastFocus = f;
      if (focusByRow) {
        focusByRow = false;
        return;
      }
      if (f >= 0 && f < tab().logs.length) {
        list()?.scrollToIndex(f, 'center', 'smooth');
        focusWith(f);
      }
    });
  });

  // When an entry's header has the keyboard focus, the focus moves with the
  // focused entry (once its row is drawn).
  function focusWith(index: number) {
    const el = list()?.getElement();
    const active = typeof document !== 'undefined' ? document.activeElement : null;
    if (!el || !active || !el.contains(active) || !active.hasAttribute(HEADER)) return;
    if (focusFrame) cancelFrame(focusFrame);
    focusFrame = 0;
    let tries = 0;
    const step = () => {
      focusFrame = 0;
      if (tab().focusedLogIndex !== index) return;
      const header = el.querySelector<HTMLElement>(`[${HEADER}][data-index="${index}"]`);
      if (header) header.focus({ preventScroll: true });
      else if (tries++ < FOCUS_TRIES) focusFrame = frame(step);
    };
    step();
  }

  // An entry's header taking the keyboard focus makes it the focused entry.
  function onFocusIn(event: FocusEvent) {
    const t = event.target as HTMLElement | null;
    if (!t || typeof t.hasAttribute !== 'function' || !t.hasAttribute(HEADER)) return;
    const index = Number(t.dataset.index);
    const state = tab();
    if (!Number.isInteger(index) || index === state.focusedLogIndex) return;
    focusByRow = true;
    state.focusedLogIndex = index;
  }

  function toggle(index: number) {
    const state = tab();
    const id = state.logs[index]?.id;
    if (typeof id !== 'string') return;
    focusByRow = state.focusedLogIndex !== index;
    state.focusedLogIndex = index;
    controller().stopFollowing();
    if (state.expandedLogs.has(id)) {
      options.heights.forget(id);
      state.collapse(id);
    } else state.expand(id);
  }

  // A pin changes the sidebar beside the list, which may move it: the list
  // stays where it was.
  function pin(id: string) {
    const l = list();
    if (!l || !id) return;
    const top = l.getScrollTop();
    options.onPin(id);
    frame(() => {
      const after = list();
      if (!after || after.getScrollTop() === top) return;
      markSelf();
      after.setScrollTop(top);
    });
  }

  function jumpToBottom() {
    const state = tab();
    state.focusedLogIndex = -1;
    state.autoScroll = true;
  }

  // ---- measuring expanded rows ------------------------------------------------

  const observedIds = new WeakMap<Element, string>();
  const measured = new Map<string, number>();
  let measureFrame = 0;
  let observer: ResizeObserver | null = null;

  function flushMeasures() {
    measureFrame = 0;
    const l = list();
    if (!l) return;
    const hint = l.getVisibleRange().end;
    const expanded = tab().expandedLogs;
    for (const [id, height] of measured) {
      if (!options.heights.store(id, height) || !expanded.has(id)) continue;
      const index = l.indexOfKey(id, hint);
      if (index >= 0) l.updateItemSize(index, options.heights.sizeAt(index));
    }
    measured.clear();
  }

  function observerOf(): ResizeObserver | null {
    if (observer || typeof ResizeObserver === 'undefined') return observer;
    observer = new ResizeObserver((entries) => {
      for (const entry of entries) {
        const id = observedIds.get(entry.target);
        if (id) measured.set(id, (entry.target as HTMLElement).offsetHeight);
      }
      if (measured.size > 0 && !measureFrame) measureFrame = frame(flushMeasures);
    });
    return observer;
  }

  const measure: Action<HTMLElement, string> = (node, id) => {
    let current = '';
    const set = (next: string) => {
      if (next === current) return;
      const ro = observerOf();
      if (current) ro?.unobserve(node);
      current = next;
      if (current) {
        observedIds.set(node, current);
        ro?.observe(node);
      }
    };
    set(id ?? '');
    return {
      update: (next: string) => set(next ?? ''),
      destroy: () => {
        if (current) observer?.unobserve(node);
      }
    };
  };

  $effect(() => () => {
    if (measureFrame) cancelFrame(measureFrame);
    if (focusFrame) cancelFrame(focusFrame);
    measureFrame = focusFrame = 0;
    observer?.disconnect();
    observer = null;
  });

  // ---- the viewer's operations --------------------------------------------------

  const viewer: Viewer = {
    scrollToBottom: () => follow(),
    scrollToIndex: (index: number) => list()?.scrollToIndex(index, 'center', 'smooth'),
    isAtBottom: () => list()?.isAtBottom() ?? true,
    getScrollTop: () => list()?.getScrollTop() ?? 0,
    setScrollTop: (position: number) => {
      markSelf();
      list()?.setScrollTop(position);
    },
    isReady: () => list()?.isReady() ?? false,
    getVisibleRange: (): Range => list()?.getVisibleRange() ?? { start: 0, end: -1 }
  };

  return { onLayout, onAfterScroll, onFocusIn, toggle, pin, jumpToBottom, measure, viewer };
}

// A measured height is kept when it differs from the one stored by more
// than a few pixels (a row's size changes; rounding does not).
export function storeHeight(heights: Map<string, number>, id: string, height: number): boolean {
  const stored = heights.get(id);
  if (stored !== undefined && Math.abs(height - stored) <= MEASURE_TOLERANCE) return false;
  heights.set(id, height);
  return true;
}

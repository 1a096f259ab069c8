// Scrolling of the shown tab: whether the view follows new entries, when the
// user has left the bottom (the back end then stops evicting: the viewport
// guard is paused), which entries are on screen (the guard spares them), and
// the position a tab gets back when it is shown again.

import * as log from '$lib/log';
import { errorText, invoke } from '$lib/shell';
import { isMarkerItem, type TabState } from '$lib/window/tabState.svelte';
import type { Viewer } from './types';

// A scroll within this long after a wheel turn inside the viewer counts as
// the user's.
export const USER_INTENT_MS = 1000;
export const SETTLE_MS = 500;
export const BOTTOM_FLAG_MS = 300;
export const PIN_JUMP_FLAG_MS = 200;
export const RESTORE_DELAY_MS = 30;
export const RESTORE_RETRIES = 10;

// Keys that scroll a focused list by themselves.
const SCROLL_KEYS = new Set(['PageUp', 'PageDown', 'Home', 'End', 'ArrowUp', 'ArrowDown']);

// Whether `event`, inside a log list, is the user moving it: a wheel turn,
// a scrolling key, or a press on the list's own box (its scroll bar: the
// rows cover the rest of it). A scroll away from the bottom right after one
// of these stops following; any other only pauses eviction.
export function isScrollIntent(event: Event): boolean {
  const target = event.target as Element | null;
  if (!target || typeof target.closest !== 'function') return false;
  const list = target.closest('[data-log-list]');
  if (!list) return false;
  switch (event.type) {
    case 'wheel':
      return true;
    case 'keydown':
      return SCROLL_KEYS.has((event as KeyboardEvent).key);
    case 'pointerdown':
    case 'mousedown':
      return target === list;
    default:
      return false;
  }
}

export const SCROLL_INTENT_EVENTS = ['wheel', 'keydown', 'pointerdown'] as const;

export interface ScrollDeps {
  activeState: () => TabState | null;
  getState: (tabId: string) => TabState | null;
  activeTabId: () => string | null;
  send?: (command: string, args: Record<string, unknown>) => Promise<unknown>;
  now?: () => number;
  frame?: (callback: () => void) => void;
}

function defaultFrame(callback: () => void): void {
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(() => callback());
  else setTimeout(callback, 16);
}

export class ScrollController {
  private viewer: Viewer | null = null;
  // The ids last sent for the shown tab; a pause change sends them again.
  private lastSentIds: string[] = [];
  private restoreTimer: ReturnType<typeof setTimeout> | null = null;
  private readonly send: NonNullable<ScrollDeps['send']>;
  private readonly now: () => number;
  private readonly frame: (callback: () => void) => void;

  constructor(private readonly deps: ScrollDeps) {
    this.send = deps.send ?? ((command, args) => invoke(command, args));
    this.now = deps.now ?? (() => Date.now());
    this.frame = deps.frame ?? defaultFrame;
  }

  setViewer(viewer: Viewer | null): void {
    this.viewer = viewer;
  }

  getViewer(): Viewer | null {
    return this.viewer;
  }

  get lastSent(): readonly string[] {
    return this.lastSentIds;
  }

  private active(): TabState | null {
    const state = this.deps.activeState();
    if (!state) log.warn('[ScrollController] No active state!');
    return state;
  }

  // Only a paused view spares its rows: a view at the tail shows the newest
  // entries, which go last anyway, and ids it sent would keep old entries
  // in the store long after they left the screen.
  private sendGuard(tabId: string, logIds: string[], paused: boolean): void {
    this.send('set_tab_viewport_guard', { tabId, logIds: paused ? logIds : [], paused }).catch((error) =>
      log.error(`[Scroll] Failed to update viewport guard: ${errorText(error)}`)
    );
  }

  private setPaused(state: TabState, paused: boolean): void {
    if (state.isPaused === paused) return;
    state.isPaused = paused;
    this.sendGuard(state.tabId, [...this.lastSentIds], paused);
  }

  // A scroll event that the view did not cause itself.
  handleScroll(): void {
    const state = this.active();
    if (!state || !this.viewer) return;
    state.savedScrollTop = this.viewer.getScrollTop();
    if (state.isProgrammaticScroll) return;
    if (state.scrollTimeout) clearTimeout(state.scrollTimeout);
    state.isUserScrolling = true;
    if (this.viewer.isAtBottom()) {
      this.setPaused(state, false);
      if (!state.autoScroll) {
        state.autoScroll = true;
        state.focusedLogIndex = -1;
      }
    } else {
      this.setPaused(state, true);
      // Only the user's own moving of the list (isScrollIntent) leaves the
      // tail; the program's own scrolling only pauses eviction.
      if (state.autoScroll && this.now() - state.lastUserScrollIntentAt < USER_INTENT_MS) state.autoScroll = false;
    }
    state.scrollTimeout = setTimeout(() => {
      state.scrollTimeout = null;
      state.isUserScrolling = false;
      if (this.deps.activeState() === state) this.updateViewportLogIds(state);
    }, SETTLE_MS);
  }

  // The view followed the tail by itself: at the bottom nothing needs
  // sparing, so a pause left from an earlier scroll ends (else the store
  // would grow past its limit while the view shows its end).
  followedToBottom(): void {
    const state = this.deps.activeState();
    if (state && !state.isUserScrolling) this.setPaused(state, false);
  }

  // The user works with a row of a view that follows the tail (expands or
  // collapses it): the view stays where it is, so the row changes in place
  // instead of the tail pushing it away, and eviction spares what is on
  // screen, as after a scroll away from the bottom.
  stopFollowing(): void {
    const state = this.deps.activeState();
    if (!state || !state.autoScroll) return;
    state.autoScroll = false;
    state.isPaused = true;
    this.updateViewportLogIds(state);
  }

  // The ids of the window items in the view's rendered range, markers
  // included, sent with the tab's pause.
  updateViewportLogIds(state: TabState | null = this.deps.activeState()): void {
    if (!state) return;
    const ids: string[] = [];
    if (this.viewer) {
      const { start, end } = this.viewer.getVisibleRange();
      const logs = state.logs;
      for (let i = Math.max(0, start); i <= end && i < logs.length; i++) {
        const id = logs[i].id;
        if (typeof id === 'string') ids.push(id);
      }
    }
    this.lastSentIds = ids;
    this.sendGuard(state.tabId, ids, state.isPaused);
  }

  scrollToBottom(): void {
    const state = this.deps.activeState();
    if (state) state.isProgrammaticScroll = true;
    this.frame(() => {
      const viewer = this.viewer;
      if (!viewer) {
        if (state) state.isProgrammaticScroll = false;
        return;
      }
      viewer.scrollToBottom();
      setTimeout(() => {
        if (state) state.isProgrammaticScroll = false;
      }, BOTTOM_FLAG_MS);
    });
  }

  toggleAutoScroll(): void {
    const state = this.active();
    if (state) state.autoScroll = !state.autoScroll;
  }

  // Another tab is shown: its guard starts empty, with its own pause, and its
  // position comes back once the view is ready. A tab the back end does not
  // have yet (one being restored) gets its guard later (`resetGuard`).
  tabSwitched(tabId: string | null, guard = true): void {
    this.lastSentIds = [];
    if (this.restoreTimer) clearTimeout(this.restoreTimer);
    this.restoreTimer = null;
    if (!tabId) return;
    const state = this.deps.getState(tabId);
    if (!state) return;
    if (guard) this.resetGuard(tabId);
    let tries = 0;
    const attempt = () => {
      this.restoreTimer = null;
      if (this.deps.activeTabId() !== tabId) return;
      const viewer = this.viewer;
      if ((!viewer || !viewer.isReady()) && tries < RESTORE_RETRIES) {
        tries++;
        this.restoreTimer = setTimeout(attempt, RESTORE_DELAY_MS);
        return;
      }
      if (!viewer) return;
      if (!state.autoScroll && state.savedScrollTop > 0) viewer.setScrollTop(state.savedScrollTop);
      else if (state.autoScroll) viewer.scrollToBottom();
    };
    this.restoreTimer = setTimeout(attempt, RESTORE_DELAY_MS);
  }

  // The shown tab's guard starts over: nothing spared, with its own pause.
  resetGuard(tabId: string): void {
    const state = this.deps.getState(tabId);
    if (!state) return;
    this.lastSentIds = [];
    this.sendGuard(tabId, [], state.isPaused);
  }

  // The sidebar's pinned list: centre the entry and stop following.
  // A pinned entry the page does not hold is asked for first.
  scrollToPinnedLog(logId: string): void {
    const state = this.active();
    if (!state || !this.viewer || state.pinnedLogs.size === 0) return;
    const index = state.indexOfId(logId);
    if (index >= 0 && !isMarkerItem(state.logs[index])) {
      this.centrePinned(state, index);
      return;
    }
    if (!state.ranged) return;
    void state.revealEntry(logId).then((at) => {
      if (at >= 0 && this.viewer && this.deps.activeState() === state) this.centrePinned(state, at);
    });
  }

  private centrePinned(state: TabState, index: number): void {
    if (!this.viewer) return;
    state.isProgrammaticScroll = true;
    this.viewer.scrollToIndex(index);
    state.autoScroll = false;
    if (state.scrollTimeout) clearTimeout(state.scrollTimeout);
    state.scrollTimeout = null;
    setTimeout(() => (state.isProgrammaticScroll = false), PIN_JUMP_FLAG_MS);
  }

  dispose(): void {
    if (this.restoreTimer) clearTimeout(this.restoreTimer);
    this.restoreTimer = null;
    this.viewer = null;
  }
}

// Following, own scrolls and focus, as both views do them over their
// virtual list: here over a list that only records what it is asked, with
// the page's own clock and frames in the test's hands.
import { flushSync } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { TabState, type LogItem } from '$lib/window/tabState.svelte';
import type { ScrollController } from './scrollController';
import { SELF_SCROLL_MS } from './listSizes';
import { storeHeight, useViewFollowing, type FollowedList, type ViewFollowing } from './viewFollowing.svelte';

const entry = (n: number): LogItem => ({ id: `log-1-${n}`, Json: { raw: `line ${n}`, value: { msg: `line ${n}` } } }) as LogItem;

function fakeList(el: HTMLElement) {
  const calls: string[] = [];
  let top = 0;
  const list: FollowedList = {
    scrollToBottom: () => void calls.push('bottom'),
    scrollToIndex: (index, alignment, behavior) => void calls.push(`index ${index} ${alignment} ${behavior}`),
    isAtBottom: () => false,
    getScrollTop: () => top,
    setScrollTop: (position) => {
      top = position;
      calls.push(`top ${position}`);
    },
    isReady: () => true,
    getVisibleRange: () => ({ start: 0, end: 20 }),
    getElement: () => el,
    indexOfKey: (key) => Number(key.split('-')[2]) - 1,
    updateItemSize: (index, size) => {
      calls.push(`size ${index} ${size}`);
      return true;
    }
  };
  return { list, calls, moveTo: (position: number) => (top = position) };
}

describe('following a view', () => {
  let stop: (() => void) | null = null;
  afterEach(() => {
    stop?.();
    stop = null;
    document.body.replaceChildren();
  });

  function open(size = 10) {
    let clock = 10_000;
    const frames: (() => void)[] = [];
    const el = document.createElement('div');
    el.setAttribute('data-log-list', '');
    document.body.appendChild(el);
    const { list, calls, moveTo } = fakeList(el);
    const controller = { handleScroll: vi.fn(), followedToBottom: vi.fn(), stopFollowing: vi.fn() };
    const tab = new TabState({ tabId: 't1' });
    tab.logs = Array.from({ length: size }, (_, k) => entry(k + 1));
    const heights = new Map<string, number>();
    const pins: string[] = [];
    let following!: ViewFollowing;
    stop = $effect.root(() => {
      following = useViewFollowing({
        tab: () => tab,
        controller: () => controller as unknown as ScrollController,
        list: () => list,
        tailKey: (items) => (items.at(-1)?.id as string | undefined) ?? null,
        onPin: (id) => pins.push(id),
        heights: {
          store: (id, h) => storeHeight(heights, id, h),
          forget: (id) => heights.delete(id),
          sizeAt: (index) => heights.get(tab.logs[index].id as string) ?? 36
        },
        now: () => clock,
        frame: (callback) => frames.push(callback),
        cancelFrame: () => {}
      });
    });
    flushSync();
    const runFrames = () => {
      for (const callback of frames.splice(0)) callback();
    };
    return { tab, el, calls, controller, following, heights, pins, moveTo, runFrames, later: (ms: number) => (clock += ms) };
  }

  it('goes to the bottom once when mounted, then with each arrival only while following', () => {
    const { tab, calls, controller, following } = open();
    // Following from the start: the effect's own scroll to the end.
    expect(calls).toEqual(['bottom']);
    calls.length = 0;

    following.onLayout();
    expect(calls).toEqual(['bottom']);
    // The same newest entry (a range answer, a marker): no scroll.
    following.onLayout();
    expect(calls).toEqual(['bottom']);
    tab.logs = [...tab.logs, entry(11)];
    following.onLayout();
    expect(calls).toEqual(['bottom', 'bottom']);
    expect(controller.followedToBottom).toHaveBeenCalledTimes(3);

    // Not following: arrivals leave the view where it is, and only a
    // followed tail ends the tab's pause.
    tab.autoScroll = false;
    flushSync();
    tab.logs = [...tab.logs, entry(12)];
    following.onLayout();
    expect(calls).toEqual(['bottom', 'bottom']);
    following.viewer.scrollToBottom();
    expect(controller.followedToBottom).toHaveBeenCalledTimes(3);

    // Following again: to the bottom at once.
    calls.length = 0;
    tab.autoScroll = true;
    flushSync();
    expect(calls).toEqual(['bottom']);
  });

  it('tells the controller of the user\'s scrolls, not of its own, unless the user moved the list just then', () => {
    const { el, controller, following, later } = open();
    // Its own scroll to the end just now.
    following.onAfterScroll();
    expect(controller.handleScroll).not.toHaveBeenCalled();
    later(SELF_SCROLL_MS);
    following.onAfterScroll();
    expect(controller.handleScroll).toHaveBeenCalledTimes(1);

    // A wheel turn on the list while the view scrolls itself: the scroll
    // is the user's.
    following.viewer.setScrollTop(300);
    following.onAfterScroll();
    expect(controller.handleScroll).toHaveBeenCalledTimes(1);
    el.dispatchEvent(new WheelEvent('wheel', { bubbles: true }));
    following.onAfterScroll();
    expect(controller.handleScroll).toHaveBeenCalledTimes(2);

    // A key that does not scroll is no intent.
    later(5000);
    following.viewer.setScrollTop(0);
    el.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', bubbles: true }));
    following.onAfterScroll();
    expect(controller.handleScroll).toHaveBeenCalledTimes(2);
    el.dispatchEvent(new KeyboardEvent('keydown', { key: 'PageUp', bubbles: true }));
    following.onAfterScroll();
    expect(controller.handleScroll).toHaveBeenCalledTimes(3);
  });

  it('centres the focused entry and takes the keyboard focus along from header to header', () => {
    const { tab, el, calls, runFrames } = open();
    const header = (index: number) => {
      const h = document.createElement('div');
      h.tabIndex = 0;
      h.setAttribute('data-entry-header', '');
      h.dataset.index = String(index);
      el.appendChild(h);
      return h;
    };
    calls.length = 0;
    tab.focusedLogIndex = 3;
    flushSync();
    expect(calls).toEqual(['index 3 center smooth']);

    // The keyboard focus on entry 3's header: j to entry 4, whose row is
    // drawn a frame later.
    header(3).focus();
    flushSync();
    tab.focusedLogIndex = 4;
    flushSync();
    expect(document.activeElement).toBe(el.querySelector('[data-index="3"]'));
    const next = header(4);
    runFrames();
    expect(document.activeElement).toBe(next);
    expect(calls).toEqual(['index 3 center smooth', 'index 4 center smooth']);

    // Out of the window: no scroll.
    tab.focusedLogIndex = 40;
    flushSync();
    expect(calls).toHaveLength(2);
  });

  it('makes an entry whose header takes the focus the focused one, where it is', () => {
    const { tab, el, calls, following } = open();
    calls.length = 0;
    const h = document.createElement('div');
    h.setAttribute('data-entry-header', '');
    h.dataset.index = '6';
    el.appendChild(h);
    el.addEventListener('focusin', (e) => following.onFocusIn(e));
    h.dispatchEvent(new FocusEvent('focusin', { bubbles: true }));
    flushSync();
    expect(tab.focusedLogIndex).toBe(6);
    expect(calls).toEqual([]);
    // Another focused entry later, from the keyboard: the view moves.
    tab.focusedLogIndex = 2;
    flushSync();
    expect(calls).toEqual(['index 2 center smooth']);
  });

  it('expands and collapses an entry in place, stops following, and forgets a collapsed entry\'s height', () => {
    const { tab, calls, controller, following, heights } = open();
    calls.length = 0;
    following.toggle(5);
    flushSync();
    expect(tab.expandedLogs.has('log-1-6')).toBe(true);
    expect(tab.focusedLogIndex).toBe(5);
    expect(controller.stopFollowing).toHaveBeenCalledTimes(1);
    expect(calls).toEqual([]);

    heights.set('log-1-6', 400);
    following.toggle(5);
    expect(tab.expandedLogs.has('log-1-6')).toBe(false);
    expect(heights.has('log-1-6')).toBe(false);
    // A marker or a placeholder has no id: nothing happens.
    tab.logs = [...tab.logs, { id: 'm1', Marker: { label: '', createdAt: '', color: null, insertedAfterLogId: null } }];
    following.toggle(40);
    expect(tab.focusedLogIndex).toBe(5);
  });

  it('keeps the list where it was when a pin moves it, as its own scroll', () => {
    const { pins, calls, controller, following, moveTo, runFrames, later } = open();
    later(SELF_SCROLL_MS);
    calls.length = 0;
    moveTo(500);
    following.pin('log-1-3');
    expect(pins).toEqual(['log-1-3']);
    moveTo(470);
    runFrames();
    expect(calls).toEqual(['top 500']);
    following.onAfterScroll();
    expect(controller.handleScroll).not.toHaveBeenCalled();

    // Not moved: left alone.
    calls.length = 0;
    following.pin('log-1-4');
    runFrames();
    expect(calls).toEqual([]);
  });

  it('sizes the rows of expanded entries by their measured height, a frame after the measurements', () => {
    const observed: { callback: ResizeObserverCallback; targets: Element[] }[] = [];
    vi.stubGlobal(
      'ResizeObserver',
      class {
        entry = { callback: (() => {}) as ResizeObserverCallback, targets: [] as Element[] };
        constructor(callback: ResizeObserverCallback) {
          this.entry.callback = callback;
          observed.push(this.entry);
        }
        observe(target: Element) {
          this.entry.targets.push(target);
        }
        unobserve(target: Element) {
          this.entry.targets = this.entry.targets.filter((t) => t !== target);
        }
        disconnect() {}
      }
    );
    try {
      const { tab, calls, following, heights, runFrames } = open();
      tab.expand('log-1-3');
      calls.length = 0;
      let height = 300;
      const rows = [3, 4].map((n) => {
        const node = document.createElement('div');
        Object.defineProperty(node, 'offsetHeight', { get: () => height });
        return { node, n };
      });
      // Entry 3 expanded, entry 4 not (an empty id: not observed).
      const a = following.measure(rows[0].node, 'log-1-3') as { update: (id: string) => void; destroy: () => void };
      following.measure(rows[1].node, '');
      expect(observed[0].targets).toEqual([rows[0].node]);
      const report = () => observed[0].callback(observed[0].targets.map((target) => ({ target }) as ResizeObserverEntry), {} as ResizeObserver);
      report();
      expect(calls).toEqual([]);
      runFrames();
      expect(heights.get('log-1-3')).toBe(300);
      expect(calls).toEqual(['size 2 300']);
      // A few pixels off: kept as it was.
      height = 303;
      report();
      runFrames();
      expect(calls).toEqual(['size 2 300']);
      height = 420;
      report();
      runFrames();
      expect(calls).toEqual(['size 2 300', 'size 2 420']);
      // Collapsed: no longer observed.
      a.update('');
      expect(observed[0].targets).toEqual([]);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

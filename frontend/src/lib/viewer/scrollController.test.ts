import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { TabState } from '$lib/window/tabState.svelte';
import { ScrollController } from './scrollController';
import type { Viewer } from './types';

class FakeViewer implements Viewer {
  top = 0;
  bottom = true;
  ready = true;
  range = { start: 0, end: 2 };
  calls: string[] = [];
  scrollToBottom() {
    this.calls.push('bottom');
  }
  scrollToIndex(index: number) {
    this.calls.push(`index ${index}`);
  }
  isAtBottom() {
    return this.bottom;
  }
  getScrollTop() {
    return this.top;
  }
  setScrollTop(position: number) {
    this.calls.push(`top ${position}`);
  }
  isReady() {
    return this.ready;
  }
  getVisibleRange() {
    return this.range;
  }
}

function setup() {
  const states = new Map<string, TabState>();
  for (const id of ['t1', 't2']) {
    const s = new TabState({ tabId: id });
    s.logs = [{ id: `${id}-a` }, { id: `${id}-m`, Marker: { label: '', createdAt: '', color: null, insertedAfterLogId: null } }, { id: `${id}-b` }, { id: `${id}-c` }];
    states.set(id, s);
  }
  let active = 't1';
  let now = 100_000;
  const sent: { tabId: string; logIds: string[]; paused: boolean }[] = [];
  const controller = new ScrollController({
    activeState: () => states.get(active) ?? null,
    getState: (id) => states.get(id) ?? null,
    activeTabId: () => active,
    send: async (command, args) => {
      if (command === 'set_tab_viewport_guard') sent.push(args as (typeof sent)[number]);
    },
    now: () => now,
    frame: (cb) => cb()
  });
  const viewer = new FakeViewer();
  controller.setViewer(viewer);
  return {
    states,
    controller,
    viewer,
    sent,
    s1: states.get('t1')!,
    activate: (id: string) => (active = id),
    advance: (ms: number) => {
      now += ms;
      vi.advanceTimersByTime(ms);
    },
    get now() {
      return now;
    }
  };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('ScrollController', () => {
  it('a wheel turn upwards stops following and pauses; back at the bottom it resumes', () => {
    const t = setup();
    t.s1.lastUserScrollIntentAt = t.now - 200;
    t.viewer.bottom = false;
    t.viewer.top = 900;
    t.controller.handleScroll();
    expect([t.s1.autoScroll, t.s1.isPaused, t.s1.savedScrollTop, t.s1.isUserScrolling]).toEqual([false, true, 900, true]);
    expect(t.sent).toEqual([{ tabId: 't1', logIds: [], paused: true }]);
    // Settled: the rendered range's ids, markers included, with the pause.
    t.advance(500);
    expect(t.s1.isUserScrolling).toBe(false);
    expect(t.sent.at(-1)).toEqual({ tabId: 't1', logIds: ['t1-a', 't1-m', 't1-b'], paused: true });
    t.s1.focusedLogIndex = 2;
    t.viewer.bottom = true;
    t.controller.handleScroll();
    expect([t.s1.autoScroll, t.s1.isPaused, t.s1.focusedLogIndex]).toEqual([true, false, -1]);
    // The pause ends: nothing is spared any more (the view shows the newest
    // entries), and after the settle still nothing.
    expect(t.sent.at(-1)).toEqual({ tabId: 't1', logIds: [], paused: false });
    t.advance(500);
    expect(t.sent.at(-1)).toEqual({ tabId: 't1', logIds: [], paused: false });
    // Paused again: the rows in view at once.
    t.viewer.bottom = false;
    t.controller.handleScroll();
    expect(t.sent.at(-1)).toEqual({ tabId: 't1', logIds: ['t1-a', 't1-m', 't1-b'], paused: true });
  });

  it.each([
    ['no wheel at all', 0, true],
    ['a wheel turn over a second ago', 1000, true],
    ['a wheel turn just now', 999, false]
  ])('leaving the bottom with %s: auto-scroll stays %s', (_name, age, stays) => {
    const t = setup();
    t.s1.lastUserScrollIntentAt = age === 0 ? 0 : t.now - age;
    t.viewer.bottom = false;
    t.controller.handleScroll();
    expect(t.s1.autoScroll).toBe(stays);
    // The pause comes either way: eviction spares what the user looks at.
    expect(t.s1.isPaused).toBe(true);
  });

  it('the program scrolling records the position and nothing else', () => {
    const t = setup();
    t.s1.isProgrammaticScroll = true;
    t.viewer.bottom = false;
    t.viewer.top = 321;
    t.controller.handleScroll();
    expect([t.s1.savedScrollTop, t.s1.isPaused, t.s1.isUserScrolling]).toEqual([321, false, false]);
    expect(t.sent).toEqual([]);
  });

  it('only the last of several scrolls settles', () => {
    const t = setup();
    t.viewer.bottom = false;
    t.controller.handleScroll();
    t.advance(300);
    t.controller.handleScroll();
    t.advance(300);
    expect(t.s1.isUserScrolling).toBe(true);
    t.advance(200);
    expect(t.s1.isUserScrolling).toBe(false);
    expect(t.sent.filter((s) => s.logIds.length > 0)).toHaveLength(1);
  });

  it('following the tail by itself ends a pause left by an earlier scroll', () => {
    const t = setup();
    t.viewer.bottom = false;
    t.controller.handleScroll(); // scrollbar: paused, still following
    t.advance(500);
    expect([t.s1.autoScroll, t.s1.isPaused]).toEqual([true, true]);
    t.controller.followedToBottom();
    expect(t.s1.isPaused).toBe(false);
    expect(t.sent.at(-1)?.paused).toBe(false);
  });

  it('a tab switch sends an empty guard with the tab own pause and restores its position', () => {
    const t = setup();
    const s2 = t.states.get('t2')!;
    s2.autoScroll = false;
    s2.isPaused = true;
    s2.savedScrollTop = 1234;
    t.viewer.ready = false;
    t.activate('t2');
    t.controller.tabSwitched('t2');
    expect(t.sent.at(-1)).toEqual({ tabId: 't2', logIds: [], paused: true });
    expect(t.controller.lastSent).toEqual([]);
    t.advance(30);
    t.advance(60);
    expect(t.viewer.calls).toEqual([]); // not ready: tries again
    t.viewer.ready = true;
    t.advance(30);
    expect(t.viewer.calls).toEqual(['top 1234']);
    // A tab that follows opens at the bottom.
    t.activate('t1');
    t.controller.tabSwitched('t1');
    t.advance(30);
    expect(t.viewer.calls.at(-1)).toBe('bottom');
  });

  it('restores after ten retries even if not ready, and never for a tab no longer shown', () => {
    const t = setup();
    const s2 = t.states.get('t2')!;
    s2.autoScroll = false;
    s2.savedScrollTop = 50;
    t.viewer.ready = false;
    t.activate('t2');
    t.controller.tabSwitched('t2');
    t.advance(30 * 11);
    expect(t.viewer.calls).toEqual(['top 50']); // the last try goes ahead
    t.viewer.calls = [];
    t.controller.tabSwitched('t2');
    t.activate('t1');
    t.advance(30 * 12);
    expect(t.viewer.calls).toEqual([]);
  });

  it('scrollToBottom flags its own scrolling for 300 ms; a pinned jump centres and stops following', () => {
    const t = setup();
    t.controller.scrollToBottom();
    expect(t.viewer.calls).toEqual(['bottom']);
    expect(t.s1.isProgrammaticScroll).toBe(true);
    t.advance(300);
    expect(t.s1.isProgrammaticScroll).toBe(false);
    t.s1.pinnedLogs = new Set(['t1-b']);
    t.controller.scrollToPinnedLog('t1-b');
    expect(t.viewer.calls.at(-1)).toBe('index 2');
    expect([t.s1.autoScroll, t.s1.isProgrammaticScroll]).toEqual([false, true]);
    t.advance(200);
    expect(t.s1.isProgrammaticScroll).toBe(false);
    t.controller.scrollToPinnedLog('absent');
    expect(t.viewer.calls).toHaveLength(2);
    t.controller.toggleAutoScroll();
    expect(t.s1.autoScroll).toBe(true);
  });
});

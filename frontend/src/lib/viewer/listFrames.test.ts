// The list's work per frame while a burst arrives: a view full of new rows
// is built over a few frames, the newest rows first: at most 2 new rows in
// the frame that takes a new window (which also lays it out and updates
// the rows it reuses), whatever the updates in it, and 6 in a task of their
// own after each frame is drawn; the position is set
// before the rows change (setting it lays the page out, which would
// otherwise lay out the changed rows in the middle of the update); and an
// update does not ask the page's selection (which lays the page out too),
// while a row holding the selection still keeps its element.
import '$lib/testing/domPolyfills';
import { flushSync, type Component } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mountRangedView } from '$lib/testing/rangedView';
import ListView from './ListView.svelte';
import TableView from './table/TableView.svelte';
import { frame } from '$lib/testing/frames';

// New rows the task after a frame builds; the frame of a new window.
const PER_FRAME = 6;
const FIRST = 2;

const VIEWS = [
  ['list', ListView as Component<never>, 'log-viewer', 'log-row'],
  ['table', TableView as Component<never>, 'log-table-body', 'log-row']
] as const;

describe('a list taking a burst', () => {
  let cleanup: (() => void) | null = null;
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame', 'setTimeout', 'clearTimeout'] });
  });
  afterEach(() => {
    cleanup?.();
    cleanup = null;
    vi.useRealTimers();
  });

  // A following view of a ranged window.
  function open(view: Component<never>, testid: string) {
    const opened = mountRangedView(view, testid, 60);
    flushSync();
    cleanup = opened.cleanup;
    return opened;
  }


  it.each(VIEWS)('the %s builds a view of new rows over frames, the newest first', (_name, view, testid, rowTestid) => {
    const { range, list } = open(view, testid);
    const indexes = () => [...list().querySelectorAll<HTMLElement>(`[data-testid="${rowTestid}"]`)].map((r) => Number(r.closest<HTMLElement>('[data-index]')!.dataset.index));

    range(1000, 901, 1000, 0);
    const first = indexes();
    expect(first.length).toBeGreaterThan(0);
    expect(first.length).toBeLessThanOrEqual(PER_FRAME);
    // The newest entry's row, and the rows just above it.
    expect(first).toEqual(Array.from({ length: first.length }, (_, k) => 1000 - first.length + k));

    const seen = [first.length];
    for (let f = 0; f < 10; f++) {
      frame();
      seen.push(indexes().length);
    }
    const all = indexes();
    // The whole view and its margins in the end, in the list's order.
    expect(all.length).toBeGreaterThan(16);
    expect(all).toEqual(Array.from({ length: all.length }, (_, k) => 1000 - all.length + k));
    for (let k = 1; k < seen.length; k++) expect(seen[k] - seen[k - 1]).toBeLessThanOrEqual(PER_FRAME);

    // New arrivals update the rows in place: all of the view at once.
    range(1040, 941, 1040, 1);
    const next = indexes();
    expect(next).toEqual(Array.from({ length: all.length }, (_, k) => 1040 - all.length + k));
  });

  it.each(VIEWS)('the %s shows exactly the newest entries after a tail jump, nothing of the old ones left', (_name, view, testid, rowTestid) => {
    const { tab, list } = open(view, testid);
    // Entries from..to of a window of `size`, each of the given level, the
    // even ones pinned.
    const push = (size: number, from: number, to: number, level: string, id: number) => {
      const logs = Array.from({ length: to - from + 1 }, (_, k) => {
        const n = from + k;
        return { id: `log-1-${n}`, Json: { raw: `${level} entry ${n}`, value: { level, msg: `${level} entry ${n}` } } };
      });
      tab.applyWindowSnapshot({
        tabId: 't1',
        window: { logs: [], has_more_before: false, has_more_after: false, total: size, first_id: 'log-1-1', last_id: `log-1-${size}` },
        pinnedIds: logs.filter((_, k) => (from + k) % 2 === 0).map((e) => e.id),
        markers: [],
        unfilteredTotal: size,
        range: { offset: from - 1, size, logs, anchors: [], tracked: [], pinned: [], id }
      } as never);
      flushSync();
    };
    const rows = () => [...list().querySelectorAll<HTMLElement>(`[data-testid="${rowTestid}"]`)];
    push(1000, 901, 1000, 'error', 0);
    for (let f = 0; f < 10; f++) frame();
    const before = rows();
    expect(before.length).toBeGreaterThan(16);
    expect(before.map((r) => r.querySelector<HTMLElement>('.log-row')!.dataset.severity)).toEqual(before.map(() => 'error'));

    // Thousands of entries later: every row in view is another entry's, in
    // the elements of the rows that were there.
    push(9000, 8901, 9000, 'info', 1);
    for (let f = 0; f < 10; f++) frame();
    const after = rows();
    expect(after.map((r) => Number(r.closest<HTMLElement>('[data-index]')!.dataset.index))).toEqual(Array.from({ length: after.length }, (_, k) => 9000 - after.length + k));
    expect(after.filter((r) => before.includes(r)).length).toBe(Math.min(before.length, after.length));
    for (const r of after) {
      const n = Number(r.closest<HTMLElement>('[data-index]')!.dataset.index) + 1;
      const row = r.querySelector<HTMLElement>('.log-row')!;
      expect(r.textContent).toContain(`info entry ${n}`);
      expect(r.textContent).not.toContain('error');
      expect(row.dataset.severity).toBe('info');
      expect(row.classList.contains('log-row-pinned'), `entry ${n} pinned`).toBe(n % 2 === 0);
      expect(r.querySelector('.log-row-pin')!.getAttribute('aria-pressed')).toBe(String(n % 2 === 0));
    }
  });

  it.each(VIEWS)('the %s builds its first rows two in their frame, six a frame after it', (_name, view, testid, rowTestid) => {
    const { range, list } = open(view, testid);
    const indexes = () => [...list().querySelectorAll<HTMLElement>(`[data-testid="${rowTestid}"]`)].map((r) => Number(r.closest<HTMLElement>('[data-index]')!.dataset.index));
    range(1000, 901, 1000, 0);
    // The newest entry (index 999) and the one above it.
    expect(indexes()).toEqual([998, 999]);
    frame();
    expect(indexes()).toEqual(Array.from({ length: FIRST + PER_FRAME }, (_, k) => 1000 - FIRST - PER_FRAME + k));
    frame();
    expect(indexes()).toHaveLength(FIRST + 2 * PER_FRAME);
  });

  it('shares a frame\'s new rows between its windows, and builds the rest after the frame is drawn', () => {
    // The frame's time, as the page's timeline gives it to every callback of
    // one frame.
    const timeline = { currentTime: 1 };
    Object.defineProperty(document, 'timeline', { configurable: true, get: () => timeline });
    try {
      const { range, list } = open(ListView as Component<never>, 'log-viewer');
      const count = () => list().querySelectorAll('[data-testid="log-row"]').length;
      range(1000, 901, 1000, 0);
      expect(count()).toBe(FIRST);
      // A second window in the same frame builds none of its own.
      range(1001, 902, 1001, 1);
      expect(count()).toBe(FIRST);
      // The next frame's callbacks build nothing; the task after it does.
      timeline.currentTime = 2;
      vi.advanceTimersToNextFrame();
      flushSync();
      expect(count()).toBe(FIRST);
      vi.advanceTimersByTime(1);
      flushSync();
      expect(count()).toBe(FIRST + PER_FRAME);
      // A window in the frame after that builds its two, the task after it
      // six more.
      timeline.currentTime = 3;
      range(1002, 903, 1002, 2);
      expect(count()).toBe(FIRST + PER_FRAME + FIRST);
      frame();
      expect(count()).toBe(FIRST + 2 * PER_FRAME + FIRST);
    } finally {
      delete (document as { timeline?: unknown }).timeline;
    }
  });

  it.each(VIEWS)('the %s sets its position before its rows change and asks nothing of the selection', (_name, view, testid, rowTestid) => {
    // (nor does its making: a list just made holds no selection)
    const selection = vi.spyOn(window, 'getSelection');
    const { range, list } = open(view, testid);
    const el = list();
    const rowTexts = () => [...el.querySelectorAll<HTMLElement>(`[data-testid="${rowTestid}"]`)].map((r) => r.textContent ?? '');
    // What the rows were when the position was set.
    const atWrite: string[][] = [];
    const proto = Object.getPrototypeOf(el);
    const own = Object.getOwnPropertyDescriptor(Element.prototype, 'scrollTop') ?? Object.getOwnPropertyDescriptor(proto, 'scrollTop');
    let position = 0;
    Object.defineProperty(el, 'scrollTop', {
      configurable: true,
      get: () => position,
      set: (v: number) => {
        atWrite.push(rowTexts());
        position = v;
        own?.set?.call(el, v);
      }
    });

    // The first window: no rows were there yet when the position was set.
    range(1000, 901, 1000, 0);
    expect(atWrite).toHaveLength(1);
    expect(atWrite[0]).toEqual([]);
    expect(position).toBeGreaterThan(0);
    for (let f = 0; f < 10; f++) frame();
    const before = rowTexts();
    expect(before.some((t) => t.includes('line 1000'))).toBe(true);

    // An arrival: the rows still showed the old entries then.
    range(1040, 941, 1040, 1);
    expect(atWrite).toHaveLength(2);
    expect(atWrite[1]).toEqual(before);
    expect(rowTexts().some((t) => t.includes('line 1040'))).toBe(true);
    expect(selection).not.toHaveBeenCalled();
  });

  it('does not give the element of a row holding the text selection to another entry', () => {
    const { range, list } = open(ListView as Component<never>, 'log-viewer');
    const rows = () => [...list().querySelectorAll<HTMLElement>('[data-testid="log-row"]')];
    range(1000, 901, 1000, 0);
    for (let f = 0; f < 10; f++) frame();
    const before = rows();
    const row = before.at(-1)!;
    expect(row.textContent).toContain('line 1000');
    const sel = window.getSelection()!;
    const r = document.createRange();
    r.selectNodeContents(row.querySelector('.log-row-summary')!);
    sel.removeAllRanges();
    sel.addRange(r);
    document.dispatchEvent(new Event('selectionchange'));

    // Far past it: the rows that left are given to the new entries, all but
    // the selected one.
    range(2000, 1901, 2000, 1);
    for (let f = 0; f < 10; f++) frame();
    const after = rows();
    expect(after.some((el) => el.textContent?.includes('line 2000'))).toBe(true);
    expect(after.filter((el) => before.includes(el)).length).toBe(before.length - 1);
    expect(after).not.toContain(row);
    sel.removeAllRanges();
  });
});

// A view that follows the tail moves to the bottom only when an entry
// arrives (the window's newest id changes): a view the program moved up
// while following stays where it is through range answers, also one that
// brings the newest entry's row back, and follows again with the next
// arrival or another query. In the list and in the table.
import '$lib/testing/domPolyfills';
import { flushSync, mount, unmount, type Component } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import { setTransport, type Transport } from '$lib/shell';
import { TabState, type LogItem } from '$lib/window/tabState.svelte';
import ListView from './ListView.svelte';
import TableView from './table/TableView.svelte';
import type { ScrollController } from './scrollController';

const entry = (n: number): LogItem => ({ id: `log-1-${n}`, Json: { raw: `line ${n}`, value: { level: 'info', msg: `line ${n}` } } }) as LogItem;

const controller = { handleScroll() {}, followedToBottom() {}, stopFollowing() {} } as unknown as ScrollController;
const host = { persist() {}, toast: { success() {} } };

describe('a following view of a ranged window', () => {
  let cleanup: (() => void) | null = null;
  afterEach(() => {
    cleanup?.();
    cleanup = null;
  });

  it.each([
    ['list', ListView as Component<never>, 'log-viewer'],
    ['table', TableView as Component<never>, 'log-table-body']
  ])('the %s moves to the bottom only when an entry arrives', (_name, view, testid) => {
    const transport: Transport = { ranges: true, invoke: async () => null, connect() {} };
    setTransport(transport);
    const tab = new TabState({ tabId: 't1', ranged: true, rangeSide: 30, rangeMargin: 8, holdWholeUpTo: 0, jumpSide: 10 });
    const target = document.createElement('div');
    document.body.appendChild(target);
    const component = mount(view, { target, props: { tab, controller, onPin: () => {}, host } as never });
    cleanup = () => {
      unmount(component);
      target.remove();
    };
    // Entries 1..size in the window; `from`..`to` of them held.
    const range = (size: number, from: number, to: number, id: number) => {
      tab.applyWindowSnapshot({
        tabId: 't1',
        window: { logs: [], has_more_before: false, has_more_after: false, total: size, first_id: 'log-1-1', last_id: `log-1-${size}` },
        pinnedIds: [],
        markers: [],
        unfilteredTotal: size,
        range: { offset: from - 1, size, logs: Array.from({ length: to - from + 1 }, (_, k) => entry(from + k)), anchors: [], tracked: [], pinned: [], id }
      } as never);
      flushSync();
    };
    const list = () => target.querySelector<HTMLElement>(`[data-testid="${testid}"]`)!;
    const bottom = () => parseFloat(list().querySelector<HTMLElement>('.relative')!.style.height) - 400;

    range(1000, 941, 1000, 0);
    expect(list().scrollTop).toBe(bottom());
    expect(tab.autoScroll).toBe(true);

    // The program's own scroll to the top: following stays on, and the
    // answers of the ranges the view asks for leave it there, the last
    // row of the window first a placeholder, then held again.
    list().scrollTop = 0;
    list().dispatchEvent(new Event('scroll'));
    flushSync();
    range(1000, 1, 60, 1);
    expect(list().scrollTop).toBe(0);
    range(1000, 1, 1000, 2);
    expect(list().scrollTop).toBe(0);
    range(1000, 900, 1000, 3);
    expect(list().scrollTop).toBe(0);
    expect(tab.autoScroll).toBe(true);

    // An arrival: the view follows it.
    range(1001, 942, 1001, 3);
    expect(list().scrollTop).toBe(bottom());
    expect(bottom()).toBeGreaterThan(0);

    // Moved up again, then another query: its window is followed from its
    // newest entry, though that is the one the last window ended with.
    list().scrollTop = 0;
    list().dispatchEvent(new Event('scroll'));
    flushSync();
    tab.searchTerm = 'level:error';
    range(1001, 1, 60, 4);
    expect(list().scrollTop).toBe(bottom());
  });
});

// After a jump to rows the page does not hold, the rows that left the view
// wait hidden while placeholders show, and the rows that then arrive take
// their elements (updated in place, not built anew); nothing hidden is left
// once the rows are shown.
import '$lib/testing/domPolyfills';
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { setTransport, type Transport } from '$lib/shell';
import { TabState, type LogItem } from '$lib/window/tabState.svelte';
import ListView from './ListView.svelte';
import type { ScrollController } from './scrollController';
import { frames } from '$lib/testing/frames';

const SIZE = 2000;
const entry = (n: number): LogItem => ({ id: `log-1-${n + 1}`, Json: { raw: `line ${n}`, value: { level: 'info', msg: `line ${n}` } } }) as LogItem;

const controller = { handleScroll() {}, followedToBottom() {} } as unknown as ScrollController;

describe('rows after a jump to entries not held', () => {
  let cleanup: (() => void) | null = null;
  afterEach(() => {
    cleanup?.();
    cleanup = null;
    vi.useRealTimers();
  });

  it('reuse the elements of the rows that left, and leave no hidden rows', () => {
    const asks: Record<string, unknown>[] = [];
    const transport: Transport = {
      ranges: true,
      async invoke(command, args) {
        if (command === 'set_tab_window_range') asks.push(args as Record<string, unknown>);
        return null;
      },
      connect() {}
    };
    setTransport(transport);
    // The view builds its new rows over frames (a few in the task after
    // each).
    vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame', 'setTimeout', 'clearTimeout'] });
    const tab = new TabState({ tabId: 't1', ranged: true, rangeSide: 30, rangeMargin: 8, holdWholeUpTo: 0, jumpSide: 10 });
    const target = document.createElement('div');
    document.body.appendChild(target);
    const component = mount(ListView, { target, props: { tab, controller, onPin: () => {} } });
    cleanup = () => {
      unmount(component);
      target.remove();
    };
    const range = (offset: number, count: number, id: number) =>
      tab.applyWindowSnapshot({
        tabId: 't1',
        window: { logs: [], has_more_before: false, has_more_after: false, total: SIZE, first_id: null, last_id: null },
        pinnedIds: [],
        markers: [],
        unfilteredTotal: SIZE,
        range: { offset, size: SIZE, logs: Array.from({ length: count }, (_, k) => entry(offset + k)), anchors: [], tracked: [], pinned: [], id }
      } as never);
    const list = () => target.querySelector<HTMLElement>('[data-testid="log-viewer"]')!;
    const rows = () => [...list().querySelectorAll<HTMLElement>('[data-testid="log-row"]')];
    const slots = () => new Map(rows().map((r) => [r.dataset.slot!, r]));

    // The newest entries, then the view leaves the tail.
    range(SIZE - 60, 60, 0);
    flushSync();
    frames();
    tab.autoScroll = false;
    flushSync();
    const before = slots();
    expect(before.size).toBeGreaterThan(5);

    // A jump to the middle: placeholders where the rows will be, the old
    // rows out of sight and out of every query.
    const el = list();
    el.scrollTop = (parseFloat(el.querySelector<HTMLElement>('.relative')!.style.height) * 0.5) | 0;
    el.dispatchEvent(new Event('scroll'));
    flushSync();
    expect(rows()).toHaveLength(0);
    expect(list().querySelectorAll('[data-testid="log-row-pending"]').length).toBeGreaterThan(5);
    const parked = [...list().querySelectorAll<HTMLElement>('.vl-parked')];
    expect(parked.length).toBe(before.size);
    for (const p of parked) {
      expect(p.getAttribute('aria-hidden')).toBe('true');
      // Set as the element's property (the test DOM does not reflect it).
      expect(p.hasAttribute('inert') || (p as HTMLElement & { inert?: boolean }).inert === true).toBe(true);
      expect(p.dataset.testid ?? p.dataset.index ?? p.dataset.id).toBeUndefined();
    }

    // The asked range arrives: its rows are shown in the old rows' elements.
    // (named by a held entry and a distance from it; entry n is at window
    // position n here)
    const ask = asks.at(-1)!;
    expect(ask.at).toBe('anchor');
    const at = Number(String(ask.anchorId).split('-').at(-1)) - 1 + Number(ask.offset);
    expect(at).toBeGreaterThan(SIZE * 0.3);
    range(at - 10, 20, 1);
    flushSync();
    const after = rows();
    expect(after.length).toBeGreaterThan(5);
    expect(after.map((r) => r.dataset.id)).toEqual(after.map((r) => `log-1-${Number(r.dataset.index) + 1}`));
    for (const r of after) expect(r.textContent).toContain(`line ${Number(r.dataset.index)}`);
    const reused = after.filter((r) => before.get(r.dataset.slot!) === r).length;
    expect(reused).toBe(Math.min(after.length, before.size));
    expect(list().querySelectorAll('.vl-parked')).toHaveLength(0);
  });
});

// A log view (the list or the table) mounted over a ranged tab window, for
// tests of what the view does with the ranges it is given.
import { flushSync, mount, unmount, type Component } from 'svelte';
import { setTransport, type Transport } from '$lib/shell';
import { TabState, type LogItem } from '$lib/window/tabState.svelte';
import type { ScrollController } from '$lib/viewer/scrollController';

export const rangedEntry = (n: number): LogItem => ({ id: `log-1-${n}`, Json: { raw: `line ${n}`, value: { level: 'info', msg: `line ${n}` } } }) as LogItem;

const controller = { handleScroll() {}, followedToBottom() {}, stopFollowing() {} } as unknown as ScrollController;
const host = { persist() {}, toast: { success() {} } };

export function mountRangedView(view: Component<never>, testid: string, rangeSide: number) {
  const transport: Transport = { ranges: true, invoke: async () => null, connect() {} };
  setTransport(transport);
  const tab = new TabState({ tabId: 't1', ranged: true, rangeSide, rangeMargin: 8, holdWholeUpTo: 0, jumpSide: 10 });
  const target = document.createElement('div');
  document.body.appendChild(target);
  const component = mount(view, { target, props: { tab, controller, onPin: () => {}, host } as never });
  const cleanup = () => {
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
      range: { offset: from - 1, size, logs: Array.from({ length: to - from + 1 }, (_, k) => rangedEntry(from + k)), anchors: [], tracked: [], pinned: [], id }
    } as never);
    flushSync();
  };
  const list = () => target.querySelector<HTMLElement>(`[data-testid="${testid}"]`)!;
  return { tab, target, range, list, cleanup };
}

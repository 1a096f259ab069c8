// What both views do for a tab whose window the page holds only a range
// of: they ask for the rows they are about to show, hold the newest range
// while following and the range around the view once the user leaves the
// bottom, size expanded entries and markers, show placeholders for the
// rows not held yet, and name the newest entry whether it is held or not.

import { untrack } from 'svelte';
import type { Range } from './layout';
import { isPendingItem } from '$lib/window/rangedWindow';
import type { TabState, WindowItem } from '$lib/window/tabState.svelte';

export interface RangedViewHooks {
  onRangeChange: (range: Range) => void;
  sizedKeys: () => Iterable<string>;
  isPlaceholder: (item: WindowItem) => boolean;
  // The newest item of the list under the tab's query (null: an empty
  // list): what a following view follows. A ranged list's last row may be
  // a placeholder, which stands for the window's newest entry as the last
  // push named it: a range answer that brings that entry's row is no
  // arrival. Another query makes another window, followed from its newest
  // entry even when that is the same.
  tailKey: (items: readonly WindowItem[]) => string | null;
}

// Call while the view's component is set up.
export function useRangedWindow(tab: () => TabState, visible: () => Range | null): RangedViewHooks {
  let followSeen: boolean | undefined;
  $effect(() => {
    const state = tab();
    const follow = state.autoScroll;
    untrack(() => {
      if (followSeen === undefined || !state.ranged) {
        followSeen = follow;
        return;
      }
      if (follow === followSeen) return;
      followSeen = follow;
      if (follow) void state.followTail();
      else {
        const r = visible();
        void state.holdAround(r ? Math.round((r.start + r.end) / 2) : 0);
      }
    });
  });
  return {
    onRangeChange: (range) => tab().showRows(range.start, range.end),
    sizedKeys: () => tab().expandedLogs,
    isPlaceholder: (item) => isPendingItem(item),
    tailKey: (items) => {
      const state = tab();
      const last = items.at(-1);
      const id = !last ? null : isPendingItem(last) ? state.newestId : typeof last.id === 'string' ? last.id : null;
      return id === null ? null : `${JSON.stringify([state.searchTerm.trim(), state.includeFilters()])}\n${id}`;
    }
  };
}

// What the views remember of a tab outside their row components (rows unmount
// when scrolled away): measured heights of expanded entries and the folding of
// each entry's JSON tree. Pruned to the window's ids now and then, so an entry
// shows its height and folding again when it comes back into view.

export class ViewMemory {
  // Entry id -> measured height in px.
  readonly heights = new Map<string, number>();
  // Entry id -> the JSON tree's folding of that entry (owned by the tree).
  readonly folding = new Map<string, unknown>();

  // Cuts both maps to `ids` when they hold more than max(2 × window, 100).
  // `ids` may be a function giving them: it is only called when the maps
  // are cut (a window of 100,000 entries is not walked every time).
  prune(ids: Iterable<string> | (() => Iterable<string>), windowLength: number): boolean {
    const limit = Math.max(2 * windowLength, 100);
    if (this.heights.size <= limit && this.folding.size <= limit) return false;
    const keep = new Set(typeof ids === 'function' ? ids() : ids);
    for (const id of [...this.heights.keys()]) if (!keep.has(id)) this.heights.delete(id);
    for (const id of [...this.folding.keys()]) if (!keep.has(id)) this.folding.delete(id);
    return true;
  }
}

// The ids of a window's items, in order.
export function* windowIds(items: ArrayLike<{ id?: unknown }>): Generator<string> {
  for (let i = 0; i < items.length; i++) yield items[i].id as string;
}

const memories = new Map<string, ViewMemory>();

export function viewMemory(tabId: string): ViewMemory {
  let m = memories.get(tabId);
  if (!m) memories.set(tabId, (m = new ViewMemory()));
  return m;
}

export function dropViewMemory(tabId: string): void {
  memories.delete(tabId);
}

// Drops the memory of tabs that are gone.
export function keepViewMemories(tabIds: Iterable<string>): void {
  const keep = new Set(tabIds);
  for (const id of [...memories.keys()]) if (!keep.has(id)) memories.delete(id);
}

// The arithmetic of the virtual list: one size per item, the running offsets
// in a typed array, the rendered range by binary search, and the scroll
// positions that bring an item into view. No DOM here: the component reads
// and writes the scroll position, this class only computes.

import { notedShift } from '$lib/windowShape';

export type Alignment = 'auto' | 'start' | 'center' | 'end';
export type ItemSize = number | ((index: number) => number);

export interface Range {
  start: number;
  end: number; // inclusive; -1 when there is nothing to render
}

export const DEFAULT_ESTIMATE = 36;
export const DEFAULT_OVERSCAN = 5;

function usable(size: number): boolean {
  return Number.isFinite(size) && size > 0;
}

// How close to the end counts as "at the bottom": two rows, within 50..300 px.
export function bottomThreshold(estimate: number): number {
  return Math.max(50, Math.min(300, 2 * estimate));
}

export class ListLayout {
  // Item i of the list is at index s + i of both arrays, and its top is
  // offsets[s + i] - base: a window that loses its head moves `s` and `base`
  // instead of copying the rest down, and the arrays are compacted only
  // when their end is reached.
  private sizes = new Float64Array(0);
  // offsets[s + i] - base is the top of item i; offsets[s + count] - base
  // the total height.
  private offsets = new Float64Array(1);
  private s = 0;
  private base = 0;
  private n = 0;

  constructor(public estimate: number = DEFAULT_ESTIMATE) {}

  get count(): number {
    return this.n;
  }

  get totalHeight(): number {
    return this.offsets[this.s + this.n] - this.base;
  }

  // All sizes and offsets again, in one pass (a new window).
  rebuild(count: number, itemSize: ItemSize | undefined): void {
    const n = Math.max(0, Math.floor(count));
    if (this.sizes.length < n) {
      // Grow with room to spare, so a window growing by a few rows per push
      // does not allocate every time.
      const cap = Math.max(n, Math.ceil(this.sizes.length * 1.5), 64);
      this.sizes = new Float64Array(cap);
      this.offsets = new Float64Array(cap + 1);
    }
    this.n = n;
    this.s = 0;
    this.base = 0;
    const est = usable(this.estimate) ? this.estimate : DEFAULT_ESTIMATE;
    let at = 0;
    if (typeof itemSize === 'function') {
      for (let i = 0; i < n; i++) {
        const s = itemSize(i);
        const size = usable(s) ? s : est;
        this.sizes[i] = size;
        this.offsets[i] = at;
        at += size;
      }
    } else {
      const size = typeof itemSize === 'number' && usable(itemSize) ? itemSize : est;
      for (let i = 0; i < n; i++) {
        this.sizes[i] = size;
        this.offsets[i] = at;
        at += size;
      }
    }
    this.offsets[n] = at;
  }

  // A window that lost its first `dropped` items and gained `added` at its
  // end: the kept sizes and offsets stay where they are (the start moves
  // past the items that left, and their height is subtracted on reading),
  // and only the new items are sized. `itemSize` is asked for indexes of the
  // new window.
  shift(dropped: number, added: number, itemSize: ItemSize | undefined): void {
    const k = Math.min(Math.max(0, Math.floor(dropped)), this.n);
    const kept = this.n - k;
    const n = kept + Math.max(0, Math.floor(added));
    this.s += k;
    this.base = this.offsets[this.s];
    if (this.s + n > this.sizes.length) {
      // The end reached: the kept items to the front of arrays with room
      // for twice the window, their offsets lowered by the height that left.
      const cap = this.sizes.length >= 2 * n ? this.sizes.length : Math.max(2 * n, 64);
      const sizes = cap === this.sizes.length ? this.sizes : new Float64Array(cap);
      const offsets = cap === this.sizes.length ? this.offsets : new Float64Array(cap + 1);
      sizes.set(this.sizes.subarray(this.s, this.s + kept));
      offsets.set(this.offsets.subarray(this.s, this.s + kept + 1));
      const base = this.base;
      for (let i = 0; i <= kept; i++) offsets[i] -= base;
      this.sizes = sizes;
      this.offsets = offsets;
      this.s = 0;
      this.base = 0;
    }
    const est = usable(this.estimate) ? this.estimate : DEFAULT_ESTIMATE;
    const s0 = this.s;
    let at = this.offsets[s0 + kept];
    for (let i = kept; i < n; i++) {
      const s = typeof itemSize === 'function' ? itemSize(i) : (itemSize ?? est);
      const size = usable(s) ? s : est;
      this.sizes[s0 + i] = size;
      this.offsets[s0 + i] = at;
      at += size;
    }
    this.n = n;
    this.offsets[s0 + n] = at;
  }

  sizeOf(index: number): number {
    return index >= 0 && index < this.n ? this.sizes[this.s + index] : 0;
  }

  offsetOf(index: number): number {
    if (index <= 0) return 0;
    return this.offsets[this.s + Math.min(index, this.n)] - this.base;
  }

  // Replaces one size and shifts every later offset; false when ignored
  // (index out of range, unusable size, or a change under 1 px).
  updateItemSize(index: number, size: number): boolean {
    if (!Number.isInteger(index) || index < 0 || index >= this.n) return false;
    if (!usable(size)) return false;
    const at = this.s + index;
    const delta = size - this.sizes[at];
    if (Math.abs(delta) < 1) return false;
    this.sizes[at] = size;
    const end = this.s + this.n;
    for (let i = at + 1; i <= end; i++) this.offsets[i] += delta;
    return true;
  }

  // The last item whose top is not below `position` (0 for an empty list).
  indexAt(position: number): number {
    if (this.n === 0) return 0;
    let lo = 0;
    let hi = this.n - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (this.offsets[this.s + mid] - this.base <= position) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  }

  range(scrollTop: number, viewport: number, overscan: number = DEFAULT_OVERSCAN): Range {
    if (this.n === 0) return { start: 0, end: -1 };
    const first = this.indexAt(Math.max(0, scrollTop));
    const last = this.indexAt(Math.max(0, scrollTop) + Math.max(0, viewport));
    return { start: Math.max(0, first - overscan), end: Math.min(this.n - 1, last + overscan) };
  }

  isAtBottom(scrollHeight: number, scrollTop: number, clientHeight: number): boolean {
    return scrollHeight - scrollTop - clientHeight <= bottomThreshold(this.estimate);
  }

  // Where to scroll so that item `index` is shown with `alignment`; null when
  // the position should stay (auto with the item wholly in view, or no item).
  scrollTargetFor(index: number, alignment: Alignment, scrollTop: number, viewport: number): number | null {
    if (index < 0 || index >= this.n) return null;
    const top = this.offsetOf(index);
    const size = this.sizeOf(index);
    let target: number;
    switch (alignment) {
      case 'center':
        target = top - (viewport - size) / 2;
        break;
      case 'end':
        target = top + size - viewport;
        break;
      case 'start':
        target = top;
        break;
      default:
        if (top >= scrollTop && top + size <= scrollTop + viewport) return null;
        target = top;
    }
    const max = Math.max(0, this.totalHeight - viewport);
    return Math.min(Math.max(0, target), max);
  }
}

// Anchor keeping: the scroll position that keeps the anchor item where it was
// after a new window, given its offset before and after. Items removed before
// the anchor move it up by their heights; the view follows it.
export function anchoredScrollTop(scrollTop: number, offsetBefore: number, offsetAfter: number): number {
  return Math.max(0, scrollTop - (offsetBefore - offsetAfter));
}

// Finds `key` in the new items near where it was: entries leave the window at
// the front, so the search walks down from the old index first.
export function findKeyNear<T>(items: readonly T[], key: string, keyOf: (item: T, index: number) => string, hint: number): number {
  const n = items.length;
  if (n === 0) return -1;
  const from = Math.min(Math.max(0, hint), n - 1);
  for (let i = from; i >= 0; i--) if (keyOf(items[i], i) === key) return i;
  for (let i = from + 1; i < n; i++) if (keyOf(items[i], i) === key) return i;
  return -1;
}

// How `next` came from `prev` when it only lost items at its head and gained
// items at its end (the same objects in the same order in between): the
// numbers dropped and added; null for any other change. Costs one
// comparison per kept item, unless both arrays are noted as parts of one
// stream (windowShape.ts).
export function shiftShape<T>(prev: readonly T[], next: readonly T[]): { dropped: number; added: number } | null {
  if (prev === next) return { dropped: 0, added: 0 };
  const noted = notedShift(prev, next);
  if (noted) return noted;
  if (next.length === 0 || prev.length === 0) return { dropped: prev.length, added: next.length };
  // The first kept item: where next's first item stands in prev. When it is
  // not there, next is not prev less its head (older items came in front,
  // or the items are other objects for the same entries, as after a page
  // load): not a shift, so a view looks its rows up again by key.
  let k = 0;
  const first = next[0];
  while (k < prev.length && prev[k] !== first) k++;
  if (k === prev.length) return null;
  const kept = prev.length - k;
  if (kept > next.length) return null;
  for (let j = 0; j < kept; j++) if (next[j] !== prev[k + j]) return null;
  return { dropped: k, added: next.length - kept };
}

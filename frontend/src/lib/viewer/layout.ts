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

// What both layouts answer the same way from their sizes and offsets.
abstract class Layout {
  constructor(public estimate: number = DEFAULT_ESTIMATE) {}

  abstract get count(): number;
  abstract get totalHeight(): number;
  abstract sizeOf(index: number): number;
  abstract offsetOf(index: number): number;
  // The last item whose top is not below `position` (0 for an empty list).
  abstract indexAt(position: number): number;

  range(scrollTop: number, viewport: number, overscan: number = DEFAULT_OVERSCAN): Range {
    if (this.count === 0) return { start: 0, end: -1 };
    const first = this.indexAt(Math.max(0, scrollTop));
    const last = this.indexAt(Math.max(0, scrollTop) + Math.max(0, viewport));
    return { start: Math.max(0, first - overscan), end: Math.min(this.count - 1, last + overscan) };
  }

  isAtBottom(scrollHeight: number, scrollTop: number, clientHeight: number): boolean {
    return scrollHeight - scrollTop - clientHeight <= bottomThreshold(this.estimate);
  }

  // Where to scroll so that item `index` is shown with `alignment`; null when
  // the position should stay (auto with the item wholly in view, or no item).
  scrollTargetFor(index: number, alignment: Alignment, scrollTop: number, viewport: number): number | null {
    if (index < 0 || index >= this.count) return null;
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

export class ListLayout extends Layout {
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
  // The first kept item: where next's first item stands in prev, if at all.
  let k = 0;
  const first = next[0];
  while (k < prev.length && prev[k] !== first) k++;
  // next's first item is not in prev: every item was replaced, or something
  // came before the ones kept (a marker at the top), which is no such shape.
  if (k === prev.length) {
    const inNext = new Set(next);
    return prev.some((item) => inNext.has(item)) ? null : { dropped: prev.length, added: next.length };
  }
  const kept = prev.length - k;
  if (kept > next.length) return null;
  for (let j = 0; j < kept; j++) if (next[j] !== prev[k + j]) return null;
  return { dropped: k, added: next.length - kept };
}

// The layout of a long list whose items are all one size but a few (a
// ranged window of a million entries: collapsed rows, a few markers and
// expanded entries): the exceptions are kept sorted with the running sums
// of how much they add, so every lookup is a binary search over them and a
// new layout costs the exceptions, not the items.
export class SparseLayout extends Layout {
  private n = 0;
  private uniform = DEFAULT_ESTIMATE;
  private at: number[] = []; // exception indexes, ascending
  private size: number[] = [];
  private extra: number[] = [0]; // extra[k]: what exceptions before k add

  get count(): number {
    return this.n;
  }

  get totalHeight(): number {
    return this.n * this.uniform + this.extra[this.at.length];
  }

  // `count` items of size `uniform`, but those listed ([index, size]).
  reset(count: number, uniform: number, exceptions: Iterable<[number, number]>): void {
    this.n = Math.max(0, Math.floor(count));
    this.uniform = usable(uniform) ? uniform : usable(this.estimate) ? this.estimate : DEFAULT_ESTIMATE;
    const list = [...exceptions].filter(([i, s]) => Number.isInteger(i) && i >= 0 && i < this.n && usable(s) && s !== this.uniform);
    list.sort((a, b) => a[0] - b[0]);
    this.at = [];
    this.size = [];
    for (const [i, s] of list) {
      if (this.at.length > 0 && this.at[this.at.length - 1] === i) this.size[this.size.length - 1] = s;
      else {
        this.at.push(i);
        this.size.push(s);
      }
    }
    this.sum();
  }

  private sum(): void {
    this.extra = new Array(this.at.length + 1);
    this.extra[0] = 0;
    for (let k = 0; k < this.at.length; k++) this.extra[k + 1] = this.extra[k] + this.size[k] - this.uniform;
  }

  // Exceptions with an index below `i`.
  private before(i: number): number {
    let lo = 0;
    let hi = this.at.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (this.at[mid] < i) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }

  sizeOf(index: number): number {
    if (index < 0 || index >= this.n) return 0;
    const k = this.before(index);
    return k < this.at.length && this.at[k] === index ? this.size[k] : this.uniform;
  }

  offsetOf(index: number): number {
    if (index <= 0) return 0;
    const i = Math.min(index, this.n);
    return i * this.uniform + this.extra[this.before(i)];
  }

  updateItemSize(index: number, size: number): boolean {
    if (!Number.isInteger(index) || index < 0 || index >= this.n) return false;
    if (!usable(size)) return false;
    if (Math.abs(size - this.sizeOf(index)) < 1) return false;
    const k = this.before(index);
    const has = k < this.at.length && this.at[k] === index;
    if (size === this.uniform) {
      if (has) {
        this.at.splice(k, 1);
        this.size.splice(k, 1);
      }
    } else if (has) this.size[k] = size;
    else {
      this.at.splice(k, 0, index);
      this.size.splice(k, 0, size);
    }
    this.sum();
    return true;
  }

  indexAt(position: number): number {
    if (this.n === 0) return 0;
    const y = Math.max(0, position);
    // The last exception whose top is not below y.
    let lo = 0;
    let hi = this.at.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (this.at[mid] * this.uniform + this.extra[mid] <= y) lo = mid + 1;
      else hi = mid;
    }
    const k = lo - 1;
    let index: number;
    if (k < 0) index = Math.floor(y / this.uniform);
    else {
      const top = this.at[k] * this.uniform + this.extra[k];
      const bottom = top + this.size[k];
      index = y < bottom ? this.at[k] : this.at[k] + 1 + Math.floor((y - bottom) / this.uniform);
      if (k + 1 < this.at.length) index = Math.min(index, this.at[k + 1] - 1);
    }
    return Math.min(Math.max(0, index), this.n - 1);
  }


}

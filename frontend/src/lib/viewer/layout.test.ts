import { describe, expect, it } from 'vitest';
import { anchoredScrollTop, bottomThreshold, findKeyNear, ListLayout, shiftShape } from './layout';
import { listItemSize } from './listSizes';
import { ViewMemory, windowIds } from './memory';
import type { WindowItem } from '$lib/window/tabState.svelte';

function layoutOf(sizes: number[] | number, count?: number, estimate = 36): ListLayout {
  const l = new ListLayout(estimate);
  if (Array.isArray(sizes)) l.rebuild(sizes.length, (i) => sizes[i]);
  else l.rebuild(count ?? 0, sizes);
  return l;
}

describe('virtual list sizes', () => {
  it('replaces unusable sizes by the estimate and sums the offsets', () => {
    const l = layoutOf([10, NaN, -5, 0, Infinity, 20]);
    expect([0, 1, 2, 3, 4, 5].map((i) => l.sizeOf(i))).toEqual([10, 36, 36, 36, 36, 20]);
    expect([0, 1, 2, 5, 6].map((i) => l.offsetOf(i))).toEqual([0, 10, 46, 154, 174]);
    expect(l.totalHeight).toBe(174);
    const constant = layoutOf(50, 4);
    expect(constant.totalHeight).toBe(200);
    expect(layoutOf(undefined as unknown as number, 3).totalHeight).toBe(108);
  });

  it('rebuilds for a shorter and a longer window', () => {
    const l = layoutOf(36, 1000);
    l.rebuild(3, 36);
    expect([l.count, l.totalHeight]).toEqual([3, 108]);
    l.rebuild(5000, (i) => (i === 4999 ? 100 : 36));
    expect([l.count, l.totalHeight, l.offsetOf(4999)]).toEqual([5000, 4999 * 36 + 100, 4999 * 36]);
  });

  it.each<[string, number, number, number | null]>([
    ['under 1 px is ignored', 2, 36.9, null],
    ['1 px counts', 2, 37, 1],
    ['out of range', 10, 50, null],
    ['negative index', -1, 50, null],
    ['not finite', 2, NaN, null],
    ['zero', 2, 0, null],
    ['grows', 2, 136, 100],
    ['shrinks', 2, 20, -16]
  ])('updateItemSize: %s', (_name, index, size, delta) => {
    const l = layoutOf(36, 5);
    const changed = l.updateItemSize(index, size);
    expect(changed).toBe(delta !== null);
    expect(l.totalHeight).toBe(180 + (delta ?? 0));
    // Later offsets shift, earlier ones stay.
    expect(l.offsetOf(2)).toBe(72);
    expect(l.offsetOf(3)).toBe(108 + (delta ?? 0));
  });

  // A window that lost its head and gained a tail lays out as a rebuild of
  // the new window would, whether or not its arrays had room.
  it.each<[string, number, number, number]>([
    ['head dropped and tail added', 100, 30, 45],
    ['only added, past the capacity', 64, 0, 200],
    ['only dropped', 50, 20, 0],
    ['everything dropped', 10, 10, 3],
    ['more dropped than held', 5, 9, 2],
    ['nothing changed', 7, 0, 0]
  ])('shift: %s', (_name, before, dropped, added) => {
    // Sizes by item number, so the kept items keep theirs.
    const sizeOfItem = (n: number) => (n % 7 === 0 ? 90 : n % 5 === 0 ? 50 : 36);
    const l = new ListLayout(36);
    l.rebuild(before, (i) => sizeOfItem(i));
    l.updateItemSize(Math.min(3, before - 1), 300);
    const items = Array.from({ length: before }, (_, i) => i);
    const sized = items.map((n, i) => l.sizeOf(i));
    const first = Math.min(dropped, before);
    const next = [...items.slice(first), ...Array.from({ length: added }, (_, i) => before + i)];
    const nextSizes = [...sized.slice(first), ...next.slice(before - first).map(sizeOfItem)];
    l.shift(dropped, added, (i) => sizeOfItem(next[i]));
    const expected = layoutOf(nextSizes);
    expect(l.count).toBe(next.length);
    expect(next.map((_, i) => [l.sizeOf(i), l.offsetOf(i)])).toEqual(next.map((_, i) => [expected.sizeOf(i), expected.offsetOf(i)]));
    expect(l.totalHeight).toBe(expected.totalHeight);
  });

  // Steps of [items dropped, items added], or [index, size] to resize one
  // item ('size'), over a layout compared after each step with one rebuilt
  // from a plain array of the sizes: the start moves, the arrays fill up
  // and are compacted or grown.
  type LayoutStep = [number, number] | ['size', number, number];
  it.each<[string, number, LayoutStep[]]>([
    ['a steady tail over many pushes', 40, Array.from({ length: 60 }, (): LayoutStep => [5, 5])],
    ['a growing window', 10, [[0, 30], [2, 50], [1, 100], [0, 3]]],
    ['a shrinking one', 120, [[30, 2], [50, 1], [40, 0], [0, 4]]],
    ['resizes between shifts', 70, [[10, 10], ['size', 0, 200], [20, 30], ['size', 55, 12], [0, 50], ['size', 99, 80], [60, 60]]],
    ['everything dropped now and then', 20, [[20, 5], [5, 64], [70, 0], [0, 1]]]
  ])('shift by steps: %s', (_name, initial, steps) => {
    const sizeOfItem = (n: number) => (n % 7 === 0 ? 90 : n % 5 === 0 ? 50 : 36);
    let next = initial;
    let plain: number[] = Array.from({ length: initial }, (_, i) => sizeOfItem(i));
    const l = new ListLayout(36);
    l.rebuild(initial, (i) => plain[i]);
    for (const step of steps) {
      if (step[0] === 'size') {
        const [, index, size] = step;
        if (index >= plain.length) continue;
        l.updateItemSize(index, size);
        plain[index] = size;
      } else {
        const [dropped, added] = step;
        const fresh = Array.from({ length: added }, () => sizeOfItem(next++));
        const kept = plain.length - Math.min(dropped, plain.length);
        plain = [...plain.slice(plain.length - kept), ...fresh];
        l.shift(dropped, added, (i) => plain[i]);
      }
      const expected = layoutOf(plain);
      expect(l.count).toBe(plain.length);
      const read = (x: ListLayout) => plain.map((_, i) => [x.sizeOf(i), x.offsetOf(i)]);
      expect(read(l)).toEqual(read(expected));
      expect(l.totalHeight).toBe(expected.totalHeight);
      for (const y of [0, 40, 1000, expected.totalHeight - 1]) expect(l.indexAt(y)).toBe(expected.indexAt(y));
      expect(l.scrollTargetFor(plain.length - 1, 'end', 0, 300)).toBe(expected.scrollTargetFor(plain.length - 1, 'end', 0, 300));
    }
  });

  it('tells a window that only lost its head and gained a tail from any other change', () => {
    const o = Array.from({ length: 8 }, (_, i) => ({ n: i }));
    const fresh = [{ n: 8 }, { n: 9 }];
    const cases: [string, object[], object[], { dropped: number; added: number } | null][] = [
      ['the same array', o, o, { dropped: 0, added: 0 }],
      ['head dropped, tail added', o, [...o.slice(3), ...fresh], { dropped: 3, added: 2 }],
      ['only appended', o, [...o, ...fresh], { dropped: 0, added: 2 }],
      ['only dropped', o, o.slice(5), { dropped: 5, added: 0 }],
      ['emptied', o, [], { dropped: 8, added: 0 }],
      ['from empty', [], fresh, { dropped: 0, added: 2 }],
      // Nothing in common by identity: the same entries as other objects
      // (a page load) or older ones in front; the caller looks keys up.
      ['all replaced', o, fresh, null],
      ['older items in front', o, [{ n: -1 }, ...o], null],
      ['one left from the middle', o, [...o.slice(0, 3), ...o.slice(4)], null],
      ['a kept item replaced by an equal copy', o, [...o.slice(0, 5), { n: 5 }, ...o.slice(6)], null],
      ['the tail cut', o, o.slice(0, 6), null]
    ];
    for (const [name, prev, next, shape] of cases) expect(shiftShape(prev, next), name).toEqual(shape);
  });

  it('renders the range around the view by binary search, with overscan', () => {
    const l = layoutOf(36, 10_000);
    expect(l.range(0, 400, 5)).toEqual({ start: 0, end: 16 });
    expect(l.range(36 * 100 + 10, 400, 5)).toEqual({ start: 95, end: 116 });
    expect(l.range(36 * 10_000, 400, 5)).toEqual({ start: 9994, end: 9999 });
    const mixed = layoutOf([36, 36, 500, 36, 36, 36]);
    expect(mixed.indexAt(71)).toBe(1);
    expect(mixed.indexAt(72)).toBe(2);
    expect(mixed.indexAt(571)).toBe(2);
    expect(mixed.range(100, 100, 0)).toEqual({ start: 2, end: 2 });
    expect(layoutOf(36, 0).range(0, 400)).toEqual({ start: 0, end: -1 });
  });

  it('counts 72 px from the end as the bottom for 36 px rows', () => {
    const l = layoutOf(36, 100); // 3600 px
    expect(l.isAtBottom(3600, 3600 - 400 - 72, 400)).toBe(true);
    expect(l.isAtBottom(3600, 3600 - 400 - 73, 400)).toBe(false);
    expect([bottomThreshold(10), bottomThreshold(36), bottomThreshold(100), bottomThreshold(400)]).toEqual([50, 72, 200, 300]);
  });

  it.each<[string, number, 'auto' | 'start' | 'center' | 'end', number, number | null]>([
    ['center', 50, 'center', 0, 50 * 36 - (400 - 36) / 2],
    ['center near the top is not below 0', 2, 'center', 500, 0],
    ['start', 50, 'start', 0, 1800],
    ['end', 50, 'end', 0, 1836 - 400],
    ['auto: wholly visible stays', 5, 'auto', 100, null],
    ['auto: partly hidden goes to the top', 5, 'auto', 181, 180],
    ['auto: below the view goes to the top', 50, 'auto', 0, 1800],
    ['the last item cannot go past the end', 99, 'start', 0, 3600 - 400],
    ['no such item', 100, 'start', 0, null]
  ])('scrollToIndex %s', (_name, index, alignment, scrollTop, expected) => {
    const l = layoutOf(36, 100);
    expect(l.scrollTargetFor(index, alignment, scrollTop, 400)).toBe(expected);
  });
});

describe('anchor keeping', () => {
  const ids = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => ({ id: `e${from + i}` }));
  const key = (it: { id: string }) => it.id;

  it('moves the view by the height of the items removed before the anchor', () => {
    // 3 collapsed rows gone before the anchor: 108 px.
    const before = ids(0, 100);
    const after = ids(3, 103);
    const l = layoutOf(36, before.length);
    const scrollTop = 40 * 36 + 10;
    const anchorIndex = l.indexAt(scrollTop);
    const offsetBefore = l.offsetOf(anchorIndex);
    l.rebuild(after.length, 36);
    const at = findKeyNear(after, before[anchorIndex].id, key, anchorIndex);
    expect(at).toBe(anchorIndex - 3);
    expect(anchoredScrollTop(scrollTop, offsetBefore, l.offsetOf(at))).toBe(scrollTop - 108);
  });

  it('counts an expanded row and a marker at their own heights', () => {
    const before: WindowItem[] = [
      { id: 'a', Json: { raw: '', value: {} } },
      { id: 'm', Marker: { label: '', createdAt: '', color: null, insertedAfterLogId: 'a' } },
      { id: 'b' },
      { id: 'c' },
      { id: 'd' }
    ];
    const expanded = new Set(['a']);
    const heights = new Map([['a', 300]]);
    const size = (items: WindowItem[]) => (i: number) => listItemSize(items[i], expanded, heights);
    const l = new ListLayout(36);
    l.rebuild(before.length, size(before));
    const offsetBefore = l.offsetOf(3); // c
    const after = before.slice(3);
    l.rebuild(after.length, size(after));
    expect(offsetBefore - l.offsetOf(0)).toBe(300 + 50 + 36);
    expect(anchoredScrollTop(400, offsetBefore, l.offsetOf(0))).toBe(14);
    expect(anchoredScrollTop(100, offsetBefore, l.offsetOf(0))).toBe(0);
  });

  it('finds the anchor near its old index, or reports it gone', () => {
    const items = ids(0, 1000);
    expect(findKeyNear(items, 'e500', key, 510)).toBe(500);
    expect(findKeyNear(items, 'e999', key, 10)).toBe(999);
    expect(findKeyNear(items, 'nope', key, 10)).toBe(-1);
    expect(findKeyNear([], 'e1', key, 0)).toBe(-1);
  });
});

describe('list row sizes and the height memory', () => {
  const marker: WindowItem = { id: 'm', Marker: { label: '', createdAt: '', color: null, insertedAfterLogId: null } };
  const jsonItem = (keys: number): WindowItem => ({
    id: `j${keys}`,
    Json: { raw: '', value: Object.fromEntries(Array.from({ length: keys }, (_, i) => [`k${i}`, i])) }
  });

  it.each<[string, WindowItem, boolean, number | undefined, number]>([
    ['marker', marker, false, undefined, 50],
    ['collapsed entry', jsonItem(3), false, 400, 36],
    ['expanded, measured', jsonItem(3), true, 400, 400],
    ['expanded, measured, capped', jsonItem(3), true, 5000, 1200],
    ['expanded JSON, not measured', jsonItem(3), true, undefined, 190],
    ['expanded JSON with many keys', jsonItem(40), true, undefined, 800],
    ['expanded plain, not measured', { id: 'p', Plain: 'x' }, true, undefined, 250]
  ])('%s', (_name, item, isExpanded, measured, expected) => {
    const id = item.id as string;
    const heights = new Map(measured === undefined ? [] : [[id, measured]]);
    expect(listItemSize(item, new Set(isExpanded ? [id] : []), heights)).toBe(expected);
  });

  it('prunes to the window only when it holds too many ids', () => {
    const m = new ViewMemory();
    for (let i = 0; i < 100; i++) m.heights.set(`e${i}`, 100);
    m.folding.set('e1', { open: ['a'] });
    expect(m.prune(['e1'], 10)).toBe(false);
    m.heights.set('e100', 1);
    expect(m.prune(['e1', 'e100'], 10)).toBe(true);
    expect([...m.heights.keys()]).toEqual(['e1', 'e100']);
    expect([...m.folding.keys()]).toEqual(['e1']);
  });

  it('asks for the window ids only when it cuts', () => {
    const m = new ViewMemory();
    for (let i = 0; i < 100; i++) m.heights.set(`e${i}`, 100);
    const window = [{ id: 'e1' }, { id: 'e100' }];
    let asked = 0;
    const ids = () => (asked++, windowIds(window));
    expect(m.prune(ids, 10)).toBe(false);
    expect(asked).toBe(0);
    m.heights.set('e100', 1);
    expect(m.prune(ids, 10)).toBe(true);
    expect(asked).toBe(1);
    expect([...m.heights.keys()]).toEqual(['e1', 'e100']);
  });
});

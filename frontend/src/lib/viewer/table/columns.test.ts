import { afterEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_COLUMN_WIDTHS } from '$lib/window/tabState.svelte';
import {
  buildColumns,
  columnWidth,
  fieldOrderAfterReorder,
  horizontalWheelDelta,
  RemoveArm,
  reorderIds,
  resizedWidth,
  stretchLast,
  tableItemSize,
  totalWidth,
  withoutColumn
} from './columns';

const DEFAULTS = new Map(DEFAULT_COLUMN_WIDTHS);

describe('column list', () => {
  it.each([
    ['a new tab', [], ['$_source'], ['$severity', '$timestamp', '$summary']],
    ['a visible nested field with an empty order comes after the fixed ones', [], ['$_source', 'user.id'], ['$severity', '$timestamp', '$summary', 'user.id']],
    ['the field order leads', ['user.id'], ['$_source', 'user.id'], ['user.id', '$severity', '$timestamp', '$summary']],
    ['source only from the order, and only when visible', ['$_source', '$summary'], ['$_source'], ['$_source', '$summary', '$severity', '$timestamp']],
    ['hidden ids in the order are no columns', ['$_source', 'host', '$timestamp'], ['port'], ['$timestamp', '$severity', '$summary', 'port']],
    ['repeats are taken once', ['$summary', '$summary', 'a', 'a'], ['a'], ['$summary', 'a', '$severity', '$timestamp']],
    ['other "$" names only through the order', ['$weird'], ['$weird', '$other'], ['$weird', '$severity', '$timestamp', '$summary']]
  ])('%s', (_, order, visible, ids) => {
    expect(buildColumns(order, new Set(visible), DEFAULTS).map((c) => c.id)).toEqual(ids);
  });

  it('a new tab shows severity 32 px unlabelled, "Timestamp" 140 px and "Message" 500 px', () => {
    const cols = buildColumns([], new Set(['$_source']), DEFAULTS);
    expect(cols).toEqual([
      { id: '$severity', label: '', width: 32 },
      { id: '$timestamp', label: 'Timestamp', width: 140 },
      { id: '$summary', label: 'Message', width: 500 }
    ]);
    expect(totalWidth(cols)).toBe(32 + 672 + 16);
    const src = buildColumns(['$_source'], new Set(['$_source']), DEFAULTS)[0];
    expect(src).toEqual({ id: '$_source', label: 'Source', width: 100 });
  });

  it.each([
    ['a wide view: the last column takes the rest', 1400, 1400 - 32 - 32 - 140],
    ['a view just wide enough', 32 + 672, 500],
    ['a narrow view: the last column keeps its width', 600, 500],
    ['a view not measured yet', 0, 500]
  ])('%s', (_, view, last) => {
    const cols = buildColumns([], new Set(['$_source']), DEFAULTS);
    const shown = stretchLast(cols, view);
    expect(shown.map((c) => c.width)).toEqual([32, 140, last]);
    if (last === 500) expect(shown).toBe(cols);
  });

  it.each([
    ['a field without an entry', 'user.id', [], 150],
    ['a stored width', 'user.id', [['user.id', 220]], 220],
    ['below the floor', 'user.id', [['user.id', 12]], 30],
    ['not a number', 'user.id', [['user.id', NaN]], 150],
    ['a fixed column missing from an older record', '$summary', [['$severity', 40]], 500]
  ] as [string, string, [string, number][], number][])('width: %s', (_, id, widths, expected) => {
    expect(columnWidth(id, new Map(widths))).toBe(expected);
  });

  it('a resize follows the pointer and stops at 30 px', () => {
    expect(resizedWidth(150, -200)).toBe(30);
    expect(resizedWidth(150, 42.4)).toBe(192);
    expect(resizedWidth(140, -110)).toBe(30);
  });
});

describe('reorder and remove', () => {
  const base = ['$severity', '$timestamp', '$summary', 'host'];
  it.each([
    ['"Message" onto "Timestamp"', '$summary', '$timestamp', ['$severity', '$summary', '$timestamp', 'host']],
    ['onto the right neighbour swaps the two', '$timestamp', '$summary', ['$severity', '$summary', '$timestamp', 'host']],
    ['to the far right', '$severity', 'host', ['$timestamp', '$summary', 'host', '$severity']],
    ['to the far left', 'host', '$severity', ['host', '$severity', '$timestamp', '$summary']]
  ])('%s', (_, dragged, target, expected) => {
    expect(reorderIds(base, dragged, target)).toEqual(expected);
  });

  it('a drop on itself or outside the columns changes nothing', () => {
    expect(reorderIds(base, 'host', 'host')).toBeNull();
    expect(reorderIds(base, 'host', 'nowhere')).toBeNull();
  });

  it('field-order ids that are no columns keep their order after the columns', () => {
    const previous = ['hidden.a', '$summary', 'hidden.b', 'host'];
    expect(fieldOrderAfterReorder(['$summary', '$severity', '$timestamp', 'host'], previous)).toEqual([
      '$summary',
      '$severity',
      '$timestamp',
      'host',
      'hidden.a',
      'hidden.b'
    ]);
  });

  it('removing a field column takes it out of the visible fields and the order; fixed columns stay', () => {
    expect(withoutColumn('host', new Set(['$_source', 'host']), ['host', '$summary'])).toEqual({
      visibleFields: new Set(['$_source']),
      fieldOrder: ['$summary']
    });
    for (const id of ['$severity', '$timestamp', '$summary']) expect(withoutColumn(id, new Set([id]), [id])).toBeNull();
  });
});

describe('two-click remove', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it('confirms on the second click within 3 s; a late second click arms again', () => {
    vi.useFakeTimers();
    const seen: (string | null)[] = [];
    const arm = new RemoveArm((a) => seen.push(a));
    expect(arm.click('host')).toBe(false);
    vi.advanceTimersByTime(2999);
    expect(arm.click('host')).toBe(true);
    expect(arm.armed).toBeNull();

    expect(arm.click('host')).toBe(false);
    vi.advanceTimersByTime(3000);
    expect(arm.armed).toBeNull();
    expect(arm.click('host')).toBe(false);
    expect(arm.armed).toBe('host');
    expect(seen).toEqual(['host', null, 'host', null, 'host']);
  });

  it('a click on another column arms that one and restarts the 3 s', () => {
    vi.useFakeTimers();
    const arm = new RemoveArm();
    arm.click('a');
    vi.advanceTimersByTime(2000);
    expect(arm.click('b')).toBe(false);
    vi.advanceTimersByTime(2000);
    expect(arm.armed).toBe('b');
    expect(arm.click('a')).toBe(false);
    expect(arm.click('a')).toBe(true);
  });
});

describe('rows', () => {
  it.each([
    ['a marker', { marker: true, expanded: true }, 36],
    ['a collapsed entry', { marker: false, expanded: false, measured: 400 }, 36],
    ['a measured expanded entry', { marker: false, expanded: true, measured: 200 }, 236],
    ['a tall measured entry is capped', { marker: false, expanded: true, measured: 5000 }, 1200],
    ['an unmeasured JSON entry', { marker: false, expanded: true, jsonKeys: 4 }, 36 + 100 + 120],
    ['an unmeasured large JSON entry', { marker: false, expanded: true, jsonKeys: 40 }, 800],
    ['any other unmeasured entry', { marker: false, expanded: true }, 286]
  ])('%s', (_, options, size) => {
    expect(tableItemSize(36, options)).toBe(size);
  });

  it.each([
    [{ deltaX: 0, deltaY: 100, shiftKey: false }, null],
    [{ deltaX: 0, deltaY: 100, shiftKey: true }, 100],
    [{ deltaX: 40, deltaY: 10, shiftKey: false }, 40],
    [{ deltaX: -40, deltaY: 50, shiftKey: false }, null]
  ])('wheel %o scrolls sideways by %s', (e, dx) => {
    expect(horizontalWheelDelta(e)).toBe(dx);
  });
});

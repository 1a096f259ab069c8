import { afterEach, describe, expect, it, vi } from 'vitest';
import { fieldLists, sortedValues, splitFieldName } from './fieldList';
import { SidebarController } from './sidebarController.svelte';

const counts = (n: number) => new Map(Array.from({ length: n }, (_, i) => [`v${i}`, n - i]));
const set = (...names: string[]) => new Set(names);
const filters = (entries: [string, string[]][] = []) => new Map(entries.map(([f, v]) => [f, new Set(v)]));

describe('the parsed fields panel', () => {
  const agg = new Map([
    ['many', counts(9)],
    ['some', counts(4)],
    ['starred', counts(2)],
    ['filtered', counts(3)],
    ['lonely', counts(1)],
    ['lonelyStar', counts(1)],
    ['lonelyFiltered', counts(1)],
    ['gone', counts(5)]
  ]);

  it('orders by distinct values, then filtered fields first and favourites next; single values apart', () => {
    const lists = fieldLists(agg, set('gone'), set('starred', 'lonelyStar'), filters([['filtered', ['v0']]]), filters([['lonelyFiltered', ['v0']]]));
    expect(lists.multi.map((f) => f.name)).toEqual(['filtered', 'lonelyFiltered', 'starred', 'lonelyStar', 'many', 'some']);
    expect(lists.single.map((f) => f.name)).toEqual(['lonely']);
    expect(lists.hidden).toEqual(['gone']);
    expect(lists.multi[0]).toMatchObject({ distinct: 3, filtered: 1 });
  });

  it('moves a single-value field to the main list once it is a favourite', () => {
    expect(fieldLists(agg, set(), set(), filters(), filters()).single.map((f) => f.name)).toContain('lonely');
    const starred = fieldLists(agg, set(), set('lonely'), filters(), filters());
    expect(starred.single.map((f) => f.name)).not.toContain('lonely');
    expect(starred.multi[0].name).toBe('lonely');
  });

  it('keeps the item of a field whose figures did not change', () => {
    const first = fieldLists(agg, set(), set(), filters(), filters());
    const next = new Map(agg);
    next.set('many', counts(10));
    const second = fieldLists(next, set(), set(), filters(), filters(), first.byName);
    expect(second.byName.get('some')).toBe(first.byName.get('some'));
    expect(second.byName.get('many')).not.toBe(first.byName.get('many'));
    expect(sortedValues(new Map([['a', 1], ['b', 5], ['c', 3]]))).toEqual([['b', 5], ['c', 3], ['a', 1]]);
  });

  it.each([
    ['level', '', 'level'],
    ['user.name', 'user.', 'name'],
    ['a.b.c', 'a.b.', 'c'],
    ['items[*]', '', 'items[*]']
  ])('draws %s as a dimmed %s and %s', (name, prefix, last) => {
    expect(splitFieldName(name)).toEqual({ prefix, last });
  });

  it('drops a trailing [*] where asked', () => {
    expect(splitFieldName('req.items[*]', true)).toEqual({ prefix: 'req.', last: 'items' });
  });
});

describe('the sidebar geometry', () => {
  afterEach(() => vi.useRealTimers());

  it('ignores drags outside 200 px to half the window and saves a width 300 ms after the last change', () => {
    vi.useFakeTimers();
    const saved: number[] = [];
    const c = new SidebarController(() => saved.push(c.width));
    c.load({ expanded: true, width: 80 });
    expect(c.width).toBe(280);
    c.dragTo(150, 1400);
    c.dragTo(701, 1400);
    expect(c.width).toBe(280);
    c.dragTo(300, 1400);
    c.dragTo(320, 1400);
    vi.advanceTimersByTime(299);
    expect(saved).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(saved).toEqual([320]);
    // The handle's arrows move it by 10 px, within the same bounds.
    c.nudge(-10, 1400);
    expect(c.width).toBe(310);
    c.setWidth(205);
    c.nudge(-10, 1400);
    expect(c.width).toBe(200);
    expect(c.drawnWidth(600)).toBe(200);
    c.setWidth(650);
    expect(c.drawnWidth(1000)).toBe(500);
  });

  it('saves opening and closing at once', () => {
    const saved: boolean[] = [];
    const c = new SidebarController(() => saved.push(c.expanded));
    c.toggle();
    c.toggle();
    expect(saved).toEqual([true, false]);
    // A width change while closed waits for nothing.
    c.setWidth(400);
    expect(saved).toEqual([true, false]);
  });
});

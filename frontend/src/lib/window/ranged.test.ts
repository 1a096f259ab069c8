import { describe, expect, it, onTestFinished, vi } from 'vitest';
import { applyRangeEvent, setTransport, type HeldRange, type RangeEvent } from '$lib/shell';
import { ListLayout, SparseLayout } from '$lib/viewer/layout';
import { entrySeq, isPendingItem, RangedWindow } from './rangedWindow';
import { RateMeter } from '$lib/statusbar/rate';
import { AGGREGATE_QUIET_MS, AGGREGATE_WAIT_MS, HIDDEN_TAIL, MARGIN_SETTLE_MS, PAUSED_RANGE_MS, TabState, type MarkerItem, type TabMarker } from './tabState.svelte';

const entry = (n: number) => ({ id: `log-1-${n}`, n });

// A tab that is destroyed when its test ends: a tab left behind keeps its
// timers (the wait for a quiet window before its first field aggregation runs
// on the real clock), and one firing during a later test would call that
// test's transport.
function newTab(options: ConstructorParameters<typeof TabState>[0]): TabState {
  const tab = new TabState(options);
  onTestFinished(() => tab.destroy());
  return tab;
}

// A ranged transport whose `set_tab_query` is answered only once the test
// calls `answerQuery`; every call is kept with its arguments and time, and
// `answers` gives the other commands' replies (null for the rest).
function heldQueryTransport(answers: Record<string, () => unknown> = {}) {
  const calls: { command: string; args: Record<string, unknown>; at: number }[] = [];
  let answer = () => {};
  setTransport({
    ranges: true,
    spaceAcks: () => {},
    async invoke(command, args) {
      calls.push({ command, args: args as Record<string, unknown>, at: Date.now() });
      if (command === 'set_tab_query') await new Promise<void>((resolve) => (answer = resolve));
      return answers[command]?.() ?? null;
    },
    connect() {}
  });
  return { calls, answerQuery: () => answer(), asks: () => calls.filter((c) => c.command === 'set_tab_window_range').map((c) => c.args) };
}

function event(over: Partial<RangeEvent>): RangeEvent {
  return {
    base: null,
    range: 0,
    removed: [],
    prepend: [],
    append: [],
    offset: 0,
    count: 0,
    size: 0,
    first: null,
    last: null,
    anchors: [],
    tracked: [],
    pinned: [],
    update: { tabId: 't1', window: {} },
    ...over
  };
}

// The event that turns a range of entries `from` into `to` (numbers).
function step(base: number | null, from: number[], to: number[]): RangeEvent {
  const kept = to.filter((n) => from.includes(n));
  const removed: [number, number][] = [];
  from.forEach((n, i) => {
    if (kept.includes(n)) return;
    const last = removed.at(-1);
    if (last && last[0] + last[1] === i) last[1]++;
    else removed.push([i, 1]);
  });
  const first = kept.length > 0 ? to.indexOf(kept[0]) : to.length;
  const end = kept.length > 0 ? to.indexOf(kept.at(-1)!) + 1 : to.length;
  return event({
    base,
    removed: base === null ? [] : removed,
    prepend: to.slice(0, base === null ? 0 : first).map(entry),
    append: to.slice(base === null ? 0 : end).map(entry),
    count: to.length,
    first: to.length ? `log-1-${to[0]}` : null,
    last: to.length ? `log-1-${to.at(-1)}` : null
  });
}

describe('range events', () => {
  it('rebuild the range through prepends, removals and appends', () => {
    const ranges = [
      [3, 4, 5, 6],
      [1, 2, 3, 4, 5, 6], // older rows asked for
      [2, 3, 5, 6, 7], // one left from the head and one inside, one arrived
      [5, 6, 7, 8, 9], // the head trimmed as the range moved
      [20, 21], // a far jump: nothing kept
      []
    ];
    let held: HeldRange | null = applyRangeEvent(undefined, step(null, [], ranges[0]));
    expect(held?.logs.map((e) => (e as { n: number }).n)).toEqual(ranges[0]);
    for (let k = 1; k < ranges.length; k++) {
      held = applyRangeEvent(held!, step(k - 1, ranges[k - 1], ranges[k]));
      expect(held?.logs.map((e) => (e as { n: number }).n), `step ${k}`).toEqual(ranges[k]);
      expect(held?.version).toBe(k);
      expect(Object.isFrozen(held?.logs)).toBe(true);
    }
  });

  it.each([
    ['another base', (e: RangeEvent) => ({ ...e, base: 7 })],
    ['a run past the end', (e: RangeEvent) => ({ ...e, removed: [[3, 5]] as [number, number][] })],
    ['runs out of order', (e: RangeEvent) => ({ ...e, removed: [[2, 1], [0, 1]] as [number, number][] })],
    ['a count that does not match', (e: RangeEvent) => ({ ...e, count: e.count + 1 })],
    ['another first entry', (e: RangeEvent) => ({ ...e, first: 'log-1-99' })],
    ['a whole range with removals', (e: RangeEvent) => ({ ...e, base: null, removed: [[0, 1]] as [number, number][] })]
  ])('refuse %s', (_what, spoil) => {
    const held = applyRangeEvent(undefined, step(null, [], [1, 2, 3, 4]))!;
    const good = step(0, [1, 2, 3, 4], [2, 3, 4, 5]);
    expect(applyRangeEvent(held, good)).not.toBeNull();
    expect(applyRangeEvent(held, spoil(good))).toBeNull();
  });
});

// A marker's anchor as the back end sends it: its entry's window position,
// or -(p + 2) with p the window entries older than an entry not in it.
function anchorOf(all: readonly { id?: unknown }[], after: string | null | undefined): number {
  if (!after) return -1;
  const at = all.findIndex((e) => e.id === after);
  if (at >= 0) return at;
  const seq = entrySeq(after);
  return seq < 0 ? -1 : -all.filter((e) => entrySeq(e.id) < seq).length - 2;
}

function markerItem(id: string, after: string | null): MarkerItem {
  return { id, Marker: { label: id, createdAt: '', color: null, insertedAfterLogId: after } };
}

describe('markers whose entry left the window', () => {
  it('stay between the entries by their entry: evicted ones at the top, hidden ones in place, newer ones last', () => {
    const all = [10, 11, 13, 14].map((n) => entry(n));
    const list: TabMarker[] = [
      { id: 'm-new', label: 'n', createdAt: '', insertedAfterLogId: 'log-1-99' },
      { id: 'm-mid', label: 'm', createdAt: '', insertedAfterLogId: 'log-1-12' },
      { id: 'm-top', label: 't', createdAt: '', insertedAfterLogId: null },
      { id: 'm-old', label: 'o', createdAt: '', insertedAfterLogId: 'log-1-2' },
      { id: 'm-11', label: 'e', createdAt: '', insertedAfterLogId: 'log-1-11' }
    ];
    const whole = newTab({ tabId: 't1', ranged: false });
    whole.syncMarkers(list);
    const order = ['m-top', 'm-old', 'log-1-10', 'log-1-11', 'm-11', 'm-mid', 'log-1-13', 'log-1-14', 'm-new'];
    expect(whole.injectMarkers(all).map((it) => it.id)).toEqual(order);
    const ranged = new RangedWindow({
      size: all.length,
      offset: 0,
      held: all,
      markers: list.map((m) => markerItem(m.id, m.insertedAfterLogId ?? null)),
      anchors: list.map((m) => anchorOf(all, m.insertedAfterLogId))
    });
    expect(ranged.toArray().map((it) => it.id)).toEqual(order);
    // The sidebar lists them in the same order.
    const shownTab = newTab({ tabId: 't1', ranged: false });
    shownTab.applyWindowSnapshot({ tabId: 't1', window: { logs: all, total: all.length }, pinnedIds: [], markers: list, unfilteredTotal: all.length } as never);
    expect(shownTab.getMarkers().map((m) => m.id)).toEqual(order.filter((id) => id.startsWith('m-')));
  });
});

describe('a ranged window', () => {
  it('lays out entries and markers as the whole window does, holding only its range', () => {
    // Markers: at the top, after entries (two after one), after an entry not in the window.
    const size = 12;
    const all = Array.from({ length: size }, (_, i) => entry(i + 10));
    const list: TabMarker[] = [
      { id: 'm-top1', label: 'a', createdAt: '', insertedAfterLogId: null },
      { id: 'm-3a', label: 'b', createdAt: '', insertedAfterLogId: 'log-1-13' },
      { id: 'm-gone', label: 'c', createdAt: '', insertedAfterLogId: 'log-1-2' },
      { id: 'm-3b', label: 'd', createdAt: '', insertedAfterLogId: 'log-1-13' },
      { id: 'm-top2', label: 'e', createdAt: '', insertedAfterLogId: null },
      { id: 'm-last', label: 'f', createdAt: '', insertedAfterLogId: 'log-1-21' }
    ];
    const whole = newTab({ tabId: 't1', ranged: false });
    whole.syncMarkers(list);
    const expected = whole.injectMarkers(all);
    const markers = list.map((m) => markerItem(m.id, m.insertedAfterLogId ?? null));
    const anchors = list.map((m) => anchorOf(all, m.insertedAfterLogId));
    // The marker of an evicted entry stays above the kept rows.
    const ids = expected.map((it) => it.id);
    expect(ids.indexOf('m-gone')).toBeLessThan(ids.indexOf(all[0].id as string));
    for (const [offset, count] of [
      [0, size],
      [4, 5],
      [0, 0]
    ]) {
      const w = new RangedWindow({ size, offset, held: all.slice(offset, offset + count), markers, anchors });
      expect(w.length).toBe(expected.length);
      const view = w.toArray();
      expect(view.length).toBe(expected.length);
      expected.forEach((item, i) => {
        const got = view[i];
        const p = w.positionOf(i);
        if ('Marker' in item) {
          expect(got?.id).toBe(item.id);
          expect(p).toBe(-1);
          expect(w.indexOfId(item.id as string)).toBe(i);
        } else {
          expect(p).toBe(all.indexOf(item as ReturnType<typeof entry>));
          expect(w.indexOfPosition(p)).toBe(i);
          if (p >= offset && p < offset + count) {
            expect(got).toBe(item);
            expect(w.indexOfId(item.id as string)).toBe(i);
          } else {
            expect(isPendingItem(got)).toBe(true);
            expect(w.indexOfId(item.id as string)).toBe(-1);
          }
        }
      });
      // The next marker or pinned entry, from every index, both ways, as a
      // walk over the whole window finds it.
      const pins = ['log-1-11', 'log-1-16', 'log-1-21'];
      const pinned = new RangedWindow({ size, offset, held: all.slice(offset, offset + count), markers, anchors, pinned: pins.map((id) => [all.findIndex((e) => e.id === id), id]) });
      const walk = (from: number, step: 1 | -1) => {
        for (let i = from; i >= 0 && i < expected.length; i += step) if ('Marker' in expected[i] || pins.includes(expected[i].id as string)) return i;
        return -1;
      };
      for (let i = 0; i < expected.length; i++) {
        expect(pinned.nextPinOrMarker(i, 1), `from ${i} on`).toBe(walk(i, 1));
        expect(pinned.nextPinOrMarker(i, -1), `from ${i} back`).toBe(walk(i, -1));
      }
      // Array methods work on the view; a placeholder stays the same object.
      expect(view.slice(0, 3).length).toBe(3);
      expect(view[view.length - 1]).toBe(view.at(-1));
      expect(view[5]).toBe(view[5]);
    }
  });

  it('reads insertion numbers from store ids only', () => {
    expect([entrySeq('log-1700000000000-42'), entrySeq('log-t1-3'), entrySeq('marker-x-1'), entrySeq(7)]).toEqual([42, -1, -1, -1]);
  });
});

describe('the sparse layout', () => {
  it('answers as the full layout for a long list of equal rows with a few others', () => {
    let seed = 7;
    const rand = () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31);
    for (let round = 0; round < 20; round++) {
      const n = 1 + Math.floor(rand() * 400);
      const sizes = Array.from({ length: n }, () => (rand() < 0.1 ? 50 + Math.floor(rand() * 300) : 36));
      const full = new ListLayout(36);
      full.rebuild(n, (i) => sizes[i]);
      const sparse = new SparseLayout(36);
      sparse.reset(
        n,
        36,
        sizes.map((s, i) => [i, s] as [number, number])
      );
      // A few sizes changed afterwards, as measurements come in.
      for (let k = 0; k < 5; k++) {
        const i = Math.floor(rand() * n);
        const s = rand() < 0.3 ? 36 : 40 + Math.floor(rand() * 200);
        expect(sparse.updateItemSize(i, s)).toBe(full.updateItemSize(i, s));
      }
      expect(sparse.totalHeight).toBe(full.totalHeight);
      for (let k = 0; k < 50; k++) {
        const i = Math.floor(rand() * (n + 2)) - 1;
        expect(sparse.offsetOf(i)).toBe(full.offsetOf(i));
        expect(sparse.sizeOf(i)).toBe(full.sizeOf(i));
        const y = rand() * (full.totalHeight + 100);
        expect(sparse.indexAt(y)).toBe(full.indexAt(y));
        expect(sparse.range(y, 400)).toEqual(full.range(y, 400));
        expect(sparse.scrollTargetFor(i, 'center', y, 400)).toBe(full.scrollTargetFor(i, 'center', y, 400));
      }
    }
  });
});

describe('a ranged tab state', () => {
  // A tab state on a stream of ranges, with the calls it made; `range`
  // hands it a push holding `held` (entry numbers) of a window of `size`.
  function setup(holdWholeUpTo = 0, rangeSide = 50) {
    const calls: [string, Record<string, unknown>][] = [];
    const entries = new Map<string, unknown>();
    setTransport({
      ranges: true,
      spaceAcks: (tabId, ms) => calls.push(['spaceAcks', { tabId, ms }]),
      async invoke(command, args) {
        calls.push([command, args as Record<string, unknown>]);
        if (command === 'query_tab_entries')
          return (args as { ids: string[] }).ids.map((id) => ({ id, position: entries.has(id) ? Number(id.split('-')[2]) : null, entry: entries.get(id) ?? null }));
        return null;
      },
      connect() {}
    });
    const tab = newTab({ tabId: 't1', ranged: true, rangeSide, rangeMargin: 10, holdWholeUpTo, jumpSide: 25 });
    const range = (from: number, to: number, size: number, id = 0) =>
      tab.applyWindowSnapshot({
        tabId: 't1',
        window: { logs: [], total: size },
        pinnedIds: [],
        markers: [],
        unfilteredTotal: size,
        range: { offset: from, size, logs: Array.from({ length: to - from }, (_, i) => entry(from + i)), anchors: [], tracked: [], pinned: [], id }
      });
    for (let n = 0; n < 1000; n++) entries.set(`log-1-${n}`, entry(n));
    return { tab, calls, range, asks: () => calls.filter(([c]) => c === 'set_tab_window_range').map(([, a]) => a) };
  }

  it('asks for the rows a view shows when they are not held, named by an entry it holds', () => {
    vi.useFakeTimers();
    onTestFinished(() => void vi.useRealTimers());
    const { tab, range, asks } = setup();
    range(900, 1000, 1000);
    tab.autoScroll = false;
    tab.showRows(950, 970); // held, with its margin
    expect(asks()).toEqual([]);
    tab.showRows(880, 900); // the margin runs out of the range
    expect(asks()).toHaveLength(1);
    expect(asks()[0]).toMatchObject({ at: 'anchor', anchorId: 'log-1-900', offset: -10, before: 50, after: 50, follow: false, rangeId: 1 });
    tab.showRows(885, 905); // still asked for: not again
    expect(asks()).toHaveLength(1);
    range(840, 940, 1000, 1); // answered
    tab.showRows(100, 120); // a jump far away: its rows first, a small range
    expect(asks()[1]).toMatchObject({ at: 'anchor', anchorId: 'log-1-840', offset: 110 - 840, before: 25, after: 25 });
    tab.showRows(102, 122); // on its way: not asked again
    expect(asks()).toHaveLength(2);
    range(95, 130, 1000, 2); // answered: the full range around it once the view rests
    tab.showRows(102, 122);
    expect(asks()).toHaveLength(2);
    vi.advanceTimersByTime(MARGIN_SETTLE_MS);
    expect(asks()).toHaveLength(3);
    expect(asks()[2]).toMatchObject({ at: 'anchor', before: 50, after: 50, follow: false });
    // Following, the newest range held: the view at the end asks nothing.
    range(900, 1000, 1000, 3);
    tab.autoScroll = true;
    tab.showRows(980, 999);
    expect(asks()).toHaveLength(3);
  });

  it('takes its ranges a few times a second while paused, and after every frame while rows it asked for are on their way', () => {
    const { tab, calls, range, asks } = setup();
    const spacing = () => calls.filter(([c]) => c === 'spaceAcks').map(([, a]) => a.ms);
    range(900, 1000, 1000);
    expect(spacing()).toEqual([]);
    tab.autoScroll = false;
    tab.isPaused = true;
    expect(spacing()).toEqual([PAUSED_RANGE_MS]);
    // Rows asked for: their answer must not wait.
    tab.showRows(880, 900);
    expect(asks()).toHaveLength(1);
    expect(spacing()).toEqual([PAUSED_RANGE_MS, 0]);
    range(900, 1000, 1000, 0); // a push that does not answer it
    expect(spacing()).toEqual([PAUSED_RANGE_MS, 0]);
    range(840, 940, 1000, 1); // the answer
    expect(spacing()).toEqual([PAUSED_RANGE_MS, 0, PAUSED_RANGE_MS]);
    // Back at the tail (scrolled there, or made to follow when the paused
    // store overflowed): every frame again.
    tab.isPaused = false;
    expect(spacing()).toEqual([PAUSED_RANGE_MS, 0, PAUSED_RANGE_MS, 0]);
    tab.isPaused = true;
    tab.isPaused = true;
    expect(spacing()).toEqual([PAUSED_RANGE_MS, 0, PAUSED_RANGE_MS, 0, PAUSED_RANGE_MS]);
    expect(calls.every(([, a]) => (a as { tabId?: string }).tabId === 't1')).toBe(true);
  });

  it('holds a small window whole, following or not, so that no scroll waits for rows', () => {
    const { tab, range, asks } = setup(500);
    // The first range of a window of 400: the rest is asked for at once.
    range(300, 400, 400);
    expect(asks()).toHaveLength(1);
    expect(asks()[0]).toMatchObject({ at: 'tail', before: 1000, after: 0, follow: true });
    range(0, 400, 400, 1);
    tab.autoScroll = false;
    tab.showRows(0, 20);
    tab.showRows(200, 220);
    expect(asks()).toHaveLength(1);
    // Scrolled up, a window that grew past the size is not asked for whole;
    // one that shrank below it again is, around where the range stands.
    range(0, 400, 900, 1);
    expect(asks()).toHaveLength(1);
    range(100, 200, 450, 1);
    expect(asks()).toHaveLength(2);
    expect(asks()[1]).toMatchObject({ at: 'anchor', anchorId: 'log-1-100', offset: 0, before: 500, after: 500, follow: false });
    // Larger windows are held by ranges of the usual sides.
    const big = setup(500);
    big.range(900, 1000, 1000);
    expect(big.asks()).toEqual([]);
  });

  it('follows a window that outgrew the whole size with the usual tail range again', () => {
    const { tab, range, asks } = setup(500);
    range(300, 400, 400);
    expect(asks()[0]).toMatchObject({ at: 'tail', before: 1000, follow: true });
    range(0, 400, 400, 1);
    // A burst: the window grows past the size while held whole; each push
    // would bring up to 1,000 new rows. The tail of the usual sides is
    // asked for once, and not again while it is on its way or answered.
    range(0, 900, 900, 1);
    expect(asks()).toHaveLength(2);
    expect(asks()[1]).toMatchObject({ at: 'tail', before: 100, after: 0, follow: true });
    range(0, 950, 950, 1);
    range(850, 950, 950, 2);
    range(900, 1000, 1000, 2);
    expect(asks()).toHaveLength(2);
  });

  it('waits for a range that a paced stream brings in parts instead of asking again', () => {
    const { tab, range, asks } = setup(500);
    range(300, 400, 400);
    expect(asks()).toHaveLength(1);
    // The whole window asked for comes newest first, a part per event.
    range(350, 400, 400, 1);
    range(300, 400, 400, 1);
    tab.showRows(380, 399);
    expect(asks()).toHaveLength(1);
    // A large window's tail cut short: the view at the end is held, and
    // the rest of the margin comes by itself.
    const big = setup();
    big.range(975, 1000, 1000);
    big.tab.showRows(980, 999);
    expect(big.asks()).toEqual([]);
    // Scrolled up, a view not held still asks.
    big.tab.autoScroll = false;
    big.tab.showRows(900, 920);
    expect(big.asks()).toHaveLength(1);
  });

  it("names the window's newest entry, held or not, so the arrival rate reads on while scrolled up", () => {
    const { tab } = setup();
    const meter = new RateMeter();
    const push = (from: number, to: number, newest: number | null) =>
      tab.applyWindowSnapshot({
        tabId: 't1',
        window: { logs: [], total: 1000, ...(newest === null ? {} : { last_id: `log-1-${newest}` }) },
        pinnedIds: [],
        markers: [],
        unfilteredTotal: 1000,
        range: { offset: from, size: 1000, logs: Array.from({ length: to - from }, (_, i) => entry(from + i)), anchors: [], tracked: [], pinned: [], id: 0 }
      });
    // A full tab scrolled up: the range stays at 100-200 while the newest
    // entry's number rises by 300 a second.
    const rates = [999, 1299, 1599].map((newest) => {
      push(100, 200, newest);
      expect(tab.newestId).toBe(`log-1-${newest}`);
      return meter.sample('t1', 1000, tab.newestId);
    });
    expect(rates).toEqual([0, 150, 200]);
    // A push that names no newest entry: the held range's last one when it
    // ends the window, else none.
    push(900, 1000, null);
    expect(tab.newestId).toBe('log-1-999');
    push(100, 200, null);
    expect(tab.newestId).toBeNull();
  });

  // The first fill: the query goes out, and the tail range once it is
  // answered. Pushes that come meanwhile (a file loading into a new tab)
  // ask for no range of their own: one request follows, and a window still
  // small when it is answered is asked for whole then.
  it.each([
    ['no push meanwhile', [] as [number, number, number][], [0, 100, 100], 1],
    ['a small window not held whole', [[300, 400, 400]] as [number, number, number][], [300, 400, 400], 2],
    [
      'a window growing past the whole size',
      [
        [300, 400, 400],
        [0, 400, 900],
        [1900, 2400, 5000]
      ] as [number, number, number][],
      [9900, 10000, 10000],
      1
    ]
  ])('asks for its first range once, after its query, with %s', async (_what, pushes, answer, asked) => {
    const { calls, answerQuery, asks } = heldQueryTransport();
    const tab = newTab({ tabId: 't1', ranged: true, rangeSide: 50, rangeMargin: 10, holdWholeUpTo: 500, jumpSide: 25 });
    const loading = tab.loadInitialLogs();
    await Promise.resolve();
    expect(calls.map((c) => c.command)).toEqual(['set_tab_query']);
    for (const [from, to, size] of pushes)
      tab.applyWindowSnapshot({
        tabId: 't1',
        window: { logs: [], total: size },
        pinnedIds: [],
        markers: [],
        unfilteredTotal: size,
        range: { offset: from, size, logs: Array.from({ length: to - from }, (_, i) => entry(from + i)), anchors: [], tracked: [], pinned: [], id: 0 }
      });
    expect(asks()).toEqual([]);
    answerQuery();
    await loading;
    expect(asks()).toHaveLength(1);
    expect(asks()[0]).toMatchObject({ at: 'tail', before: 100, after: 0, follow: true, rangeId: 1 });
    const [from, to, size] = answer;
    tab.applyWindowSnapshot({
      tabId: 't1',
      window: { logs: [], total: size },
      pinnedIds: [],
      markers: [],
      unfilteredTotal: size,
      range: { offset: from, size, logs: Array.from({ length: to - from }, (_, i) => entry(from + i)), anchors: [], tracked: [], pinned: [], id: 1 }
    });
    expect(asks()).toHaveLength(asked);
    if (asked > 1) expect(asks()[1]).toMatchObject({ at: 'tail', before: 1000, follow: true, rangeId: 2 });
  });

  // A push arriving as the window manager hands it over.
  const arrive = (tab: TabState) => {
    tab.pushesReceived++;
    tab.pushArrived();
  };

  it.each([
    // pushes just before the query goes out and while it is on its way,
    // then one every `every` ms for `more` ms after it was answered; when
    // the aggregation is asked
    ['an idle tab: once the answer to its range has come', 0, 0, 5, 5, 5 + AGGREGATE_QUIET_MS],
    ['a tab whose last push is long past: the same', -1, 0, 5, 5, 5 + AGGREGATE_QUIET_MS],
    ['a file that finished loading: once no push came for a while', 0, 3, 20, 60, 60 + AGGREGATE_QUIET_MS],
    ['a file whose first push came before its query: the same', 1, 0, 20, 60, 60 + AGGREGATE_QUIET_MS],
    ['a steady feed: after the longest wait', 0, 3, 20, 5000, AGGREGATE_WAIT_MS],
    ['no push at all: after the longest wait', 0, 0, 0, 0, AGGREGATE_WAIT_MS]
  ])('asks for its first field aggregation: %s', async (_what, before, during, every, more, askedAt) => {
    vi.useFakeTimers();
    onTestFinished(() => void vi.useRealTimers());
    const { calls, answerQuery } = heldQueryTransport({ aggregate_fields: () => ({ level: [{ value: 'info', count: 3 }] }) });
    const tab = newTab({ tabId: 't1', ranged: true });
    if (before !== 0) {
      arrive(tab);
      // -1: that push came long before.
      if (before < 0) await vi.advanceTimersByTimeAsync(10 * AGGREGATE_WAIT_MS);
    }
    const loading = tab.loadInitialLogs();
    for (let i = 0; i < during; i++) arrive(tab);
    const answeredAt = Date.now();
    answerQuery();
    await loading;
    for (let t = every; every > 0 && t <= more; t += every) {
      await vi.advanceTimersByTimeAsync(every);
      arrive(tab);
    }
    await vi.advanceTimersByTimeAsync(AGGREGATE_WAIT_MS + AGGREGATE_QUIET_MS);
    const asked = calls.filter((c) => c.command === 'aggregate_fields').map((c) => c.at - answeredAt);
    expect(asked).toEqual([askedAt]);
    expect(tab.fieldAggregation.get('level')?.get('info')).toBe(3);
  });

  it.each([
    ['an aggregation applied after its query went out: none of its own', true, 0],
    ['one applied before its query went out: its own as usual', false, 1]
  ])('asks for its first field aggregation: %s', async (_what, afterQuery, asks) => {
    vi.useFakeTimers();
    onTestFinished(() => void vi.useRealTimers());
    const { calls, answerQuery } = heldQueryTransport({ aggregate_fields: () => ({ level: [{ value: 'warn', count: 2 }] }) });
    const tab = newTab({ tabId: 't1', ranged: true });
    // The page's own first aggregation of the tab it shows (or a
    // "fields-aggregated" event) reaching the tab.
    const applied = { level: [{ value: 'info', count: 3 }] };
    if (!afterQuery) tab.updateFieldAggregation(applied);
    await vi.advanceTimersByTimeAsync(5);
    const loading = tab.loadInitialLogs();
    if (afterQuery) tab.updateFieldAggregation(applied);
    answerQuery();
    await loading;
    arrive(tab);
    await vi.advanceTimersByTimeAsync(AGGREGATE_WAIT_MS + AGGREGATE_QUIET_MS);
    expect(calls.filter((c) => c.command === 'aggregate_fields')).toHaveLength(asks);
    expect(tab.fieldAggregation.get('level')?.get(asks ? 'warn' : 'info')).toBe(asks ? 2 : 3);
  });

  it('waits for one first field aggregation at a time, and for none once destroyed', async () => {
    vi.useFakeTimers();
    onTestFinished(() => void vi.useRealTimers());
    const { calls, answerQuery } = heldQueryTransport();
    const tab = newTab({ tabId: 't1', ranged: true });
    for (let i = 0; i < 2; i++) {
      const loading = tab.loadInitialLogs();
      answerQuery();
      await loading;
      await vi.advanceTimersByTimeAsync(AGGREGATE_QUIET_MS);
    }
    tab.destroy();
    await vi.advanceTimersByTimeAsync(10 * AGGREGATE_WAIT_MS);
    expect(calls.filter((c) => c.command === 'aggregate_fields')).toHaveLength(0);
  });

  it('leaves the rows a view asked for while its query was on its way', async () => {
    const { answerQuery, asks: rangeAsks } = heldQueryTransport();
    const tab = newTab({ tabId: 't1', ranged: true, rangeSide: 50, rangeMargin: 10, holdWholeUpTo: 0, jumpSide: 25 });
    const loading = tab.loadInitialLogs();
    await Promise.resolve();
    tab.applyWindowSnapshot({
      tabId: 't1',
      window: { logs: [], total: 1000 },
      pinnedIds: [],
      markers: [],
      unfilteredTotal: 1000,
      range: { offset: 900, size: 1000, logs: Array.from({ length: 100 }, (_, i) => entry(900 + i)), anchors: [], tracked: [], pinned: [], id: 0 }
    });
    tab.autoScroll = false;
    tab.showRows(100, 120);
    answerQuery();
    await loading;
    const asks = rangeAsks();
    expect(asks).toHaveLength(1);
    expect(asks[0]).toMatchObject({ at: 'anchor', follow: false });
  });

  it('holds only its newest rows while not shown, and its whole tail range again when shown', () => {
    const { tab, range, asks } = setup(500, 400);
    range(200, 1000, 1000);
    const tails = () => asks().map((a) => [a.at, a.before, a.follow]);
    // Following: a tab sent to the background and shown again before any
    // push of it arrived asks nothing (it still holds its full range).
    tab.setShown(false);
    tab.setShown(true);
    expect(tails()).toEqual([]);
    // Once a push of it arrives in the background it asks for the first
    // screen's worth only, and for the full range (twice its side) when
    // shown again.
    tab.setShown(false);
    tab.setShown(false);
    expect(tails()).toEqual([]);
    tab.pushArrived();
    tab.pushArrived();
    expect(tails()).toEqual([['tail', HIDDEN_TAIL, true]]);
    // A small window is not asked for whole while not shown; shown, its
    // tail range is the whole of it.
    range(1000 - HIDDEN_TAIL, 1000, 1000, 1);
    range(200, 400, 400, 1);
    expect(tails()).toHaveLength(1);
    tab.setShown(true);
    expect(tails()).toEqual([
      ['tail', HIDDEN_TAIL, true],
      ['tail', 1000, true]
    ]);
    // Scrolled up, it keeps the range it reads in.
    tab.autoScroll = false;
    tab.setShown(false);
    tab.pushArrived();
    tab.setShown(true);
    expect(tails()).toHaveLength(2);
  });

  it('finds an entry it does not hold, asks for its range and resolves with its place', async () => {
    const { tab, range, calls, asks } = setup();
    range(900, 1000, 1000);
    expect(tab.indexOfId('log-1-950')).toBe(950);
    expect(tab.indexOfId('log-1-300')).toBe(-1);
    const found = tab.revealEntry('log-1-300');
    await Promise.resolve();
    await Promise.resolve();
    expect(calls.find(([c]) => c === 'query_tab_entries')?.[1]).toEqual({ tabId: 't1', ids: ['log-1-300'] });
    await new Promise((r) => setTimeout(r, 0));
    expect(asks().at(-1)).toMatchObject({ at: 'anchor', anchorId: 'log-1-300', offset: 0, follow: false });
    range(250, 350, 1000, Number(asks().at(-1)!.rangeId));
    expect(await found).toBe(300);
    expect(tab.entryById('log-1-300')).toEqual(entry(300));
    expect(await tab.revealEntry('log-1-5000')).toBe(-1);
  });

  it('tracks its expanded entries, and keeps them sized where they are', () => {
    const { tab, range, asks } = setup();
    range(900, 1000, 1000);
    tab.expand('log-1-950');
    expect(asks().at(-1)).toMatchObject({ at: 'keep', track: ['log-1-950'] });
    // The range moved away; the back end says where the expanded entry is.
    tab.applyWindowSnapshot({
      tabId: 't1',
      window: { logs: [], total: 1000 },
      pinnedIds: [],
      markers: [],
      unfilteredTotal: 1000,
      range: { offset: 0, size: 1000, logs: [entry(0)], anchors: [], tracked: [[950, 'log-1-950']], pinned: [], id: 1 }
    });
    expect(tab.indexOfId('log-1-950')).toBe(950);
    expect(tab.logs[950]).toEqual(entry(950));
    expect(isPendingItem(tab.logs[949])).toBe(true);
    tab.collapse('log-1-950');
    expect(asks().at(-1)).toMatchObject({ at: 'keep', track: [] });
  });
});

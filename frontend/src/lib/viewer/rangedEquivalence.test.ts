// A page that holds only a range of a tab's window shows, at every step,
// the same rows at the same places as a page that holds the whole window:
// random scrolls and thumb jumps, arrivals with evictions, pins, markers,
// expanded entries, query changes, clears and limit changes, with a range
// of a few dozen rows so that the ranges move all the time.
import '$lib/testing/domPolyfills';
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { applyRangeEvent, setTransport, type HeldRange, type RangeEvent, type Transport } from '$lib/shell';
import { entrySeq } from '$lib/window/rangedWindow';
import { TabState, type LogItem, type TabMarker } from '$lib/window/tabState.svelte';
import ListView from './ListView.svelte';
import type { ScrollController } from './scrollController';
import { frames } from '$lib/testing/frames';

const VIEW = 400; // the list's height where nothing is laid out

interface Entry extends LogItem {
  id: string;
  Json: { raw: string; value: { level: string; msg: string } };
}

// The back end as a page sees it: a bounded store, a query, pins and
// markers; whole windows for one page and ranges for the other, cut by the
// range requests the ranged page sends.
class FakeBackEnd {
  store: Entry[] = [];
  limit = 150;
  seq = 0;
  pins = new Set<string>();
  markers: TabMarker[] = [];
  query: ((e: Entry) => boolean) | null = null;
  // The ranged stream: what the page holds (by insertion numbers), whether
  // it follows the newest and how many it may hold, whether it reached the
  // window's end, and the requests not yet answered.
  held: Entry[] = [];
  version: number | null = null;
  follow = true;
  cap = 40;
  atEnd = true;
  track: string[] = [];
  rangeId = 0;
  asks: Record<string, unknown>[] = [];
  replace = false; // the next event replaces the range (query, clear)

  add(count: number, rand: () => number): void {
    for (let k = 0; k < count; k++) {
      const n = ++this.seq;
      const level = ['info', 'warn', 'error'][Math.floor(rand() * 3)];
      const msg = `line ${n}`;
      this.store.push({ id: `log-1-${n}`, Json: { raw: msg, value: { level, msg } } });
    }
    this.evict();
  }

  evict(): void {
    while (this.store.length > this.limit) {
      const at = this.store.findIndex((e) => !this.pins.has(e.id));
      if (at < 0) break;
      this.store.splice(at, 1);
    }
  }

  window(): Entry[] {
    const matches = this.query ? this.store.filter(this.query) : this.store;
    return matches.slice(Math.max(0, matches.length - this.limit));
  }

  update(window: Entry[]) {
    return {
      tabId: 't1',
      window: {
        logs: window,
        has_more_before: false,
        has_more_after: false,
        total: window.length,
        first_id: window[0]?.id ?? null,
        last_id: window.at(-1)?.id ?? null
      },
      pinnedIds: [...this.pins],
      markers: this.markers.map((m) => ({ ...m })),
      unfilteredTotal: this.store.length
    };
  }

  // The range the next event carries, by the requests' rules.
  private cut(w: Entry[]): [number, number] {
    const n = w.length;
    const lower = (seq: number) => {
      let i = 0;
      while (i < n && entrySeq(w[i].id) < seq) i++;
      return i;
    };
    let ask: Record<string, unknown> | undefined;
    while (this.asks.length > 0) {
      const a = this.asks.shift()!;
      this.rangeId = Number(a.rangeId);
      this.track = (a.track as string[]) ?? [];
      if (a.at !== 'keep') ask = a;
    }
    if (ask) {
      let t = n;
      if (ask.at === 'position') t = Math.min(Number(ask.position), n);
      if (ask.at === 'anchor') t = Math.min(Math.max(0, lower(entrySeq(ask.anchorId)) + Number(ask.offset ?? 0)), n);
      const before = Number(ask.before);
      const after = Number(ask.after);
      this.cap = before + after;
      this.follow = Boolean(ask.follow);
      let b = Math.max(0, t - before);
      let e = Math.min(n, t + after);
      if (e - b < this.cap) {
        if (b === 0) e = Math.min(n, this.cap);
        else if (e === n) b = Math.max(0, n - this.cap);
      }
      return [b, e];
    }
    if (this.follow) return [Math.max(0, n - this.cap), n];
    if (this.held.length === 0) return [n, n];
    const b = lower(entrySeq(this.held[0].id));
    let e = lower(entrySeq(this.held.at(-1)!.id) + 1);
    if (this.atEnd && !this.replace) e = Math.max(e, Math.min(n, b + Math.max(this.cap, e - b)));
    return [b, e];
  }

  rangeEvent(): RangeEvent {
    const w = this.window();
    const [b, e] = this.cut(w);
    const next = w.slice(b, e);
    const nextIds = new Set(next.map((x) => x.id));
    const base = this.replace ? null : this.version;
    const removed: [number, number][] = [];
    let prepend: Entry[] = [];
    let append: Entry[] = next;
    if (base !== null) {
      this.held.forEach((x, i) => {
        if (nextIds.has(x.id)) return;
        const last = removed.at(-1);
        if (last && last[0] + last[1] === i) last[1]++;
        else removed.push([i, 1]);
      });
      const kept = this.held.filter((x) => nextIds.has(x.id));
      if (kept.length > 0) {
        const first = next.indexOf(kept[0]);
        const last = next.indexOf(kept.at(-1)!);
        prepend = next.slice(0, first);
        append = next.slice(last + 1);
      }
    }
    this.version = base === null ? 0 : base + 1;
    this.held = next;
    this.atEnd = e === w.length;
    this.replace = false;
    const positions = new Map(w.map((x, i) => [x.id, i]));
    return {
      base,
      range: this.rangeId,
      removed,
      prepend,
      append,
      offset: b,
      count: next.length,
      size: w.length,
      first: next[0]?.id ?? null,
      last: next.at(-1)?.id ?? null,
      anchors: this.markers.map((m) => {
        const after = m.insertedAfterLogId;
        if (!after) return -1;
        const at = positions.get(after);
        if (at !== undefined) return at;
        const seq = entrySeq(after);
        return seq < 0 ? -1 : -w.filter((x) => entrySeq(x.id) < seq).length - 2;
      }),
      tracked: this.track.filter((id) => positions.has(id)).map((id) => [positions.get(id)!, id] as [number, string]),
      pinned: [...this.pins].filter((id) => positions.has(id)).map((id) => [positions.get(id)!, id] as [number, string]),
      update: { ...this.update([]), window: { ...this.update(w).window, logs: [] } }
    };
  }
}

const controller = { handleScroll() {}, followedToBottom() {} } as unknown as ScrollController;

interface Page {
  tab: TabState;
  target: HTMLElement;
  component: ReturnType<typeof mount>;
  list: () => HTMLElement;
}

function page(ranged: boolean): Page {
  const tab = new TabState({ tabId: 't1', ranged, rangeSide: 20, rangeMargin: 6, holdWholeUpTo: 0, jumpSide: 8 });
  const target = document.createElement('div');
  document.body.appendChild(target);
  const component = mount(ListView, { target, props: { tab, controller, onPin: () => {} } });
  return { tab, target, component, list: () => target.querySelector<HTMLElement>('[data-testid="log-viewer"]')! };
}

// The rows inside the view: index, id, top and whether it shows as pinned.
// The list's rows are the children of its one spacer element (walked
// directly: selector queries over both pages cost more than the rest of a
// step).
function shown(p: Page): string[] {
  const el = p.list();
  const top = el.scrollTop;
  const out: string[] = [];
  const spacer = [...el.children].find((c) => c.classList.contains('relative'));
  for (const row of spacer ? [...spacer.children] : []) {
    const testid = row.getAttribute('data-testid');
    if (testid !== 'log-row' && testid !== 'log-row-pending') continue;
    const style = (row as HTMLElement).style;
    const y = parseFloat(style.top);
    const h = parseFloat(style.height);
    if (y + h <= top || y >= top + VIEW) continue;
    const pending = testid !== 'log-row';
    const pinned = row.firstElementChild?.classList.contains('log-row-pinned') ?? false;
    out.push(`${row.getAttribute('data-index')}:${pending ? 'PENDING' : row.getAttribute('data-id')}@${y}/${h}${pinned ? ' pinned' : ''}`);
  }
  return out.sort((a, b) => parseInt(a) - parseInt(b));
}

describe('a ranged page and a whole-window page', () => {
  const pages: Page[] = [];
  // A view builds the rows new to it over frames (a few in the tasks after
  // each): the pages are compared once the frames after each step have
  // passed.
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame', 'setTimeout', 'clearTimeout'] });
  });
  afterEach(() => {
    for (const p of pages.splice(0)) {
      unmount(p.component);
      p.target.remove();
    }
    vi.useRealTimers();
  });

  it('show the same rows at every step', () => {
    const back = new FakeBackEnd();
    const transport: Transport = {
      ranges: true,
      async invoke(command, args) {
        const a = args as Record<string, unknown>;
        if (command === 'set_tab_window_range') back.asks.push(a);
        if (command === 'query_tab_entries') {
          const w = back.window();
          return (a.ids as string[]).map((id) => {
            const at = w.findIndex((e) => e.id === id);
            return { id, position: at < 0 ? null : at, entry: at < 0 ? null : w[at] };
          });
        }
        return null;
      },
      connect() {}
    };
    setTransport(transport);
    const whole = page(false);
    const ranged = page(true);
    pages.push(whole, ranged);
    let held: HeldRange | null = null;
    let seed = 11;
    const rand = () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31);
    const pick = <T,>(list: readonly T[]): T | undefined => list[Math.floor(rand() * list.length)];

    // One push to both pages, then the ranged page's requests answered
    // until it asks for nothing more (each request is a push of its own).
    const push = async () => {
      whole.tab.applyWindowSnapshot(back.update(back.window()));
      for (let round = 0; round < 12; round++) {
        const e = back.rangeEvent();
        held = applyRangeEvent(held ?? undefined, e);
        expect(held, 'the range event applies').not.toBeNull();
        ranged.tab.applyWindowSnapshot({ ...e.update, range: { offset: e.offset, size: e.size, logs: held!.logs, anchors: e.anchors, tracked: e.tracked, pinned: e.pinned, id: e.range } } as never);
        flushSync();
        await Promise.resolve();
        if (back.asks.length === 0) return;
      }
      throw new Error('the ranged page keeps asking');
    };
    const scrollBoth = (y: number) => {
      for (const p of [whole, ranged]) {
        const el = p.list();
        el.scrollTop = Math.max(0, y);
        el.dispatchEvent(new Event('scroll'));
      }
      flushSync();
    };
    const both = (f: (t: TabState) => void) => {
      f(whole.tab);
      f(ranged.tab);
      flushSync();
    };

    const visibleEntries = () =>
      shown(whole)
        .map((r) => r.split(':')[1].split('@')[0])
        .filter((id) => id.startsWith('log-'));
    const queries: (((e: Entry) => boolean) | null)[] = [null, (e) => e.Json.value.level === 'error', (e) => e.Json.value.level !== 'info'];
    let checked = 0;
    let placeholdersSeen = 0;
    let pinnedSeen = 0;
    let emptySteps = 0;

    return (async () => {
      back.add(120, rand);
      await push();
      for (let i = 0; i < 400; i++) {
        const op = Math.floor(rand() * 14);
        const total = parseFloat(whole.list().querySelector<HTMLElement>('.relative')?.style.height ?? '0') || 0;
        let what = '';
        if (op < 3) {
          what = 'arrivals';
          back.add(1 + Math.floor(rand() * 30), rand);
        } else if (op === 3) {
          what = 'thumb jump';
          both((t) => (t.autoScroll = false));
          scrollBoth(rand() * Math.max(0, total - VIEW));
        } else if (op === 4) {
          what = 'wheel';
          both((t) => (t.autoScroll = false));
          scrollBoth(whole.list().scrollTop + (rand() - 0.6) * 900);
        } else if (op === 5) {
          what = 'follow';
          both((t) => (t.autoScroll = true));
        } else if (op === 6) {
          const id = pick(visibleEntries());
          what = `pin ${id}`;
          if (id) {
            if (back.pins.has(id)) back.pins.delete(id);
            else back.pins.add(id);
          }
        } else if (op === 7) {
          const w = back.window();
          const after = rand() < 0.2 ? null : (pick(w)?.id ?? null);
          what = `marker after ${after}`;
          back.markers.push({ id: `marker-t1-${i}`, label: `m${i}`, createdAt: '', insertedAfterLogId: after });
        } else if (op === 8) {
          const id = pick(visibleEntries());
          what = `expand ${id}`;
          if (id) both((t) => t.toggleExpand(id));
        } else if (op === 9 && rand() < 0.4) {
          what = 'query';
          back.query = pick(queries) ?? null;
          back.replace = true;
        } else if (op === 10 && rand() < 0.15) {
          what = 'clear';
          back.store = back.store.filter((e) => back.pins.has(e.id));
          back.replace = true;
        } else if (op === 11) {
          what = 'limit';
          back.limit = 60 + Math.floor(rand() * 140);
          back.evict();
        } else if (op === 12 && back.markers.length > 0 && rand() < 0.3) {
          what = 'marker removed';
          back.markers.splice(Math.floor(rand() * back.markers.length), 1);
        } else {
          what = 'nothing';
        }
        await push();
        frames();
        const a = shown(whole);
        const b = shown(ranged);
        if (b.some((r) => r.includes('PENDING'))) placeholdersSeen++;
        if (a.some((r) => r.endsWith(' pinned'))) pinnedSeen++;
        if (a.length === 0) emptySteps++;
        expect(b, `step ${i} (${what})`).toEqual(a);
        expect(ranged.list().scrollTop, `step ${i} (${what}): position`).toBe(whole.list().scrollTop);
        checked++;
        // Let the test runner's worker answer its own messages now and then
        // (this loop otherwise only ever waits for microtasks; the page's
        // timeouts are the fake clock's).
        if (i % 10 === 9) await new Promise((r) => setImmediate(r));
      }
      expect(checked).toBe(400);
      expect(placeholdersSeen).toBe(0);
      // The rows compared were there: most steps show rows, some pinned.
      expect(emptySteps).toBeLessThan(checked / 4);
      expect(pinnedSeen).toBeGreaterThan(0);
      // The comparison meant something: the ranged page held a small part
      // of the window most of the time.
      expect(ranged.tab.ranged!.held.length).toBeLessThan(60);
    })();
    // 400 steps of two rendered pages: about 10 s alone, but a full test run
    // on a busy machine gave it a small share of a core (130 s once).
  }, 300_000);
});

import { afterEach, describe, expect, it, vi } from 'vitest';
import { BridgeTransport, deliverForTest, listenWindows, setTransport, type RangeEvent, type Transport } from './shell';

const entry = (n: number) => ({ id: `log-1-${n}`, n });

// A range event holding entries [from, to) of a window of `size`, whole
// (base null) or appending to a range of `held` entries.
function range(base: number | null, from: number, to: number, size: number, held = 0): RangeEvent {
  const ids = Array.from({ length: to - from }, (_, i) => from + i);
  return {
    base,
    range: 0,
    removed: [],
    prepend: [],
    append: (base === null ? ids : ids.slice(held)).map(entry),
    offset: from,
    count: ids.length,
    size,
    first: ids.length ? `log-1-${ids[0]}` : null,
    last: ids.length ? `log-1-${ids.at(-1)}` : null,
    anchors: [],
    tracked: [],
    pinned: [],
    update: { tabId: 't1', window: {}, unfilteredTotal: size }
  };
}

describe('a paced event stream', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('is asked for with acks, and says once per frame which tabs the page took', async () => {
    const urls: string[] = [];
    const posted: unknown[] = [];
    vi.stubGlobal(
      'fetch',
      vi.fn(async (url: string, init?: RequestInit) => {
        urls.push(url);
        if (url.startsWith('/ipc/')) {
          posted.push([url, JSON.parse(String(init?.body))]);
          return new Response('null', { status: 200 });
        }
        return new Response(new ReadableStream<Uint8Array>(), { status: 200 });
      })
    );
    const frames: (() => void)[] = [];
    const t = new BridgeTransport('t', '', { afterFrame: (fn) => frames.push(fn) });
    t.connect(
      () => {},
      () => {}
    );
    await vi.waitFor(() => expect(urls).toContain('/events?deltas=1&ranges=1&acks=1'));
    expect(t.acks).toBe(true);
    t.ack('t1');
    t.ack('t2');
    t.ack('t1');
    // Nothing until the frame that shows them is drawn...
    expect(posted).toEqual([]);
    expect(frames).toHaveLength(1);
    frames.shift()!();
    // ...then one call per tab.
    await vi.waitFor(() => expect(posted).toHaveLength(2));
    expect(posted).toEqual([
      ['/ipc/ack_tab_window', { tabId: 't1' }],
      ['/ipc/ack_tab_window', { tabId: 't2' }]
    ]);
    t.ack('t1');
    expect(frames).toHaveLength(1);
    frames.shift()!();
    await vi.waitFor(() => expect(posted).toHaveLength(3));
  });

  it('takes a spaced tab\'s ranges at most once per spacing, the held take said at once when the spacing ends', async () => {
    vi.useFakeTimers();
    try {
      const posted: string[] = [];
      let now = 1000;
      const frames: (() => void)[] = [];
      const t = new BridgeTransport('t', '', { now: () => now, afterFrame: (fn) => frames.push(fn) });
      t.invoke = async (command: string, args: unknown) => {
        posted.push(`${command} ${(args as { tabId: string }).tabId} @${now}`);
        return null;
      };
      const drawn = () => frames.splice(0).forEach((f) => f());
      t.spaceAcks('t1', 500);
      // The first take goes with the next frame, as any.
      t.ack('t1');
      drawn();
      expect(posted).toEqual(['ack_tab_window t1 @1000']);
      // The next one within the spacing waits for it; others do not.
      now = 1100;
      t.ack('t1');
      t.ack('t1');
      t.ack('t2');
      drawn();
      expect(posted).toEqual(['ack_tab_window t1 @1000', 'ack_tab_window t2 @1100']);
      now = 1500;
      vi.advanceTimersByTime(399);
      drawn();
      expect(posted).toHaveLength(2);
      vi.advanceTimersByTime(1);
      drawn();
      expect(posted.at(-1)).toBe('ack_tab_window t1 @1500');
      // Held again; the spacing ends: said with the next frame, timer or not.
      now = 1600;
      t.ack('t1');
      drawn();
      expect(posted).toHaveLength(3);
      t.spaceAcks('t1', 0);
      drawn();
      expect(posted.at(-1)).toBe('ack_tab_window t1 @1600');
      vi.advanceTimersByTime(1000);
      drawn();
      expect(posted).toHaveLength(4);
      // Not spaced: every take goes with its frame.
      now = 1610;
      t.ack('t1');
      drawn();
      expect(posted.at(-1)).toBe('ack_tab_window t1 @1610');
    } finally {
      vi.useRealTimers();
    }
  });

  it('takes every range event of a tab, after its handlers ran, whether it applied or not', () => {
    const order: string[] = [];
    const t: Transport = {
      deltas: true,
      ranges: true,
      acks: true,
      ack: (tabId) => order.push(`ack ${tabId}`),
      async invoke(command) {
        order.push(command);
        return null;
      },
      connect(_sink, onOpen) {
        onOpen(false);
      }
    };
    setTransport(t);
    const shown: number[][] = [];
    const stop = listenWindows((u) => {
      const logs = (u as { range: { logs: { n: number }[] } }).range.logs;
      shown.push(logs.map((e) => e.n));
      order.push('handler');
    });
    // A whole range, then one that folds several pushes (ten entries came).
    deliverForTest('tab-window-range', JSON.stringify(range(null, 0, 3, 3)));
    deliverForTest('tab-window-range', JSON.stringify(range(0, 0, 13, 13, 3)));
    // One that does not apply (wrong base): dropped, asked anew, still taken.
    deliverForTest('tab-window-range', JSON.stringify(range(7, 0, 14, 14, 13)));
    stop();
    expect(shown).toEqual([
      [0, 1, 2],
      Array.from({ length: 13 }, (_, i) => i)
    ]);
    expect(order).toEqual(['handler', 'ack t1', 'handler', 'ack t1', 'resend_tab_window', 'ack t1']);
  });
});

import { describe, expect, it } from 'vitest';
import { deliverForTest, listen, setTransport, type Transport } from './shell';

// A stream that carries window deltas, with the calls the shell made.
function deltaTransport(): { calls: [string, unknown][] } {
  const calls: [string, unknown][] = [];
  const t: Transport = {
    deltas: true,
    async invoke(command, args) {
      calls.push([command, args]);
      return null;
    },
    connect(_sink, onOpen) {
      onOpen(false);
    }
  };
  setTransport(t);
  return { calls };
}

const entry = (n: number) => ({ id: `log-1-${n}`, message: `m${n}` });

function full(tabId: string, ids: number[], extra: Record<string, unknown> = {}) {
  const logs = ids.map(entry);
  return {
    tabId,
    window: {
      logs,
      has_more_before: false,
      has_more_after: false,
      total: logs.length,
      first_id: logs[0]?.id ?? null,
      last_id: logs.at(-1)?.id ?? null
    },
    pinnedIds: [],
    markers: [],
    unfilteredTotal: logs.length,
    ...extra
  };
}

// The delta the back end sends for `next` over a base `base` of version v.
function delta(v: number, base: number[], next: number[], extra: Record<string, unknown> = {}) {
  const last = base.at(-1) ?? 0;
  const kept = next.filter((n) => n <= last);
  const removed: [number, number][] = [];
  let i = 0;
  for (const k of kept) {
    const from = i;
    while (base[i] !== k) i++;
    if (i > from) removed.push([from, i - from]);
    i++;
  }
  if (i < base.length) removed.push([i, base.length - i]);
  const u = full('t1', next, extra);
  u.window.logs = next.filter((n) => n > last).map(entry);
  return { base: v, removed, count: next.length, update: u };
}

describe('window deltas', () => {
  it('hands listeners the full event for each delta, whatever left and arrived', async () => {
    deltaTransport();
    const got: unknown[] = [];
    await listen('tab-window-updated', (e) => got.push(e.payload));
    const windows = [
      [1, 2, 3],
      [2, 3, 4, 5], // oldest left, two arrived
      [2, 5, 6], // one left from the middle
      [2, 5, 6], // nothing changed
      [7], // everything left, one arrived
      [] // cleared by eviction
    ];
    deliverForTest('tab-window-updated', JSON.stringify(full('t1', windows[0])));
    for (let k = 1; k < windows.length; k++)
      deliverForTest(
        'tab-window-delta',
        JSON.stringify(delta(k - 1, windows[k - 1], windows[k], { pinnedIds: [`log-1-${k}`] }))
      );
    expect(got).toEqual([
      full('t1', windows[0]),
      ...windows.slice(1).map((w, k) => full('t1', w, { pinnedIds: [`log-1-${k + 1}`] }))
    ]);
  });

  it('drops a delta that does not apply, asks for the whole window and waits for it', async () => {
    const { calls } = deltaTransport();
    const got: unknown[] = [];
    await listen('tab-window-updated', (e) => got.push(e.payload));
    // No base on this stream yet.
    deliverForTest('tab-window-delta', JSON.stringify(delta(0, [1], [1, 2])));
    expect(got).toEqual([]);
    expect(calls).toEqual([['resend_tab_window', { tabId: 't1' }]]);
    await new Promise((r) => setTimeout(r, 0)); // that call settled
    deliverForTest('tab-window-updated', JSON.stringify(full('t1', [1, 2])));
    // A wrong base version, and a run outside the window.
    deliverForTest('tab-window-delta', JSON.stringify(delta(5, [1, 2], [2, 3])));
    const outside = delta(0, [1, 2], [3]);
    outside.removed = [[0, 3]];
    deliverForTest('tab-window-delta', JSON.stringify(outside));
    // Until the whole window comes, good deltas are dropped too.
    deliverForTest('tab-window-delta', JSON.stringify(delta(0, [1, 2], [2, 3])));
    expect(got).toEqual([full('t1', [1, 2])]);
    // One more call for the later failures (one at a time).
    expect(calls.length).toBe(2);
    deliverForTest('tab-window-updated', JSON.stringify(full('t1', [2, 3])));
    deliverForTest('tab-window-delta', JSON.stringify(delta(0, [2, 3], [3, 4])));
    expect(got.at(-1)).toEqual(full('t1', [3, 4]));
  });
});

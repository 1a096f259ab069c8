import { describe, expect, it } from 'vitest';
import { shiftShape } from './viewer/layout';
import { deliverForTest, HeldLogs, listen, listenWindows, setTransport, type Transport } from './shell';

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

  it('hands window handlers the full event too, joined when read, and never changes an array handed out', () => {
    deltaTransport();
    const got: { update: unknown; logs: unknown[] | null }[] = [];
    const stop = listenWindows((update) => got.push({ update, logs: null }));
    // Read some windows at once, others only after later deltas came.
    const windows = [[1, 2, 3], [2, 3, 4], [3, 4, 5, 6], [6, 7], [6, 7, 8, 9], [6, 8, 9, 10], [9, 10, 11]];
    deliverForTest('tab-window-updated', JSON.stringify(full('t1', windows[0])));
    got[0].logs = (got[0].update as { window: { logs: unknown[] } }).window.logs;
    for (let k = 1; k < windows.length; k++) {
      deliverForTest('tab-window-delta', JSON.stringify(delta(k - 1, windows[k - 1], windows[k])));
      if (k % 2 === 1) got[k].logs = (got[k].update as { window: { logs: unknown[] } }).window.logs;
    }
    stop();
    expect(got.map((g) => g.update)).toEqual(windows.map((w) => full('t1', w)));
    for (let k = 0; k < windows.length; k++) if (got[k].logs) expect(got[k].logs, `window ${k}`).toEqual(windows[k].map(entry));
    // Kept entries are the same objects from one window to the next.
    const w = got.map((g) => (g.update as { window: { logs: { id: string }[] } }).window.logs);
    expect(w[2][0]).toBe(w[1][1]);
    expect(w[6][0]).toBe(w[5][2]);
    // How one window came from another is known from the shell's notes as
    // it would be from comparing them (copies are not noted).
    for (const [a, b] of [[0, 1], [3, 5], [5, 6], [2, 4]])
      expect(shiftShape(w[a], w[b]), `${a} -> ${b}`).toEqual(shiftShape([...w[a]], [...w[b]]));
    // Windows with nothing in common: the notes know every entry left, a
    // comparison cannot tell.
    expect(shiftShape(w[1], w[3])).toEqual({ dropped: 3, added: 2 });
    expect(shiftShape([...w[1]], [...w[3]])).toBeNull();
  });

  // A window of 0..7 held in two parts (a whole window, then a delta).
  it.each<[string, [number, number][], number[] | null]>([
    ['the head', [[0, 4]], [4, 5, 6, 7]],
    ['all of the first part and some of the second', [[0, 6]], [6, 7]],
    ['runs in the middle', [[1, 2], [5, 2]], [0, 3, 4, 7]],
    ['everything', [[0, 8]], []],
    ['nothing', [], [0, 1, 2, 3, 4, 5, 6, 7]],
    ['a run past the end', [[6, 3]], null],
    ['an empty run', [[2, 0]], null],
    ['runs out of order', [[4, 1], [1, 1]], null]
  ])('held logs drop %s', (_name, runs, expected) => {
    const held = new HeldLogs([0, 1, 2, 3, 4]);
    expect(held.apply([], [5, 6, 7])).toBe(true);
    const before = held.snapshot();
    expect(held.apply(runs, [8, 9])).toBe(expected !== null);
    if (expected) {
      const now = [...expected, 8, 9];
      expect(held.length).toBe(now.length);
      expect(now.map((_, i) => held.at(i))).toEqual(now);
      expect(held.snapshot()()).toEqual(now);
    }
    // What was handed out before stays as it was.
    expect(before()).toEqual([0, 1, 2, 3, 4, 5, 6, 7]);
  });
});

describe('held logs over many pushes', () => {
  // Steps of [entries dropped at the head, entries added], or 'mid' for a
  // run dropped from the middle; checked against a plain array after each
  // step, with every window handed out still as it was at the end.
  type Step = [number, number] | 'mid';
  it.each<[string, Step[]]>([
    ['appends only', [[0, 3], [0, 1], [0, 5]]],
    ['a steady tail', Array.from({ length: 40 }, (): Step => [4, 4])],
    ['drops past half (the array is compacted)', [[0, 10], [6, 1], [3, 2], [4, 0], [0, 3]]],
    ['everything dropped, then appends', [[0, 4], [4, 2], [0, 3], [5, 0], [0, 2]]],
    ['a middle run between head drops', [[0, 12], [3, 3], 'mid', [2, 4], 'mid', [5, 5]]]
  ])('%s', (_name, steps) => {
    let next = 100;
    const initial = [0, 1, 2, 3, 4, 5];
    const held = new HeldLogs(initial);
    let plain = [...initial];
    const handed: [unknown[], unknown[]][] = [];
    for (const step of steps) {
      let runs: [number, number][];
      let added: number[];
      if (step === 'mid') {
        if (plain.length < 3) continue;
        runs = [[1, 1]];
        added = [];
        plain.splice(1, 1);
      } else {
        const [drop, add] = step;
        const d = Math.min(drop, plain.length);
        runs = d > 0 ? [[0, d]] : [];
        added = Array.from({ length: add }, () => next++);
        plain = [...plain.slice(d), ...added];
      }
      expect(held.apply(runs, added)).toBe(true);
      expect(held.length).toBe(plain.length);
      expect(plain.map((_, i) => held.at(i))).toEqual(plain);
      const view = held.snapshot()();
      expect(view.length).toBe(plain.length);
      expect([...view]).toEqual(plain);
      expect(view.slice(1, 3)).toEqual(plain.slice(1, 3));
      expect(held.toArray()).toEqual(plain);
      handed.push([view, [...plain]]);
    }
    for (const [view, was] of handed) expect([...view]).toEqual(was);
  });

  it('hands out windows that read as arrays and cannot be written', () => {
    const held = new HeldLogs([1, 2, 3]);
    held.apply([[0, 1]], [4]);
    const view = held.snapshot()();
    expect(Array.isArray(view)).toBe(true);
    expect(view).toEqual([2, 3, 4]);
    expect([view[0], view[2], view[3], view.at(-1)]).toEqual([2, 4, undefined, 4]);
    expect([0 in view, 3 in view, 'map' in view]).toEqual([true, false, true]);
    expect(Object.keys(view)).toEqual(['0', '1', '2']);
    expect(JSON.stringify(view)).toBe('[2,3,4]');
    expect(view.findIndex((x) => x === 4)).toBe(2);
    expect(() => {
      'use strict';
      (view as unknown[])[0] = 9;
    }).toThrow();
    expect(view).toEqual([2, 3, 4]);
  });
});

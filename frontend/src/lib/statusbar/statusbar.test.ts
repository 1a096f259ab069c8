import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installMockShell, type MockShell } from '$lib/testing/mockShell';
import { displayedStatus, heldBackText } from '$lib/sources/sourceController';
import type { BackendSourceInfo, TabSource } from '$lib/tabs/types';
import { clockText, formatBytes } from './format';
import { RateMeter, idCounter } from './rate';
import { MemoryDetails, MemoryWatcher, atStoresBound, boundShare, breakdown, droppedNotice } from './memory.svelte';
import { ShownSources, sourceLabel } from './sources.svelte';

describe('byte sizes', () => {
  it.each([
    [0, '0 B'],
    [0.5, '0.5 B'],
    [999, '999 B'],
    [1000, '1 kB'],
    [12_345, '12.3 kB'],
    [999_999, '1 MB'],
    [1_500_000, '1.5 MB'],
    [123_456_789, '123 MB'],
    [2.5e24, '2.5 YB'],
    [4.2e27, '4,200 YB']
  ])('%d bytes: %s', (bytes, text) => {
    expect(formatBytes(bytes, 'en-US')).toBe(text);
  });
});

describe('the clock', () => {
  it('writes local date and time zero-padded', () => {
    expect(clockText(new Date(2024, 0, 5, 7, 3, 9))).toBe('2024-01-05 07:03:09');
  });
});

describe('the arrival rate', () => {
  it.each<[string, [string | null, number, string | null][], number[]]>([
    ['means of the increases, the first sample counting nothing', [['t', 0, null], ['t', 100, null], ['t', 300, null]], [0, 50, 100]],
    // a restored tab starts with its entries, which did not just arrive
    ['a restored tab', [['t', 5000, 'log-1-5000'], ['t', 5010, 'log-2-5010'], ['t', 5030, 'log-3-5030']], [0, 5, 10]],
    // a full tab keeps its total; the id counter still rises
    ['a full tab', [['t', 1000, 'log-1-4000'], ['t', 1000, 'log-2-4200'], ['t', 1000, 'log-3-4400']], [0, 100, 133]],
    ['a tab switch starts over', [['a', 10, null], ['a', 30, null], ['b', 900, null], ['b', 910, null]], [0, 10, 0, 5]],
    ['keeps the last five increases', [['t', 0, null], ['t', 60, null], ['t', 60, null], ['t', 60, null], ['t', 60, null], ['t', 60, null], ['t', 60, null]], [0, 30, 20, 15, 12, 12, 0]]
  ])('%s', (_name, samples, rates) => {
    const m = new RateMeter();
    expect(samples.map(([tab, total, id]) => m.sample(tab, total, id))).toEqual(rates);
  });

  it('reads the counter of an entry id', () => {
    expect(idCounter('log-1700000000000-42')).toBe(42);
    expect(idCounter('log-tab-3')).toBeNull();
    expect(idCounter(null)).toBeNull();
  });
});

describe('source status', () => {
  const tcp = (port: number, enabled = true, bind?: string): TabSource => ({ type: 'tcp', enabled, tcp: { port, ...(bind ? { bind_address: bind } : {}) } });
  const list: BackendSourceInfo[] = [
    { type: 'tcp', port: 9000, bind_address: '127.0.0.1', status: 'active' },
    { type: 'tcp', port: 9001, bind_address: '0.0.0.0', status: { error: { message: 'bind failed' } } },
    { type: 'udp', port: 9002, bind_address: '127.0.0.1', status: 'stopped' },
    { type: 'file', path: '/var/log/a.log', status: 'active' }
  ];
  it.each<[string, TabSource, string]>([
    ['active', tcp(9000), 'active'],
    ['disabled', tcp(9000, false), 'disabled'],
    ['the error form', tcp(9001, true, '0.0.0.0'), 'error'],
    ['not listed', tcp(9100), 'error'],
    // the same port on another address is another source
    ['another bind address', tcp(9000, true, '0.0.0.0'), 'error'],
    ['stopped', { type: 'udp', enabled: true, udp: { port: 9002 } }, 'stopped'],
    ['a file by path', { type: 'file', enabled: true, file: { path: '/var/log/a.log', loadExisting: true } }, 'active']
  ])('%s', (_name, source, status) => {
    expect(displayedStatus(source, list)).toBe(status);
  });

  it('names the tab that holds a running source back', async () => {
    const s = new ShownSources(async () => [
      { type: 'tcp', port: 9000, bind_address: '127.0.0.1', status: 'active', held_back_by: 'Slow tab' },
      { type: 'tcp', port: 9001, bind_address: '127.0.0.1', status: 'active' },
      { type: 'udp', port: 9002, bind_address: '127.0.0.1', status: 'active', held_back_by: '' }
    ]);
    s.show('a');
    await s.load();
    expect(s.heldBackBy(tcp(9000))).toBe('Slow tab');
    expect(heldBackText('Slow tab')).toBe('held back by Slow tab');
    // nobody, a blank name, a source turned off
    expect(s.heldBackBy(tcp(9001))).toBeUndefined();
    expect(s.heldBackBy({ type: 'udp', enabled: true, udp: { port: 9002 } })).toBeUndefined();
    expect(s.heldBackBy(tcp(9000, false))).toBeUndefined();
  });

  it('labels sources by kind', () => {
    expect(sourceLabel(tcp(9000))).toBe('TCP: 9000');
    expect(sourceLabel({ type: 'file', enabled: true, file: { path: '/x.log' } })).toBe('FILE: /x.log');
  });
});

describe('polling', () => {
  let shell: MockShell;
  beforeEach(() => {
    vi.useFakeTimers();
    shell = installMockShell();
  });
  afterEach(() => vi.useRealTimers());

  it('asks for memory 100 ms after start, 1 s after a success and 5 s after a failure', async () => {
    const times: number[] = [];
    let fail = false;
    const w = new MemoryWatcher(async <T,>() => {
      times.push(Date.now());
      if (fail) throw new Error('gone');
      return { physical_mem: 5, virtual_mem: 9 } as T;
    });
    const t0 = Date.now();
    w.start();
    await vi.advanceTimersByTimeAsync(99);
    expect(times).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(w.usage).toEqual({ physical_mem: 5, virtual_mem: 9 });
    fail = true;
    await vi.advanceTimersByTimeAsync(1000);
    await vi.advanceTimersByTimeAsync(5000);
    w.stop();
    expect(times.map((t) => t - t0)).toEqual([100, 1100, 6100]);
  });

  it("tells when a tab's dropped count rises, counting from the first answer", async () => {
    const answers = [
      [{ tab_id: 'a', dropped: 4 }],
      [{ tab_id: 'a', dropped: 4 }, { tab_id: 'b', dropped: 0 }],
      [{ tab_id: 'a', dropped: 6 }, { tab_id: 'b', dropped: 0 }, { tab_id: 'c', dropped: 2 }],
      [{ tab_id: 'b', dropped: 1 }]
    ];
    const told: [string, number][] = [];
    let k = 0;
    const w = new MemoryWatcher(
      async <T,>() => ({ physical_mem: 1, virtual_mem: 1, tabs: answers[Math.min(k++, answers.length - 1)].map((t) => ({ ...t, bytes: 10, bound: 100 })) }) as T,
      (tab, n) => told.push([tab, n])
    );
    w.start();
    await vi.advanceTimersByTimeAsync(100 + 3 * 1000);
    w.stop();
    expect(told).toEqual([
      ['a', 6],
      ['c', 2],
      ['b', 1]
    ]);
    expect(w.tab('b')?.dropped).toBe(1);
    expect(w.tab('a')).toBeNull();
    expect(w.tab(null)).toBeNull();
  });

  it('names the tab and the count in the notice', () => {
    expect(droppedNotice('api', 1)).toBe('"api" reached the memory bound: 1 of its oldest entries was dropped before the entry limit');
    expect(droppedNotice(undefined, 3)).toBe('This tab reached the memory bound: 3 of its oldest entries were dropped before the entry limit');
  });

  it('asks for the detailed figures every 2 s while open, never two at once', async () => {
    let release: () => void = () => {};
    const started: number[] = [];
    const d = new MemoryDetails(<T,>() => {
      started.push(Date.now());
      return new Promise<T>((r) => (release = () => r({ processPhysicalMem: 1, processVirtualMem: 1, components: { logStoreTotal: 0, aggregationCache: 0, other: 0 }, tabs: [] } as T)));
    });
    const t0 = Date.now();
    d.start();
    await vi.advanceTimersByTimeAsync(4000);
    // the first answer is still out: the two ticks since were skipped
    expect(started.map((t) => t - t0)).toEqual([0]);
    release();
    await vi.advanceTimersByTimeAsync(2000);
    d.stop();
    await vi.advanceTimersByTimeAsync(4000);
    expect(started.map((t) => t - t0)).toEqual([0, 6000]);
    expect(d.stats?.processPhysicalMem).toBe(1);
  });

  it("reloads the shown tab's sources on its own change event and on one without a tab", async () => {
    shell.answer('list_tab_sources', [{ type: 'tcp', port: 9000, status: 'active' }]);
    const s = new ShownSources();
    s.show('a');
    await vi.advanceTimersByTimeAsync(0);
    s.changed('b');
    s.changed('a');
    s.changed(null);
    await vi.advanceTimersByTimeAsync(0);
    expect(shell.calls('list_tab_sources').map((c) => c.args.tabId)).toEqual(['a', 'a', 'a']);
    shell.answer('list_tab_sources', () => {
      throw 'Tab a not found';
    });
    await s.load();
    expect(s.list).toEqual([]);
  });

  it("asks for the shown tab's sources only once the back end holds the restored tabs", async () => {
    shell.answer('list_tab_sources', [{ type: 'tcp', port: 9000, status: 'active' }]);
    let created = () => {};
    const ready = new Promise<void>((resolve) => (created = resolve));
    const s = new ShownSources(undefined, () => ready);
    s.show('a');
    void s.load();
    await vi.advanceTimersByTimeAsync(0);
    expect(shell.calls('list_tab_sources')).toEqual([]);
    created();
    await vi.advanceTimersByTimeAsync(0);
    expect(shell.calls('list_tab_sources').map((c) => c.args.tabId)).toEqual(['a', 'a']);
    expect(s.list).toHaveLength(1);
  });
});

describe('the bound of all tabs', () => {
  const usage = (bytes: number, bound: number, dropped: number) => ({ physical_mem: 1, virtual_mem: 1, stores_bytes: bytes, stores_bound: bound, stores_dropped: dropped });
  it.each([
    ['none taken yet', usage(100, 100, 0), false],
    ['taken, and still full', usage(95, 100, 3), true],
    ['taken, then tabs closed', usage(50, 100, 3), false],
    ['an older back end without the figures', { physical_mem: 1, virtual_mem: 1 }, false],
    ['no answer yet', null, false]
  ])('%s', (_name, u, at) => {
    expect(atStoresBound(u)).toBe(at);
  });

  it("draws a tab's part of the bound between 0 and 100 per cent", () => {
    expect(boundShare(25, 100)).toBe(25);
    expect(boundShare(250, 100)).toBe(100);
    expect(boundShare(25, 0)).toBe(0);
    expect(boundShare(undefined, 100)).toBe(0);
  });
});

describe('the memory breakdown', () => {
  it('gives each part its share, at least half a per cent, and none without a size', () => {
    const stats = { processPhysicalMem: 1000, processVirtualMem: 0, components: { logStoreTotal: 600, aggregationCache: 1, other: 399 }, tabs: [] };
    expect(breakdown(stats).map((p) => [p.name, Math.round(p.percent * 10) / 10])).toEqual([
      ['Log Storage', 60],
      ['Cache', 0.5],
      ['Other', 39.9]
    ]);
    expect(breakdown({ ...stats, processPhysicalMem: 0 })).toEqual([]);
  });
});

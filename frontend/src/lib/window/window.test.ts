import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushAsync, installMockShell, type MockShell } from '$lib/testing/mockShell';
import { HeldLogs } from '$lib/shell';
import { resetStoreService } from '$lib/store';
import { DeletedTabsStore, TabsStore } from '$lib/tabs/tabsStore.svelte';
import { beforeNextFrame, PerTabDebounce, PinController, pushTabId, pushUnfilteredTotal, TabStateManager } from './manager.svelte';
import { collectFieldPaths, FieldPathCollector, isMarkerItem, TabState, type LogItem, type TabMarker, type TabWindowUpdate } from './tabState.svelte';

const entry = (id: string, value: unknown = {}): LogItem => ({ id, Json: { raw: '{}', value } });
const marker = (id: string, after: string | null): TabMarker => ({
  id,
  label: id,
  createdAt: '2026-01-01T00:00:00Z',
  color: null,
  insertedAfterLogId: after
});
const ids = (s: TabState) => s.logs.map((it) => it.id);

function update(tabId: string, logs: LogItem[], extra: Partial<TabWindowUpdate> = {}): TabWindowUpdate {
  return {
    tabId,
    window: { logs, has_more_before: false, has_more_after: false, total: logs.length },
    pinnedIds: [],
    markers: [],
    unfilteredTotal: logs.length,
    ...extra
  };
}

describe('TabState window', () => {
  it('gives entries without an id "log-{tab}-n"', () => {
    const s = new TabState({ tabId: 't' });
    s.applyWindowResponse({ logs: [{ Plain: 'a' }, { Plain: 'b' }, entry('x')] });
    expect(ids(s)).toEqual(['log-t-0', 'log-t-1', 'x']);
  });

  it.each([
    ['after its entry', [marker('m1', 'b')], ['a', 'b', 'm1', 'c']],
    ['entry not in window: at the end', [marker('m1', 'gone')], ['a', 'b', 'c', 'm1']],
    ['no entry: at the top', [marker('m1', null)], ['m1', 'a', 'b', 'c']],
    ['two after one entry: newer directly below', [marker('old', 'a'), marker('new', 'a')], ['a', 'new', 'old', 'b', 'c']],
    [
      'mixed',
      [marker('t1', null), marker('e1', 'x'), marker('a1', 'c'), marker('t2', null), marker('e2', 'y')],
      ['t2', 't1', 'a', 'b', 'c', 'a1', 'e1', 'e2']
    ]
  ])('places markers %s, at initial load and after a push alike', async (_name, markers, expected) => {
    const logs = [entry('a'), entry('b'), entry('c')];
    const shell = installMockShell({
      set_tab_query: null,
      query_logs_window: { logs, total: 3 },
      get_tab_pinned_ids: [],
      list_tab_markers: markers,
      aggregate_fields: {}
    });
    const s = new TabState({ tabId: 't' });
    await s.loadInitialLogs();
    expect(ids(s)).toEqual(expected);
    s.applyWindowSnapshot(update('t', [entry('a'), entry('b'), entry('c')], { markers }));
    expect(ids(s)).toEqual(expected);
    expect(s.logs.filter(isMarkerItem)).toHaveLength(markers.length);
    expect(shell.calls('set_tab_query')[0].args).toEqual({ tabId: 't', query: null, fieldFilters: null });
  });

  it('cuts to a lower limit from the front', () => {
    const s = new TabState({ tabId: 't' });
    s.applyWindowResponse({ logs: Array.from({ length: 8000 }, (_, i) => entry(`e${i}`)) });
    s.setMaxLogLimit(5000);
    expect(s.logs).toHaveLength(5000);
    expect(s.logs[0].id).toBe('e3000');
    expect(s.hasMoreBefore).toBe(true);
  });

  it('keeps the pin set while pushes carry the same pins', () => {
    const s = new TabState({ tabId: 't' });
    const logs = [entry('a'), entry('b'), entry('c')];
    s.applyWindowSnapshot(update('t', logs, { pinnedIds: ['a', 'c'] }));
    const first = s.pinnedLogs;
    s.applyWindowSnapshot(update('t', logs, { pinnedIds: ['c', 'a'] }));
    expect(s.pinnedLogs).toBe(first);
    for (const pins of [['a'], ['a', 'b'], ['a', 'c', 'b'], []]) {
      s.applyWindowSnapshot(update('t', logs, { pinnedIds: pins }));
      expect([...s.pinnedLogs].sort()).toEqual([...pins].sort());
    }
    expect(s.pinnedLogs).not.toBe(first);
  });

  it('clears to the pinned entries', () => {
    const s = new TabState({ tabId: 't' });
    s.syncMarkers([marker('m', 'b')]);
    s.applyWindowSnapshot(update('t', [entry('a'), entry('b'), entry('c')], { pinnedIds: ['a', 'c'], markers: [marker('m', 'b')] }));
    s.clearLogs(true);
    expect(ids(s)).toEqual(['a', 'c']);
    expect(s.totalLogCount).toBe(0);
  });

  it('collects field paths of new entries only, and all of them after a re-parse', () => {
    const s = new TabState({ tabId: 't' });
    s.applyWindowResponse({ logs: [entry('a', { level: 'x', http: { req: { path: { deep: 1 } } }, tags: [{ k: 1 }] })] });
    expect([...s.knownFields].sort()).toEqual(['http', 'http.req', 'http.req.path', 'level', 'tags', 'tags[*].k']);
    // "a" is known: its (changed) fields are not read again; "b" is new.
    s.applyWindowResponse({ logs: [entry('a', { changed: 1 }), entry('b', { fresh: 1 })] });
    expect(s.knownFields.has('changed')).toBe(false);
    expect(s.knownFields.has('fresh')).toBe(true);
    s.markReparsed();
    s.applyWindowResponse({ logs: [entry('a', { changed: 1 }), entry('b', { fresh: 1 })] });
    expect(s.knownFields.has('changed')).toBe(true);
  });

  // Each sequence finds exactly the paths a walk of every value finds.
  it.each([
    ['one flat shape', [{ a: 1, b: 'x' }, { a: 2, b: 'y' }, { a: 3, b: 'z' }], ['a', 'b']],
    ['keys in another order, then one more', [{ a: 1, b: 2 }, { b: 1, a: 2 }, { b: 1, a: 2, c: 3 }], ['a', 'b', 'c']],
    ['a key dropped', [{ a: 1, b: 2 }, { a: 1 }, { a: 1, b: 2 }], ['a', 'b']],
    ['the same keys, one value now an object', [{ a: 1, b: 2 }, { a: 1, b: { c: 1 } }, { a: 1, b: [{ d: 1 }] }], ['a', 'b', 'b.c', 'b[*].d']],
    ['nested shapes differing deep down', [{ h: { r: { p: 1 } } }, { h: { r: { q: 1 } } }, { h: { s: 1 } }], ['h', 'h.r', 'h.r.p', 'h.r.q', 'h.s']],
    ['flat between nested', [{ a: 1 }, { a: { b: 1 } }, { a: 1 }, { a: 1, c: null }], ['a', 'a.b', 'c']],
    ['values that hold no fields', [null, 'text', 3, [{ a: 1 }], { a: 1 }, undefined, { a: 2 }], ['a']]
  ])('collects the field paths of %s', (_name, values, expected) => {
    const walked = new Set<string>();
    for (const v of values) collectFieldPaths(v, walked);
    const collected = new Set<string>();
    const c = new FieldPathCollector(collected);
    for (const v of values) c.add(v);
    expect([...collected].sort()).toEqual(expected);
    expect([...collected].sort()).toEqual([...walked].sort());
  });

  it('walks entries of one flat shape once, however many arrive', () => {
    let adds = 0;
    const into = new (class extends Set<string> {
      override add(v: string) {
        adds++;
        return super.add(v);
      }
    })();
    const c = new FieldPathCollector(into);
    for (let i = 0; i < 4000; i++) c.add({ host: `10.0.0.${i}`, method: 'GET', path: `/i/${i}`, status: 200, bytes: i });
    expect(adds).toBe(5);
    c.add({ host: 'h', method: 'GET', path: '/', status: 200, bytes: 1, agent: 'curl' });
    expect([...into]).toContain('agent');
  });

  // Windows of one stream of deltas (HeldLogs) only append entries never seen:
  // their fields are read without id lookups. A later window that is not of
  // that stream still knows every id the stream brought.
  it('collects the fields of appended entries, and knows their ids for a window of another stream', () => {
    const s = new TabState({ tabId: 't' });
    const held = new HeldLogs([entry('a', { f0: 1 }), entry('b', { f1: 1 })]);
    const push = (runs: [number, number][], added: LogItem[]) => {
      expect(held.apply(runs, added)).toBe(true);
      s.applyWindowResponse({ logs: held.snapshot()() as LogItem[] });
    };
    push([], []);
    push([[0, 1]], [entry('c', { f2: 1 })]);
    push([[0, 1]], [entry('d', { f3: 1 }), entry('e', { f4: { deep: 1 } })]);
    expect([...s.knownFields].sort()).toEqual(['f0', 'f1', 'f2', 'f3', 'f4', 'f4.deep']);
    // New objects under the ids the stream brought are not read again; a new id is.
    s.applyWindowResponse({ logs: [entry('c', { changedC: 1 }), entry('e', { changedE: 1 }), entry('g', { f5: 1 })] });
    expect(s.knownFields.has('changedC')).toBe(false);
    expect(s.knownFields.has('changedE')).toBe(false);
    expect(s.knownFields.has('f5')).toBe(true);
  });

  // Pushes under a live feed (the head leaves, new entries arrive, the same
  // entry objects in between) end in the state a fresh tab gets from the
  // same window, markers or not; such a window is shown as received.
  it('applies windows that lost their head and gained a tail as a fresh tab would', () => {
    const pool = Array.from({ length: 40 }, (_, i) => entry(`e${i}`, { [`f${i % 5}`]: i }));
    const steps: [number, number, TabMarker[]][] = [
      [0, 10, []],
      [3, 14, []],
      [3, 14, [marker('m', 'e5')]],
      [6, 20, [marker('m', 'e5'), marker('top', null)]],
      [6, 25, []],
      [12, 25, []],
      [30, 40, []]
    ];
    const live = new TabState({ tabId: 't' });
    for (const [from, to, markers] of steps) {
      const logs = pool.slice(from, to);
      live.applyWindowSnapshot(update('t', logs, { markers }));
      const fresh = new TabState({ tabId: 't' });
      fresh.applyWindowSnapshot(update('t', logs.map((e) => ({ ...e })), { markers }));
      expect(ids(live), `${from}..${to}`).toEqual(ids(fresh));
      expect(live.getStats().filteredLogCount).toBe(to - from);
      if (markers.length === 0) expect(live.logs).toBe(logs);
    }
    expect([...live.knownFields].sort()).toEqual(['f0', 'f1', 'f2', 'f3', 'f4']);
  });

  it('shows the window without pins when the pin list fails', async () => {
    installMockShell({
      set_tab_query: null,
      query_logs_window: { logs: [entry('a')], total: 1 },
      get_tab_pinned_ids: () => {
        throw 'boom';
      },
      list_tab_markers: [],
      aggregate_fields: { level: [{ value: 'info', count: 2 }] }
    });
    const s = new TabState({ tabId: 't' });
    await s.loadInitialLogs();
    expect(ids(s)).toEqual(['a']);
    expect(s.pinnedLogs.size).toBe(0);
    expect(s.fieldAggregation.get('level')?.get('info')).toBe(2);
  });
});

describe('TabStateManager live updates', () => {
  let shell: MockShell;
  let tabs: TabsStore;
  let frames: (() => void)[];
  let manager: TabStateManager;

  beforeEach(() => {
    resetStoreService();
    shell = installMockShell({
      create_tab: null,
      set_tab_order: null,
      set_tab_query: null,
      query_logs_window: { logs: [entry('initial')], total: 1 },
      get_tab_pinned_ids: ['initial'],
      list_tab_markers: [],
      aggregate_fields: { f: [{ value: 'v', count: 1 }] },
      toggle_tab_pin: null,
      clear_tab_pins: null
    });
    tabs = new TabsStore(new DeletedTabsStore());
    frames = [];
    manager = new TabStateManager(tabs, (cb) => frames.push(cb));
    manager.start();
  });

  const runFrames = () => {
    const run = frames;
    frames = [];
    for (const f of run) f();
  };
  const push = (u: TabWindowUpdate) => shell.fireEvent('tab-window-updated', u);

  it('applies only the newest of several pushes in one frame', async () => {
    const t = await tabs.createTab({ name: 'A' });
    await flushAsync();
    const state = manager.getState(t.id)!;
    push(update(t.id, [entry('1')]));
    push(update(t.id, [entry('1'), entry('2')]));
    push(update(t.id, [entry('1'), entry('2'), entry('3')], { unfilteredTotal: 7 }));
    expect(frames).toHaveLength(1);
    runFrames();
    expect(ids(state)).toEqual(['1', '2', '3']);
    expect(manager.pushesApplied).toBe(1);
    expect(tabs.getTab(t.id)?.stats.logCount).toBe(7);
  });

  it('lets a push that came during the initial load win over its answer', async () => {
    const t = await tabs.createTab({ name: 'A' });
    const state = manager.getState(t.id)!;
    expect(state.isLoadingInitial).toBe(true);
    push(update(t.id, [entry('p1'), entry('p2')], { pinnedIds: ['p2'] }));
    runFrames();
    await flushAsync();
    expect(state.isLoadingInitial).toBe(false);
    expect(ids(state)).toEqual(['p1', 'p2']);
    expect([...state.pinnedLogs]).toEqual(['p2']);
    // The aggregation applies all the same.
    expect(state.fieldAggregation.has('f')).toBe(true);
  });

  it('keeps a hidden tab\'s text unparsed, counting from its tail, until it is shown', async () => {
    const a = await tabs.createTab({ name: 'A' });
    const b = await tabs.createTab({ name: 'B' }); // active
    await flushAsync();
    push(update(a.id, [entry('x')], { unfilteredTotal: 42 }));
    runFrames();
    expect(ids(manager.getState(a.id)!)).toEqual(['initial']);
    expect(tabs.getTab(a.id)?.stats.logCount).toBe(42);
    tabs.switchTab(a.id);
    runFrames();
    expect(ids(manager.getState(a.id)!)).toEqual(['x']);
    expect(b.id).not.toBe(a.id);
  });

  it('tells each tab state whether it is the one shown', async () => {
    const a = await tabs.createTab({ name: 'A' });
    const b = await tabs.createTab({ name: 'B' }); // active
    await flushAsync();
    const [sa, sb] = [manager.getState(a.id)!, manager.getState(b.id)!];
    const shown = new Map<TabState, boolean[]>([
      [sa, []],
      [sb, []]
    ]);
    for (const [st, seen] of shown) {
      const set = st.setShown.bind(st);
      st.setShown = (v: boolean) => {
        seen.push(v);
        set(v);
      };
    }
    tabs.switchTab(a.id);
    expect(shown.get(sa)).toContain(true);
    expect(shown.get(sa)).not.toContain(false);
    expect(shown.get(sb)).toContain(false);
    expect(shown.get(sb)).not.toContain(true);
  });

  it('tells a tab in the background that a push of it arrived, before the push is parsed', async () => {
    const a = await tabs.createTab({ name: 'A' });
    await tabs.createTab({ name: 'B' }); // active
    await flushAsync();
    const sa = manager.getState(a.id)!;
    let told = 0;
    sa.pushArrived = () => void told++;
    push(update(a.id, [entry('x')]));
    expect(told).toBe(1);
    expect(ids(sa)).toEqual(['initial']);
  });

  it('drops pushes for unknown tabs and states of closed tabs', async () => {
    const t = await tabs.createTab({ name: 'A' });
    push(update('nope', [entry('x')]));
    expect(frames).toHaveLength(0);
    shell.answer('close_tab', null);
    await tabs.deleteTab(t.id);
    expect(manager.hasState(t.id)).toBe(false);
  });

  it('pins only through the back end', async () => {
    const t = await tabs.createTab({ name: 'A' });
    const pins = new PinController(tabs);
    await pins.togglePinLog('');
    await pins.togglePinLog('e1');
    await pins.clearAllPins();
    expect(shell.calls('toggle_tab_pin').map((c) => c.args)).toEqual([{ tabId: t.id, logId: 'e1' }]);
    expect(shell.calls('clear_tab_pins')).toHaveLength(1);
  });
});

describe('Pushes applied ahead of the frame that draws them', () => {
  let frames: (() => void)[];
  const runFrames = () => {
    const run = frames;
    frames = [];
    for (const f of run) f();
  };

  beforeEach(() => {
    frames = [];
  });
  afterEach(() => vi.unstubAllGlobals());

  it('applies a push in a task of its own, so the frame holds none of its work', async () => {
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(() => cb(0)));
    resetStoreService();
    const shell = installMockShell({
      create_tab: null,
      set_tab_order: null,
      set_tab_query: null,
      query_logs_window: { logs: [entry('initial')], total: 1 },
      get_tab_pinned_ids: [],
      list_tab_markers: [],
      aggregate_fields: {}
    });
    const tabs = new TabsStore(new DeletedTabsStore());
    const manager = new TabStateManager(tabs);
    manager.start();
    const t = await tabs.createTab({ name: 'A' });
    await flushAsync();
    const state = manager.getState(t.id)!;
    shell.fireEvent('tab-window-updated', update(t.id, [entry('1'), entry('2'), entry('3')], { unfilteredTotal: 3 }));
    // No frame has been drawn: the push is in the page all the same.
    await flushAsync();
    expect(ids(state)).toEqual(['1', '2', '3']);
    expect(manager.pushesApplied).toBe(1);
    // The frame's callbacks apply nothing of it.
    runFrames();
    expect(manager.pushesApplied).toBe(1);
    manager.stop();
  });

  it('runs one callback a frame at most, each in a task of its own', () => {
    let tasks: (() => void)[] = [];
    const runTasks = () => {
      const run = tasks;
      tasks = [];
      for (const t of run) t();
    };
    const schedule = beforeNextFrame(
      (fn) => tasks.push(fn),
      (fn) => frames.push(fn)
    );
    const ran: string[] = [];
    schedule(() => ran.push('a'));
    expect(ran).toEqual([]);
    runTasks();
    expect(ran).toEqual(['a']);
    // Asked for again before a frame: after the frame, in a task.
    schedule(() => ran.push('b'));
    runTasks();
    expect(ran).toEqual(['a']);
    runFrames();
    expect(ran).toEqual(['a']);
    runTasks();
    expect(ran).toEqual(['a', 'b']);
    // A frame drawn since: the next one runs in a task at once.
    runFrames();
    schedule(() => ran.push('c'));
    runTasks();
    expect(ran).toEqual(['a', 'b', 'c']);
    // Two asked for in one frame's time: one after each of the next frames.
    schedule(() => ran.push('d'));
    schedule(() => ran.push('e'));
    runFrames();
    runTasks();
    expect(ran).toEqual(['a', 'b', 'c', 'd']);
    runFrames();
    runTasks();
    expect(ran).toEqual(['a', 'b', 'c', 'd', 'e']);
  });
});

describe('push text helpers', () => {
  it.each([
    ['{"tabId":"abc","window":{}}', 'abc'],
    ['{"tabId":"a\\"b","window":{}}', 'a"b'],
    ['{"window":{},"tabId":"abc"}', null],
    ['{"tabId":"abc', null]
  ])('tab id of %s', (text, id) => {
    expect(pushTabId(text)).toBe(id);
  });

  it.each([
    ['{"tabId":"a","markers":[],"unfilteredTotal":123}', 123],
    ['{"tabId":"a","unfilteredTotal":1} ', 1],
    ['{"tabId":"a"}', null]
  ])('total of %s', (text, total) => {
    expect(pushUnfilteredTotal(text)).toBe(total);
  });
});

describe('PerTabDebounce', () => {
  it('runs each tab\'s own work, and flushes one tab or all', async () => {
    const d = new PerTabDebounce(10_000);
    const ran: string[] = [];
    d.schedule('a', () => ran.push('a1'));
    d.schedule('a', () => ran.push('a2'));
    d.schedule('b', () => ran.push('b'));
    d.flush('a');
    expect(ran).toEqual(['a2']);
    d.flush();
    expect(ran).toEqual(['a2', 'b']);
    expect(d.pending('a') || d.pending('b')).toBe(false);
  });
});

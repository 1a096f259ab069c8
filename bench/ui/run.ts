// The main window under a live feed, in Chromium on the real program. Prints
// one block of figures per scenario.
//   cd frontend && npm run build && npm run bench:ui -- [options]
// Options:
//   --seconds S      feeding time per scenario (default 5; 30 for the figures)
//   --rates A,B      lines per second (default 2000,10000)
//   --sizes A,B      the tab's entry limit, filled before feeding (default 10000,100000)
//   --view list|table  the tab's view mode (default: the tab's default)
//   --fill-timeout S  how long the page may take to show the filled tab (default 120)
//   --wheel          wheel scrolling upwards through the tab while it is fed
//                    (auto-scroll off) instead of following the tail
//   --profile DIR    writes a CPU profile of the page while it is fed
//                    (DIR/<size>-<rate>.cpuprofile, for Chromium's DevTools)
//                    and prints the functions with the most time of their own
//   --panes          the panes' scenario: a 100,000-entry tab at 2,000 lines/s,
//                    once with the sidebar closed and once open; while it is
//                    fed, a "fields-aggregated" of 200 fields x 100 values
//                    every 5 s, the aggregation's own period (apply and
//                    render time); after the feed,
//                    ArrowDown held for 5 s (key-to-paint); profiles and
//                    traces are named <size>-<rate>-nosidebar / -sidebar
//   --trace DIR      writes a performance trace of the page while it is fed
//                    (DIR/<size>-<rate>.trace.json) and prints the time per
//                    kind of main-thread work (script, style, layout, paint)
//   --reading        instead: the reading position. The first size and rate:
//                    fill, six wheel turns up, feed for the time given; every
//                    second the row under the pointer and its place, and at
//                    the end what the paused store holds and the program's memory
//   --heavy          instead: heavy entries (a line of 20,000 coloured runs,
//                    blinking runs, a 2 MB line, a 5,000-key object, a 5 MB
//                    line): the longest main-thread task on arrival and on
//                    expanding, and the frame rate while the row is shown
//   --lines json|access  ~120-byte JSON lines (default), or ~117-byte Apache
//                    combined lines through the built-in Apache processor
//   --shots DIR      screenshots of the filled tab (top, middle, following
//                    the tail) in the light and the dark theme
//   --open-file, --import, --burst  instead: the roads of a file of access
//                    lines into a tab (roads.ts): the new-tab dialog with
//                    "Load existing content", the import button, or every
//                    line sent at once to the tab's TCP source; with
//   --count A,B      the lines (default 100000) and
//   --auto-detect, --newest, --newest-detect, --query  more roads: the
//                    dialog with "No parsing" (the tab detects the format),
//                    a file over the initial-load limit and its "Import
//                    newest 100 MB" (with the pipeline, or with "No parsing"),
//                    and
//                    Enter on each of --queries "a;b" (default three forms
//                    of 5xx) in a filled tab, against the back end's answer;
//   --limit N        the tab's entry limit (default: the line count)
//   --typed          the query road types each query key by key
//   --runs N         runs of each (default 1); --fill-timeout is the time
//                    each may take; --profile DIR writes a CPU profile of
//                    the page's road (DIR/<road>-<count>.cpuprofile) and
//                    prints the page's tasks over 50 ms with the functions
//                    that took the most time of their own in each
//
// The tab is filled while another tab is shown; then it is selected (first
// paint: the newest rows in view), and the scrollbar's thumb is put at 10,
// 50 and 90 % (the rows of that place shown), before the feed starts.
//
// Each scenario starts a fresh program with one stored tab that has a TCP
// source, opens the main window, fills the tab to its limit, then a Node TCP
// client sends ~120-byte JSON lines at the rate for the time given. Measured
// in the page while feeding: frame times (requestAnimationFrame), long tasks
// (PerformanceObserver), per push the parse and apply times (the window
// state's own hook) and the render time (apply end → the task that follows
// the frame's paint), push-to-paint (the push's last byte read → that same
// point), pushes received and applied. From the back end's push counters:
// pushes built, build time per push, and the bytes of window events queued
// on the page's one event stream (the wire). The JS heap after the fill
// (CDP, after a collection).

import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { connect, createServer, type Socket } from 'node:net';
import { join } from 'node:path';
import { openBrowser, startApp, waitUntil } from '../../frontend/e2e/harness';
import { endProfile, longTasks, runRoads, startProfile, type Road } from './roads';

interface Options {
  reading: boolean;
  heavy: boolean;
  seconds: number;
  rates: number[];
  sizes: number[];
  view: string | null;
  wheel: boolean;
  fillTimeout: number;
  profile: string | null;
  trace: string | null;
  lines: 'json' | 'access';
  shots: string | null;
  panes: boolean;
  sidebar: boolean;
  roads: Road[];
  counts: number[];
  runs: number;
  limit: number | null;
  queries: string[];
  typed: boolean;
}

function parseOptions(argv: string[]): Options {
  const o: Options = {
    reading: false,
    heavy: false,
    seconds: 5,
    rates: [2000, 10000],
    sizes: [10000, 100000],
    view: null,
    wheel: false,
    fillTimeout: 120,
    profile: null,
    trace: null,
    lines: 'json',
    shots: null,
    panes: false,
    sidebar: false,
    roads: [],
    counts: [100_000],
    runs: 1,
    limit: null,
    queries: ['response >= 500', 'response = 5*', 'response = [500 TO 599]'],
    typed: false
  };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const next = () => argv[++i] ?? '';
    if (a === '--seconds') o.seconds = Number(next());
    else if (a === '--rates') o.rates = next().split(',').map(Number);
    else if (a === '--sizes') o.sizes = next().split(',').map(Number);
    else if (a === '--view') o.view = next();
    else if (a === '--wheel') o.wheel = true;
    else if (a === '--fill-timeout') o.fillTimeout = Number(next());
    else if (a === '--profile') o.profile = next();
    else if (a === '--trace') o.trace = next();
    else if (a === '--reading') o.reading = true;
    else if (a === '--heavy') o.heavy = true;
    else if (a === '--lines') {
      const v = next();
      if (v !== 'json' && v !== 'access') throw new Error(`--lines json|access, not ${v}`);
      o.lines = v;
    } else if (a === '--shots') o.shots = next();
    else if (a === '--panes') o.panes = true;
    else if (a === '--open-file') o.roads.push('open-file');
    else if (a === '--import') o.roads.push('import');
    else if (a === '--burst') o.roads.push('burst');
    else if (a === '--auto-detect') o.roads.push('auto-detect');
    else if (a === '--newest') o.roads.push('newest');
    else if (a === '--newest-detect') o.roads.push('newest-detect');
    else if (a === '--query') o.roads.push('query');
    else if (a === '--typed') o.typed = true;
    else if (a === '--limit') o.limit = Number(next());
    else if (a === '--queries') o.queries = next().split(';').map((q) => q.trim()).filter(Boolean);
    else if (a === '--count') o.counts = next().split(',').map(Number);
    else if (a === '--runs') o.runs = Number(next());
    else if (a !== '--') throw new Error(`unknown option ${a}`);
  }
  return o;
}

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const port = (s.address() as { port: number }).port;
      s.close(() => resolve(port));
    });
  });
}

const LEVELS = ['info', 'info', 'info', 'warn', 'error', 'debug'];
const PATHS = ['/v1/items', '/v1/users', '/v1/orders', '/health', '/v2/search'];

// The built-in "Apache Combined Log" processor.
const APACHE_COMBINED_ID = '00000000-0000-0000-0000-000000000003';
const STATUSES = [200, 200, 304, 404, 200, 500];
let lineKind: 'json' | 'access' = 'json';

// One line of the kind the run feeds.
function line(n: number): string {
  return lineKind === 'access' ? accessLine(n) : jsonLine(n);
}

// One Apache combined line of about 117 bytes.
function accessLine(n: number): string {
  const ip = `10.${(n >> 16) & 255}.${(n >> 8) & 255}.${n & 255}`;
  const t = `15/Jan/2024:10:${String(Math.floor(n / 60) % 60).padStart(2, '0')}:${String(n % 60).padStart(2, '0')} +0000`;
  return `${ip} - - [${t}] "GET /api/i/${n % 100000} HTTP/1.1" ${STATUSES[n % 6]} ${200 + (n % 5000)} "https://ex.com/a" "curl/7.88.1"`;
}

// One JSON line of about 120 bytes.
function jsonLine(n: number): string {
  const ts = new Date(Date.UTC(2026, 0, 1) + n).toISOString();
  return JSON.stringify({
    ts,
    level: LEVELS[n % LEVELS.length],
    service: 'api',
    msg: `request handled ${n}`,
    path: `${PATHS[n % PATHS.length]}/${n % 10007}`,
    ms: n % 997
  });
}

function openFeed(port: number): Promise<Socket> {
  return new Promise((resolve, reject) => {
    const c = connect(port, '127.0.0.1', () => resolve(c));
    c.once('error', reject);
  });
}

function write(c: Socket, text: string): Promise<void> {
  return new Promise((resolve) => {
    if (c.write(text)) resolve();
    else c.once('drain', () => resolve());
  });
}

// Sends lines [from, from + count) as fast as the socket takes them.
async function sendBurst(c: Socket, from: number, count: number): Promise<void> {
  const chunk = 2000;
  for (let i = 0; i < count; i += chunk) {
    const parts: string[] = [];
    for (let j = i; j < Math.min(count, i + chunk); j++) parts.push(line(from + j));
    await write(c, parts.join('\n') + '\n');
  }
}

// Sends `rate` lines per second for `seconds`, in 10 ms ticks that catch up
// with the schedule; returns the lines sent.
async function sendPaced(c: Socket, from: number, rate: number, seconds: number): Promise<number> {
  const start = performance.now();
  const total = Math.round(rate * seconds);
  let sent = 0;
  while (sent < total) {
    const due = Math.min(total, Math.floor(((performance.now() - start) / 1000) * rate));
    if (due > sent) {
      const parts: string[] = [];
      for (let j = sent; j < due; j++) parts.push(line(from + j));
      await write(c, parts.join('\n') + '\n');
      sent = due;
    }
    await new Promise((r) => setTimeout(r, 10));
  }
  return sent;
}

function quantile(values: number[], q: number): number {
  if (values.length === 0) return NaN;
  const s = [...values].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.max(0, Math.ceil(q * s.length) - 1))];
}

const ms = (v: number) => (Number.isFinite(v) ? `${v.toFixed(1)} ms` : 'n/a');

// The display's frame interval (60 Hz) and how many frames took longer
// than one and a half of it (the page missed at least one frame there): a
// p95 of 16.8 ms is the 60 Hz pace with the timer's jitter, not a miss.
const FRAME_MS = 1000 / 60;
function missedFrames(frames: number[]): string {
  const late = frames.filter((f) => f > FRAME_MS * 1.5).length;
  const pct = frames.length > 0 ? (100 * late) / frames.length : 0;
  return `${late} of them over ${ms(FRAME_MS * 1.5)} (${pct.toFixed(1)} %)`;
}
const mb = (v: number) => `${(v / (1 << 20)).toFixed(1)} MB`;
const kb = (v: number) => `${(v / 1024).toFixed(1)} KB`;

interface PushStats {
  pushes: number;
  buildMicros: number;
  maxBuildMicros: number;
  wireBytes: number;
  wholeSent: number;
  deltasSent: number;
  streams: number;
}

interface PageFigures {
  frames: number[];
  longTasks: number[];
  parse: number[];
  apply: number[];
  render: number[];
  pushToPaint: number[];
  received: number;
  applied: number;
}

// In the page: from selecting the tab to the frame that shows the row of
// `id` inside the view.
const SELECT_AND_PAINT = async ([tabId, id, timeout]: [string, string, number]) => {
  const p = (globalThis as any).__brindlexPage;
  const t0 = performance.now();
  p.tabs.switchTab(tabId);
  for (;;) {
    await new Promise((r) => requestAnimationFrame(() => r(null)));
    const list = document.querySelector('[data-log-list]');
    const row = list?.querySelector(`[data-testid="log-row"][data-id="${id}"]`);
    if (list && row) {
      const box = list.getBoundingClientRect();
      const r = row.getBoundingClientRect();
      if (r.bottom > box.top && r.top < box.bottom) return performance.now() - t0;
    }
    if (performance.now() - t0 > timeout) return NaN;
  }
};

// In the page: the thumb put at `fraction` of the list, and the time to the
// frame whose view shows rows only (no placeholders); beside it, the time
// until the page held the range it asked for (NaN when it held the rows
// already).
const THUMB_TO = async ([fraction, timeout]: [number, number]) => {
  const list = document.querySelector<HTMLElement>('[data-log-list]')!;
  const tab = (globalThis as any).__brindlexPage.manager.activeState;
  const model0 = tab?.ranged ?? null;
  let held = NaN;
  // Whether the view shows rows only, no placeholders.
  const rowsOnly = () => {
    const box = list.getBoundingClientRect();
    const inView = (sel: string) =>
      [...list.querySelectorAll(sel)].filter((r) => {
        const b = r.getBoundingClientRect();
        return b.bottom > box.top + 1 && b.top < box.bottom - 1;
      }).length;
    return inView('[data-testid="log-row-pending"]') === 0 && inView('[data-testid="log-row"]') > 0;
  };
  // The first push the page applies: when it was read off the stream, and
  // how long its parse and apply took; and when the page first held the
  // rows, checked as soon as the update that applied a push is in the page
  // (before that frame is drawn: the frame check below sees it one frame
  // later, after whatever tasks ran in between).
  const m = (globalThis as any).__brindlexPage.manager;
  const hook = m.onApplied;
  let applied: number[] = [NaN, NaN];
  let inPage = NaN;
  m.onApplied = (t: { parseMs: number; applyMs: number; receivedAt: number }) => {
    if (Number.isNaN(applied[0])) applied = [t.receivedAt - t0, t.parseMs + t.applyMs];
    queueMicrotask(() => {
      if (Number.isNaN(inPage) && rowsOnly()) inPage = performance.now() - t0;
    });
    hook?.(t);
  };
  const mark = `thumb-${Math.round(fraction * 100)}`;
  performance.mark(`${mark}-start`);
  // (the page's IPC calls fill the resource timing buffer otherwise)
  performance.clearResourceTimings();
  const t0 = performance.now();
  list.scrollTop = fraction * (list.scrollHeight - list.clientHeight);
  for (;;) {
    await new Promise((r) => requestAnimationFrame(() => r(null)));
    if (Number.isNaN(held) && model0 && tab.ranged !== model0) held = performance.now() - t0;
    const done = rowsOnly();
    if (done || performance.now() - t0 > timeout) {
      // The range request's own round trip (asked → answered), from the
      // page's resource timings.
      const asks = performance
        .getEntriesByType('resource')
        .filter((e) => e.name.includes('/ipc/set_tab_window_range') && e.startTime >= t0) as PerformanceResourceTiming[];
      const ask = asks.length ? [asks[0].startTime - t0, asks[0].responseEnd - asks[0].startTime] : [NaN, NaN];
      m.onApplied = hook;
      performance.mark(`${mark}-end`);
      if (done && Number.isNaN(inPage)) inPage = performance.now() - t0;
      return [done ? performance.now() - t0 : NaN, held, ...ask, ...applied, inPage];
    }
  }
};

async function scenario(o: Options, size: number, rate: number): Promise<void> {
  const port = await freePort();
  const tabId = 'bench-tab';
  const otherId = 'bench-other';
  const now = new Date().toISOString();
  const record: Record<string, unknown> = {
    id: tabId,
    name: 'Bench',
    createdAt: now,
    sources: [{ type: 'tcp', enabled: true, tcp: { port, bind_address: '127.0.0.1' } }],
    maxLogs: size,
    stats: { logCount: 0, memoryUsage: 0, lastActivity: now }
  };
  if (o.lines === 'access') {
    record.pipelineId = 'bench-apache';
    record.pipeline = {
      id: 'bench-apache',
      name: 'Apache',
      steps: [{ processorId: APACHE_COMBINED_ID, stopOnSuccess: true }],
      multilineRule: null
    };
  }
  if (o.view) record.viewMode = o.view;
  // The tab is filled while this one is shown.
  const other = { id: otherId, name: 'Other', createdAt: now, sources: [], maxLogs: 1000, stats: { logCount: 0, memoryUsage: 0, lastActivity: now } };
  const app = await startApp({
    settings: { brindlex_tabs_state: { tabs: [[otherId, other], [tabId, record]], activeTabId: otherId } }
  });
  const browser = await openBrowser();
  let feed: Socket | null = null;
  try {
    const page = await browser.open(app.url);
    if (o.shots) await page.setViewportSize({ width: 1400, height: 900 });
    await waitUntil(
      'the TCP source',
      async () => {
        const all = await app.ipc<{ tabId?: string; sources?: { port?: number }[] }[]>('get_all_tab_sources');
        return all.some((t) => (t.sources ?? []).some((s) => s.port === port));
      },
      60_000
    );
    feed = await openFeed(port);

    // Fill to the limit while the other tab is shown, then select the tab.
    const fillStart = Date.now();
    await sendBurst(feed, 0, size);
    let stored = 0;
    let filled = false;
    for (const end = Date.now() + o.fillTimeout * 1000; Date.now() < end; ) {
      stored = (await app.ipc<{ total: number }>('query_logs_window', { tabId, messageField: 'message', direction: 'latest', limit: 1 })).total;
      if (stored >= size) {
        filled = true;
        break;
      }
      await new Promise((r) => setTimeout(r, 100));
    }
    const fillMs = Date.now() - fillStart;
    const newest = (await app.ipc<{ last_id: string }>('query_logs_window', { tabId, messageField: 'message', direction: 'latest', limit: 1 })).last_id;
    // Let the back end's last pushes and the page settle first.
    await new Promise((r) => setTimeout(r, 1000));
    const firstPaint = (await page.evaluate(SELECT_AND_PAINT, [tabId, newest, o.fillTimeout * 1000] as [string, string, number])) as number;
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('HeapProfiler.collectGarbage');
    const heap = (await cdp.send('Runtime.getHeapUsage')) as { usedSize: number; totalSize: number };

    // The thumb at 10, 50 and 90 %: the view leaves the tail first, as a
    // user's scroll would.
    await page.evaluate((id) => {
      (globalThis as any).__brindlexPage.manager.getState(id).autoScroll = false;
    }, tabId);
    await new Promise((r) => setTimeout(r, 300));
    const thumbs: number[][] = [];
    if (o.profile) {
      await cdp.send('Profiler.enable');
      await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
      await cdp.send('Profiler.start');
    }
    if (o.trace) await startTrace(cdp);
    for (const f of [0.1, 0.5, 0.9]) {
      thumbs.push([f, ...((await page.evaluate(THUMB_TO, [f, 10_000] as [number, number])) as number[])]);
      if (o.shots && f === 0.5) await shots(page, o.shots, `${size}-${o.lines}-middle`);
      await new Promise((r) => setTimeout(r, 300));
    }
    let thumbTrace = '';
    if (o.trace) {
      const events = await endTrace(cdp);
      mkdirSync(o.trace, { recursive: true });
      const file = join(o.trace, `${size}-${o.lines}-thumbs.trace.json`);
      writeFileSync(file, JSON.stringify({ traceEvents: events }));
      thumbTrace = `trace of the thumb jumps: ${file}\n${summarizeJumps(events)}`;
    }
    let thumbProfile = '';
    if (o.profile) {
      const { profile } = (await cdp.send('Profiler.stop')) as { profile: CpuProfile };
      mkdirSync(o.profile, { recursive: true });
      const file = join(o.profile, `${size}-${o.lines}-thumbs.cpuprofile`);
      writeFileSync(file, JSON.stringify(profile));
      thumbProfile = `cpu profile of the thumb jumps: ${file}\n${summarizeProfile(profile)}`;
    }
    if (o.shots) {
      await page.evaluate(THUMB_TO, [0, 10_000] as [number, number]);
      await shots(page, o.shots, `${size}-${o.lines}-top`);
    }
    // Back to following the tail for the feed.
    await page.evaluate((id) => {
      (globalThis as any).__brindlexPage.manager.getState(id).autoScroll = true;
    }, tabId);
    await page.evaluate(SELECT_AND_PAINT, [tabId, newest, 10_000] as [string, string, number]);
    await new Promise((r) => setTimeout(r, 500));
    if (o.sidebar) {
      await page.evaluate(() => (globalThis as any).__brindlexPage.sidebar.setExpanded(true));
      await page.getByTestId('sidebar').waitFor();
    }

    // Instrument the page.
    await page.evaluate(
      ([id, wheel]) => {
        const w = globalThis as any;
        const m = w.__brindlexPage.manager;
        const f: any = (w.__bench = {
          frames: [],
          longTasks: [],
          parse: [],
          apply: [],
          render: [],
          pushToPaint: [],
          received0: m.pushesReceived,
          applied0: m.pushesApplied,
          running: true
        });
        let last = 0;
        const tick = (t: number) => {
          if (last) f.frames.push(t - last);
          last = t;
          if (f.running) requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
        f.observer = new PerformanceObserver((list) => {
          for (const e of list.getEntries()) f.longTasks.push(e.duration);
        });
        f.observer.observe({ type: 'longtask' });
        const channel = new MessageChannel();
        const waiting: { receivedAt: number; appliedAt: number }[] = [];
        channel.port1.onmessage = () => {
          const now = performance.now();
          for (const p of waiting.splice(0)) {
            f.render.push(now - p.appliedAt);
            f.pushToPaint.push(now - p.receivedAt);
          }
        };
        m.onApplied = (t: any) => {
          if (t.tabId !== id) return;
          f.parse.push(t.parseMs);
          f.apply.push(t.applyMs);
          // Applied inside a frame callback: the message runs once that
          // frame has been rendered.
          if (waiting.length === 0) channel.port2.postMessage(0);
          waiting.push({ receivedAt: t.receivedAt, appliedAt: performance.now() });
        };
        if (wheel) {
          // Wheel turns upwards over the log pane, about 30 a second.
          const target =
            document.querySelector('[data-testid="log-viewer"]') ??
            document.querySelector('[data-testid="log-table"]') ??
            document.querySelector('[data-log-id]')?.parentElement ??
            document.body;
          const rect = (target as Element).getBoundingClientRect();
          f.wheel = setInterval(() => {
            target.dispatchEvent(
              new WheelEvent('wheel', {
                deltaY: -120,
                clientX: rect.left + rect.width / 2,
                clientY: rect.top + rect.height / 2,
                bubbles: true,
                cancelable: true
              })
            );
            (target as Element).scrollTop = Math.max(0, (target as Element).scrollTop - 120);
          }, 33);
        }
      },
      [tabId, o.wheel] as const
    );
    if (o.sidebar) await startAggregations(page, tabId);
    const before = await app.ipc<PushStats>('get_window_push_stats');
    const outputBefore = app.output().length;

    const label = `${size}-${rate}${o.view ? '-' + o.view : ''}${o.wheel ? '-wheel' : ''}${o.panes ? (o.sidebar ? '-sidebar' : '-nosidebar') : ''}`;
    let followShot: Promise<void> | null = null;
    if (o.shots) {
      const dir = o.shots;
      followShot = new Promise((r) => setTimeout(r, (o.seconds * 1000) / 2)).then(() => shots(page, dir, `${size}-${o.lines}-tail`));
    }
    if (o.profile) {
      await cdp.send('Profiler.enable');
      await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
      await cdp.send('Profiler.start');
    }
    if (o.trace) await startTrace(cdp);
    const fed = await sendPaced(feed, size, rate, o.seconds);
    await followShot;
    // The last lines' push.
    await new Promise((r) => setTimeout(r, 1000));
    let profileText = '';
    let traceText = '';
    if (o.profile) {
      const { profile } = (await cdp.send('Profiler.stop')) as { profile: CpuProfile };
      mkdirSync(o.profile, { recursive: true });
      const file = join(o.profile, `${label}.cpuprofile`);
      writeFileSync(file, JSON.stringify(profile));
      profileText = `cpu profile: ${file}\n${summarizeProfile(profile)}`;
    }
    if (o.trace) {
      const events = await endTrace(cdp);
      mkdirSync(o.trace, { recursive: true });
      const file = join(o.trace, `${label}.trace.json`);
      writeFileSync(file, JSON.stringify({ traceEvents: events }));
      traceText = `trace: ${file}\n${summarizeTrace(events, o.seconds + 1)}`;
    }

    const aggregations = o.sidebar ? await stopAggregations(page) : null;
    const keys = o.panes ? await holdArrowDown(page, 5000) : null;
    const after = await app.ipc<PushStats>('get_window_push_stats');
    const fig = (await page.evaluate(() => {
      const w = globalThis as any;
      const f = w.__bench;
      const m = w.__brindlexPage.manager;
      f.running = false;
      f.observer.disconnect();
      if (f.wheel) clearInterval(f.wheel);
      m.onApplied = null;
      return {
        frames: f.frames,
        longTasks: f.longTasks,
        parse: f.parse,
        apply: f.apply,
        render: f.render,
        pushToPaint: f.pushToPaint,
        received: m.pushesReceived - f.received0,
        applied: m.pushesApplied - f.applied0
      };
    })) as PageFigures;

    const drops = app.output().slice(outputBefore).split('dropped the event stream').length - 1;
    const pushes = after.pushes - before.pushes;
    const build = pushes > 0 ? (after.buildMicros - before.buildMicros) / 1000 / pushes : NaN;
    const backBytes = after.wireBytes - before.wireBytes;
    const whole = after.wholeSent - before.wholeSent;
    const deltas = after.deltasSent - before.deltasSent;
    const title =
      `${size.toLocaleString('en-US')} ${o.lines} entries, ${rate.toLocaleString('en-US')} lines/s for ${o.seconds} s` +
      (o.view ? `, ${o.view} view` : '') +
      (o.wheel ? ', wheel scrolling (auto-scroll off)' : ', following the tail') +
      (o.panes ? (o.sidebar ? ', sidebar open' : ', sidebar closed') : '');
    console.log(`\n== ${title}`);
    console.log(
      (filled
        ? `fill: ${size.toLocaleString('en-US')} ${o.lines} lines stored after ${fillMs} ms`
        : `fill: NOT stored within ${o.fillTimeout} s (the store holds ${stored.toLocaleString('en-US')})`) +
        `; first paint after selecting the tab ${ms(firstPaint)}; JS heap after it ${mb(heap.usedSize)}`
    );
    console.log(
      `thumb: ${thumbs
        .map(
          ([f, t, h, askAt, askFor, readAt, applyFor, inPage]) =>
            `${Math.round(f * 100)} % in the page after ${ms(inPage)}, shown after ${ms(t)}` +
            (Number.isNaN(h)
              ? ''
              : ` (asked at ${ms(askAt)}, answered in ${ms(askFor)}, read at ${ms(readAt)}, applied in ${ms(applyFor)}, held after ${ms(h)})`)
        )
        .join('; ')}`
    );
    console.log(
      `frames: ${fig.frames.length}, p50 ${ms(quantile(fig.frames, 0.5))}, p95 ${ms(quantile(fig.frames, 0.95))}, ` +
        `max ${ms(Math.max(...fig.frames))}; ${missedFrames(fig.frames)}`
    );
    const lt = fig.longTasks;
    console.log(
      `long tasks: ${lt.length}, ${ms(lt.reduce((a, b) => a + b, 0))} in all, max ${ms(lt.length ? Math.max(...lt) : 0)}`
    );
    console.log(
      `push-to-paint: p50 ${ms(quantile(fig.pushToPaint, 0.5))}, p95 ${ms(quantile(fig.pushToPaint, 0.95))} ` +
        `(${fig.pushToPaint.length} applied pushes)`
    );
    console.log(
      `per applied push: parse p50 ${ms(quantile(fig.parse, 0.5))} p95 ${ms(quantile(fig.parse, 0.95))}; ` +
        `apply p50 ${ms(quantile(fig.apply, 0.5))} p95 ${ms(quantile(fig.apply, 0.95))}; ` +
        `render p50 ${ms(quantile(fig.render, 0.5))} p95 ${ms(quantile(fig.render, 0.95))}`
    );
    console.log(`pushes: ${fig.received} received, ${fig.applied} applied (${fed.toLocaleString('en-US')} lines fed)`);
    // The page's one event stream is the only one open: what the back end
    // queued is what went over the wire.
    const sent = whole + deltas;
    console.log(
      `wire: ${sent} window events (${whole} whole, ${deltas} deltas), ${kb(sent ? backBytes / sent : 0)} per push, ` +
        `${mb(backBytes / (o.seconds + 1))}/s; ${after.streams} stream(s) open at the end, ${drops} dropped for not reading`
    );
    console.log(
      `back end: ${pushes} pushes built, ${ms(build)} per push on average, slowest since start ${ms(after.maxBuildMicros / 1000)}`
    );
    if (aggregations) {
      console.log(
        `fields-aggregated (200 fields x 100 values): ${aggregations.apply.length} applied; apply p50 ${ms(quantile(aggregations.apply, 0.5))} ` +
          `p95 ${ms(quantile(aggregations.apply, 0.95))}; render p50 ${ms(quantile(aggregations.render, 0.5))} p95 ${ms(quantile(aggregations.render, 0.95))}; ` +
          `apply + render p95 ${ms(quantile(aggregations.total, 0.95))}`
      );
    }
    if (keys) {
      console.log(
        `ArrowDown held 5 s (after the feed): ${keys.length} keys, key-to-paint p50 ${ms(quantile(keys, 0.5))} p95 ${ms(quantile(keys, 0.95))} max ${ms(Math.max(...keys))}`
      );
    }
    lastFrameP95 = quantile(fig.frames, 0.95);
    if (thumbProfile) console.log(thumbProfile);
    if (thumbTrace) console.log(thumbTrace);
    if (profileText) console.log(profileText);
    if (traceText) console.log(traceText);
  } finally {
    feed?.destroy();
    await browser.close();
    await app.stop();
    app.remove();
  }
}

// Light ("corporate") and dark screenshots of the page as it is.
async function shots(page: import('playwright-core').Page, dir: string, name: string): Promise<void> {
  mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: join(dir, `${name}-light.png`) });
  await page.emulateMedia({ colorScheme: 'dark' });
  // (colours fade over; the picture waits for them)
  await new Promise((r) => setTimeout(r, 400));
  await page.screenshot({ path: join(dir, `${name}-dark.png`) });
  await page.emulateMedia({ colorScheme: 'light' });
  await new Promise((r) => setTimeout(r, 400));
}

// ---- profiles and traces ----------------------------------------------------

interface CpuProfile {
  nodes: { id: number; callFrame: { functionName: string; url: string; lineNumber: number }; children?: number[] }[];
  samples: number[];
  timeDeltas: number[];
  startTime: number;
  endTime: number;
}

// The functions with the most time of their own, and the share of garbage
// collection and of the renderer's own work.
function summarizeProfile(p: CpuProfile, top = 25): string {
  const byNode = new Map<number, number>();
  for (let i = 0; i < p.samples.length; i++) byNode.set(p.samples[i], (byNode.get(p.samples[i]) ?? 0) + (p.timeDeltas[i] ?? 0));
  const byName = new Map<string, number>();
  for (const n of p.nodes) {
    const t = byNode.get(n.id);
    if (!t) continue;
    const f = n.callFrame;
    const file = f.url ? f.url.split('/').pop() : '';
    const name = `${f.functionName || '(anonymous)'}${file ? ` ${file}:${f.lineNumber + 1}` : ''}`;
    byName.set(name, (byName.get(name) ?? 0) + t);
  }
  const total = p.endTime - p.startTime;
  const rows = [...byName].sort((a, b) => b[1] - a[1]).slice(0, top);
  return rows.map(([name, t]) => `  ${(t / 1000).toFixed(1).padStart(8)} ms ${((100 * t) / total).toFixed(1).padStart(5)}%  ${name}`).join('\n');
}

type TraceEvent = { name: string; ph: string; dur?: number; tid: number; pid: number; cat: string; args?: any };

async function startTrace(cdp: any): Promise<void> {
  await cdp.send('Tracing.start', {
    transferMode: 'ReturnAsStream',
    traceConfig: {
      includedCategories: [
        'devtools.timeline',
        'disabled-by-default-devtools.timeline',
        'disabled-by-default-devtools.timeline.stack',
        'v8.execute',
        'blink',
        'blink.user_timing',
        'cc',
        'gpu',
        'v8'
      ],
      excludedCategories: ['*']
    }
  });
}

async function endTrace(cdp: any): Promise<TraceEvent[]> {
  const done = new Promise<string>((resolve) => cdp.once('Tracing.tracingComplete', (e: { stream: string }) => resolve(e.stream)));
  await cdp.send('Tracing.end');
  const stream = await done;
  let text = '';
  for (;;) {
    const chunk = (await cdp.send('IO.read', { handle: stream, size: 1 << 20 })) as { data: string; eof: boolean; base64Encoded?: boolean };
    text += chunk.base64Encoded ? Buffer.from(chunk.data, 'base64').toString('utf8') : chunk.data;
    if (chunk.eof) break;
  }
  await cdp.send('IO.close', { handle: stream });
  const parsed = JSON.parse(text);
  return (Array.isArray(parsed) ? parsed : parsed.traceEvents) as TraceEvent[];
}

// Time per kind of work on the page's main thread (events nest: a forced
// layout inside a script is counted in both).
function summarizeTrace(events: TraceEvent[], seconds: number): string {
  const main = events.find((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
  const kinds = new Map<string, { ms: number; n: number }>();
  for (const e of events) {
    if (!main || e.pid !== main.pid || e.tid !== main.tid || e.ph !== 'X' || !e.dur) continue;
    const k = kinds.get(e.name) ?? { ms: 0, n: 0 };
    k.ms += e.dur / 1000;
    k.n++;
    kinds.set(e.name, k);
  }
  const names = [
    'RunTask', 'FireAnimationFrame', 'FunctionCall', 'EvaluateScript', 'v8.run', 'RunMicrotasks', 'TimerFire',
    'UpdateLayoutTree', 'Layout', 'PrePaint', 'Paint', 'Layerize', 'Commit', 'HitTest', 'ParseAuthorStyleSheet',
    'MajorGC', 'MinorGC', 'V8.GC_SCAVENGER', 'V8.GC_MARK_COMPACTOR', 'BlinkGC.AtomicPhase', 'ScheduleStyleRecalculation'
  ];
  const out: string[] = [];
  for (const n of names) {
    const k = kinds.get(n);
    if (k) out.push(`  ${n.padEnd(26)} ${(k.ms / seconds).toFixed(1).padStart(7)} ms/s  ${(k.ms / k.n).toFixed(2).padStart(6)} ms each  (${k.n})`);
  }
  return out.join('\n');
}

// Per thumb jump (between its marks): the main thread's tasks of 1 ms or
// more, each with the kinds of work inside it that took the most time, and
// how much of the jump the main thread was busy.
function summarizeJumps(events: TraceEvent[]): string {
  const main = events.find((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
  if (!main) return '  (no main thread in the trace)';
  const onMain = events
    .filter((e) => e.pid === main.pid && e.tid === main.tid && e.ph === 'X' && typeof e.dur === 'number')
    .sort((a, b) => (a as any).ts - (b as any).ts);
  const markAt = (name: string) => (events.find((e) => e.name === name && e.cat.includes('user_timing')) as any)?.ts as number | undefined;
  const out: string[] = [];
  for (const f of [10, 50, 90]) {
    const from = markAt(`thumb-${f}-start`);
    const to = markAt(`thumb-${f}-end`);
    if (from === undefined || to === undefined) continue;
    const tasks = onMain.filter((e) => e.name === 'RunTask' && (e as any).ts >= from && (e as any).ts < to);
    const busy = tasks.reduce((a, e) => a + (e.dur ?? 0), 0);
    out.push(`  ${f} %: ${((to - from) / 1000).toFixed(1)} ms, main thread busy ${(busy / 1000).toFixed(1)} ms in ${tasks.length} tasks`);
    for (const t of tasks) {
      if ((t.dur ?? 0) < 1000) continue;
      const start = (t as any).ts as number;
      const end = start + (t.dur ?? 0);
      const inside = new Map<string, number>();
      for (const e of onMain) {
        const ts = (e as any).ts as number;
        if (e === t || ts < start || ts >= end) continue;
        inside.set(e.name, (inside.get(e.name) ?? 0) + (e.dur ?? 0));
      }
      const parts = [...inside]
        .sort((a, b) => b[1] - a[1])
        .slice(0, 6)
        .map(([n, d]) => `${n} ${(d / 1000).toFixed(1)}`)
        .join(', ');
      out.push(`    +${((start - from) / 1000).toFixed(1).padStart(6)} ms  ${((t.dur ?? 0) / 1000).toFixed(1).padStart(6)} ms: ${parts}`);
    }
  }
  return out.join('\n');
}

// ---- the reading position ------------------------------------------------------

function rssBytes(pid: number): number {
  try {
    const m = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
    return m ? Number(m[1]) * 1024 : NaN;
  } catch {
    return NaN;
  }
}

async function readingScenario(o: Options): Promise<void> {
  const size = o.sizes[0];
  const rate = o.rates[0];
  const port = await freePort();
  const tabId = 'bench-tab';
  const record = {
    id: tabId,
    name: 'Bench',
    createdAt: new Date().toISOString(),
    sources: [{ type: 'tcp', enabled: true, tcp: { port, bind_address: '127.0.0.1' } }],
    maxLogs: size,
    stats: { logCount: 0, memoryUsage: 0, lastActivity: new Date().toISOString() }
  };
  const app = await startApp({ settings: { brindlex_tabs_state: { tabs: [[tabId, record]], activeTabId: tabId } } });
  const browser = await openBrowser();
  let feed: Socket | null = null;
  try {
    const page = await browser.open(app.url);
    await page.setViewportSize({ width: 1400, height: 900 });
    await waitUntil('the TCP source', async () => {
      const all = await app.ipc<{ sources?: { port?: number }[] }[]>('get_all_tab_sources');
      return all.some((t) => (t.sources ?? []).some((s) => s.port === port));
    }, 60_000);
    feed = await openFeed(port);
    await sendBurst(feed, 0, size);
    await waitUntil('the filled tab', () =>
      page.evaluate((id) => (globalThis as any).__brindlexPage?.manager?.getState(id)?.logs.length, tabId).then((n) => n >= size),
      o.fillTimeout * 1000
    );
    const list = page.getByTestId('log-viewer');
    const box = (await list.boundingBox())!;
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    await page.mouse.move(x, y);
    for (let k = 0; k < 6; k++) await page.mouse.wheel(0, -400);
    await new Promise((r) => setTimeout(r, 1500));
    const under = () =>
      page.evaluate(([px, py]) => {
        const row = document.elementFromPoint(px, py)?.closest<HTMLElement>('[data-testid="log-row"]');
        return row ? { id: row.dataset.id ?? '', top: row.getBoundingClientRect().top } : null;
      }, [x, y] as const);
    const first = await under();
    const rssBefore = rssBytes(app.pid);
    let same = 0;
    let samples = 0;
    let drift = 0;
    let lost = -1;
    const { mark, since } = await recordFrames(page);
    const m0 = await mark();
    // Where the figures stood at the last sample that still showed the row.
    let kept = m0;
    await profiled(page, o.profile, `reading-${size}-${rate}`, async () => {
      const start = performance.now();
      const feeding = sendPaced(feed!, size, rate, o.seconds);
      for (let s = 1; s <= o.seconds; s++) {
        await new Promise((r) => setTimeout(r, Math.max(0, start + s * 1000 - performance.now())));
        const at = await mark();
        const now = await under();
        samples++;
        if (first && now && now.id === first.id) {
          same++;
          drift = Math.max(drift, Math.abs(now.top - first.top));
          if (lost < 0) kept = at;
        } else if (lost < 0) lost = s;
      }
      await feeding;
    });
    const fed = await since(m0);
    const reading = { frames: fed.frames.slice(0, kept.frames - m0.frames), long: fed.long.slice(0, kept.long - m0.long) };
    const stats = await app.ipc<{ log_count: number }>('get_tab_stats', { tabId });
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('HeapProfiler.collectGarbage');
    const heap = (await cdp.send('Runtime.getHeapUsage')) as { usedSize: number };
    const shown = await page.evaluate((id) => (globalThis as any).__brindlexPage.manager.getState(id).logs.length, tabId);
    console.log(`\n== reading position: ${size.toLocaleString('en-US')} entries, ${rate.toLocaleString('en-US')} lines/s for ${o.seconds} s, scrolled up six wheel turns`);
    console.log(
      `row under the pointer: the same in ${same}/${samples} samples (1 a second)` +
        (lost >= 0 ? `, another one from second ${lost}` : '') +
        `; largest move ${drift.toFixed(1)} px`
    );
    // The whole feed, and (when the view was moved on its way: the paused
    // store overflowed and the tab follows again) the part that still read.
    const phases: [string, { frames: number[]; long: number[] }][] = [['while fed', fed]];
    if (lost >= 0) phases.push([`while the row was kept (the first ${lost - 1} s)`, reading]);
    for (const [what, f] of phases) {
      console.log(
        `frames ${what}: ${f.frames.length}, p50 ${ms(quantile(f.frames, 0.5))}, p95 ${ms(quantile(f.frames, 0.95))}, ` +
          `p99 ${ms(quantile(f.frames, 0.99))}, max ${ms(Math.max(...f.frames))}; ${missedFrames(f.frames)}`
      );
      console.log(`long tasks ${what}: ${f.long.length}, ${ms(f.long.reduce((a, b) => a + b, 0))} in all, max ${ms(f.long.length ? Math.max(...f.long) : 0)}`);
    }
    console.log(
      `paused store: ${stats.log_count.toLocaleString('en-US')} entries held (limit ${size.toLocaleString('en-US')}), ` +
        `${shown.toLocaleString('en-US')} in the page's window; program RSS ${mb(rssBefore)} -> ${mb(rssBytes(app.pid))}; JS heap ${mb(heap.usedSize)}`
    );
  } finally {
    feed?.destroy();
    await browser.close();
    await app.stop();
    app.remove();
  }
}

// ---- frames and long tasks ----------------------------------------------------------

interface FrameMark {
  long: number;
  frames: number;
}

// The page's frame times (requestAnimationFrame) and long tasks (the
// long-task observer) from now on: mark() notes where they stand, since(m)
// gives those recorded after the mark.
async function recordFrames(page: import('playwright-core').Page) {
  await page.evaluate(() => {
    const w = globalThis as any;
    w.__frames = { long: [] as number[], frames: [] as number[] };
    new PerformanceObserver((l) => {
      for (const e of l.getEntries()) w.__frames.long.push(e.duration);
    }).observe({ type: 'longtask' });
    let last = 0;
    const tick = (t: number) => {
      if (last) w.__frames.frames.push(t - last);
      last = t;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  const mark = (): Promise<FrameMark> =>
    page.evaluate(() => ({ long: (globalThis as any).__frames.long.length, frames: (globalThis as any).__frames.frames.length }));
  const since = (m: FrameMark): Promise<{ long: number[]; frames: number[] }> =>
    page.evaluate((from) => {
      const h = (globalThis as any).__frames;
      return { long: h.long.slice(from.long) as number[], frames: h.frames.slice(from.frames) as number[] };
    }, m);
  return { mark, since };
}

// A CPU profile and trace of the page from `start` to `end` when a folder
// is given: the profile is written as DIR/<name>.cpuprofile and each task
// over 50 ms is broken down by function and by kind of work.
async function profiled<T>(page: import('playwright-core').Page, dir: string | null, name: string, run: () => Promise<T>): Promise<T> {
  if (!dir) return run();
  const cdp = await page.context().newCDPSession(page);
  await startProfile(cdp);
  const out = await run();
  const { profile, tasks, total, events } = await endProfile(cdp);
  mkdirSync(dir, { recursive: true });
  const file = join(dir, `${name}.cpuprofile`);
  writeFileSync(file, JSON.stringify(profile));
  writeFileSync(join(dir, `${name}.trace.json`), JSON.stringify({ traceEvents: events }));
  console.log(`  cpu profile: ${file} (and its trace, ${name}.trace.json); main thread (ms): ${total}`);
  console.log(`  tasks over 50 ms:${tasks.length ? '\n' + longTasks(profile, tasks) : ' none'}`);
  await cdp.detach();
  return out;
}

// ---- heavy entries ---------------------------------------------------------------

async function heavyScenario(o: Options): Promise<void> {
  const E = '\u001b[';
  let ansi = '';
  for (let k = 0; k < 20_000; k++) ansi += `${E}${31 + (k % 7)}mx${k % 10}${E}0m`;
  const keys: Record<string, number> = {};
  for (let k = 0; k < 5000; k++) keys[`k${k}`] = k;
  const cases: { name: string; line: string; expand: boolean }[] = [
    { name: 'a line of 20,000 coloured runs', line: ansi, expand: false },
    { name: 'blinking runs', line: Array.from({ length: 40 }, (_, k) => `${E}5mblink ${k}${E}0m`).join(' '), expand: false },
    { name: 'a 2 MB line', line: `start ${'x'.repeat(2 << 20)} end`, expand: true },
    { name: 'a 5,000-key object', line: JSON.stringify(keys), expand: true },
    { name: 'a 5 MB line', line: `${'y'.repeat(5 << 20)} tail`, expand: false }
  ];
  const dir = mkdtempSync(join(tmpdir(), 'brindlex-bench-heavy-'));
  const app = await startApp();
  const browser = await openBrowser();
  try {
    const page = await browser.open(app.url);
    await page.setViewportSize({ width: 1400, height: 900 });
    await page.getByRole('heading', { name: 'Create New Tab' }).waitFor({ timeout: 20_000 });
    await page.keyboard.press('Escape');
    const { mark, since } = await recordFrames(page);
    const fps = (frames: number[]) => (frames.length ? (1000 * frames.length) / frames.reduce((a, b) => a + b, 0) : 0);
    console.log('\n== heavy entries (1400 x 900, list view)');
    let n = 0;
    for (const c of cases) {
      const tabId = await page.evaluate(async (name) => {
        const p = (globalThis as any).__brindlexPage;
        const id = (await p.tabs.createTab({ name, maxLogs: 1000 })).id;
        p.closeNewTab();
        return id;
      }, `Heavy ${++n}`);
      const path = join(dir, `heavy-${n}.log`);
      writeFileSync(path, c.line + '\n');
      const m0 = await mark();
      await profiled(page, o.profile, `heavy-${n}-arrival`, async () => {
        await app.ipc('import_file_content', { tabId, path });
        await page.getByTestId('log-row').first().waitFor({ timeout: 60_000 });
        await new Promise((r) => setTimeout(r, 1000));
      });
      const arrival = await since(m0);
      const m1 = await mark();
      await new Promise((r) => setTimeout(r, 3000));
      const shown = await since(m1);
      let line = `${c.name}: arrival: longest task ${ms(Math.max(0, ...arrival.long))}; shown: ${fps(shown.frames).toFixed(0)} fps`;
      if (c.expand) {
        const m2 = await mark();
        await profiled(page, o.profile, `heavy-${n}-expand`, async () => {
          await page.getByTestId('log-row').first().locator('.log-row-header').click();
          await page.getByTestId('log-row').first().locator('.log-row-body').waitFor();
          await new Promise((r) => setTimeout(r, 1000));
        });
        const click = await since(m2);
        const m3 = await mark();
        await new Promise((r) => setTimeout(r, 3000));
        const open = await since(m3);
        line += `; expand: longest task ${ms(Math.max(0, ...click.long))}; expanded: ${fps(open.frames).toFixed(0)} fps`;
      }
      console.log(line);
    }
  } finally {
    await browser.close();
    await app.stop();
    app.remove();
    rmSync(dir, { recursive: true, force: true });
  }
}

// ---- the panes ----------------------------------------------------------------

let lastFrameP95 = NaN;

// A "fields-aggregated" of 200 fields x 100 values, handed to the page's
// own handler every 5 s; each one's apply time and the time until the
// frame after it has been drawn.
async function startAggregations(page: import('playwright-core').Page, tabId: string): Promise<void> {
  await page.evaluate((id) => {
    const w = globalThis as any;
    const a: any = (w.__aggregations = { apply: [], render: [], total: [], n: 0 });
    // The back end's own aggregations of the fed lines (six fields) are left
    // out while this runs: the tab's fields are the 200 handed in here.
    const page = w.__brindlexPage;
    const own = page.onFieldsAggregated.bind(page);
    a.restore = () => (page.onFieldsAggregated = own);
    page.onFieldsAggregated = () => {};
    const channel = new MessageChannel();
    let t0 = 0;
    let t1 = 0;
    channel.port1.onmessage = () => {
      const now = performance.now();
      a.render.push(now - t1);
      a.total.push(now - t0);
    };
    const payload = () => {
      const fields: Record<string, { value: string; count: number }[]> = {};
      for (let f = 0; f < 200; f++) {
        const values: { value: string; count: number }[] = [];
        for (let v = 0; v < 100; v++) values.push({ value: `value-${f}-${v}`, count: 1 + ((v * 7919 + a.n * 31 + f) % 1000) });
        fields[`field_${String(f).padStart(3, '0')}${f % 10 === 0 ? '.nested' : ''}`] = values;
      }
      return { tabId: id, fields };
    };
    // Built ahead: the page receives them ready, as from the event stream.
    const ready = [payload(), (a.n++, payload())];
    a.timer = setInterval(() => {
      const p = ready[a.n++ % 2];
      t0 = performance.now();
      own(p);
      t1 = performance.now();
      a.apply.push(t1 - t0);
      requestAnimationFrame(() => channel.port2.postMessage(0));
    }, 5000);
    // The first one at once, so that the fields are there to unfold.
    own(ready[1]);
  }, tabId);
  // Three fields unfolded, so a hundred value rows each are drawn.
  await page.locator('[data-testid="sidebar-field"]').first().waitFor({ timeout: 10_000 });
  for (let i = 0; i < 3; i++) await page.locator('[data-testid="sidebar-field"] button[aria-expanded="false"]').first().click();
}

async function stopAggregations(page: import('playwright-core').Page): Promise<{ apply: number[]; render: number[]; total: number[] }> {
  return page.evaluate(() => {
    const a = (globalThis as any).__aggregations;
    clearInterval(a.timer);
    a.restore();
    return { apply: a.apply, render: a.render, total: a.total };
  });
}

// ArrowDown held: a key press every 33 ms (the keyboard's repeat) on the
// page, from the first entry on; each one's time until the frame after it.
async function holdArrowDown(page: import('playwright-core').Page, durationMs: number): Promise<number[]> {
  return page.evaluate((duration) => {
    const w = globalThis as any;
    const state = w.__brindlexPage.manager.activeState;
    state.autoScroll = false;
    state.focusedLogIndex = 0;
    (document.activeElement as HTMLElement | null)?.blur?.();
    return new Promise<number[]>((resolve) => {
      const out: number[] = [];
      const channel = new MessageChannel();
      const pending: number[] = [];
      channel.port1.onmessage = () => {
        const now = performance.now();
        for (const t of pending.splice(0)) out.push(now - t);
      };
      const start = performance.now();
      const timer = setInterval(() => {
        if (performance.now() - start >= duration) {
          clearInterval(timer);
          setTimeout(() => resolve(out), 200);
          return;
        }
        const t = performance.now();
        document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', code: 'ArrowDown', bubbles: true, cancelable: true, repeat: true }));
        if (pending.length === 0) requestAnimationFrame(() => channel.port2.postMessage(0));
        pending.push(t);
      }, 33);
    });
  }, durationMs);
}

async function main() {
  const o = parseOptions(process.argv.slice(2));
  lineKind = o.lines;
  if (o.roads.length > 0)
    return runRoads({ roads: o.roads, lines: o.counts, runs: o.runs, timeoutSeconds: o.fillTimeout, shots: o.shots, profile: o.profile, limit: o.limit, queries: o.queries, typed: o.typed });
  if (o.reading) return readingScenario(o);
  if (o.heavy) return heavyScenario(o);
  if (o.panes) {
    console.log(`the panes: a 100,000-entry tab at 2,000 lines/s for ${o.seconds} s, sidebar closed then open`);
    await scenario({ ...o, sidebar: false }, 100_000, 2000);
    const closed = lastFrameP95;
    await scenario({ ...o, sidebar: true }, 100_000, 2000);
    const open = lastFrameP95;
    console.log(`\nframe p95 while fed: sidebar closed ${ms(closed)}, open ${ms(open)} (open / closed ${(open / closed).toFixed(2)})`);
    return;
  }
  console.log(
    `main window under a live feed: ${o.seconds} s per scenario, rates ${o.rates.join(', ')} lines/s, ` +
      `tabs of ${o.sizes.join(', ')} entries`
  );
  for (const size of o.sizes) for (const rate of o.rates) await scenario(o, size, rate);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});

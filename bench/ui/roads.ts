// The user's roads for a large amount of lines, through the real page in
// Chromium, side by side with lnav's load-and-count of the same file in the
// same run:
//   open-file    the new-tab dialog: a File source, "Load existing content",
//                the Apache pipeline, Create Tab
//   auto-detect  the same with "No parsing": the tab detects the format
//   newest       a file over the initial-load limit from the dialog, then
//                the notice's "Import newest 100 MB"
//   newest-detect  the same with "No parsing": the tab detects the format
//                from the newest lines it keeps before the import reads them
//   import       the tab's settings, Sources, "Import current file content"
//   burst        every line sent at once to the tab's TCP source
//   query        Enter on a query in a filled tab: the count and the first
//                matching rows on screen
// Per road and line count: the time from the click (or the last byte
// written) to the frame that shows the final count in the tab bar and the
// newest line in view; the program's RSS against the same road taken with
// no page open (through the bridge, as the page would); the page's JS heap;
// the longest main-thread task; and whether the bridge dropped the page's
// event stream. Tabs above the new-tab dialog's own limit get theirs raised
// through the bridge. Inputs are written under the system's temporary
// directory and removed afterwards.

import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { connect, type Socket } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { freePort, openBrowser, startApp, waitUntil, type RunningApp } from '../../frontend/e2e/harness';

export type Road = 'open-file' | 'auto-detect' | 'newest' | 'newest-detect' | 'import' | 'burst' | 'query';
// The roads that take the newest part of a file over the initial-load limit.
const isNewest = (road: Road) => road === 'newest' || road === 'newest-detect';
// The roads whose tab has no pipeline: it detects the format.
const detects = (road: Road) => road === 'auto-detect' || road === 'newest-detect';

export interface RoadOptions {
  roads: Road[];
  lines: number[];
  runs: number;
  timeoutSeconds: number;
  shots: string | null;
  // Where a CPU profile of the page's road is written (and its long tasks
  // are broken down by function); null: none.
  profile: string | null;
  // The tab's entry limit (none: the line count).
  limit: number | null;
  // The query road's queries, each matching the 5xx lines.
  queries: string[];
  // The query road types each query key by key (80 ms a key, as a user
  // does, the completion list opening on the way) instead of putting it
  // in the box at once.
  typed: boolean;
}

// The built-in "Apache Combined Log" processor.
const APACHE_COMBINED_ID = '00000000-0000-0000-0000-000000000003';
// The tabs' pipeline: the Apache processor alone.
const PIPELINE = {
  id: 'b0000000-0000-4000-8000-00000000a11e',
  name: 'Apache',
  steps: [{ processorId: APACHE_COMBINED_ID, stopOnSuccess: true }],
  multilineRule: null
};
// The new-tab dialog's largest "Maximum Logs".
const DIALOG_MAX_LOGS = 100_000;
const STATUSES = [200, 200, 304, 404, 200, 500];
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

// An Apache combined line of about 100 bytes (a million of them stay under
// the initial-load limit of 100 MiB); the path holds the line's number, so
// the newest row is known by its text.
// `long`: with a browser's user agent (about 130 bytes), so that a million
// lines are over the initial-load limit.
const LONG_AGENT = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/120.0';
function accessLine(n: number, long = false): string {
  const t = new Date(Date.UTC(2024, 0, 15, 10) + n * 100);
  const p2 = (v: number) => String(v).padStart(2, '0');
  const stamp = `${p2(t.getUTCDate())}/${MONTHS[t.getUTCMonth()]}/${t.getUTCFullYear()}:${p2(t.getUTCHours())}:${p2(t.getUTCMinutes())}:${p2(t.getUTCSeconds())} +0000`;
  const ip = `10.${(n >> 16) & 255}.${(n >> 8) & 255}.${n & 255}`;
  return `${ip} - - [${stamp}] "GET /i/${n} HTTP/1.1" ${STATUSES[n % 6]} ${200 + (n % 5000)} "-" "${long ? LONG_AGENT : 'curl/8.1'}"`;
}

// The newest line's path, as its row shows it (the request of the parsed line).
const marker = (count: number) => `/i/${count - 1}`;
// How many of the lines from..count-1 have a 5xx status.
function fiveHundreds(count: number, from = 0): number {
  let n = 0;
  for (let i = from; i < count; i++) if (STATUSES[i % 6] >= 500) n++;
  return n;
}
// The initial-load limit of a file source (and what "Import newest" reads).
const INITIAL_LOAD_LIMIT = 100 * 1024 * 1024;

function status(pid: number, key: string): number {
  try {
    const m = new RegExp(`${key}:\\s+(\\d+) kB`).exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
    return m ? Number(m[1]) * 1024 : NaN;
  } catch {
    return NaN;
  }
}

// The program's RSS sampled every 50 ms until stopped: the largest seen.
function rssSampler(pid: number): { stop: () => number } {
  let peak = status(pid, 'VmRSS');
  const timer = setInterval(() => {
    const v = status(pid, 'VmRSS');
    if (v > peak || Number.isNaN(peak)) peak = v;
  }, 50);
  return {
    stop: () => {
      clearInterval(timer);
      return Math.max(peak, status(pid, 'VmRSS'));
    }
  };
}

const epoch = () => performance.timeOrigin + performance.now();
const mb = (v: number) => (Number.isFinite(v) ? `${(v / (1 << 20)).toFixed(1)} MB` : 'n/a');
const sec = (v: number) => (Number.isFinite(v) ? `${(v / 1000).toFixed(2)} s` : 'n/a');
const ratio = (a: number, b: number) => (Number.isFinite(a) && Number.isFinite(b) && b > 0 ? `${(a / b).toFixed(2)}×` : 'n/a');
const loadavg = () => readFileSync('/proc/loadavg', 'utf8').trim().split(' ').slice(0, 3).join(' ');

// ---- lnav -------------------------------------------------------------------

function ensureLnav(): string | null {
  const which = spawnSync('sh', ['-c', 'command -v lnav'], { encoding: 'utf8' });
  if (which.status === 0 && which.stdout.trim()) return which.stdout.trim();
  if (process.getuid?.() !== 0) {
    console.log('lnav is not installed (and this is not root): apt-get install lnav');
    return null;
  }
  console.log('installing lnav from Debian (apt-get install -y lnav)…');
  const r = spawnSync('apt-get', ['install', '-y', '--no-install-recommends', 'lnav'], {
    encoding: 'utf8',
    env: { ...process.env, DEBIAN_FRONTEND: 'noninteractive' }
  });
  if (r.status !== 0) {
    console.log(`apt-get install lnav failed:\n${r.stderr.slice(-2000)}`);
    return null;
  }
  return 'lnav';
}

// lnav loads the file and counts its 5xx lines; its wall time, and whether
// its count is right.
function lnavCount(lnav: string, file: string, expected: number): { ms: number; ok: boolean; text: string } {
  const home = mkdtempSync(join(tmpdir(), 'brindlex-bench-lnav-'));
  try {
    const t0 = performance.now();
    const r = spawnSync(lnav, ['-n', '-c', ';SELECT count(*) AS n FROM access_log WHERE sc_status >= 500', file], {
      encoding: 'utf8',
      env: { ...process.env, HOME: home, TERM: 'dumb' },
      maxBuffer: 1 << 24
    });
    const took = performance.now() - t0;
    const text = `${r.stdout}${r.stderr}`.trim();
    const numbers = text.match(/\d+/g) ?? [];
    return { ms: took, ok: numbers.includes(String(expected)), text };
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
}

// ---- one road -----------------------------------------------------------------

interface RoadResult {
  onScreenMs: number; // click or last byte → count and newest row drawn (page); → stored (no page)
  storedMs: number; // → the back end holds every line
  rssPeak: number;
  heapPeak: number;
  heapAfter: number;
  longest: number;
  longTasks: number;
  dropped: number;
  shown: string;
  sentMs: number; // burst: first byte → last byte written
}

function tabRecord(id: string, name: string, count: number, source: unknown) {
  const now = new Date().toISOString();
  return {
    id,
    name,
    createdAt: now,
    sources: [source],
    maxLogs: Math.min(count, DIALOG_MAX_LOGS),
    pipelineId: PIPELINE.id,
    pipeline: PIPELINE,
    stats: { logCount: 0, memoryUsage: 0, lastActivity: now }
  };
}


async function storedCount(app: RunningApp, tabId: string): Promise<number> {
  try {
    return (await app.ipc<{ log_count: number }>('get_tab_stats', { tabId })).log_count;
  } catch {
    return 0;
  }
}

// Whether the tab's newest entry is the line `newest` (its path).
async function newestIs(app: RunningApp, tabId: string, newest: string): Promise<boolean> {
  try {
    const w = await app.ipc<{ logs?: unknown[] }>('query_logs_window', { tabId, limit: 1 });
    return new RegExp(`${newest} HTTP`).test(JSON.stringify(w?.logs ?? []));
  } catch {
    return false;
  }
}

// Until the tab holds `count` entries, the newest of them the line `newest`
// (a tab whose limit is below the lines reaches its count before the end).
async function waitStored(app: RunningApp, tabId: string, count: number, timeoutMs: number, newest?: string): Promise<number> {
  const end = Date.now() + timeoutMs;
  for (;;) {
    if ((await storedCount(app, tabId)) >= count && (!newest || (await newestIs(app, tabId, newest)))) return epoch();
    if (Date.now() > end) return NaN;
    await new Promise((r) => setTimeout(r, 20));
  }
}

// A tab without a pipeline: until its detection is over (the back end's
// status "completed" or "failed"). `trigger`: ask for it as the new-tab
// dialog does once the tab holds lines, unless it is under way or done.
async function waitDetected(app: RunningApp, tabId: string, timeoutMs: number, trigger: boolean): Promise<{ at: number; status: string; triggered: boolean }> {
  const end = Date.now() + timeoutMs;
  let asked: Promise<unknown> | null = null;
  let answered = false;
  for (;;) {
    const s = await app.ipc<{ type?: string; processorName?: string; error?: string }>('get_auto_detect_status', { tabId }).catch(() => ({ type: 'error' }));
    const type = s?.type ?? '';
    if (trigger && !asked && type !== 'completed' && type !== 'analyzing' && (await storedCount(app, tabId)) > 0) {
      asked = app
        .ipc('trigger_auto_detect', { tabId, parserType: null, llmConfig: null })
        .catch((e) => e)
        .finally(() => (answered = true));
    }
    if ((type === 'completed' || type === 'failed') && (!asked || answered))
      return { at: epoch(), status: `${type}${s.processorName ? ` ${s.processorName}` : ''}${s.error ? ` (${s.error})` : ''}`, triggered: asked !== null };
    if (Date.now() > end) return { at: NaN, status: type, triggered: asked !== null };
    await new Promise((r) => setTimeout(r, 20));
  }
}

// What a road leaves in the tab: how many entries, the newest one's path.
interface Expect {
  kept: number;
  newest: string;
  fiveHundreds: number;
}

function expectOf(road: Road, count: number, limit: number, bytes: Buffer): Expect {
  let first = 0;
  if (isNewest(road) && bytes.length > INITIAL_LOAD_LIMIT) {
    // The whole lines of the newest 100 MiB.
    let at = bytes.length - INITIAL_LOAD_LIMIT;
    if (bytes[at - 1] !== 0x0a) at = bytes.indexOf(0x0a, at) + 1;
    let before = 0;
    for (let i = bytes.indexOf(0x0a); i >= 0 && i < at; i = bytes.indexOf(0x0a, i + 1)) before++;
    first = before;
  }
  const kept = Math.min(count - first, limit);
  return { kept, newest: marker(count), fiveHundreds: fiveHundreds(count, count - kept) };
}

// Builds the burst's bytes once.
function burstBytes(count: number, long = false): Buffer {
  const parts: string[] = [];
  for (let i = 0; i < count; i++) parts.push(accessLine(i, long));
  return Buffer.from(parts.join('\n') + '\n');
}

function sendAll(port: number, bytes: Buffer): Promise<{ start: number; end: number; socket: Socket }> {
  return new Promise((resolve, reject) => {
    const c = connect(port, '127.0.0.1', () => {
      const start = epoch();
      c.write(bytes, () => resolve({ start, end: epoch(), socket: c }));
    });
    c.once('error', reject);
  });
}

// The same road with no page open, through the bridge as the page takes it.
async function roadWithoutPage(road: Road, file: string, bytes: Buffer | null, count: number, o: RoadOptions, e: Expect): Promise<RoadResult> {
  const timeoutMs = o.timeoutSeconds * 1000;
  const app = await startApp();
  const tabId = 'bench-road';
  let socket: Socket | null = null;
  try {
    await app.ipc('create_tab', { tabId, name: 'Road', maxLogs: o.limit ?? count });
    if (!detects(road)) await app.ipc('set_tab_pipeline', { tabId, pipeline: PIPELINE });
    const rss = rssSampler(app.pid);
    let t0 = NaN;
    let sentMs = NaN;
    let detected = '';
    if (road === 'open-file' || road === 'auto-detect') {
      t0 = epoch();
      await app.ipc('add_tab_source', { tabId, sourceType: { type: 'file', path: file, load_existing: true } });
    } else if (isNewest(road)) {
      await app.ipc('add_tab_source', { tabId, sourceType: { type: 'file', path: file, load_existing: true } });
      t0 = epoch();
      await app.ipc('import_file_content', { tabId, path: file, newestBytes: INITIAL_LOAD_LIMIT, endAt: statSync(file).size });
    } else if (road === 'import') {
      await app.ipc('add_tab_source', { tabId, sourceType: { type: 'file', path: file, load_existing: false } });
      t0 = epoch();
      await app.ipc('import_file_content', { tabId, path: file });
    } else {
      const port = await freePort();
      await app.ipc('add_tab_source', { tabId, sourceType: { type: 'tcp', port, bind_address: '127.0.0.1' } });
      const sent = await sendAll(port, bytes!);
      socket = sent.socket;
      t0 = sent.end;
      sentMs = sent.end - sent.start;
    }
    let stored = await waitStored(app, tabId, e.kept, timeoutMs, e.newest);
    if (detects(road)) {
      // Stored and parsed: the detection over too.
      const d = await waitDetected(app, tabId, timeoutMs, road === 'auto-detect');
      detected = `; detection ${d.status}${d.triggered ? ' (asked for)' : ''} after ${sec(d.at - t0)}`;
      stored = Math.max(stored, d.at);
    }
    const peak = rss.stop();
    return {
      onScreenMs: stored - t0,
      storedMs: stored - t0,
      rssPeak: peak,
      heapPeak: NaN,
      heapAfter: NaN,
      longest: NaN,
      longTasks: 0,
      dropped: 0,
      shown: `${(await storedCount(app, tabId)).toLocaleString('en-US')} stored${detected}`,
      sentMs
    };
  } finally {
    socket?.destroy();
    await app.stop();
    app.remove();
  }
}

// In the page, from now on: long tasks, the time of the next click on a
// button named `button`, and the first frame that shows `countText` in the
// tab bar for the tab named `tabName`, `statusText` in the status bar's
// count ("Logs: shown / stored"), a row holding `text` inside the log
// list's box and, with `parsed`, the tab's pipeline on its record (a
// detected format). Also the first frame of each alone: the tab bar's count,
// the status bar's, and whether the status bar showed its count in the
// frame the tab bar first showed its own.
interface Watch {
  tabName: string;
  countText: string;
  statusText: string;
  text: string;
  button: string;
  parsed: boolean;
}
const WATCH = (o: Watch) => {
  const w = globalThis as any;
  const r: any = (w.__road = { long: [] as number[], clickAt: NaN, doneAt: NaN, tabAt: NaN, statusAt: NaN, parsedAt: NaN, sameFrame: false, running: true, shown: '', status: '', frames: 0, apart: [] as string[] });
  r.observer = new PerformanceObserver((l) => {
    for (const e of l.getEntries()) r.long.push(e.duration);
  });
  r.observer.observe({ type: 'longtask' });
  const now = () => performance.timeOrigin + performance.now();
  // The page's bridge calls: when each went out and was answered, in ms
  // after the click.
  r.calls = [] as string[];
  const ownFetch = w.__ownFetch ?? w.fetch.bind(w);
  w.__ownFetch = ownFetch;
  w.fetch = async (url: string, init: unknown) => {
    const m = /\/ipc\/([^?]+)/.exec(String(url));
    const at = now();
    const res = await ownFetch(url, init);
    if (m) r.calls.push(`${decodeURIComponent(m[1])} ${(at - r.clickAt).toFixed(0)}..${(now() - r.clickAt).toFixed(0)}`);
    return res;
  };
  document.addEventListener(
    'click',
    (e) => {
      const b = (e.target as Element | null)?.closest?.('button');
      if (!b || !Number.isNaN(r.clickAt)) return;
      if (b.textContent?.trim() === o.button || b.getAttribute('aria-label') === o.button) r.clickAt = now();
    },
    true
  );
  const rowShown = () => {
    const list = document.querySelector('[data-log-list]');
    if (!list) return false;
    const box = list.getBoundingClientRect();
    const newest = new RegExp(`${o.text}(?!\\d)`);
    for (const row of list.querySelectorAll('[data-testid="log-row"]')) {
      if (!newest.test(row.textContent ?? '')) continue;
      const b = row.getBoundingClientRect();
      if (b.bottom > box.top && b.top < box.bottom) return true;
    }
    return false;
  };
  const tick = () => {
    if (!r.running) return;
    const t = now();
    const tab = [...document.querySelectorAll('[role="tab"]')].find((x) => x.textContent?.includes(o.tabName));
    const count = tab?.querySelector('[data-testid="tab-count"]')?.textContent?.trim() ?? '';
    const status = document.querySelector('[aria-label^="Log statistics:"]')?.textContent?.trim() ?? '';
    r.shown = count;
    r.status = status;
    const tabOk = count === o.countText;
    const statusOk = status === o.statusText;
    if (tabOk && Number.isNaN(r.tabAt)) {
      r.tabAt = t;
      r.sameFrame = statusOk;
    }
    if (statusOk && Number.isNaN(r.statusAt)) r.statusAt = t;
    // Until the road is on screen, each frame that shows the tab: its count
    // in the tab bar against the status bar's "Logs: shown / stored" (no
    // query: both numbers are the tab bar's).
    const counts = /^Logs: ([\d,]+) \/ ([\d,]+)$/.exec(status);
    if (tab && Number.isNaN(r.doneAt) && !Number.isNaN(r.clickAt)) {
      r.frames++;
      const c = count || '0';
      if (!counts || counts[1] !== c || counts[2] !== c) r.apart.push(`+${(t - r.clickAt).toFixed(0)} ms: tab bar ${c}, status bar ${status}`);
    }
    let parsedOk = true;
    if (o.parsed) {
      const page = w.__brindlexPage;
      const id = page?.tabs?.activeTabId;
      parsedOk = !!(id && page.tabs.getTab(id)?.pipeline);
      if (parsedOk && Number.isNaN(r.parsedAt)) r.parsedAt = t;
    }
    if (Number.isNaN(r.doneAt) && tabOk && statusOk && parsedOk && rowShown()) r.doneAt = t;
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
};

// ---- profile ---------------------------------------------------------------

interface CpuProfile {
  nodes: { id: number; callFrame: { functionName: string; url: string; lineNumber: number } }[];
  samples: number[];
  timeDeltas: number[];
  startTime: number;
}
// A main-thread task, the thread's time on the CPU inside it (much less
// than its duration: the thread waited for a core), and the kinds of work
// inside it that took the most time (script, style, layout, paint...).
export type Task = { ts: number; dur: number; cpu: number; work: string };

// A CPU profile of the page, and a trace for the main thread's tasks (both
// on the same clock).
export async function startProfile(cdp: any): Promise<void> {
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
  await cdp.send('Profiler.start');
  await cdp.send('Tracing.start', {
    transferMode: 'ReturnAsStream',
    traceConfig: { includedCategories: ['devtools.timeline', 'disabled-by-default-devtools.timeline'], excludedCategories: ['*'] }
  });
}

// The profile, and the page main thread's tasks of 50 ms or more.
export async function endProfile(cdp: any): Promise<{ profile: CpuProfile; tasks: Task[]; total: string; events: unknown[] }> {
  const { profile } = (await cdp.send('Profiler.stop')) as { profile: CpuProfile };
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
  const events = (Array.isArray(parsed) ? parsed : parsed.traceEvents) as { name: string; ph: string; pid: number; tid: number; ts: number; dur?: number; tdur?: number; args?: any }[];
  // The busiest renderer main thread is the page's.
  const busy = new Map<string, number>();
  const mains = new Set(events.filter((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`));
  for (const e of events) if (e.name === 'RunTask' && mains.has(`${e.pid}:${e.tid}`)) busy.set(`${e.pid}:${e.tid}`, (busy.get(`${e.pid}:${e.tid}`) ?? 0) + (e.dur ?? 0));
  const main = [...busy].sort((a, b) => b[1] - a[1])[0]?.[0];
  const onMain = events.filter((e) => `${e.pid}:${e.tid}` === main && e.ph === 'X' && typeof e.dur === 'number').sort((a, b) => a.ts - b.ts);
  // The kinds of work of the events from..to, the largest first.
  const workIn = (from: number, to: number, skip: unknown, top: number) => {
    const inside = new Map<string, number>();
    for (const e of onMain) {
      if (e === skip || e.ts < from || e.ts >= to) continue;
      inside.set(e.name, (inside.get(e.name) ?? 0) + (e.dur ?? 0));
    }
    return [...inside]
      .sort((a, b) => b[1] - a[1])
      .slice(0, top)
      .map(([n, d]) => `${n} ${(d / 1000).toFixed(1)}`)
      .join(', ');
  };
  const tasks = onMain
    .filter((e) => e.name === 'RunTask' && (e.dur ?? 0) >= 50_000)
    .map((t) => ({ ts: t.ts, dur: t.dur ?? 0, cpu: t.tdur ?? NaN, work: workIn(t.ts, t.ts + (t.dur ?? 0), t, 6) }));
  // The main thread's work over the whole profile, in ms.
  const total = workIn(-Infinity, Infinity, null, 16);
  return { profile, tasks, total, events };
}

// Per long task, the functions with the most time of their own inside it,
// and the kinds of work (nested: a forced layout inside a script counts in
// both).
// How many of the tasks took 50 ms or more of the main thread's CPU (on a
// busy machine a task of 60 ms may have run for 20 and waited the rest).
export function cpuLong(tasks: Task[]): string {
  const cpu = tasks.filter((t) => t.cpu >= 50_000);
  return `${cpu.length} of them over 50 ms on the CPU${cpu.length ? ` (the longest ${(Math.max(...cpu.map((t) => t.cpu)) / 1000).toFixed(0)} ms)` : ''}`;
}

export function longTasks(p: CpuProfile, tasks: Task[], top = 6): string {
  const names = new Map(p.nodes.map((n) => [n.id, `${n.callFrame.functionName || '(anonymous)'} ${n.callFrame.url.split('/').pop()}:${n.callFrame.lineNumber + 1}`]));
  const at: number[] = [];
  let t = p.startTime;
  for (const d of p.timeDeltas) at.push((t += d));
  return tasks
    .map((task) => {
      const own = new Map<string, number>();
      for (let i = 0; i + 1 < at.length; i++) {
        if (at[i] < task.ts || at[i] >= task.ts + task.dur) continue;
        const name = names.get(p.samples[i]) ?? '?';
        own.set(name, (own.get(name) ?? 0) + (at[i + 1] - at[i]));
      }
      const rows = [...own].sort((a, b) => b[1] - a[1]).slice(0, top).map(([n, us]) => `${(us / 1000).toFixed(1)} ms ${n}`);
      const cpu = Number.isNaN(task.cpu) ? '' : ` (${(task.cpu / 1000).toFixed(0)} ms on the CPU)`;
      return `  ${(task.dur / 1000).toFixed(0)} ms${cpu} at +${((task.ts - p.startTime) / 1000).toFixed(0)} ms: ${rows.join('; ')}\n    work: ${task.work}`;
    })
    .join('\n');
}

async function roadWithPage(road: Road, file: string, bytes: Buffer | null, count: number, o: RoadOptions, e: Expect): Promise<RoadResult> {
  const tabId = 'bench-road';
  const name = 'Road';
  const otherId = 'bench-other';
  const limit = o.limit ?? count;
  const now = new Date().toISOString();
  const other = { id: otherId, name: 'Other', createdAt: now, sources: [], maxLogs: 1000, stats: { logCount: 0, memoryUsage: 0, lastActivity: now } };
  const port = road === 'burst' ? await freePort() : 0;
  const tabs: [string, unknown][] = [[otherId, other]];
  const dialog = road === 'open-file' || detects(road) || isNewest(road);
  if (road === 'import') tabs.push([tabId, tabRecord(tabId, name, limit, { type: 'file', enabled: true, file: { path: file, loadExisting: false } })]);
  if (road === 'burst') tabs.push([tabId, tabRecord(tabId, name, limit, { type: 'tcp', enabled: true, tcp: { port, bind_address: '127.0.0.1' } })]);
  const app = await startApp({ settings: { brindlex_tabs_state: { tabs, activeTabId: dialog ? otherId : tabId } } });
  const browser = await openBrowser();
  let socket: Socket | null = null;
  try {
    if (dialog) await app.ipc('save_pipeline_template', { request: { name: 'Bench Apache', steps: PIPELINE.steps } });
    const page = await browser.open(app.url);
    await page.setViewportSize({ width: 1400, height: 900 });
    await page.getByRole('tab', { name: 'Other' }).waitFor({ timeout: 30_000 });
    const cdp = await page.context().newCDPSession(page);
    const button =
      road === 'open-file' || road === 'auto-detect' ? 'Create Tab' : isNewest(road) ? 'Import newest 100 MB' : road === 'import' ? 'Import current file content' : '';
    if (!dialog) {
      await waitUntil('the tab in the back end', async () => (await app.ipc<string[]>('list_tabs')).includes(tabId), 30_000);
      if (limit > DIALOG_MAX_LOGS) await app.ipc('set_tab_log_limit', { tabId, limit });
    }
    if (road === 'burst') {
      await waitUntil('the TCP source', async () => {
        const all = await app.ipc<{ sources?: { port?: number }[] }[]>('get_all_tab_sources');
        return all.some((t) => (t.sources ?? []).some((s) => s.port === port));
      }, 30_000);
    }
    if (dialog) {
      await page.getByRole('button', { name: 'New tab' }).click();
      await page.getByRole('heading', { name: 'Create New Tab' }).waitFor();
      await page.getByPlaceholder('New Tab').fill(name);
      const max = page.getByLabel('Maximum Logs');
      if ((await max.count()) > 0) await max.fill(String(Math.min(limit, DIALOG_MAX_LOGS)));
      if (limit > DIALOG_MAX_LOGS) {
        // The tab is created with the larger limit, through the bridge.
        await page.evaluate((n) => {
          const tabs = (globalThis as any).__brindlexPage.tabs;
          const own = tabs.createTab.bind(tabs);
          tabs.createTab = (options: Record<string, unknown>) => own({ ...options, maxLogs: n });
        }, limit);
      }
      await page.getByRole('button', { name: 'File', exact: true }).click();
      await page.getByLabel('File path').fill(file);
      const load = page.getByLabel('Load existing content');
      if (!(await load.isChecked())) await load.check();
      await page.getByRole('button', { name: 'Confirm changes' }).click();
      await page.getByTestId('source-row').first().waitFor();
      if (detects(road)) await page.getByLabel('Parse Pipeline').selectOption({ label: 'No parsing (raw logs)' });
      else await page.getByLabel('Parse Pipeline').selectOption({ label: 'Bench Apache' });
      if (isNewest(road)) {
        // The file is over the initial-load limit: the notice offers its newest part.
        await page.getByRole('button', { name: 'Create Tab', exact: true }).click();
        await page.getByRole('button', { name: button }).first().waitFor({ timeout: o.timeoutSeconds * 1000 });
      }
    } else {
      await page.getByRole('tab', { name }).click();
      if (road === 'import') {
        await page.evaluate((id) => (globalThis as any).__brindlexPage.openTabSettings(id, 'sources'), tabId);
        await page.getByRole('button', { name: button }).waitFor();
      }
    }
    await cdp.send('HeapProfiler.collectGarbage');
    const kept = e.kept.toLocaleString('en-US');
    const watch: Watch = { tabName: name, countText: kept, statusText: `Logs: ${kept} / ${kept}`, text: e.newest, button, parsed: detects(road) };
    await page.evaluate(WATCH, watch);
    const outputBefore = app.output().length;
    type Pushes = { pushes: number; buildMicros: number; maxBuildMicros: number };
    const pushesBefore = await app.ipc<Pushes>('get_window_push_stats');
    if (o.profile) await startProfile(cdp);
    const rss = rssSampler(app.pid);
    let heapPeak = 0;
    let sampling = true;
    const heapSampler = (async () => {
      while (sampling) {
        const h = (await cdp.send('Runtime.getHeapUsage').catch(() => ({ usedSize: 0 }))) as { usedSize: number };
        heapPeak = Math.max(heapPeak, h.usedSize);
        await new Promise((r) => setTimeout(r, 200));
      }
    })();
    let t0 = NaN;
    let sentMs = NaN;
    if (road === 'burst') {
      const sent = await sendAll(port, bytes!);
      socket = sent.socket;
      t0 = sent.end;
      sentMs = sent.end - sent.start;
    } else {
      await page.getByRole('button', { name: button, exact: true }).first().click();
      t0 = await page.evaluate(() => (globalThis as any).__road.clickAt);
    }
    // The new tab becomes the active one once its sources are started.
    const activeTab = () => page.evaluate(() => (globalThis as any).__brindlexPage.tabs.activeTabId as string);
    const timeoutMs = o.timeoutSeconds * 1000;
    if (dialog) await waitUntil('the new tab', async () => (await activeTab()) !== otherId, timeoutMs);
    const roadTabId = dialog ? await activeTab() : tabId;
    const stored = await waitStored(app, roadTabId, e.kept, timeoutMs, e.newest);
    // The window pushes the back end built for the page until it held every line.
    const pushesStored = await app.ipc<Pushes>('get_window_push_stats');
    const end = Date.now() + timeoutMs;
    let doneAt = NaN;
    while (Date.now() < end) {
      doneAt = await page.evaluate(() => (globalThis as any).__road.doneAt);
      if (!Number.isNaN(doneAt)) break;
      await new Promise((r) => setTimeout(r, 50));
    }
    // What the page does right after (the last pushes, a re-render) counts too.
    await new Promise((r) => setTimeout(r, 1000));
    const peak = rss.stop();
    if (o.profile) {
      const { profile, tasks, events } = await endProfile(cdp);
      writeFileSync(join(o.profile, `${road}-${count}.cpuprofile`), JSON.stringify(profile));
      writeFileSync(join(o.profile, `${road}-${count}.trace.json`), JSON.stringify({ traceEvents: events }));
      console.log(`page profile: ${join(o.profile, `${road}-${count}.cpuprofile`)} (and its trace, .trace.json); ${tasks.length} tasks over 50 ms, ${cpuLong(tasks)}:\n${longTasks(profile, tasks)}`);
    }
    sampling = false;
    await heapSampler;
    const seen = (await page.evaluate(() => {
      const r = (globalThis as any).__road;
      r.running = false;
      r.observer.disconnect();
      return { long: r.long as number[], shown: r.shown as string, status: r.status as string, calls: r.calls as string[], tabAt: r.tabAt as number, statusAt: r.statusAt as number, parsedAt: r.parsedAt as number, sameFrame: r.sameFrame as boolean, frames: r.frames as number, apart: r.apart as string[] };
    })) as { long: number[]; shown: string; status: string; calls: string[]; tabAt: number; statusAt: number; parsedAt: number; sameFrame: boolean; frames: number; apart: string[] };
    const built = pushesStored.pushes - pushesBefore.pushes;
    console.log(
      `page: window pushes built until stored ${built}, ${((pushesStored.buildMicros - pushesBefore.buildMicros) / 1000).toFixed(1)} ms in all` +
        ` (longest ever ${(pushesStored.maxBuildMicros / 1000).toFixed(1)} ms)`
    );
    if (road !== 'burst') console.log(`page: bridge calls until on screen (sent..answered, ms after the click): ${seen.calls.filter((c) => Number(c.split(' ')[1].split('..')[0]) < doneAt - t0).join('; ')}`);
    console.log(
      `page: the tab bar's count after ${sec(seen.tabAt - t0)}, the status bar's after ${sec(seen.statusAt - t0)}` +
        ` (${seen.sameFrame ? 'in the same frame' : `${(seen.statusAt - seen.tabAt).toFixed(0)} ms later`})` +
        (detects(road) ? `; the tab's pipeline (detected) after ${sec(seen.parsedAt - t0)}` : '')
    );
    console.log(
      `page: frames until on screen whose tab bar and status bar named different counts: ${seen.apart.length} of ${seen.frames}` +
        (seen.apart.length ? ` (${seen.apart.slice(0, 5).join('; ')})` : '')
    );
    await cdp.send('HeapProfiler.collectGarbage');
    const heapAfter = ((await cdp.send('Runtime.getHeapUsage')) as { usedSize: number }).usedSize;
    if (o.shots) {
      mkdirSync(o.shots, { recursive: true });
      await page.screenshot({ path: join(o.shots, `${road}-${count}-light.png`) });
      // The page follows the system's theme; its colours fade over.
      await page.emulateMedia({ colorScheme: 'dark' });
      await new Promise((r) => setTimeout(r, 400));
      await page.screenshot({ path: join(o.shots, `${road}-${count}-dark.png`) });
    }
    return {
      onScreenMs: doneAt - t0,
      storedMs: stored - t0,
      rssPeak: peak,
      heapPeak,
      heapAfter,
      longest: seen.long.length ? Math.max(...seen.long) : 0,
      longTasks: seen.long.length,
      dropped: app.output().slice(outputBefore).split('dropped the event stream').length - 1,
      shown: `tab bar shows ${seen.shown || 'nothing'}, status bar ${seen.status || 'nothing'}`,
      sentMs
    };
  } finally {
    socket?.destroy();
    await browser.close();
    await app.stop();
    app.remove();
  }
}

// ---- the query road --------------------------------------------------------

// In the page: from the next Enter in the query box, the first frame whose
// status bar shows `statusText` and whose list shows only rows of a 5xx
// line (at least one); the bridge calls made from the Enter on.
const QUERY_WATCH = (statusText: string) => {
  const w = globalThis as any;
  const r: any = (w.__query = { enterAt: NaN, statusAt: NaN, doneAt: NaN, running: true, calls: [] as string[], long: [] as number[], status: '' });
  r.observer = new PerformanceObserver((l) => {
    for (const e of l.getEntries()) if (!Number.isNaN(r.enterAt) && Number.isNaN(r.doneAt)) r.long.push(e.duration);
  });
  r.observer.observe({ type: 'longtask' });
  const now = () => performance.timeOrigin + performance.now();
  // The window pushes the page applied from the Enter until on screen:
  // when each was read off the event stream and when its apply ended.
  r.applied = [] as string[];
  const manager = w.__brindlexPage?.manager;
  if (manager)
    manager.onApplied = (t: { receivedAt: number }) => {
      if (!Number.isNaN(r.enterAt) && Number.isNaN(r.doneAt)) r.applied.push(`read ${(performance.timeOrigin + t.receivedAt - r.enterAt).toFixed(0)}, applied ${(now() - r.enterAt).toFixed(0)}`);
    };
  const ownFetch = w.__ownFetch ?? w.fetch.bind(w);
  w.__ownFetch = ownFetch;
  w.fetch = async (url: string, init: unknown) => {
    const m = /\/ipc\/([^?]+)/.exec(String(url));
    const at = now();
    const res = await ownFetch(url, init);
    if (m && !Number.isNaN(r.enterAt)) r.calls.push(`${decodeURIComponent(m[1])} ${(at - r.enterAt).toFixed(0)}..${(now() - r.enterAt).toFixed(0)}`);
    return res;
  };
  const box = document.getElementById('query-input');
  box?.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && Number.isNaN(r.enterAt)) r.enterAt = now();
  }, true);
  const rowsShown = () => {
    const list = document.querySelector('[data-log-list]');
    if (!list) return false;
    const lb = list.getBoundingClientRect();
    let n = 0;
    for (const row of list.querySelectorAll('[data-testid="log-row"]')) {
      const b = row.getBoundingClientRect();
      if (b.bottom <= lb.top || b.top >= lb.bottom) continue;
      if (!/" 5\d\d /.test(row.textContent ?? '')) return false;
      n++;
    }
    return n > 0;
  };
  const tick = () => {
    if (!r.running) return;
    if (!Number.isNaN(r.enterAt) && Number.isNaN(r.doneAt)) {
      const t = now();
      const status = document.querySelector('[aria-label^="Log statistics:"]')?.textContent?.trim() ?? '';
      r.status = status;
      const ok = status === statusText;
      if (ok && Number.isNaN(r.statusAt)) r.statusAt = t;
      if (ok && rowsShown()) r.doneAt = t;
    }
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
};

const median = (v: number[]) => {
  const s = v.filter(Number.isFinite).sort((a, b) => a - b);
  return s.length ? s[Math.floor(s.length / 2)] : NaN;
};

// A tab of `count` access lines through the Apache processor, filled by the
// import before the queries; per query, the page's Enter → count and rows
// against the back end's own answer (the count and the first page of 200,
// asked through the bridge in the same minute).
async function queryRoad(file: string, count: number, o: RoadOptions, e: Expect, lnavMs: number): Promise<void> {
  const tabId = 'bench-road';
  const name = 'Road';
  const limit = o.limit ?? count;
  const tabs: [string, unknown][] = [[tabId, tabRecord(tabId, name, limit, { type: 'file', enabled: true, file: { path: file, loadExisting: false } })]];
  const app = await startApp({ settings: { brindlex_tabs_state: { tabs, activeTabId: tabId } } });
  const browser = await openBrowser();
  try {
    const page = await browser.open(app.url);
    await page.setViewportSize({ width: 1400, height: 900 });
    await waitUntil('the tab in the back end', async () => (await app.ipc<string[]>('list_tabs')).includes(tabId), 30_000);
    if (limit > DIALOG_MAX_LOGS) await app.ipc('set_tab_log_limit', { tabId, limit });
    await app.ipc('import_file_content', { tabId, path: file });
    await waitStored(app, tabId, e.kept, o.timeoutSeconds * 1000, e.newest);
    const all = e.kept.toLocaleString('en-US');
    const full = `Logs: ${all} / ${all}`;
    const status = () => page.evaluate(() => document.querySelector('[aria-label^="Log statistics:"]')?.textContent?.trim() ?? '');
    await waitUntil('the filled tab on screen', async () => (await status()) === full, o.timeoutSeconds * 1000);
    // The first aggregation of the fields (completion reads it).
    await new Promise((r) => setTimeout(r, 6000));
    const cdp = await page.context().newCDPSession(page);
    const box = page.locator('#query-input');
    const matches = `Logs: ${e.fiveHundreds.toLocaleString('en-US')} / ${all}`;
    for (const q of o.queries) {
      const pageMs: number[] = [];
      const backMs: number[] = [];
      for (let run = 1; run <= o.runs; run++) {
        // The back end alone: the count and the first page of 200.
        const b0 = epoch();
        const w = await app.ipc<{ total?: number; total_count?: number }>('query_logs_window', { tabId, query: q, limit: 200 });
        backMs.push(epoch() - b0);
        void w;
        await box.click();
        if (o.typed) {
          await box.fill('');
          await box.pressSequentially(q, { delay: 80 });
        } else await box.fill(q);
        // As a user who looks at the text before Enter.
        await new Promise((r) => setTimeout(r, 400));
        await page.evaluate(QUERY_WATCH, matches);
        const profiling = o.profile !== null && run === 1;
        if (profiling) await startProfile(cdp);
        await page.keyboard.press('Enter');
        const end = Date.now() + o.timeoutSeconds * 1000;
        let r: any = null;
        while (Date.now() < end) {
          r = await page.evaluate(() => {
            const x = (globalThis as any).__query;
            return { enterAt: x.enterAt, statusAt: x.statusAt, doneAt: x.doneAt, calls: x.calls, long: x.long, status: x.status, applied: x.applied };
          });
          if (!Number.isNaN(r.doneAt)) break;
          await new Promise((res) => setTimeout(res, 20));
        }
        // Anything the Enter still starts counts in its calls.
        await new Promise((res) => setTimeout(res, 1000));
        const calls = (await page.evaluate(() => (globalThis as any).__query.calls)) as string[];
        if (profiling) {
          const { profile, tasks, events } = await endProfile(cdp);
          const base = join(o.profile!, `query-${count}-${q.replace(/[^a-z0-9]+/gi, '_')}`);
          writeFileSync(`${base}.cpuprofile`, JSON.stringify(profile));
          writeFileSync(`${base}.trace.json`, JSON.stringify({ traceEvents: events }));
          console.log(`page profile: ${base}.cpuprofile; ${tasks.length} tasks over 50 ms, ${cpuLong(tasks)}:\n${longTasks(profile, tasks)}`);
        }
        await page.evaluate(() => {
          const x = (globalThis as any).__query;
          x.running = false;
          x.observer.disconnect();
        });
        const took = r.doneAt - r.enterAt;
        pageMs.push(took);
        console.log(
          `query "${q}" run ${run}: on screen after ${(took).toFixed(0)} ms (the count after ${(r.statusAt - r.enterAt).toFixed(0)} ms)` +
            (Number.isNaN(took) ? ` — NOT on screen (status bar ${r.status})` : '') +
            `; back end alone ${backMs[backMs.length - 1].toFixed(0)} ms; long tasks ${r.long.length}, longest ${(r.long.length ? Math.max(...r.long) : 0).toFixed(0)} ms; load ${loadavg()}`
        );
        console.log(`  bridge calls after Enter (sent..answered, ms): ${calls.join('; ')}`);
        console.log(`  window pushes until on screen (ms after Enter): ${r.applied.join('; ') || 'none'}`);
        if (o.shots && run === 1) {
          mkdirSync(o.shots, { recursive: true });
          const base = join(o.shots, `query-${count}-${q.replace(/[^a-z0-9]+/gi, '_')}`);
          await page.emulateMedia({ colorScheme: 'light' });
          await new Promise((res) => setTimeout(res, 400));
          await page.screenshot({ path: `${base}-light.png` });
          await page.emulateMedia({ colorScheme: 'dark' });
          await new Promise((res) => setTimeout(res, 400));
          await page.screenshot({ path: `${base}-dark.png` });
          await page.emulateMedia({ colorScheme: 'light' });
        }
        // Back to every entry before the next one.
        await box.click();
        await box.fill('');
        await page.keyboard.press('Enter');
        await waitUntil('every entry again', async () => (await status()) === full, o.timeoutSeconds * 1000);
        await new Promise((res) => setTimeout(res, 300));
      }
      console.log(
        `query "${q}" at ${count.toLocaleString('en-US')}: page median ${median(pageMs).toFixed(0)} ms, back end alone median ${median(backMs).toFixed(0)} ms` +
          ` (page − back end ${(median(pageMs) - median(backMs)).toFixed(0)} ms); lnav's load and count of the file ${sec(lnavMs)}`
      );
    }
  } finally {
    await browser.close();
    await app.stop();
    app.remove();
  }
}

export async function runRoads(o: RoadOptions): Promise<void> {
  const lnav = ensureLnav();
  const dir = mkdtempSync(join(tmpdir(), 'brindlex-bench-roads-'));
  if (o.profile) mkdirSync(o.profile, { recursive: true });
  console.log(`roads: ${o.roads.join(', ')} at ${o.lines.map((n) => n.toLocaleString('en-US')).join(', ')} lines${o.limit ? `, tab limit ${o.limit.toLocaleString('en-US')}` : ''}, ${o.runs} run(s) each; load ${loadavg()}`);
  try {
    for (const count of o.lines) {
      for (const long of [false, true]) {
        // A file over the initial-load limit for the newest part's road.
        const roads = o.roads.filter((r) => isNewest(r) === long);
        if (roads.length === 0) continue;
        const file = join(dir, `access-${count}${long ? '-long' : ''}.log`);
        const bytes = burstBytes(count, long);
        writeFileSync(file, bytes);
        const size = statSync(file).size;
        for (const road of roads) {
          const e = expectOf(road, count, o.limit ?? count, bytes);
          const expected = fiveHundreds(count);
          if (isNewest(road) && size <= INITIAL_LOAD_LIMIT) console.log(`(the file of ${mb(size)} is not over the initial-load limit: the dialog loads it whole)`);
          if (road === 'query') {
            console.log(`\n== query, ${count.toLocaleString('en-US')} access lines (${mb(size)}); load before ${loadavg()}`);
            const l = lnav ? lnavCount(lnav, file, expected) : { ms: NaN, ok: false, text: '' };
            await queryRoad(file, count, o, e, l.ms);
            continue;
          }
          for (let run = 1; run <= o.runs; run++) {
            console.log(
              `\n== ${road}, ${count.toLocaleString('en-US')} access lines (${mb(size)}), keeps ${e.kept.toLocaleString('en-US')}, run ${run}; load before ${loadavg()}`
            );
            const l = lnav ? lnavCount(lnav, file, expected) : { ms: NaN, ok: false, text: '' };
            if (lnav) console.log(`lnav load and count of 5xx: ${sec(l.ms)}${l.ok ? '' : ` (count not ${expected}: ${l.text.slice(0, 200)})`}`);
            const alone = await roadWithoutPage(road, file, road === 'burst' ? bytes : null, count, o, e);
            console.log(
              `no page: stored after ${sec(alone.storedMs)} (${ratio(alone.storedMs, l.ms)} lnav)` +
                (road === 'burst' ? ` from the last byte (sent in ${sec(alone.sentMs)})` : '') +
                `; RSS peak ${mb(alone.rssPeak)}; ${alone.shown}`
            );
            const paged = await roadWithPage(road, file, road === 'burst' ? bytes : null, count, o, e);
            console.log(
              `page: on screen after ${sec(paged.onScreenMs)} (${ratio(paged.onScreenMs, l.ms)} lnav), stored after ${sec(paged.storedMs)}` +
                (road === 'burst' ? ` from the last byte (sent in ${sec(paged.sentMs)})` : ' from the click') +
                (Number.isNaN(paged.onScreenMs) ? ` — NOT on screen within ${o.timeoutSeconds} s (${paged.shown})` : '')
            );
            console.log(
              `page: RSS peak ${mb(paged.rssPeak)} (${ratio(paged.rssPeak, alone.rssPeak)} the no-page run); JS heap peak ${mb(paged.heapPeak)}, ` +
                `${mb(paged.heapAfter)} after a collection; long tasks ${paged.longTasks}, longest ${paged.longest.toFixed(0)} ms; ` +
                `event stream dropped: ${paged.dropped > 0 ? `yes (${paged.dropped})` : 'no'}`
            );
            console.log(`load after ${loadavg()}`);
          }
        }
      }
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

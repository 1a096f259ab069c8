// The user's three roads for a large amount of lines, through the real page
// in Chromium, side by side with lnav's load-and-count of the same file in
// the same run:
//   open-file  the new-tab dialog: a File source, "Load existing content",
//              the Apache pipeline, Create Tab
//   import     the tab's settings, Sources, "Import current file content"
//   burst      every line sent at once to the tab's TCP source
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
import { connect, createServer, type Socket } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { openBrowser, startApp, waitUntil, type RunningApp } from '../../frontend/e2e/harness';

export type Road = 'open-file' | 'import' | 'burst';

export interface RoadOptions {
  roads: Road[];
  lines: number[];
  runs: number;
  timeoutSeconds: number;
  shots: string | null;
  // Where a CPU profile of the page's road is written (and its long tasks
  // are broken down by function); null: none.
  profile: string | null;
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
function accessLine(n: number): string {
  const t = new Date(Date.UTC(2024, 0, 15, 10) + n * 100);
  const p2 = (v: number) => String(v).padStart(2, '0');
  const stamp = `${p2(t.getUTCDate())}/${MONTHS[t.getUTCMonth()]}/${t.getUTCFullYear()}:${p2(t.getUTCHours())}:${p2(t.getUTCMinutes())}:${p2(t.getUTCSeconds())} +0000`;
  const ip = `10.${(n >> 16) & 255}.${(n >> 8) & 255}.${n & 255}`;
  return `${ip} - - [${stamp}] "GET /i/${n} HTTP/1.1" ${STATUSES[n % 6]} ${200 + (n % 5000)} "-" "curl/8.1"`;
}

// The newest line's path, as its row shows it (the request of the parsed line).
const marker = (count: number) => `/i/${count - 1}`;
// How many of the first `count` lines have a 5xx status.
function fiveHundreds(count: number): number {
  let n = 0;
  for (let i = 0; i < count; i++) if (STATUSES[i % 6] >= 500) n++;
  return n;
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

async function waitStored(app: RunningApp, tabId: string, count: number, timeoutMs: number): Promise<number> {
  const end = Date.now() + timeoutMs;
  for (;;) {
    if ((await storedCount(app, tabId)) >= count) return epoch();
    if (Date.now() > end) return NaN;
    await new Promise((r) => setTimeout(r, 20));
  }
}

// Builds the burst's bytes once.
function burstBytes(count: number): Buffer {
  const parts: string[] = [];
  for (let i = 0; i < count; i++) parts.push(accessLine(i));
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
async function roadWithoutPage(road: Road, file: string, bytes: Buffer | null, count: number, timeoutMs: number): Promise<RoadResult> {
  const app = await startApp();
  const tabId = 'bench-road';
  let socket: Socket | null = null;
  try {
    await app.ipc('create_tab', { tabId, name: 'Road', maxLogs: count });
    await app.ipc('set_tab_pipeline', { tabId, pipeline: PIPELINE });
    const rss = rssSampler(app.pid);
    let t0 = NaN;
    let sentMs = NaN;
    if (road === 'open-file') {
      t0 = epoch();
      await app.ipc('add_tab_source', { tabId, sourceType: { type: 'file', path: file, load_existing: true } });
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
    const stored = await waitStored(app, tabId, count, timeoutMs);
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
      shown: `${(await storedCount(app, tabId)).toLocaleString('en-US')} stored`,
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
// tab bar for the tab named `tabName` and a row holding `text` inside the
// log list's box.
const WATCH = ([tabName, countText, text, button]: [string, string, string, string]) => {
  const w = globalThis as any;
  const r: any = (w.__road = { long: [] as number[], clickAt: NaN, doneAt: NaN, running: true, shown: '' });
  r.observer = new PerformanceObserver((l) => {
    for (const e of l.getEntries()) r.long.push(e.duration);
  });
  r.observer.observe({ type: 'longtask' });
  const now = () => performance.timeOrigin + performance.now();
  // The page's bridge calls: when each went out and was answered, in ms
  // after the click.
  r.calls = [] as string[];
  const ownFetch = w.fetch.bind(w);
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
      if (b.textContent?.trim() === button || b.getAttribute('aria-label') === button) r.clickAt = now();
    },
    true
  );
  const check = () => {
    const tab = [...document.querySelectorAll('[role="tab"]')].find((t) => t.textContent?.includes(tabName));
    const count = tab?.querySelector('[data-testid="tab-count"]')?.textContent?.trim() ?? '';
    r.shown = count;
    if (count !== countText) return false;
    const list = document.querySelector('[data-log-list]');
    if (!list) return false;
    const box = list.getBoundingClientRect();
    const newest = new RegExp(`${text}(?!\\d)`);
    for (const row of list.querySelectorAll('[data-testid="log-row"]')) {
      if (!newest.test(row.textContent ?? '')) continue;
      const b = row.getBoundingClientRect();
      if (b.bottom > box.top && b.top < box.bottom) return true;
    }
    return false;
  };
  const tick = () => {
    if (!r.running) return;
    if (Number.isNaN(r.doneAt) && check()) r.doneAt = now();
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

async function roadWithPage(road: Road, file: string, bytes: Buffer | null, count: number, o: RoadOptions): Promise<RoadResult> {
  const tabId = 'bench-road';
  const name = 'Road';
  const otherId = 'bench-other';
  const now = new Date().toISOString();
  const other = { id: otherId, name: 'Other', createdAt: now, sources: [], maxLogs: 1000, stats: { logCount: 0, memoryUsage: 0, lastActivity: now } };
  const port = road === 'burst' ? await freePort() : 0;
  const tabs: [string, unknown][] = [[otherId, other]];
  if (road === 'import') tabs.push([tabId, tabRecord(tabId, name, count, { type: 'file', enabled: true, file: { path: file, loadExisting: false } })]);
  if (road === 'burst') tabs.push([tabId, tabRecord(tabId, name, count, { type: 'tcp', enabled: true, tcp: { port, bind_address: '127.0.0.1' } })]);
  const app = await startApp({ settings: { brindlex_tabs_state: { tabs, activeTabId: road === 'open-file' ? otherId : tabId } } });
  const browser = await openBrowser();
  let socket: Socket | null = null;
  try {
    if (road === 'open-file') await app.ipc('save_pipeline_template', { request: { name: 'Bench Apache', steps: PIPELINE.steps } });
    const page = await browser.open(app.url);
    await page.setViewportSize({ width: 1400, height: 900 });
    await page.getByRole('tab', { name: 'Other' }).waitFor({ timeout: 30_000 });
    const cdp = await page.context().newCDPSession(page);
    const button = road === 'open-file' ? 'Create Tab' : road === 'import' ? 'Import current file content' : '';
    if (road !== 'open-file') {
      await waitUntil('the tab in the back end', async () => (await app.ipc<string[]>('list_tabs')).includes(tabId), 30_000);
      if (count > DIALOG_MAX_LOGS) await app.ipc('set_tab_log_limit', { tabId, limit: count });
    }
    if (road === 'burst') {
      await waitUntil('the TCP source', async () => {
        const all = await app.ipc<{ sources?: { port?: number }[] }[]>('get_all_tab_sources');
        return all.some((t) => (t.sources ?? []).some((s) => s.port === port));
      }, 30_000);
    }
    if (road === 'open-file') {
      await page.getByRole('button', { name: 'New tab' }).click();
      await page.getByRole('heading', { name: 'Create New Tab' }).waitFor();
      await page.getByPlaceholder('New Tab').fill(name);
      const max = page.getByLabel('Maximum Logs');
      if ((await max.count()) > 0) await max.fill(String(Math.min(count, DIALOG_MAX_LOGS)));
      if (count > DIALOG_MAX_LOGS) {
        // The tab is created with the larger limit, through the bridge.
        await page.evaluate((n) => {
          const tabs = (globalThis as any).__brindlexPage.tabs;
          const own = tabs.createTab.bind(tabs);
          tabs.createTab = (options: Record<string, unknown>) => own({ ...options, maxLogs: n });
        }, count);
      }
      await page.getByRole('button', { name: 'File', exact: true }).click();
      await page.getByLabel('File path').fill(file);
      const load = page.getByLabel('Load existing content');
      if (!(await load.isChecked())) await load.check();
      await page.getByRole('button', { name: 'Confirm changes' }).click();
      await page.getByTestId('source-row').first().waitFor();
      await page.getByLabel('Parse Pipeline').selectOption({ label: 'Bench Apache' });
    } else {
      await page.getByRole('tab', { name }).click();
      if (road === 'import') {
        await page.evaluate((id) => (globalThis as any).__brindlexPage.openTabSettings(id, 'sources'), tabId);
        await page.getByRole('button', { name: button }).waitFor();
      }
    }
    await cdp.send('HeapProfiler.collectGarbage');
    await page.evaluate(WATCH, [name, count.toLocaleString('en-US'), marker(count), button] as [string, string, string, string]);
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
      await page.getByRole('button', { name: button, exact: true }).click();
      t0 = await page.evaluate(() => (globalThis as any).__road.clickAt);
    }
    // The new tab becomes the active one once its sources are started.
    const activeTab = () => page.evaluate(() => (globalThis as any).__brindlexPage.tabs.activeTabId as string);
    if (road === 'open-file') await waitUntil('the new tab', async () => (await activeTab()) !== otherId, o.timeoutSeconds * 1000);
    const roadTabId = road === 'open-file' ? await activeTab() : tabId;
    const timeoutMs = o.timeoutSeconds * 1000;
    const stored = await waitStored(app, roadTabId, count, timeoutMs);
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
      console.log(`page profile: ${join(o.profile, `${road}-${count}.cpuprofile`)} (and its trace, .trace.json); its long tasks:\n${longTasks(profile, tasks)}`);
    }
    sampling = false;
    await heapSampler;
    const seen = (await page.evaluate(() => {
      const r = (globalThis as any).__road;
      r.running = false;
      r.observer.disconnect();
      return { long: r.long as number[], shown: r.shown as string, calls: r.calls as string[] };
    })) as { long: number[]; shown: string; calls: string[] };
    const built = pushesStored.pushes - pushesBefore.pushes;
    console.log(
      `page: window pushes built until stored ${built}, ${((pushesStored.buildMicros - pushesBefore.buildMicros) / 1000).toFixed(1)} ms in all` +
        ` (longest ever ${(pushesStored.maxBuildMicros / 1000).toFixed(1)} ms)`
    );
    if (road !== 'burst') console.log(`page: bridge calls until on screen (sent..answered, ms after the click): ${seen.calls.filter((c) => Number(c.split(' ')[1].split('..')[0]) < doneAt - t0).join('; ')}`);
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
      shown: `tab bar shows ${seen.shown || 'nothing'}`,
      sentMs
    };
  } finally {
    socket?.destroy();
    await browser.close();
    await app.stop();
    app.remove();
  }
}

export async function runRoads(o: RoadOptions): Promise<void> {
  const lnav = ensureLnav();
  const dir = mkdtempSync(join(tmpdir(), 'brindlex-bench-roads-'));
  console.log(`roads: ${o.roads.join(', ')} at ${o.lines.map((n) => n.toLocaleString('en-US')).join(', ')} lines, ${o.runs} run(s) each; load ${loadavg()}`);
  try {
    for (const count of o.lines) {
      const file = join(dir, `access-${count}.log`);
      const bytes = burstBytes(count);
      writeFileSync(file, bytes);
      const size = statSync(file).size;
      const expected = fiveHundreds(count);
      for (const road of o.roads) {
        for (let run = 1; run <= o.runs; run++) {
          console.log(`\n== ${road}, ${count.toLocaleString('en-US')} access lines (${mb(size)}), run ${run}; load before ${loadavg()}`);
          const l = lnav ? lnavCount(lnav, file, expected) : { ms: NaN, ok: false, text: '' };
          if (lnav) console.log(`lnav load and count of 5xx: ${sec(l.ms)}${l.ok ? '' : ` (count not ${expected}: ${l.text.slice(0, 200)})`}`);
          const alone = await roadWithoutPage(road, file, road === 'burst' ? bytes : null, count, o.timeoutSeconds * 1000);
          console.log(
            `no page: stored after ${sec(alone.storedMs)} (${ratio(alone.storedMs, l.ms)} lnav)` +
              (road === 'burst' ? ` from the last byte (sent in ${sec(alone.sentMs)})` : '') +
              `; RSS peak ${mb(alone.rssPeak)}; ${alone.shown}`
          );
          const paged = await roadWithPage(road, file, road === 'burst' ? bytes : null, count, o);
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
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

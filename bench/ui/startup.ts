// Page start in Chromium on the real program: from the navigation's start to
// the first frame that shows what the user came for.
//   cd frontend && npm run build && npm run bench:ui:startup -- [--runs N] [--lines N] [--binary PATH ...] [--frontend DIR ...]
//
// Four cases, each run on a program started for it (a new home and a new
// browser profile, so nothing is cached at first):
//   - dialog: a fresh profile, no tabs: the first frame with the new-tab
//     dialog open;
//   - restart: a stored tab whose file source loads its existing content
//     (--lines access lines, default 10,000): the first frame with that
//     tab's rows in view, the newest line among them;
//   - reload: the same page opened again into that running program, whose
//     tab already holds the lines;
//   - warm: no tabs, the program and the browser started a third time over
//     the same home and profile (as a user starts the desktop program again:
//     the same origin, the browser's disk caches kept): the new-tab dialog.
// "Frame": the check runs in each animation frame from the document's
// start; the time is that of the task after the first frame that passed it
// (the frame has been drawn by then). Printed per case: median and range
// over --runs (default 5), and the page's start-up requests: how many, the
// bytes of script and style, and when the last of them ended.
//
// Each --binary (repeatable; default the build's program) and each
// --frontend folder (served by the build's program) is run in turn, run by
// run, so that an old and a new page are measured side by side. A program
// serves the front end built into it unless BRINDLEX_FRONTEND_DIR or
// --frontend names a folder (a folder's page answer hashes its scripts on
// every load: compare folders with folders).

import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { BINARY, openBrowser, startApp, waitUntil } from '../../frontend/e2e/harness';

function option(name: string, fallback: number): number {
  const at = process.argv.indexOf(name);
  return at >= 0 ? Number(process.argv[at + 1]) : fallback;
}
const RUNS = option('--runs', 5);
const LINES = option('--lines', 10_000);
const given = (name: string) => process.argv.flatMap((a, i) => (a === name ? [process.argv[i + 1]] : []));
// The programs measured: each --binary with the front end built into it (or
// the folder BRINDLEX_FRONTEND_DIR names), then the program with each
// --frontend folder.
interface Variant {
  binary: string;
  folder: string;
  name: string;
}
const FOLDER = process.env.BRINDLEX_FRONTEND_DIR ?? '';
const variants: Variant[] = [
  ...given('--binary').map((b) => ({ binary: b, folder: FOLDER, name: FOLDER ? `${b} + ${FOLDER}` : b })),
  ...given('--frontend').map((f) => ({ binary: BINARY, folder: f, name: f }))
];
if (variants.length === 0) variants.push({ binary: BINARY, folder: FOLDER, name: FOLDER ? `${BINARY} + ${FOLDER}` : BINARY });

const AGENTS = ['Mozilla/5.0 (X11; Linux x86_64)', 'curl/8.5.0', 'Go-http-client/1.1'];
function accessLine(i: number): string {
  const ip = `10.0.${(i >> 8) & 255}.${i & 255}`;
  const status = [200, 200, 200, 304, 404, 500][i % 6];
  return `${ip} - - [15/Jan/2024:10:30:${String(i % 60).padStart(2, '0')} +0000] "GET /api/items/${i} HTTP/1.1" ${status} ${1000 + (i % 5000)} "https://example.com/page/${i % 17}" "${AGENTS[i % 3]}"`;
}

// Runs in the page before its own scripts: checks each frame for the new-tab
// dialog and for a row holding `newest` in the log list's view.
function watchFrames(newest: string) {
  const g = globalThis as unknown as { __shown: Record<string, number> };
  g.__shown = {};
  const visible = (el: Element | null) => {
    if (!el) return false;
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0;
  };
  const probes: Record<string, () => boolean> = {
    dialog: () => [...document.querySelectorAll('dialog[open]')].some((d) => visible(d) && d.textContent?.includes('Create New Tab')),
    rows: () => {
      const list = document.querySelector('[data-log-list]');
      if (!list) return false;
      const box = list.getBoundingClientRect();
      return [...list.querySelectorAll('[data-testid="log-row"]')].some((row) => {
        const b = row.getBoundingClientRect();
        return b.height > 0 && b.bottom > box.top && b.top < box.bottom && !!row.textContent?.includes(newest);
      });
    }
  };
  const step = () => {
    let left = false;
    for (const [name, probe] of Object.entries(probes)) {
      if (name in g.__shown) continue;
      if (probe()) {
        g.__shown[name] = -1;
        setTimeout(() => (g.__shown[name] = performance.now()), 0);
      } else left = true;
    }
    if (left) requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
}

interface Figures {
  ms: number;
  requests: number;
  scriptKb: number;
  styleKb: number;
  lastRequestMs: number;
}

// Opens the page at `url` in `page` and waits for `what` to be shown.
async function measure(page: Page, url: string, what: 'dialog' | 'rows', newest: string): Promise<Figures> {
  await page.addInitScript(watchFrames, newest);
  await page.goto(url);
  await waitUntil(
    `the ${what} shown`,
    async () => page.evaluate((w) => ((globalThis as unknown as { __shown?: Record<string, number> }).__shown?.[w] ?? -1) > 0, what),
    60_000
  );
  return page.evaluate((w) => {
    const g = globalThis as unknown as { __shown: Record<string, number> };
    const resources = performance.getEntriesByType('resource') as PerformanceResourceTiming[];
    const started = resources.filter((r) => r.startTime <= g.__shown[w]);
    const kb = (test: (r: PerformanceResourceTiming) => boolean) => started.filter(test).reduce((n, r) => n + r.decodedBodySize, 0) / 1024;
    return {
      ms: g.__shown[w],
      requests: started.length,
      scriptKb: kb((r) => r.name.endsWith('.js')),
      styleKb: kb((r) => r.name.endsWith('.css')),
      lastRequestMs: Math.max(0, ...started.map((r) => r.responseEnd))
    };
  }, what);
}

async function oneRun({ binary, folder }: Variant, logFile: string): Promise<Record<string, Figures>> {
  const out: Record<string, Figures> = {};
  const env = { BRINDLEX_FRONTEND_DIR: folder };
  {
    const app = await startApp({ binary, env });
    const browser = await openBrowser();
    try {
      const page = await browser.context.newPage();
      await page.setViewportSize({ width: 1400, height: 900 });
      out.dialog = await measure(page, app.url, 'dialog', '');
    } finally {
      await browser.close();
      await app.stop();
      app.remove();
    }
  }
  {
    const home = mkdtempSync(join(tmpdir(), 'brindlex-bench-home-'));
    const profile = mkdtempSync(join(tmpdir(), 'brindlex-bench-profile-'));
    try {
      for (let start = 1; start <= 3; start++) {
        const app = await startApp({ binary, env, home });
        const browser = await openBrowser(profile);
        try {
          const page = await browser.context.newPage();
          await page.setViewportSize({ width: 1400, height: 900 });
          const shown = await measure(page, app.url, 'dialog', '');
          if (start === 3) out.warm = shown;
        } finally {
          await browser.close();
          await app.stop();
        }
      }
    } finally {
      rmSync(home, { recursive: true, force: true });
      rmSync(profile, { recursive: true, force: true });
    }
  }
  const now = new Date().toISOString();
  const tab = {
    id: 'stored',
    name: 'Access',
    createdAt: now,
    sources: [{ type: 'file', enabled: true, file: { path: logFile, loadExisting: true } }],
    maxLogs: Math.max(10_000, LINES),
    stats: { logCount: 0, memoryUsage: 0, lastActivity: now }
  };
  const app = await startApp({ binary, env, settings: { brindlex_tabs_state: { tabs: [['stored', tab]], activeTabId: 'stored' } } });
  const browser = await openBrowser();
  try {
    const newest = `/api/items/${LINES - 1} `;
    const page = await browser.context.newPage();
    await page.setViewportSize({ width: 1400, height: 900 });
    out.restart = await measure(page, app.url, 'rows', newest);
    await page.close();
    const again = await browser.context.newPage();
    await again.setViewportSize({ width: 1400, height: 900 });
    out.reload = await measure(again, app.url, 'rows', newest);
  } finally {
    await browser.close();
    await app.stop();
    app.remove();
  }
  return out;
}

function median(xs: number[]): number {
  const s = [...xs].sort((a, b) => a - b);
  return s.length === 0 ? 0 : s[Math.floor((s.length - 1) / 2)];
}

const dir = mkdtempSync(join(tmpdir(), 'brindlex-bench-startup-'));
try {
  const logFile = join(dir, 'access.log');
  writeFileSync(logFile, Array.from({ length: LINES }, (_, i) => accessLine(i)).join('\n') + '\n');
  const load = () => loadavg().map((l) => l.toFixed(2)).join(' ');
  console.log(`page start, ${RUNS} runs per program, 1400×900; load before ${load()}`);
  const results = variants.map(() => [] as Record<string, Figures>[]);
  for (let r = 0; r < RUNS; r++) for (const [i, v] of variants.entries()) results[i].push(await oneRun(v, logFile));
  const cases: [string, string][] = [
    ['dialog', 'fresh profile → new-tab dialog shown'],
    ['restart', `stored tab, file of ${LINES.toLocaleString('en')} lines → its newest rows shown`],
    ['reload', 'the page again, tab holding the lines → rows shown'],
    ['warm', 'third start of program and browser, same home and profile → new-tab dialog shown']
  ];
  console.log('program | case | median ms | range ms | requests | script KB | style KB | last request ended ms');
  for (const [c, label] of cases) {
    for (const [i, v] of variants.entries()) {
      const f = results[i].map((r) => r[c]);
      const ms = f.map((x) => x.ms);
      console.log(
        `${v.name} | ${label} | ${median(ms).toFixed(0)} | ${Math.min(...ms).toFixed(0)}–${Math.max(...ms).toFixed(0)} | ${median(f.map((x) => x.requests))} | ${median(f.map((x) => x.scriptKb)).toFixed(0)} | ${median(f.map((x) => x.styleKb)).toFixed(0)} | ${median(f.map((x) => x.lastRequestMs)).toFixed(0)}`
      );
    }
  }
  console.log(`goal: each ≤ 400 ms; load after ${load()}`);
} finally {
  rmSync(dir, { recursive: true, force: true });
}

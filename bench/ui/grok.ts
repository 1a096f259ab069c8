// The grok aids and the tab pipeline editor in Chromium on the real program.
//   cd frontend && npm run build && npm run bench:ui:grok -- [--runs N] [--entries N] [--frontend DIR ...] [--completion-only]
//
// Completion: a library of 1,000 pack patterns; N texts (default 40) are put
// into a new grok processor's pattern, one input event each, and the time
// from the pop-up's pause ending (the input event + its debounce) to the
// task after the first frame drawn with the list is taken (p50, p95, max),
// beside the time to the frame after that one. Each --frontend folder gets a
// program and a configuration window of its own, and the texts go to each
// in turn; --completion-only stops after this part.
//
// Tab pipeline editor: a tab holding --entries entries (default 100,000)
// fed over TCP; its pipeline editor open beside the main window; 20
// keystrokes 50 ms apart into the multiline start pattern. Counted:
// `set_tab_pipeline` calls of the editor and `reparse_tab_logs` calls of
// the main window, and the most of each at once; the time from the last
// keystroke until the tab's record holds the last edit and its last
// re-parse has answered; the main window's frame times meanwhile (p95).

import { connect } from 'node:net';
import { loadavg } from 'node:os';
import type { Page, Request } from 'playwright-core';
import { freePort, openBrowser, startApp, waitUntil } from '../../frontend/e2e/harness';

function option(name: string, fallback: number): number {
  const at = process.argv.indexOf(name);
  return at >= 0 ? Number(process.argv[at + 1]) : fallback;
}
const RUNS = option('--runs', 40);
const ENTRIES = option('--entries', 100_000);
const DEBOUNCE_MS = 150;

function pct(xs: number[], p: number): number {
  const s = [...xs].sort((a, b) => a - b);
  return s.length === 0 ? 0 : s[Math.min(s.length - 1, Math.floor(p * s.length))];
}
const ms = (n: number) => `${n.toFixed(1)} ms`;

function feed(port: number, count: number): Promise<void> {
  return new Promise((resolve, reject) => {
    const c = connect(port, '127.0.0.1', async () => {
      const chunk = 5000;
      for (let i = 0; i < count; i += chunk) {
        let text = '';
        for (let j = i; j < Math.min(count, i + chunk); j++) text += `2024-01-15T10:30:00.000Z INFO request ${j} handled in ${j % 250} ms\n`;
        if (!c.write(text)) await new Promise((r) => c.once('drain', r));
      }
      c.end(() => resolve());
    });
    c.once('error', reject);
  });
}

// Calls of `command` a page makes, and the most at once.
function countCalls(page: Page, command: string) {
  const figures = { calls: 0, inFlight: 0, most: 0, lastAnswer: 0 };
  const mine = (r: Request) => r.url().includes(`/ipc/${command}`);
  page.on('request', (r) => {
    if (!mine(r)) return;
    figures.calls++;
    figures.inFlight++;
    figures.most = Math.max(figures.most, figures.inFlight);
  });
  const started = new Set<Request>();
  page.on('request', (r) => {
    if (mine(r)) started.add(r);
  });
  const done = (r: Request) => {
    if (!mine(r) || !started.delete(r)) return;
    figures.inFlight--;
    figures.lastAnswer = Date.now();
  };
  page.on('requestfinished', done);
  page.on('requestfailed', done);
  return figures;
}

// Each --frontend folder (repeatable) is served by a program of its own and
// the texts go to each in turn, so that an old and a new page are measured
// side by side; without one, the build's front end.
const FOLDERS = process.argv.flatMap((a, i) => (a === '--frontend' ? [process.argv[i + 1]] : []));

// In the page: the time of the first option's appearance, and the task after
// the first frame drawn with it. The check runs in every animation frame,
// and in the mutation's own callback: a list made inside a frame's callbacks
// is drawn by that frame (the pop-up makes it there), one made in a task by
// the next frame. `nextFrameAt` is the task after the frame that follows the
// mutation's frame (what this bench measured before: one frame late for a
// list made inside a frame).
function watchCompletion() {
  const g = globalThis as unknown as { __inputAt: number; __paintedAt: number; __nextFrameAt: number; __pending: boolean; __inFrame: boolean };
  g.__paintedAt = 0;
  g.__nextFrameAt = 0;
  g.__pending = false;
  g.__inFrame = false;
  const after = (then: () => void) => setTimeout(then, 0);
  const painted = () => {
    g.__paintedAt ||= performance.now();
  };
  const loop = () => {
    g.__inFrame = true;
    // A task posted inside a frame runs once that frame has been drawn.
    after(() => (g.__inFrame = false));
    if (g.__pending) {
      g.__pending = false;
      after(painted);
    }
    requestAnimationFrame(loop);
  };
  requestAnimationFrame(loop);
  document.addEventListener('input', () => (g.__inputAt = performance.now()), true);
  let shown = false;
  new MutationObserver(() => {
    const now = !!document.querySelector('[role="listbox"] [role="option"]');
    if (now && !shown && g.__paintedAt === 0) {
      if (g.__inFrame) after(painted);
      else g.__pending = true;
      requestAnimationFrame(() => after(() => (g.__nextFrameAt ||= performance.now())));
    }
    shown = now;
  }).observe(document.body, { subtree: true, childList: true });
}

interface Completion {
  name: string;
  stop: () => Promise<void>;
  one: (text: string) => Promise<{ painted: number; nextFrame: number }>;
}

async function completionPage(folder: string | null): Promise<Completion> {
  const app = await startApp(folder ? { env: { BRINDLEX_FRONTEND_DIR: folder } } : {});
  const browser = await openBrowser();
  const patterns = Array.from({ length: 1000 }, (_, i) => ({ name: `LIBPAT_${String(i).padStart(4, '0')}`, pattern: `x${i}` }));
  await app.ipc('save_grok_pattern_pack', { request: { name: 'Bench Pack', category: 'Custom', patterns } });
  const config = await browser.open(await app.openWindow('pipeline-config', '/pipeline-config'));
  await config.setViewportSize({ width: 1400, height: 900 });
  await config.getByRole('tab', { name: 'Processors' }).click();
  await config.getByTestId('list-processor').getByRole('button', { name: 'New', exact: true }).click();
  const area = config.getByLabel('Grok Pattern', { exact: true });
  await area.click();
  await config.evaluate(watchCompletion);
  return {
    name: folder ?? 'the build',
    stop: async () => {
      await browser.close();
      await app.stop();
      app.remove();
    },
    one: async (text) => {
      await area.fill('');
      await config.waitForFunction(() => !document.querySelector('[role="listbox"] [role="option"]'));
      // the frame after the close has been drawn
      await config.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
      await config.evaluate(() => {
        const g = globalThis as unknown as { __paintedAt: number; __nextFrameAt: number; __pending: boolean };
        g.__paintedAt = g.__nextFrameAt = 0;
        g.__pending = false;
      });
      await area.evaluate((el: HTMLTextAreaElement, t) => {
        el.value = t;
        el.setSelectionRange(t.length, t.length);
        el.dispatchEvent(new Event('input', { bubbles: true }));
      }, text);
      await config.waitForFunction(() => (globalThis as unknown as { __nextFrameAt: number }).__nextFrameAt > 0, undefined, { timeout: 10_000 });
      return config.evaluate((debounce) => {
        const g = globalThis as unknown as { __inputAt: number; __paintedAt: number; __nextFrameAt: number };
        return { painted: g.__paintedAt - g.__inputAt - debounce, nextFrame: g.__nextFrameAt - g.__inputAt - debounce };
      }, DEBOUNCE_MS);
    }
  };
}

const load = () => loadavg().map((l) => l.toFixed(2)).join(' ');

// ---- completion over 1,000 library patterns ---------------------------------
{
  console.log(`completion, 1,000 library patterns, ${RUNS} texts per page; load before ${load()}`);
  const pages: Completion[] = [];
  try {
    for (const f of FOLDERS.length > 0 ? FOLDERS : [null]) pages.push(await completionPage(f));
    const texts = ['%', '%{L', '%{LIB', '%{I', '%{LIBPAT_05', '%{T', '%{NUM', '%{LIBPAT_0999', '%{W', '%{IP'];
    const figures = pages.map(() => ({ painted: [] as number[], nextFrame: [] as number[] }));
    for (let i = 0; i < RUNS; i++) {
      for (const [k, p] of pages.entries()) {
        const t = await p.one(`first ${texts[i % texts.length]}`);
        figures[k].painted.push(t.painted);
        figures[k].nextFrame.push(t.nextFrame);
      }
    }
    for (const [k, p] of pages.entries()) {
      const { painted, nextFrame } = figures[k];
      console.log(
        `${p.name}: pause end to list painted p50 ${ms(pct(painted, 0.5))}, p95 ${ms(pct(painted, 0.95))}, max ${ms(Math.max(...painted))} (goal: p95 under 16 ms); ` +
          `to the frame after it p50 ${ms(pct(nextFrame, 0.5))}, p95 ${ms(pct(nextFrame, 0.95))}`
      );
    }
  } finally {
    for (const p of pages) await p.stop();
  }
  console.log(`load after ${load()}`);
}
if (process.argv.includes('--completion-only')) process.exit(0);

const app = await startApp();
const browser = await openBrowser();
try {
  // ---- the tab pipeline editor on a full tab ----------------------------------
  const port = await freePort();
  const main = await browser.open(app.url);
  await main.setViewportSize({ width: 1400, height: 900 });
  const tabId = await main.evaluate(
    async ([p, max]) => {
      const h = (globalThis as unknown as { __brindlexPage: { tabs: { createTab(o: object): Promise<{ id: string }> }; closeNewTab(): void } }).__brindlexPage;
      const t = await h.tabs.createTab({ name: 'Bench', maxLogs: max, sources: [{ type: 'tcp', enabled: true, tcp: { port: p, bind_address: '127.0.0.1' } }] });
      h.closeNewTab();
      return t.id;
    },
    [port, ENTRIES] as const
  );
  await app.ipc('add_tab_source', { tabId, sourceType: { type: 'tcp', port, bind_address: '127.0.0.1' } });
  await feed(port, ENTRIES);
  const total = async () => (await app.ipc<{ total: number }>('query_logs_window', { tabId, messageField: 'message', direction: 'latest', limit: 1 })).total;
  await waitUntil('the tab filled', async () => (await total()) >= ENTRIES, 300_000);

  const editorUrl = await app.openWindow('pipeline-editor', '/pipeline-editor');
  const token = new URLSearchParams(new URL(editorUrl).hash.slice(1)).get('token');
  // its own browser, so that the main window stays a visible page (a page
  // behind another one gets its frames and timers throttled)
  const second = await openBrowser();
  const editor = await second.context.newPage();
  await editor.setViewportSize({ width: 1400, height: 900 });
  await editor.goto(`${app.origin}/pipeline-editor?tabId=${tabId}#token=${token}`);
  await editor.getByRole('heading', { name: 'Pipeline Steps' }).waitFor();
  await editor.getByRole('checkbox', { name: 'Multiline Accumulator' }).check();
  await editor.getByLabel('Pattern Type').selectOption('regex');
  const start = editor.getByLabel('Start Pattern');
  await start.fill('');
  // let the set-up's own applies and re-parses finish
  await editor.waitForTimeout(3000);

  const applies = countCalls(editor, 'set_tab_pipeline');
  const reparses = countCalls(main, 'reparse_tab_logs');
  await main.evaluate(() => {
    const g = globalThis as unknown as { __frames: number[]; __framing: boolean };
    g.__frames = [];
    g.__framing = true;
    let last = performance.now();
    const step = (now: number) => {
      g.__frames.push(now - last);
      last = now;
      if (g.__framing) requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  });
  const typed = '^2024-01-15T10:30:0Z';
  await start.pressSequentially(typed, { delay: 50 });
  const lastKey = Date.now();
  const stored = () => {
    const state = app.settingsOnDisk()['brindlex_tabs_state'] as { tabs?: [string, { pipeline?: { multilineRule?: { startPattern?: string } } }][] } | undefined;
    return (state?.tabs ?? []).find(([id]) => id === tabId)?.[1]?.pipeline?.multilineRule?.startPattern;
  };
  await waitUntil('the last edit kept and parsed', async () => {
    const held = await main.evaluate((id) => {
      const h = (globalThis as unknown as { __brindlexPage: { tabs: { getTab(id: string): { pipeline?: { multilineRule?: { startPattern?: string } } } | undefined } } }).__brindlexPage;
      return h.tabs.getTab(id)?.pipeline?.multilineRule?.startPattern;
    }, tabId);
    return held === typed && reparses.inFlight === 0 && applies.inFlight === 0;
  }, 300_000);
  const settled = Math.max(Date.now(), reparses.lastAnswer) - lastKey;
  const frames = await main.evaluate(() => {
    const g = globalThis as unknown as { __frames: number[]; __framing: boolean };
    g.__framing = false;
    return g.__frames;
  });
  await waitUntil('the record on disk', () => stored() === typed, 10_000).catch(() => undefined);
  await second.close();
  console.log(
    `tab pipeline editor, ${ENTRIES.toLocaleString('en')} entries, ${typed.length} keystrokes 50 ms apart: ` +
      `set_tab_pipeline ${applies.calls} (most at once ${applies.most}), reparse_tab_logs ${reparses.calls} (most at once ${reparses.most}); ` +
      `last keystroke to the tab parsed with the last edit ${settled} ms; main window frames p95 ${ms(pct(frames, 0.95))}, max ${ms(Math.max(...frames))}; ` +
      `record on disk ${stored() === typed ? 'has' : 'lacks'} the last edit`
  );
} finally {
  await browser.close();
  await app.stop();
  app.remove();
}

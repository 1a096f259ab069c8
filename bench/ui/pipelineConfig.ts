// The pipeline configuration window's tests in Chromium on the real
// program. Prints one row per scenario, and the typing figures.
//   cd frontend && npm run build && npm run bench:ui:pipeline -- [--runs N]
//
// Scenarios (each the median of N runs, default 3):
//   - a grok processor `%{COMBINEDAPACHELOG}` over 500 and 5,000 access lines;
//   - 500 indented stack lines on `^\s+at %{GREEDYDATA:frame}`;
//   - the built-in "Docker" pipeline over 10,000 CRI lines.
// Per run: the bridge calls the run made, the time from the debounce timer
// firing to the results painted (the footer counts them all, then a frame
// and the task after it), long tasks meanwhile, and the result cards in the
// page. Beside the batched pattern tests, the same lines tried one call per
// line, one after the other, from the page (what a test costs without the
// batching), and the ratio.
// Typing: 30 keystrokes at the end of a 5,000-line test input: the page's
// own work per keystroke (from the input event to the end of its handlers and
// the updates they queued) and the time to the frame that shows it, beside a
// bare text area with the same text (Chromium's own editing of the text).

import { openBrowser, startApp, waitUntil } from '../../frontend/e2e/harness';

function option(name: string, fallback: number): number {
  const at = process.argv.indexOf(name);
  return at >= 0 ? Number(process.argv[at + 1]) : fallback;
}
const RUNS = option('--runs', 3);

const AGENTS = ['Mozilla/5.0 (X11; Linux x86_64)', 'curl/8.5.0', 'Go-http-client/1.1'];
function accessLine(i: number): string {
  const ip = `10.0.${(i >> 8) & 255}.${i & 255}`;
  const status = [200, 200, 200, 304, 404, 500][i % 6];
  return `${ip} - - [15/Jan/2024:10:30:${String(i % 60).padStart(2, '0')} +0000] "GET /api/items/${i} HTTP/1.1" ${status} ${1000 + (i % 5000)} "https://example.com/page/${i % 17}" "${AGENTS[i % 3]}"`;
}
function stackLine(i: number): string {
  return `    at com.example.service.Handler${i % 40}.process(Handler${i % 40}.java:${100 + (i % 900)})`;
}
function criLine(i: number): string {
  const body = JSON.stringify({ level: ['info', 'warn', 'error'][i % 3], msg: `request ${i} handled`, took_ms: i % 250 });
  return `2024-01-15T10:30:${String(i % 60).padStart(2, '0')}.${String(i % 1000).padStart(3, '0')}456789Z stdout F ${body}`;
}

interface RunFigures {
  calls: number;
  paintMs: number;
  longTasks: number;
  longestTaskMs: number;
  cards: number;
}

function median(xs: number[]): number {
  const s = [...xs].sort((a, b) => a - b);
  return s.length === 0 ? 0 : s[Math.floor((s.length - 1) / 2)];
}

function pct(xs: number[], p: number): number {
  const s = [...xs].sort((a, b) => a - b);
  return s.length === 0 ? 0 : s[Math.min(s.length - 1, Math.floor(p * s.length))];
}

const app = await startApp();
const browser = await openBrowser();
try {
  const apache = await app.ipc<{ id: string }>('save_processor', { request: { name: 'Bench Apache', type: 'grok', pattern: '%{COMBINEDAPACHELOG}' } });
  const frames = await app.ipc<{ id: string }>('save_processor', {
    request: { name: 'Bench Frames', type: 'grok', pattern: '^\\s+at %{GREEDYDATA:frame}' }
  });
  const pipelines = await app.ipc<{ id: string; name: string }[]>('list_pipelines');
  const docker = pipelines.find((p) => p.name === 'Docker');
  if (!docker) throw new Error('no built-in Docker pipeline');

  const url = await app.openWindow('pipeline-config', '/pipeline-config');
  const page = await browser.open(url);
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.waitForFunction(() => (globalThis as { __pipelineConfig?: { phase: string } }).__pipelineConfig?.phase === 'ready');
  let calls = 0;
  page.on('request', (r) => {
    if (r.url().includes('/ipc/') && !r.url().includes('plugin%3Alog')) calls++;
  });

  // In the page: long tasks, and a hook on the runner's timer.
  await page.evaluate(() => {
    const g = globalThis as unknown as Record<string, unknown>;
    const tasks: number[] = [];
    g.__longTasks = tasks;
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) tasks.push(e.duration);
    }).observe({ type: 'longtask', buffered: false });
    const win = g.__pipelineConfig as { runner: { fire: () => Promise<void> } };
    const fire = win.runner.fire.bind(win.runner);
    win.runner.fire = () => {
      g.__firedAt = performance.now();
      return fire();
    };
  });

  async function select(kind: 'processor' | 'pipeline', id: string) {
    await page.evaluate(
      async ([k, i]) => {
        const win = (globalThis as unknown as { __pipelineConfig: Record<string, (...a: unknown[]) => unknown> & { processors: { get(id: string): unknown }; pipelines: { get(id: string): unknown } } }).__pipelineConfig;
        if (k === 'processor') win.selectProcessor(win.processors.get(i as string));
        else await win.selectPipeline(win.pipelines.get(i as string));
      },
      [kind, id] as const
    );
  }

  // One run: the input set (as one paste), then the figures once the footer
  // counts every line and the frame after it is painted.
  async function run(text: string, entries: number): Promise<RunFigures> {
    await page.evaluate(() => {
      const g = globalThis as unknown as { __pipelineConfig: { setTestInput(t: string): void }; __longTasks: number[]; __firedAt: number };
      g.__pipelineConfig.setTestInput('');
      g.__longTasks.length = 0;
      g.__firedAt = 0;
    });
    await page.waitForFunction(() => document.querySelector('[data-testid="results-footer"]') === null);
    calls = 0;
    await page.evaluate((t) => {
      const g = globalThis as unknown as { __pipelineConfig: { setTestInput(t: string): void }; __longTasks: number[] };
      g.__longTasks.length = 0;
      g.__pipelineConfig.setTestInput(t);
    }, text);
    const paint = await page.evaluate(
      (n) =>
        new Promise<number>((resolve) => {
          const want = `${n} entries`;
          const done = () => requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0));
          const check = () => document.querySelector('[data-testid="results-footer"]')?.textContent?.includes(want);
          if (check()) return done();
          const mo = new MutationObserver(() => {
            if (check()) {
              mo.disconnect();
              done();
            }
          });
          mo.observe(document.body, { subtree: true, childList: true, characterData: true });
        }),
      entries
    );
    const figures = await page.evaluate((painted) => {
      const g = globalThis as unknown as { __longTasks: number[]; __firedAt: number };
      return {
        paintMs: painted - g.__firedAt,
        longTasks: g.__longTasks.length,
        longestTaskMs: Math.max(0, ...g.__longTasks),
        cards: document.querySelectorAll('[data-testid="result-card"]').length
      };
    }, paint);
    return { calls, ...figures };
  }

  // The batched call alone, from the page: what of a run is the back end's.
  async function batchedCall(lines: string[], pattern: string): Promise<number> {
    return page.evaluate(
      async ([ls, p]) => {
        const token = sessionStorage.getItem('brindlex_token');
        const t0 = performance.now();
        await fetch('/ipc/test_processor_config', {
          method: 'POST',
          headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
          body: JSON.stringify({ processorType: 'grok', pattern: p, testInput: (ls as string[]).join('\n') })
        }).then((r) => r.text());
        return performance.now() - t0;
      },
      [lines, pattern] as const
    );
  }

  // The same lines one pattern call each, one after the other, from the page.
  async function perLine(lines: string[], pattern: string): Promise<number> {
    return page.evaluate(
      async ([ls, p]) => {
        const token = sessionStorage.getItem('brindlex_token');
        const t0 = performance.now();
        for (const input of ls as string[]) {
          await fetch('/ipc/test_processor_pattern', {
            method: 'POST',
            headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
            body: JSON.stringify({ processorType: 'grok', pattern: p, input })
          }).then((r) => r.text());
        }
        return performance.now() - t0;
      },
      [lines, pattern] as const
    );
  }

  const scenarios: { name: string; kind: 'processor' | 'pipeline'; id: string; lines: string[]; pattern?: string }[] = [
    { name: 'grok COMBINEDAPACHELOG, 500 lines', kind: 'processor', id: apache.id, lines: Array.from({ length: 500 }, (_, i) => accessLine(i)), pattern: '%{COMBINEDAPACHELOG}' },
    { name: 'grok COMBINEDAPACHELOG, 5,000 lines', kind: 'processor', id: apache.id, lines: Array.from({ length: 5000 }, (_, i) => accessLine(i)), pattern: '%{COMBINEDAPACHELOG}' },
    { name: 'indented ^\\s+at, 500 lines', kind: 'processor', id: frames.id, lines: Array.from({ length: 500 }, (_, i) => stackLine(i)), pattern: '^\\s+at %{GREEDYDATA:frame}' },
    { name: 'Docker pipeline, 10,000 CRI lines', kind: 'pipeline', id: docker.id, lines: Array.from({ length: 10000 }, (_, i) => criLine(i)) }
  ];

  console.log(`pipeline configuration window, median of ${RUNS} runs (Chromium ${browser.context.browser()?.version() ?? ''})`);
  console.log('scenario | calls | debounce→painted ms | the call alone ms | long tasks (longest ms) | cards in page | one call per line ms | ratio');
  for (const s of scenarios) {
    await select(s.kind, s.id);
    const runs: RunFigures[] = [];
    for (let r = 0; r < RUNS; r++) runs.push(await run(s.lines.join('\n'), s.lines.length));
    const paint = median(runs.map((r) => r.paintMs));
    let reference = '-';
    let ratio = '-';
    let alone = '-';
    if (s.pattern && !s.pattern.startsWith('^\\s')) {
      const times: number[] = [];
      for (let r = 0; r < RUNS; r++) times.push(await batchedCall(s.lines, s.pattern));
      alone = median(times).toFixed(0);
    }
    if (s.pattern && s.lines.length <= 500) {
      const ms = await perLine(s.lines, s.pattern);
      reference = ms.toFixed(0);
      ratio = `${(ms / paint).toFixed(1)}x`;
    }
    console.log(
      `${s.name} | ${median(runs.map((r) => r.calls))} | ${paint.toFixed(0)} | ${alone} | ${median(runs.map((r) => r.longTasks))} (${median(runs.map((r) => r.longestTaskMs)).toFixed(0)}) | ${median(runs.map((r) => r.cards))} | ${reference} | ${ratio}`
    );
  }

  // Typing at the end of a 5,000-line input.
  await select('processor', apache.id);
  await page.evaluate((t) => (globalThis as unknown as { __pipelineConfig: { setTestInput(t: string): void } }).__pipelineConfig.setTestInput(t), Array.from({ length: 5000 }, (_, i) => accessLine(i)).join('\n'));
  await waitUntil('the first results', async () => (await page.locator('[data-testid="results-footer"]').count()) > 0, 60_000);
  // Beside it, a bare text area of the same look holding the same text: what
  // Chromium's own text editing costs at this size.
  await page.evaluate((t) => {
    const bare = document.createElement('textarea');
    bare.id = 'bare-input';
    bare.className = 'textarea textarea-bordered font-mono text-xs leading-relaxed';
    bare.rows = 4;
    bare.spellcheck = false;
    bare.style.cssText = 'position:fixed;left:360px;bottom:8px;width:640px;z-index:99';
    document.body.appendChild(bare);
    bare.value = t;
    const g = globalThis as unknown as { __keys: Record<string, number>[] };
    g.__keys = [];
    let key: Record<string, number> | null = null;
    window.addEventListener(
      'keydown',
      () => {
        const k: Record<string, number> = { t0: performance.now() };
        key = k;
        requestAnimationFrame(() => setTimeout(() => ((k.frame = performance.now() - k.t0), g.__keys.push(k)), 0));
      },
      true
    );
    // The page's own work for a keystroke: from the input event to the end of
    // its handlers and the updates they queued (microtasks).
    window.addEventListener('input', () => key && (key.tin = performance.now()), true);
    window.addEventListener('input', () => {
      const k = key;
      if (k) queueMicrotask(() => queueMicrotask(() => queueMicrotask(() => (k.script = performance.now() - k.tin))));
    });
  }, Array.from({ length: 5000 }, (_, i) => accessLine(i)).join('\n'));
  const typing: Record<string, { script: number[]; frame: number[] }> = {};
  for (const [name, selector] of [
    ['the window', 'textarea[aria-label="Test Input"]'],
    ['a bare text area', '#bare-input']
  ]) {
    await page.focus(selector);
    await page.evaluate((sel) => {
      const el = document.querySelector(sel) as HTMLTextAreaElement;
      el.setSelectionRange(el.value.length, el.value.length);
      (globalThis as unknown as { __keys: unknown[] }).__keys = [];
    }, selector);
    for (let i = 0; i < 30; i++) {
      await page.keyboard.type(String.fromCharCode(97 + (i % 26)));
      await page.waitForTimeout(40);
    }
    await page.waitForTimeout(300);
    const keys = await page.evaluate(() => (globalThis as unknown as { __keys: Record<string, number>[] }).__keys);
    typing[name] = { script: keys.map((k) => k.script ?? 0), frame: keys.map((k) => k.frame ?? 0) };
  }
  const ours = typing['the window'];
  const bare = typing['a bare text area'];
  console.log(
    `typing at the end of 5,000 lines: the page's own work per key p50 ${pct(ours.script, 0.5).toFixed(2)} ms, p95 ${pct(ours.script, 0.95).toFixed(2)} ms; ` +
      `key to its frame p50 ${pct(ours.frame, 0.5).toFixed(0)} ms against ${pct(bare.frame, 0.5).toFixed(0)} ms in a bare text area (${(pct(ours.frame, 0.5) / Math.max(1, pct(bare.frame, 0.5))).toFixed(2)}x)`
  );
  await page.close();
} finally {
  await browser.close();
  await app.stop();
  app.remove();
}

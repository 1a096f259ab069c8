// The browser harness: the real program, headless, in a temporary home, and
// Debian's Chromium driven through playwright-core (no browser download).
//
//   const app = await startApp({ settings: { uiState: { fontSize: 14 } } });
//   const browser = await openBrowser();
//   const page = await browser.open(app.url);          // main window
//   const child = await browser.open(await app.openWindow('pipeline-config', '/pipeline-config'));
//   await app.ipc('close_tab', { tabId: 'nope' });      // rejects with the text
//   await browser.close(); await app.stop();

import { spawn, type ChildProcess } from 'node:child_process';
import { connect, createServer as createNetServer } from 'node:net';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type BrowserContext, type Locator, type Page } from 'playwright-core';
import type { MainPage } from '../src/lib/window/mainPage.svelte';

// The main window's page puts itself on the window for tests to drive.
declare global {
  interface Window {
    __brindlexPage: MainPage;
  }
}

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, '..', '..');

export const BINARY = process.env.BRINDLEX_BINARY ?? join(repo, 'build', 'brindlex');
export const FRONTEND_DIR = process.env.BRINDLEX_FRONTEND_DIR ?? join(repo, 'frontend', 'build');
export const CHROMIUM = process.env.BRINDLEX_CHROMIUM ?? '/usr/bin/chromium';
export const HARNESS_SCRIPT = join(repo, 'frontend', '.svelte-kit', 'e2e-harness', 'harness.js');
const APP_ID = 'co.corvath.brindlex';

export interface StartOptions {
  home?: string; // reuse a home (a restart); default a new temporary one
  settings?: Record<string, unknown>; // seeds settings.json before the start
  env?: Record<string, string>;
  args?: string[];
  binary?: string; // another program file (a copy, for the updater); default BINARY
  // File permissions hold for the program even when the tests run as root:
  // it runs without the capabilities that override them (setpriv).
  permissionsHold?: boolean;
}

export interface RunningApp {
  home: string;
  url: string;
  origin: string;
  token: string;
  port: number;
  pid: number;
  dataDir: string;
  settingsFile: string;
  output: () => string;
  ipc: <T = unknown>(command: string, args?: unknown) => Promise<T>;
  // Opens a window through the program and returns the URL it announced.
  openWindow: (label: string, route: string) => Promise<string>;
  // The settings file as it is on disk now ({} when there is none).
  settingsOnDisk: () => Record<string, unknown>;
  stop: () => Promise<void>;
  // Waits for the program to end by itself; its exit code.
  waitExit: (timeoutMs?: number) => Promise<number | null>;
  // Removes the home (after stop).
  remove: () => void;
}

async function waitFor<T>(what: string, probe: () => T | undefined, timeoutMs = 30_000): Promise<T> {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = probe();
    if (v !== undefined) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

export async function startApp(options: StartOptions = {}): Promise<RunningApp> {
  const home = options.home ?? mkdtempSync(join(tmpdir(), 'brindlex-e2e-'));
  const dataHome = join(home, '.local', 'share');
  const dataDir = join(dataHome, APP_ID);
  const settingsFile = join(dataDir, 'settings.json');
  if (options.settings) {
    mkdirSync(dataDir, { recursive: true });
    writeFileSync(settingsFile, JSON.stringify(options.settings, null, 2));
  }
  const env: Record<string, string> = { ...(process.env as Record<string, string>) };
  delete env.BRINDLEX_BRIDGE_PORT;
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  Object.assign(env, {
    HOME: home,
    XDG_DATA_HOME: dataHome,
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_STATE_HOME: join(home, '.local', 'state'),
    BRINDLEX_HEADLESS: '1',
    BRINDLEX_FRONTEND_DIR: FRONTEND_DIR,
    ...options.env
  });
  if (!existsSync(join(FRONTEND_DIR, 'index.html')))
    throw new Error(`no front end at ${FRONTEND_DIR}: run npm run build first`);
  const program = options.binary ?? BINARY;
  const args = options.args ?? [];
  // (setpriv runs the program in its own place, under the same process id)
  const [command, argv] =
    options.permissionsHold && process.getuid?.() === 0
      ? ['setpriv', ['--bounding-set', '-dac_override,-dac_read_search', '--', program, ...args]]
      : [program, args];
  const child: ChildProcess = spawn(command, argv, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  child.stdout!.on('data', (d) => (out += d.toString()));
  child.stderr!.on('data', (d) => (out += d.toString()));
  let exited = false;
  let exitCode: number | null = null;
  const exit = new Promise<void>((r) => child.on('exit', (code) => ((exited = true), (exitCode = code), r())));

  const url = await waitFor('the ready line', () => {
    if (exited) throw new Error(`the program ended before it was ready:\n${out}`);
    return /Brindlex ready: (\S+)/.exec(out)?.[1];
  });
  const u = new URL(url);
  const token = new URLSearchParams(u.hash.slice(1)).get('token') ?? '';
  const origin = u.origin;

  const ipc = async <T>(command: string, args: unknown = {}): Promise<T> => {
    const res = await fetch(`${origin}/ipc/${encodeURIComponent(command)}`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      body: JSON.stringify(args)
    });
    const text = await res.text();
    if (res.ok) return (text ? JSON.parse(text) : null) as T;
    throw new Error(res.status === 400 ? JSON.parse(text).error : `${command}: HTTP ${res.status}`);
  };

  return {
    home,
    url,
    origin,
    token,
    port: Number(u.port),
    pid: child.pid!,
    dataDir,
    settingsFile,
    output: () => out,
    ipc,
    async openWindow(label, route) {
      const seen = out.length;
      await ipc('open_child_window', { label, url: route, title: label, width: 1400, height: 900 });
      const line = new RegExp(`Brindlex window ${label}: (\\S+)`);
      return waitFor(`window ${label}`, () => line.exec(out.slice(seen))?.[1] ?? line.exec(out)?.[1]);
    },
    settingsOnDisk() {
      try {
        return JSON.parse(readFileSync(settingsFile, 'utf8'));
      } catch {
        return {};
      }
    },
    async waitExit(timeoutMs = 30_000) {
      await waitFor('the program to end', () => (exited ? true : undefined), timeoutMs);
      return exitCode;
    },
    async stop() {
      if (exited) return;
      process.kill(child.pid!, 'SIGTERM');
      const killer = setTimeout(() => {
        if (!exited) process.kill(child.pid!, 'SIGKILL');
      }, 10_000);
      await exit;
      clearTimeout(killer);
    },
    remove() {
      rmSync(home, { recursive: true, force: true });
    }
  };
}

export interface Browser {
  context: BrowserContext;
  profile: string;
  // Opens a page at `url` and waits until the window is up (<html data-ready>).
  open: (url: string, options?: { colorScheme?: 'light' | 'dark' }) => Promise<Page>;
  close: () => Promise<void>;
}

// A browser with its own profile (pass one to keep local storage across runs).
// With `scrollBars`, pages draw their scroll bars as a desktop browser does
// (headless Chromium hides them by default).
export async function openBrowser(profile?: string, options: { scrollBars?: boolean } = {}): Promise<Browser> {
  const dir = profile ?? mkdtempSync(join(tmpdir(), 'brindlex-chromium-'));
  const context = await chromium.launchPersistentContext(dir, {
    executablePath: CHROMIUM,
    headless: true,
    ignoreDefaultArgs: options.scrollBars ? ['--hide-scrollbars'] : undefined,
    locale: 'en-US',
    timezoneId: 'UTC',
    viewport: { width: 1024, height: 768 },
    bypassCSP: false,
    args: [
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      ...(process.getuid?.() === 0 ? ['--no-sandbox'] : [])
    ]
  });
  return {
    context,
    profile: dir,
    async open(url, options = {}) {
      const page = await context.newPage();
      page.on('pageerror', (e) => console.error('page error:', e.message));
      await page.emulateMedia({ colorScheme: options.colorScheme ?? 'light' });
      await page.goto(url);
      await page.waitForSelector('html[data-ready]', { timeout: 30_000 });
      return page;
    },
    async close() {
      await context.close();
      if (!profile) rmSync(dir, { recursive: true, force: true });
    }
  };
}

// Builds the script that addHarness loads (the front end's modules).
export async function buildHarness(): Promise<void> {
  const { build } = await import('vite');
  await build({ configFile: join(here, 'fixture', 'vite.harness.config.ts') });
}

// Adds the front end's modules to a page as `window.harness` (the page's
// policy does not apply to what the test evaluates).
export async function addHarness(page: Page): Promise<void> {
  await page.evaluate(readFileSync(HARNESS_SCRIPT, 'utf8'));
  await page.waitForFunction(() => 'harness' in window);
}

export async function waitUntil(what: string, probe: () => Promise<boolean> | boolean, timeoutMs = 20_000) {
  const end = Date.now() + timeoutMs;
  while (!(await probe())) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

// A stand-in for the system's opener (BRINDLEX_OPENER): it records each
// address it is given, one a line, in `dir`.
export function recordingOpener(dir: string): { program: string; opened: () => string[] } {
  const program = join(dir, 'opener');
  const log = join(dir, 'opened.txt');
  writeFileSync(program, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`, { mode: 0o755 });
  return {
    program,
    opened: () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter((l) => l !== '') : [])
  };
}

// A free loopback port (for a listener the test or the program opens).
export function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const s = createNetServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const port = (s.address() as { port: number }).port;
      s.close(() => resolve(port));
    });
  });
}

// Sends lines over one TCP connection to a loopback port.
export function feedTcp(port: number, lines: string[]): Promise<void> {
  return new Promise((resolve, reject) => {
    const c = connect(port, '127.0.0.1', () => c.end(lines.map((l) => l + '\n').join(''), () => resolve()));
    c.once('error', reject);
  });
}

// With BRINDLEX_SHOTS set (a folder), pictures of the page as it is: light
// ("corporate") and dark, at each of `sizes` (1400 × 900 and 800 × 600
// unless told), named "<name>-<theme>-<width>.png". Without it, nothing.
export async function screens(
  page: Page,
  name: string,
  sizes: readonly (readonly [number, number])[] = [
    [1400, 900],
    [800, 600]
  ]
): Promise<void> {
  const dir = process.env.BRINDLEX_SHOTS;
  if (!dir) return;
  for (const [w, h] of sizes) {
    await page.setViewportSize({ width: w, height: h });
    for (const scheme of ['light', 'dark'] as const) {
      await page.emulateMedia({ colorScheme: scheme });
      // (colours fade over; the picture waits for them)
      await page.waitForTimeout(350);
      await page.screenshot({ path: `${dir}/${name}-${scheme === 'light' ? 'corporate' : 'dark'}-${w}.png` });
    }
  }
  await page.emulateMedia({ colorScheme: 'light' });
  await page.setViewportSize({ width: 1400, height: 900 });
}

// Pictures of the page at its present size in the light and the dark
// scheme, as `{name}-light.png` and `{name}-dark.png` in $BRINDLEX_SHOTS
// (none without it).
export async function schemeShots(page: Page, name: string): Promise<void> {
  const dir = process.env.BRINDLEX_SHOTS;
  if (!dir) return;
  for (const scheme of ['light', 'dark'] as const) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.waitForTimeout(400);
    await page.screenshot({ path: `${dir}/${name}-${scheme}.png` });
  }
  await page.emulateMedia({ colorScheme: 'light' });
}

// The page's own long tasks (over 50 ms) from now on: `watchLongTasks`
// starts counting, `longTasksOver` gives the durations (ms) above a bound.
export async function watchLongTasks(page: Page): Promise<void> {
  await page.evaluate(() => {
    const w = window as unknown as { __longTasks: number[] };
    w.__longTasks = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) w.__longTasks.push(Math.round(e.duration));
    }).observe({ type: 'longtask' });
  });
}

export async function longTasksOver(page: Page, ms: number): Promise<number[]> {
  return page.evaluate((bound) => (window as unknown as { __longTasks: number[] }).__longTasks.filter((d) => d > bound), ms);
}

// The program and a browser that the tests of one block share.
export interface AppAndBrowser {
  app: RunningApp;
  browser: Browser;
}

// Starts the program (with `options`) and a browser; when the browser does
// not start, the program is ended again before the error goes on.
export async function startAppAndBrowser(options: StartOptions = {}, browserOptions: { scrollBars?: boolean } = {}): Promise<AppAndBrowser> {
  const app = await startApp(options);
  try {
    return { app, browser: await openBrowser(undefined, browserOptions) };
  } catch (error) {
    await stopAppAndBrowser({ app });
    throw error;
  }
}

// Ends what a block started: the browser, then the program, whose home is
// removed. Either may be missing (a start that failed part way).
export async function stopAppAndBrowser({ app, browser }: Partial<AppAndBrowser>): Promise<void> {
  await browser?.close();
  await app?.stop();
  app?.remove();
}

// A test file's program, browser and main page, with tabs made through the
// page and lines loaded into them through file imports (the same road as
// received lines).
export interface MainWindow {
  app: RunningApp;
  browser: Browser;
  page: Page;
  // A temporary folder for the test's files (removed by close).
  dir: string;
  // A new tab that keeps at most `maxLogs` entries; the new-tab dialog closed.
  newTab: (name: string, maxLogs: number) => Promise<string>;
  // Lines into a tab, one a line of a new file, imported.
  importLines: (tabId: string, lines: readonly string[]) => Promise<void>;
  // How many entries the page holds for a tab (0 for one it does not know).
  shownCount: (tabId: string) => Promise<number>;
  // Gives a tab a one-step pipeline of the processor `processorId`, in the
  // page and in the back end, and opens the sidebar.
  parseWith: (tabId: string, pipeline: { id: string; name: string; processorId: string }) => Promise<void>;
  // Imports `lines` and waits until the page holds that many entries.
  fill: (tabId: string, lines: readonly string[], what: string) => Promise<void>;
  close: () => Promise<void>;
}

interface TabsProbe {
  tabs: {
    createTab(o: { name: string; maxLogs: number }): Promise<{ id: string }>;
    updateTab(id: string, changes: Record<string, unknown>): void;
  };
  sidebar: { setExpanded(open: boolean): void };
  manager: { getState(id: string): { logs: unknown[] } | null };
  closeNewTab(): void;
}

// Starts the program and the browser, opens the main window (at `viewport`
// when given) and waits for its first-start new-tab dialog.
export async function openMainWindow(options: { viewport?: { width: number; height: number }; scrollBars?: boolean } = {}): Promise<MainWindow> {
  const dir = mkdtempSync(join(tmpdir(), 'brindlex-lines-'));
  let files = 0;
  let both: AppAndBrowser | undefined;
  let page: Page;
  try {
    both = await startAppAndBrowser({}, { scrollBars: options.scrollBars });
    page = await both.browser.open(both.app.url);
    if (options.viewport) await page.setViewportSize(options.viewport);
    await page.getByRole('heading', { name: 'Create New Tab' }).waitFor({ timeout: 20_000 });
  } catch (error) {
    await stopAppAndBrowser({ ...both });
    rmSync(dir, { recursive: true, force: true });
    throw error;
  }
  const { app: started, browser: opened } = both;

  const shownCount = (tabId: string) =>
    page.evaluate((id) => (window as unknown as { __brindlexPage: TabsProbe }).__brindlexPage.manager.getState(id)?.logs.length ?? 0, tabId);
  const importLines = async (tabId: string, lines: readonly string[]) => {
    const path = join(dir, `lines-${files++}.log`);
    writeFileSync(path, lines.map((l) => l + '\n').join(''));
    await started.ipc('import_file_content', { tabId, path });
  };
  return {
    app: started,
    browser: opened,
    page,
    dir,
    newTab: (name, maxLogs) =>
      page.evaluate(
        async ([n, m]) => {
          const p = (window as unknown as { __brindlexPage: TabsProbe }).__brindlexPage;
          const id = (await p.tabs.createTab({ name: n as string, maxLogs: m as number })).id;
          p.closeNewTab();
          return id;
        },
        [name, maxLogs] as const
      ),
    importLines,
    shownCount,
    async parseWith(tabId, { id, name, processorId }) {
      const pipeline = { id, name, steps: [{ processorId, stopOnSuccess: true }], multilineRule: null };
      await page.evaluate(
        ([tab, p]) => {
          const h = (window as unknown as { __brindlexPage: TabsProbe }).__brindlexPage;
          h.tabs.updateTab(tab as string, { pipelineId: (p as { id: string }).id, pipeline: p });
          h.sidebar.setExpanded(true);
        },
        [tabId, pipeline] as const
      );
      await started.ipc('set_tab_pipeline', { tabId, pipeline });
    },
    async fill(tabId, lines, what) {
      await importLines(tabId, lines);
      await waitUntil(what, async () => (await shownCount(tabId)) === lines.length);
    },
    async close() {
      await stopAppAndBrowser({ app: started, browser: opened });
      rmSync(dir, { recursive: true, force: true });
    }
  };
}

// Where a toast holding `text` is drawn, once it has slid in, and whether
// it is what the window shows there: the element at its centre is the
// toast itself (not a dialog over it nor the dimming around one). `top`:
// where its stack starts; `rightGap`: from its right edge to the window's;
// `upper`: it lies in the window's upper half.
export async function toastSeen(page: Page, text: string | RegExp): Promise<{ onTop: boolean; top: number; rightGap: number; upper: boolean }> {
  const toast = page.locator('.toast-item').filter({ hasText: text }).first();
  await toast.waitFor();
  return toast.evaluate(async (el) => {
    await Promise.all(el.getAnimations().map((a) => a.finished));
    const box = el.getBoundingClientRect();
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return {
      onTop: !!hit && el.contains(hit),
      top: Math.round(el.closest('.toast-stack')!.getBoundingClientRect().top),
      rightGap: Math.round(window.innerWidth - box.right),
      upper: box.bottom < window.innerHeight / 2
    };
  });
}

// The keyboard focus ring of a control, once it has the focus by keyboard:
// its colour's contrast with the control's own background (`own`; for a
// ring that follows the control's edge, inside or out) and with what is
// painted around the control (`around`: the backdrop of its parents, for a
// ring drawn outside it), as WCAG contrast ratios. Null for no ring. The
// ring is the outline, or else the first box-shadow with a colour (of the
// control, or of the box around a field that draws the field's ring);
// `inside`: it is drawn inside the control's edge. The
// focus comes by Tab from the element before the control, so the ring is
// the keyboard's.
export async function focusRing(target: Locator): Promise<{ own: number; around: number; ring: string; inside: boolean } | null> {
  await target.evaluate((el) => {
    const all = [...el.ownerDocument.querySelectorAll<HTMLElement>('button, input, select, textarea, a[href], [tabindex]')].filter(
      (e) => e.tabIndex >= 0 && !(e as HTMLButtonElement).disabled && e.getClientRects().length > 0
    );
    const at = all.indexOf(el as HTMLElement);
    (at > 0 ? all[at - 1] : (el as HTMLElement)).focus();
  });
  const keyboardFocus = () => target.evaluate((el) => el === document.activeElement && el.matches(':focus-visible'));
  if (!(await target.evaluate((el) => el === document.activeElement))) await target.page().keyboard.press('Tab');
  if (!(await keyboardFocus())) {
    // (the first control of a dialog: from it, round and back)
    await target.evaluate((el) => (el as HTMLElement).focus());
    await target.page().keyboard.press('Shift+Tab');
    await target.page().keyboard.press('Tab');
  }
  if (!(await keyboardFocus())) return null;
  return target.evaluate((control) => {
    let el: Element = control;
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 1;
    const ctx = canvas.getContext('2d', { willReadFrequently: true })!;
    const paint = (colours: string[]) => {
      ctx.fillStyle = '#fff';
      ctx.fillRect(0, 0, 1, 1);
      for (const c of colours) {
        ctx.fillStyle = c;
        ctx.fillRect(0, 0, 1, 1);
      }
      return [...ctx.getImageData(0, 0, 1, 1).data];
    };
    const lum = ([r, g, b]: number[]) => {
      const f = (c: number) => {
        const s = c / 255;
        return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
      };
      return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
    };
    const ratio = (x: number[], y: number[]) => {
      const [a, b] = [lum(x), lum(y)].sort((p, q) => q - p);
      return (a + 0.05) / (b + 0.05);
    };
    const ringOf = (e: Element): string | null => {
      const cs = getComputedStyle(e);
      if (cs.outlineStyle !== 'none' && parseFloat(cs.outlineWidth) > 0) return cs.outlineColor;
      const m = cs.boxShadow.match(/(rgba?|oklch|oklab|color)\([^)]*\)/);
      return m ? m[0] : null;
    };
    // (a field inside a box that draws the ring for it: daisyUI's label.input)
    let ringed: Element = el;
    let ring = ringOf(el);
    for (let up = el.parentElement, n = 0; !ring && up && n < 2; up = up.parentElement, n++) {
      if (up.matches(':focus-within') && (ring = ringOf(up))) ringed = up;
    }
    if (!ring) return null;
    el = ringed;
    const cs = getComputedStyle(el);
    const parents: string[] = [];
    for (let e = el.parentElement; e; e = e.parentElement) parents.unshift(getComputedStyle(e).backgroundColor);
    const around = paint(parents);
    const own = paint([...parents, cs.backgroundColor]);
    const drawn = paint([...parents, ring]);
    const inside = cs.outlineStyle !== 'none' && parseFloat(cs.outlineWidth) > 0 ? parseFloat(cs.outlineOffset) < 0 : /inset/.test(cs.boxShadow);
    return { own: ratio(drawn, own), around: ratio(drawn, around), ring, inside };
  });
}

// The contrast ratio of an element's text over what is painted behind it
// (its own background and its ancestors', blended as the page draws them).
export async function textContrast(target: Locator): Promise<number> {
  return target.evaluate((el) => {
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 1;
    const ctx = canvas.getContext('2d', { willReadFrequently: true })!;
    const chain: Element[] = [];
    for (let e: Element | null = el; e; e = e.parentElement) chain.unshift(e);
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, 1, 1);
    for (const e of chain) {
      ctx.fillStyle = getComputedStyle(e).backgroundColor;
      ctx.fillRect(0, 0, 1, 1);
    }
    const bg = [...ctx.getImageData(0, 0, 1, 1).data];
    ctx.fillStyle = getComputedStyle(el).color;
    ctx.fillRect(0, 0, 1, 1);
    const fg = [...ctx.getImageData(0, 0, 1, 1).data];
    const lum = ([r, g, b]: number[]) => {
      const f = (c: number) => {
        const s = c / 255;
        return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
      };
      return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
    };
    const [a, b] = [lum(fg), lum(bg)].sort((x, y) => y - x);
    return (a + 0.05) / (b + 0.05);
  });
}

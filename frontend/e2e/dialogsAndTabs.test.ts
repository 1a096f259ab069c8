// The main window's dialogs and tab bar as a user meets them: a clean page
// load, the new-tab dialog's limit, focus and growth, the empty tab, a tab
// bar that overflows, the entry menu at the right edge, the LLM page on a
// fresh start and the focus stops of the configuration window.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { freePort, screens, startApp, startAppAndBrowser, stopAppAndBrowser, waitUntil, type Browser, type RunningApp } from './harness';

// With BRINDLEX_SHOTS set (a folder): the page in light and dark at the two
// window sizes a user works in.
const shots = (page: Page, name: string) =>
  screens(page, name, [
    [1400, 900],
    [1024, 700]
  ]);

// What has the keyboard focus: inside `root`, and drawn (a ring or outline).
async function focusState(page: Page, root: string) {
  return page.evaluate((sel) => {
    const el = document.activeElement as HTMLElement | null;
    const inside = !!el && !!document.querySelector(sel)?.contains(el);
    const drawn = (e: Element) => {
      const style = getComputedStyle(e);
      return (style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0) || style.boxShadow !== 'none';
    };
    // A field inside a bordered box (a search field with its icon) shows
    // the ring on the box around it.
    const box = el?.closest('label.input');
    const ring = !!el && (drawn(el) || (!!box && drawn(box)));
    return { inside, ring, visible: !!el?.matches(':focus-visible'), what: el ? `${el.tagName} ${el.getAttribute('aria-label') ?? el.textContent?.trim().slice(0, 30)}` : 'none' };
  }, root);
}

type PageProbe = {
  __brindlexPage: {
    closeNewTab(): void;
    openNewTab(): void;
    tabs: { createTab(o: { name: string; sources?: unknown[] }): Promise<{ id: string }>; switchTab(id: string): void; activeTabId: string | null };
  };
};

describe('dialogs and the tab bar', () => {
  let app: RunningApp;
  let browser: Browser;
  let page: Page;
  const problems: string[] = [];

  beforeAll(async () => {
    ({ app, browser } = await startAppAndBrowser());
    page = await browser.context.newPage();
    page.on('console', (m) => {
      if (m.type() === 'error') problems.push(`console: ${m.text()}`);
    });
    page.on('response', (r) => {
      if (r.status() >= 400) problems.push(`${r.status()} ${r.request().method()} ${new URL(r.url()).pathname}`);
    });
    await page.setViewportSize({ width: 1400, height: 900 });
    await page.goto(app.url);
    await page.waitForSelector('html[data-ready]', { timeout: 30_000 });
  });
  afterAll(() => stopAppAndBrowser({ app, browser }));

  it('loads the page without a failed request or a console error', async () => {
    await page.getByRole('heading', { name: 'Create New Tab' }).waitFor({ timeout: 20_000 });
    // the start-up's own polls (sources every 2 s, memory every 1 s) have run
    await page.waitForTimeout(2500);
    // A build without an update source is not asked for its start-up check.
    expect(problems).toEqual([]);
  });

  it('shows a limit out of bounds clamped, keeps Tab inside the dialog with a ring, and grows downwards', async () => {
    const dialog = page.getByRole('dialog', { name: 'Create New Tab' });
    const limit = dialog.getByRole('spinbutton');
    await limit.fill('200000');
    await dialog.getByPlaceholder('New Tab').focus();
    expect(await limit.inputValue()).toBe('100000');
    await dialog.getByText('200,000 is outside 1,000 - 100,000: set to 100,000').waitFor();
    await shots(page, 'newtab-limit');

    // "Create Tab" is disabled (no source): the cycle still stays inside.
    await dialog.getByPlaceholder('New Tab').focus();
    const seen = new Set<string>();
    for (let i = 0; i < 30; i++) {
      await page.keyboard.press('Tab');
      const f = await focusState(page, 'dialog[open]');
      expect(f, `Tab ${i + 1}: ${f.what}`).toMatchObject({ inside: true, ring: true });
      seen.add(f.what);
    }
    for (let i = 0; i < 5; i++) {
      await page.keyboard.press('Shift+Tab');
      expect(await focusState(page, 'dialog[open]')).toMatchObject({ inside: true, ring: true });
    }
    expect(seen.size).toBeGreaterThan(5);

    const box = page.locator('dialog[open] .modal-box');
    const top = (await box.boundingBox())!.y;
    for (const kind of ['TCP', 'HTTP', 'File']) {
      await dialog.getByRole('button', { name: kind, exact: true }).click();
      if (kind === 'File') await dialog.getByLabel('File path').fill('/var/log/app.log');
      await dialog.getByRole('button', { name: 'Confirm changes' }).click();
      await waitUntil('the source confirmed', async () => (await dialog.getByTestId('pending-source').count()) === 0);
    }
    expect(await dialog.getByTestId('source-row').count()).toBe(3);
    expect((await box.boundingBox())!.y).toBe(top);
    await shots(page, 'newtab-sources');
  });

  it('an empty new tab says it waits for lines from its sources', async () => {
    await page.getByRole('dialog', { name: 'Create New Tab' }).getByRole('button', { name: 'Create Tab' }).click();
    await page.getByRole('heading', { name: 'Create New Tab' }).waitFor({ state: 'detached' });
    // The file is not there (on a machine that has it, it is read).
    const file = existsSync('/var/log/app.log') ? ', FILE: \\/var\\/log\\/app\\.log' : '\\sFile does not exist: \\/var\\/log\\/app\\.log — waiting for it';
    await page.getByText(new RegExp(`^Waiting for log lines from TCP: \\d+, HTTP: \\d+${file}$`)).waitFor();
    expect(await page.getByText('No logs match your filter criteria').count()).toBe(0);
  });

  it('keeps the active tab of 20 wholly in view and scrolls the bar by its buttons', async () => {
    await page.evaluate(async () => {
      const p = (globalThis as unknown as PageProbe).__brindlexPage;
      for (let i = 2; i <= 20; i++) await p.tabs.createTab({ name: `Service tab number ${i}` });
    });
    const bar = page.getByRole('tablist', { name: 'Open tabs' });
    const whole = async (name: string) => {
      const t = (await page.locator('[data-tab-wrapper]').filter({ has: page.getByRole('tab', { name, exact: true }) }).boundingBox())!;
      const b = (await bar.boundingBox())!;
      return t.x >= b.x - 0.5 && t.x + t.width <= b.x + b.width + 0.5;
    };
    await page.getByRole('tab', { name: 'Service tab number 20' }).waitFor();
    await waitUntil('the last tab in view', () => whole('Service tab number 20'));
    const left = page.getByRole('button', { name: 'Scroll tabs left' });
    const right = page.getByRole('button', { name: 'Scroll tabs right' });
    expect(await right.isDisabled()).toBe(true);
    await shots(page, 'tabbar-20');
    // The first tab, chosen by script (a shortcut, a restore): in view.
    const first = await page.evaluate(() => {
      const p = (globalThis as unknown as PageProbe).__brindlexPage;
      const id = [...document.querySelectorAll<HTMLElement>('[data-tab-wrapper]')][0].dataset.tabWrapper!;
      p.tabs.switchTab(id);
      return document.querySelector(`[data-tab-id="${id}"]`)?.textContent?.trim() ?? '';
    });
    expect(first).toBe('Tab 1');
    await waitUntil('the first tab in view', () => whole('Tab 1'));
    expect(await left.isDisabled()).toBe(true);
    // The buttons scroll.
    const before = await bar.evaluate((el) => el.scrollLeft);
    await right.click();
    await waitUntil('scrolled right', async () => (await bar.evaluate((el) => el.scrollLeft)) > before);
    expect(await left.isDisabled()).toBe(false);
    // The keyboard: End moves the focus to the last tab, which comes into view.
    await page.getByRole('tab', { name: 'Tab 1', exact: true }).focus();
    await page.keyboard.press('End');
    await waitUntil('the last tab in view by keyboard', () => whole('Service tab number 20'));
    // A narrower window keeps the active tab in view.
    await page.getByRole('tab', { name: 'Service tab number 20', exact: true }).click();
    await page.getByRole('tab', { name: 'Service tab number 19', exact: true }).click();
    await page.setViewportSize({ width: 700, height: 700 });
    await waitUntil('the active tab in view in a narrow window', () => whole('Service tab number 19'));
    await page.setViewportSize({ width: 1400, height: 900 });

    // Two more made in the new-tab dialog, as a user does: each new tab is
    // wholly in view once made, its close button too, and stays so while
    // its source's lines arrive.
    for (const name of ['Made in the dialog 21', 'Made in the dialog 22']) {
      await page.keyboard.press('Control+t');
      const dialog = page.getByRole('dialog', { name: 'Create New Tab' });
      await dialog.getByPlaceholder('New Tab').fill(name);
      await dialog.getByRole('button', { name: 'TCP', exact: true }).click();
      await dialog.getByRole('button', { name: 'Confirm changes' }).click();
      await waitUntil('the source confirmed', async () => (await dialog.getByTestId('pending-source').count()) === 0);
      await dialog.getByRole('button', { name: 'Create Tab' }).click();
      await dialog.waitFor({ state: 'detached' });
      await page.getByRole('tab', { name, exact: true }).waitFor();
      // Its first lines: a count and the detection's mark join its name.
      const made = await page.evaluate(() => (globalThis as unknown as PageProbe).__brindlexPage.tabs.activeTabId!);
      const dir = mkdtempSync(join(tmpdir(), 'brindlex-tabbar-'));
      writeFileSync(join(dir, 'lines.log'), Array.from({ length: 1500 }, (_, i) => `plain line number ${i}`).join('\n') + '\n');
      await app.ipc('import_file_content', { tabId: made, path: join(dir, 'lines.log') });
      rmSync(dir, { recursive: true, force: true });
      const wrapper = page.locator('[data-tab-wrapper]').filter({ has: page.getByRole('tab', { name, exact: true }) });
      await wrapper.getByTestId('tab-count').waitFor();
      await page.waitForTimeout(600);
      expect(await whole(name), `${name} wholly in view`).toBe(true);
      const close = page.locator('[data-tab-wrapper]').filter({ has: page.getByRole('tab', { name, exact: true }) }).getByRole('button', { name: 'Close tab' });
      const c = (await close.boundingBox())!;
      const r = (await right.boundingBox())!;
      expect(c.x + c.width, 'the close button left of the scroll button').toBeLessThanOrEqual(r.x);
    }
    await shots(page, 'tabbar-22');
  });

  it('opens the entry menu at the right edge 10 px inside the window', async () => {
    const tabId = await page.evaluate(() => (globalThis as unknown as PageProbe).__brindlexPage.tabs.activeTabId!);
    const dir = mkdtempSync(join(tmpdir(), 'brindlex-menu-'));
    const path = join(dir, 'lines.log');
    writeFileSync(path, 'first line\nsecond line\n');
    await app.ipc('import_file_content', { tabId, path });
    rmSync(dir, { recursive: true, force: true });
    // (the active tab holds lines from before: the newest, in view, are these)
    const row = page.locator('[data-entry-header]').filter({ hasText: 'second line' });
    await row.waitFor({ timeout: 10_000 });
    const width = page.viewportSize()!.width;
    const box = (await row.boundingBox())!;
    await page.mouse.click(width - 4, box.y + box.height / 2, { button: 'right' });
    const menu = page.getByRole('menu', { name: 'Entry actions' });
    await menu.waitFor();
    const m = (await menu.boundingBox())!;
    expect(Math.round(width - (m.x + m.width))).toBe(10);
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
  });

  it('keeps a marker whose entry was evicted above the kept rows, in the list and the sidebar', async () => {
    const tabId = await page.evaluate(async () => {
      const p = (globalThis as unknown as PageProbe).__brindlexPage;
      const t = await (p.tabs as unknown as { createTab(o: { name: string; maxLogs: number }): Promise<{ id: string }> }).createTab({ name: 'Evictions', maxLogs: 1000 });
      p.tabs.switchTab(t.id);
      return t.id;
    });
    const dir = mkdtempSync(join(tmpdir(), 'brindlex-evict-'));
    const load = async (from: number, count: number) => {
      const path = join(dir, `lines-${from}.log`);
      writeFileSync(path, Array.from({ length: count }, (_, i) => JSON.stringify({ level: 'info', msg: `line ${from + i}` }) + '\n').join(''));
      await app.ipc('import_file_content', { tabId, path });
    };
    type Probe = { manager: { getState(id: string): { logs: { id?: string }[]; indexOfId(id: string): number } | null } };
    const shown = () => page.evaluate((id) => (window as unknown as { __brindlexPage: Probe }).__brindlexPage.manager.getState(id)?.logs.length ?? 0, tabId);
    await load(0, 10);
    await waitUntil('ten rows', async () => (await shown()) === 10);
    const third = await page.evaluate((id) => (window as unknown as { __brindlexPage: Probe }).__brindlexPage.manager.getState(id)!.logs[2].id!, tabId);
    await app.ipc('add_tab_marker', { tabId, label: 'before the deploy', insertedAfterLogId: third, color: null });
    await waitUntil('the marker in the window', async () => (await shown()) === 11);
    // 1,500 more lines: the tab keeps its newest 1,000, the marked entry goes.
    await load(10, 1500);
    await waitUntil('the kept rows and the marker', async () => (await shown()) === 1001, 30_000);
    const at = await page.evaluate((id) => {
      const s = (window as unknown as { __brindlexPage: Probe }).__brindlexPage.manager.getState(id)!;
      const marker = [...document.querySelectorAll<HTMLElement>('[data-testid="sidebar-marker"]')].length;
      return { index: s.logs.findIndex((l) => !!l && 'Marker' in (l as object)), marker };
    }, tabId);
    expect(at.index).toBe(0);
    // At the top of the list, with its time.
    await page.locator('.log-viewer [data-virtual-scroller], .log-viewer .overflow-auto, .log-viewer .overflow-y-auto').first().evaluate((el) => (el.scrollTop = 0));
    const row = page.locator('[data-marker-id]').first();
    await row.waitFor();
    expect(await row.locator('.log-marker-label').textContent()).toBe('before the deploy');
    expect(await row.locator('.log-marker-time').textContent()).toMatch(/\d{2}:\d{2}:\d{2}$/);
    const next = (await page.locator('[data-log-id]').first().boundingBox())!;
    expect((await row.boundingBox())!.y).toBeLessThan(next.y);
    await shots(page, 'marker-evicted');
    rmSync(dir, { recursive: true, force: true });
  });

  it('starts the LLM page with automatic detection off and no provider configured', async () => {
    await page.locator('footer').getByRole('button', { name: /^Open settings/ }).click();
    const d = page.getByRole('dialog', { name: 'Settings' });
    await d.getByRole('navigation').getByRole('button', { name: 'LLM' }).click();
    const toggle = d.getByLabel('Use the LLM for automatic format detection');
    await toggle.waitFor();
    expect(await toggle.isChecked()).toBe(false);
    await d.getByRole('radio', { name: 'Custom' }).check();
    await d.getByText('Custom Provider Settings').waitFor();
    expect(await d.getByText('configured', { exact: true }).count()).toBe(0);
    await shots(page, 'llm-fresh');
    await page.keyboard.press('Escape');
  });

  it('keeps room for long field names in the sidebar: notes and values go below a name they do not fit beside', async () => {
    const tabId = await page.evaluate(async () => {
      const p = (globalThis as unknown as PageProbe).__brindlexPage;
      const t = await p.tabs.createTab({ name: 'Long field names' });
      p.tabs.switchTab(t.id);
      (p as unknown as { sidebar: { setExpanded(open: boolean): void } }).sidebar.setExpanded(true);
      return t.id;
    });
    const dir = mkdtempSync(join(tmpdir(), 'brindlex-fields-'));
    const path = join(dir, 'app.log');
    const line = (i: number) =>
      JSON.stringify({
        level: ['info', 'warn'][i % 2],
        message: `request ${i}`,
        latency_milliseconds_upstream: i,
        'http.request.headers.x_forwarded_for_client_address': `10.0.0.${i % 4}`,
        service_deployment_environment_name: 'production'
      });
    writeFileSync(path, Array.from({ length: 600 }, (_, i) => line(i)).join('\n') + '\n');
    await app.ipc('import_file_content', { tabId, path });
    rmSync(dir, { recursive: true, force: true });
    const sidebar = page.getByTestId('sidebar');
    const latency = sidebar.locator('[data-testid="sidebar-field"][data-field="latency_milliseconds_upstream"]');
    await latency.waitFor({ timeout: 20_000 });
    await sidebar.getByRole('button', { name: /Single Values/ }).click();
    const single = sidebar.locator('[data-testid="sidebar-single"][data-field="service_deployment_environment_name"]');
    await single.waitFor();
    // Each text shown whole or cut with its ellipsis, none drawn over another.
    const boxes = () =>
      page.evaluate(() => {
        const box = (el: Element | null | undefined) => {
          const r = el!.getBoundingClientRect();
          return { left: r.left, right: r.right, top: r.top, cut: (el as HTMLElement).scrollWidth > (el as HTMLElement).clientWidth + 1 };
        };
        const field = document.querySelector('[data-field="latency_milliseconds_upstream"]')!;
        const one = document.querySelector('[data-testid="sidebar-single"][data-field="service_deployment_environment_name"]')!;
        return {
          note: box([...field.querySelectorAll('span')].find((s) => s.textContent === 'too many to count')),
          star: box(field.querySelector('[aria-label="Favorite"]')),
          value: box([...one.querySelectorAll('span')].find((s) => s.textContent === 'production')),
          name: box(one.querySelector('[title="service_deployment_environment_name"]')),
          hide: box(one.querySelector('[aria-label="Hide"]'))
        };
      });
    for (const [width, height] of [
      [1400, 900],
      [1024, 700]
    ]) {
      await page.setViewportSize({ width, height });
      await page.waitForTimeout(200);
      const b = await boxes();
      expect(b.note.cut, `the note whole at ${width}`).toBe(false);
      expect(b.note.right, `the note left of the star at ${width}`).toBeLessThanOrEqual(b.star.left);
      expect(b.value.cut, `the value whole at ${width}`).toBe(false);
      expect(Math.max(b.value.right, b.name.right), `the single value left of its button at ${width}`).toBeLessThanOrEqual(b.hide.left);
    }
    await page.setViewportSize({ width: 1400, height: 900 });
    await shots(page, 'sidebar-long-names');
  });

  it('says on the Updates page of a build without an update source that it has none, and offers no check', async () => {
    await page.locator('footer').getByRole('button', { name: /^Open settings/ }).click();
    const d = page.getByRole('dialog', { name: 'Settings' });
    await d.getByRole('navigation').getByRole('button', { name: /^Updates/ }).click();
    await d.getByText(/^Updates are not configured in this build\./).waitFor();
    expect(await d.getByRole('button', { name: /Check for Updates/ }).count()).toBe(0);
    expect(await d.getByText(/checked automatically/).count()).toBe(0);
    expect(await d.getByText(/^v\d+\.\d+\.\d+/).count()).toBe(1);
    await shots(page, 'updates-not-configured');
    await page.keyboard.press('Escape');
  });
});

// What a page's start asked that failed, and what it logged as an error.
function watchProblems(page: Page): string[] {
  const problems: string[] = [];
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(`console: ${m.text()}`);
  });
  page.on('response', (r) => {
    if (r.status() >= 400) problems.push(`${r.status()} ${r.request().method()} ${decodeURIComponent(new URL(r.url()).pathname)}`);
  });
  return problems;
}

describe('a restored main page and the configuration window', () => {
  let app: RunningApp;
  let browser: Browser;
  afterAll(() => stopAppAndBrowser({ app, browser }));

  it('load without a failed request or a console error', async () => {
    ({ app, browser } = await startAppAndBrowser());
    const first = await browser.open(app.url);
    const port = await freePort();
    await first.evaluate(async (port) => {
      const p = (globalThis as unknown as PageProbe).__brindlexPage;
      p.closeNewTab();
      await p.tabs.createTab({ name: 'Alpha', sources: [{ type: 'tcp', enabled: true, tcp: { port, bind_address: '127.0.0.1' } }] });
      for (const name of ['Beta', 'Gamma']) await p.tabs.createTab({ name });
    }, port);
    await first.getByRole('tab', { name: 'Gamma', exact: true }).waitFor();
    // The tabs are saved; the program starts again over the same home.
    await first.waitForTimeout(1000);
    await first.close();
    const home = app.home;
    await app.stop();
    app = await startApp({ home });

    const page = await browser.context.newPage();
    const problems = watchProblems(page);
    await page.setViewportSize({ width: 1400, height: 900 });
    await page.goto(app.url);
    await page.waitForSelector('html[data-ready]', { timeout: 30_000 });
    await page.getByRole('tab', { name: 'Gamma', exact: true }).waitFor();
    // the start-up's own polls (sources every 2 s, memory every 1 s) have run
    await page.waitForTimeout(2500);
    await page.getByRole('tab', { name: 'Alpha', exact: true }).click();
    await page.waitForTimeout(500);
    expect(problems).toEqual([]);

    const config = await browser.context.newPage();
    const configProblems = watchProblems(config);
    await config.goto(await app.openWindow('pipeline-config', '/pipeline-config'));
    await config.getByText('Select a pipeline to edit').waitFor();
    await config.waitForTimeout(1000);
    expect(configProblems).toEqual([]);
    await config.close();
    await page.close();
  });
});

describe('the configuration window', () => {
  let app: RunningApp;
  let browser: Browser;

  beforeAll(async () => {
    ({ app, browser } = await startAppAndBrowser());
  });
  afterAll(() => stopAppAndBrowser({ app, browser }));

  it('draws a ring on every Tab stop and names what the shown list holds', async () => {
    const page = await browser.open(await app.openWindow('pipeline-config', '/pipeline-config'));
    await page.setViewportSize({ width: 1400, height: 900 });
    await page.getByText('Select a pipeline to edit').waitFor();
    for (let i = 0; i < 40; i++) {
      await page.keyboard.press('Tab');
      const f = await focusState(page, 'body');
      expect(f.what, `Tab ${i + 1}`).not.toBe('BODY null');
      if (f.visible) expect(f, `Tab ${i + 1}: ${f.what}`).toMatchObject({ ring: true });
      else expect(f.what, `Tab ${i + 1} reached a stop without keyboard focus`).toBe('');
    }
    await page.getByRole('tab', { name: /Processors/ }).click();
    await page.getByText('Select a processor to edit').waitFor();
    expect(await page.getByText('Select a pipeline to edit').count()).toBe(0);
    await page.close();
  });
});

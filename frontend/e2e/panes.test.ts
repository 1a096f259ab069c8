// The main window's panes on the headless program: the sidebar's filters
// and markers, the status bar's panels, the context menus and the keyboard.
// One program and one browser for the file; lines arrive over loopback TCP.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { feedTcp as feed, freePort, openBrowser, startApp, waitUntil, type Browser, type RunningApp } from './harness';

const LINES = [
  { level: 'info', msg: 'first', status: 500, service: 'api' },
  { level: 'warn', msg: 'second', status: 200, service: 'web' },
  { level: 'error', msg: 'third', service: 'say "hi"' },
  'a plain line without fields',
  { level: 'info', msg: 'fifth', status: 500, service: 'say "hi"' },
  { level: 'info', msg: 'sixth', status: 200, service: 'api' }
].map((l) => (typeof l === 'string' ? l : JSON.stringify({ ...l, host: 'web-1' })));

const SHOTS = process.env.BRINDLEX_SHOTS;

// A picture in the light (corporate) and the dark theme, when asked for.
async function shoot(page: Page, name: string) {
  if (!SHOTS) return;
  const { width } = page.viewportSize()!;
  await page.emulateMedia({ colorScheme: 'light' });
  await page.waitForTimeout(300);
  await page.screenshot({ path: `${SHOTS}/${name}-${width}-light.png` });
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.waitForTimeout(400);
  await page.screenshot({ path: `${SHOTS}/${name}-${width}-dark.png` });
  await page.emulateMedia({ colorScheme: 'light' });
}

describe('main window panes', () => {
  let app: RunningApp;
  let browser: Browser;
  let page: Page;
  let port: number;
  let tabId: string;

  const rows = () => page.locator('[data-log-id]');
  const box = () => page.getByRole('combobox', { name: 'Query' });
  const sidebar = () => page.getByTestId('sidebar');
  const field = (name: string) => sidebar().locator(`[data-testid="sidebar-field"][data-field='${name}']`);
  const valueRow = (name: string, value: string) => field(name).getByTestId('sidebar-value').filter({ hasText: value });

  beforeAll(async () => {
    app = await startApp();
    browser = await openBrowser();
    await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: app.origin });
    page = await browser.open(app.url);
    await page.setViewportSize({ width: 1400, height: 900 });
    port = await freePort();
    tabId = await page.evaluate(async (p) => {
      const h = window.__brindlexPage;
      const t = await h.tabs.createTab({ name: 'Panes', sources: [{ type: 'tcp', enabled: true, tcp: { port: p } }] });
      h.closeNewTab();
      h.sidebar.setExpanded(true);
      return t.id;
    }, port);
    await app.ipc('add_tab_source', { tabId, sourceType: { type: 'tcp', port, bind_address: '127.0.0.1' } });
    await feed(port, LINES);
    await waitUntil('the six rows', async () => (await rows().count()) === 6);
    // The sidebar's fields come with the tab's first aggregation.
    await field('service').waitFor({ timeout: 20_000 });
  });

  afterAll(async () => {
    await browser?.close();
    await app?.stop();
    app?.remove();
  });

  async function unfold(name: string) {
    const fold = field(name).locator('button[aria-expanded]').first();
    if ((await fold.getAttribute('aria-expanded')) !== 'true') await fold.click();
  }

  async function expectQuery(text: string, count: number) {
    await waitUntil(`the query ${text}`, async () => (await box().inputValue()) === text).catch(async (e) => {
      throw new Error(`${(e as Error).message} (it reads ${await box().inputValue()})`);
    });
    await waitUntil(`${count} rows for ${text}`, async () => (await rows().count()) === count);
  }

  // A rule on the root element with :has() is checked against the whole
  // document in each style update after a change anywhere: with the
  // sidebar's fields unfolded every update of the log list took five times
  // as long. The page's style sheets have none.
  it('has no style rule whose subject is the root element with :has()', async () => {
    const found = await page.evaluate(() => {
      const out: string[] = [];
      const walk = (rules: CSSRuleList) => {
        for (const rule of Array.from(rules)) {
          if (rule instanceof CSSStyleRule)
            for (const one of rule.selectorText.split(','))
              if (/^\s*(:root|html|:where\(:root\))[^\s>+~]*:has\(/.test(one)) out.push(one.trim());
          if ('cssRules' in rule && (rule as CSSGroupingRule).cssRules) walk((rule as CSSGroupingRule).cssRules);
        }
      };
      for (const sheet of Array.from(document.styleSheets)) walk(sheet.cssRules);
      return out;
    });
    expect(found).toEqual([]);
  });

  it('includes, excludes and clears a value from the sidebar, a quote in it filtering exactly its entries', async () => {
    await unfold('service');
    await valueRow('service', 'say "hi"').getByRole('button', { name: 'Include this value' }).click();
    await expectQuery('service="say \\"hi\\""', 2);
    expect(await rows().allTextContents()).toEqual([expect.stringContaining('third'), expect.stringContaining('fifth')]);
    await shoot(page, 'sidebar-filtered');
    await valueRow('service', 'api').getByRole('button', { name: 'Exclude this value' }).click();
    await expectQuery('service="say \\"hi\\"" AND NOT service="api"', 2);
    await field('service').getByRole('button', { name: 'Clear filters' }).click();
    await expectQuery('', 6);
  });

  it("keeps a numeric field's entries on include and the entries without it on exclude", async () => {
    await unfold('status');
    // A number the entries hold as a number is written as one, once.
    await valueRow('status', '500').getByRole('button', { name: 'Include this value' }).click();
    await expectQuery('status=500', 2);
    await valueRow('status', '200').getByRole('button', { name: 'Include this value' }).click();
    await expectQuery('(status=500 OR status=200)', 4);
    await field('status').getByRole('button', { name: 'Clear filters' }).click();
    await expectQuery('', 6);
    await valueRow('status', '500').getByRole('button', { name: 'Exclude this value' }).click();
    // the 200s, the entry without a status and the plain line
    await expectQuery('NOT status=500', 4);
    expect((await rows().allTextContents()).some((t) => t.includes('a plain line'))).toBe(true);
    await field('status').getByRole('button', { name: 'Clear filters' }).click();
    await expectQuery('', 6);
  });

  it('a long query from the sidebar grows its box and every line of it can be read', async () => {
    const include = async (name: string, value: string) => {
      await unfold(name);
      await valueRow(name, value).first().getByRole('button', { name: 'Include this value' }).click();
    };
    for (const v of ['info', 'warn', 'error']) await include('level', v);
    for (const v of ['api', 'web', 'say "hi"']) await include('service', v);
    for (const v of ['500', '200']) await include('status', v);
    await expectQuery(
      '(level="info" OR level="warn" OR level="error") AND (service="api" OR service="web" OR service="say \\"hi\\"") AND (status=500 OR status=200)',
      4
    );
    for (const [width, height] of [
      [1400, 900],
      [1024, 700]
    ] as const) {
      await page.setViewportSize({ width, height });
      await page.waitForTimeout(200);
      // Grown to its lines: none cut off, and more than one line at 1024.
      const g = await box().evaluate((el) => ({ scroll: el.scrollHeight, client: el.clientHeight, line: parseFloat(getComputedStyle(el).lineHeight) }));
      expect(g.scroll).toBeLessThanOrEqual(g.client + 1);
      if (width === 1024) expect(g.client).toBeGreaterThan(1.5 * g.line);
      await shoot(page, 'sidebar-long-query');
    }
    await page.setViewportSize({ width: 1400, height: 900 });
    for (const name of ['level', 'service', 'status']) await field(name).getByRole('button', { name: 'Clear filters' }).click();
    await expectQuery('', 6);
  });

  it('types "/" in the query box and opens "Create New Tab" on Ctrl+T from it; Escape closes only the top dialog', async () => {
    await box().click();
    await page.keyboard.type('a/b');
    expect(await box().inputValue()).toBe('a/b');
    await page.keyboard.press('Control+t');
    await page.getByRole('heading', { name: 'Create New Tab' }).waitFor();
    await page.keyboard.press('Escape');
    await page.getByRole('heading', { name: 'Create New Tab' }).waitFor({ state: 'detached' });
    await box().fill('');
    await box().press('Enter');
    // Outside a field, "/" goes to the query box.
    await page.locator('body').click({ position: { x: 700, y: 880 } });
    await page.keyboard.press('/');
    await waitUntil('the box focused', () => page.evaluate(() => document.activeElement?.id === 'query-input'));
    // Two dialogs: the query examples, then the keyboard help over them.
    await page.getByRole('button', { name: 'Query help' }).click();
    await page.getByRole('heading', { name: 'Query Examples' }).waitFor();
    await page.keyboard.press('Shift+?');
    await page.getByRole('heading', { name: 'Keyboard Shortcuts' }).waitFor();
    await shoot(page, 'keyboard-help');
    await page.keyboard.press('Escape');
    await page.getByRole('heading', { name: 'Keyboard Shortcuts' }).waitFor({ state: 'detached' });
    expect(await page.getByRole('heading', { name: 'Query Examples' }).isVisible()).toBe(true);
    await page.keyboard.press('Escape');
    await page.getByRole('heading', { name: 'Query Examples' }).waitFor({ state: 'detached' });
  });

  it('copies selected text with Ctrl+C, and the focused entry without a selection', async () => {
    const summary = rows().nth(1).locator('.log-row-summary');
    await summary.evaluate((el) => {
      const range = document.createRange();
      range.selectNodeContents(el);
      const sel = window.getSelection()!;
      sel.removeAllRanges();
      sel.addRange(range);
    });
    await page.keyboard.press('Control+c');
    await waitUntil('the selection copied', async () => (await page.evaluate(() => navigator.clipboard.readText())) === 'second');
    await page.evaluate(() => window.getSelection()?.removeAllRanges());
    await rows().nth(3).locator('[data-entry-header]').focus();
    await page.keyboard.press('Control+c');
    await page.getByText('Log text copied to clipboard').waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('a plain line without fields');
  });

  it('opens the entry menu from the keyboard and adds, renames, jumps to and deletes a marker', async () => {
    const header = rows().nth(2).locator('[data-entry-header]');
    await header.focus();
    await page.keyboard.press('Shift+F10');
    const menu = page.getByRole('menu', { name: 'Entry actions' });
    await menu.waitFor();
    expect(await page.evaluate(() => document.activeElement?.textContent?.trim())).toBe('Parser Detail');
    await shoot(page, 'menu-entry');
    // Escape gives the focus back to the entry.
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
    expect(await header.evaluate((el) => el === document.activeElement)).toBe(true);
    await page.keyboard.press('ContextMenu');
    await menu.waitFor();
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    const marker = sidebar().getByTestId('sidebar-marker');
    await marker.waitFor();
    expect(await marker.textContent()).toContain('Marker 1');
    // placed after the third entry
    await waitUntil('the marker row', async () => (await page.locator('[data-marker-id]').count()) === 1);
    await marker.getByRole('button', { name: 'Edit' }).click();
    const dialog = page.getByRole('dialog', { name: 'Rename Marker' });
    const label = dialog.getByRole('textbox', { name: 'Marker Label' });
    await waitUntil('the label selected', () => label.evaluate((el: HTMLInputElement) => el === document.activeElement && el.selectionEnd === el.value.length && el.selectionStart === 0));
    await shoot(page, 'marker-rename');
    await label.fill('deploy');
    await dialog.getByRole('button', { name: 'Rename' }).click();
    await waitUntil('the new label', async () => (await marker.textContent())?.includes('deploy') === true);
    await marker.getByRole('button', { name: 'Jump to marker' }).click();
    await waitUntil('the marker focused', async () =>
      page.evaluate(() => {
        const s = window.__brindlexPage.manager.activeState!;
        return s.focusedLogIndex >= 0 && 'Marker' in (s.logs[s.focusedLogIndex] ?? {});
      })
    );
    await shoot(page, 'sidebar-markers');
    await marker.getByRole('button', { name: 'Delete' }).click();
    await marker.waitFor({ state: 'detached' });
    expect(await page.locator('[data-marker-id]').count()).toBe(0);
  });

  it('takes a field out of the header on the second click of "Remove from display"', async () => {
    await page.evaluate(() => {
      const s = window.__brindlexPage.manager.activeState as unknown as { visibleFields: Set<string> };
      s.visibleFields = new Set([...s.visibleFields, 'service']);
    });
    const chip = rows().first().locator('.log-chip[title="service"]');
    await chip.click();
    const menu = page.getByRole('menu', { name: 'Field actions' });
    await menu.waitFor();
    await shoot(page, 'menu-field');
    const remove = menu.getByRole('menuitem', { name: 'Remove from display' });
    await remove.click();
    await menu.getByRole('menuitem', { name: 'Click to confirm' }).waitFor();
    expect(await chip.count()).toBe(1);
    await menu.getByRole('menuitem', { name: 'Click to confirm' }).click();
    await menu.waitFor({ state: 'detached' });
    await page.getByText('Removed "service" from header display').waitFor();
    await chip.waitFor({ state: 'detached' });
  });

  it('offers a value of an expanded entry to filter by', async () => {
    await rows().first().locator('[data-entry-header]').click();
    const value = rows().first().locator('[data-path="status"] .jt-value');
    await value.click();
    const menu = page.getByRole('menu', { name: 'Value actions' });
    await menu.waitFor();
    await shoot(page, 'menu-value');
    await menu.getByRole('menuitem', { name: 'Filter by this value' }).click();
    await expectQuery('status=500', 2);
    await box().fill('');
    await box().press('Enter');
    await expectQuery('', 6);
  });

  it('shows a source removed through the bridge in red', async () => {
    await page.getByRole('button', { name: 'Tab log sources: 1/1' }).click();
    const source = page.getByTestId('status-source');
    await waitUntil('the source running', async () => (await source.getAttribute('data-status')) === 'active');
    await app.ipc('remove_tab_source', { tabId, sourceType: { type: 'tcp', port, bind_address: '127.0.0.1' } });
    await waitUntil('the source red', async () => (await source.getAttribute('data-status')) === 'error', 10_000);
    await shoot(page, 'panel-sources');
    await page.getByRole('button', { name: 'Reload all sources' }).click();
    await waitUntil('the source back', async () => (await source.getAttribute('data-status')) === 'active', 10_000);
    await page.keyboard.press('Escape');
    await source.waitFor({ state: 'detached' });
  });

  it("shows the MCP server's state while its panel is open", async () => {
    const mcpPort = await freePort();
    await page.getByRole('button', { name: 'MCP Server not running' }).click();
    const status = page.getByTestId('mcp-status');
    expect(await status.textContent()).toContain('Stopped');
    await app.ipc('start_mcp_server', { port: mcpPort });
    await waitUntil('the server running', async () => (await status.textContent())?.includes('Running') === true, 10_000);
    await shoot(page, 'panel-mcp');
    await app.ipc('stop_mcp_server');
    await waitUntil('the server stopped', async () => (await status.textContent())?.includes('Stopped') === true, 10_000);
    await page.keyboard.press('Escape');
  });

  it('shows the log statistics and the memory panels', async () => {
    await page.getByRole('button', { name: 'Log statistics: 6 / 6' }).click();
    await page.getByTestId('log-rate').waitFor();
    await shoot(page, 'panel-logs');
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: /^Memory:/ }).click();
    await page.getByRole('heading', { name: 'Per-Tab Usage' }).waitFor();
    await shoot(page, 'panel-memory');
    await page.keyboard.press('Escape');
  });

  it('reaches every control of the window with Tab, each showing that it has the focus', async () => {
    await unfold('level');
    await box().focus();
    const stops: { name: string; ring: boolean }[] = [];
    for (let i = 0; i < 150; i++) {
      await page.keyboard.press('Tab');
      const stop = await page.evaluate(() => {
        const el = document.activeElement as HTMLElement | null;
        if (!el || el === document.body) return null;
        if (el.id === 'query-input') return { name: 'query', ring: true };
        const cs = getComputedStyle(el);
        const clear = (c: string) => /\/ 0\)$|rgba\(0, 0, 0, 0\)|transparent/.test(c);
        const outline = cs.outlineStyle !== 'none' && parseFloat(cs.outlineWidth) > 0 && !clear(cs.outlineColor);
        // A shadow shows when its colour is not clear and it spreads or blurs.
        const shadows = cs.boxShadow === 'none' ? [] : cs.boxShadow.split(/,(?![^(]*\))/);
        const shadow = shadows.some((sh) => {
          const color = /^\s*((?:oklch|oklab|rgba?|color-mix)\([^)]*\)|[a-z]+)/.exec(sh)?.[1] ?? '';
          const lengths = [...sh.replace(color, '').matchAll(/(-?[\d.]+)px/g)].map((m) => parseFloat(m[1]));
          return !clear(color) && ((lengths[2] ?? 0) > 0 || (lengths[3] ?? 0) > 0);
        });
        const name = el.getAttribute('aria-label') || el.getAttribute('title') || el.textContent?.trim().replace(/\s+/g, ' ').slice(0, 40) || el.tagName;
        return { name, ring: outline || shadow };
      });
      if (!stop) continue;
      if (stop.name === 'query') break;
      stops.push(stop);
    }
    const names = stops.map((s) => s.name);
    for (const control of ['Close sidebar (Ctrl+B)', 'Include this value', 'Exclude this value', 'Favorite', 'Hide', 'Resize sidebar', 'Pin log', 'Log statistics: 6 / 6', 'Tab log sources: 1/1', 'MCP Server not running', 'Open settings (Ctrl+,)', 'New tab'])
      expect(names, control).toContain(control);
    expect(stops.filter((s) => !s.ring).map((s) => s.name)).toEqual([]);
  });

  it('serves the favicon and the logos as images', async () => {
    for (const [path, type] of [
      ['/favicon.ico', 'image/x-icon'],
      ['/logo.png', 'image/png'],
      ['/logo.svg', 'image/svg+xml']
    ]) {
      const res = await fetch(`${app.origin}${path}`);
      expect(res.status, path).toBe(200);
      expect(res.headers.get('content-type'), path).toBe(type);
      expect((await res.arrayBuffer()).byteLength, path).toBeGreaterThan(100);
    }
  });

  // Every pane at the small size, then the sidebar with all its sections
  // at the large one; what it adds (a pin, a marker, a hidden field, a
  // failed detection) is taken away again for the cases after it.
  it.runIf(SHOTS)('pictures of the panes at 800 × 600', async () => {
    type Handle = {
      visibleFields: Set<string>;
      hiddenFields: Set<string>;
    };
    const ids = await page.evaluate(() => window.__brindlexPage.manager.activeState!.logs.map((l) => l.id!));
    await app.ipc('toggle_tab_pin', { tabId, logId: ids[1] });
    await app.ipc('add_tab_marker', { tabId, label: 'deploy', insertedAfterLogId: ids[3], color: null });
    await waitUntil('the marker in the window', async () => (await page.locator('[data-marker-id]').count()) === 1);
    await page.setViewportSize({ width: 800, height: 600 });
    await unfold('level');
    await page.evaluate(() => {
      const s = window.__brindlexPage.manager.activeState as unknown as Handle;
      s.hiddenFields = new Set(['msg']);
      s.visibleFields = new Set([...s.visibleFields, 'service']);
    });
    for (const section of [/Single Values/, /Hidden Fields/]) {
      const fold = sidebar().getByRole('button', { name: section });
      await fold.waitFor();
      if ((await fold.getAttribute('aria-expanded')) !== 'true') await fold.click();
    }
    await shoot(page, 'sidebar');

    await page.locator('body').click({ position: { x: 600, y: 470 } });
    await page.keyboard.press('Shift+?');
    await page.getByRole('heading', { name: 'Keyboard Shortcuts' }).waitFor();
    await shoot(page, 'keyboard-help');
    await page.keyboard.press('Escape');
    await page.getByRole('heading', { name: 'Keyboard Shortcuts' }).waitFor({ state: 'detached' });

    await rows().nth(2).locator('[data-entry-header]').focus();
    await page.keyboard.press('Shift+F10');
    await page.getByRole('menu', { name: 'Entry actions' }).waitFor();
    await shoot(page, 'menu-entry');
    await page.keyboard.press('Escape');
    await page.getByRole('menu').waitFor({ state: 'detached' });
    await rows().nth(4).locator('.log-chip[title="service"]').click();
    await page.getByRole('menu', { name: 'Field actions' }).waitFor();
    await shoot(page, 'menu-field');
    await page.keyboard.press('Escape');
    await page.getByRole('menu').waitFor({ state: 'detached' });
    const value = rows().first().locator('[data-path="service"] .jt-value');
    if (!(await value.isVisible())) {
      await rows().first().locator('[data-entry-header]').focus();
      await page.keyboard.press('Enter');
    }
    await value.click();
    await page.getByRole('menu', { name: 'Value actions' }).waitFor();
    await shoot(page, 'menu-value');
    await page.keyboard.press('Escape');
    await page.getByRole('menu').waitFor({ state: 'detached' });

    await sidebar().getByTestId('sidebar-marker').getByRole('button', { name: 'Edit' }).click();
    await page.getByRole('dialog', { name: 'Rename Marker' }).waitFor();
    await shoot(page, 'marker-rename');
    await page.keyboard.press('Escape');
    await page.getByRole('dialog', { name: 'Rename Marker' }).waitFor({ state: 'detached' });

    const panels: [string, RegExp | string, string][] = [
      ['panel-logs', /^Log statistics:/, 'Log Statistics'],
      ['panel-sources', 'Tab log sources: 1/1', 'Tab Sources'],
      ['panel-mcp', 'MCP Server not running', 'MCP Server'],
      ['panel-memory', /^Memory:/, 'Memory Usage']
    ];
    for (const [name, button, title] of panels) {
      await page.getByRole('button', { name: button }).click();
      await page.getByRole('heading', { name: title, exact: true }).waitFor();
      await shoot(page, name);
      await page.keyboard.press('Escape');
      await page.getByRole('heading', { name: title, exact: true }).waitFor({ state: 'detached' });
    }
    // A failed detection's indicator and panel, from a status set on the page.
    await page.evaluate((id) => {
      const d = (window.__brindlexPage as unknown as { autoDetect: { statuses: Map<string, unknown> } }).autoDetect;
      d.statuses = new Map([...d.statuses, [id, { type: 'Failed', error: 'No stored pipeline or processor matched the samples, and no LLM service is set up.', canRetry: true }]]);
    }, tabId);
    for (const width of [800, 1400]) {
      await page.setViewportSize({ width, height: width === 800 ? 600 : 900 });
      await page.getByRole('button', { name: 'Detection failed: click for details' }).click();
      await page.getByRole('heading', { name: 'Auto-Detection Failed' }).waitFor();
      await shoot(page, 'panel-detect');
      await page.keyboard.press('Escape');
      await page.getByRole('heading', { name: 'Auto-Detection Failed' }).waitFor({ state: 'detached' });
    }
    await page.evaluate((id) => {
      const d = (window.__brindlexPage as unknown as { autoDetect: { statuses: Map<string, unknown> } }).autoDetect;
      d.statuses = new Map([...d.statuses].filter(([k]) => k !== id));
    }, tabId);

    await shoot(page, 'sidebar');
    await page.evaluate(() => {
      const s = window.__brindlexPage.manager.activeState as unknown as Handle;
      s.hiddenFields = new Set();
      s.visibleFields = new Set([...s.visibleFields].filter((f) => f !== 'service'));
    });
    const markerId = await page.locator('[data-marker-id]').getAttribute('data-marker-id');
    await app.ipc('remove_tab_marker', { tabId, markerId });
    await app.ipc('toggle_tab_pin', { tabId, logId: ids[1] });
    await waitUntil('the marker gone', async () => (await page.locator('[data-marker-id]').count()) === 0);
    await sidebar().getByTestId('sidebar-pin').waitFor({ state: 'detached' });
  });

  // Last: the clock stays installed for the browser's one context.
  describe('with the page clock', () => {
    it('goes to the top on "g" twice within 600 ms only, to the bottom on G, and between pins and markers on { and }', async () => {
      await page.clock.install();
      await page.clock.pauseAt(Date.now() + 1000);
      const focused = () => page.evaluate(() => window.__brindlexPage.manager.activeState!.focusedLogIndex);
      await page.locator('body').click({ position: { x: 700, y: 880 } });
      await page.keyboard.press('Shift+G');
      expect(await focused()).toBe(5);
      await page.keyboard.press('g');
      await page.clock.runFor(700);
      await page.keyboard.press('g');
      expect(await focused()).toBe(5);
      await page.clock.runFor(100);
      await page.keyboard.press('g');
      expect(await focused()).toBe(0);
      // a pin on the fifth entry, a marker after the second
      const ids = await page.evaluate(() => window.__brindlexPage.manager.activeState!.logs.map((l) => l.id!));
      await app.ipc('toggle_tab_pin', { tabId, logId: ids[4] });
      await app.ipc('add_tab_marker', { tabId, label: 'm', insertedAfterLogId: ids[1], color: null });
      // The page's clock moves while it waits: the page takes each push and
      // acks it on a timer, and the next push waits for that ack.
      await waitUntil('the marker in the window', async () => {
        await page.clock.runFor(100);
        return (await page.locator('[data-marker-id]').count()) === 1;
      });
      await page.keyboard.press('Shift+}');
      expect(await focused()).toBe(2);
      await page.keyboard.press('Shift+}');
      expect(await focused()).toBe(5);
      await page.keyboard.press('Shift+{');
      expect(await focused()).toBe(2);
    });

    it('asks for the detailed memory figures once every 2 s while the panel is open', async () => {
      const asked: string[] = [];
      const answered: string[] = [];
      const isStats = (r: { url(): string }) => r.url().endsWith('/ipc/get_detailed_memory_stats');
      const onRequest = (r: { url(): string }) => void (isStats(r) && asked.push(r.url()));
      const onFinished = (r: { url(): string }) => void (isStats(r) && answered.push(r.url()));
      page.on('request', onRequest);
      page.on('requestfinished', onFinished);
      // Each answer is taken in before the clock moves on.
      const settled = async (n: number) => {
        await waitUntil(`answer ${n}`, () => answered.length >= n);
        await page.waitForTimeout(100);
      };
      try {
        await page.getByRole('button', { name: /^Memory:/ }).click();
        await page.getByRole('heading', { name: 'Per-Tab Usage' }).waitFor();
        await settled(1);
        for (let i = 2; i <= 4; i++) {
          await page.clock.runFor(2000);
          await settled(i);
        }
        await page.clock.runFor(1500);
        expect(asked.length).toBe(4);
        await page.keyboard.press('Escape');
        await page.clock.runFor(6000);
        expect(asked.length).toBe(4);
      } finally {
        page.off('request', onRequest);
        page.off('requestfinished', onFinished);
      }
    });
  });
});

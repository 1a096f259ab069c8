// The log viewer on the real program: a large window stays a few rows in the
// page and follows its tail; a wheel turn upwards leaves the tail and pauses
// the back end's eviction; a tab left scrolled up opens there again.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { openMainWindow, waitUntil, type Browser, type MainWindow, type RunningApp } from './harness';

const ESC = '\u001b[';

describe('log viewer', () => {
  let main: MainWindow;
  let app: RunningApp;
  let browser: Browser;
  let page: Page;

  // Lines into a tab through a file import (the same road as received lines).
  const importLines = (tabId: string, lines: string[]) => main.importLines(tabId, lines);

  const jsonLines = (from: number, count: number, tag: string) =>
    Array.from({ length: count }, (_, i) => JSON.stringify({ level: ['info', 'warn', 'error', 'debug'][(from + i) % 4], msg: `${tag} line ${from + i}`, n: from + i }));

  const createTab = (name: string, maxLogs: number) => main.newTab(name, maxLogs);
  const windowLength = (tabId: string) => main.shownCount(tabId);
  const lastMessage = (tabId: string) =>
    page.evaluate((id) => {
      const logs = window.__brindlexPage.manager.getState(id)?.logs ?? [];
      // Entries are JSON, or structured once auto-detect gave the tab a pipeline.
      const last = logs.at(-1) as { Json?: { value?: { msg?: string } }; Structured?: { fields?: { msg?: string } } } | undefined;
      return last?.Json?.value?.msg ?? last?.Structured?.fields?.msg;
    }, tabId);
  const flags = (tabId: string) =>
    page.evaluate((id) => {
      const s = window.__brindlexPage.manager.getState(id)!;
      return { autoScroll: s.autoScroll, isPaused: s.isPaused };
    }, tabId);
  const scroller = () => page.getByTestId('log-viewer');
  const geometry = () =>
    scroller().evaluate((el) => ({ top: el.scrollTop, height: el.scrollHeight, client: el.clientHeight }));
  const storeTotal = async (tabId: string) =>
    (await app.ipc<{ total: number }>('query_logs_window', { tabId, messageField: 'message', direction: 'latest', limit: 1 })).total;

  // The last row in the page is the window's last entry and lies inside the view.
  async function showsTail(text: string): Promise<boolean> {
    return scroller().evaluate((el, want) => {
      const rows = [...el.querySelectorAll('[data-testid="log-row"]')];
      const last = rows.reduce<Element | null>((a, r) => (!a || Number(r.getAttribute('data-index')) > Number(a.getAttribute('data-index')) ? r : a), null);
      if (!last || !last.textContent?.includes(want)) return false;
      const box = el.getBoundingClientRect();
      const r = last.getBoundingClientRect();
      return r.bottom <= box.bottom + 1 && r.top >= box.top;
    }, text);
  }

  beforeAll(async () => {
    main = await openMainWindow();
    ({ app, browser, page } = main);
  });
  afterAll(() => main?.close());

  let big = '';
  let small = '';
  let guardTail = '';

  it('renders fewer than 60 rows of 10,000 entries and follows the tail', async () => {
    big = await createTab('Big', 10_000);
    await importLines(big, jsonLines(0, 10_000, 'big'));
    await waitUntil('10,000 entries in the window', async () => (await windowLength(big)) === 10_000, 30_000);
    await waitUntil('the tail in view', () => showsTail('big line 9999'));
    const rows = await page.getByTestId('log-row').count();
    expect(rows).toBeGreaterThan(10);
    expect(rows).toBeLessThan(60);
    let g = await geometry();
    expect(g.height - g.top - g.client).toBeLessThanOrEqual(2);
    expect(g.height).toBe(10_000 * 36);

    await importLines(big, jsonLines(10_000, 50, 'big'));
    await waitUntil('the new tail in view', () => showsTail('big line 10049'));
    g = await geometry();
    expect(g.height - g.top - g.client).toBeLessThanOrEqual(2);
    expect((await flags(big)).autoScroll).toBe(true);
  });

  it('a wheel turn upwards stops following and pauses eviction; back at the bottom it resumes', async () => {
    small = await createTab('Guard', 1000);
    await importLines(small, jsonLines(0, 1000, 'guard'));
    await waitUntil('1,000 entries', async () => (await windowLength(small)) === 1000);
    await waitUntil('the tail in view', () => showsTail('guard line 999'));

    // A steady stream: the view keeps following while lines come in.
    let next = 1000;
    let feeding = true;
    const feeder = (async () => {
      while (feeding) {
        await importLines(small, jsonLines(next, 5, 'guard'));
        next += 5;
        await new Promise((r) => setTimeout(r, 40));
      }
    })();
    await waitUntil('following the stream', () => showsTail(`guard line ${next - 1}`));

    const box = (await scroller().boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.wheel(0, -1500);
    await waitUntil('auto-scroll off and paused', async () => {
      const f = await flags(small);
      return !f.autoScroll && f.isPaused;
    });
    // Eviction waits: the store keeps more than the tab's limit.
    await waitUntil('more than 1,000 entries kept', async () => (await storeTotal(small)) >= 1100);
    feeding = false;
    await feeder;
    // The view did not follow.
    await waitUntil('the last lines in the window', async () => (await lastMessage(small)) === `guard line ${next - 1}`);
    expect(await showsTail(`guard line ${next - 1}`)).toBe(false);

    await page.mouse.wheel(0, 1_000_000);
    await waitUntil('following and resumed', async () => {
      const f = await flags(small);
      return f.autoScroll && !f.isPaused;
    });
    await waitUntil('eviction back to the limit', async () => (await storeTotal(small)) <= 1000);
    await importLines(small, jsonLines(next, 5, 'guard'));
    guardTail = `guard line ${next + 4}`;
    await waitUntil('the tail in view again', () => showsTail(guardTail));
  });

  it('a tab left scrolled up opens there again; a tab at the bottom opens at the bottom', async () => {
    await page.evaluate((id) => window.__brindlexPage.tabs.switchTab(id), big);
    await waitUntil('the big tab shown', () => showsTail('big line 10049'));
    const box = (await scroller().boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.wheel(0, -3000);
    await waitUntil('left the tail', async () => !(await flags(big)).autoScroll);
    // Let the smooth wheel scroll settle and the position be recorded.
    let last = -1;
    await waitUntil('the position settled', async () => {
      const top = (await geometry()).top;
      const settled = top === last;
      last = top;
      await new Promise((r) => setTimeout(r, 150));
      return settled;
    });
    const left = (await geometry()).top;
    const firstId = await page.evaluate(() => {
      const el = document.querySelector('[data-testid="log-viewer"]')!;
      const top = el.getBoundingClientRect().top;
      const rows = [...el.querySelectorAll('[data-testid="log-row"]')].filter((r) => r.getBoundingClientRect().bottom > top + 1);
      rows.sort((a, b) => Number(a.getAttribute('data-index')) - Number(b.getAttribute('data-index')));
      return rows[0]?.getAttribute('data-id');
    });
    expect(left).toBeGreaterThan(0);

    await page.evaluate((id) => window.__brindlexPage.tabs.switchTab(id), small);
    await waitUntil('the guard tab at its bottom', () => showsTail(guardTail));
    await page.evaluate((id) => window.__brindlexPage.tabs.switchTab(id), big);
    await waitUntil('the big tab back at its place', async () => Math.abs((await geometry()).top - left) <= 1);
    expect(await page.locator(`[data-testid="log-row"][data-id="${firstId}"]`).count()).toBe(1);
    // Still paused: the back end keeps sparing what the user looks at.
    expect(await flags(big)).toEqual({ autoScroll: false, isPaused: true });

    // Focusing an entry from elsewhere (a marker jump, the keyboard) centres it.
    await page.evaluate((id) => {
      window.__brindlexPage.manager.getState(id)!.focusedLogIndex = 5000;
    }, big);
    await waitUntil('entry 5000 centred', async () =>
      scroller().evaluate((el) => {
        const row = el.querySelector('[data-testid="log-row"][data-index="5000"]');
        if (!row) return false;
        const box = el.getBoundingClientRect();
        const r = row.getBoundingClientRect();
        return Math.abs(r.top + r.height / 2 - (box.top + box.height / 2)) <= 2;
      })
    );
    expect(await page.locator('[data-testid="log-row"][data-index="5000"] .log-row-focused').count()).toBe(1);
  });

  it('expands by keyboard, measures the entry, pins, and deletes a marker through the back end', async () => {
    const tab = await createTab('Mixed', 1000);
    const lines = [
      JSON.stringify({ level: 'info', msg: 'service started', port: 8080, ts: '2024-01-15T10:30:00.125Z' }),
      JSON.stringify({ level: 'warn', msg: 'disk almost full', disk: { mount: '/var', free: '2%' }, ts: '2024-01-15T10:30:01Z' }),
      JSON.stringify({
        level: 'error',
        msg: 'request failed',
        request: { method: 'POST', path: '/api/orders', headers: { 'content-type': 'application/json' } },
        error: { code: 'E_TIMEOUT', retries: [1, 2, 4] },
        user: 'bob',
        ts: '2024-01-15T10:30:02.5Z'
      }),
      JSON.stringify({ level: 'debug', msg: 'cache miss', key: 'user:42' }),
      `${ESC}32mINFO${ESC}0m plain line with ${ESC}1;31mbold red${ESC}0m and ${ESC}4munderline${ESC}0m`,
      JSON.stringify({ level: 60, msg: 'out of memory', pid: 4242 }),
      JSON.stringify({ severity: 'trace', message: 'x'.repeat(400) })
    ];
    await importLines(tab, lines);
    await waitUntil('seven entries', async () => (await windowLength(tab)) === 7);
    const ids = await page.evaluate((id) => window.__brindlexPage.manager.getState(id)!.logs.map((l) => l.id), tab);
    await app.ipc('add_tab_marker', { tabId: tab, label: 'Deploy v2', insertedAfterLogId: ids[1], color: null });
    const marker = page.locator('[data-marker-id]');
    await marker.waitFor();

    // Enter on a focused row expands it; its height follows its content.
    const errorRow = page.getByTestId('log-row').filter({ hasText: 'request failed' });
    await errorRow.locator('[role="button"][aria-expanded]').focus();
    await page.keyboard.press('Enter');
    await waitUntil('the row expanded and measured', async () => {
      const h = await errorRow.evaluate((el) => el.getBoundingClientRect().height);
      const content = await errorRow.locator('.log-row-content').evaluate((el) => (el as HTMLElement).offsetHeight);
      return h > 100 && Math.abs(h - (content + 20)) <= 6;
    });
    expect(await errorRow.locator('.log-row-header').getAttribute('aria-expanded')).toBe('true');
    // The rows after it moved down by its height.
    const gap = await page.evaluate(() => {
      const rows = [...document.querySelectorAll<HTMLElement>('[data-testid="log-row"]')];
      const byIndex = (i: number) => rows.find((r) => r.dataset.index === String(i))!;
      const at = rows.findIndex((r) => r.textContent?.includes('request failed'));
      const i = Number(rows[at].dataset.index);
      return byIndex(i + 1).offsetTop - (byIndex(i).offsetTop + byIndex(i).offsetHeight);
    });
    expect(gap).toBe(0);

    // Space pins the focused entry and leaves it expanded; Space again
    // unpins it; the row's pin button pins it too.
    await page.keyboard.press('Space');
    await errorRow.getByRole('button', { name: 'Unpin log', exact: true }).waitFor();
    expect(await errorRow.locator('.log-row-header').getAttribute('aria-expanded')).toBe('true');
    const pinnedIds = () => page.evaluate((id) => [...window.__brindlexPage.manager.getState(id)!.pinnedLogs], tab);
    expect((await pinnedIds()).length).toBe(1);
    await page.keyboard.press('Space');
    await errorRow.getByRole('button', { name: 'Pin log', exact: true }).waitFor();
    expect(await errorRow.locator('.log-row-header').getAttribute('aria-expanded')).toBe('true');
    await errorRow.getByRole('button', { name: 'Pin log', exact: true }).click();
    await errorRow.getByRole('button', { name: 'Unpin log', exact: true }).waitFor();
    if (process.env.BRINDLEX_SHOTS) {
      await page.screenshot({ path: `${process.env.BRINDLEX_SHOTS}/viewer-light.png` });
      await page.emulateMedia({ colorScheme: 'dark' });
      // (colours fade over; the picture waits for them, no test does)
      await page.waitForTimeout(400);
      await page.screenshot({ path: `${process.env.BRINDLEX_SHOTS}/viewer-dark.png` });
      await page.emulateMedia({ colorScheme: 'light' });
    }

    // Dragging over a row's text selects it and leaves the row as it is.
    const plainRow = page.getByTestId('log-row').filter({ hasText: 'plain line with' });
    const text = (await plainRow.locator('.log-row-summary').boundingBox())!;
    await page.mouse.move(text.x + 2, text.y + text.height / 2);
    await page.mouse.down();
    await page.mouse.move(text.x + text.width - 2, text.y + text.height / 2, { steps: 5 });
    await page.mouse.up();
    expect(await page.evaluate(() => window.getSelection()?.toString())).toContain('plain line with');
    expect(await plainRow.locator('[aria-expanded]').getAttribute('aria-expanded')).toBe('false');

    await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: app.origin });
    await marker.hover();
    await marker.getByRole('button', { name: 'Copy label' }).click();
    await page.getByText('Copied: Deploy v2').waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('Deploy v2');

    await marker.hover();
    await marker.getByRole('button', { name: 'Delete marker' }).click();
    await waitUntil('the marker gone', async () => (await marker.count()) === 0);
    expect(await app.ipc<unknown[]>('list_tab_markers', { tabId: tab })).toEqual([]);
  });

  it('shows markup in log text as text, with its colours', async () => {
    const tab = await createTab('Markup', 1000);
    await importLines(tab, [`${ESC}31m<img src=x onerror=alert(1)>${ESC}0m and ${ESC}1;32mgreen${ESC}0m`]);
    const row = page.getByTestId('log-row').filter({ hasText: '<img src=x onerror=alert(1)>' });
    await row.waitFor();
    expect(await page.locator('[data-testid="log-viewer"] img').count()).toBe(0);
    expect(await row.locator('.ansi-fg-red').textContent()).toBe('<img src=x onerror=alert(1)>');
    expect(await row.locator('.ansi-bold.ansi-fg-green').textContent()).toBe('green');
  });
});

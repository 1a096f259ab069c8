import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { startAppAndBrowser, stopAppAndBrowser, waitUntil, type Browser, type RunningApp } from './harness';

const SHOTS = process.env.BRINDLEX_SHOTS;

interface StoredTab {
  name?: string;
  viewMode?: string;
  fieldOrder?: string[];
  columnWidths?: [string, number][];
}

function storedTab(app: RunningApp, name: string): StoredTab | undefined {
  const state = app.settingsOnDisk()['brindlex_tabs_state'] as { tabs?: [string, StoredTab][] } | undefined;
  return (state?.tabs ?? []).map(([, t]) => t).find((t) => t.name === name);
}

// A tab made through the page's store, switched to the table, with lines
// loaded from a file (no listener needed).
async function tableTab(page: Page, app: RunningApp, dir: string, name: string, lines: string[]): Promise<string> {
  const tabId = await page.evaluate(async (tabName) => {
    const p = (globalThis as unknown as { __brindlexPage: { tabs: { createTab(o: { name: string }): Promise<{ id: string }> } } })
      .__brindlexPage;
    return (await p.tabs.createTab({ name: tabName })).id;
  }, name);
  await page.getByRole('tab', { name }).waitFor();
  await page.getByRole('button', { name: 'Table view' }).click();
  await page.getByTestId('log-table').waitFor();
  if (lines.length > 0) {
    const file = join(dir, `${tabId}.log`);
    writeFileSync(file, lines.map((l) => l + '\n').join(''));
    await app.ipc('import_file_content', { tabId, path: file });
    await page.getByTestId('log-row').nth(lines.length - 1).waitFor({ timeout: 20_000 });
  }
  return tabId;
}

describe('table view', () => {
  let app: RunningApp;
  let browser: Browser;
  let dir: string;

  beforeAll(async () => {
    dir = mkdtempSync(join(tmpdir(), 'brindlex-table-'));
    ({ app, browser } = await startAppAndBrowser());
  });
  afterAll(async () => {
    await stopAppAndBrowser({ app, browser });
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('a new tab shows severity, "Timestamp" and "Message"; a resize and a reorder are kept in the tab record', async () => {
    const page = await browser.open(app.url);
    await page.getByRole('heading', { name: 'Create New Tab' }).waitFor({ timeout: 20_000 });
    await page.keyboard.press('Escape');
    await tableTab(page, app, dir, 'Columns', [
      JSON.stringify({ level: 'error', msg: 'disk full', ts: '2024-01-15T10:30:00Z', host: 'db-1' }),
      JSON.stringify({ level: 'info', msg: '\u001b[31mred\u001b[0m <img src=x onerror=alert(1)>', host: 'web-2' })
    ]);
    const header = page.getByTestId('log-table-header');
    const cells = header.locator('[data-column-id]');
    expect(await cells.evaluateAll((els) => els.map((e) => (e as HTMLElement).dataset.columnId))).toEqual([
      '$severity',
      '$timestamp',
      '$summary'
    ]);
    // "Message", the last column, takes the room the others leave (its own
    // width, 500, is the least it gets).
    const body = await page.getByTestId('log-table-body').evaluate((el) => el.clientWidth);
    expect(body - 32 - 32 - 140).toBeGreaterThan(500);
    expect(await cells.evaluateAll((els) => els.map((e) => Math.round(e.getBoundingClientRect().width)))).toEqual([32, 140, body - 32 - 32 - 140]);
    const rowCells = page.getByTestId('log-row').first().locator('[data-cell]');
    expect(await rowCells.evaluateAll((els) => els.map((e) => Math.round(e.getBoundingClientRect().width)))).toEqual([32, 140, body - 32 - 32 - 140]);
    expect(await header.textContent()).toContain('Timestamp');
    expect(await header.textContent()).toContain('Message');
    // The severity column draws no header text: its name is its tooltip and
    // what it is read as, and each row's mark says its level.
    const severity = header.getByRole('columnheader', { name: 'Severity', exact: true });
    expect(await severity.getAttribute('title')).toBe('Severity');
    expect(await page.getByTestId('log-row').first().locator('[data-cell="$severity"]').getByRole('img').getAttribute('aria-label')).toMatch(/^(ERROR|INFO)$/);
    // received text stays text
    expect(await page.getByTestId('log-table').locator('img').count()).toBe(0);
    if (SHOTS) {
      await page.screenshot({ path: `${SHOTS}/table-light.png` });
      await page.emulateMedia({ colorScheme: 'dark' });
      await page.waitForTimeout(400); // let the theme's colour transitions end
      await page.screenshot({ path: `${SHOTS}/table-dark.png` });
      await page.emulateMedia({ colorScheme: 'light' });
    }

    // resize "Timestamp" 60 px wider by its right edge
    const grip = header.locator('[data-resize-column="$timestamp"]');
    const box = (await grip.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 + 30, box.y + box.height / 2, { steps: 3 });
    await page.mouse.move(box.x + box.width / 2 + 60, box.y + box.height / 2, { steps: 3 });
    await page.mouse.up();
    expect(Math.round((await header.locator('[data-column-id="$timestamp"]').boundingBox())!.width)).toBe(200);

    // drag "Message" onto "Timestamp"
    const handle = (await header.locator('[data-drag-handle="$summary"]').boundingBox())!;
    const target = (await header.locator('[data-column-id="$timestamp"]').boundingBox())!;
    await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
    await page.mouse.down();
    await page.mouse.move(target.x + target.width / 2, target.y + target.height / 2, { steps: 5 });
    await page.mouse.up();
    expect(await cells.evaluateAll((els) => els.map((e) => (e as HTMLElement).dataset.columnId))).toEqual([
      '$severity',
      '$summary',
      '$timestamp'
    ]);

    await waitUntil('the table settings in the stored tab', () => {
      const t = storedTab(app, 'Columns');
      return (
        t?.viewMode === 'table' &&
        (t.columnWidths ?? []).some(([id, w]) => id === '$timestamp' && w === 200) &&
        JSON.stringify(t.fieldOrder?.slice(0, 3)) === JSON.stringify(['$severity', '$summary', '$timestamp'])
      );
    });
    await page.close();
  });

  it('the parse-info dialog of a tab without pipeline offers auto-detect and sends nothing', async () => {
    const page = await browser.open(app.url);
    await page.getByRole('tab', { name: 'Columns' }).waitFor();
    const detailCalls: string[] = [];
    page.on('request', (r) => {
      if (r.url().includes('/ipc/get_parse_detail')) detailCalls.push(r.url());
    });
    await tableTab(page, app, dir, 'No pipeline', ['plain text line one', 'plain text line two']);
    const row = page.getByTestId('log-row').first();
    await row.click();
    await page.getByRole('button', { name: 'Parser & Raw Log Info' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText('No pipeline configured for this tab').waitFor();
    await dialog.getByRole('button', { name: /Auto-detect Format/ }).waitFor();
    expect(await dialog.getByTestId('raw-log').textContent()).toBe('plain text line one');
    if (SHOTS) {
      await page.screenshot({ path: `${SHOTS}/parse-info-light.png` });
      await page.emulateMedia({ colorScheme: 'dark' });
      await page.waitForTimeout(400); // let the theme's colour transitions end
      await page.screenshot({ path: `${SHOTS}/parse-info-dark.png` });
      await page.emulateMedia({ colorScheme: 'light' });
    }
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    expect(detailCalls).toEqual([]);
    await page.close();
  });
});

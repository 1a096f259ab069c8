// File sources opened from the new-tab dialog: a file loaded whole shows its
// final count and its newest rows; a file over the initial-load limit is not
// loaded, and the toast and the source's row in the tab's settings say so.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { closeSync, mkdtempSync, openSync, rmSync, writeFileSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { startAppAndBrowser, stopAppAndBrowser, waitUntil, type Browser, type RunningApp } from './harness';

// The back end's initial-load limit.
const LIMIT = 104_857_600;

async function openFromDialog(page: Page, name: string, path: string, maxLogs: number) {
  await page.getByRole('button', { name: 'New tab' }).click();
  await page.getByRole('heading', { name: 'Create New Tab' }).waitFor();
  await page.getByPlaceholder('New Tab').fill(name);
  await page.getByLabel('Maximum Logs').fill(String(maxLogs));
  await page.getByRole('button', { name: 'File', exact: true }).click();
  await page.getByLabel('File path').fill(path);
  expect(await page.getByLabel('Load existing content').isChecked()).toBe(true);
  await page.getByRole('button', { name: 'Confirm changes' }).click();
  await page.getByTestId('source-row').first().waitFor();
  await page.getByRole('button', { name: 'Create Tab' }).click();
  await page.getByRole('heading', { name: 'Create New Tab' }).waitFor({ state: 'detached' });
}

// Whether a row holding `text` is inside the log list's box.
function rowInView(page: Page, text: string): Promise<boolean> {
  return page.evaluate((t) => {
    const list = document.querySelector('[data-log-list]');
    if (!list) return false;
    const box = list.getBoundingClientRect();
    return [...list.querySelectorAll('[data-testid="log-row"]')].some((row) => {
      const b = row.getBoundingClientRect();
      return row.textContent?.includes(t) && b.bottom > box.top && b.top < box.bottom;
    });
  }, text);
}

describe('file sources from the new-tab dialog', () => {
  let app: RunningApp;
  let browser: Browser;
  let dir: string;

  beforeAll(async () => {
    dir = mkdtempSync(join(tmpdir(), 'brindlex-e2e-files-'));
    const now = new Date().toISOString();
    const other = { id: 'other', name: 'Other', createdAt: now, sources: [], maxLogs: 1000, stats: { logCount: 0, memoryUsage: 0, lastActivity: now } };
    ({ app, browser } = await startAppAndBrowser({ settings: { brindlex_tabs_state: { tabs: [['other', other]], activeTabId: 'other' } } }));
  });
  afterAll(async () => {
    await stopAppAndBrowser({ app, browser });
    if (dir) rmSync(dir, { recursive: true, force: true });
  });

  it('shows the final count and the newest rows of a 20,000-line file', async () => {
    const file = join(dir, 'twenty.log');
    const lines: string[] = [];
    for (let i = 0; i < 20_000; i++) lines.push(`2024-01-15T10:00:00Z INFO request ${i} handled`);
    writeFileSync(file, lines.join('\n') + '\n');
    const page = await browser.open(app.url);
    try {
      await page.setViewportSize({ width: 1400, height: 900 });
      await page.getByRole('tab', { name: 'Other' }).waitFor({ timeout: 20_000 });
      await openFromDialog(page, 'Twenty', file, 20_000);
      const tab = page.getByRole('tab', { name: /Twenty/ });
      await tab.getByTestId('tab-count').filter({ hasText: /^20,000$/ }).waitFor({ timeout: 60_000 });
      await waitUntil('the newest row in view', () => rowInView(page, 'request 19999 handled'), 30_000);
      // Loaded once: the count stays where it is.
      await page.waitForTimeout(500);
      expect(await tab.getByTestId('tab-count').textContent()).toBe('20,000');
      const id = await page.evaluate(() => window.__brindlexPage.tabs.activeTabId as string);
      expect((await app.ipc<{ log_count: number }>('get_tab_stats', { tabId: id })).log_count).toBe(20_000);
    } finally {
      await page.close();
    }
  });

  it('says so, with the size and the limit, when a file is over the limit', async () => {
    // A sparse file one mebibyte past the limit, ending in a line.
    const file = join(dir, 'huge.log');
    const fd = openSync(file, 'w');
    const tail = Buffer.from('the last line\n');
    writeSync(fd, tail, 0, tail.length, LIMIT + (1 << 20) - tail.length);
    closeSync(fd);
    const page = await browser.open(app.url);
    try {
      await page.setViewportSize({ width: 1400, height: 900 });
      await page.getByRole('tab', { name: 'Other' }).waitFor({ timeout: 20_000 });
      await openFromDialog(page, 'Huge', file, 10_000);
      const text = 'Existing content not loaded: huge.log is 101 MB, over the 100 MB limit. Only lines added from now on are read.';
      const toast = page.getByRole('status').filter({ hasText: text });
      await toast.waitFor({ timeout: 20_000 });
      await toast.getByRole('button', { name: 'Import newest 100 MB' }).waitFor();
      if (process.env.BRINDLEX_SHOTS) {
        await page.waitForTimeout(400);
        await page.screenshot({ path: `${process.env.BRINDLEX_SHOTS}/over-limit-toast-light.png` });
        await page.emulateMedia({ colorScheme: 'dark' });
        await page.waitForTimeout(400);
        await page.screenshot({ path: `${process.env.BRINDLEX_SHOTS}/over-limit-toast-dark.png` });
        await page.emulateMedia({ colorScheme: 'light' });
      }
      const id = await page.evaluate(() => window.__brindlexPage.tabs.activeTabId as string);
      // Nothing was loaded; the source runs, tailing from the end.
      expect((await app.ipc<{ log_count: number }>('get_tab_stats', { tabId: id })).log_count).toBe(0);
      await page.evaluate((tabId) => window.__brindlexPage.openTabSettings(tabId, 'sources'), id);
      const row = page.getByTestId('source-row').filter({ has: page.getByTestId('initial-load-skipped') });
      await row.getByText(text).waitFor({ timeout: 10_000 });
      await row.getByRole('button', { name: 'Import newest 100 MB' }).waitFor();
      if (process.env.BRINDLEX_SHOTS) {
        await page.waitForTimeout(400);
        await page.screenshot({ path: `${process.env.BRINDLEX_SHOTS}/over-limit-row-light.png` });
        await page.emulateMedia({ colorScheme: 'dark' });
        await page.waitForTimeout(400);
        await page.screenshot({ path: `${process.env.BRINDLEX_SHOTS}/over-limit-row-dark.png` });
        await page.emulateMedia({ colorScheme: 'light' });
      }
    } finally {
      await page.close();
    }
  });
});
